#include "formats/vector/Dxf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CNumber.h"
#include "core/GkStripTransform.h"
#include "core/Messages.h"
#include "core/Problem.h"
#include "core/TextBlocks.h"
#include "core/TextFile.h"

namespace mx {
namespace {

constexpr int kAnyStrip = -1;      // the probe: every strip digit is accepted
constexpr int kNoStripDigit = -2;  // a strip of other than one digit: no value matches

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

// A group-code line: an integer with blanks around it ("10", " 10", "010", "10 ").
int ParseGroupCode(const char* p, const char* e) {
    while (p < e && IsBlank(*p)) ++p;
    while (e > p && IsBlank(e[-1])) --e;
    bool negative = false;
    if (p < e && (*p == '-' || *p == '+')) negative = *p++ == '-';
    if (p == e || e - p > 9) return kNoCode;
    int code = 0;
    for (; p < e; ++p) {
        if (!IsDigit(*p)) return kNoCode;
        code = code * 10 + (*p - '0');
    }
    return negative ? -code : code;
}

// A value line that holds one number and nothing else but blanks around it.
bool ParseValue(const char* p, const char* e, double& value) {
    while (p < e && IsBlank(*p)) ++p;
    while (e > p && IsBlank(e[-1])) --e;
    if (p < e && *p == '+') ++p;
    if (p == e || !(IsDigit(*p) || *p == '.' || *p == '-')) return false;  // no "inf", "nan", hex
    if (*p == '-' && (p + 1 == e || !(IsDigit(p[1]) || p[1] == '.'))) return false;
    const std::from_chars_result r = std::from_chars(p, e, value);
    return r.ec == std::errc() && r.ptr == e && std::isfinite(value);
}

// What an X value is to the transformer.
enum class XValue {
    Other,       // not a Rechtswert of the strip: copied, never counted
    Rechtswert,  // seven digits, the strip's digit first, readable: moved with its Y
    Unreadable,  // begins like a Rechtswert of the strip but is not a number: counted
};

// A Rechtswert: seven digits before the decimal point (or the end), the first of them
// `stripDigit` (any digit for kAnyStrip). `digit` receives the first digit.
XValue ClassifyX(const char* p, const char* e, int stripDigit, double& x, int& digit) {
    if (stripDigit == kNoStripDigit) return XValue::Other;
    while (p < e && IsBlank(*p)) ++p;
    if (e - p < 7 || !IsDigit(*p)) return XValue::Other;
    if (stripDigit != kAnyStrip && *p != stripDigit) return XValue::Other;
    for (int i = 1; i < 7; ++i)
        if (!IsDigit(p[i])) return XValue::Other;
    if (p + 7 < e && IsDigit(p[7])) return XValue::Other;  // eight digits or more
    digit = *p - '0';
    return ParseValue(p, e, x) ? XValue::Rechtswert : XValue::Unreadable;
}

// The digit a Rechtswert of the source strip begins with; a strip number of other than
// one digit matches no value.
int StripDigitOfMeridian(double meridianFrom) {
    const double strip = std::trunc(meridianFrom / 3.0);
    if (!(strip >= 0 && strip <= 9)) return kNoStripDigit;
    return '0' + static_cast<int>(strip);
}

// Gauss–Krüger coordinates that can be a point of the strip of `meridian`: finite, the
// Rechtswert within 500 km of the strip's false easting, the Hochwert between the
// equator and 10,000 km.
bool IsPlausiblePoint(double rechts, double hoch, double meridian) {
    const double falseEasting = meridian / 3.0 * 1000000.0 + 500000.0;
    return std::isfinite(rechts) && std::isfinite(hoch) && std::fabs(rechts - falseEasting) <= 500000.0 &&
           hoch >= 0.0 && hoch <= 10000000.0;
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

// Reads the source in large blocks and hands out its lines. Bytes from `keep` on stay
// in the buffer, so that a writer can copy them later; before the buffer is refilled,
// `BeforeRefill` may move `keep` forward.
class DxfLines {
public:
    explicit DxfLines(size_t blockSize = 1 << 18) : buffer_(blockSize) {}
    ~DxfLines() { Close(); }
    DxfLines(const DxfLines&) = delete;
    DxfLines& operator=(const DxfLines&) = delete;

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

    // The next line; false at the end of the source or on a read error.
    template <class BeforeRefill>
    bool Next(Line& line, BeforeRefill&& beforeRefill) {
        size_t searched = scan_;
        for (;;) {
            const char* data = buffer_.data();
            const void* lf = std::memchr(data + searched, '\n', used_ - searched);
            if (lf) {
                const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - data);
                line.begin = base_ + static_cast<long long>(scan_);
                const bool crlf = at > scan_ && data[at - 1] == '\r';
                line.end = base_ + static_cast<long long>(crlf ? at - 1 : at);
                if (!crlf) ++bareLineFeeds_;
                line.number = ++lineNo_;
                scan_ = at + 1;
                return true;
            }
            if (eof_) {
                if (scan_ == used_) return false;
                line.begin = base_ + static_cast<long long>(scan_);  // the last line, without a line feed
                line.end = base_ + static_cast<long long>(used_);
                line.number = ++lineNo_;
                scan_ = used_;
                return true;
            }
            const size_t pending = used_ - scan_;
            beforeRefill();
            Refill();
            searched = scan_ + pending;
        }
    }

    // The bytes [from, to) of the source, while they are in the buffer.
    const char* At(long long position) const { return buffer_.data() + (position - base_); }
    long long Position() const { return base_ + static_cast<long long>(scan_); }

    // Lines that end in a line feed without a carriage return before it.
    long long BareLineFeeds() const { return bareLineFeeds_; }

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
        if (used_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        const size_t got = file_ ? std::fread(buffer_.data() + used_, 1, buffer_.size() - used_, file_) : 0;
        if (got == 0) {
            eof_ = true;
            if (file_ && std::ferror(file_)) failed_ = true;
        }
        used_ += got;
    }

    FILE* file_ = nullptr;
    std::vector<char> buffer_;
    size_t used_ = 0, scan_ = 0;
    long long base_ = 0;  // the file position of buffer_[0]
    long lineNo_ = 0;
    long long bareLineFeeds_ = 0;
    bool eof_ = false, failed_ = false;
};

// An X value waiting for its Y, or (waiting == false) an X whose Y is to be passed by.
struct OpenX {
    Line value;
    long tag = 0;
    double x = 0;
    int digit = 0;  // the first digit of the Rechtswert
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

// Pairs the X and Y tags of the point codes within an entity. `Resolve(open, y)` is
// called for a waiting X and its Y tag, `GiveUp(open)` for a waiting X without one.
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

// A value line to be written in place of the source's text (the line end stays).
struct Replacement {
    long long begin = 0, end = 0;
    char text[48];
    unsigned char length = 0;
};

// The transformer's pass over the drawing.
class DxfRewrite {
public:
    explicit DxfRewrite(const GkStripTransform& transform)
        : transform_(transform), stripDigit_(StripDigitOfMeridian(transform.MeridianFrom())),
          staging_(new char[kStaging]) {}

    // Opens the source and takes its length, before the target is created.
    bool Open(const std::string& source) {
        if (!in_.Open(source)) return false;
        length_ = in_.SizeInBytes();
        return true;
    }
    bool Create(const std::string& target) { return out_.Create(target); }

    // Reads the whole source and writes the target; the result as TransformDxf's.
    void Run(ProgressSink* owner) {
        progress_.Start(owner, "AutoCAD-DXF", "Transformieren...", static_cast<long>(length_));
        scale_ = ProgressScale::ForTotal(static_cast<long>(length_));
        auto beforeRefill = [this] { Flush(SafeEnd()); };
        Line code, value;
        while (good_ && in_.Next(code, beforeRefill)) {
            ++tag_;
            const int groupCode = ParseGroupCode(in_.At(code.begin), in_.At(code.end));
            ShowProgress();
            if (!in_.Next(value, beforeRefill)) break;
            if (EndsAnEntity(groupCode)) {
                pairing_.EndEntity([this](const OpenX& o) { NotMoved(o.value.number); });
                continue;
            }
            int kind = XKind(groupCode);
            if (kind >= 0) {
                OnX(kind, value);
            } else if ((kind = YKind(groupCode)) >= 0) {
                OnY(kind, value);
            }
            if (pairing_.AnyWaiting())
                pairing_.Expire(tag_, [this](const OpenX& o) { NotMoved(o.value.number); });
        }
        pairing_.EndEntity([this](const OpenX& o) { NotMoved(o.value.number); });
        Flush(in_.Position());
        WriteStaged();
        const long position = static_cast<long>(std::min(out_.BytesWritten(), length_));
        if (scale_.Scaled(position) > shown_) progress_.Update(position);
        progress_.End();
    }

    bool ReadFailed() const { return in_.Failed(); }
    long LinesRead() const { return in_.LinesRead(); }
    bool CloseTarget() {
        in_.Close();
        const bool closed = out_.Close();
        return good_ && closed;
    }
    long Moved() const { return moved_; }
    long NotMovedCount() const { return notMoved_; }
    long FirstNotMovedLine() const { return firstNotMoved_; }

private:
    static constexpr size_t kStaging = 1 << 18;

    void OnX(int kind, const Line& value) {
        OpenX open;
        const XValue what = ClassifyX(in_.At(value.begin), in_.At(value.end), stripDigit_, open.x, open.digit);
        if (what == XValue::Unreadable) NotMoved(value.number);
        open.value = value;
        open.tag = tag_;
        open.waiting = what == XValue::Rechtswert;
        pairing_.AddX(kind, open);
    }

    void OnY(int kind, const Line& value) {
        OpenX open;
        if (!pairing_.TakeX(kind, open)) return;
        double y = 0, rechts = 0, hoch = 0;
        if (!ParseValue(in_.At(value.begin), in_.At(value.end), y) ||
            !IsPlausiblePoint(open.x, y, transform_.MeridianFrom())) {
            NotMoved(open.value.number);
            return;
        }
        transform_.Transform(open.x, y, rechts, hoch);
        if (!IsPlausiblePoint(rechts, hoch, transform_.MeridianTo())) {
            NotMoved(open.value.number);
            return;
        }
        Replace(open.value, rechts);
        Replace(value, hoch);
        ++moved_;
    }

    void NotMoved(long line) {
        ++notMoved_;
        if (firstNotMoved_ == 0 || line < firstNotMoved_) firstNotMoved_ = line;
    }

    // Keeps the replacements ordered by position: the Y of a pair can come after the X of
    // the next one (10, 11, 20, 21).
    void Replace(const Line& line, double value) {
        Replacement r;
        r.begin = line.begin;
        r.end = line.end;
        number_.clear();
        AppendFixed6(number_, value);
        r.length = static_cast<unsigned char>(std::min(number_.size(), sizeof r.text));
        std::memcpy(r.text, number_.data(), r.length);
        delta_ += static_cast<long long>(r.length) - (r.end - r.begin);
        auto at = replacements_.end();
        while (at != replacements_.begin() && (at - 1)->begin > r.begin) --at;
        replacements_.insert(at, r);
    }

    // Where the writer may go up to: the start of the oldest X still waiting, otherwise
    // everything read.
    long long SafeEnd() const {
        return pairing_.AnyWaiting() ? pairing_.OldestWaiting().value.begin : in_.Position();
    }

    // Writes the source's bytes up to `end` with the replacements in it.
    void Flush(long long end) {
        size_t done = 0;
        for (; done < replacements_.size() && replacements_[done].begin < end; ++done) {
            const Replacement& r = replacements_[done];
            CopySource(flushed_, r.begin);
            Stage(r.text, r.length);
            flushed_ = r.end;
        }
        replacements_.erase(replacements_.begin(), replacements_.begin() + static_cast<long>(done));
        CopySource(flushed_, end);
        flushed_ = end;
        in_.keep = end;
    }

    // Copies source bytes; a line feed without a carriage return before it gets one.
    void CopySource(long long from, long long to) {
        if (to <= from) return;
        const char* p = in_.At(from);
        const char* e = in_.At(to);
        if (in_.BareLineFeeds() == bareWritten_) {
            Stage(p, static_cast<size_t>(e - p));
        } else {
            while (p < e) {
                const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
                if (!lf) {
                    Stage(p, static_cast<size_t>(e - p));
                    break;
                }
                const char before = lf > p ? lf[-1] : lastByte_;
                Stage(p, static_cast<size_t>(lf - p));
                if (before != '\r') {
                    Stage("\r\n", 2);
                    ++bareWritten_;
                } else {
                    Stage("\n", 1);
                }
                p = lf + 1;
            }
        }
        lastByte_ = e[-1];
    }

    void Stage(const char* bytes, size_t n) {
        if (used_ + n > kStaging) {
            WriteStaged();
            if (n > kStaging) {
                if (!out_.WriteRawBytes(std::string_view(bytes, n))) good_ = false;
                return;
            }
        }
        std::memcpy(staging_.get() + used_, bytes, n);
        used_ += n;
    }

    void WriteStaged() {
        if (used_ > 0 && !out_.WriteRawBytes(std::string_view(staging_.get(), used_))) good_ = false;
        used_ = 0;
    }

    // The position after a group-code line is what the target holds once everything
    // before it is written; only positions that move the bar are handed on.
    void ShowProgress() {
        long long position = in_.Position() + in_.BareLineFeeds() + delta_;
        if (position < nextProgress_) return;
        position = std::min(position, length_);
        const long scaled = scale_.Scaled(static_cast<long>(position));
        if (scaled > shown_) {
            shown_ = scaled;
            progress_.Update(static_cast<long>(position));
        }
        nextProgress_ = static_cast<long long>(shown_ + 1) * scale_.divisor;
    }

    const GkStripTransform& transform_;
    const int stripDigit_;
    long long length_ = 0;
    DxfLines in_;
    TextWriter out_;
    ProgressPhase progress_;
    ProgressScale scale_;
    long shown_ = -1;
    long long nextProgress_ = 0;

    PointPairing pairing_;
    std::vector<Replacement> replacements_;
    std::string number_;
    long long delta_ = 0;  // bytes the replacements added so far
    long tag_ = 0;

    std::unique_ptr<char[]> staging_;
    size_t used_ = 0;
    long long flushed_ = 0;      // source bytes before this one are written
    long long bareWritten_ = 0;  // bare line feeds written with their carriage return
    char lastByte_ = '\0';
    bool good_ = true;

    long moved_ = 0, notMoved_ = 0, firstNotMoved_ = 0;
};

}  // namespace

int ProbeDxf(const std::string& path, int& strip) {
    if (IsBinaryDxf(path)) {
        NoteProblem(path, 0, "a binary DXF; only drawings in ASCII form are handled");
        return 2;
    }
    DxfLines in;
    if (!in.Open(path)) {
        NoteProblem(path, 0, "cannot be opened");
        return 1;
    }
    // The first point: a Rechtswert of any strip under an X code with a readable,
    // plausible Hochwert under its partner code in the same entity.
    PointPairing pairing;
    auto keepNothing = [&in] { in.keep = in.Position(); };
    auto ignore = [](const OpenX&) {};
    Line code, value;
    long tag = 0;
    while (in.Next(code, keepNothing)) {
        ++tag;
        const int groupCode = ParseGroupCode(in.At(code.begin), in.At(code.end));
        if (!in.Next(value, keepNothing)) break;
        if (EndsAnEntity(groupCode)) {
            pairing.EndEntity(ignore);
            continue;
        }
        int kind = XKind(groupCode);
        if (kind >= 0) {
            OpenX open;
            open.tag = tag;
            open.waiting =
                ClassifyX(in.At(value.begin), in.At(value.end), kAnyStrip, open.x, open.digit) == XValue::Rechtswert;
            pairing.AddX(kind, open);
        } else if ((kind = YKind(groupCode)) >= 0) {
            OpenX open;
            double y = 0;
            if (pairing.TakeX(kind, open) && ParseValue(in.At(value.begin), in.At(value.end), y) &&
                IsPlausiblePoint(open.x, y, open.digit * 3.0)) {
                strip = open.digit;
                return 0;
            }
        }
        if (pairing.AnyWaiting()) pairing.Expire(tag, ignore);
    }
    if (in.Failed()) {
        NoteProblem(path, in.LinesRead() + 1, "read error");
        return 2;
    }
    NoteProblem(path, 0,
                "no point in the drawing (a Rechtswert of seven digits under group code 10 to 18 or 1010/1011 "
                "with its Hochwert under 20 to 28 or 1020/1021)");
    return 3;
}

int TransformDxf(ProgressSink* owner, const std::string& source, const std::string& target,
                 const GkStripTransform& transform, long& count) {
    if (IsBinaryDxf(source)) {
        NoteProblem(source, 0, "a binary DXF; only drawings in ASCII form are handled");
        return 1;
    }
    DxfRewrite pass(transform);
    if (!pass.Open(source)) {
        NoteProblem(source, 0, "cannot be opened");
        return 1;
    }
    if (!pass.Create(target)) {
        NoteProblem(target, 0, "cannot be created");
        return 1;
    }
    pass.Run(owner);
    const bool readError = pass.ReadFailed();
    const bool written = pass.CloseTarget();
    if (readError) {
        NoteProblem(source, pass.LinesRead() + 1, "read error");
        return 2;
    }
    if (!written) {
        NoteProblem(target, 0, "could not be written completely");
        return 2;
    }
    count += pass.Moved();
    if (pass.NotMovedCount() > 0) {
        const int strip = static_cast<int>(std::trunc(transform.MeridianFrom() / 3.0));
        ShowMessage(FormatC("%ld Rechtswert(e) des Streifens %d wurden nicht transformiert (erster in Zeile %ld):\n"
                            "kein zugeh\xc3\xb6riger Hochwert im selben Objekt, kein lesbarer Hochwert oder kein "
                            "plausibler Punkt.",
                            pass.NotMovedCount(), strip, pass.FirstNotMovedLine()),
                    "Warnung", MessageKind::Warning);
    }
    return 0;
}

int TransformDxf(ProgressSink* owner, const std::string& source, const std::string& target, double meridianFrom,
                 double meridianTo, double a, double b, long& count) {
    GkStripTransform transform;
    if (transform.Init(meridianFrom, meridianTo, a, b) != 0) {
        NoteProblem(source, 0, "the strips are not neighbours");
        return 1;
    }
    return TransformDxf(owner, source, target, transform, count);
}

}  // namespace mx
