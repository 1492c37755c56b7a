#include "core/io/TextBlocks.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "core/io/Translate.h"

namespace mx {

bool BlockLineReader::Open(const std::string& path) {
    Close();
    file_ = OpenForReading(path);
    if (!file_) return false;
    buffer_.assign(blockSize_, '\0');
    begin_ = end_ = 0;
    eof_ = failed_ = false;
    return true;
}

void BlockLineReader::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

long long BlockLineReader::SizeInBytes() const { return FileSizeInBytes(file_); }

// Moves the unread rest to the front, grows the buffer when the rest fills it, and reads
// more. False when nothing more could be read.
bool BlockLineReader::Fill() {
    if (eof_ || !file_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    if (got == 0) {
        eof_ = true;
        if (std::ferror(file_)) failed_ = true;
        return false;
    }
    end_ += got;
    return true;
}

bool BlockLineReader::ReadLine(std::string_view& line) {
    size_t searched = begin_;
    for (;;) {
        char* start = buffer_.data() + begin_;
        const void* lf = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
        if (lf) {
            char* last = static_cast<char*>(const_cast<void*>(lf));
            size_t length = static_cast<size_t>(last - start) + 1;
            begin_ += length;
            if (length >= 2 && last[-1] == '\r') {
                last[-1] = '\n';
                --length;
            }
            line = std::string_view(start, length);
            return true;
        }
        const size_t pending = end_ - begin_;
        if (!Fill()) {
            if (pending == 0 || failed_) return false;
            line = std::string_view(buffer_.data() + begin_, pending);  // the last line, without a line feed
            begin_ = end_;
            return true;
        }
        searched = begin_ + pending;  // Fill() moved the rest to the front
    }
}

bool LineBlockReader::Open(const std::string& path) {
    Close();
    FILE* f = OpenForReading(path);
    if (!f) return false;
    Use(f);
    owned_ = true;
    return true;
}

void LineBlockReader::Use(FILE* file) {
    Close();
    file_ = file;
    owned_ = false;
    carry_.clear();
    eof_ = failed_ = false;
}

void LineBlockReader::Close() {
    if (file_ && owned_) std::fclose(file_);
    file_ = nullptr;
    owned_ = false;
}

bool LineBlockReader::Next(std::vector<char>& text) {
    text.assign(carry_.begin(), carry_.end());
    carry_.clear();
    size_t searched = 0;
    while (!eof_) {
        const size_t had = text.size();
        text.resize(had + blockSize_);
        const size_t got = file_ ? std::fread(text.data() + had, 1, blockSize_, file_) : 0;
        text.resize(had + got);
        if (got == 0) {
            eof_ = true;
            if (file_ && std::ferror(file_)) failed_ = true;
            break;
        }
        // The block ends after its last line feed; the rest starts the next one.
        if (const void* lf = memrchr(text.data() + searched, '\n', text.size() - searched)) {
            const size_t i = static_cast<size_t>(static_cast<const char*>(lf) - text.data()) + 1;
            carry_.assign(text.begin() + static_cast<long>(i), text.end());
            text.resize(i);
            return true;
        }
        searched = text.size();
    }
    if (failed_) return false;
    return !text.empty();
}

bool BlockTextWriter::Create(const std::string& path) {
    used_ = 0;
    good_ = out_.Create(path);
    open_ = good_;
    return good_;
}

void BlockTextWriter::Write(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        WriteLine(text.substr(start, end - start));
        start = end;
    }
}

void BlockTextWriter::Flush() {
    if (used_ > 0 && !out_.WriteRawBytes(std::string_view(buffer_.get(), used_))) good_ = false;
    used_ = 0;
}

bool BlockTextWriter::Close() {
    if (!open_) return good_;
    Flush();
    if (!out_.Close()) good_ = false;
    open_ = false;
    return good_;
}

Problem FinishTarget(BlockTextWriter& out, const std::string& target) {
    if (out.Close()) return Problem();
    return Problem{target, 0, WithReason(Tr("could not be written completely"), out.FailureReason())};
}

namespace {
const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
}  // namespace

char* WritePairBefore(char* end, unsigned pair) {
    *--end = kPairs[2 * pair + 1];
    *--end = kPairs[2 * pair];
    return end;
}

char* WriteDigitsBefore(char* end, unsigned long long v) {
    char* c = end;
    while (v >= 4294967296ULL) {
        c = WritePairBefore(c, static_cast<unsigned>(v % 100));
        v /= 100;
    }
    auto small = static_cast<unsigned>(v);
    while (small >= 100) {
        c = WritePairBefore(c, small % 100);
        small /= 100;
    }
    if (small >= 10) return WritePairBefore(c, small);
    *--c = static_cast<char>('0' + small);
    return c;
}

// The value rounded to six decimals the way printf rounds the exact binary value: the
// integer part and the fraction of a double below 2^52 are exact, and so is the product
// of the fraction and 10^6 split into its rounded value and the rounding error (fma).
// Ties go to the even neighbour, as in printf under the default rounding mode.
size_t FormatFixed6Short(char* out, double value) {
    const bool negative = std::signbit(value);
    const double v = std::fabs(value);
    if (!(v < 4503599627370496.0)) return 0;  // 2^52 (and NaN)
    // Both values are not negative, so the conversions cut like floor().
    auto integer = static_cast<unsigned long long>(v);
    const double fraction = v - static_cast<double>(integer);
    const double p = fraction * 1e6;
    const double err = std::fma(fraction, 1e6, -p);
    auto micro = static_cast<unsigned>(p);
    const double aboveHalf = (p - static_cast<double>(micro) - 0.5) + err;
    if (aboveHalf > 0 || (aboveHalf == 0 && (micro & 1))) ++micro;
    if (micro >= 1000000) {
        micro -= 1000000;
        ++integer;
    }
    char text[40];
    char* end = text + sizeof text;
    char* c = end;
    for (int i = 0; i < 3; ++i) {
        c = WritePairBefore(c, micro % 100);
        micro /= 100;
    }
    *--c = '.';
    c = WriteDigitsBefore(c, integer);
    if (negative) *--c = '-';
    const size_t length = static_cast<size_t>(end - c);
    std::memcpy(out, c, length);
    return length;
}

size_t FormatFixedExact(char* end, double value, int decimals) {
    if (decimals > 18 || !std::isfinite(value)) return 0;
    static const unsigned long long kPowers[] = {1ULL,
                                                 10ULL,
                                                 100ULL,
                                                 1000ULL,
                                                 10000ULL,
                                                 100000ULL,
                                                 1000000ULL,
                                                 10000000ULL,
                                                 100000000ULL,
                                                 1000000000ULL,
                                                 10000000000ULL,
                                                 100000000000ULL,
                                                 1000000000000ULL,
                                                 10000000000000ULL,
                                                 100000000000000ULL,
                                                 1000000000000000ULL,
                                                 10000000000000000ULL,
                                                 100000000000000000ULL,
                                                 1000000000000000000ULL};
    unsigned long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    unsigned long long mantissa = bits & ((1ULL << 52) - 1);
    int shift;  // value = mantissa * 2^shift
    if (exponent == 0) {
        shift = -1074;
    } else {
        mantissa |= 1ULL << 52;
        shift = exponent - 1075;
    }
    if (shift > 0) return 0;  // 2^53 and above
    using U128 = unsigned __int128;
    const U128 scaled = static_cast<U128>(mantissa) * kPowers[decimals];
    U128 n;
    if (shift == 0) {
        n = scaled;
    } else if (-shift >= 120) {
        n = 0;  // below half a unit of the last decimal
    } else {
        const int s = -shift;
        n = scaled >> s;
        const U128 rest = scaled - (n << s);
        const U128 half = static_cast<U128>(1) << (s - 1);
        if (rest > half || (rest == half && (n & 1))) ++n;
    }
    if (n >= static_cast<U128>(10000000000000000000ULL)) return 0;
    unsigned long long v = static_cast<unsigned long long>(n);

    // The digits from the last one backwards, two at a time, the decimal point in place.
    char* c = end;
    int left = decimals;  // decimals still to write
    auto putDigit = [&](unsigned d) {
        *--c = static_cast<char>('0' + d);
        if (--left == 0) *--c = '.';
    };
    while (left >= 2 && v >= 100) {
        c = WritePairBefore(c, static_cast<unsigned>(v % 100));
        v /= 100;
        left -= 2;
        if (left == 0) *--c = '.';
    }
    while (left > 0) {
        putDigit(static_cast<unsigned>(v % 10));
        v /= 10;
    }
    c = WriteDigitsBefore(c, v);
    if (std::signbit(value)) *--c = '-';
    return static_cast<size_t>(end - c);
}

void AppendRounded(std::string& out, double value, int decimals, char decimal) {
    const int digits = std::clamp(decimals, 0, 300);
    if (!std::isfinite(value)) {
        out += FormatC("%.*f", digits, value);
        return;
    }
    char text[48];
    if (const size_t n = FormatFixedExact(text + sizeof text, value, digits)) {
        out.append(text + sizeof text - n, n);
    } else {
        // Large values or many decimals: to_chars rounds the exact value as well.
        char wide[720];  // room for every finite double with up to 300 decimals
        const std::to_chars_result r = std::to_chars(wide, wide + sizeof wide, value, std::chars_format::fixed, digits);
        out.append(wide, r.ptr);
    }
    if (digits > 0) out[out.size() - 1 - static_cast<size_t>(digits)] = decimal;
    else if (decimals == 0) out.push_back(decimal);
}

void AppendFixed6(std::string& out, double value) {
    if (std::isfinite(value)) {
        char text[40];
        if (const size_t n = FormatFixed6Short(text, value)) {
            out.append(text, n);
            return;
        }
        char digits[400];
        const std::to_chars_result r =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
        if (r.ec == std::errc()) {
            out.append(digits, r.ptr);
            return;
        }
    }
    out += FormatC("%lf", value);
}

namespace {

// The number at `begin` when it is a plain decimal (an optional minus, a digit first,
// not hexadecimal) that from_chars reads within range: where it stops, with the value
// in `value`; null (value untouched) for anything else, which is left to the C library.
const char* ScanPlainDecimal(const char* begin, const char* end, double& value) {
    const char* digits = begin < end && *begin == '-' ? begin + 1 : begin;
    if (!(digits < end && *digits >= '0' && *digits <= '9') ||
        (*digits == '0' && digits + 1 < end && (digits[1] == 'x' || digits[1] == 'X')))
        return nullptr;
    double v = 0;
    const std::from_chars_result r = std::from_chars(begin, end, v);
    if (r.ec != std::errc()) return nullptr;
    value = v;
    return r.ptr;
}

}  // namespace

bool ScanDoubleIn(const char*& p, const char* end, double& value) {
    const char* q = p;
    while (q < end && IsScanSpace(*q)) ++q;
    if (const char* stop = ScanPlainDecimal(q, end, value)) {
        p = stop;
        return true;
    }
    // A sign, hexadecimal, infinity, a value out of range: the C library.
    return ScanDouble(p, value);
}

void AppendRightAligned(std::string& out, std::string_view text, size_t width) {
    if (text.size() < width) out.append(width - text.size(), ' ');
    out.append(text);
}

void AppendLongPadded(std::string& out, long value, size_t width) {
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    AppendRightAligned(out, std::string_view(text, static_cast<size_t>(r.ptr - text)), width);
}

void AppendFixed6Padded(std::string& out, double value, size_t width) {
    char text[40];
    if (const size_t n = FormatFixed6Short(text, value)) {
        AppendRightAligned(out, std::string_view(text, n), width);
        return;
    }
    std::string long_;
    AppendFixed6(long_, value);
    AppendRightAligned(out, long_, width);
}

bool ScanNumberPrefix(std::string_view text, double& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (ScanPlainDecimal(begin, end, value)) return true;
    // Everything else "%lf" takes (white space first, a plus sign, hexadecimal, infinity,
    // values out of range) goes through the C library.
    char small[128];
    if (text.size() < sizeof small) {
        std::memcpy(small, text.data(), text.size());
        small[text.size()] = '\0';
        const char* p = small;
        return ScanDouble(p, value);
    }
    return ParseDouble(std::string(text), value);
}

void BlockTextWriter::WriteFixedLine(double value) {
    constexpr size_t kRoom = 42;
    if (used_ + kRoom > kCapacity) Flush();
    char* d = buffer_.get() + used_;
    if (const size_t n = FormatFixed6Short(d, value)) {
        d[n] = '\r';
        d[n + 1] = '\n';
        used_ += n + 2;
        return;
    }
    std::string text;
    AppendFixed6(text, value);
    text += '\n';
    WriteLine(text);
}

}  // namespace mx
