// A run either puts all of its files in place or leaves every file as it was: the
// batch program with faults caused for real (a full disk through a file-size limit, a
// refused source strip, SIGKILL, a reader that goes away, two runs on one target) and
// targets that are links.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliFormats.h"
#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx::test;
namespace fs = std::filesystem;

// Every file of a folder with its bytes.
std::map<std::string, std::string> Folder(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadFileBytes(e.path());
    return files;
}

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& options,
                              const std::vector<std::string>& tail) {
    head.insert(head.end(), options.begin(), options.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

int Wait(pid_t pid) { return WaitCli(pid); }

// The largest file of a folder.
long LargestFile(const std::map<std::string, std::string>& files) {
    size_t largest = 0;
    for (const auto& [name, bytes] : files) largest = std::max(largest, bytes.size());
    return static_cast<long>(largest);
}

class AllOrNothing : public ::testing::TestWithParam<Format> {};

// A good earlier result in out/, then runs that fail in different places: the disk full
// at once, the disk full only at the largest file the run writes (the others are done by
// then), and a source strip that the data do not fit. Each leaves out/ byte for byte as
// it was, with no staged file beside it.
TEST_P(AllOrNothing, AFailedRunLeavesTheEarlierResultAsItWas) {
    const Format& f = GetParam();
    TempDir dir;
    const std::string source = dir.File(f.source);
    f.make(dir, source);
    if (std::string(f.name) == "Shape") WriteTable(dir.File("flur.dbf"));
    const std::string out = dir.File("out");
    fs::create_directory(out);
    const std::string target = out + "/neu_" + f.source;
    ASSERT_EQ(Wait(StartCli(Args({"transform", "--to", "4"}, f.options, {source, target}))), 0);
    const auto before = Folder(out);

    for (const long limit : {16L, LargestFile(before) - 1}) {
        EXPECT_EQ(Wait(StartCli(Args({"transform", "--to", "4"}, f.options, {source, target}), limit)), 1)
            << f.name << ", files limited to " << limit << " bytes";
        EXPECT_EQ(Folder(out), before) << f.name << ", files limited to " << limit << " bytes";
    }
    const int code = Wait(StartCli(Args({"transform", "--from", "2", "--to", "1"}, f.options, {source, target})));
    if (code != 0) {
        EXPECT_EQ(Folder(out), before) << f.name << ", wrong source strip";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, AllOrNothing, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A run killed while it writes leaves the earlier target whole; what remains of the run
// is a staged file whose name says what it is.
TEST(AllOrNothingCli, AKilledRunLeavesTheOldTargetAndOnlyMarkedLeftovers) {
    TempDir dir;
    const std::string points = ManyGeneratePoints(1000000);
    WriteFileBytes(dir.File("gross.gen"), points);
    WriteFileBytes(dir.File("ziel.gen"), "an earlier result\n");
    const pid_t pid = StartCli({"transform", "--to", "4", dir.File("gross.gen"), dir.File("ziel.gen")});
    for (int i = 0; i < 20000 && StagedFilesIn(dir.Path()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(StagedFilesIn(dir.Path()).empty()) << "the run ended before it was killed";
    kill(pid, SIGKILL);
    EXPECT_EQ(Wait(pid), 128 + SIGKILL);
    EXPECT_EQ(ReadFileBytes(dir.File("ziel.gen")), "an earlier result\n");
    EXPECT_EQ(Folder(dir.Path()).size(), 3u);  // source, old target, one staged file
    EXPECT_EQ(ReadFileBytes(dir.File("gross.gen")), points);
}

// A target that is a symbolic link is written through to the file it points at; the
// link stays a link. Interrupted, both stay as they were.
TEST(AllOrNothingCli, ALinkedTargetIsWrittenThroughAndStaysALink) {
    TempDir dir;
    WriteFileBytes(dir.File("punkte.gen"), "1 3500000.0 5600000.0\nEND\n");
    fs::create_directory(dir.File("ablage"));
    WriteFileBytes(dir.File("ablage/echt.gen"), "old");
    fs::create_symlink("ablage/echt.gen", dir.File("link.gen"));
    ASSERT_EQ(Wait(StartCli({"transform", "--to", "4", dir.File("punkte.gen"), dir.File("link.gen")})), 0);
    EXPECT_TRUE(fs::is_symlink(dir.File("link.gen")));
    EXPECT_EQ(ReadFileBytes(dir.File("ablage/echt.gen")).substr(0, 10), "         1");
    EXPECT_EQ(ReadFileBytes(dir.File("link.gen")), ReadFileBytes(dir.File("ablage/echt.gen")));

    // Interrupted while writing a large file through the link.
    const std::string points = ManyGeneratePoints(1000000);
    WriteFileBytes(dir.File("gross.gen"), points);
    const std::string earlier = ReadFileBytes(dir.File("ablage/echt.gen"));
    const pid_t pid = StartCli({"transform", "--to", "4", dir.File("gross.gen"), dir.File("link.gen")});
    // Staged beside the file the link points at.
    for (int i = 0; i < 20000 && StagedFilesIn(dir.File("ablage")).size() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(pid, SIGINT);
    EXPECT_EQ(Wait(pid), 130);
    EXPECT_TRUE(fs::is_symlink(dir.File("link.gen")));
    EXPECT_EQ(ReadFileBytes(dir.File("ablage/echt.gen")), earlier);
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
    EXPECT_TRUE(StagedFilesIn(dir.File("ablage")).empty());
}

// Two runs on one target at once: both succeed, and the target is the whole result of
// one of them, never a mix.
TEST(AllOrNothingCli, TwoRunsOnOneTargetLeaveOneWholeResult) {
    TempDir dir;
    WriteFileBytes(dir.File("a.gen"), ManyGeneratePoints(200000));
    WriteFileBytes(dir.File("b.gen"), ManyGeneratePoints(150000));
    ASSERT_EQ(Wait(StartCli({"transform", "--to", "4", dir.File("a.gen"), dir.File("a4.gen")})), 0);
    ASSERT_EQ(Wait(StartCli({"transform", "--to", "4", dir.File("b.gen"), dir.File("b4.gen")})), 0);
    const pid_t first = StartCli({"transform", "--to", "4", dir.File("a.gen"), dir.File("ziel.gen")});
    const pid_t second = StartCli({"transform", "--to", "4", dir.File("b.gen"), dir.File("ziel.gen")});
    EXPECT_EQ(Wait(first), 0);
    EXPECT_EQ(Wait(second), 0);
    const std::string result = ReadFileBytes(dir.File("ziel.gen"));
    EXPECT_TRUE(result == ReadFileBytes(dir.File("a4.gen")) || result == ReadFileBytes(dir.File("b4.gen")))
        << result.size() << " bytes";
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
}

// A batch whose reader has gone (piped into a program that ended): the run stops as if
// interrupted; what is in the output folder is whole.
TEST(AllOrNothingCli, ABatchWhoseReaderIsGoneLeavesOnlyWholeFiles) {
    TempDir dir;
    WriteFileBytes(dir.File("klein.gen"), "1 3500000.0 5600000.0\nEND\n");
    WriteFileBytes(dir.File("gross.gen"), ManyGeneratePoints(300000));
    const std::vector<std::string> sources = {dir.File("klein.gen"), dir.File("gross.gen")};
    auto batch = [&](const std::string& out) {
        std::vector<std::string> args = {"transform", "--to", "4", "-j", "1", "--output-dir", out};
        args.insert(args.end(), sources.begin(), sources.end());
        return args;
    };
    ASSERT_EQ(Wait(StartCli(batch(dir.File("ganz")))), 0);
    const auto whole = Folder(dir.File("ganz"));

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    close(pipeEnds[0]);  // nobody reads
    const pid_t pid = StartCli(batch(dir.File("out")), 0, pipeEnds[1]);
    close(pipeEnds[1]);
    EXPECT_NE(Wait(pid), 128 + SIGPIPE) << "ended by the signal instead of stopping";
    EXPECT_TRUE(StagedFilesIn(dir.File("out")).empty());
    for (const auto& [name, bytes] : Folder(dir.File("out"))) EXPECT_EQ(bytes, whole.at(name)) << name;
}

// Target names whose companions the run names by extension, and sources whose
// companions are found in any letter case.
TEST(AllOrNothingCli, CompanionsAreNamedAndFoundByExtension) {
    TempDir dir;
    WriteTiffAndWorld(dir.File("KARTE.TIF"), dir.File("KARTE.TFW"));
    ASSERT_EQ(Wait(StartCli({"transform", "--to", "4", dir.File("KARTE.TIF"), dir.File("KARTE4.TIF")})), 0);
    EXPECT_TRUE(FileExists(dir.File("KARTE4.TFW")));
    ASSERT_EQ(Wait(StartCli({"transform", "--type", "tiff", "--to", "4", dir.File("KARTE.TIF"), dir.File("ohne")})),
              0);
    EXPECT_TRUE(FileExists(dir.File("ohne.tfw")));
    ASSERT_EQ(Wait(StartCli({"transform", "--to", "4", dir.File("KARTE.TIF"), dir.File("karte4.tiff")})), 0);
    EXPECT_TRUE(FileExists(dir.File("karte4.tfw")));

    WritePointShapefile(dir.File("FLUR.shp"), {{3500000, 5600000}});
    WriteTable(dir.File("FLUR.dbf"));  // shapelib names it in lower case
    fs::rename(dir.File("FLUR.dbf"), dir.File("FLUR.DBF"));
    WriteFileBytes(dir.File("FLUR.CPG"), "UTF-8");
    ASSERT_EQ(Wait(StartCli({"transform", "--type", "shape", "--to", "4", dir.File("FLUR.shp"), dir.File("flur")})),
              0);
    for (const char* f : {"flur.shp", "flur.shx", "flur.dbf", "flur.cpg"}) EXPECT_TRUE(FileExists(dir.File(f))) << f;
    EXPECT_EQ(ReadFileBytes(dir.File("flur.dbf")), ReadFileBytes(dir.File("FLUR.DBF")));
}

}  // namespace
