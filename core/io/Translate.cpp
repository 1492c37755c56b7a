#include "core/io/Translate.h"

#include <libintl.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace mx {
namespace {

namespace fs = std::filesystem;

// True when `folder` holds a catalogue of the program for some language.
bool HoldsCatalogue(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (fs::is_regular_file(it->path() / "LC_MESSAGES" / (std::string(kTextDomain) + ".mo"), ec)) return true;
    return false;
}

std::string FindCatalogueFolder() {
    std::vector<fs::path> candidates;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back(program.parent_path() / "locale");                          // a build folder
        candidates.push_back(program.parent_path().parent_path() / "share" / "locale");  // an installation
    }
#ifdef MX_BUILD_LOCALEDIR
    candidates.push_back(MX_BUILD_LOCALEDIR);  // the test programs of the build folder
#endif
#ifdef MX_INSTALL_LOCALEDIR
    candidates.push_back(MX_INSTALL_LOCALEDIR);
#endif
    for (const fs::path& folder : candidates)
        if (HoldsCatalogue(folder)) return folder.string();
    return std::string();
}

// Binds the text domain once: its folder and UTF-8, the encoding of every other text
// of the program.
void BindCatalogues() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = CatalogueFolder();
        if (!folder.empty()) bindtextdomain(kTextDomain, folder.c_str());
        bind_textdomain_codeset(kTextDomain, "UTF-8");
    });
}

bool IsPlainCLocale(const char* name) { return !name || !std::strcmp(name, "C") || !std::strcmp(name, "POSIX"); }

}  // namespace

std::string CatalogueFolder() {
    static const std::string folder = FindCatalogueFolder();
    return folder;
}

void UseLocaleLanguage() {
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    BindCatalogues();
}

void SetMessageLanguage(MessageLanguage language) {
    BindCatalogues();
    // LANGUAGE comes before every LC_ variable, but only where LC_MESSAGES is not the
    // plain C locale.
    setenv("LANGUAGE", language == MessageLanguage::German ? "de" : "en", 1);
    if (IsPlainCLocale(std::setlocale(LC_MESSAGES, nullptr)))
        for (const char* name : {"C.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"})
            if (std::setlocale(LC_MESSAGES, name)) break;
    // gettext keeps what it looked up by locale name, not by LANGUAGE: naming the default
    // domain again is its way of being told that the environment changed.
    textdomain(textdomain(nullptr));
}

const char* Tr(const char* english) {
    BindCatalogues();
    return dgettext(kTextDomain, english);
}

const char* TrN(const char* singular, const char* plural, unsigned long n) {
    BindCatalogues();
    return dngettext(kTextDomain, singular, plural, n);
}

std::string TrFormat(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text;
    if (size > 0) {
        text.resize(static_cast<size_t>(size) + 1);
        std::vsnprintf(&text[0], text.size(), pattern, again);
        text.resize(static_cast<size_t>(size));
    }
    va_end(again);
    return text;
}

std::string GroupedCount(long n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out = n < 0 ? "-" : "";
    // TRANSLATORS: the separator between the thousands of a count (2,135 values).
    const char* sep = Tr(",");
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    return out;
}

}  // namespace mx
