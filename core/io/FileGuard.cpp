/*
 * Looks paths up on the disk: whether two names reach one file, what kind of thing a name is, and
 * where a write would land. The collision searches rest on SameFile(). ResolveDestination()
 * follows links down to a real folder and a final name, and DestinationRefusal() takes that result
 * and tests permissions on it. The flush and inode helpers at the end serve the commit journal.
 * Nothing is kept between calls, so an answer describes the disk only at the moment of asking.
 */
#include "core/io/FileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {
namespace fs = std::filesystem;

namespace {

// Independent of the locale: bytes outside A to Z, those of UTF-8 letters included, pass
// unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Also works for a path that does not exist yet: weakly_canonical resolves the existing part and
// tidies the rest as text. A step that fails falls back to a less resolved form.
std::string Normalised(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    fs::path canonical = fs::weakly_canonical(p, ec);
    if (ec) canonical = p.lexically_normal();
    return canonical.string();
}

}  // namespace

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa, sb;
    const bool haveA = ::stat(a.c_str(), &sa) == 0;
    const bool haveB = ::stat(b.c_str(), &sb) == 0;
    // stat follows links, so hard links and symbolic links to one file are both caught here, which
    // comparing names would miss.
    if (haveA && haveB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return Normalised(a) == Normalised(b);
}

std::optional<std::pair<std::string, std::string>> FindCollision(const std::vector<std::string>& reads,
                                                                 const std::vector<std::string>& writes) {
    for (const auto& w : writes)
        for (const auto& r : reads)
            if (SameFile(w, r)) return std::make_pair(w, r);
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> FindWriteCollision(
    const std::vector<std::string>& writes, const std::function<bool(size_t, size_t)>& mayShare) {
    // Starting j after i tests each pair once and gives mayShare its i < j. The plain comparison
    // also catches two empty entries, for which SameFile() answers false.
    for (size_t i = 0; i < writes.size(); ++i)
        for (size_t j = i + 1; j < writes.size(); ++j)
            if ((writes[i] == writes[j] || SameFile(writes[i], writes[j])) && !(mayShare && mayShare(i, j)))
                return std::make_pair(writes[i], writes[j]);
    return std::nullopt;
}

FileKind KindOfPath(const std::string& path) {
    struct stat st;
    // Every stat failure counts as Missing, a dangling link as well as an absent name.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return FileKind::Missing;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    if (S_ISFIFO(st.st_mode)) return FileKind::Fifo;
    if (S_ISSOCK(st.st_mode)) return FileKind::Socket;
    if (S_ISCHR(st.st_mode)) return FileKind::CharDevice;
    if (S_ISBLK(st.st_mode)) return FileKind::BlockDevice;
    return FileKind::Other;
}

const char* KindNameEnglish(FileKind kind) {
    switch (kind) {
    case FileKind::Missing: return TrMark("missing");
    case FileKind::Regular: return TrMark("a regular file");
    case FileKind::Folder: return TrMark("a folder");
    case FileKind::Fifo: return TrMark("a named pipe (FIFO)");
    case FileKind::Socket: return TrMark("a socket");
    case FileKind::CharDevice: return TrMark("a character device");
    case FileKind::BlockDevice: return TrMark("a block device");
    case FileKind::Other: break;
    }
    return TrMark("not a regular file");
}

const char* KindNameGerman(FileKind kind) {
    switch (kind) {
    case FileKind::Missing: return "nicht vorhanden";
    case FileKind::Regular: return "eine Datei";
    case FileKind::Folder: return "ein Ordner";
    case FileKind::Fifo: return "eine benannte Pipe (FIFO)";
    case FileKind::Socket: return "ein Socket";
    case FileKind::CharDevice: return "ein zeichenorientiertes Gerät";
    case FileKind::BlockDevice: return "ein blockorientiertes Gerät";
    case FileKind::Other: break;
    }
    return "keine gewöhnliche Datei";
}

std::string NotRegularFileMessage(const std::string& path, FileKind kind) {
    // The phrase for Other is itself "not a regular file", so the general sentence would say it
    // twice.
    if (kind == FileKind::Other) return path + " is not a regular file";
    return path + " is " + KindNameEnglish(kind) + ", not a regular file";
}

std::string NotRegularFileMessageGerman(const std::string& path, FileKind kind) {
    if (kind == FileKind::Other) return path + " ist keine gewöhnliche Datei !";
    return path + " ist " + KindNameGerman(kind) + " und keine Datei !";
}

std::optional<std::pair<std::string, FileKind>> FindNotRegularFile(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        const FileKind kind = KindOfPath(p);
        if (!IsUsableKind(kind)) return std::make_pair(p, kind);
    }
    return std::nullopt;
}

namespace {

// "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Destination ResolveDestination(const std::string& path) {
    Destination d;
    if (path.empty()) {
        d.why = Tr("no file name was given");
        return d;
    }
    constexpr int kMaxLinks = 40;  // as the kernel follows them
    std::string p = path;
    for (int hops = 0;; ++hops) {
        // hops counts the links followed so far: a chain of 40 still resolves, the 41st link ends
        // in this refusal.
        if (hops > kMaxLinks) {
            d.why = Tr("is a symbolic link that leads round in a loop");
            return d;
        }
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) {
            const int error = errno;
            if (error == ELOOP) {
                d.why = Tr("is a symbolic link that leads round in a loop");
                return d;
            }
            // Only ENOENT can mean a file still to be made; other errors, such as a folder that
            // may not be searched, are reported in the system's words.
            if (error != ENOENT) {
                d.why = std::strerror(error);
                return d;
            }
            // ENOENT comes for a missing name and for a missing folder alike. Only with the folder
            // there can the file be created, and then the search ends with exists still false.
            struct stat folder;
            const std::string f = FolderPart(p);
            if (::stat(f.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
                d.why = p == path ? FormatC(Tr("the folder %s does not exist"), f.c_str())
                                  : FormatC(Tr("is a link to %s, whose folder does not exist"), p.c_str());
                return d;
            }
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            d.exists = true;
            d.st = st;
            break;
        }
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
        if (n <= 0) {
            d.why = std::strerror(n < 0 ? errno : ENOENT);
            return d;
        }
        // readlink writes no terminating zero; its return value is the length.
        to.resize(static_cast<size_t>(n));
        // A relative target counts from the link's own folder: "/a/link" pointing to "../c"
        // becomes "/a/../c". A link named without a slash lies in the current folder, so its
        // target stands as it is.
        p = to.front() == '/' || p.find('/') == std::string::npos ? to : FolderPart(p) + "/" + to;
    }
    const std::string name = NamePart(p);
    if (name.empty() || name == "." || name == "..") {
        d.why = Tr("names a folder, not a file");
        return d;
    }
    // Only the folder is resolved, because the file itself may not exist and realpath would then
    // fail. The result is malloc'ed, hence the free below.
    char* real = ::realpath(FolderPart(p).c_str(), nullptr);
    if (!real) {
        d.why = std::strerror(errno);
        return d;
    }
    d.folder = real;
    std::free(real);
    // Root already ends in a slash; without this case a file there would become "//name".
    d.path = (d.folder == "/" ? std::string() : d.folder) + "/" + name;
    return d;
}

std::string DestinationRefusal(const Destination& d) {
    // Has to come first: an unresolved destination may have no folder to test.
    if (!d.why.empty()) return d.why;
    // Creating or renaming a file needs write and search permission on its folder. AT_EACCESS asks
    // for the effective user, where the default is the real one.
    if (::faccessat(AT_FDCWD, d.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const char* reason = std::strerror(errno);
        return d.exists ? FormatC(Tr("the folder %s may not be written, so the file cannot be replaced safely (%s)"),
                                  d.folder.c_str(), reason)
                        : FormatC(Tr("the folder %s may not be written (%s)"), d.folder.c_str(), reason);
    }
    if (d.exists && ::faccessat(AT_FDCWD, d.path.c_str(), W_OK, AT_EACCESS) != 0)
        return FormatC(Tr("is not writable (%s)"), std::strerror(errno));
    return std::string();
}

bool SyncPath(const std::string& path, int openFlags) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    // close may change errno, so the value fsync left is put back for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool SyncFolder(const std::string& folder) { return SyncPath(folder, O_DIRECTORY); }

// An empty path gives 0 too, so TakeBack() reads an entry without a backup as having none kept.
ino_t InodeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace mx
