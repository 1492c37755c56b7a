#include "formats/vector/Dxf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/CNumber.h"
#include "core/GkStripTransform.h"
#include "core/Problem.h"
#include "core/TextFile.h"
#include "core/TextBlocks.h"

namespace mx {
namespace {

constexpr int kAnyStrip = -1;   // the probe: every strip digit is accepted
constexpr int kNoStripDigit = -2;  // a strip of other than one digit: no value matches

// The first bytes of a drawing written in the binary form, which is not handled.
constexpr char kBinarySentinel[] = "AutoCAD Binary DXF\r\n\x1a";

// A group-code line " 10"/" 11" (axis '1') or " 20"/" 21" (axis '2'); the rest of the
// line is not looked at.
bool IsPointCode(std::string_view code, char axis) {
    return code.size() >= 3 && code[0] == ' ' && code[1] == axis && (code[2] == '0' || code[2] == '1');
}

// A value line that reads as a number from its start and has its decimal point in
// character 7 (seven digits before the point).
bool IsCoordinateValue(std::string_view value, double& number) {
    return value.size() > 7 && value[7] == '.' && ScanNumberPrefix(value, number);
}

// The value of an X pair. `stripDigit` is the character the value must begin with,
// kAnyStrip or kNoStripDigit.
bool IsXValue(std::string_view value, int stripDigit, double& x) {
    if (stripDigit == kNoStripDigit) return false;
    if (stripDigit != kAnyStrip && (value.empty() || value[0] != stripDigit)) return false;
    return IsCoordinateValue(value, x);
}

bool IsXPair(std::string_view code, std::string_view value, int stripDigit, double& x) {
    return IsPointCode(code, '1') && IsXValue(value, stripDigit, x);
}

bool IsYPair(std::string_view code, std::string_view value, double& y) {
    return IsPointCode(code, '2') && IsCoordinateValue(value, y);
}

// The digit a Rechtswert of the source strip begins with; a strip number of other than
// one digit matches no value.
int StripDigitOfMeridian(double meridianFrom) {
    const double strip = std::trunc(meridianFrom / 3.0);
    if (!(strip >= 0 && strip <= 9)) return kNoStripDigit;
    return '0' + static_cast<int>(strip);
}

// The X value times 0.000001, cut towards zero.
int StripOfXValue(double x) {
    const double strip = std::trunc(x * 0.000001);
    if (!(strip > -2147483647.0 && strip < 2147483647.0)) return 0;
    return static_cast<int>(strip);
}

// Reads lines and keeps their number for the messages.
struct DxfReader {
    LineReader in;
    long lineNo = 0;

    bool Read(std::string& line) {
        if (!in.ReadLine(line)) return false;
        ++lineNo;
        return true;
    }
};

bool IsBinaryDxf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[sizeof kBinarySentinel - 1];
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, kBinarySentinel, sizeof head) == 0;
}

}  // namespace

int ProbeDxf(const std::string& path, const FormatParams&, int& strip) {
    if (IsBinaryDxf(path)) {
        NoteProblem(path, 0, "a binary DXF; only drawings in ASCII form are handled");
        return 2;
    }
    DxfReader r;
    if (!OpenSource(r.in, path)) return 1;
    auto endOfSource = [&]() {
        if (r.in.Failed()) {
            NoteProblem(path, r.lineNo + 1, "read error");
            return 2;
        }
        NoteProblem(path, 0, "no coordinate pair (group codes 10/11 and 20/21) in the drawing");
        return 3;
    };
    std::string code, value, code2, value2;
    for (;;) {
        if (!r.Read(code) || !r.Read(value)) return endOfSource();
        double x = 0, y = 0;
        if (!IsXPair(code, value, kAnyStrip, x)) continue;
        if (!r.Read(code2) || !r.Read(value2)) return endOfSource();
        if (IsYPair(code2, value2, y)) {
            strip = StripOfXValue(x);
            return 0;
        }
    }
}

int TransformDxf(TransformJob& job) {
    const std::string& source = job.source;
    const std::string& target = job.target;
    if (IsBinaryDxf(source)) {
        NoteProblem(source, 0, "a binary DXF; only drawings in ASCII form are handled");
        return 1;
    }
    BlockLineReader in;
    if (!in.Open(source)) {
        NoteProblem(source, 0, "cannot be opened");
        return 1;
    }
    const long long length = in.SizeInBytes();
    BlockTextWriter out;
    if (!out.Create(target)) {
        NoteProblem(target, 0, "cannot be created");
        return 1;
    }
    ProgressPhase progress(job.owner, "AutoCAD-DXF", "Transformieren...", static_cast<long>(length));
    const int stripDigit = StripDigitOfMeridian(job.transform.MeridianFrom());
    const ProgressScale scale = ProgressScale::ForTotal(static_cast<long>(length));
    long shown = -1;

    // A line is only valid until the next one is read: the X value and the second
    // group code are kept while the pair after them is looked at.
    long lineNo = 0;
    auto read = [&](std::string_view& line) {
        if (!in.ReadLine(line)) return false;
        ++lineNo;
        return true;
    };
    std::string_view code, value, code2, value2;
    std::string xValue, yCode;
    bool ok = read(code);
    bool stopped = false;
    while (ok && out.Good()) {
        out.WriteLine(code);
        // The position is the characters written, which can outrun the source's length
        // when its lines end in LF alone; the bar stays within its total. A drawing has
        // millions of pairs: only positions that move the bar are handed on.
        const long position = static_cast<long>(std::min(out.BytesWritten(), length));
        if (scale.Scaled(position) != shown) {
            shown = scale.Scaled(position);
            if (!progress.Update(position)) {
                stopped = true;
                break;
            }
        }
        const bool xCode = IsPointCode(code, '1');
        if (!read(value)) break;
        double x = 0, y = 0;
        if (!xCode || !IsXValue(value, stripDigit, x)) {
            out.WriteLine(value);
        } else {
            xValue.assign(value);
            if (!read(code2)) {
                out.WriteLine(xValue);
                break;
            }
            yCode.assign(code2);
            if (!read(value2)) {
                out.WriteLine(xValue);
                out.WriteLine(yCode);
                break;
            }
            if (IsYPair(yCode, value2, y)) {
                double rechts = 0, hoch = 0;
                job.transform.Transform(x, y, rechts, hoch);
                ++job.count;
                out.WriteFixedLine(rechts);
                out.WriteLine(yCode);
                out.WriteFixedLine(hoch);
            } else {
                out.WriteLine(xValue);
                out.WriteLine(yCode);
                out.WriteLine(value2);
            }
        }
        ok = read(code);
    }
    const bool readError = in.Failed();
    progress.End();
    in.Close();
    const bool written = out.Close();
    if (stopped) {
        NoteProblem(source, lineNo, "stopped by the user");
        return 2;
    }
    if (readError) {
        NoteProblem(source, lineNo + 1, "read error");
        return 2;
    }
    if (!written) {
        NoteProblem(target, 0, "could not be written completely");
        return 2;
    }
    return 0;
}

}  // namespace mx
