/*
 * Tells whether paths name one file and what kind of thing a path names. The collision searches
 * compare paths pairwise through SameFile, which asks the file system first and falls back to
 * normalised names. FindNotRegularFile runs paths through KindOfPath, and the message functions
 * turn a kind into an English or German sentence. No file is opened or changed, so an answer holds
 * only for the moment of the call.
 */
#include "core/io/FileGuard.h"

#include <filesystem>
#include <sys/stat.h>

#include "core/io/Translate.h"

namespace mx {
namespace fs = std::filesystem;

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// weakly_canonical resolves links in the part of the path that exists and tidies the rest as text,
// so a file not yet written can still be compared: with /data a plain folder and no x in it,
// /data/x/../a.txt becomes /data/a.txt. If that fails, the whole path is tidied as text.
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
    // Folding ASCII letters keeps the length, so differing sizes settle it.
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
    // Device and inode also match for hard links. When only one of the two exists, the names are
    // compared instead.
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
    // The plain string comparison also catches two empty paths, which SameFile calls different.
    // mayShare is asked only about pairs that collide.
    for (size_t i = 0; i < writes.size(); ++i)
        for (size_t j = i + 1; j < writes.size(); ++j)
            if ((writes[i] == writes[j] || SameFile(writes[i], writes[j])) && !(mayShare && mayShare(i, j)))
                return std::make_pair(writes[i], writes[j]);
    return std::nullopt;
}

FileKind KindOfPath(const std::string& path) {
    struct stat st;
    // A dangling link counts as Missing, because stat follows it and finds nothing.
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
    // Without a default label, compilers can warn about a new FileKind that has no case.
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
    // The general sentence would say "not a regular file" twice for Other.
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
        // Missing passes, so a target that does not exist yet is not reported.
        if (!IsUsableKind(kind)) return std::make_pair(p, kind);
    }
    return std::nullopt;
}

}  // namespace mx
