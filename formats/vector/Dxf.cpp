#include "formats/vector/Dxf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/io/CNumber.h"
#include "core/geo/Georeference.h"
#include "core/geo/Placement.h"
#include "core/geo/LocalFrame.h"
#include "core/geo/Transformation.h"
#include "core/io/Problem.h"
#include "core/io/TextBlocks.h"
#include "core/io/TextFile.h"
#include "core/run/ParallelBlocks.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

// The first bytes of a drawing written in the binary form, which is not handled.
constexpr char kBinarySentinel[] = "AutoCAD Binary DXF\r\n\x1a";

// How many tags after an X value its Y may come. Entities name their points in the
// order 10, 20, 30 or (older writers) 10, 11, ..., 20, 21, ...: a few tags apart. An X
// whose partner has not come within this many tags is left as it is.
constexpr long kLookahead = 256;

// The point codes: X 10..18 and 1010/1011, Y 20..28 and 1020/1021, as one index 0..10.
constexpr int kPointKinds = 11;
constexpr int kNoCode = -100000;

inline int XKind(int code) {
    if (code >= 10 && code <= 18) return code - 10;
    if (code == 1010 || code == 1011) return code - 1001;
    return -1;
}

inline int YKind(int code) {
    if (code >= 20 && code <= 28) return code - 20;
    if (code == 1020 || code == 1021) return code - 1011;
    return -1;
}

// Group codes that end an entity (0) or a header variable (9): a point's X and Y never
// stand on both sides of them.
inline bool EndsAnEntity(int code) { return code == 0 || code == 9; }

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal numbers of up to 15 digits without exponent, as most drawings write them: the
// digits make an exact integer and the power of ten is exact, so their quotient is the
// correctly rounded value that strtod gives as well. False for anything else.
bool ParseShortDecimal(const char* p, const char* e, double& value) {
    static const double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = *p == '-';
    if (negative) ++p;
    unsigned long long mantissa = 0;
    int digits = 0, decimals = -1;
    for (; p < e; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (d < 10u) {
            mantissa = mantissa * 10u + d;
            ++digits;
            if (decimals >= 0) ++decimals;
        } else if (*p == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    if (digits == 0 || digits > 15) return false;
    const double v = static_cast<double>(mantissa) / kPow10[decimals < 0 ? 0 : decimals];
    value = negative ? -v : v;
    return true;
}

// A value line that holds one number and nothing else but blanks around it.
bool ParseValue(const char* p, const char* e, double& value) {
    while (p < e && IsBlank(*p)) ++p;
    while (e > p && IsBlank(e[-1])) --e;
    if (p < e && *p == '+') ++p;
    if (p == e || !(IsDigit(*p) || *p == '.' || *p == '-')) return false;  // no "inf", "nan", hex
    if (*p == '-' && (p + 1 == e || !(IsDigit(p[1]) || p[1] == '.'))) return false;
    if (ParseShortDecimal(p, e, value)) return true;
    const std::from_chars_result r = std::from_chars(p, e, value);
    return r.ec == std::errc() && r.ptr == e && std::isfinite(value);
}

// What an X value is to the transformer.
enum class XValue {
    Other,       // not an easting of the source system: copied, never counted
    Rechtswert,  // written as the source system writes its eastings, readable: moved with its Y
    Unreadable,  // begins like an easting of the source system but is not a number: counted
};

// How a system writes its eastings: `digits` integer digits, the first `leadDigits` of
// them making `lead` (any, when lead is kAnyLead). A Gauss–Krüger Rechtswert has seven
// with the strip's digit first; a UTM easting six, or eight with the zone number in front.
// digits == 0 matches no value (a strip of two digits).
constexpr int kAnyLead = -1;
struct EastingForm {
    int digits = 0;
    int leadDigits = 0;
    int lead = kAnyLead;
    // A plain UTM easting of six digits is easily a local value as well: it counts only
    // with a northing of seven digits.
    double minNorthing = 0.0;
};

constexpr EastingForm kAnyGk{7, 1, kAnyLead, 0.0};
constexpr EastingForm kAnyUtmPrefixed{8, 2, kAnyLead, 0.0};
constexpr EastingForm kUtmPlain{6, 0, kAnyLead, 1000000.0};

EastingForm FormOf(const CoordSystem& system) {
    if (system.IsUtm()) return system.zonePrefix ? EastingForm{8, 2, system.zone, 0.0} : kUtmPlain;
    if (system.zone < 0 || system.zone > 9) return EastingForm{};
    return EastingForm{7, 1, system.zone, 0.0};
}

// An easting in `form`: its digits before the decimal point (or the end). `lead`
// receives the number its leading digits make.
XValue ClassifyX(const char* p, const char* e, const EastingForm& form, double& x, int& lead) {
    if (form.digits == 0) return XValue::Other;
    while (p < e && IsBlank(*p)) ++p;
    if (e - p < form.digits) return XValue::Other;
    for (int i = 0; i < form.digits; ++i)
        if (!IsDigit(p[i])) return XValue::Other;
    if (p + form.digits < e && IsDigit(p[form.digits])) return XValue::Other;  // more digits
    int leading = 0;
    for (int i = 0; i < form.leadDigits; ++i) leading = leading * 10 + (p[i] - '0');
    if (form.lead != kAnyLead && leading != form.lead) return XValue::Other;
    lead = leading;
    return ParseValue(p, e, x) ? XValue::Rechtswert : XValue::Unreadable;
}

bool IsBinaryDxf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char head[sizeof kBinarySentinel - 1];
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, kBinarySentinel, sizeof head) == 0;
}

// One line of the source. Positions count bytes from the start of the file.
struct Line {
    long long begin = 0;  // first byte
    long long end = 0;    // end of the text: before the line feed and a carriage return before it
    long number = 0;      // 1-based
};

// A group-code line and its value line.
struct Tag {
    int code = kNoCode;  // kNoCode when the line is not an integer with blanks around it
    Line value;
    bool hasValue = false;  // false for a code line that is the last line of the file
    long long codeBegin = 0;  // the first byte of the code line
    // The target's length once everything up to the code line is written, before the
    // replacements: the position of the value line.
    long long writtenAfterCode = 0;
};

// Reads the source in large blocks and hands out its tags. Bytes from `keep` on stay in
// the buffer, so that a writer can copy them later; before the buffer is refilled,
// `BeforeRefill` may move `keep` forward up to the start of the tag being read.
class DxfTags {
public:
    explicit DxfTags(size_t blockSize = 1 << 18) : buffer_(blockSize + 1) { buffer_[0] = '\n'; }
    ~DxfTags() { Close(); }
    DxfTags(const DxfTags&) = delete;
    DxfTags& operator=(const DxfTags&) = delete;

    bool Open(const std::string& path) {
        file_ = OpenForReading(path);
        return file_ != nullptr;
    }
    void Close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    long long SizeInBytes() const { return FileSizeInBytes(file_); }
    bool Failed() const { return failed_; }
    long LinesRead() const { return lineNo_; }

    // The next tag; false at the end of the source or on a read error.
    template <class BeforeRefill>
    bool Next(Tag& tag, BeforeRefill&& beforeRefill) {
        for (;;) {
            // The buffer always ends in a line feed of its own (at used_), so that the
            // loops below need no bounds check: reaching it means the line goes on in
            // the next block.
            const char* const data = buffer_.data();
            const char* const end = data + used_;
            const char* const start = data + scan_;
            if (start == end) {
                if (eof_) return false;
                beforeRefill();
                Refill();
                continue;
            }
            const char* q = start;
            while (*q == ' ' || *q == '\t') ++q;
            const bool negative = *q == '-';
            if (*q == '-' || *q == '+') ++q;
            const char* digits = q;
            unsigned code = 0;
            while (static_cast<unsigned>(*q - '0') < 10u) code = code * 10u + static_cast<unsigned>(*q++ - '0');
            const long ndigits = q - digits;
            while (*q == ' ' || *q == '\t') ++q;
            if (*q == '\r' && q + 1 < end && q[1] == '\n') ++q;
            int groupCode = negative ? -static_cast<int>(code) : static_cast<int>(code);
            if (*q != '\n' || ndigits == 0 || ndigits > 9) {
                groupCode = kNoCode;
                q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q) + 1));
            }
            const char* const codeEnd = q;  // the code line's line feed (or the end)
            if (codeEnd == end && !eof_) {
                beforeRefill();
                Refill();
                continue;
            }
            tag.code = groupCode;
            tag.codeBegin = base_ + (start - data);
            if (codeEnd == end) {  // the last line of the file: a code without value
                tag.hasValue = false;
                ++lineNo_;
                scan_ = used_;
                return true;
            }
            const char* const valueStart = codeEnd + 1;
            q = valueStart;
            for (int i = 0; i < 24 && *q != '\n'; ++i) ++q;
            if (*q != '\n') q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q) + 1));
            if (q == end && !eof_) {
                beforeRefill();
                Refill();
                continue;
            }
            tag.hasValue = valueStart != end;
            tag.value.begin = base_ + (valueStart - data);
            tag.writtenAfterCode = tag.value.begin;
            if (q == end) {  // the last line, without a line feed
                tag.value.end = base_ + (end - data);
                scan_ = used_;
            } else {
                const bool crlf = q > valueStart && q[-1] == '\r';
                tag.value.end = base_ + ((crlf ? q - 1 : q) - data);
                scan_ = static_cast<size_t>(q + 1 - data);
            }
            lineNo_ += tag.hasValue ? 2 : 1;
            tag.value.number = lineNo_;
            return true;
        }
    }

    // The bytes from `position` on, while they are in the buffer.
    const char* At(long long position) const { return buffer_.data() + (position - base_); }
    // The start of the next tag.
    long long Position() const { return base_ + static_cast<long long>(scan_); }

    // Hands the buffer over in `other` and goes on in the buffer that `other` held, with
    // the bytes from `keep` on copied into it. Returns the file position of the first
    // byte of the buffer handed over.
    long long TradeBuffer(std::vector<char>& other) {
        const long long handedBase = base_;
        const size_t drop = static_cast<size_t>(keep - base_);
        if (other.size() < buffer_.size()) other.resize(buffer_.size());
        std::memcpy(other.data(), buffer_.data() + drop, used_ - drop);
        buffer_.swap(other);
        used_ -= drop;
        scan_ -= drop;
        base_ += static_cast<long long>(drop);
        buffer_[used_] = '\n';
        return handedBase;
    }

    long long keep = 0;  // the first byte that must stay in the buffer

private:
    // Drops the bytes before `keep`, grows the buffer when what is left fills it, and
    // reads more; sets eof_ when nothing more comes.
    void Refill() {
        const size_t drop = static_cast<size_t>(keep - base_);
        if (drop > 0) {
            std::memmove(buffer_.data(), buffer_.data() + drop, used_ - drop);
            used_ -= drop;
            scan_ -= drop;
            base_ += static_cast<long long>(drop);
        }
        if (used_ + 1 == buffer_.size()) buffer_.resize((buffer_.size() - 1) * 2 + 1);
        const size_t room = buffer_.size() - 1 - used_;
        const size_t got = file_ ? std::fread(buffer_.data() + used_, 1, room, file_) : 0;
        if (got == 0) {
            eof_ = true;
            if (file_ && std::ferror(file_)) failed_ = true;
        }
        used_ += got;
        buffer_[used_] = '\n';
    }

    FILE* file_ = nullptr;
    std::vector<char> buffer_;
    size_t used_ = 0, scan_ = 0;
    long long base_ = 0;  // the file position of buffer_[0]
    long lineNo_ = 0;
    bool eof_ = false, failed_ = false;
};

// An X value waiting for its Y, or (waiting == false) an X whose Y is to be passed by.
struct OpenX {
    Line value;
    long tag = 0;
    double x = 0;
    int digit = 0;  // the number the easting's leading digits make (the strip, the zone)
    const EastingForm* form = nullptr;  // how the easting was written
    bool waiting = false;
    // An easting of another system, waiting for its Y only to be counted as such.
    bool foreign = false;
};

// The X tags of one point kind whose Y has not come yet, oldest first. A Y tag belongs to
// the oldest one. X tags that do not wait for anything before the first waiting one are
// only counted.
struct OpenXs {
    long passBy = 0;
    std::deque<OpenX> list;

    void Clear() {
        passBy = 0;
        list.clear();
    }
    // Moves leading entries that wait for nothing into the count.
    void Settle() {
        while (!list.empty() && !list.front().waiting) {
            ++passBy;
            list.pop_front();
        }
    }
};

// Pairs the X and Y tags of the point codes within an entity: a Y tag takes the oldest X
// of its kind that has none yet. The X values that wait for their Y (a Rechtswert of the
// source strip) are kept; `giveUp` is called for those that get none.
class PointPairing {
public:
    void AddX(int kind, const OpenX& open) {
        OpenXs& q = kinds_[kind];
        if (!open.waiting && q.list.empty()) {
            ++q.passBy;
            return;
        }
        q.list.push_back(open);
        if (open.waiting) ++waiting_;
    }

    // The X a Y tag of `kind` belongs to; false when it belongs to none that waits.
    bool TakeX(int kind, OpenX& open) {
        OpenXs& q = kinds_[kind];
        if (q.passBy > 0) {
            --q.passBy;
            return false;
        }
        if (q.list.empty()) return false;
        open = q.list.front();
        q.list.pop_front();
        q.Settle();
        if (open.waiting) --waiting_;
        return open.waiting;
    }

    bool AnyWaiting() const { return waiting_ > 0; }

    // The oldest waiting X (AnyWaiting() must hold).
    const OpenX& OldestWaiting() const {
        const OpenX* oldest = nullptr;
        for (const OpenXs& q : kinds_)
            if (!q.list.empty() && (!oldest || q.list.front().tag < oldest->tag)) oldest = &q.list.front();
        return *oldest;
    }

    // Gives up the waiting X values that were read more than kLookahead tags before `tag`.
    template <class GiveUp>
    void Expire(long tag, GiveUp&& giveUp) {
        while (waiting_ > 0) {
            OpenXs* oldest = nullptr;
            for (OpenXs& q : kinds_)
                if (!q.list.empty() && (!oldest || q.list.front().tag < oldest->list.front().tag)) oldest = &q;
            if (tag - oldest->list.front().tag <= kLookahead) return;
            giveUp(oldest->list.front());
            oldest->list.front().waiting = false;  // its Y, should it come, is passed by
            --waiting_;
            oldest->Settle();
        }
    }

    // The end of an entity: every X still waiting is given up.
    template <class GiveUp>
    void EndEntity(GiveUp&& giveUp) {
        if (waiting_ > 0)
            for (const OpenXs& q : kinds_)
                for (const OpenX& o : q.list)
                    if (o.waiting) giveUp(o);
        for (OpenXs& q : kinds_) q.Clear();
        waiting_ = 0;
    }

private:
    OpenXs kinds_[kPointKinds];
    long waiting_ = 0;
};

// The entities whose angles, radii and direction vectors turn and stretch with their point,
// and the block definitions their references (INSERT) depend on.
enum class ShapeKind { None, Arc, Circle, Text, MText, Insert, Shape, Ellipse, Block, Hatch, GeoData };

ShapeKind ShapeKindOf(const char* p, const char* e) {
    // LINE, LWPOLYLINE, POINT, POLYLINE, VERTEX, SEQEND, SOLID, SPLINE: most entities, told
    // by their first letter.
    if (p < e && (*p == 'L' || *p == 'P' || *p == 'V' || (*p == 'S' && e - p > 1 && p[1] != 'H')))
        return ShapeKind::None;
    while (p < e && IsBlank(*p)) ++p;
    while (e > p && IsBlank(e[-1])) --e;
    const std::string_view name(p, static_cast<size_t>(e - p));
    if (name == "ARC") return ShapeKind::Arc;
    if (name == "CIRCLE") return ShapeKind::Circle;
    if (name == "TEXT" || name == "ATTRIB" || name == "ATTDEF") return ShapeKind::Text;
    if (name == "MTEXT") return ShapeKind::MText;
    if (name == "INSERT") return ShapeKind::Insert;
    if (name == "SHAPE") return ShapeKind::Shape;
    if (name == "ELLIPSE") return ShapeKind::Ellipse;
    if (name == "BLOCK") return ShapeKind::Block;
    if (name == "HATCH") return ShapeKind::Hatch;
    if (name == "GEODATA") return ShapeKind::GeoData;
    return ShapeKind::None;
}

// What a value of a shape entity is.
enum class ShapeRole : unsigned char { Angle, Length, VectorX, VectorY };

// The role of group code `code` in an entity of `kind`, false when it has none: the
// rotation (50; an arc's start and end angles 50 and 51), the radius of arcs and circles
// (40), the direction of an MTEXT's text and an ELLIPSE's major axis (11, 21). Text
// heights, width factors and block scales are annotation sizes and stay.
bool ShapeRoleOf(ShapeKind kind, int code, ShapeRole& role) {
    switch (kind) {
        case ShapeKind::None:
        case ShapeKind::Block:
        case ShapeKind::Hatch:  // by its edges (HatchEdgeRole)
            return false;
        case ShapeKind::Arc:
        case ShapeKind::Circle:
            if (code == 40) {
                role = ShapeRole::Length;
                return true;
            }
            if (kind == ShapeKind::Arc && (code == 50 || code == 51)) {
                role = ShapeRole::Angle;
                return true;
            }
            return false;
        case ShapeKind::GeoData:  // the north direction at the design point
            if (code == 12 || code == 22) {
                role = code == 12 ? ShapeRole::VectorX : ShapeRole::VectorY;
                return true;
            }
            return false;
        case ShapeKind::MText:
        case ShapeKind::Ellipse:
            if (code == 11 || code == 21) {
                role = code == 11 ? ShapeRole::VectorX : ShapeRole::VectorY;
                return true;
            }
            if (kind == ShapeKind::MText && code == 50) {
                role = ShapeRole::Angle;
                return true;
            }
            return false;
        default:
            if (code == 50) {
                role = ShapeRole::Angle;
                return true;
            }
            return false;
    }
}

// The role of group code `code` in a hatch's boundary edge of `edgeType`: a circular arc's
// radius (40) and start and end angles (50, 51); an elliptic arc's major axis (11, 21),
// whose start and end angles count from that axis and stay.
bool HatchEdgeRole(int edgeType, int code, ShapeRole& role) {
    if (edgeType == 2 && code == 40) role = ShapeRole::Length;
    else if (edgeType == 2 && (code == 50 || code == 51)) role = ShapeRole::Angle;
    else if (edgeType == 3 && code == 11) role = ShapeRole::VectorX;
    else if (edgeType == 3 && code == 21) role = ShapeRole::VectorY;
    else return false;
    return true;
}

// One value of a shape entity: its line, the value and the decimals it was written with.
struct ShapeValue {
    Line line;
    double value = 0;
    int decimals = 0;
    ShapeRole role = ShapeRole::Angle;
};

// The values that turn or stretch with an entity's point.
struct ShapeValues {
    std::vector<ShapeValue> values;
    bool stretchVector = false;  // the vector is a length (an ellipse's major axis), not a direction
};

std::string Trimmed(const char* p, const char* e) {
    while (p < e && IsBlank(*p)) ++p;
    while (e > p && IsBlank(e[-1])) --e;
    return std::string(p, static_cast<size_t>(e - p));
}

// The coordinate system definition of a drawing's first GEODATA object that holds one:
// its pieces of up to 255 characters (group codes 303, the last one 301, as AutoCAD and
// ezdxf write them; other writers begin with the 301), joined in the order written.
class GeoDataDefinition {
public:
    // Every tag of the drawing, in order; `inGeoData` when it is one of a GEODATA object's.
    void OnTag(bool inGeoData, int code, const char* p, const char* e, long line) {
        if (done_) return;
        if (!inGeoData) {
            if (!reading_.empty()) Finish();
            return;
        }
        if (code == 301 || code == 303) {
            if (reading_.empty()) readingLine_ = line;
            reading_.append(p, e);
        }
    }
    void Finish() {
        if (done_) return;
        if (!Trimmed(reading_.data(), reading_.data() + reading_.size()).empty()) {
            text_ = reading_;
            line_ = readingLine_;
            done_ = true;
        }
        reading_.clear();
    }
    const std::string& Text() const { return text_; }
    long Line() const { return line_; }  // of its first value, 0 when there is none

private:
    std::string reading_, text_;
    long readingLine_ = 0, line_ = 0;
    bool done_ = false;
};

// The decimals a number was written with (after its point, up to an exponent).
int DecimalsOf(const char* p, const char* e) {
    const char* dot = static_cast<const char*>(std::memchr(p, '.', static_cast<size_t>(e - p)));
    if (!dot) return 0;
    int n = 0;
    for (const char* q = dot + 1; q < e && IsDigit(*q); ++q) ++n;
    return n;
}

// A point found by the reader: its two value lines and the values read from them.
struct FoundPoint {
    Line x, y;
    double rechts = 0, hoch = 0;
    double rechtsOut = 0, hochOut = 0;  // the point moved, once the work reaches it
    int shape = -1;  // the entity's values that turn with it (in the piece's shapes); -1 for most
    // The decimals the moved values are written with: as many as the source's had, at
    // least those of a millimetre.
    signed char decimalsX = 3, decimalsY = 3;
};

// A value line to be written in place of the source's text (the line end stays).
struct Replacement {
    long long begin = 0, end = 0;
    char text[48];
    unsigned char length = 0;
};

// A piece of the source on its way through ParallelBlocks: the bytes [begin, end) of the
// file, held in `bytes` from the file position `base` on, and the points within them;
// the work moves the points and makes the target's text of the piece.
struct Chunk {
    std::vector<char> bytes;
    long long base = 0, begin = 0, end = 0;
    std::vector<FoundPoint> points;
    std::vector<ShapeValues> shapes;  // those of the points' entities that turn with them

    // What the work made: the text and what became of the points.
    std::string out;
    long moved = 0, notMoved = 0, firstNotMoved = 0;
    // The first point the transformation has no result for (outside the datum shift grid).
    long outsideLine = 0;
    double outsideX = 0, outsideY = 0;

    // Scratch of the work.
    std::vector<Replacement> replacements;
    std::string number;
};

constexpr size_t kBatch = 256;

// Moves points side by side, kBatch at a time (TransformMany gives the same results as
// Transform point by point).
void MovePoints(const Transformation& t, std::vector<FoundPoint>& points) {
    double rechts[kBatch], hoch[kBatch];
    for (size_t begin = 0; begin < points.size();) {
        const size_t n = std::min(kBatch, points.size() - begin);
        FoundPoint* const p = points.data() + begin;
        for (size_t i = 0; i < n; ++i) {
            rechts[i] = p[i].rechts;
            hoch[i] = p[i].hoch;
        }
        // A point without a result (outside the datum shift grid) is left, as an
        // implausible one is.
        for (size_t i = 0; (i += t.TransformMany(rechts + i, hoch + i, rechts + i, hoch + i, n - i)) < n; ++i)
            rechts[i] = hoch[i] = std::nan("");
        for (size_t i = 0; i < n; ++i) {
            p[i].rechtsOut = rechts[i];
            p[i].hochOut = hoch[i];
        }
        begin += n;
    }
}

// Keeps the replacements ordered by position: the Y of a point can come after the X of
// the next one (10, 11, 20, 21).
void InsertReplacement(Chunk& c, const Replacement& r) {
    auto at = c.replacements.end();
    while (at != c.replacements.begin() && (at - 1)->begin > r.begin) --at;
    c.replacements.insert(at, r);
}

// The decimals a moved coordinate gets whose source value is the text [p, e) (a
// Rechtswert or Hochwert as written, without an exponent): those the source wrote, at
// least those of a millimetre, at most 17.
signed char CoordinateDecimals(const char* p, const char* e) {
    return static_cast<signed char>(std::min(17, std::max(3, DecimalsOf(p, e))));
}

// The value rounded to `decimals` decimals (as printf's "%.*f" rounds it) in place of the
// line's text.
void AddReplacement(Chunk& c, const Line& line, double value, int decimals) {
    Replacement r;
    r.begin = line.begin;
    r.end = line.end;
    char digits[48];
    size_t n = FormatFixedExact(digits + 40, value, decimals);
    if (n > 0) {
        std::memcpy(r.text, digits + 40 - n, n);
    } else {
        c.number.clear();
        AppendRounded(c.number, value, decimals, '.');
        n = std::min(c.number.size(), sizeof r.text);
        std::memcpy(r.text, c.number.data(), n);
    }
    r.length = static_cast<unsigned char>(n);
    InsertReplacement(c, r);
}

// The fewest decimals a turned or stretched value is written with: 1e-9 degrees for an
// angle, 0.1 mm for a length, 1e-12 for a unit direction; more when the source had more.
int DecimalsFor(const ShapeValue& v, bool stretchVector) {
    int least = 4;
    if (v.role == ShapeRole::Angle) least = 9;
    if ((v.role == ShapeRole::VectorX || v.role == ShapeRole::VectorY) && !stretchVector) least = 12;
    return std::min(17, std::max(least, v.decimals));
}

void AddShapeReplacement(Chunk& c, const ShapeValue& v, double value, int decimals) {
    Replacement r;
    r.begin = v.line.begin;
    r.end = v.line.end;
    if (value == 0) value = 0;  // no "-0.000"
    const int n = std::snprintf(r.text, sizeof r.text, "%.*f", decimals, value);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof r.text) return;  // left as it was
    r.length = static_cast<unsigned char>(n);
    InsertReplacement(c, r);
}

// Turns the angles and direction vectors of an entity by the frame's turn and stretches
// its radii (and an ellipse's axis) by its scale.
void AddShapeReplacements(Chunk& c, const ShapeValues& shape, const LocalFrame& frame) {
    const double turn = frame.turnDegrees * M_PI / 180.0;
    const double cs = std::cos(turn), sn = std::sin(turn);
    const double stretch = shape.stretchVector ? frame.scale : 1.0;
    const ShapeValue* vx = nullptr;
    const ShapeValue* vy = nullptr;
    for (const ShapeValue& v : shape.values) {
        const int decimals = DecimalsFor(v, shape.stretchVector);
        switch (v.role) {
            case ShapeRole::Angle: {
                double a = v.value + frame.turnDegrees;
                if (v.value >= 0 && v.value < 360) {  // kept within a turn as it was
                    if (a < 0) a += 360;
                    if (a >= 360) a -= 360;
                }
                AddShapeReplacement(c, v, a, decimals);
                break;
            }
            case ShapeRole::Length:
                AddShapeReplacement(c, v, v.value * frame.scale, decimals);
                break;
            case ShapeRole::VectorX:
                vx = &v;
                break;
            case ShapeRole::VectorY:
                vy = &v;
                break;
        }
    }
    if (vx && vy) {
        AddShapeReplacement(c, *vx, (vx->value * cs - vy->value * sn) * stretch, DecimalsFor(*vx, shape.stretchVector));
        AddShapeReplacement(c, *vy, (vx->value * sn + vy->value * cs) * stretch, DecimalsFor(*vy, shape.stretchVector));
    }
}

// Copies source bytes as read, line ends included.
void CopySource(Chunk& c, long long from, long long to) {
    if (to <= from) return;
    const char* p = c.bytes.data() + (from - c.base);
    c.out.append(p, static_cast<size_t>(to - from));
}

// The work on a chunk: moves its points and makes its text with the new values in place.
void RewriteChunk(const Transformation& t, Chunk& c) {
    MovePoints(t, c.points);
    c.out.clear();
    c.replacements.clear();
    c.moved = c.notMoved = c.firstNotMoved = 0;
    c.outsideLine = 0;
    auto outside = [&c](const FoundPoint& p) {
        if (c.outsideLine == 0 || p.x.number < c.outsideLine) {
            c.outsideLine = p.x.number;
            c.outsideX = p.rechts;
            c.outsideY = p.hoch;
        }
    };
    for (const FoundPoint& p : c.points) {
        if (std::isnan(p.rechtsOut)) {
            outside(p);
            continue;
        }
        if (!IsPlausibleIn(t.To(), p.rechtsOut, p.hochOut)) {
            // A point of the source that would lie outside the target system's area: the
            // target is the wrong choice for the drawing, which is refused.
            if (IsInRange(t.To(), p.rechtsOut, p.hochOut)) {
                outside(p);
                continue;
            }
            ++c.notMoved;
            if (c.firstNotMoved == 0 || p.x.number < c.firstNotMoved) c.firstNotMoved = p.x.number;
            continue;
        }
        if (p.shape >= 0) {
            LocalFrame frame;
            if (!LocalFrameAt(t, p.rechts, p.hoch, frame)) {
                outside(p);
                continue;
            }
            AddShapeReplacements(c, c.shapes[static_cast<size_t>(p.shape)], frame);
        }
        AddReplacement(c, p.x, p.rechtsOut, p.decimalsX);
        AddReplacement(c, p.y, p.hochOut, p.decimalsY);
        ++c.moved;
    }
    long long at = c.begin;
    for (const Replacement& r : c.replacements) {
        CopySource(c, at, r.begin);
        c.out.append(r.text, r.length);
        at = r.end;
    }
    CopySource(c, at, c.end);
}

// The transformer's pass over the drawing: reads the tags, pairs the points and hands
// the source on in pieces that end before the oldest X still waiting; the pieces are
// rewritten side by side (ParallelBlocks) and written in order.
class DxfRewrite {
public:
    explicit DxfRewrite(const Transformation& transform) : transform_(transform), form_(FormOf(transform.From())) {}

    // Opens the source and takes its length, before the target is created.
    bool Open(const std::string& source) {
        if (!in_.Open(source)) return false;
        length_ = in_.SizeInBytes();
        return true;
    }
    bool Create(const std::string& target) { return out_.Create(target); }

    // Reads the whole source and writes the target.
    void Run(ProgressSink* owner) {
        progress_.Start(owner, TrMark("AutoCAD DXF"), TrMark("Transforming..."), static_cast<long>(length_));
        scale_ = ProgressScale::ForTotal(static_cast<long>(length_));
        auto read = [this](Chunk& c) { return NextChunk(c); };
        auto work = [this](Chunk& c) { RewriteChunk(transform_, c); };
        auto write = [this](Chunk& c) {
            if (c.outsideLine > 0 && (outsideLine_ == 0 || c.outsideLine < outsideLine_)) {
                outsideLine_ = c.outsideLine;
                outsideX_ = c.outsideX;
                outsideY_ = c.outsideY;
            }
            moved_ += c.moved;
            notMovedLater_ += c.notMoved;
            if (c.firstNotMoved > 0 && (firstNotMovedLater_ == 0 || c.firstNotMoved < firstNotMovedLater_))
                firstNotMovedLater_ = c.firstNotMoved;
            return out_.WriteRawBytes(c.out);
        };
        // Three pieces: one read, one rewritten, one written.
        ParallelBlocks<Chunk> pieces(DefaultBlockHelpers(), DefaultBlockHelpers() + 2);
        if (pieces.Run(progress_, read, work, write) == BlocksEnd::Stopped) stopped_ = true;
        written_ = out_.Close();
        const long position = static_cast<long>(std::min(out_.BytesWritten(), length_));
        if (scale_.Scaled(position) > shown_) progress_.Update(position);
        progress_.End();
    }

    bool ReadFailed() const { return in_.Failed(); }
    bool Stopped() const { return stopped_; }
    long LinesRead() const { return in_.LinesRead(); }
    // Closes the source; whether the target (closed by Run) was written completely.
    bool CloseTarget() {
        in_.Close();
        return written_;
    }
    long Moved() const { return moved_; }
    std::string WriteFailureReason() const { return out_.FailureReason(); }
    long NotMovedCount() const { return notMoved_ + notMovedLater_; }
    long FirstNotMovedLine() const {
        const long a = firstNotMoved_, b = firstNotMovedLater_;
        return a == 0 ? b : (b == 0 ? a : std::min(a, b));
    }
    // The first point the transformation has no result for: its line (0 when none) and values.
    long OutsideLine() const { return outsideLine_; }
    double OutsideX() const { return outsideX_; }
    double OutsideY() const { return outsideY_; }
    // The first entity with a point of the source system that lies in an object coordinate
    // system of its own (an extrusion direction other than 0,0,1): the line of its 210
    // group code, 0 when there is none.
    long OwnFrameLine() const { return ownFrameLine_; }
    // The line of the coordinate system definition of a GEODATA object whose design point
    // moved, 0 when there is none.
    long GeoDataLine() const { return geoDataLine_; }
    // The coordinate system definition of the first GEODATA object that holds one.
    const GeoDataDefinition& Definition() {
        definition_.Finish();
        return definition_;
    }

    // Points of other systems than the source's, by system, in the order first found.
    struct Foreign {
        CoordSystem system;
        bool zoneUnknown = false;  // plain six-digit UTM eastings
        long count = 0;
        long firstLine = 0;
    };
    const std::vector<Foreign>& ForeignPoints() const { return foreign_; }

private:
    // Reads tags until a piece of the source is handed on into `c`; false once all is.
    bool NextChunk(Chunk& c) {
        chunk_ = &c;
        produced_ = false;
        while (!produced_ && !ended_) ReadTag();
        if (!produced_ && ended_ && !finalHanded_) {
            finalHanded_ = true;
            if (!stopped_) {
                pairing_.EndEntity([this](const OpenX& o) { GiveUp(o); });
                CloseEntity();
                HandOn(in_.Position());
            }
        }
        chunk_ = nullptr;
        return produced_;
    }

    // One tag; sets ended_ at the end of the tags or when the user asked to stop.
    void ReadTag() {
        Tag t;
        if (!in_.Next(t, [this] { HandOn(SafeEnd()); })) {
            ended_ = true;
            return;
        }
        ++tag_;
        if (!ShowProgress(t.writtenAfterCode)) {
            stopped_ = ended_ = true;
            return;
        }
        if (!t.hasValue) {
            ended_ = true;
            return;
        }
        if (EndsAnEntity(t.code)) {
            pairing_.EndEntity([this](const OpenX& o) { GiveUp(o); });
            CloseEntity();
            if (t.code == 0) {
                entity_.kind = ShapeKindOf(in_.At(t.value.begin), in_.At(t.value.end));
                entity_.codeBegin = t.codeBegin;
            }
            return;
        }
        if (t.code >= 210 && t.code <= 230) OnExtrusion(t);
        ShapeRole role;
        if (entity_.kind != ShapeKind::None && ShapeRoleOf(entity_.kind, t.code, role)) OnShapeValue(role, t.value);
        if (entity_.kind == ShapeKind::Hatch) OnHatchTag(t);
        definition_.OnTag(entity_.kind == ShapeKind::GeoData, t.code, in_.At(t.value.begin), in_.At(t.value.end),
                          t.value.number);
        if (entity_.kind == ShapeKind::GeoData && (t.code == 301 || t.code == 303) && entity_.systemLine == 0 &&
            !Trimmed(in_.At(t.value.begin), in_.At(t.value.end)).empty())
            entity_.systemLine = t.value.number;
        if (t.code == 2 && (entity_.kind == ShapeKind::Insert || entity_.kind == ShapeKind::Block))
            entity_.name = Trimmed(in_.At(t.value.begin), in_.At(t.value.end));
        int kind = XKind(t.code);
        if (kind >= 0) {
            OnX(kind, t.value);
        } else if ((kind = YKind(t.code)) >= 0) {
            OnY(kind, t.value);
        }
        if (pairing_.AnyWaiting()) pairing_.Expire(tag_, [this](const OpenX& o) { GiveUp(o); });
    }

    void OnX(int kind, const Line& value) {
        OpenX open;
        const char* const p = in_.At(value.begin);
        const char* const e = in_.At(value.end);
        const XValue what = ClassifyX(p, e, form_, open.x, open.digit);
        if (what == XValue::Unreadable) NotMoved(value.number);
        open.value = value;
        open.tag = tag_;
        open.waiting = what == XValue::Rechtswert;
        if (what == XValue::Other) {
            // An easting of another system: counted with its Y, never moved.
            for (const EastingForm* form : {&kAnyGk, &kAnyUtmPrefixed, &kUtmPlain}) {
                if (form->digits == form_.digits && form->leadDigits == form_.leadDigits && form_.lead == kAnyLead)
                    continue;
                if (ClassifyX(p, e, *form, open.x, open.digit) == XValue::Rechtswert) {
                    open.form = form;
                    open.waiting = open.foreign = true;
                    break;
                }
            }
            // An object coordinate system mirrored in x writes its eastings negated.
            if (!open.foreign && entity_.codeBegin >= 0 && p < e) {
                const char* q = p;
                while (q < e && IsBlank(*q)) ++q;
                double x = 0;
                int digit = 0;
                if (q < e && *q == '-' && ClassifyX(q + 1, e, form_, x, digit) == XValue::Rechtswert)
                    entity_.negated = true;
            }
        }
        pairing_.AddX(kind, open);
    }

    void OnY(int kind, const Line& value) {
        OpenX open;
        if (!pairing_.TakeX(kind, open)) return;
        double y = 0;
        const bool read = ParseValue(in_.At(value.begin), in_.At(value.end), y);
        if (open.foreign) {
            if (read) CountForeign(open, y);
            return;
        }
        // A six-digit X beside a Y of fewer than seven digits is a local value, no easting.
        if (read && form_.minNorthing > 0 && y < form_.minNorthing) return;
        if (!read || !IsPlausibleIn(transform_.From(), open.x, y)) {
            NotMoved(open.value.number);
            return;
        }
        FoundPoint p;
        p.x = open.value;
        p.y = value;
        p.rechts = open.x;
        p.hoch = y;
        p.decimalsX = CoordinateDecimals(in_.At(open.value.begin), in_.At(open.value.end));
        p.decimalsY = CoordinateDecimals(in_.At(value.begin), in_.At(value.end));
        found_.push_back(p);
        ++entity_.points;
        if (kind == 0 && entity_.kind != ShapeKind::None && entity_.pointX < 0) entity_.pointX = open.value.begin;
        if (kind == 0 && entity_.edgeType != 0 && entity_.edges.back().pointX < 0)
            entity_.edges.back().pointX = open.value.begin;
    }

    // A hatch's boundary paths: an edge path (92 without the polyline bit) lists its edges
    // by type (72); a circular or elliptic arc edge turns and stretches with its centre.
    void OnHatchTag(const Tag& t) {
        double v = 0;
        switch (t.code) {
            case 92:
                entity_.polylinePath = ParseValue(in_.At(t.value.begin), in_.At(t.value.end), v) &&
                                       (static_cast<long>(v) & 2) != 0;
                entity_.edgeType = 0;
                return;
            case 72:
                entity_.edgeType = 0;
                if (entity_.polylinePath || !ParseValue(in_.At(t.value.begin), in_.At(t.value.end), v)) return;
                if (v == 2 || v == 3) {
                    entity_.edgeType = static_cast<int>(v);
                    entity_.edges.emplace_back();
                    entity_.edges.back().stretchVector = v == 3;
                }
                return;
            case 97:  // the path's source objects, after its edges
            case 75:  // the hatch style, after the paths
                entity_.edgeType = 0;
                return;
            default:
                break;
        }
        ShapeRole role;
        if (entity_.edgeType == 0 || entity_.edges.back().pointX < 0 || !HatchEdgeRole(entity_.edgeType, t.code, role))
            return;
        ShapeValue value;
        if (ReadShapeValue(role, t.value, value)) entity_.edges.back().values.push_back(value);
    }

    // A foreign X and its Y: counted under the system they are a plausible point of.
    void CountForeign(const OpenX& open, double y) {
        if (y < open.form->minNorthing) return;
        Foreign f;
        if (open.form == &kAnyGk) {
            f.system = CoordSystem::Gk(open.digit);
            if (!IsPlausibleGk(open.x, y, open.digit * 3.0)) return;
        } else if (open.form == &kAnyUtmPrefixed) {
            f.system = CoordSystem::Utm(open.digit, true);
            if (!IsProbedUtmZone(open.digit) || !IsPlausibleIn(f.system, open.x, y)) return;
        } else {
            f.system = CoordSystem::Utm(32);
            f.zoneUnknown = true;
            if (!IsPlausibleIn(f.system, open.x, y)) return;
        }
        if (f.system == transform_.From() && !f.zoneUnknown) return;
        for (Foreign& known : foreign_)
            if (known.system == f.system && known.zoneUnknown == f.zoneUnknown) {
                ++known.count;
                return;
            }
        f.count = 1;
        f.firstLine = open.value.number;
        foreign_.push_back(f);
    }

    void GiveUp(const OpenX& o) {
        if (!o.foreign) NotMoved(o.value.number);
    }

    // The extrusion direction of an entity (210, 220, 230): anything but 0,0,1 puts its
    // points into an object coordinate system of its own.
    void OnExtrusion(const Tag& t) {
        if (t.code != 210 && t.code != 220 && t.code != 230) return;
        double v = 0;
        if (!ParseValue(in_.At(t.value.begin), in_.At(t.value.end), v)) v = t.code == 230 ? 1 : 0;
        const bool along = t.code == 230 ? v > 0 : std::fabs(v) < 1e-12;
        if (!along && !entity_.ownFrame) {
            entity_.ownFrame = true;
            entity_.ownFrameLine = t.value.number - 1;
        }
    }

    // False for a value that is not a number (left as it is).
    bool ReadShapeValue(ShapeRole role, const Line& line, ShapeValue& v) {
        v.line = line;
        v.role = role;
        const char* const p = in_.At(line.begin);
        const char* const e = in_.At(line.end);
        if (!ParseValue(p, e, v.value)) return false;
        v.decimals = DecimalsOf(p, e);
        return true;
    }

    void OnShapeValue(ShapeRole role, const Line& line) {
        ShapeValue v;
        if (ReadShapeValue(role, line, v)) entity_.values.push_back(v);
    }

    // Gives the point whose X value begins at `pointX` the values that turn with it.
    void Attach(long long pointX, std::vector<ShapeValue>&& values, bool stretchVector) {
        for (auto it = found_.rbegin(); it != found_.rend(); ++it)
            if (it->x.begin == pointX) {
                if (it->shape >= 0) return;  // one set a point
                ShapeValues shape;
                shape.values = std::move(values);
                shape.stretchVector = stretchVector;
                it->shape = static_cast<int>(shapes_.size());
                shapes_.push_back(std::move(shape));
                return;
            }
    }

    // The end of an entity: its shape values go with its point. A block whose base point
    // moves is drawn in world coordinates, and its content moves point by point: a
    // reference to it keeps its rotation, or the content would turn twice.
    void CloseEntity() {
        if (entity_.kind == ShapeKind::None && !entity_.ownFrame) {  // the most entities
            entity_.codeBegin = -1;
            entity_.points = 0;
            entity_.negated = false;
            return;
        }
        if (entity_.ownFrame && (entity_.points > 0 || entity_.negated) && ownFrameLine_ == 0)
            ownFrameLine_ = entity_.ownFrameLine;
        if (entity_.kind == ShapeKind::Block && entity_.pointX >= 0) worldBlocks_.insert(entity_.name);
        if (entity_.kind == ShapeKind::GeoData && entity_.pointX >= 0 && entity_.systemLine > 0 && geoDataLine_ == 0)
            geoDataLine_ = entity_.systemLine;
        const bool worldBlockReference = entity_.kind == ShapeKind::Insert && worldBlocks_.count(entity_.name) > 0;
        if (entity_.kind != ShapeKind::None && entity_.pointX >= 0 && !entity_.values.empty() && !entity_.ownFrame &&
            !worldBlockReference)
            Attach(entity_.pointX, std::move(entity_.values), entity_.kind == ShapeKind::Ellipse);
        if (!entity_.ownFrame)
            for (Entity::Edge& edge : entity_.edges)
                if (edge.pointX >= 0 && !edge.values.empty())
                    Attach(edge.pointX, std::move(edge.values), edge.stretchVector);
        entity_.edges.clear();
        entity_.edgeType = 0;
        entity_.polylinePath = false;
        entity_.kind = ShapeKind::None;
        entity_.codeBegin = -1;
        entity_.pointX = -1;
        entity_.points = 0;
        entity_.negated = entity_.ownFrame = false;
        entity_.ownFrameLine = 0;
        entity_.values.clear();
        entity_.name.clear();
        entity_.systemLine = 0;
    }

    void NotMoved(long line) {
        ++notMoved_;
        if (firstNotMoved_ == 0 || line < firstNotMoved_) firstNotMoved_ = line;
    }

    // Where the next piece may end: before the oldest X still waiting (everything read
    // when none waits), and never between the X and the Y of a point found.
    long long SafeEnd() const {
        long long end = pairing_.AnyWaiting() ? pairing_.OldestWaiting().value.begin : in_.Position();
        // A shape entity is handed on whole, its point with the values that turn with it.
        if (entity_.kind != ShapeKind::None && entity_.codeBegin >= 0) end = std::min(end, entity_.codeBegin);
        for (bool moved = true; moved;) {
            moved = false;
            for (const FoundPoint& p : found_)
                if (p.x.begin < end && p.y.begin >= end) {
                    end = p.x.begin;
                    moved = true;
                }
        }
        return end;
    }

    // Hands the bytes up to `end` and the points within them on in the piece being read
    // (one piece a call of NextChunk; the reader keeps the bytes otherwise); the reader
    // goes on in the buffer the piece held before.
    void HandOn(long long end) {
        if (end <= handed_ || !chunk_ || produced_) return;
        Chunk& c = *chunk_;
        c.begin = handed_;
        c.end = end;
        auto within = std::stable_partition(found_.begin(), found_.end(),
                                            [end](const FoundPoint& p) { return p.y.begin < end; });
        c.points.assign(found_.begin(), within);
        found_.erase(found_.begin(), within);
        c.shapes.clear();
        if (!shapes_.empty()) {
            // The shapes go with their points; those of the points kept stay, renumbered.
            for (FoundPoint& p : c.points)
                if (p.shape >= 0) {
                    c.shapes.push_back(std::move(shapes_[static_cast<size_t>(p.shape)]));
                    p.shape = static_cast<int>(c.shapes.size() - 1);
                }
            std::vector<ShapeValues> kept;
            for (FoundPoint& p : found_)
                if (p.shape >= 0) {
                    kept.push_back(std::move(shapes_[static_cast<size_t>(p.shape)]));
                    p.shape = static_cast<int>(kept.size() - 1);
                }
            shapes_.swap(kept);
        }
        in_.keep = end;
        c.base = in_.TradeBuffer(c.bytes);
        handed_ = end;
        produced_ = true;
        // Room for longer numbers, taken here rather than by the work, so that the text
        // is not moved while it grows.
        c.out.reserve(static_cast<size_t>(end - c.begin) * 5 / 4 + 4096);
    }

    // The position after a group-code line is what the target holds once everything
    // before it is written; only positions that move the bar are handed on.
    // False when the user asked to stop.
    bool ShowProgress(long long written) {
        if (written < nextProgress_) return true;
        const long long position = std::min(written, length_);
        const long scaled = scale_.Scaled(static_cast<long>(position));
        bool goOn = true;
        if (scaled > shown_) {
            shown_ = scaled;
            goOn = progress_.Update(static_cast<long>(position));
        }
        nextProgress_ = static_cast<long long>(shown_ + 1) * scale_.divisor;
        return goOn;
    }

    const Transformation& transform_;
    const EastingForm form_;
    long long length_ = 0;
    DxfTags in_;
    TextWriter out_;
    bool written_ = true;
    bool stopped_ = false;
    ProgressPhase progress_;
    ProgressScale scale_;
    long shown_ = -1;
    long long nextProgress_ = 0;

    // The reader's state between pieces.
    Chunk* chunk_ = nullptr;  // the piece NextChunk fills, the caller's
    bool produced_ = false;   // whether it is filled
    bool ended_ = false;      // no more tags: the end, a read error, or a stop
    bool finalHanded_ = false;
    PointPairing pairing_;
    std::vector<FoundPoint> found_;  // points whose bytes are not handed on yet
    std::vector<ShapeValues> shapes_;  // the shapes of points in found_
    long long handed_ = 0;           // the source before this position is handed on
    long tag_ = 0;
    long notMoved_ = 0, firstNotMoved_ = 0;                // found so by the reader
    long moved_ = 0, notMovedLater_ = 0, firstNotMovedLater_ = 0;  // by the work, as written
    long outsideLine_ = 0;
    double outsideX_ = 0, outsideY_ = 0;
    long ownFrameLine_ = 0;
    long geoDataLine_ = 0;
    GeoDataDefinition definition_;
    std::vector<Foreign> foreign_;

    // The entity being read.
    struct Entity {
        ShapeKind kind = ShapeKind::None;
        long long codeBegin = -1;  // its code-0 line, -1 outside entities
        long long pointX = -1;     // the X value of its point (code 10), -1 before it
        long points = 0;           // points of the source system found in it
        bool negated = false;      // an X value that is a negated easting of the source system
        bool ownFrame = false;     // an extrusion direction other than 0,0,1
        long ownFrameLine = 0;
        std::vector<ShapeValue> values;
        std::string name;  // the block an INSERT refers to, or a BLOCK defines (code 2)
        long systemLine = 0;  // a GEODATA's coordinate system definition (301/303)
        // A hatch's arc edges, each with its centre; edgeType is the type of the edge being
        // read (2 circular, 3 elliptic arc), 0 outside such an edge.
        struct Edge {
            long long pointX = -1;
            std::vector<ShapeValue> values;
            bool stretchVector = false;
        };
        std::vector<Edge> edges;
        int edgeType = 0;
        bool polylinePath = false;
    } entity_;
    std::set<std::string> worldBlocks_;  // blocks whose base point moved
};

// A system as the drawing messages name it: "strip 3", "UTM 32", "UTM 32 with the zone
// in front", "UTM (six-digit eastings)".
std::string ShortName(const DxfRewrite::Foreign& f) {
    if (f.system.IsGk()) return FormatC(Tr("strip %d"), f.system.zone);
    if (f.zoneUnknown) return Tr("UTM (six-digit eastings)");
    return FormatC(f.system.zonePrefix ? Tr("UTM %d with the zone in front") : Tr("UTM %d"), f.system.zone);
}

}  // namespace

Outcome ProbeDxf(const std::string& path, const FormatParams&, int& strip) {
    if (IsBinaryDxf(path))
        return Outcome(2, Problem{path, 0, Tr("a binary DXF; only drawings in ASCII form are handled")});
    DxfTags in;
    if (!in.Open(path)) return Problem{path, 0, Tr("cannot be opened")};
    // The first point: a Rechtswert of any strip under an X code with a readable,
    // plausible Hochwert under its partner code in the same entity.
    PointPairing pairing;
    auto keepNothing = [&in] { in.keep = in.Position(); };
    auto ignore = [](const OpenX&) {};
    // After the first point, the drawing is read on for its geographic location.
    bool found = false, inGeoData = false;
    double firstX = 0, firstY = 0;
    GeoDataDefinition definition;
    Tag t;
    long tag = 0;
    while (in.Next(t, keepNothing)) {
        ++tag;
        if (!t.hasValue) break;
        const int groupCode = t.code;
        const Line& value = t.value;
        if (groupCode == 0)
            inGeoData = ShapeKindOf(in.At(value.begin), in.At(value.end)) == ShapeKind::GeoData;
        definition.OnTag(inGeoData && groupCode != 0, groupCode, in.At(value.begin), in.At(value.end), value.number);
        if (found) continue;
        if (EndsAnEntity(groupCode)) {
            pairing.EndEntity(ignore);
            continue;
        }
        int kind = XKind(groupCode);
        if (kind >= 0) {
            OpenX open;
            open.tag = tag;
            for (const EastingForm* form : {&kAnyGk, &kAnyUtmPrefixed, &kUtmPlain})
                if (ClassifyX(in.At(value.begin), in.At(value.end), *form, open.x, open.digit) ==
                    XValue::Rechtswert) {
                    open.form = form;
                    open.waiting = true;
                    break;
                }
            pairing.AddX(kind, open);
        } else if ((kind = YKind(groupCode)) >= 0) {
            OpenX open;
            double y = 0;
            if (pairing.TakeX(kind, open) && ParseValue(in.At(value.begin), in.At(value.end), y) &&
                y >= open.form->minNorthing) {
                if (open.form == &kAnyGk && IsPlausibleGk(open.x, y, open.digit * 3.0)) {
                    strip = open.digit;
                    found = true;
                } else if (open.form == &kAnyUtmPrefixed && IsProbedUtmZone(open.digit) &&
                           IsPlausibleIn(CoordSystem::Utm(open.digit, true), open.x, y)) {
                    strip = open.digit;
                    found = true;
                } else if (open.form == &kUtmPlain && IsPlausibleIn(CoordSystem::Utm(32), open.x, y)) {
                    strip = kProbedUtmZoneUnknown;
                    found = true;
                }
                if (found) {
                    firstX = open.x;
                    firstY = y;
                    continue;
                }
            }
        }
        if (pairing.AnyWaiting()) pairing.Expire(tag, ignore);
    }
    if (in.Failed()) return Outcome(2, Problem{path, in.LinesRead() + 1, Tr("read error")});
    // The drawing's own georeference answers where the first point lies in the system it
    // names; a system that is not moved is no source.
    definition.Finish();
    const NamedSystem named = IdentifyDrawingDefinition(definition.Text());
    if (found && named.kind == NamedSystem::Kind::Moved && IsPlausibleIn(named.system, firstX, firstY)) {
        strip = ProbedCodeOf(named.system);
        return Outcome();
    }
    if (named.kind == NamedSystem::Kind::Geographic || named.kind == NamedSystem::Kind::Other)
        return Problem{path, definition.Line(), ContradictionText(Evidence::DrawingGeoData, named, CoordSystem())};
    if (found) return Outcome();
    return Outcome(3, Problem{path, 0,
                              Tr("no point in the drawing (a Rechtswert of seven digits, or a UTM easting of six "
                                 "digits or of eight with the zone in front, under group code 10 to 18 or 1010/1011 "
                                 "with its Hochwert under 20 to 28 or 1020/1021)")});
}

namespace {

// Whether the bytes of the drawing hold "GEODATA" anywhere: most drawings have no
// geographic location, and this look costs far less than reading their tags.
bool MentionsGeoData(const std::string& path) {
    static constexpr char kWord[] = "GEODATA";
    constexpr size_t kLength = sizeof kWord - 1;
    FILE* f = OpenForReading(path);
    if (!f) return false;
    std::vector<char> block(1 << 20);
    size_t kept = 0;  // the end of the block before, for a word across two blocks
    bool found = false;
    for (;;) {
        const size_t got = std::fread(block.data() + kept, 1, block.size() - kept, f);
        if (got == 0) break;
        const size_t used = kept + got;
        if (std::string_view(block.data(), used).find(std::string_view(kWord, kLength)) != std::string_view::npos) {
            found = true;
            break;
        }
        kept = std::min(used, kLength - 1);
        std::memmove(block.data(), block.data() + used - kept, kept);
    }
    std::fclose(f);
    return found;
}

}  // namespace

NamedSystem DrawingSystemOf(const std::string& path, long* line) {
    if (line) *line = 0;
    if (IsBinaryDxf(path) || !MentionsGeoData(path)) return NamedSystem();
    DxfTags in;
    if (!in.Open(path)) return NamedSystem();
    GeoDataDefinition definition;
    bool inGeoData = false;
    Tag t;
    auto keepNothing = [&in] { in.keep = in.Position(); };
    while (in.Next(t, keepNothing)) {
        if (!t.hasValue) break;
        if (t.code == 0) inGeoData = ShapeKindOf(in.At(t.value.begin), in.At(t.value.end)) == ShapeKind::GeoData;
        definition.OnTag(inGeoData && t.code != 0, t.code, in.At(t.value.begin), in.At(t.value.end), t.value.number);
    }
    if (in.Failed()) return NamedSystem();
    definition.Finish();
    if (line) *line = definition.Line();
    return IdentifyDrawingDefinition(definition.Text());
}

Outcome TransformDxf(TransformJob& job) {
    const std::string& source = job.source;
    const std::string& target = job.target;
    if (IsBinaryDxf(source)) return Problem{source, 0, Tr("a binary DXF; only drawings in ASCII form are handled")};
    DxfRewrite pass(job.transform);
    if (!pass.Open(source)) return Problem{source, 0, FormatC(Tr("cannot be opened (%s)"), std::strerror(errno))};
    if (!pass.Create(target)) return Problem{target, 0, FormatC(Tr("cannot be created (%s)"), std::strerror(errno))};
    pass.Run(job.owner);
    const bool readError = pass.ReadFailed();
    const bool written = pass.CloseTarget();
    if (pass.Stopped()) return Outcome(2, Problem{source, pass.LinesRead(), Tr("stopped by the user")});
    if (readError) return Outcome(2, Problem{source, pass.LinesRead() + 1, Tr("read error")});
    if (!written)
        return Outcome(2, Problem{target, 0,
                                  WithReason(Tr("could not be written completely"), pass.WriteFailureReason())});
    // The drawing's own georeference is evidence: a run from another system is refused.
    const NamedSystem named = IdentifyDrawingDefinition(pass.Definition().Text());
    if (std::string contradiction = ContradictionText(Evidence::DrawingGeoData, named, job.transform.From(),
                                                      job.transform.Strip() != nullptr);
        !contradiction.empty())
        return Problem{source, pass.Definition().Line(), contradiction};
    if (pass.OutsideLine() > 0)
        return Problem{source, pass.OutsideLine(),
                       WithReason(Tr("the point cannot be moved, so the drawing is not written"),
                                  job.transform.RefusalText(pass.OutsideX(), pass.OutsideY()))};
    if (pass.OwnFrameLine() > 0)
        return Problem{source, pass.OwnFrameLine(),
                       Tr("an entity with coordinates of the source system lies in an object coordinate system of "
                          "its own (extrusion direction other than 0,0,1), which is not moved; give the entity the "
                          "extrusion direction 0,0,1 in the CAD program and run again")};
    const std::vector<DxfRewrite::Foreign>& foreign = pass.ForeignPoints();
    const CoordSystem& from = job.transform.From();
    if (pass.Moved() == 0 && !foreign.empty()) {
        std::string found;
        long firstLine = 0;
        for (const DxfRewrite::Foreign& f : foreign) {
            if (!found.empty()) found += "; ";
            found += FormatC(TrN("%s value looks like %s (on line %ld)",
                                 "%s values look like %s (the first on line %ld)", static_cast<unsigned long>(f.count)),
                             GroupedCount(f.count).c_str(), ShortName(f).c_str(), f.firstLine);
            if (firstLine == 0) firstLine = f.firstLine;
        }
        return Problem{source, 0,
                       FormatC(Tr("no value of %s; %s. Choose the system the drawing is in as the source."),
                               ShortName(DxfRewrite::Foreign{from, false, 0, 0}).c_str(), found.c_str())};
    }
    Outcome out;
    job.count += pass.Moved();
    for (const DxfRewrite::Foreign& f : foreign)
        out.Notify(FormatC(TrN("%s value of %s was left unmoved (on line %ld) among the points of %s.",
                               "%s values of %s were left unmoved (the first on line %ld) among the points of %s.",
                               static_cast<unsigned long>(f.count)),
                           GroupedCount(f.count).c_str(), ShortName(f).c_str(), f.firstLine,
                           ShortName(DxfRewrite::Foreign{from, false, 0, 0}).c_str()),
                   Tr("Warning"), MessageKind::Warning);
    if (pass.GeoDataLine() > 0) {
        // The definition is copied as it stands: it still names the source system.
        if (named.kind == NamedSystem::Kind::Moved)
            out.Notify(FormatC(Tr("The drawing's geographic location (GEODATA, line %ld) names %s, the source system: "
                                  "its points and north direction were moved, its coordinate system definition was "
                                  "not. Set the location to %s in the CAD program."),
                               pass.GeoDataLine(), named.Text().c_str(), job.transform.To().Name().c_str()),
                       Tr("Warning"), MessageKind::Warning);
        else
            out.Notify(FormatC(Tr("The drawing's geographic location (GEODATA, line %ld) names a coordinate system: "
                                  "its points and north direction were moved, its coordinate system definition was "
                                  "not. Set the location anew in the CAD program."),
                               pass.GeoDataLine()),
                       Tr("Warning"), MessageKind::Warning);
    }
    if (pass.NotMovedCount() > 0) {
        const std::string text =
            from.IsGk()
                ? FormatC(Tr("%ld Rechtswert value(s) of strip %d were not moved (the first on line %ld):\n"
                             "no Hochwert of their own in the same entity, no readable Hochwert or no plausible point."),
                          pass.NotMovedCount(), from.zone, pass.FirstNotMovedLine())
                : FormatC(Tr("%ld easting(s) of UTM zone %d were not moved (the first on line %ld):\n"
                             "no northing of their own in the same entity, no readable northing or no plausible point."),
                          pass.NotMovedCount(), from.zone, pass.FirstNotMovedLine());
        out.Notify(text, Tr("Warning"), MessageKind::Warning);
    }
    return out;
}

}  // namespace mx
