/*
 * Puts a run's output in place by renaming finished temporary files over their final names. Add
 * registers a final path and returns the staged name to write to. The caller must finish writing
 * before Commit, which flushes the staged files, locks a folder, renames or removes, and then
 * flushes the folders touched. If Commit fails or is not called, the destructor deletes the staged
 * files that remain. The tag made in the constructor ties the names of one object together.
 */
#include "core/io/StagedFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace mx {
namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> g_runNumber{0};

std::string Reason(int error) { return std::strerror(error); }

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// Where a file written under `path` ends up: the file a symbolic link points at
// (through any chain of links), or the path itself.
std::string ThroughLinks(const std::string& path) {
    fs::path p(path);
    // The hop limit ends a loop of links. A relative target starts from the link's own folder:
    // /a/x pointing at ../b/y gives /a/../b/y.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p.string();
}

bool SyncFile(const std::string& path, std::string& problem) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // The reason is taken before close, which may change errno.
        problem = path + ": " + Reason(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// Copies `from` to a staged name beside `to` and renames it there: a rename across
// file systems (a link to another disk) is no rename.
bool MoveAcrossFileSystems(const std::string& from, const std::string& to, const std::string& tag,
                           std::string& problem) {
    const std::string staged = StagedName(to, tag);
    std::error_code ec;
    fs::copy_file(from, staged, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        problem = to + ": " + ec.message();
        fs::remove(staged, ec);
        return false;
    }
    if (!SyncFile(staged, problem) || ::rename(staged.c_str(), to.c_str()) != 0) {
        // An empty problem means that rename failed and errno is its own, so the caller must pass
        // problem in empty.
        if (problem.empty()) problem = to + ": " + Reason(errno);
        fs::remove(staged, ec);
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

// Holds an exclusive lock on a folder while the files of a run are put in place.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // flock waits until another holder lets go. A signal can break off the wait with EINTR, so
        // it is tried again.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

// A rename is sure to survive a power loss only once its folder is flushed too. Errors are
// ignored, as the files are already in place.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string StagedName(const std::string& finalPath, const std::string& tag) {
    // In out/a.tif the last slash is at 3, so the tag goes in at 4; without a slash it goes in at
    // 0.
    const size_t slash = finalPath.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return finalPath.substr(0, nameStart) + tag + finalPath.substr(nameStart);
}

StagedFiles::StagedFiles()
    : tag_(std::string(kStagingMark) + std::to_string(::getpid()) + "-" + std::to_string(++g_runNumber) + "~") {}

StagedFiles::~StagedFiles() {
    // This also clears up after a failed Commit. Files already renamed have no staged name left
    // and stay.
    if (!committed_) Discard();
}

std::string StagedFiles::Add(const std::string& finalPath, bool removeWhenAbsent) {
    for (Entry& e : entries_)
        if (e.finalPath == finalPath) {
            // One call that does not ask for removal is enough to keep the final file.
            e.removeWhenAbsent = e.removeWhenAbsent && removeWhenAbsent;
            return NameFor(finalPath);
        }
    entries_.push_back({finalPath, removeWhenAbsent});
    return NameFor(finalPath);
}

bool StagedFiles::Commit(std::string& problem) {
    problem.clear();
    // All flushing comes before the first rename, so a failure here leaves every final name
    // untouched.
    for (const Entry& e : entries_) {
        const std::string staged = NameFor(e.finalPath);
        if (Exists(staged) && !SyncFile(staged, problem)) return false;
    }
    if (entries_.empty()) {
        committed_ = true;
        return true;
    }
    FolderLock lock(FolderOf(entries_.front().finalPath));
    std::set<std::string> folders;
    for (const Entry& e : entries_) {
        const std::string staged = NameFor(e.finalPath);
        if (!Exists(staged)) {
            // ENOENT counts as success, since the file to remove is already gone.
            if (e.removeWhenAbsent && ::unlink(e.finalPath.c_str()) != 0 && errno != ENOENT) {
                problem = e.finalPath + ": " + Reason(errno);
                return false;
            }
            folders.insert(FolderOf(e.finalPath));
            continue;
        }
        // rename would replace a link itself, so the file behind it has to be the destination.
        const std::string destination = ThroughLinks(e.finalPath);
        if (::rename(staged.c_str(), destination.c_str()) != 0) {
            if (errno != EXDEV) {
                problem = e.finalPath + ": " + Reason(errno);
                return false;
            }
            if (!MoveAcrossFileSystems(staged, destination, tag_, problem)) return false;
        }
        folders.insert(FolderOf(destination));
    }
    for (const std::string& folder : folders) SyncFolder(folder);
    committed_ = true;
    return true;
}

void StagedFiles::Discard() {
    // Entries with no staged file simply fail to unlink, which is ignored.
    for (const Entry& e : entries_) ::unlink(NameFor(e.finalPath).c_str());
}

}  // namespace mx
