// A run either puts all of its files in place or leaves every file as it was: the
// batch program with faults caused for real (a full disk through a file-size limit, a
// refused source strip, SIGKILL, a reader that goes away, two runs on one target, a
// rename or folder flush that fails in the commit, a kill between two renames, a file
// that appears meanwhile, a stop while the folder is locked) and targets that are links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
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

#ifndef MX_FAILING_FOLDER_SYNC
#error "the preloaded library of the commit tests is not known"
#endif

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

// A run of any format onto a full disk says why in terms of the user's files: the message
// names the target's folder and never a staged file.
TEST_P(AllOrNothing, AFailureOnAFullDiskNamesTheUsersFiles) {
    const Format& f = GetParam();
    TempDir dir;
    const std::string source = dir.File(f.source);
    f.make(dir, source);
    const std::string target = dir.File("out") + "/neu_" + f.source;
    fs::create_directory(dir.File("out"));
    std::string line = "trap '' XFSZ; ulimit -f 0; LC_ALL=C.UTF-8 " + std::string(MX_BINARY_DIR) + "/meridiax-cli";
    for (const std::string& a : Args({"transform", "--to", "4"}, f.options, {source, target})) line += " '" + a + "'";
    const CommandResult r = RunShellCommand(line + " 2>&1");
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find(dir.File("out") + "/neu_"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("~mx-tmp"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(dir.File("out")));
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
    EXPECT_EQ(Folder(dir.Path()).size(), 3u);  // source, old target, the run's private folder
    EXPECT_EQ(ReadFileBytes(dir.File("gross.gen")), points);
    // The next run into the folder removes what the killed one left.
    WriteFileBytes(dir.File("klein.gen"), "1 3500000.0 5600000.0\nEND\n");
    ASSERT_EQ(Wait(StartCli({"transform", "--to", "4", dir.File("klein.gen"), dir.File("klein4.gen")})), 0);
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
    EXPECT_EQ(ReadFileBytes(dir.File("ziel.gen")), "an earlier result\n");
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
    for (const auto& [name, bytes] : Folder(dir.File("out"))) {
        if (name == "meridiax-report.csv") continue;  // it says "stopped" where the whole run says "done"
        EXPECT_EQ(bytes, whole.at(name)) << name;
    }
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

// ---- the commit ------------------------------------------------------------------------

std::string Cli() { return std::string(MX_BINARY_DIR) + "/meridiax-cli"; }

// A command line through the shell, in English; what it said on stdout and stderr.
CommandResult Shell(const std::string& line) { return RunShellCommand("LC_ALL=C.UTF-8 LANGUAGE= " + line + " 2>&1"); }

// strace for a fault injected into the program's system calls.
std::string Traced() { return mx::test::StraceCommand() + " -o /dev/null"; }
std::string Injected(const std::string& fault) { return Traced() + " -e trace=rename -e inject=" + fault; }

// Runs the program with a library preloaded that fails the flush of a folder (the
// sanitizer build allows it after its own runtime).
std::string FailingFolderFlush() {
    return std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") + MX_FAILING_FOLDER_SYNC;
}

const Format& FormatNamed(const std::string& name) {
    for (const Format& f : kFormats)
        if (name == f.name) return f;
    ADD_FAILURE() << name;
    return kFormats[0];
}

std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// The files of a folder without what runs keep apart (their private folders).
std::map<std::string, std::string> Results(const std::string& dir) {
    auto files = Folder(dir);
    for (auto it = files.begin(); it != files.end();)
        it = it->first.rfind("~mx-tmp-", 0) == 0 ? files.erase(it) : std::next(it);
    return files;
}

// An earlier result in out/: the source moved to strip 4 (a shapefile with its table and
// code page, so that the run writes four files). A second run to strip 2 would change
// its coordinates.
struct Earlier {
    TempDir dir;
    Format format;
    std::string source, target, out;
    std::map<std::string, std::string> files;

    explicit Earlier(const std::string& name) : format(FormatNamed(name)) {
        source = dir.File(format.source);
        format.make(dir, source);
        if (name == "Shape") {
            WriteTable(dir.File("flur.dbf"));
            WriteFileBytes(dir.File("flur.cpg"), "UTF-8");
        }
        out = dir.File("out");
        fs::create_directory(out);
        target = out + "/neu_" + format.source;
        EXPECT_EQ(Shell(Joined(Run("4"))).exitCode, 0);
        files = Folder(out);
    }
    std::vector<std::string> Run(const std::string& to, std::vector<std::string> options = {}) const {
        options.insert(options.end(), format.options.begin(), format.options.end());
        return Args({Cli(), "transform", "--to", to}, options, {source, target});
    }
};

struct CommitFault {
    const char* name;
    const char* format;
    std::string runner;  // what the program runs under
    std::vector<std::string> options = {};
};

class CommitFaults : public ::testing::TestWithParam<CommitFault> {};

// A commit that fails at one of its steps puts every earlier file back: the first
// rename after the journal's, one after a new file is in place already, the last one,
// the move of an old companion the run removes (a shapefile's code page, when its table
// was moved aside already), and the folder's flush to the disk after every rename
// succeeded. The message names the user's file, never a staged one.
TEST_P(CommitFaults, PutEveryEarlierFileBack) {
    const CommitFault& c = GetParam();
    Earlier earlier(c.format);
    const CommandResult r = Shell(c.runner + " " + Joined(earlier.Run("2", c.options)));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(Folder(earlier.out), earlier.files);
    EXPECT_NE(r.out.find(earlier.out + "/neu_"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("every file is as it was before"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("~mx-tmp"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CommitFaults,
    ::testing::Values(CommitFault{"TiffImageRename", "Tiff", Injected("rename:error=EXDEV:when=2")},
                      CommitFault{"TiffWorldFileRename", "Tiff", Injected("rename:error=ENOSPC:when=3")},
                      CommitFault{"ShapeShxRename", "Shape", Injected("rename:error=EACCES:when=3")},
                      CommitFault{"ShapeLastRename", "Shape", Injected("rename:error=EXDEV:when=5")},
                      CommitFault{"ShapeOldCodePageRemoval", "Shape", Injected("rename:error=EIO:when=5"), {"--no-dbf"}},
                      CommitFault{"TiffFolderFlush", "Tiff", FailingFolderFlush()},
                      CommitFault{"ShapeFolderFlush", "Shape", FailingFolderFlush()}),
    [](const auto& info) { return std::string(info.param.name); });

struct KillCase {
    const char* name;
    const char* format;
    int rename;    // the rename the kill comes at (the journal's is the first)
    bool byProbe;  // settled by a probe of the target; otherwise by the next run into the folder
    bool mixed;    // a new file differing from the old one is in place when the kill comes
};

class KilledCommits : public ::testing::TestWithParam<KillCase> {};

// SIGKILL between two renames of the commit leaves a mix under the final names for the
// moment; the next probe of a file in the folder, or the next run into it, puts the
// earlier files back and removes what the killed run left.
TEST_P(KilledCommits, AreTakenBackByTheNextProbeOrRun) {
    const KillCase& k = GetParam();
    Earlier earlier(k.format);
    const CommandResult r =
        Shell(Injected("rename:signal=KILL:when=" + std::to_string(k.rename)) + " " + Joined(earlier.Run("2")));
    ASSERT_NE(r.exitCode, 0) << r.out;
    EXPECT_NE(Folder(earlier.out), earlier.files) << "the kill came before the commit began";
    if (k.mixed) {
        EXPECT_NE(Results(earlier.out), earlier.files) << "no file was renamed before the kill";
    }
    if (k.byProbe) {
        Shell(Cli() + " probe " + earlier.target);
    } else {
        WriteFileBytes(earlier.dir.File("weitere.gen"), "1 3500000.0 5600000.0\nEND\n");
        ASSERT_EQ(Shell(Cli() + " transform --to 4 " + earlier.dir.File("weitere.gen") + " " + earlier.out + "/w.gen")
                      .exitCode,
                  0);
        fs::remove(earlier.out + "/w.gen");
    }
    EXPECT_EQ(Folder(earlier.out), earlier.files);
}

INSTANTIATE_TEST_SUITE_P(Renames, KilledCommits,
                         ::testing::Values(KillCase{"TiffAfterTheImage", "Tiff", 3, true, false},
                                           KillCase{"ShapeAfterTheShp", "Shape", 3, false, true},
                                           KillCase{"ShapeBeforeTheLast", "Shape", 5, true, true},
                                           KillCase{"GenerateBeforeTheOnly", "Generate", 2, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Waits until the run has a staged file of `name` in `dir`.
bool WaitForStaged(const std::string& dir, const std::string& name) {
    for (int i = 0; i < 20000; ++i) {
        for (const std::string& f : StagedFilesIn(dir))
            if (fs::path(f).filename() == name) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// --no-clobber is checked again when the files are put in place: a target that appeared
// while the run wrote stays, and the run is refused.
TEST(AllOrNothingCli, NoClobberKeepsATargetThatAppearedWhileTheRunWrote) {
    TempDir dir;
    WriteFileBytes(dir.File("gross.gen"), ManyGeneratePoints(1000000));
    const pid_t pid = StartCli({"transform", "-n", "--to", "4", dir.File("gross.gen"), dir.File("ziel.gen")});
    ASSERT_TRUE(WaitForStaged(dir.Path(), "ziel.gen"));
    WriteFileBytes(dir.File("ziel.gen"), "mine");
    EXPECT_EQ(Wait(pid), 2);
    EXPECT_EQ(ReadFileBytes(dir.File("ziel.gen")), "mine");
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
}

class LockWait : public ::testing::TestWithParam<int> {};

// A run waiting for the lock of its folder (another run is putting its files there) ends
// at once on SIGINT or SIGTERM, with the earlier target as it was.
TEST_P(LockWait, EndsAtOnceOnAStop) {
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), "1 3500000.0 5600000.0\nEND\n");
    WriteFileBytes(dir.File("ziel.gen"), "earlier");
    const int held = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const pid_t pid = StartCli({"transform", "--to", "4", dir.File("p.gen"), dir.File("ziel.gen")});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the run did not wait for the lock";
    kill(pid, GetParam());
    int ended = 0;
    for (int i = 0; i < 5000 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the run went on waiting after the signal";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130);
    close(held);
    EXPECT_EQ(ReadFileBytes(dir.File("ziel.gen")), "earlier");
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, LockWait, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "Sigint" : "Sigterm"; });

// Companions of an earlier target that the run does not write go with the rest: the
// table and code page of a shapefile moved without its table, a net's structure, 3D and
// dimension files.
TEST(AllOrNothingCli, CompanionsOfAnEarlierTargetThatTheRunDoesNotWriteGo) {
    Earlier shape("Shape");
    ASSERT_TRUE(FileExists(shape.out + "/neu_flur.dbf") && FileExists(shape.out + "/neu_flur.cpg"));
    ASSERT_EQ(Shell(Joined(Args({Cli(), "transform", "--to", "4", "--no-dbf"}, {}, {shape.source, shape.target})))
                  .exitCode,
              0);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Folder(shape.out)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"neu_flur.shp", "neu_flur.shx"}));

    TempDir dir;
    FormatNamed("SpringNet").make(dir, dir.File("m.net"));
    for (const char* old : {"t.str", "t.3d", "t.dim"}) WriteFileBytes(dir.File(old), "earlier");
    ASSERT_EQ(Shell(Cli() + " transform --to 4 " + dir.File("m.net") + " " + dir.File("t.net")).exitCode, 0);
    for (const char* old : {"t.str", "t.3d", "t.dim"}) EXPECT_FALSE(FileExists(dir.File(old))) << old;
    EXPECT_TRUE(FileExists(dir.File("t.net")));
}

// A shapefile on a full disk says that the write failed, not that the index is damaged.
TEST(AllOrNothingCli, AShapefileOnAFullDiskSaysTheWriteFailed) {
    TempDir dir;
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 400; ++i) points.push_back({3500000.0 + i, 5600000.0 + i});
    WritePointShapefile(dir.File("viele.shp"), points);
    const CommandResult r =
        Shell("trap '' XFSZ; ulimit -f 2; " + Cli() + " transform --to 4 " + dir.File("viele.shp") + " " + dir.File("z.shp"));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("unreadable"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("~mx-tmp"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(dir.File("z.shp")));
}

// A world file whose name is a link into another file system: the file is made there,
// the link stays; a commit that fails afterwards takes that file back as well.
TEST(AllOrNothingCli, ACompanionLinkedIntoAnotherFileSystemIsWrittenThereAndTakenBack) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    char pattern[] = "/dev/shm/meridiax-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    WriteTiffAndWorld(dir.File("karte.tif"), dir.File("karte.tfw"));
    WriteFileBytes(other + "/welt.tfw", "earlier world");
    fs::create_symlink(other + "/welt.tfw", dir.File("neu.tfw"));
    ASSERT_EQ(Shell(Cli() + " transform --to 4 " + dir.File("karte.tif") + " " + dir.File("neu.tif")).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir.File("neu.tfw")));
    const std::string moved = ReadFileBytes(other + "/welt.tfw");
    EXPECT_NE(moved, "earlier world");
    const std::string image = ReadFileBytes(dir.File("neu.tif"));

    // A rename that fails after the world file is in place, and the other file system
    // full when the world file is copied there (its flush fails: the image's and the
    // world file's come first).
    const std::string fullOnFlush = Traced() + " -e trace=fsync -e inject=fsync:error=ENOSPC:when=3";
    for (const std::string& fault : {Injected("rename:error=EIO:when=3"), fullOnFlush}) {
        const CommandResult r =
            Shell(fault + " " + Cli() + " transform --to 2 " + dir.File("karte.tif") + " " + dir.File("neu.tif"));
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_EQ(ReadFileBytes(other + "/welt.tfw"), moved);
        EXPECT_EQ(ReadFileBytes(dir.File("neu.tif")), image);
        EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
        EXPECT_TRUE(StagedFilesIn(other).empty()) << r.out;
        EXPECT_EQ(r.out.find("~mx-tmp"), std::string::npos) << r.out;
    }
    fs::remove_all(other);
}

}  // namespace
