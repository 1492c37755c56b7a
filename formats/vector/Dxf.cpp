#include "formats/vector/Dxf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/io/CNumber.h"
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
    // The target's length once everything up to the code line is written, at one
    // carriage return more for every bare line feed and before the replacements.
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
            if (!(codeEnd > start && codeEnd[-1] == '\r')) {
                ++bareLineFeeds_;
                lastBareLineFeed_ = base_ + (codeEnd - data);
            }
            tag.value.begin = base_ + (valueStart - data);
            tag.writtenAfterCode = tag.value.begin + bareLineFeeds_;
            if (q == end) {  // the last line, without a line feed
                tag.value.end = base_ + (end - data);
                scan_ = used_;
            } else {
                const bool crlf = q > valueStart && q[-1] == '\r';
                if (!crlf) {
                    ++bareLineFeeds_;
                    lastBareLineFeed_ = base_ + (q - data);
                }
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

    // Lines read so far that end in a line feed without a carriage return before it.
    long long BareLineFeeds() const { return bareLineFeeds_; }

    // The position of the last such line feed, -1 before the first.
    long long LastBareLineFeed() const { return lastBareLineFeed_; }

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
    long long bareLineFeeds_ = 0;
    long long lastBareLineFeed_ = -1;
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

// A point found by the reader: its two value lines and the values read from them.
struct FoundPoint {
    Line x, y;
    double rechts = 0, hoch = 0;
    double rechtsOut = 0, hochOut = 0;  // the point moved, once the work reaches it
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
    bool bareLineFeeds = false;  // whether line feeds without a carriage return may be in it
    std::vector<FoundPoint> points;

    // What the work made: the text and what became of the points.
    std::string out;
    long moved = 0, notMoved = 0, firstNotMoved = 0;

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
void AddReplacement(Chunk& c, const Line& line, double value) {
    Replacement r;
    r.begin = line.begin;
    r.end = line.end;
    size_t n = FormatFixed6Short(r.text, value);
    if (n == 0) {
        c.number.clear();
        AppendFixed6(c.number, value);
        n = std::min(c.number.size(), sizeof r.text);
        std::memcpy(r.text, c.number.data(), n);
    }
    r.length = static_cast<unsigned char>(n);
    auto at = c.replacements.end();
    while (at != c.replacements.begin() && (at - 1)->begin > r.begin) --at;
    c.replacements.insert(at, r);
}

// Copies source bytes; a line feed without a carriage return before it gets one. Every
// piece starts at a line start or at the end of a value's text, so a line feed at its
// very start has none before it.
void CopySource(Chunk& c, long long from, long long to) {
    if (to <= from) return;
    const char* p = c.bytes.data() + (from - c.base);
    const char* const e = c.bytes.data() + (to - c.base);
    if (!c.bareLineFeeds) {
        c.out.append(p, static_cast<size_t>(e - p));
        return;
    }
    const char* const first = p;
    while (p < e) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
        if (!lf) {
            c.out.append(p, static_cast<size_t>(e - p));
            break;
        }
        c.out.append(p, static_cast<size_t>(lf - p));
        if (!(lf > first && lf[-1] == '\r')) c.out.push_back('\r');
        c.out.push_back('\n');
        p = lf + 1;
    }
}

// The work on a chunk: moves its points and makes its text with the new values in place.
void RewriteChunk(const Transformation& t, Chunk& c) {
    MovePoints(t, c.points);
    c.out.clear();
    c.replacements.clear();
    c.moved = c.notMoved = c.firstNotMoved = 0;
    for (const FoundPoint& p : c.points) {
        if (!IsPlausibleIn(t.To(), p.rechtsOut, p.hochOut)) {
            ++c.notMoved;
            if (c.firstNotMoved == 0 || p.x.number < c.firstNotMoved) c.firstNotMoved = p.x.number;
            continue;
        }
        AddReplacement(c, p.x, p.rechtsOut);
        AddReplacement(c, p.y, p.hochOut);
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
        progress_.Start(owner, "AutoCAD-DXF", "Transformieren...", static_cast<long>(length_));
        scale_ = ProgressScale::ForTotal(static_cast<long>(length_));
        auto read = [this](Chunk& c) { return NextChunk(c); };
        auto work = [this](Chunk& c) { RewriteChunk(transform_, c); };
        auto write = [this](Chunk& c) {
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

private:
    // Reads tags until a piece of the source is handed on into `c`; false once all is.
    bool NextChunk(Chunk& c) {
        chunk_ = &c;
        produced_ = false;
        while (!produced_ && !ended_) ReadTag();
        if (!produced_ && ended_ && !finalHanded_) {
            finalHanded_ = true;
            if (!stopped_) {
                pairing_.EndEntity([this](const OpenX& o) { NotMoved(o.value.number); });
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
            pairing_.EndEntity([this](const OpenX& o) { NotMoved(o.value.number); });
            return;
        }
        int kind = XKind(t.code);
        if (kind >= 0) {
            OnX(kind, t.value);
        } else if ((kind = YKind(t.code)) >= 0) {
            OnY(kind, t.value);
        }
        if (pairing_.AnyWaiting()) pairing_.Expire(tag_, [this](const OpenX& o) { NotMoved(o.value.number); });
    }

    void OnX(int kind, const Line& value) {
        OpenX open;
        const XValue what = ClassifyX(in_.At(value.begin), in_.At(value.end), form_, open.x, open.digit);
        if (what == XValue::Unreadable) NotMoved(value.number);
        open.value = value;
        open.tag = tag_;
        open.waiting = what == XValue::Rechtswert;
        pairing_.AddX(kind, open);
    }

    void OnY(int kind, const Line& value) {
        OpenX open;
        if (!pairing_.TakeX(kind, open)) return;
        double y = 0;
        const bool read = ParseValue(in_.At(value.begin), in_.At(value.end), y);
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
        found_.push_back(p);
    }

    void NotMoved(long line) {
        ++notMoved_;
        if (firstNotMoved_ == 0 || line < firstNotMoved_) firstNotMoved_ = line;
    }

    // Where the next piece may end: before the oldest X still waiting (everything read
    // when none waits), and never between the X and the Y of a point found.
    long long SafeEnd() const {
        long long end = pairing_.AnyWaiting() ? pairing_.OldestWaiting().value.begin : in_.Position();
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
        c.bareLineFeeds = in_.LastBareLineFeed() >= handed_;
        auto within = std::stable_partition(found_.begin(), found_.end(),
                                            [end](const FoundPoint& p) { return p.y.begin < end; });
        c.points.assign(found_.begin(), within);
        found_.erase(found_.begin(), within);
        in_.keep = end;
        c.base = in_.TradeBuffer(c.bytes);
        handed_ = end;
        produced_ = true;
        // Room for a carriage return on every line and longer numbers, taken here rather
        // than by the work, so that the text is not moved while it grows.
        c.out.reserve(static_cast<size_t>(end - c.begin) * 3 / 2 + 4096);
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
    long long handed_ = 0;           // the source before this position is handed on
    long tag_ = 0;
    long notMoved_ = 0, firstNotMoved_ = 0;                // found so by the reader
    long moved_ = 0, notMovedLater_ = 0, firstNotMovedLater_ = 0;  // by the work, as written
};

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
    Tag t;
    long tag = 0;
    while (in.Next(t, keepNothing)) {
        ++tag;
        if (!t.hasValue) break;
        const int groupCode = t.code;
        const Line& value = t.value;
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
                    return 0;
                }
                if (open.form == &kAnyUtmPrefixed && IsProbedUtmZone(open.digit) &&
                    IsPlausibleIn(CoordSystem::Utm(open.digit, true), open.x, y)) {
                    strip = open.digit;
                    return 0;
                }
                if (open.form == &kUtmPlain && IsPlausibleIn(CoordSystem::Utm(32), open.x, y)) {
                    strip = kProbedUtmZoneUnknown;
                    return 0;
                }
            }
        }
        if (pairing.AnyWaiting()) pairing.Expire(tag, ignore);
    }
    if (in.Failed()) return Outcome(2, Problem{path, in.LinesRead() + 1, Tr("read error")});
    return Outcome(3, Problem{path, 0,
                              Tr("no point in the drawing (a Rechtswert of seven digits, or a UTM easting of six "
                                 "digits or of eight with the zone in front, under group code 10 to 18 or 1010/1011 "
                                 "with its Hochwert under 20 to 28 or 1020/1021)")});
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
    Outcome out;
    job.count += pass.Moved();
    if (pass.NotMovedCount() > 0) {
        const CoordSystem& from = job.transform.From();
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
