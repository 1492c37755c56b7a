/*
 * Reads and prints numbers with the C locale passed or set explicitly, so the decimal separator is
 * a point under any user locale. The scanners move the caller's cursor only on success, and the
 * parsers run them on a local cursor. FormatC switches the calling thread's locale and puts it
 * back before returning.
 */
#include "core/io/CNumber.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace mx {
namespace {

locale_t CLocale() {
    // Made on the first call, then shared for the life of the process.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

bool ScanDouble(const char*& p, double& value) {
    char* end = nullptr;
    const double v = strtod_l(p, &end, CLocale());
    if (end == p) return false;
    value = v;
    p = end;
    return true;
}

bool ScanLong(const char*& p, long& value) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol_l(p, &end, 10, CLocale());
    if (end == p) return false;
    value = v;
    p = end;
    return true;
}

bool ScanWord(const char*& p, std::string& word) {
    const char* q = p;
    while (*q && IsScanSpace(*q)) ++q;
    if (!*q) return false;
    const char* start = q;
    while (*q && !IsScanSpace(*q)) ++q;
    word.assign(start, q);
    p = q;
    return true;
}

bool ParseDouble(const std::string& text, double& value) {
    const char* p = text.c_str();
    return ScanDouble(p, value);
}

bool ParseLong(const std::string& text, long& value) {
    const char* p = text.c_str();
    return ScanLong(p, value);
}

std::string FormatC(const char* format, ...) {
    const locale_t previous = uselocale(CLocale());
    char small[128];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    // n excludes the terminating zero: 127 characters fit in small, 128 need a second pass into
    // 129 bytes.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, copy);
        out.assign(big.data(), static_cast<size_t>(n));
    }
    va_end(copy);
    uselocale(previous);
    return out;
}

int StripOfRechtswert(double rechts) {
    // Cut towards zero, then drop the remainder of the division by a million.
    if (!std::isfinite(rechts) || std::fabs(rechts) > 9.0e18) return 0;
    // The 9.0e18 bound keeps this cast within long long. 3567890.5 is cut to 3567890 and gives 3;
    // -999999 gives 0.
    const long long strip = static_cast<long long>(rechts) / 1000000;
    if (strip > 2147483647LL) return 2147483647;
    if (strip < -2147483647LL) return -2147483647;
    return static_cast<int>(strip);
}

}  // namespace mx
