#include "core/io/CommitJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/io/FileGuard.h"
#include "core/io/StagedFiles.h"

namespace mx {
namespace fs = std::filesystem;

namespace {

constexpr const char* kJournalHead = "meridiax-commit 1";

// A path as "<length>:<bytes>": any byte may stand in a file name.
void PutPath(std::string& out, const std::string& path) {
    out += std::to_string(path.size());
    out += ':';
    out += path;
}

bool GetPath(std::istream& in, std::string& path) {
    size_t length = 0;
    if (!(in >> length) || in.get() != ':' || length > 65536) return false;
    path.assign(length, '\0');
    return static_cast<bool>(in.read(path.data(), static_cast<std::streamsize>(length)));
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A private folder of this program's user, made by mkdtemp: not a link, owned by us.
bool IsOurPrivateFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A staged file of the older naming, "~mx-tmp-<pid>-<n>~name", whose process is gone.
bool IsOldLeftover(const std::string& folder, const std::string& name) {
    const std::string mark = kStagingMark;
    if (name.compare(0, mark.size(), mark) != 0) return false;
    size_t i = mark.size();
    long pid = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000) pid = pid * 10 + (name[i++] - '0');
    if (i == mark.size() || i >= name.size() || name[i] != '-') return false;
    const size_t tilde = name.find('~', i);
    if (tilde == std::string::npos) return false;
    struct stat st;
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Settles the commit a private folder of an ended run was part of, then removes the
// private folders of that commit (the one deciding last).
void SettleEnded(const std::string& privateFolder) {
    Journal journal;
    if (ReadJournal(privateFolder + "/" + kJournalName, journal)) {
        FolderLock primaryLock;
        const bool isPrimary = journal.primary == privateFolder;
        bool primaryThere = isPrimary;
        if (!isPrimary && IsOurPrivateFolder(journal.primary)) {
            // The deciding folder is in another folder; it belongs to the same run, so
            // its lock is free too unless that run is still cleaning up.
            if (primaryLock.Take(journal.primary, false, nullptr) != FolderLock::Result::Held) return;
            primaryThere = true;
        }
        if (primaryThere) {
            struct stat st;
            const bool committed = ::lstat((journal.primary + "/" + kCommittedName).c_str(), &st) == 0;
            bool settled = true;
            if (committed) {
                for (const JournalEntry& e : journal.entries) Complete(e);
            } else {
                for (auto e = journal.entries.rbegin(); e != journal.entries.rend(); ++e) settled = TakeBack(*e) && settled;
            }
            for (const JournalEntry& e : journal.entries) SyncFolder(FolderOf(e.destination));
            if (!settled) return;  // kept for a later try; nothing of it is lost
            std::error_code ec;
            for (const std::string& f : journal.folders)
                if (f != journal.primary && f != privateFolder && IsOurPrivateFolder(f)) fs::remove_all(f, ec);
            if (!isPrimary) fs::remove_all(journal.primary, ec);
        }
        // Without the deciding folder the commit was settled by whoever removed it.
    }
    std::error_code ec;
    fs::remove_all(privateFolder, ec);
}

}  // namespace

bool WriteJournal(const std::string& path, const Journal& journal) {
    std::string text = std::string(kJournalHead) + "\nprimary ";
    PutPath(text, journal.primary);
    text += "\n";
    for (const std::string& f : journal.folders) {
        text += "folder ";
        PutPath(text, f);
        text += "\n";
    }
    for (const JournalEntry& e : journal.entries) {
        text += "entry ";
        PutPath(text, e.destination);
        text += ' ';
        PutPath(text, e.from);
        text += ' ';
        PutPath(text, e.backup);
        text += ' ' + std::to_string(e.fromInode) + ' ' + std::to_string(e.oldInode) + "\n";
    }
    text += "end\n";
    const std::string written = path + ".new";
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(written.c_str());
            errno = error;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(written.c_str());
        errno = error;
        return false;
    }
    if (::rename(written.c_str(), path.c_str()) != 0) return false;
    return SyncFolder(FolderOf(path));
}

bool ReadJournal(const std::string& path, Journal& journal) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::stringstream in;
    in << file.rdbuf();
    std::string word;
    if (!std::getline(in, word) || word != kJournalHead) return false;
    journal = Journal();
    while (in >> word) {
        if (word == "end") return true;
        in.get();  // the blank
        if (word == "primary") {
            if (!GetPath(in, journal.primary)) return false;
        } else if (word == "folder") {
            journal.folders.emplace_back();
            if (!GetPath(in, journal.folders.back())) return false;
        } else if (word == "entry") {
            JournalEntry e;
            unsigned long long fromInode = 0, oldInode = 0;
            if (!GetPath(in, e.destination) || in.get() != ' ' || !GetPath(in, e.from) || in.get() != ' ' ||
                !GetPath(in, e.backup) || !(in >> fromInode >> oldInode))
                return false;
            e.fromInode = static_cast<ino_t>(fromInode);
            e.oldInode = static_cast<ino_t>(oldInode);
            journal.entries.push_back(std::move(e));
        } else {
            return false;
        }
    }
    return false;  // cut short: a journal that was not written whole decides nothing
}

bool TakeBack(const JournalEntry& e) {
    const ino_t now = InodeOf(e.destination);
    const ino_t kept = InodeOf(e.backup);
    if (e.fromInode != 0 && now == e.fromInode) {
        // The new file is in place: the earlier one goes back, or the new one goes.
        if (kept != 0) return ::rename(e.backup.c_str(), e.destination.c_str()) == 0;
        return ::unlink(e.destination.c_str()) == 0 || errno == ENOENT;
    }
    if (kept == 0) return true;
    if (now == 0) return ::rename(e.backup.c_str(), e.destination.c_str()) == 0;  // moved aside
    if (now == kept) ::unlink(e.backup.c_str());  // a second name of the file in place
    return true;
}

void Complete(const JournalEntry& e) {
    if (!e.backup.empty()) ::unlink(e.backup.c_str());
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderLock::Result FolderLock::Take(const std::string& folder, bool wait, const std::function<bool()>& stop) {
    Release();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Result::Failed;
    // Tries without blocking, so that a stop asked for meanwhile ends the wait at once
    // (a blocking flock is restarted after a signal and would wait on).
    for (int tries = 0;; ++tries) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            fd_ = fd;
            return Result::Unsupported;
        }
        if (!wait) {
            ::close(fd);
            return Result::Busy;
        }
        if (stop && stop()) {
            ::close(fd);
            return Result::Stopped;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(tries < 50 ? 2 : 20));
    }
    fd_ = fd;
    return Result::Held;
}

void FolderLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    fd_ = -1;
}

void RecoverLockedFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> privateFolders, oldLeftovers;
    const std::string mark = kStagingMark;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, mark.size(), mark) != 0) continue;
        const std::string path = folder + "/" + name;
        if (name.size() == std::strlen(kPrivateFolderPattern) && IsOurPrivateFolder(path))
            privateFolders.push_back(path);
        else if (IsOldLeftover(folder, name))
            oldLeftovers.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& path : privateFolders) {
        FolderLock run;
        if (run.Take(path, false, nullptr) != FolderLock::Result::Held) continue;  // its run is alive
        SettleEnded(path);
    }
    for (const std::string& path : oldLeftovers) ::unlink(path.c_str());
}

void RecoverFolder(const std::string& folder) {
    FolderLock lock;
    if (lock.Take(folder.empty() ? "." : folder, false, nullptr) != FolderLock::Result::Held) return;
    RecoverLockedFolder(folder.empty() ? "." : folder);
}

}  // namespace mx
