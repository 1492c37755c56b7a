/*
 * Decides whether two path strings name one file, so that planned writes can be matched against
 * planned reads. Files that both exist are compared by device and inode, which sees through links;
 * if either is missing, the normalised absolute paths are compared instead. SamePathIgnoringCase
 * looks at the text alone and never asks the file system.
 */
#include "core/FileGuard.h"

#include <filesystem>
#include <sys/stat.h>

namespace mx {
namespace fs = std::filesystem;

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Normalised(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) p = fs::path(path);
    // Resolves the part of the path that exists and keeps the rest, so a target yet to be created
    // still normalises.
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

}  // namespace mx
