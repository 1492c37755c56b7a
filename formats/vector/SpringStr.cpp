#include "formats/vector/SpringStr.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/io/BlockLines.h"
#include "core/io/CNumber.h"
#include "core/geo/Placement.h"
#include "core/geo/Transformation.h"
#include "core/io/TextFile.h"
#include "formats/vector/SpringNet.h"
#include "core/io/TextBlocks.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

enum class BlockKind { None, OnePoint, TwoPoints, Semicolon };

// The length is tested first because std::string::compare throws when `column` lies beyond the end
// of the line.
bool HasMarker(const std::string& line, size_t column, const char* marker) {
    const size_t n = std::strlen(marker);
    return line.size() >= column + n && line.compare(column, n, marker) == 0;
}

// The kind of block a header line opens, tested in this order, letter case counting.
BlockKind BlockOf(const std::string& line) {
    if (HasMarker(line, 0, "l-kontur") || HasMarker(line, 0, "k-kontur")) return BlockKind::TwoPoints;
    // Columns count from 0, so these markers begin at the sixth character of the line: "12345| gp
    // |" matches.
    if (HasMarker(line, 5, "| gp |") || HasMarker(line, 5, "| gl |") || HasMarker(line, 5, "| gf |"))
        return BlockKind::Semicolon;
    if (HasMarker(line, 5, "| p |") || HasMarker(line, 5, "| l |") || HasMarker(line, 5, "| f |") ||
        HasMarker(line, 0, "p-kontur"))
        return BlockKind::OnePoint;
    return BlockKind::None;
}

// Characters before the line's end (its line feed, or the end of the file).
size_t ContentLength(const std::string& line) {
    return !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
}

// Also true when `from` lies at or beyond the end, so a line that stops after its blank field
// passes. A tab counts as other text.
bool OnlyBlanksFrom(const std::string& line, size_t from) {
    const size_t end = ContentLength(line);
    for (size_t i = from; i < end; ++i)
        if (line[i] != ' ') return false;
    return true;
}

// Columns of the fixed-width points (0-based starts).
constexpr size_t kPrefix = 6;
// ParseFixedCoordinate turns down a shorter field, so this has to stay at its ten characters.
constexpr size_t kField = 10;
// Each start is the one before plus kField: 6, 16, 26, 36, 46. The messages count columns from 1,
// so the field at 6 is named there as columns 7-16.
constexpr size_t kFirstRechts = 6, kFirstHoch = 16, kSecondRechts = 26, kSecondHoch = 36, kAfterSecond = 46;

enum class PointRead { Point, EndWritten, EndDropped, Invalid };

struct FixedPoint {
    double rechts = 0, hoch = 0;
};

// The first point of a fixed-width line, or how the line ends the block: a line of
// fewer than six characters ends it and is written as an empty line; a blank first
// Rechtswert followed by nothing but blanks ends it and is not written.
PointRead ReadFirstPoint(const std::string& line, FixedPoint& p, std::string& why) {
    if (ContentLength(line) < kPrefix) return PointRead::EndWritten;
    // A line of 6 to 15 characters cuts the field short or puts the line feed into it, so it is
    // Invalid even when it holds nothing but blanks.
    switch (ParseFixedCoordinate(FieldOf(line, kFirstRechts, kField), p.rechts)) {
    case FieldRead::Invalid: why = Tr("invalid character in the Rechtswert (columns 7-16)"); return PointRead::Invalid;
    case FieldRead::Blank:
        if (OnlyBlanksFrom(line, kFirstHoch)) return PointRead::EndDropped;
        why = Tr("blank Rechtswert (columns 7-16) followed by other text");
        return PointRead::Invalid;
    case FieldRead::Value: break;
    }
    if (ParseFixedCoordinate(FieldOf(line, kFirstHoch, kField), p.hoch) != FieldRead::Value) {
        why = Tr("missing or invalid Hochwert (columns 17-26)");
        return PointRead::Invalid;
    }
    return PointRead::Point;
}

enum class SemicolonRead { Point, End, OneNumber, NotANumber };

// A semicolon line "%lf;%lf": a number, a semicolon right after it, a second number.
// `secondSemicolon` is where the rest of the line that is kept begins (npos: none).
SemicolonRead ReadSemicolonLine(const std::string& line, FixedPoint& p, size_t& secondSemicolon) {
    const char* start = line.c_str();
    const char* c = start;
    if (!ScanDouble(c, p.rechts)) {
        const char* s = start;
        while (*s && IsScanSpace(*s)) ++s;
        // Reaching line.size() proves that the whole line was white space; a zero byte inside the
        // line stops the scan earlier and gives NotANumber.
        return static_cast<size_t>(s - start) == line.size() ? SemicolonRead::End : SemicolonRead::NotANumber;
    }
    if (*c != ';') return SemicolonRead::OneNumber;
    const size_t firstSemicolon = static_cast<size_t>(c - start);
    ++c;
    if (!ScanDouble(c, p.hoch)) return SemicolonRead::OneNumber;
    // For "3456789.5;5678901.25;12.0" the first semicolon is at 9 and the second at 20, so ";12.0"
    // and the line feed are kept.
    secondSemicolon = line.find(';', firstSemicolon + 1);
    return SemicolonRead::Point;
}

const char* SemicolonProblem(SemicolonRead r) {
    return r == SemicolonRead::OneNumber
               ? Tr("a line of a semicolon block holds only one number")
               : Tr("a line of a semicolon block begins with neither a number nor white space");
}

// What the structure file holds when its first point is no coordinate of the source
// system: the system most of its points fit ("no value of strip 3; 2135 values look like
// UTM zone 32 (the first on line 6)"), or empty when a point is of the source system or
// none fits another. Reading stops at the first line that cannot be read.
std::string SurveyOf(const std::string& path, const CoordSystem& from) {
    LineReader in;
    if (!in.Open(path)) return std::string();
    ValueSurvey survey(from);
    std::string line, why;
    long lineNo = 0;
    auto next = [&] {
        if (!in.ReadLine(line)) return false;
        ++lineNo;
        return true;
    };
    for (int i = 1; i <= 4; ++i)
        if (!next()) return std::string();
    while (next()) {
        const BlockKind kind = BlockOf(line);
        if (kind == BlockKind::None) continue;
        for (bool inBlock = true; inBlock;) {
            if (!next()) return survey.Text();
            FixedPoint p;
            if (kind == BlockKind::Semicolon) {
                size_t secondSemicolon = 0;
                const SemicolonRead read = ReadSemicolonLine(line, p, secondSemicolon);
                if (read == SemicolonRead::End) break;
                if (read != SemicolonRead::Point) return survey.Text();
                survey.Add(p.rechts, p.hoch, lineNo);
                continue;
            }
            switch (ReadFirstPoint(line, p, why)) {
            case PointRead::Invalid: return survey.Text();
            case PointRead::EndWritten:
            case PointRead::EndDropped: inBlock = false; continue;
            case PointRead::Point: break;
            }
            survey.Add(p.rechts, p.hoch, lineNo);
            if (kind != BlockKind::TwoPoints) continue;
            FixedPoint second;
            if (ParseFixedCoordinate(FieldOf(line, kSecondRechts, kField), second.rechts) != FieldRead::Value) break;
            if (ParseFixedCoordinate(FieldOf(line, kSecondHoch, kField), second.hoch) != FieldRead::Value)
                return survey.Text();
            survey.Add(second.rechts, second.hoch, lineNo);
        }
    }
    return survey.Text();
}

// One transformation of a structure file: its files, line count and progress.
class StrRun {
public:
    // The run keeps references into the job, so the job has to outlive it; transformed points
    // count straight into job.count.
    explicit StrRun(TransformJob& job)
        : owner_(job.owner), source_(job.source), target_(job.target), count_(job.count), transform_(job.transform) {}

    Outcome Run();

private:
    // The next line; false at the end of the source, on a read error, or when the user
    // asked to stop.
    bool Read(std::string& line) {
        if (!progress_.Update(position_++)) {
            stopped_ = true;
            return false;
        }
        if (!lines_->Read(line)) return false;
        ++lineNo_;
        return true;
    }
    // Writes text made from the line read last, with that line's line end in place of
    // the line feed the text ends with.
    bool Write(std::string_view text) { return text_.WriteLine(text, lines_->LineEnd()); }
    Outcome Fail(long at, const std::string& what) {
        text_.Flush();
        progress_.End();
        return Problem{source_, at, what};
    }
    Outcome EndOfSource(const char* what) {
        if (stopped_) return Fail(lineNo_, Tr("stopped by the user"));
        const bool failed = lines_ ? lines_->Failed() : in_.Failed();
        return Fail(lineNo_ + 1, failed ? Tr("read error") : what);
    }
    Outcome WriteFailed() {
        progress_.End();
        return Problem{target_, 0, Tr("cannot be written")};
    }
    // Appends a transformed point as "%10.2f%10.2f"; false when a value does not fit its
    // ten columns.
    bool AppendPoint(std::string& text, const FixedPoint& p) {
        double r = 0, h = 0;
        whyAt_ = lineNo_;
        if (!transform_.TransformChecked(p.rechts, p.hoch, r, h)) {
            why_ = Refusal(p);
            return false;
        }
        ++count_;
        // "%10.2f%10.2f"
        const size_t start = text.size();
        for (double v : {r, h}) {
            char digits[400];
            const std::to_chars_result t = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 2);
            AppendRightAligned(text, std::string_view(digits, static_cast<size_t>(t.ptr - digits)), kField);
        }
        if (text.size() - start != 2 * kField) {
            why_ = FormatC(Tr("the transformed point (%.2f, %.2f) does not fit its ten-character fields"), r, h);
            return false;
        }
        return true;
    }
    // Why a point is refused; when it is no coordinate of the source system and nothing
    // was moved yet, what the file holds instead, if that is another system (whyAt_ 0:
    // the whole file).
    std::string Refusal(const FixedPoint& p) {
        if (count_ == 0 && !IsPlausibleIn(transform_.From(), p.rechts, p.hoch)) {
            std::string found = SurveyOf(source_, transform_.From());
            if (!found.empty()) {
                whyAt_ = 0;
                return found;
            }
        }
        whyAt_ = lineNo_;
        return transform_.RefusalText(p.rechts, p.hoch);
    }
    // Each handles the lines after a header up to and including the block's end; result 0
    // when the block ended well.
    Outcome FixedBlock(bool twoPoints);
    Outcome SemicolonBlock();

    ProgressSink* owner_;
    const std::string& source_;
    const std::string& target_;
    long& count_;
    const Transformation& transform_;
    bool stopped_ = false;
    LineReader in_;
    TextWriter out_;
    std::unique_ptr<BlockLines> lines_;  // the lines of in_'s file, after the head
    LineText text_{out_};
    ProgressPhase progress_;
    long lineNo_ = 0;
    long position_ = 0;
    std::string why_;
    long whyAt_ = 0;  // the line why_ is about
};

Outcome StrRun::Run() {
    if (Problem p = OpenSourceAndTarget(in_, out_, source_, target_)) return p;
    const long total = owner_ ? in_.CountLinesAndRewind() + 1 : 0;
    std::string line;
    for (int i = 1; i <= 4; ++i) {
        if (!in_.ReadLineAsIs(line)) return EndOfSource(Tr("the file has fewer than four lines"));
        ++lineNo_;
        if (!out_.WriteRawBytes(line)) return WriteFailed();
    }
    lines_ = std::make_unique<BlockLines>(in_.Handle());
    progress_.Start(owner_, TrMark("SPRING structure/contour file"), TrMark("Transformation..."), total - 4);
    while (Read(line)) {
        if (!Write(line)) return WriteFailed();
        const BlockKind kind = BlockOf(line);
        Outcome rc;
        switch (kind) {
        case BlockKind::None: break;
        case BlockKind::OnePoint: rc = FixedBlock(false); break;
        case BlockKind::TwoPoints: rc = FixedBlock(true); break;
        case BlockKind::Semicolon: rc = SemicolonBlock(); break;
        }
        if (rc.result != 0) return rc;
    }
    if (stopped_) return Fail(lineNo_, Tr("stopped by the user"));
    if (lines_->Failed()) return Fail(lineNo_ + 1, Tr("read error"));
    if (!text_.Flush()) return WriteFailed();
    progress_.End();
    in_.Close();
    if (Problem p = FinishTarget(out_, target_)) return p;
    return Outcome();
}

Outcome StrRun::FixedBlock(bool twoPoints) {
    std::string line, text;
    for (;;) {
        if (!Read(line)) return EndOfSource(Tr("the file ends inside a block"));
        FixedPoint first;
        std::string why;
        switch (ReadFirstPoint(line, first, why)) {
        case PointRead::Invalid: return Fail(lineNo_, why);
        case PointRead::EndWritten: return Write("\n") ? Outcome() : WriteFailed();
        case PointRead::EndDropped: return Outcome();
        case PointRead::Point: break;
        }
        text.assign(line, 0, kPrefix);
        if (!AppendPoint(text, first)) return Fail(whyAt_, why_);
        if (!twoPoints) {
            text.append(line, kFirstHoch + kField, std::string::npos);
            if (!Write(text)) return WriteFailed();
            continue;
        }
        FixedPoint second;
        switch (ParseFixedCoordinate(FieldOf(line, kSecondRechts, kField), second.rechts)) {
        case FieldRead::Invalid: return Fail(lineNo_, Tr("invalid character in the second Rechtswert (columns 27-36)"));
        case FieldRead::Blank:
            if (!OnlyBlanksFrom(line, kSecondHoch))
                return Fail(lineNo_, Tr("blank second Rechtswert (columns 27-36) followed by other text"));
            // A line with its first point only ends the block.
            text.append(line, kSecondRechts, std::string::npos);
            return Write(text) ? Outcome() : WriteFailed();
        case FieldRead::Value: break;
        }
        if (ParseFixedCoordinate(FieldOf(line, kSecondHoch, kField), second.hoch) != FieldRead::Value)
            return Fail(lineNo_, Tr("missing or invalid second Hochwert (columns 37-46)"));
        if (!AppendPoint(text, second)) return Fail(whyAt_, why_);
        text.append(line, kAfterSecond, std::string::npos);
        if (!Write(text)) return WriteFailed();
    }
}

Outcome StrRun::SemicolonBlock() {
    std::string line;
    for (;;) {
        if (!Read(line)) return EndOfSource(Tr("the file ends inside a block"));
        FixedPoint p;
        size_t secondSemicolon = std::string::npos;
        const SemicolonRead read = ReadSemicolonLine(line, p, secondSemicolon);
        if (read == SemicolonRead::End) return Write("\n") ? Outcome() : WriteFailed();
        if (read != SemicolonRead::Point) return Fail(lineNo_, SemicolonProblem(read));
        double r = 0, h = 0;
        if (!transform_.TransformChecked(p.rechts, p.hoch, r, h)) {
            const std::string why = Refusal(p);
            return Fail(whyAt_, why);
        }
        ++count_;
        std::string text;
        AppendFixed6(text, r);
        text += ';';
        AppendFixed6(text, h);
        if (secondSemicolon == std::string::npos) text += '\n';
        else text.append(line, secondSemicolon, std::string::npos);
        if (!Write(text)) return WriteFailed();
    }
}

}  // namespace

Outcome ProbeSpringStr(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    if (Problem p = OpenSource(in, path)) return p;
    std::string line;
    long lineNo = 0;
    auto next = [&] {
        if (!in.ReadLine(line)) return false;
        ++lineNo;
        return true;
    };
    auto missing = [&] {
        return Outcome(Problem{path, lineNo + 1, in.Failed() ? Tr("read error") : Tr("no point in the file")});
    };
    for (int i = 1; i <= 5; ++i)
        if (!next()) return missing();
    for (;;) {
        const BlockKind kind = BlockOf(line);
        if (!next()) return missing();
        if (kind == BlockKind::None) continue;
        // `line` is the first line of a block.
        FixedPoint p;
        if (kind == BlockKind::Semicolon) {
            size_t secondSemicolon = 0;
            const SemicolonRead read = ReadSemicolonLine(line, p, secondSemicolon);
            if (read == SemicolonRead::Point) {
                strip = ProbedStripOf(p.rechts, p.hoch);
                return Outcome();
            }
            if (read != SemicolonRead::End) return Problem{path, lineNo, SemicolonProblem(read)};
        } else {
            std::string why;
            switch (ReadFirstPoint(line, p, why)) {
            case PointRead::Point: strip = ProbedStripOf(p.rechts, p.hoch); return Outcome();
            case PointRead::Invalid: return Problem{path, lineNo, why};
            case PointRead::EndWritten:
            case PointRead::EndDropped: break;
            }
        }
        // The block ended at once: go on with the line after it.
        if (!next()) return missing();
    }
}

Outcome TransformSpringStr(TransformJob& job) {
    StrRun run(job);
    return run.Run();
}

}  // namespace mx
