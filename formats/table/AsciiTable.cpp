#include "formats/table/AsciiTable.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/io/CNumber.h"
#include "core/geo/Placement.h"
#include "core/geo/Transformation.h"
#include "core/io/TextBlocks.h"
#include "core/io/TextFile.h"
#include "core/io/Translate.h"
#include "core/run/ParallelBlocks.h"

namespace mx {
namespace {

constexpr const char* kTitle = TrMark("ASCII table");
constexpr size_t kBlock = 1 << 18;

// A field of a line: the characters [begin, end).
struct FieldRange {
    size_t begin = 0;
    size_t end = 0;
};

// Index of the line end: its carriage return and line feed, its line feed, or the end
// of the text when there is none. Lines are read as they stand in the file, so that each
// is written back with its own line end.
size_t LineEnd(const std::string& line) {
    const size_t lf = line.find('\n');
    if (lf == std::string::npos) return line.size();
    return lf > 0 && line[lf - 1] == '\r' ? lf - 1 : lf;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of a field as the text "0<integer digits>.<fraction digits>", converted
// exactly (correctly rounded). The slow path of ParseField.
int ConvertDigits(const char* text, size_t n, int decimal, double& value) {
    std::string digits(1, '0');
    bool negative = false, fraction = false, integerDigits = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            if (!fraction && c != '0') integerDigits = true;
        } else if (!fraction) {
            if (c == '-') {
                negative = true;
            } else if (static_cast<unsigned char>(c) == decimal) {
                fraction = true;
                digits.push_back('.');
            }
        }
    }
    double v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::fixed);
    if (r.ec == std::errc::result_out_of_range) {
        if (integerDigits) return 1;  // more digits than any number can hold
        v = 0;                        // a fraction too small to hold
    } else if (r.ec != std::errc()) {
        return 1;
    }
    value = negative ? -v : v;
    return 0;
}

// The decimals a field's number is written with: -1 when it has no decimal character,
// otherwise the digits after the first one (0 for a decimal character with none after).
int DecimalsOf(const char* text, size_t n, int decimal) {
    const void* at = std::memchr(text, decimal, n);
    if (!at) return -1;
    int count = 0;
    for (const char* c = static_cast<const char*>(at) + 1; c < text + n; ++c) count += *c >= '0' && *c <= '9';
    return count;
}

// Reads the number in text[0..n): digits build the value, the first decimal character
// starts the fraction, a '-' before it makes the value negative, everything else is
// skipped. The result is the double nearest to the decimal number the digits spell;
// `decimals` (where given) receives DecimalsOf() the field.
int ParseField(const char* text, size_t n, int decimal, double& value, int* decimals = nullptr) {
    value = 0;
    unsigned long long mantissa = 0;
    int count = 0, fractionDigits = 0;
    bool negative = false, fraction = false;
    auto slow = [&] {
        if (decimals) *decimals = DecimalsOf(text, n, decimal);
        return ConvertDigits(text, n, decimal, value);
    };
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            if (++count > 18) return slow();
            mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            if (fraction) ++fractionDigits;
        } else if (!fraction) {
            if (c == '-') negative = true;
            else if (static_cast<unsigned char>(c) == decimal) fraction = true;
        }
    }
    if (count == 0) return 1;
    // Both numbers are exact doubles, so one division rounds correctly.
    if (mantissa > (1ULL << 53) || fractionDigits > 22) return slow();
    const double v = static_cast<double>(mantissa) / kPow10[fractionDigits];
    value = negative ? -v : v;
    if (decimals) *decimals = fraction ? fractionDigits : -1;
    return 0;
}

// Appends the number text of FormatAsciiNumber to `out`.
void AppendAsciiNumber(std::string& out, double value, int decimals, int decimal) {
    AppendRounded(out, value, decimals, static_cast<char>(decimal));
}

// The number for a fixed-width field of `width` characters: as many decimals as fit,
// rounded; false when not even the whole number fits.
bool AppendFitting(std::string& out, double value, size_t width, int decimal) {
    const double magnitude = std::fabs(value);
    size_t integerDigits = 1;
    for (double p = 10; integerDigits < 20 && magnitude >= p; p *= 10) ++integerDigits;
    const size_t sign = std::signbit(value) ? 1 : 0;
    const size_t mark = out.size();
    // The whole number alone, with the decimal character, or with decimals after it.
    const long most = static_cast<long>(width) - static_cast<long>(sign + integerDigits) - 1;
    for (long decimals = std::max(most, -1L); decimals >= -1; --decimals) {
        out.resize(mark);
        AppendRounded(out, value, static_cast<int>(std::min(decimals, 300L)), static_cast<char>(decimal));
        if (out.size() - mark <= width) return true;  // rounding up may add an integer digit
    }
    return false;
}

// Locates the delimited fields a and b (from 1) of a line in one pass. A field runs
// from the character after the separator before it (the line start for field 1) up to
// its own separator or the line end; a line that ends before a field begins does not
// hold it (`has` false).
void FindDelimitedFields(const std::string& line, int separator, int a, int b, FieldRange& fa, bool& hasA,
                         FieldRange& fb, bool& hasB) {
    hasA = hasB = false;
    const char sep = static_cast<char>(separator);
    const size_t size = LineEnd(line);
    const int last = std::max(a, b);
    int k = 1;
    size_t begin = 0;
    for (size_t i = 0;; ++i) {
        const bool end = i == size;
        if (!end && line[i] != sep) continue;
        if (k == a) {
            fa = {begin, i};
            hasA = true;
        }
        if (k == b) {
            fb = {begin, i};
            hasB = true;
        }
        if (end || k == last) return;
        ++k;
        begin = i + 1;
    }
}

// The fixed-width field starting at the 1-based column `from`, `length` characters long.
FieldRange FixedField(int from, int length) {
    const size_t begin = static_cast<size_t>(from) - 1;
    return {begin, begin + static_cast<size_t>(length)};
}

// Settings that no line could satisfy, or that would make the run write one column
// over another; empty when they are usable.
std::string CheckFixedSettings(int rFrom, int hFrom, int rLen, int hLen, int lFrom) {
    if (rFrom < 1 || hFrom < 1) return Tr("the columns of the coordinate fields must be 1 or more");
    if (rLen < 1 || hLen < 1) return Tr("the lengths of the coordinate fields must be 1 or more");
    if (lFrom < 1) return Tr("the first data line must be 1 or more");
    const long rEnd = static_cast<long>(rFrom) + rLen, hEnd = static_cast<long>(hFrom) + hLen;
    if (rFrom < hEnd && hFrom < rEnd)
        return FormatC(Tr("the Rechtswert field (columns %d to %ld) and the Hochwert field (columns %d to %ld) overlap"),
                       rFrom, rEnd - 1, hFrom, hEnd - 1);
    return std::string();
}

std::string CheckDelimitedSettings(int icSep, int icDez, int rFrom, int hFrom, int lFrom) {
    if (rFrom < 1 || hFrom < 1) return Tr("the field numbers of the coordinates must be 1 or more");
    if (rFrom == hFrom) return Tr("the Rechtswert and the Hochwert cannot be the same field");
    if (lFrom < 1) return Tr("the first data line must be 1 or more");
    if (icSep == icDez) return Tr("the column separator and the decimal character are the same character");
    if (icSep < 0 || icSep > 255) return Tr("the column separator is not a single character");
    return std::string();
}

// Reads one coordinate of a fixed-width line; `problem` says why it failed.
bool ReadFixed(const std::string& line, size_t lineEnd, int from, int length, int icDez, const char* name,
               double& value, std::string& problem) {
    const FieldRange f = FixedField(from, length);
    if (f.end > lineEnd) {
        problem = FormatC(Tr("the %s field (columns %d to %zu) reaches past the end of the line"), name, from, f.end);
        return false;
    }
    if (ParseField(line.data() + f.begin, f.end - f.begin, icDez, value) != 0) {
        problem = FormatC(Tr("no %s in columns %d to %zu"), name, from, f.end);
        return false;
    }
    return true;
}

// Reads the Rechtswert (field rFrom) and the Hochwert (field hFrom) of a delimited line.
bool ReadDelimited(const std::string& line, int icSep, int icDez, int rFrom, int hFrom, FieldRange& rf,
                   FieldRange& hf, double& rechts, double& hoch, std::string& problem, int* rDecimals = nullptr,
                   int* hDecimals = nullptr) {
    bool hasR = false, hasH = false;
    FindDelimitedFields(line, icSep, rFrom, hFrom, rf, hasR, hf, hasH);
    const struct {
        bool has;
        const FieldRange& field;
        int k;
        const char* name;
        double& value;
        int* decimals;
    } coordinates[] = {{hasR, rf, rFrom, "Rechtswert", rechts, rDecimals},
                       {hasH, hf, hFrom, "Hochwert", hoch, hDecimals}};
    for (const auto& c : coordinates) {
        if (!c.has) {
            problem = FormatC(Tr("the line has no field %d (%s)"), c.k, c.name);
            return false;
        }
        if (ParseField(line.data() + c.field.begin, c.field.end - c.field.begin, icDez, c.value, c.decimals) != 0) {
            problem = FormatC(Tr("field %d (%s) holds no number"), c.k, c.name);
            return false;
        }
    }
    return true;
}

std::string OutsideStrip(bool transformed, double rechts, double hoch, const CoordSystem& system) {
    const double falseEasting = system.FalseEasting();
    if (system.IsUtm())
        return FormatC(transformed ? Tr("the transformed point (easting %.10g, northing %.10g) is no coordinate of %s "
                                        "(easting %.0f to %.0f, northing 0 to 10000000)")
                                   : Tr("the source point (easting %.10g, northing %.10g) is no coordinate of %s "
                                        "(easting %.0f to %.0f, northing 0 to 10000000)"),
                       rechts, hoch, system.Name().c_str(), falseEasting - 5e5, falseEasting + 5e5);
    return FormatC(transformed ? Tr("the transformed point (Rechtswert %.10g, Hochwert %.10g) is no Gauss-Krueger "
                                    "coordinate of strip %d (Rechtswert %.0f to %.0f, Hochwert 0 to 10000000)")
                               : Tr("the source point (Rechtswert %.10g, Hochwert %.10g) is no Gauss-Krueger "
                                    "coordinate of strip %d (Rechtswert %.0f to %.0f, Hochwert 0 to 10000000)"),
                   rechts, hoch, system.zone, falseEasting - 5e5, falseEasting + 5e5);
}

// A carriage return inside a line: the file has the line ends of old Macintosh
// systems, and what reads as one line holds many; transforming it would move only the
// first of its points.
constexpr const char* kBareCr =
    TrMark("the line holds a carriage return without a line feed (Macintosh line ends?); convert the line ends first");

bool HasBareCarriageReturn(const std::string& line) {
    const void* cr = std::memchr(line.data(), '\r', line.size());
    return cr && static_cast<size_t>(static_cast<const char*>(cr) - line.data()) < LineEnd(line);
}

// The line a probe reads: line lFrom of the file, when the settings (`bad` says what is
// wrong with them, empty when nothing) and the file allow it; otherwise the problem.
Problem ReadProbeLine(const std::string& path, const std::string& bad, long lFrom, std::string& line) {
    if (!bad.empty()) return Problem{path, 0, bad};
    LineReader in;
    if (Problem p = OpenSource(in, path)) return p;
    for (long i = 1; i <= lFrom; ++i) {
        if (!in.ReadLineAsIs(line))
            return Problem{path, 0,
                           in.Failed() ? std::string(Tr("read error"))
                                       : FormatC(Tr("the file has fewer lines than the first data line %ld"), lFrom)};
    }
    if (HasBareCarriageReturn(line)) return Problem{path, lFrom, Tr(kBareCr)};
    return Problem();
}

// Data lines are read in blocks of this many lines, rebuilt side by side (ParallelBlocks).
constexpr size_t kBlockLines = 1 << 13;

// The two numbers of a data line, where they stand, and (delimited) their decimals.
struct ParsedLine {
    double r = 0, h = 0;
    FieldRange rf, hf;
    int rDecimals = 0, hDecimals = 0;
};

// A block of data lines: the rebuilt text (each line with its own line end) of the lines that succeeded,
// and where and why it stopped.
struct BatchPart {
    std::string text;
    size_t first = 0;  // index of the part's first line in the block
    size_t done = 0;   // lines rebuilt
    bool failed = false;
    bool pointRefused = false;  // the failing line holds no coordinate of the source
    std::string problem;

    void Clear(size_t at) {
        text.clear();
        first = at;
        done = 0;
        failed = false;
        pointRefused = false;
    }

    // Lines are parsed a few hundred at a time, their points moved together by the batch
    // Transform (the same results as one at a time), then rebuilt in order; the first
    // line that fails, in whichever step, ends the part as it would one line at a time.
    template <class Rewrite>
    void Rebuild(const Transformation& t, const std::vector<std::string>& lines, size_t begin, size_t end,
                 Rewrite& rewrite) {
        constexpr size_t kChunk = 256;
        Clear(begin);
        parsed.resize(kChunk);
        r.resize(kChunk);
        h.resize(kChunk);
        for (size_t c0 = begin; c0 < end; c0 += kChunk) {
            const size_t c1 = std::min(end, c0 + kChunk);
            size_t readable = c0;
            std::string stop;
            for (; readable < c1; ++readable) {
                const std::string& line = lines[readable];
                if (HasBareCarriageReturn(line)) {
                    stop = Tr(kBareCr);
                    break;
                }
                ParsedLine& p = parsed[readable - c0];
                if (!rewrite.parse(line, p, stop)) break;
                r[readable - c0] = p.r;
                h[readable - c0] = p.h;
            }
            const size_t moved = c0 + t.TransformMany(r.data(), h.data(), r.data(), h.data(), readable - c0);
            for (size_t i = c0; i < readable; ++i) {
                const double r2 = r[i - c0], h2 = h[i - c0];
                // A point outside the source strip, or one the move takes out of the
                // target strip, is no coordinate: the values are named.
                const ParsedLine& from = parsed[i - c0];
                if (!IsPlausibleIn(t.From(), from.r, from.h) || (i < moved && !IsPlausibleIn(t.To(), r2, h2))) {
                    pointRefused = !IsPlausibleIn(t.From(), from.r, from.h);
                    // Digits of the systems but outside where they are used: where it lies.
                    if (!IsInRange(t.From(), from.r, from.h))
                        problem = OutsideStrip(false, from.r, from.h, t.From()) +
                                  LooksLikeText(t.From(), from.r, from.h);
                    else if (IsPlacedIn(t.From(), from.r, from.h) && !IsInRange(t.To(), r2, h2))
                        problem = OutsideStrip(true, r2, h2, t.To());
                    else
                        problem = t.RefusalText(from.r, from.h);
                    failed = true;
                    return;
                }
                if (i >= moved) {  // no result: outside the datum shift grid
                    problem = t.RefusalText(from.r, from.h);
                    failed = true;
                    return;
                }
                const std::string& line = lines[i];
                const size_t mark = text.size();
                if (!rewrite.place(line, parsed[i - c0], r2, h2, text, scratch, problem)) {
                    text.resize(mark);
                    failed = true;
                    return;
                }
                ++done;
            }
            if (readable < c1) {
                problem = stop;
                failed = true;
                return;
            }
        }
    }

private:
    std::vector<ParsedLine> parsed;
    std::vector<double> r, h;
    std::string scratch;
};

// Copies the header lines (those before line lFrom); the problem when that fails.
Problem CopyHeaderLines(LineReader& in, TextWriter& out, const std::string& source, const std::string& target,
                        long lFrom, ProgressPhase& progress, long& lineNo) {
    std::string line;
    for (long i = 0; i < lFrom - 1; ++i) {
        if (!in.ReadLineAsIs(line)) {
            if (in.Failed()) return Problem{source, lineNo + 1, Tr("read error")};
            return Problem{source, 0,
                           FormatC(Tr("the file ends after %ld lines, before the first data line %ld"), lineNo, lFrom)};
        }
        ++lineNo;
        if (!progress.Update(i)) return Problem{source, lineNo, Tr("stopped by the user")};
        if (!out.WriteRawBytes(line)) return Problem{target, 0, WithReason(Tr("write error"), out.FailureReason())};
    }
    return Problem();
}

// A block of data lines on its way through ParallelBlocks.
struct AsciiBlock {
    std::vector<std::string> lines;
    size_t n = 0;  // lines read into it
    BatchPart part;
};

// What the data lines of a table that holds no coordinate of the source system are
// instead ("no value of strip 3; 2135 values look like UTM zone 32 ..."); empty when some
// value is of the source system or none fits another.
template <class Rewrite>
std::string SurveyOf(const std::string& path, long lFrom, const CoordSystem& from, const Rewrite& rewrite) {
    LineReader in;
    if (!in.Open(path)) return std::string();
    ValueSurvey survey(from);
    std::string line, stop;
    ParsedLine p;
    for (long lineNo = 1; in.ReadLineAsIs(line); ++lineNo)
        if (lineNo >= lFrom && rewrite.parse(line, p, stop)) survey.Add(p.r, p.h, lineNo);
    return survey.Text();
}

// The run both transformers share: header lines copied, then every data line rebuilt by
// `rewrite` (parse() reads the two numbers, place() appends the new line).
template <class Rewrite>
Outcome RunAsciiTransform(TransformJob& job, long lFrom, long headerTotal, Rewrite rewrite) {
    const std::string& source = job.source;
    const std::string& target = job.target;
    LineReader in;
    TextWriter out;
    if (Problem p = OpenSourceAndTarget(in, out, source, target)) return p;
    // Large blocks: a table of millions of short lines would otherwise cost a system
    // call every few kilobytes.
    std::setvbuf(in.Handle(), nullptr, _IOFBF, kBlock);
    const long reads = job.owner ? in.CountLinesAndRewind() + 1 : 0;
    job.count = 0;

    ProgressPhase progress(job.owner, kTitle, TrMark("Copying the lines to ignore..."), headerTotal);
    long lineNo = 0;
    auto fail = [&](const std::string& file, long at, const std::string& what) {
        progress.End();
        out.Close();
        in.Close();
        return Outcome(Problem{file, at, what});
    };
    if (Problem p = CopyHeaderLines(in, out, source, target, lFrom, progress, lineNo)) return fail(p.file, p.line, p.what);
    progress.End();

    progress.Start(job.owner, kTitle, TrMark("Transformation..."), reads - lFrom + 1);
    auto read = [&in](AsciiBlock& b) {
        if (b.lines.size() < kBlockLines) b.lines.resize(kBlockLines);
        b.n = 0;
        while (b.n < kBlockLines && in.ReadLineAsIs(b.lines[b.n])) ++b.n;
        return b.n > 0;
    };
    auto work = [&](AsciiBlock& b) { b.part.Rebuild(job.transform, b.lines, 0, b.n, rewrite); };
    long position = 0, failedAt = 0;
    bool failed = false, pointRefused = false;
    std::string problem, failedFile = source;
    // A failing line ends the run; the lines before it are written.
    auto write = [&](AsciiBlock& b) {
        const BatchPart& part = b.part;
        bool goOn = true;
        for (size_t i = 0; i < part.done; ++i) goOn = progress.Update(position++) && goOn;
        if (!goOn) {
            out.WriteRawBytes(part.text);
            failedAt = lineNo + static_cast<long>(part.done);
            problem = Tr("stopped by the user");
            failed = true;
            return false;
        }
        job.count += static_cast<long>(part.done);
        const bool written = out.WriteRawBytes(part.text);  // with a failing line, those before it stay
        if (part.failed) {
            failedAt = lineNo + static_cast<long>(part.done) + 1;
            problem = part.problem;
            pointRefused = part.pointRefused;
            failed = true;
            return false;
        }
        lineNo += static_cast<long>(b.n);
        if (!written) {
            failedFile = target;
            problem = WithReason(Tr("write error"), out.FailureReason());
            failed = true;
        }
        return written;
    };
    ParallelBlocks<AsciiBlock> blocks;
    const BlocksEnd end = blocks.Run(progress, read, work, write);
    if (failed && pointRefused && job.count == 0) {
        // Nothing moved: what the table holds instead, when it is another system.
        const std::string found = SurveyOf(source, lFrom, job.transform.From(), rewrite);
        if (!found.empty()) return fail(source, 0, found);
    }
    if (failed) return fail(failedFile, failedFile == target ? 0 : failedAt, problem);
    if (end == BlocksEnd::Stopped) return fail(source, lineNo, Tr("stopped by the user"));
    if (in.Failed()) return fail(source, lineNo + 1, Tr("read error"));
    progress.End();
    in.Close();
    if (Problem p = FinishTarget(out, target)) return p;
    return Outcome();
}

// Writes the new value into its fixed-width field of the line that starts at `base` of
// `text`: right-aligned when shorter, refused when longer (a cut-off number would be a
// wrong coordinate).
bool PlaceFixed(std::string& text, size_t base, int from, int length, double value, int icDez, const char* name,
                std::string& scratch, std::string& problem) {
    scratch.clear();
    const size_t len = static_cast<size_t>(length);
    if (!AppendFitting(scratch, value, len, icDez)) {
        problem = FormatC(Tr("the new %s %s does not fit its field of %d characters"), name, scratch.c_str(), length);
        return false;
    }
    const FieldRange f = FixedField(from, length);
    const size_t pad = len - scratch.size();
    text.replace(base + f.begin, pad, pad, ' ');
    text.replace(base + f.begin + pad, scratch.size(), scratch);
    return true;
}

}  // namespace

int ParseAsciiNumber(const std::string& line, int first, int last, int decimal, double& value) {
    value = 0;
    if (first < 0) return 1;
    const size_t end = LineEnd(line);
    const size_t from = static_cast<size_t>(first);
    if (end < from) return 1;
    if (first > last) return 1;
    const size_t stop = std::min(end, static_cast<size_t>(last) + 1);
    return ParseField(line.data() + from, stop - from, decimal, value);
}

std::string FormatAsciiNumber(double value, int decimals, int decimal) {
    std::string text;
    AppendAsciiNumber(text, value, decimals, decimal);
    return text;
}

Outcome ProbeAsciiFixed(const std::string& path, int& strip, int icDez, int rFrom, int hFrom, int rLen, int hLen,
                        int lFrom) {
    std::string line, problem;
    if (Problem p = ReadProbeLine(path, CheckFixedSettings(rFrom, hFrom, rLen, hLen, lFrom), lFrom, line)) return p;
    const size_t end = LineEnd(line);
    double rechts = 0, hoch = 0;
    if (!ReadFixed(line, end, rFrom, rLen, icDez, "Rechtswert", rechts, problem) ||
        !ReadFixed(line, end, hFrom, hLen, icDez, "Hochwert", hoch, problem))
        return Problem{path, lFrom, problem};
    strip = ProbedStripOf(rechts, hoch);
    return Outcome();
}

Outcome ProbeAsciiDelimited(const std::string& path, int& strip, int icSep, int icDez, int rFrom, int hFrom,
                            int lFrom) {
    std::string line, problem;
    if (Problem p = ReadProbeLine(path, CheckDelimitedSettings(icSep, icDez, rFrom, hFrom, lFrom), lFrom, line))
        return p;
    FieldRange rf, hf;
    double rechts = 0, hoch = 0;
    if (!ReadDelimited(line, icSep, icDez, rFrom, hFrom, rf, hf, rechts, hoch, problem))
        return Problem{path, lFrom, problem};
    const int found = StripOfRechtswert(rechts);
    // A six-digit easting beside a northing of seven digits: a UTM coordinate without the
    // zone in front (strip 0, whose zone the user gives).
    const bool plainUtm = found == 0 && rechts >= 100000.0 && StripOfRechtswert(hoch) > 0;
    if ((found == 0 && !plainUtm) || StripOfRechtswert(hoch) == 0)
        return Problem{path, lFrom,
                       Tr("the Rechtswert and the Hochwert must both be at least 1000000 (a UTM easting at least 100000)")};
    strip = plainUtm ? ProbedStripOf(rechts, hoch) : found;
    return Outcome();
}

namespace {

Outcome TransformAsciiFixed(TransformJob& job, int icDez, int rFrom, int hFrom, int rLen, int hLen, int lFrom) {
    job.count = 0;
    const std::string bad = CheckFixedSettings(rFrom, hFrom, rLen, hLen, lFrom);
    if (!bad.empty()) return Problem{job.source, 0, bad};
    struct {
        int icDez, rFrom, hFrom, rLen, hLen;
        bool parse(const std::string& line, ParsedLine& p, std::string& problem) const {
            const size_t end = LineEnd(line);
            return ReadFixed(line, end, rFrom, rLen, icDez, "Rechtswert", p.r, problem) &&
                   ReadFixed(line, end, hFrom, hLen, icDez, "Hochwert", p.h, problem);
        }
        bool place(const std::string& line, const ParsedLine&, double r2, double h2, std::string& dest,
                   std::string& scratch, std::string& problem) const {
            const size_t base = dest.size();
            dest.append(line);
            return PlaceFixed(dest, base, rFrom, rLen, r2, icDez, "Rechtswert", scratch, problem) &&
                   PlaceFixed(dest, base, hFrom, hLen, h2, icDez, "Hochwert", scratch, problem);
        }
    } rewrite{icDez, rFrom, hFrom, rLen, hLen};
    return RunAsciiTransform(job, lFrom, lFrom - 1L, rewrite);
}

Outcome TransformAsciiDelimited(TransformJob& job, int icSep, int icDez, int rFrom, int hFrom, int lFrom) {
    job.count = 0;
    const std::string bad = CheckDelimitedSettings(icSep, icDez, rFrom, hFrom, lFrom);
    if (!bad.empty()) return Problem{job.source, 0, bad};
    struct {
        int icSep, icDez, rFrom, hFrom;
        bool parse(const std::string& line, ParsedLine& p, std::string& problem) const {
            return ReadDelimited(line, icSep, icDez, rFrom, hFrom, p.rf, p.hf, p.r, p.h, problem, &p.rDecimals,
                                 &p.hDecimals);
        }
        bool place(const std::string& line, const ParsedLine& p, double r2, double h2, std::string& dest,
                   std::string&, std::string&) const {
            const bool rechtsFirst = p.rf.begin < p.hf.begin;
            const FieldRange& first = rechtsFirst ? p.rf : p.hf;
            const FieldRange& second = rechtsFirst ? p.hf : p.rf;
            // Each value with as many decimals as it was written with.
            dest.append(line, 0, first.begin);
            AppendAsciiNumber(dest, rechtsFirst ? r2 : h2, rechtsFirst ? p.rDecimals : p.hDecimals, icDez);
            dest.append(line, first.end, second.begin - first.end);
            AppendAsciiNumber(dest, rechtsFirst ? h2 : r2, rechtsFirst ? p.hDecimals : p.rDecimals, icDez);
            dest.append(line, second.end, std::string::npos);
            return true;
        }
    } rewrite{icSep, icDez, rFrom, hFrom};
    return RunAsciiTransform(job, lFrom, static_cast<long>(lFrom), rewrite);
}

}  // namespace

Outcome ProbeAscii(const std::string& path, const FormatParams& params, int& strip) {
    const AsciiSettings s = params.Get<AsciiSettings>();
    if (s.icSep == -1) return ProbeAsciiFixed(path, strip, s.icDez, s.rFrom, s.hFrom, s.rLen, s.hLen, s.lFrom);
    return ProbeAsciiDelimited(path, strip, s.icSep, s.icDez, s.rFrom, s.hFrom, s.lFrom);
}

Outcome TransformAscii(TransformJob& job) {
    const AsciiSettings s = job.params.Get<AsciiSettings>();
    if (s.icSep == -1) return TransformAsciiFixed(job, s.icDez, s.rFrom, s.hFrom, s.rLen, s.hLen, s.lFrom);
    return TransformAsciiDelimited(job, s.icSep, s.icDez, s.rFrom, s.hFrom, s.lFrom);
}

}  // namespace mx
