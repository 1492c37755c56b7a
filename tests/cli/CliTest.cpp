/*
 * Runs meridiax-cli with real argument lists and checks what a caller sees: exit code, stdout,
 * stderr and the files left behind. Every test except the one for help and version works in its
 * own TempDir, so no test depends on another's files. The exit codes are kept apart throughout: 0
 * for success, 1 for input that cannot be read or moved, 2 for a call that is wrong in itself.
 * RunCliGerman is used where the German closing line is compared word for word. Two parameterised
 * suites push damaged files and impossible strips through the same paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::RunCliGerman;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// Both eastings begin with 3, so a run without --from finds strip 3 and may go to 2 or 4. The last
// line of a GENERATE file is END.
const char* const kPoints = "1 3500000.00 5700000.00\r\n2 3567890.12 5678901.23\r\nEND\r\n";

TEST(Cli, MovesGeneratePointsToTheNeighbouringStrip) {
    TempDir dir;
    WriteFileBytes(dir.File("points.gen"), kPoints);
    auto r = RunCliGerman({"transform", "--to", "4", dir.File("points.gen"), dir.File("out.gen")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen (2 Punkte).\n");
    EXPECT_EQ(r.err, "");  // no progress bar when stderr is not a terminal
    // Compared byte for byte, which pins the column widths, the six decimals and the CRLF taken
    // over from the source. In Gauss-Krüger coordinates 500000 is the central meridian, so the
    // first point, on that of strip 3, lands 500000 - 291433.209777 = 208566.790223 m west of that
    // of strip 4.
    EXPECT_EQ(ReadFileBytes(dir.File("out.gen")),
              "         1              4291433.209777              5704271.186918\r\n"
              "         2              4358428.216088              5680405.827538\r\n"
              "END\r\n");
    EXPECT_EQ(ReadFileBytes(dir.File("points.gen")), kPoints);

    // And back again, with the strip named and the type given for an unknown extension.
    auto back = RunCli({"transform", "--type", "GENERATE", "--from", "4", "--to", "3", "--quiet",
                        dir.File("out.gen"), dir.File("back.txt")});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    // --quiet drops the closing line too, not just the progress.
    EXPECT_EQ(back.out, "");
    std::istringstream back_lines(ReadFileBytes(dir.File("back.txt")));
    long id = 0;
    double r1 = 0, h1 = 0;
    back_lines >> id >> r1 >> h1;
    EXPECT_EQ(id, 1);
    // A tolerance is needed here because the source of the way back was already rounded to six
    // decimals.
    EXPECT_NEAR(r1, 3500000.0, 1e-4);
    EXPECT_NEAR(h1, 5700000.0, 1e-4);
}

TEST(Cli, ProbePrintsTheStrip) {
    TempDir dir;
    WriteFileBytes(dir.File("p.PKT"), kPoints);
    auto r = RunCli({"probe", dir.File("p.PKT")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");

    // The header stops before cellsize and has no cells: a probe needs no more than the corner,
    // and 2512345 gives strip 2.
    WriteFileBytes(dir.File("dem.asc"), "ncols 1\nnrows 1\nxllcorner 2512345\nyllcorner 5600000\n");
    r = RunCli({"probe", dir.File("dem.asc")});
    EXPECT_EQ(r.out, "2\n");
}

// A grid is resampled cell by cell, as an image is: no count of points to report.
TEST(Cli, GridRunReportsItsEndWithoutACount) {
    TempDir dir;
    WriteFileBytes(dir.File("dem.asc"), "ncols 1\nnrows 1\nxllcorner 3500000\nyllcorner 5600000\ncellsize 25\n7\n");
    auto r = RunCliGerman({"transform", "--to", "2", dir.File("dem.asc"), dir.File("out.asc")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen.\n");
}

struct BadFile {
    const char* name;
    const char* file;
    // A std::string and not a const char*, since some contents hold NUL bytes.
    std::string content;
};

class CliBadFiles : public ::testing::TestWithParam<BadFile> {};

TEST_P(CliBadFiles, FailWithExitOneAndAMessageNamingTheFile) {
    TempDir dir;
    const std::string source = dir.File(GetParam().file);
    WriteFileBytes(source, GetParam().content);
    // The first pass leaves the strip to be probed; the second names it with --from 3, so a bad
    // file must also be caught when no probe is needed to find the strip. Both must end the same
    // way, with the source named and nothing on stdout.
    for (bool probeFirst : {true, false}) {
        std::vector<std::string> args = {"transform", "--to", "4", source, dir.File("out")};
        if (!probeFirst) args.insert(args.begin() + 1, {"--from", "3"});
        auto r = RunCli(args);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(source), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(ReadFileBytes(source), GetParam().content);
}

// The binary contents pass their length of 8 explicitly; built from the literal alone they would
// end at the leading NUL and merely repeat the empty cases. The long lines hold 100000 characters,
// so a reader with a fixed line buffer would show itself here.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliBadFiles,
    ::testing::Values(BadFile{"EmptyGenerate", "e.gen", ""},
                      BadFile{"BinaryGenerate", "b.gen", std::string("\0\1\2\3\xff\xfe\n\0", 8)},
                      BadFile{"TruncatedGenerate", "t.gen", "1 3500000 5700000\n2 3500000"},
                      BadFile{"LongLineGenerate", "l.gen", "1 3500000 5700000\n" + std::string(100000, '9') + "x\n"},
                      BadFile{"EmptyGrid", "e.asc", ""},
                      BadFile{"BinaryGrid", "b.asc", std::string("\0\1\2\3\xff\xfe\n\0", 8)},
                      BadFile{"TruncatedGrid", "t.asc", "ncols 1\nnrows 1\nxllcorner 3500000\nyllc"},
                      BadFile{"LongLineGrid", "l.asc", "ncols 1\nnrows 1\nxllcorner " + std::string(100000, ' ') + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutsideCase {
    const char* name;
    const char* file;
    const char* content;
    const char* strip;  // as the message gives it
};

class CliStripsOutsideOneToTen : public ::testing::TestWithParam<OutsideCase> {};

// Only strips 1 to 10 exist: a probe that finds another number is a failed probe, for
// `probe` and for `transform` without --from alike.
TEST_P(CliStripsOutsideOneToTen, AreAFailedProbe) {
    TempDir dir;
    const std::string source = dir.File(GetParam().file);
    WriteFileBytes(source, GetParam().content);
    auto r = RunCli({"probe", source});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(source), std::string::npos) << r.err;
    // The blank before the number and the comma after it pin the whole number: an expected 0 does
    // not match "strip 10,", nor -3 "strip -35,".
    EXPECT_NE(r.err.find(std::string("strip ") + GetParam().strip + ","), std::string::npos) << r.err;

    // Strip 1 is no neighbour of -3 or 11, yet exit 1 is expected and not 2: the failed probe has
    // to be reported before the strips are compared.
    r = RunCli({"transform", "--to", "1", source, dir.File("out")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(source), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("out")));
}

// The expected strip is the easting in millions, cut toward zero: 99999.9 gives 0, -3500000 gives
// -3 and 11500000 gives 11. GenerateLinesStripZero is the line form, with the id alone on its line
// and one END for the line, another for the file.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliStripsOutsideOneToTen,
    ::testing::Values(OutsideCase{"GenerateStripZero", "z.gen", "1 99999.9 5700000\nEND\n", "0"},
                      OutsideCase{"GenerateNegative", "n.gen", "1 -3500000 5700000\nEND\n", "-3"},
                      OutsideCase{"GenerateStripEleven", "e.gen", "1 11500000 5700000\nEND\n", "11"},
                      OutsideCase{"GenerateLinesStripZero", "l.gen", "1\n50000 5700000\nEND\nEND\n", "0"},
                      OutsideCase{"GridStripZero", "z.asc", "ncols 1\nnrows 1\nxllcorner 500000\nyllcorner 1\n", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// ARC/INFO's GENERATE takes commas as well as blanks: such a point file is a point file
// of strip 3, not a line file of strip 0.
TEST(Cli, GeneratePointsWrittenWithCommas) {
    TempDir dir;
    const std::string source = dir.File("komma.gen");
    WriteFileBytes(source, "1, 3502163.845, 5513388.232\n2, 3500000.00, 5700000.00\nEND\n");
    auto r = RunCli({"probe", source});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
    r = RunCliGerman({"transform", "--to", "4", source, dir.File("out.gen")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen (2 Punkte).\n");
    const std::string out = ReadFileBytes(dir.File("out.gen"));
    // The second point equals the first one of kPoints, so the same moved values must appear. The
    // rows end in LF alone, as in this source.
    EXPECT_NE(out.find("\n         2              4291433.209777              5704271.186918\nEND\n"),
              std::string::npos)
        << out;
}

// A corner that cannot be moved fails before anything is written.
TEST(Cli, GridCornersThatDoNotTransformFail) {
    TempDir dir;
    for (const char* corner : {"nan", "1e300", "35000000"}) {
        const std::string source = dir.File("dem.asc");
        WriteFileBytes(source, std::string("ncols 1\nnrows 1\nxllcorner ") + corner + "\nyllcorner 5600000\ncellsize 25\n7\n");
        auto r = RunCli({"transform", "--from", "3", "--to", "4", source, dir.File("out.asc")});
        EXPECT_EQ(r.exitCode, 1) << corner;
        EXPECT_NE(r.err.find("line 3: Rechtswert"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(dir.File("out.asc")), "") << corner;
    }
}

TEST(Cli, LongLinesAreHandledWhole) {
    TempDir dir;
    const std::string word(100000, 'w');
    WriteFileBytes(dir.File("l.gen"), "1 3500000 5700000 " + word + "\nEND\n");
    auto r = RunCli({"transform", "--to", "4", dir.File("l.gen"), dir.File("out.gen")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Id in 10 columns, two coordinates in 28 each, a blank, the word, a line end and "END\n" make
    // 100072 bytes; a cut or split word would change the sum.
    EXPECT_EQ(ReadFileBytes(dir.File("out.gen")).size(), 10 + 28 + 28 + 1 + word.size() + 1 + 4);
}

TEST(Cli, MissingSourceIsAFailure) {
    TempDir dir;
    auto r = RunCli({"transform", "--to", "4", dir.File("missing.gen"), dir.File("out.gen")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("missing.gen"), std::string::npos);
    EXPECT_FALSE(FileExists(dir.File("out.gen")));
}

TEST(Cli, UsageErrorsExitTwoWithAHint) {
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), kPoints);
    WriteFileBytes(dir.File("p.xyz"), kPoints);
    const std::string src = dir.File("p.gen"), out = dir.File("o.gen");
    // The files hold valid points, so only the call can be at fault. 10 to 11 and 1 to 0 are
    // neighbours by number and must fail on the range instead. Among the ascii layouts, one uses
    // the comma both as delimiter and as decimal sign, and one asks for column 0.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"transform", src, out},                                  // --to missing
        {"transform", "--to", "5", src, out},                     // not a neighbour of 3
        {"transform", "--to", "3", src, out},                     // the same strip
        {"transform", "--from", "10", "--to", "11", src, out},    // beyond strip 10
        {"transform", "--from", "1", "--to", "0", src, out},      // below strip 1
        {"transform", "--to", "4", dir.File("p.xyz"), out},       // unknown extension
        {"transform", "--type", "plx", "--to", "4", src, out},    // unknown type
        {"transform", "--to", "4", "--no-dbf", src, out},         // option of another type
        {"probe", "--type", "ascii", src},                        // ascii needs its layout
        {"probe", "--type", "ascii", "--fixed", "1:10,1:10", src},
        {"probe", "--type", "ascii", "--delimited", ",", "--decimal", ",", "--columns", "1,2", src},
        {"probe", "--type", "ascii", "--delimited", "tab", "--columns", "1,2", src},
        {"probe", "--type", "ascii", "--delimited", ";", "--columns", "1,0", src},
    };
    for (const auto& args : cases) {
        auto r = RunCli(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.exitCode, 2) << joined << "\n" << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << joined;
    }
    // All the transform cases share this target, so one look after the loop covers them.
    EXPECT_FALSE(FileExists(out));
}

TEST(Cli, RefusesToOverwriteTheSource) {
    TempDir dir;
    WriteFileBytes(dir.File("Punkte.gen"), kPoints);
    // The names differ in case only and are refused even where the file system would keep them as
    // two files.
    auto r = RunCli({"transform", "--to", "4", dir.File("Punkte.gen"), dir.File("PUNKTE.GEN")});
    EXPECT_EQ(r.exitCode, 2);
    // A link has a different name but leads to the same file, so comparing the paths as text would
    // not be enough.
    std::filesystem::create_symlink(dir.File("Punkte.gen"), dir.File("link.gen"));
    r = RunCli({"transform", "--to", "4", dir.File("Punkte.gen"), dir.File("link.gen")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("overwrite"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir.File("Punkte.gen")), kPoints);
}

TEST(Cli, HelpAndVersion) {
    auto help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("transform"), std::string::npos);
    auto sub = RunCli({"transform", "--help"});
    EXPECT_EQ(sub.exitCode, 0);
    EXPECT_NE(sub.out.find("--rechts-field"), std::string::npos);
    auto version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Matches a prefix: 2.1.3 would pass, while a step to 2.2 needs a change here.
    EXPECT_NE(version.out.find("meridiax-cli 2.1"), std::string::npos);
}

}  // namespace
