// What a call of meridiax-cli may ask for: strips are strips before they are numbers, a
// usage error is one in both forms, and --no-clobber keeps every existing file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/run/Formats.h"
#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::CliOutcome;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::TempDir;
using mx::test::WritePointShapefile;
using mx::test::WriteFileBytes;

const char* const kPoints = "1 3500000.00 5700000.00\r\n2 3567890.12 5678901.23\r\nEND\r\n";

std::map<std::string, std::string> Folder(const std::string& path) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path))
        if (e.is_regular_file()) out[e.path().filename().string()] = ReadFileBytes(e.path().string());
    return out;
}

struct StripCase {
    const char* name;
    const char* option;
    const char* value;
};

class CliStrips : public ::testing::TestWithParam<StripCase> {};

// No value of --from or --to outside 1 to 10 is ever computed with: in the single and
// the batch form alike it is a usage error that names the value, before any file is read
// or written.
TEST_P(CliStrips, OutsideOneToTenAreUsageErrorsInBothForms) {
    const StripCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), kPoints);
    std::vector<std::string> strips = {"--from", "3", "--to", "4"};
    strips[std::string(c.option) == "--from" ? 1 : 3] = c.value;
    std::vector<std::vector<std::string>> calls = {{"transform"}, {"transform", "--output-dir", dir.File("out")}};
    calls[0].insert(calls[0].end(), strips.begin(), strips.end());
    calls[0].insert(calls[0].end(), {dir.File("p.gen"), dir.File("o.gen")});
    calls[1].insert(calls[1].end(), strips.begin(), strips.end());
    calls[1].push_back(dir.File("p.gen"));
    for (const auto& args : calls) {
        const CliOutcome r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "meridiax-cli: " + std::string(c.option) + ": '" + c.value +
                             "' is not a strip (the strips are 1 to 10)\nRun 'meridiax-cli --help' for the usage.\n");
    }
    EXPECT_EQ(Folder(dir.Path()), (std::map<std::string, std::string>{{"p.gen", kPoints}}));
}

INSTANTIATE_TEST_SUITE_P(Cli, CliStrips,
                         ::testing::Values(StripCase{"FromIntMax", "--from", "2147483647"},
                                           StripCase{"ToIntMax", "--to", "2147483647"},
                                           StripCase{"FromBeyondLong", "--from", "99999999999999999999"},
                                           StripCase{"FromIntMin", "--from", "-2147483648"},
                                           StripCase{"FromZero", "--from", "0"},
                                           StripCase{"ToEleven", "--to", "11"},
                                           StripCase{"FromText", "--from", "drei"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Strips that exist but are no neighbours: a mistake of the call in both forms too.
TEST(CliStrips, NonNeighboursGivenOnTheCommandLineAreUsageErrorsInBothForms) {
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), kPoints);
    const CliOutcome single = RunCli({"transform", "--from", "3", "--to", "5", dir.File("p.gen"), dir.File("o.gen")});
    const CliOutcome batch = RunCli({"transform", "--from", "3", "--to", "5", "--output-dir", dir.File("out"), dir.File("p.gen")});
    for (const CliOutcome& r : {single, batch}) {
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("--to 5 is not a neighbour of strip 3"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(FileExists(dir.File("o.gen")));
    EXPECT_FALSE(FileExists(dir.File("out")));
}

// In a batch, the options of the call are checked for every file before any is moved.
TEST(CliStrips, OptionsThatAFileCannotTakeStopTheWholeBatch) {
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), kPoints);
    WriteFileBytes(dir.File("t.txt"), "3500000.00;5700000.00\n");
    const CliOutcome r = RunCli({"transform", "--to", "4", "--type", "ascii", "--output-dir", dir.File("out"),
                                 dir.File("t.txt")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("ascii needs either --fixed or --delimited"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("out")));
}

// The batch program offers what the formats declare: every option of every row is in
// the help of both commands, and belongs to the formats that declare it.
TEST(CliFormatOptions, EveryDeclaredOptionIsOfferedForItsFormatsOnly) {
    mx::RegisterAllFormats();
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), kPoints);
    const std::string probeHelp = RunCli({"probe", "--help"}).out;
    const std::string transformHelp = RunCli({"transform", "--help"}).out;
    int declared = 0;
    for (int t = 0; t < mx::FormatCount(); ++t) {
        const mx::FormatHandler* h = mx::FindFormat(t);
        if (!h) continue;
        for (const mx::FormatOption& o : h->options) {
            ++declared;
            const std::string name = std::string("--") + o.name;
            for (const std::string& help : {probeHelp, transformHelp}) {
                EXPECT_NE(help.find("  " + name + " "), std::string::npos) << name;
                EXPECT_NE(help.find(std::string(h->cliName) + ": " + o.help), std::string::npos) << name;
            }
            std::vector<std::string> args = {"probe", name};
            if (!o.isFlag) args.push_back("1");
            args.push_back(dir.File("p.gen"));
            const CliOutcome r = RunCli(args);
            EXPECT_EQ(r.exitCode, 2) << name;
            EXPECT_EQ(r.err.rfind("meridiax-cli: " + name + " applies to " + h->cliName + " files only\n", 0), 0u)
                << r.err;
        }
    }
    EXPECT_GE(declared, 11);
}

// --no-clobber: an existing file that the run would write (the target or one written
// beside it) refuses the run, with exit 2 and before anything is written; without it
// the target is replaced.
TEST(CliNoClobber, RefusesToReplaceAnExistingTarget) {
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), kPoints);
    WriteFileBytes(dir.File("o.gen"), "older");
    for (const char* flag : {"-n", "--no-clobber"}) {
        const CliOutcome r = RunCli({"transform", flag, "--to", "4", dir.File("p.gen"), dir.File("o.gen")});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, "meridiax-cli: refusing to run: " + dir.File("o.gen") + " exists already (--no-clobber)\n");
        EXPECT_EQ(ReadFileBytes(dir.File("o.gen")), "older");
    }
    CliOutcome r = RunCli({"transform", "-n", "--to", "4", dir.File("p.gen"), dir.File("neu.gen")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = RunCli({"transform", "--to", "4", dir.File("p.gen"), dir.File("o.gen")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.File("o.gen")), ReadFileBytes(dir.File("neu.gen")));
}

TEST(CliNoClobber, CountsTheFilesWrittenBesideTheTarget) {
    TempDir dir;
    WritePointShapefile(dir.File("flur.shp"), {{3500000, 5600000}});
    WriteFileBytes(dir.File("flur.dbf"), "attributes");
    WriteFileBytes(dir.File("neu.dbf"), "someone's table");
    const CliOutcome r = RunCli({"transform", "-n", "--to", "4", dir.File("flur.shp"), dir.File("neu.shp")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(dir.File("neu.dbf")), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("neu.shp")));
    EXPECT_EQ(ReadFileBytes(dir.File("neu.dbf")), "someone's table");
}

TEST(CliNoClobber, RefusesTheWholeBatchBeforeAnyFileIsMoved) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("out"));
    WriteFileBytes(dir.File("a.gen"), kPoints);
    WriteFileBytes(dir.File("b.gen"), kPoints);
    WriteFileBytes(dir.File("out/b.gen"), "older");
    const std::vector<std::string> args = {"transform", "--no-clobber", "--to", "4", "-j", "1", "--output-dir",
                                           dir.File("out"), dir.File("a.gen"), dir.File("b.gen")};
    const CliOutcome r = RunCli(args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(dir.File("out/b.gen") + " exists already"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Folder(dir.File("out")), (std::map<std::string, std::string>{{"b.gen", "older"}}));
}

}  // namespace
