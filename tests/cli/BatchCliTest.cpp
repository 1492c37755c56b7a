// meridiax-cli moving whole folders (--output-dir, -j) and stopping on an interrupt.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <shapefil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::CliOutcome;
using mx::test::FileExists;
using mx::test::ManyGeneratePoints;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::StagedFileName;
using mx::test::StagedFilesIn;
using mx::test::RunCliGerman;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// Both Rechtswerte begin with 3, the number of their strip, so the runs get no option for the
// source system, only --to 4. The CRLF ends stand in the expected text as well, so a comparison of
// bytes checks the line ends too.
const char* const kPoints = "1 3500000.00 5700000.00\r\n2 3567890.12 5678901.23\r\nEND\r\n";
// kPoints in strip 4, as the single-file form writes them.
const char* const kPointsInStrip4 =
    "         1              4291433.209777              5704271.186918\r\n"
    "         2              4358428.216088              5680405.827538\r\n"
    "END\r\n";

// A final newline adds no empty last entry, so the size of the result is the number of lines
// printed. An empty line in between would count.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every file of a folder with its bytes; the batch's report is no target.
std::map<std::string, std::string> Folder(const std::string& path) {
    std::map<std::string, std::string> out;
    // A run that made no folder gives an empty map, so the comparison in the test fails with a
    // readable difference instead of an exception.
    if (!std::filesystem::is_directory(path)) return out;
    // Only the folder itself is read, not what lies in folders below it. A staged file left in it
    // would show up here too and break an equality check.
    for (const auto& e : std::filesystem::directory_iterator(path))
        if (e.path().filename() != "meridiax-report.csv")
            out[e.path().filename().string()] = ReadFileBytes(e.path().string());
    return out;
}

// The ASSERT macros return from the function they stand in, which must be void. A failure here
// ends this helper only; a caller such as the Project constructor goes on.
void WriteShapefile(const std::string& base, int points) {
    SHPHandle h = SHPCreate((base + ".shp").c_str(), SHPT_POINT);
    ASSERT_NE(h, nullptr);
    DBFHandle dbf = DBFCreate((base + ".dbf").c_str());
    ASSERT_NE(dbf, nullptr);
    DBFAddField(dbf, "NAME", FTString, 10, 0);
    for (int i = 0; i < points; ++i) {
        double x = 3500000.0 + 10.5 * i, y = 5700000.0 + 7.25 * i;
        // One vertex without a Z array. Shape number -1 in the next call appends, so the shapes
        // get the numbers 0, 1, 2 and so on.
        SHPObject* p = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
        SHPWriteObject(h, -1, p);
        SHPDestroyObject(p);
        // Writing to the record just past the end adds it, so the records have to come in
        // ascending order. Record i then belongs to shape i.
        DBFWriteStringAttribute(dbf, i, 0, ("P" + std::to_string(i)).c_str());
    }
    // Closing brings the headers and the last record to disk. Both files must be closed before a
    // test reads them or starts the program on them.
    SHPClose(h);
    DBFClose(dbf);
}

// A folder of sources in strips 3 and 5 and of several formats.
struct Project {
    TempDir dir;
    // What goes on the command line: five paths, though the folder holds seven files, because the
    // shapefile is named by its .shp alone.
    std::vector<std::string> sources;

    Project() {
        // Must come first: the files added below are written into this folder.
        std::filesystem::create_directory(dir.File("in"));
        Add("punkte.gen", kPoints);
        Add("ost.gen", "7 5400000.00 5800000.00\nEND\n");  // strip 5, moved to 4 as well
        Add("plan.dxf", "  0\r\nPOINT\r\n 10\r\n3512345.678\r\n 20\r\n5612345.678\r\n  0\r\nEOF\r\n");
        Add("dem.asc", "ncols 2\nnrows 1\nxllcorner 3500000\nyllcorner 5600000\ncellsize 25\n1 2\n");
        WriteShapefile(In("brunnen"), 50);
        // The shapefile is written by the library and not by Add, so its path is entered by hand.
        // The .shx and .dbf are left out on purpose: the batch has to find them itself.
        sources.push_back(In("brunnen.shp"));
    }
    std::string In(const std::string& name) const { return dir.File("in/" + name); }
    void Add(const std::string& name, const std::string& bytes) {
        WriteFileBytes(In(name), bytes);
        sources.push_back(In(name));
    }
    // Reads the folder as it is now, companions included. Taken before and after a run, two such
    // maps show whether a source was changed, added or removed.
    std::map<std::string, std::string> Sources() const { return Folder(dir.File("in")); }
};

// The extra options are placed before the sources, and the sources keep the order given. The
// interrupt test relies on that order to have the small file moved first.
std::vector<std::string> BatchArgs(const std::string& outDir, const std::vector<std::string>& sources,
                                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"transform", "--to", "4", "--output-dir", outDir};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), sources.begin(), sources.end());
    return args;
}

TEST(BatchCli, MixedFolderWithOneBadFileDoesTheOthersAndExitsOne) {
    Project p;
    // A sixth source with no number in it, which has to fail without stopping the other five.
    p.Add("kaputt.gen", "kein Punkt\n");
    const auto before = p.Sources();
    const std::string out = p.dir.File("out");
    const CliOutcome r = RunCliGerman(BatchArgs(out, p.sources, {"-j", "2"}));
    EXPECT_EQ(r.exitCode, 1) << r.err;

    // One line per file, in the order they finish, then the summary.
    auto lines = Lines(r.out);
    // Six files and the summary make seven lines.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines.back(), "6 Dateien: 5 transformiert, 1 mit Fehler");
    // The summary has to go before sorting: it starts with a digit and would move to the front.
    // The sort is needed because two workers finish in no fixed order.
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0], "brunnen.shp: 50 Punkte");
    EXPECT_EQ(lines[1], "dem.asc: transformiert");
    // Only the start of the line is checked, so the wording of the reason may change.
    EXPECT_EQ(lines[2].rfind("kaputt.gen: Fehler: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "ost.gen: 1 Punkt");
    EXPECT_EQ(lines[4], "plan.dxf: 1 Punkt");
    EXPECT_EQ(lines[5], "punkte.gen: 2 Punkte");

    // Each result is what the single-file form writes, companions included; the bad
    // file left nothing behind, and no source changed.
    const auto batch = Folder(out);
    EXPECT_EQ(batch.at("punkte.gen"), kPointsInStrip4);
    EXPECT_EQ(batch.count("kaputt.gen"), 0u);
    // The attribute table holds names and no coordinates, so it must arrive byte for byte.
    EXPECT_EQ(batch.at("brunnen.dbf"), before.at("brunnen.dbf"));
    TempDir single;
    for (const char* name : {"punkte.gen", "ost.gen", "plan.dxf", "dem.asc", "brunnen.shp"}) {
        const CliOutcome one = RunCli({"transform", "--to", "4", "-q", p.In(name), single.File(name)});
        ASSERT_EQ(one.exitCode, 0) << name << one.err;
    }
    // Comparing the whole maps also covers the .shx and .dbf and would show a file too many on
    // either side. The report is no difference, as Folder leaves it out.
    EXPECT_EQ(batch, Folder(single.Path()));
    EXPECT_EQ(p.Sources(), before);
}

TEST(BatchCli, OneAndTwoFilesAtOnceWriteTheSameFiles) {
    Project p;
    // Part 2, for example, holds the point "2 3502000.5 5700000.25". Each part has its own
    // coordinates, so results swapped between two workers would be noticed.
    for (int i = 0; i < 6; ++i)
        p.Add("teil" + std::to_string(i) + ".gen",
              std::to_string(i) + " " + std::to_string(3500000 + 1000 * i) + ".5 5700000.25\nEND\n");
    const std::string one = p.dir.File("j1"), two = p.dir.File("j2");
    const CliOutcome r1 = RunCli(BatchArgs(one, p.sources, {"-j", "1"}));
    // The long form of -j, so that both spellings are run.
    const CliOutcome r2 = RunCli(BatchArgs(two, p.sources, {"--jobs", "2"}));
    ASSERT_EQ(r1.exitCode, 0) << r1.err;
    ASSERT_EQ(r2.exitCode, 0) << r2.err;
    const auto files = Folder(one);
    EXPECT_EQ(files.size(), 13u);  // 11 sources, and the shapefile's .shx and .dbf
    EXPECT_EQ(files, Folder(two));
    auto l1 = Lines(r1.out), l2 = Lines(r2.out);
    // The order of the lines depends on which worker ends first; only their content has to agree.
    std::sort(l1.begin(), l1.end());
    std::sort(l2.begin(), l2.end());
    EXPECT_EQ(l1, l2);
}

TEST(BatchCli, WarningsOfFilesSideBySideAreWholeLinesNamingTheirFile) {
    TempDir dir;
    // A drawing with a line whose Y is text: its Rechtswert stays, and the DXF
    // transformer warns after the run.
    const std::string drawing =
        "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n"
        "  0\r\nPOINT\r\n 10\r\n3512000.0\r\n 20\r\n5612000.0\r\n"
        "  0\r\nLINE\r\n 10\r\n3512345.5\r\n 20\r\nunbekannt\r\n"
        "  0\r\nENDSEC\r\n  0\r\nEOF\r\n";
    std::vector<std::string> sources;
    for (const char* name : {"a.dxf", "b.dxf", "c.dxf", "d.dxf", "e.dxf", "f.dxf"}) {
        WriteFileBytes(dir.File(name), drawing);
        sources.push_back(dir.File(name));
    }
    const CliOutcome r = RunCliGerman(BatchArgs(dir.File("out"), sources, {"-j", "2"}));
    // A warning alone does not make the batch fail.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> named;
    for (const std::string& line : Lines(r.err)) {
        // The text before the marker is taken as the file name. Output of two workers mixed within
        // a line would lose the marker or give a name that is not in the expected set.
        const auto colon = line.find(": Warnung: 1 Rechtswert");
        ASSERT_NE(colon, std::string::npos) << line;
        named.insert(line.substr(0, colon));
    }
    EXPECT_EQ(named, (std::set<std::string>{"a.dxf", "b.dxf", "c.dxf", "d.dxf", "e.dxf", "f.dxf"})) << r.err;
    // The set hides repeated names, so the count of lines is what shows that no file was warned
    // about twice.
    EXPECT_EQ(Lines(r.err).size(), 6u) << r.err;
}

// Files of one name in two folders, one file given twice, targets over the sources: each
// is listed, none refuses the others.
struct Placement {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> sources;  // relative to the test folder
    // Relative to the test folder; "." is the test folder itself.
    std::string outDir;
    int exitCode;
    std::vector<std::string> written;  // below the output folder
};

class BatchPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(BatchPlacement, KeepsTheTreeAndListsCollisions) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("a"));
    std::filesystem::create_directories(dir.File("b"));
    WriteFileBytes(dir.File("a/x.gen"), kPoints);
    WriteFileBytes(dir.File("b/x.gen"), kPoints);
    WriteFileBytes(dir.File("a/y.gen"), kPoints);
    std::vector<std::string> sources;
    for (const auto& s : GetParam().sources) sources.push_back(dir.File(s));
    const std::string out = dir.File(GetParam().outDir);
    const CliOutcome r = RunCli(BatchArgs(out, sources));
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.out << r.err;
    // All three files are compared, including those the case does not pass to the program.
    for (const char* s : {"a/x.gen", "b/x.gen", "a/y.gen"}) EXPECT_EQ(ReadFileBytes(dir.File(s)), kPoints) << s;
    for (const std::string& w : GetParam().written)
        EXPECT_EQ(ReadFileBytes(out + "/" + w), kPointsInStrip4) << w << "\n" << r.out;
}

// Sources from a/ and b/ keep these folders in the target, while a/y.gen given twice is written
// once, directly as y.gen. With "." the targets would be b/x.gen and a/y.gen, the sources
// themselves, so nothing is written and the exit code is 1.
INSTANTIATE_TEST_SUITE_P(
    BatchCli, BatchPlacement,
    ::testing::Values(Placement{"TwoSourcesOfOneName", {"a/y.gen", "a/x.gen", "b/x.gen"}, "out", 0,
                                {"a/y.gen", "a/x.gen", "b/x.gen"}},
                      Placement{"OneSourceTwice", {"a/y.gen", "a/y.gen"}, "out", 0, {"y.gen"}},
                      Placement{"IntoTheSourceTree", {"b/x.gen", "a/y.gen"}, ".", 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchCli, UsageErrors) {
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), kPoints);
    const std::string src = dir.File("p.gen"), out = dir.File("o");
    const std::vector<std::vector<std::string>> cases = {
        {"transform", "--to", "4", "--output-dir", out},                        // no source
        {"transform", "--to", "4", "--output-dir", out, "-j", "0", src},        // no worker
        {"transform", "--to", "4", "-j", "2", src, dir.File("q.gen")},          // -j of one file
        {"transform", "--to", "4", src, dir.File("q.gen"), dir.File("r.gen")},  // three files, no folder
        {"transform", "--to", "4", "--output-dir", out, "--no-dbf", src},       // fits none of the files
    };
    for (const auto& args : cases) {
        const CliOutcome r = RunCli(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.exitCode, 2) << joined << "\n" << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << joined;
    }
    // Wrong arguments must be refused before the output folder or a target is created.
    EXPECT_FALSE(FileExists(out));
    EXPECT_FALSE(FileExists(dir.File("q.gen")));
}

// ---- interrupts ------------------------------------------------------------------------

// Starts meridiax-cli, waits until `appears` is on disk, sends the signal and waits for
// the end.
// True once the run writes `path`: its staged file is there.
bool IsBeingWritten(const std::string& path) {
    const std::filesystem::path p(path);
    // Other targets in the same folder can have staged files too. One counts only if
    // StagedFileName gives back the same name for this target, so klein.gen being written is not
    // taken for gross.gen.
    for (const std::string& staged : StagedFilesIn(p.parent_path().string()))
        if (StagedFileName(staged, path) == staged) return true;
    return false;
}

int InterruptOnceWriting(const std::vector<std::string>& args, const std::string& appears, int signal,
                         bool& sentInTime) {
    const pid_t pid = mx::test::StartCli(args);
    sentInTime = false;
    int status = 0;
    for (int i = 0; i < 60000; ++i) {
        // The program ended before it was seen writing. This call has already collected it, so the
        // function returns here without a signal or a second wait, and sentInTime stays false. The
        // code is -1 if a signal ended it.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (IsBeingWritten(appears)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // With WNOHANG, waitpid returns 0 as long as the child is still running, so this is checked
    // right before the signal goes out.
    sentInTime = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, signal);
    return mx::test::WaitCli(pid);
}

class CliInterrupt : public ::testing::TestWithParam<int> {};

TEST_P(CliInterrupt, RemovesTheFilesOfTheRunAndExits130) {
    TempDir dir;
    // A million points keep the run busy long enough for the polling, about once a millisecond, to
    // catch it in the middle of writing.
    const std::string points = ManyGeneratePoints(1000000);
    const std::string source = dir.File("gross.gen"), small = dir.File("klein.gen");
    WriteFileBytes(source, points);
    WriteFileBytes(small, kPoints);

    // One file.
    bool inTime = false;
    int code = InterruptOnceWriting({"transform", "--to", "4", source, dir.File("ziel.gen")}, dir.File("ziel.gen"),
                                    GetParam(), inTime);
    ASSERT_TRUE(inTime) << "the run ended before the signal";
    // 130 is 128 + 2, the shell's usual code for SIGINT. SIGTERM is expected to give the same code
    // and not 143.
    EXPECT_EQ(code, 130);
    EXPECT_FALSE(FileExists(dir.File("ziel.gen")));
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
    EXPECT_EQ(ReadFileBytes(source), points);

    // A batch: what was running is removed, what had finished stays whole.
    const std::string out = dir.File("out");
    // One worker and the small file first: once gross.gen is being written, klein.gen is finished.
    // With two workers both could be running when the signal comes.
    code = InterruptOnceWriting(BatchArgs(out, {small, source}, {"-j", "1"}), out + "/gross.gen", GetParam(), inTime);
    ASSERT_TRUE(inTime) << "the batch ended before the signal";
    EXPECT_EQ(code, 130);
    // Equality with a map of one entry shows three things at once: klein.gen is complete,
    // gross.gen is absent and no staged file remains.
    EXPECT_EQ(Folder(out), (std::map<std::string, std::string>{{"klein.gen", kPointsInStrip4}}));
    EXPECT_EQ(ReadFileBytes(source), points);
}

INSTANTIATE_TEST_SUITE_P(BatchCli, CliInterrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM"); });

}  // namespace
