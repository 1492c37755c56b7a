// The journal of a commit and what the next run into a folder makes of the leftovers of
// others: a commit a kill interrupted is taken back, or completed once it was recorded;
// ended runs' staged files go, a live run's stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/io/CommitJournal.h"
#include "core/io/StagedFiles.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::StagedFilesIn;
using mx::test::TempDir;
using mx::test::WriteFileBytes;
namespace fs = std::filesystem;

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Interrupted {
    const char* name;
    int placed;            // new files in place (each backup a second name of the old file)
    bool secondMovedAside;  // the second old file moved to its backup, its new one not yet placed
    bool recorded;         // the commit was recorded, and the first backup removed, before the kill
    const char* first;     // what the two final names hold afterwards
    const char* second;
};

class InterruptedCommits : public ::testing::TestWithParam<Interrupted> {};

// The private folder of a run killed during its commit (its lock is free) as the disk
// holds it at that moment; the next run into the folder settles it and removes it.
TEST_P(InterruptedCommits, AreSettledByTheNextRunIntoTheFolder) {
    const Interrupted& c = GetParam();
    TempDir dir;
    const std::string a = dir.File("a.shp"), b = dir.File("a.shx");
    WriteFileBytes(a, "old a");
    WriteFileBytes(b, "old b");
    std::string pattern = dir.File(kPrivateFolderPattern);
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string p = pattern;
    fs::create_directory(p + "/w0");
    WriteFileBytes(p + "/w0/a.shp", "new a");
    WriteFileBytes(p + "/w0/a.shx", "new b");
    Journal journal;
    journal.primary = p;
    journal.folders = {p};
    journal.entries = {{a, p + "/w0/a.shp", p + "/b0", Inode(p + "/w0/a.shp"), Inode(a)},
                       {b, p + "/w0/a.shx", p + "/b1", Inode(p + "/w0/a.shx"), Inode(b)}};
    ASSERT_TRUE(WriteJournal(p + "/" + kJournalName, journal));
    for (int i = 0; i < c.placed; ++i) {
        const JournalEntry& e = journal.entries[static_cast<size_t>(i)];
        ASSERT_EQ(::link(e.destination.c_str(), e.backup.c_str()), 0);
        ASSERT_EQ(::rename(e.from.c_str(), e.destination.c_str()), 0);
    }
    if (c.secondMovedAside) {
        ASSERT_EQ(::rename(b.c_str(), (p + "/b1").c_str()), 0);
    }
    if (c.recorded) {
        WriteFileBytes(p + "/" + kCommittedName, "");
        ::unlink((p + "/b0").c_str());
    }

    StagedFiles next;
    Problem problem;
    ASSERT_EQ(next.Open(dir.File("other.gen"), problem), StagedFiles::Status::Done) << problem.Text();
    next.Discard();
    EXPECT_EQ(ReadFileBytes(a), c.first);
    EXPECT_EQ(ReadFileBytes(b), c.second);
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, InterruptedCommits,
    ::testing::Values(Interrupted{"JournalOnly", 0, false, false, "old a", "old b"},
                      Interrupted{"FirstInPlace", 1, false, false, "old a", "old b"},
                      Interrupted{"FirstInPlaceSecondMovedAside", 1, true, false, "old a", "old b"},
                      Interrupted{"AllInPlaceNotRecorded", 2, false, false, "old a", "old b"},
                      Interrupted{"RecordedWhileRemovingBackups", 2, false, true, "new a", "new b"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that opens its private folder beside a live run's leaves that run's staged
// files alone; the leftovers of ended runs (an unlocked private folder, a staged file of
// the older naming whose process is gone) go.
TEST(StagedFiles, TheNextRunRemovesWhatEndedRunsLeftAndNothingOfALiveOne) {
    TempDir dir;
    StagedFiles live;
    Problem problem;
    ASSERT_EQ(live.Open(dir.File("ziel.gen"), problem), StagedFiles::Status::Done);
    const std::string staged = live.Add(dir.File("ziel.gen"));
    WriteFileBytes(staged, "live");

    std::string ended = dir.File(kPrivateFolderPattern);
    ASSERT_NE(mkdtemp(ended.data()), nullptr);
    WriteFileBytes(ended + "/halb.gen", "ended");
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string older = dir.File(std::string(kStagingMark) + std::to_string(gone) + "-1~ziel.gen");
    WriteFileBytes(older, "older");

    StagedFiles next;
    ASSERT_EQ(next.Open(dir.File("other.gen"), problem), StagedFiles::Status::Done);
    EXPECT_EQ(ReadFileBytes(staged), "live");
    EXPECT_FALSE(FileExists(ended));
    EXPECT_FALSE(FileExists(older));

    std::vector<std::string> warnings;
    ASSERT_EQ(live.Commit(false, problem, warnings), StagedFiles::Status::Done) << problem.Text();
    EXPECT_EQ(ReadFileBytes(dir.File("ziel.gen")), "live");
}

}  // namespace
