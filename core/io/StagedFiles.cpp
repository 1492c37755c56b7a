/*
 * Writes a group of output files under temporary names and then moves them to their final names as
 * one step that can be taken back. Open() must come first, since it makes the private folder from
 * which the staged names are built; Add() and NameFor() then hand out those names, and the run
 * writes its files there. Commit() locks the destination folders, checks the destinations afresh,
 * writes a journal and swaps the files, and Undo() walks back the swaps made so far when one
 * fails. Two flags, for a finished commit and for a failed take-back, decide whether the
 * destructor's Discard() deletes anything.
 */
#include "core/io/StagedFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/io/CNumber.h"
#include "core/io/FileGuard.h"
#include "core/io/Translate.h"

namespace mx {
namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return std::strerror(error); }

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps the trailing slash, so that prefix + NameOf(path) gives the path again: "out/karte.tif"
// gives "out/", "karte.tif" gives "".
std::string FolderPrefix(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Flushes a file the run wrote to the disk; false with errno set.
bool SyncFile(const std::string& path) { return SyncPath(path, O_NOFOLLOW); }

// A private folder in `folder`, locked by this run; empty (errno set) when none can be
// made. The caller holds the folder's lock, so that no recovery takes it for a leftover
// before it is locked.
std::string MakePrivateFolder(const std::string& folder, FolderLock& lock) {
    // "/" already ends in the slash that is added here, so it counts as empty; any other folder is
    // joined as it is.
    std::string pattern = (folder == "/" ? std::string() : folder) + "/" + kPrivateFolderPattern;
    // mkdtemp writes the name it chose into the string itself, so from here on `pattern` is the
    // path of the real folder.
    if (!::mkdtemp(pattern.data())) return std::string();
    const FolderLock::Result r = lock.Take(pattern, false, nullptr);
    // A file system without locks (Unsupported) does not stop the run: the folder is then used
    // unlocked.
    if (r != FolderLock::Result::Held && r != FolderLock::Result::Unsupported) {
        // rmdir may set errno itself, and the caller builds its message from the errno of the
        // failed lock.
        const int error = errno;
        ::rmdir(pattern.c_str());
        errno = error;
        return std::string();
    }
    return pattern;
}

// Copies `from` to a new file `to` (a destination on another file system) and flushes
// it; false with errno set, `to` removed.
bool CopyAcross(const std::string& from, const std::string& to) {
    struct stat st;
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0 || ::fstat(in, &st) != 0) {
        if (in >= 0) ::close(in);
        return false;
    }
    // O_EXCL makes an existing `to` an error. The early returns here leave `to` alone; past this
    // point it is a file this call created, and so may be unlinked on failure.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file, a negative count a read error; only the first leaves ok
        // true.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // write may take less than it is given: of 65536 bytes it may take 4096, and the next turn
        // then offers the remaining 61440 from buffer + 4096.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write of zero bytes sets no errno, and the caller would report a stale reason.
                if (w == 0) errno = ENOSPC;
                ok = false;
            } else {
                done += w;
            }
        }
        if (!ok) break;
    }
    // Only root may give a file to another owner. The mode is set after the owner, because a
    // change of owner can clear the set-user-ID and set-group-ID bits.
    if (ok && ::geteuid() == 0) ok = ::fchown(out, st.st_uid, st.st_gid) == 0 && ::fchmod(out, st.st_mode & 07777) == 0;
    if (ok) ok = ::fsync(out) == 0;
    const int error = errno;
    if (::close(out) != 0 && ok) ok = false;
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
        errno = error;
    }
    return ok;
}

// Puts `from` in place under `to` without replacing anything there: EEXIST when a file
// appeared. Where the file system has no renameat2, a hard link does the same.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean that the call or its flag is not supported; any other, EEXIST
    // among them, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // link fails with EEXIST on a taken name, just as the flag does. For a moment the file has
    // both names; once the new one exists the result is true, whether or not the old one can be
    // unlinked.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

StagedFiles::StagedFiles(std::function<bool()> stop) : stop_(std::move(stop)) {}

StagedFiles::~StagedFiles() {
    if (!committed_) Discard();
}

// The lock on the target's folder is a local of this method, while the one on the new private
// folder is a member and outlives it. Commit() takes the destination folders' locks anew, so other
// runs can use the folder while this one writes.
StagedFiles::Status StagedFiles::Open(const std::string& target, Problem& problem) {
    const Destination d = ResolveDestination(target);
    if (!d.why.empty()) {
        problem = Problem{target, 0, d.why};
        return Status::Refused;
    }
    FolderLock folderLock;
    const FolderLock::Result r = folderLock.Take(d.folder, true, stop_);
    if (r == FolderLock::Result::Stopped) return Status::Stopped;
    if (r == FolderLock::Result::Failed) {
        problem = Problem{target, 0, FormatC(Tr("the folder %s cannot be opened (%s)"), d.folder.c_str(), Reason(errno).c_str())};
        return Status::Failed;
    }
    // What ended runs left here is settled before this run adds its own.
    RecoverLockedFolder(d.folder);
    // The target can be a link, so the folder in its name may differ from the one where the file
    // lands. Leftovers may lie in either, and this second one is not locked here, hence the other
    // recovery call. When the comparison itself fails it yields false, and the recovery runs too.
    const std::string nameFolder = FolderPrefix(target);
    std::error_code ec;
    if (const std::string f = nameFolder.empty() ? std::string(".") : nameFolder; !fs::equivalent(f, d.folder, ec))
        RecoverFolder(f);
    primary_ = MakePrivateFolder(d.folder, primaryLock_);
    if (primary_.empty()) {
        problem = Problem{target, 0, FormatC(Tr("the folder %s may not be written (%s)"), d.folder.c_str(), Reason(errno).c_str())};
        return Status::Failed;
    }
    primaryFolder_ = d.folder;
    return Status::Done;
}

std::string StagedFiles::Add(const std::string& finalPath, bool removeWhenAbsent) {
    for (Entry& e : entries_)
        if (e.finalPath == finalPath) {
            // One caller that does not ask for removal is enough to keep the final file: Add(f,
            // true) followed by Add(f) leaves the flag false, in either order. Names are compared
            // as text; two spellings of one file become two entries, which Commit() refuses if
            // both take part.
            e.removeWhenAbsent = e.removeWhenAbsent && removeWhenAbsent;
            return NameFor(finalPath);
        }
    entries_.push_back({finalPath, removeWhenAbsent});
    return NameFor(finalPath);
}

// Creates the staging folder at its first use, so the name returned can be opened for writing at
// once. With "a/x.tif" and "b/x.tif" the folders w0 and w1 keep the two files of one name apart.
std::string StagedFiles::NameFor(const std::string& finalPath) {
    if (primary_.empty()) return std::string();
    const std::string folder = FolderPrefix(finalPath);
    auto it = stageFolders_.find(folder);
    if (it == stageFolders_.end()) {
        // Files under one folder name share a staging folder, so that names derived
        // from one another stay in it.
        StageFolder s{primary_ + "/w" + std::to_string(stageFolders_.size()), folder};
        ::mkdir(s.path.c_str(), 0700);
        it = stageFolders_.emplace(folder, std::move(s)).first;
    }
    return it->second.path + "/" + NameOf(finalPath);
}

std::string StagedFiles::Shown(const std::string& text) const {
    std::string out = text;
    for (const auto& [folder, s] : stageFolders_) {
        // The closing slash belongs to the search text: without it, the folder w1 would also match
        // the start of w10.
        const std::string staged = s.path + "/";
        // The search goes on behind the inserted text, so a replacement is not searched again and
        // the loop ends even if it contained the staged name.
        for (size_t at = out.find(staged); at != std::string::npos; at = out.find(staged, at + s.shown.size()))
            out.replace(at, staged.size(), s.shown);
    }
    return out;
}

Problem StagedFiles::Shown(Problem problem) const {
    problem.file = Shown(problem.file);
    problem.what = Shown(problem.what);
    return problem;
}

// Gives one private folder per destination folder and run, made on the first request and kept with
// its lock in foreign_. The caller must hold the lock of `folder`, as MakePrivateFolder() needs
// it; Commit() does.
std::string StagedFiles::PrivateFolderIn(const std::string& folder, Problem& problem, const std::string& shownFile) {
    if (folder == primaryFolder_) return primary_;
    auto it = foreign_.find(folder);
    if (it != foreign_.end()) return it->second.first;
    FolderLock lock;
    const std::string made = MakePrivateFolder(folder, lock);
    if (made.empty()) {
        problem = Problem{shownFile, 0, FormatC(Tr("the folder %s may not be written (%s)"), folder.c_str(), Reason(errno).c_str())};
        return made;
    }
    foreign_.emplace(folder, std::make_pair(made, std::move(lock)));
    return made;
}

// Takes the entries back from last to first and goes on after a failure, so that as many files as
// possible return. `problem` must already hold the cause, as the outcome is appended to its text.
// The result is Failed even when everything is back.
StagedFiles::Status StagedFiles::Undo(const std::vector<JournalEntry>& done, Problem& problem) {
    bool whole = true;
    std::string notBack;
    for (auto e = done.rbegin(); e != done.rend(); ++e)
        if (!TakeBack(*e)) {
            whole = false;
            notBack = e->destination;
        }
    std::set<std::string> folders;
    for (const JournalEntry& e : done) folders.insert(fs::path(e.destination).parent_path().string());
    // The restored names are flushed before the journals are deleted; after a crash in between,
    // the journals are still there to work from.
    for (const std::string& f : folders) SyncFolder(f);
    if (whole) {
        problem.what += "; ";
        problem.what += Tr("every file is as it was before");
        ::unlink((primary_ + "/" + kJournalName).c_str());
        for (const auto& [folder, p] : foreign_) ::unlink((p.first + "/" + kJournalName).c_str());
    } else {
        problem.what += "; ";
        problem.what += FormatC(Tr("%s could not be put back yet: the next run into its folder does it"), notBack.c_str());
        // Makes Discard() return at once, so the destructor leaves the private folders with their
        // backups and journals in place.
        keepForRecovery_ = true;
    }
    return Status::Failed;
}

// Works in phases: collect the items, lock, check, prepare the new files, write the journal, swap,
// record. Up to the journal no final name is touched by this commit, so an error simply returns
// and the destructor cleans up; from the first swap on, errors go through Undo().
StagedFiles::Status StagedFiles::Commit(bool noClobber, Problem& problem, std::vector<std::string>& warnings) {
    problem = Problem();
    struct Item {
        std::string finalPath;  // as the user's names go
        std::string staged;
        bool remove = false;
        Destination d;
        JournalEntry entry;
    };
    std::vector<Item> items;
    for (const Entry& e : entries_) {
        Item item;
        item.finalPath = e.finalPath;
        item.staged = NameFor(e.finalPath);
        struct stat st;
        // lstat does not follow links, so a symbolic link under the staged name is seen as such
        // and refused below.
        const bool staged = !item.staged.empty() && ::lstat(item.staged.c_str(), &st) == 0;
        if (staged && !S_ISREG(st.st_mode)) {
            problem = Problem{e.finalPath, 0, Tr("the run's file for it is not a regular file")};
            return Status::Failed;
        }
        // A file that was added but never written is left out, and its final file stays as it is.
        if (!staged && !e.removeWhenAbsent) continue;
        item.remove = !staged;
        items.push_back(std::move(item));
    }
    // With nothing to place or remove, the commit succeeds without taking a lock or writing a
    // journal.
    if (items.empty()) {
        committed_ = true;
        Discard();
        return Status::Done;
    }

    // The folders of every destination are locked, in one order, so that two runs
    // never put files into one folder at once nor wait for each other in a circle.
    std::set<std::string> folders{primaryFolder_};
    for (Item& item : items) {
        // This first look only tells which folders to lock; its other findings may be out of date
        // once the locks are held, and are fetched again below.
        item.d = ResolveDestination(item.finalPath);
        if (!item.d.why.empty()) {
            problem = Problem{item.finalPath, 0, item.d.why};
            return Status::Refused;
        }
        folders.insert(item.d.folder);
    }
    // Sized in advance, one lock per folder; all are locals and so last until Commit() returns,
    // past any Undo().
    std::vector<FolderLock> locks(folders.size());
    size_t n = 0;
    for (const std::string& f : folders) {
        const FolderLock::Result r = locks[n++].Take(f, true, stop_);
        if (r == FolderLock::Result::Stopped) return Status::Stopped;
        if (r == FolderLock::Result::Failed) {
            problem = Problem{items.front().finalPath, 0,
                              FormatC(Tr("the folder %s cannot be opened (%s)"), f.c_str(), Reason(errno).c_str())};
            return Status::Failed;
        }
        RecoverLockedFolder(f);
    }

    // What the destinations are now, under the locks.
    std::set<std::string> seen;
    for (Item& item : items) {
        item.d = ResolveDestination(item.finalPath);
        if (const std::string why = DestinationRefusal(item.d); !why.empty()) {
            problem = Problem{item.finalPath, 0, why};
            return Status::Refused;
        }
        // A link changed since the first look may lead to a folder whose lock is not held, where
        // another run could be working.
        if (!folders.count(item.d.folder)) {
            problem = Problem{item.finalPath, 0, Tr("became a link to another folder while the run wrote")};
            return Status::Failed;
        }
        // Compares resolved paths, so "a.tif" and "./a.tif" meet here. Let through, the second
        // would replace the first one's new file.
        if (!seen.insert(item.d.path).second) {
            problem = Problem{item.finalPath, 0, Tr("is the same file as another file of the run")};
            return Status::Refused;
        }
        if (item.d.exists && !S_ISREG(item.d.st.st_mode)) {
            problem = Problem{item.finalPath, 0, Tr("is not a regular file")};
            return Status::Refused;
        }
        // Applies to items that only remove as well: under noClobber no existing file reaches the
        // swap.
        if (noClobber && item.d.exists) {
            problem = Problem{item.finalPath, 0, Tr("exists already (--no-clobber)")};
            return Status::Refused;
        }
    }

    // The new files: the old ones' mode (and owner), on the disk, beside their destination.
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        if (item.remove) continue;
        if (item.d.exists) {
            const struct stat& old = item.d.st;
            // Owner before mode, as in CopyAcross(). Failures are ignored, and the flush below
            // comes after both so that it covers them.
            if (::geteuid() == 0) (void)::lchown(item.staged.c_str(), old.st_uid, old.st_gid);
            (void)::chmod(item.staged.c_str(), old.st_mode & 07777);
            if (old.st_nlink > 1)
                warnings.push_back(FormatC(Tr("%s had further names (hard links); they keep the earlier content"),
                                           item.finalPath.c_str()));
        }
        if (!SyncFile(item.staged)) {
            problem = Problem{item.finalPath, 0, FormatC(Tr("cannot be written to the disk (%s)"), Reason(errno).c_str())};
            return Status::Failed;
        }
        item.entry.from = item.staged;
        // The swap must be a rename within one file system, so a file bound for another folder
        // first moves into a private folder beside its destination. The item's index names it: p0
        // and p1 cannot collide even if both final names are x.tif.
        if (item.d.folder != primaryFolder_) {
            const std::string privateFolder = PrivateFolderIn(item.d.folder, problem, item.finalPath);
            if (privateFolder.empty()) return Status::Failed;
            const std::string placed = privateFolder + "/p" + std::to_string(i);
            if (::rename(item.staged.c_str(), placed.c_str()) != 0) {
                // Only EXDEV, another file system, leads to a copy, which flushes itself; the
                // staged original then stays behind and goes with the primary folder.
                if (errno != EXDEV || !CopyAcross(item.staged, placed)) {
                    problem = Problem{item.finalPath, 0, FormatC(Tr("cannot be written (%s)"), Reason(errno).c_str())};
                    return Status::Failed;
                }
            }
            item.entry.from = placed;
        }
    }

    // The journal, in every private folder of the commit, before any final name changes.
    Journal journal;
    journal.primary = primary_;
    for (const auto& [folder, p] : foreign_) journal.folders.push_back(p.first);
    journal.folders.push_back(primary_);
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        item.entry.destination = item.d.path;
        // Zero stands for "no such file". A rename or a hard link keeps the inode number, so these
        // two numbers tell the new file from the old one whatever name each has.
        item.entry.fromInode = item.remove ? 0 : InodeOf(item.entry.from);
        item.entry.oldInode = item.d.exists ? item.d.st.st_ino : 0;
        if (item.d.exists) {
            // May make a folder not seen before: an item that only removes was skipped in the loop
            // above, yet its old file needs a backup place on its own file system.
            const std::string privateFolder = PrivateFolderIn(item.d.folder, problem, item.finalPath);
            if (privateFolder.empty()) return Status::Failed;
            item.entry.backup = privateFolder + "/b" + std::to_string(i);
        }
        journal.entries.push_back(item.entry);
    }
    if (!foreign_.empty()) {  // folders made for backups alone
        journal.folders.clear();
        for (const auto& [folder, p] : foreign_) journal.folders.push_back(p.first);
        journal.folders.push_back(primary_);
    }
    for (const std::string& f : journal.folders)
        if (!WriteJournal(f + "/" + kJournalName, journal)) {
            problem = Problem{items.front().finalPath, 0,
                              FormatC(Tr("the journal of the commit cannot be written in %s (%s)"),
                                      fs::path(f).parent_path().c_str(), Reason(errno).c_str())};
            return Status::Failed;
        }

    // Each earlier file to its backup name (a second name where the file system allows,
    // so that the final name is never missing), each new file in its place.
    std::vector<JournalEntry> done;
    for (const Item& item : items) {
        const JournalEntry& e = item.entry;
        // Recorded before the first change, so that Undo() also covers an item that fails
        // half-way, for instance with the backup made but the new file not placed.
        done.push_back(e);
        if (item.d.exists) {
            // For a removal the rename to the backup name is itself the removal, so no link is
            // tried. For a replacement the rename is the fallback, and the final name is then
            // missing until the new file arrives.
            const bool linked = !item.remove && ::link(e.destination.c_str(), e.backup.c_str()) == 0;
            if (!linked && ::rename(e.destination.c_str(), e.backup.c_str()) != 0) {
                problem = Problem{item.finalPath, 0,
                                  FormatC(item.remove ? Tr("cannot be removed (%s)") : Tr("cannot be replaced (%s)"),
                                          Reason(errno).c_str())};
                return Undo(done, problem);
            }
        }
        if (item.remove) continue;
        // The check under the locks does not bind programs that ignore them, so noClobber needs a
        // call that tests and places in one step.
        const bool placed = noClobber ? RenameNoReplace(e.from, e.destination)
                                      : ::rename(e.from.c_str(), e.destination.c_str()) == 0;
        if (!placed) {
            const int error = errno;
            if (noClobber && error == EEXIST) {
                problem = Problem{item.finalPath, 0, Tr("appeared while the run wrote, and is not replaced (--no-clobber)")};
                // Undo() returns Failed, but the cause is a file in the way, so its result is
                // dropped for Refused.
                Undo(done, problem);
                return Status::Refused;
            }
            problem = Problem{item.finalPath, 0, FormatC(Tr("cannot be put in place (%s)"), Reason(error).c_str())};
            return Undo(done, problem);
        }
    }
    // Only what is on the disk counts as done.
    std::set<std::string> destinationFolders;
    for (const Item& item : items) destinationFolders.insert(item.d.folder);
    for (const std::string& f : destinationFolders)
        if (!SyncFolder(f)) {
            problem = Problem{items.front().finalPath, 0,
                              FormatC(Tr("the folder %s cannot be flushed to the disk (%s)"), f.c_str(), Reason(errno).c_str())};
            return Undo(done, problem);
        }
    // The turning point: the mark's existence alone records the commit, so the file stays empty.
    // It is written after the destination folders are flushed, and no path behind it leads to
    // Undo().
    const std::string mark = primary_ + "/" + kCommittedName;
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::close(fd) != 0 || !SyncFolder(primary_)) {
        problem = Problem{items.front().finalPath, 0,
                          FormatC(Tr("the commit cannot be recorded (%s)"), Reason(errno).c_str())};
        return Undo(done, problem);
    }
    // Settled: the backups and the private folders go.
    for (const JournalEntry& e : done) Complete(e);
    // Set before the clean-up, whose errors go into `ec` and are ignored: a private folder that
    // cannot be deleted does not turn the commit into a failure.
    committed_ = true;
    std::error_code ec;
    for (auto& [folder, p] : foreign_) fs::remove_all(p.first, ec);
    fs::remove_all(primary_, ec);
    foreign_.clear();
    primaryLock_.Release();
    return Status::Done;
}

// Deletes the folders before letting go of their locks, so that no other run finds an unlocked
// folder and takes it for a leftover.
void StagedFiles::Discard() {
    if (keepForRecovery_) return;
    std::error_code ec;
    for (auto& [folder, p] : foreign_) fs::remove_all(p.first, ec);
    foreign_.clear();
    if (!primary_.empty()) fs::remove_all(primary_, ec);
    primaryLock_.Release();
}

}  // namespace mx
