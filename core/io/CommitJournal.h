// The journal of a commit: what a run is about to put in place, written into its private
// folder before the first final name changes, so that a run killed half-way (SIGKILL, a
// power cut) can be completed or taken back by the next run into the folder.
//
// A private folder is "<folder>/~mx-tmp-XXXXXX" (mkdtemp, mode 0700). Its run holds an
// flock on it for as long as it lives: a private folder whose lock is free belongs to a
// run that has ended. It holds
//   w<k>/<name>   the staged files, under the names of their final files
//   p<i>          a staged file copied beside a destination in another folder
//   b<i>          the file a destination held before the commit (the backup)
//   journal       the entries of the commit (only while it is under way)
//   committed     made once every file is in place: from then on the commit is
//                 completed, never taken back
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace mx {

// One final name of a commit. Paths are absolute.
struct JournalEntry {
    std::string destination;  // the file the run replaces, creates or removes
    std::string from;         // the new file that takes its place; empty: removed
    std::string backup;       // where the earlier file is kept until the commit is done
    ino_t fromInode = 0;      // the new file's inode (0 when removed)
    ino_t oldInode = 0;       // the earlier file's inode; 0 when there was none
};

struct Journal {
    std::string primary;                 // the private folder whose `committed` decides
    std::vector<std::string> folders;    // every private folder of the commit, primary last
    std::vector<JournalEntry> entries;
};

// Writes `journal` to `path` and flushes it to the disk. False with errno set.
bool WriteJournal(const std::string& path, const Journal& journal);
// Reads a journal written by WriteJournal(); false when it cannot be read whole.
bool ReadJournal(const std::string& path, Journal& journal);

// Puts the earlier file of an entry back (or removes the new one where there was none),
// judged by what is on the disk, so that it can be done again after an interruption.
// False when the earlier file could not be put back.
bool TakeBack(const JournalEntry& entry);
// Completes an entry: its backup goes.
void Complete(const JournalEntry& entry);

// The name of a private folder in `folder` and of the entries in one.
constexpr const char* kPrivateFolderPattern = "~mx-tmp-XXXXXX";
constexpr const char* kJournalName = "journal";
constexpr const char* kCommittedName = "committed";

// Holds an exclusive flock on a folder (or a private folder). The wait for it asks
// `stop` between tries, so that an interrupt ends it at once.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept;

    // Unsupported: the folder is open but its file system has no flock; a commit goes on
    // as it would without the lock, a private folder counts as its run's (alive).
    enum class Result { Held, Busy, Stopped, Failed, Unsupported };
    // wait false: one try.
    Result Take(const std::string& folder, bool wait, const std::function<bool()>& stop);
    void Release();
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Completes or takes back the commits of ended runs in `folder` and removes their
// private folders and the staged files older versions of the program left. Runs that
// are alive are not touched. The caller holds the folder's lock.
void RecoverLockedFolder(const std::string& folder);
// The same, taking the folder's lock first; nothing when another run holds it.
void RecoverFolder(const std::string& folder);

}  // namespace mx
