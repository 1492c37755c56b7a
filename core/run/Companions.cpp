/*
 * Names the files that stand beside a main file under another extension, and finds them where
 * letter case matters. CompanionPath() computes a name without touching the disk; FindCompanion()
 * tries that name and then searches the folder for another spelling. CopyByEnding() uses the
 * search for the source and the computed name for the target.
 */
#include "core/run/Companions.h"

#include <dirent.h>
#include <sys/stat.h>

namespace mx {
namespace {

// ASCII only and independent of the locale; the bytes of an umlaut in UTF-8 must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Where the file name starts, and where its extension's dot stands: the last dot of the
// name, as shapelib takes it (not the first character of the whole path); the end when
// there is none.
size_t NameStart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}
size_t ExtensionDot(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    // A dot in a folder name does not count: "a.b/c" has no extension. ".tif" has none either,
    // while in "d/.tif" the dot at 2 counts.
    return dot == std::string::npos || dot == 0 || dot < NameStart(path) ? path.size() : dot;
}

bool IsFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of `folder` named `name` in another letter case, if there is one.
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return std::string();
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        // The whole name is compared, base included, so "Karte.TFW" is found for "karte.tfw". With
        // several matches, the folder's own order decides.
        if (EqualIgnoringCase(entry->d_name, name)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::string CompanionPath(const std::string& path, const std::string& ending) {
    if (path.empty() || path.back() == '/') return std::string();
    const size_t dot = ExtensionDot(path);
    // Without letters in the extension, or with mixed case as in ".Tif", the ending stays as
    // given.
    bool upper = false, lower = false;
    for (size_t i = dot; i < path.size(); ++i) {
        upper = upper || (path[i] >= 'A' && path[i] <= 'Z');
        lower = lower || (path[i] >= 'a' && path[i] <= 'z');
    }
    std::string suffix = ending;
    if (upper && !lower)
        for (char& c : suffix) c = Upper(c);
    return path.substr(0, dot) + "." + suffix;
}

std::string FindCompanion(const std::string& path, std::initializer_list<const char*> endings) {
    // The order of endings outranks the spelling: an earlier ending in another case wins over a
    // later one spelled exactly.
    for (const char* ending : endings) {
        const std::string exact = CompanionPath(path, ending);
        if (exact.empty()) return exact;
        if (IsFile(exact)) return exact;
        // The folder part keeps its slash, so the found name can simply be appended.
        const size_t start = NameStart(exact);
        const std::string other = FindIgnoringCase(exact.substr(0, start), exact.substr(start));
        if (!other.empty()) return exact.substr(0, start) + other;
    }
    return endings.size() > 0 ? CompanionPath(path, *endings.begin()) : std::string();
}

CompanionCopy CopyByEnding(const std::string& source, const std::string& target, const char* ending,
                           const char* busyText, const char* warning, bool optional) {
    // `required` keeps its default, false; a caller that needs it sets it afterwards.
    return {FindCompanion(source, ending), CompanionPath(target, ending), busyText, warning, optional};
}

}  // namespace mx
