#include "formats/vector/Generate.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/io/CNumber.h"
#include "core/geo/Placement.h"
#include "core/geo/Transformation.h"
#include "core/io/TextFile.h"
#include "core/run/ParallelBlocks.h"
#include "core/run/TextRun.h"
#include "core/io/TextBlocks.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

// Passes what separates two fields of a point, vertex or identifier line: blanks or
// tabs, and at most one comma among them. ARC/INFO writes blanks; files from other
// programs often use commas.
void SkipSeparator(const char*& c) {
    while (*c == ' ' || *c == '\t') ++c;
    if (*c != ',') return;
    ++c;
    while (*c == ' ' || *c == '\t') ++c;
}

// The parts of a point or vertex line: identifier (where asked for), Rechtswert and
// Hochwert, the fields separated as SkipSeparator() allows, and where the rest of the
// line starts (a height, further numbers, a comment: copied as written, with what
// separates it from the Hochwert).
struct PointLine {
    long id = 0;
    double rechts = 0, hoch = 0;
    size_t restAt = 0;
    int values = 0;  // how many conversions succeeded
};

PointLine ParsePointLine(const std::string& line, bool withId) {
    PointLine p;
    const char* c = line.c_str();
    if (withId) {
        if (!ScanLong(c, p.id)) return p;
        ++p.values;
    }
    const char* const end = line.c_str() + line.size();
    SkipSeparator(c);
    if (!ScanDoubleIn(c, end, p.rechts)) return p;
    ++p.values;
    SkipSeparator(c);
    if (!ScanDoubleIn(c, end, p.hoch)) return p;
    ++p.values;
    p.restAt = static_cast<size_t>(c - line.c_str());
    return p;
}

// Opens the run and starts its one progress phase over the source's lines.
// The problem when either file cannot be opened.
Problem StartGenerateRun(TextRun& run, const char* title) {
    if (Problem p = run.Open()) return p;
    run.StartPhase(title, TrMark("Transformation..."), run.CountLinesForProgress(1));
    return Problem();
}

// The problem of a file that cannot be opened, with the system's reason.
Problem CannotOpen(const std::string& path) {
    return Problem{path, 0, FormatC(Tr("cannot be opened (%s)"), std::strerror(errno))};
}

}  // namespace

int DetectGenerateKind(const std::string& path) {
    LineReader in;
    std::string line;
    if (!in.Open(path) || !in.ReadLine(line)) return 0;
    NormaliseExponents(line);
    const PointLine p = ParsePointLine(line, true);
    if (p.values == 3) return 1;
    if (p.values == 1) return 2;
    return 0;
}

Outcome ProbeGeneratePoints(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    std::string line;
    if (!in.Open(path)) return CannotOpen(path);
    if (!in.ReadLine(line)) return Problem{path, 1, in.Failed() ? Tr("read error") : Tr("the file is empty")};
    NormaliseExponents(line);
    const PointLine p = ParsePointLine(line, true);
    if (p.values < 2) return Problem{path, 1, Tr("not a point line (identifier, Rechtswert, Hochwert)")};
    strip = ProbedStripOf(p.rechts, p.hoch);
    return Outcome();
}

Outcome ProbeGenerateLines(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    std::string line;
    long lineNo = 0;
    auto next = [&] {
        if (!in.ReadLine(line)) return false;
        ++lineNo;
        return true;
    };
    if (!in.Open(path)) return CannotOpen(path);
    // Walks the records as the transformer does, so that only a vertex line (two
    // numbers) gives the strip, never an identifier line.
    for (;;) {
        if (!next() || IsEndLine(line)) return Problem{path, lineNo, Tr("no vertex in the line file")};
        long id = 0;
        const char* c = line.c_str();
        if (!ScanLong(c, id)) return Problem{path, lineNo, Tr("not an identifier line")};
        if (!next()) return Problem{path, lineNo + 1, Tr("the record has no END line")};
        if (IsEndLine(line)) continue;
        NormaliseExponents(line);
        const PointLine p = ParsePointLine(line, false);
        if (p.values < 2) return Problem{path, lineNo, Tr("not a vertex line (Rechtswert, Hochwert)")};
        strip = ProbedStripOf(p.rechts, p.hoch);
        return Outcome();
    }
}

Outcome ProbeGenerate(const std::string& path, const FormatParams& params, int& strip) {
    switch (DetectGenerateKind(path)) {
    case 1: return ProbeGeneratePoints(path, params, strip);
    case 2: return ProbeGenerateLines(path, params, strip);
    default: break;
    }
    LineReader in;
    std::string line;
    if (!in.Open(path)) return CannotOpen(path);
    if (!in.ReadLine(line)) return Problem{path, 1, in.Failed() ? Tr("read error") : Tr("the file is empty")};
    return Problem{path, 1,
                   Tr("neither a point file (identifier, Rechtswert, Hochwert) nor a line file (an identifier alone "
                      "on the first line)")};
}

namespace {

// Where a line stands in a line file: at the start of a record (an identifier line or
// the final END follows), inside one (a vertex line or the record's END follows), or
// after the final END (in a point file: after its END), where nothing more is read.
enum class GenerateState : unsigned char { RecordStart, InRecord, Done };

// A line of a block between reading and writing: an END line (copied), an identifier
// line, or a point (or vertex) whose coordinates are moved with those of its neighbours.
struct PendingLine {
    enum Kind : unsigned char { End, Identifier, Point } kind = End;
    unsigned at = 0;             // the line, from 0 in the block
    long id = 0;                 // identifier lines, and points of a point file
    size_t textAt = 0, textLength = 0;  // END: the line; point: what follows the Hochwert
    std::string_view lineEnd;           // identifier and point lines: the line's own
};

// A block of source lines and what the work made of it.
struct GenerateBlock {
    std::vector<char> text;  // whole lines of the source
    GenerateState start = GenerateState::RecordStart;

    std::string out;                   // the rewritten lines, each with its own line end
    std::vector<unsigned> pointLines;  // the line (from 0 in the block) of each point moved
    unsigned lines = 0;                // lines handled: all, or up to the failing or last END one
    GenerateState end = GenerateState::RecordStart;
    bool failed = false;
    std::string problem;
    bool pointRefused = false;  // the failure is a point that is no coordinate of the source

    // Scratch of the work: one line, and the lines read but not yet written.
    std::string line;
    std::vector<PendingLine> pending;
    std::vector<double> rechts, hoch, rechtsOut, hochOut;
};

constexpr size_t kPointsAtOnce = 256;

// Reads the lines of the block from `p` on into b.pending, up to kPointsAtOnce points,
// the END that ends the data, or a line that fails (b.failed, b.lines counting it).
void ReadPending(GenerateBlock& b, const char*& p, bool points, GenerateState& state) {
    const char* const begin = b.text.data();
    const char* const e = begin + b.text.size();
    std::string& line = b.line;
    size_t count = 0;
    while (count < kPointsAtOnce && state != GenerateState::Done) {
        const char* const lineStart = p;
        if (!NextLineOf(p, e, line)) return;
        PendingLine item;
        item.at = b.lines++;
        item.lineEnd = LineEndOf(std::string_view(lineStart, static_cast<size_t>(p - lineStart)));
        if (IsEndLine(line)) {
            item.textAt = static_cast<size_t>(lineStart - begin);
            item.textLength = static_cast<size_t>(p - lineStart);
            b.pending.push_back(item);
            state = points || state == GenerateState::RecordStart ? GenerateState::Done : GenerateState::RecordStart;
            continue;
        }
        if (!points && state == GenerateState::RecordStart) {
            const char* c = line.c_str();
            if (!ScanLong(c, item.id)) {
                b.failed = true;
                b.problem = Tr("not an identifier line");
                return;
            }
            item.kind = PendingLine::Identifier;
            b.pending.push_back(item);
            state = GenerateState::InRecord;
            continue;
        }
        // Exponents may be written with D; the rest of the line is copied as written.
        if (std::memchr(line.data(), 'D', line.size()) || std::memchr(line.data(), 'd', line.size()))
            NormaliseExponents(line);
        const PointLine pl = ParsePointLine(line, points);
        if (pl.values < (points ? 3 : 2)) {
            b.failed = true;
            b.problem = points ? Tr("not a point line (identifier, Rechtswert, Hochwert)")
                               : Tr("not a vertex line (Rechtswert, Hochwert)");
            return;
        }
        size_t restEnd = line.size();
        if (restEnd > pl.restAt && line[restEnd - 1] == '\n') --restEnd;
        item.kind = PendingLine::Point;
        item.id = pl.id;
        item.textAt = static_cast<size_t>(lineStart - begin) + pl.restAt;
        item.textLength = restEnd > pl.restAt ? restEnd - pl.restAt : 0;
        b.pending.push_back(item);
        b.rechts[count] = pl.rechts;
        b.hoch[count] = pl.hoch;
        ++count;
        state = GenerateState::InRecord;
    }
}

// Moves the points of b.pending and writes its lines; false at the first point that
// cannot be moved (b.failed, b.lines up to its line).
bool WritePending(GenerateBlock& b, const Transformation& t, bool points) {
    size_t n = 0;
    for (const PendingLine& item : b.pending) n += item.kind == PendingLine::Point;
    const size_t moved = t.TransformMany(b.rechts.data(), b.hoch.data(), b.rechtsOut.data(), b.hochOut.data(), n);
    size_t k = 0;
    for (const PendingLine& item : b.pending) {
        switch (item.kind) {
        case PendingLine::End:
            b.out.append(b.text.data() + item.textAt, item.textLength);  // as read
            break;
        case PendingLine::Identifier:
            AppendLongPadded(b.out, item.id, 10);
            b.out += item.lineEnd;
            break;
        case PendingLine::Point: {
            const double r = b.rechts[k], h = b.hoch[k];
            // TransformChecked()'s tests, as the table and drawing formats make them.
            if (!IsPlausibleIn(t.From(), r, h) || k >= moved || !IsPlausibleIn(t.To(), b.rechtsOut[k], b.hochOut[k])) {
                b.failed = true;
                b.problem = t.RefusalText(r, h);
                b.pointRefused = !IsPlausibleIn(t.From(), r, h);
                b.lines = item.at + 1;
                return false;
            }
            if (points) AppendLongPadded(b.out, item.id, 10);
            AppendFixed6Padded(b.out, b.rechtsOut[k], 28);
            AppendFixed6Padded(b.out, b.hochOut[k], 28);
            b.out.append(b.text.data() + item.textAt, item.textLength);
            b.out += item.lineEnd;
            b.pointLines.push_back(item.at);
            ++k;
            break;
        }
        }
    }
    return true;
}

// Rewrites the lines of a block, starting in `b.start`, up to the first one that fails or
// ends the file's data. The points go a few hundred at a time through TransformMany; a
// line that cannot be read ends the block after the lines before it were written.
void RewriteBlock(GenerateBlock& b, const Transformation& t, bool points) {
    b.out.clear();
    b.pointLines.clear();
    b.lines = 0;
    b.failed = false;
    b.pointRefused = false;
    for (std::vector<double>* v : {&b.rechts, &b.hoch, &b.rechtsOut, &b.hochOut}) v->resize(kPointsAtOnce);
    GenerateState state = b.start;
    const char* p = b.text.data();
    const char* const e = p + b.text.size();
    while (p < e && state != GenerateState::Done && !b.failed) {
        b.pending.clear();
        ReadPending(b, p, points, state);
        const bool readFailed = b.failed;
        b.failed = false;
        if (!WritePending(b, t, points)) return;
        b.failed = readFailed;
    }
    b.end = state;
}

// The state after the lines of a block of a line file that starts in `state`, read from
// its end: after any line other than END the next one is inside a record (or the file
// fails at that line), and every END after it moves one state on.
GenerateState StateAfter(const std::vector<char>& text, GenerateState state) {
    const char* const begin = text.data();
    const char* stop = begin + text.size();  // the end of the lines not looked at yet
    int ends = 0;
    while (stop > begin) {
        const char* last = stop - 1;  // the line feed of the last line, or its last character
        if (*last == '\n') --last;
        while (last >= begin && *last != '\n') --last;
        const char* lineStart = last + 1;
        const bool isEnd = stop - lineStart >= 3 && std::memcmp(lineStart, "END", 3) == 0;
        if (!isEnd) {
            state = GenerateState::InRecord;
            break;
        }
        ++ends;
        stop = lineStart;
    }
    for (; ends > 0 && state != GenerateState::Done; --ends)
        state = state == GenerateState::InRecord ? GenerateState::RecordStart : GenerateState::Done;
    return state;
}

// What the file holds when its first point is no coordinate of the source system: the
// system most of its points fit ("no value of strip 3; 2135 values look like UTM zone
// 32 ..."), or empty when some point is of the source system or none fits another.
std::string SurveyOf(const std::string& path, const CoordSystem& from, bool points) {
    LineReader in;
    if (!in.Open(path)) return std::string();
    ValueSurvey survey(from);
    std::string line;
    for (long lineNo = 1; in.ReadLine(line); ++lineNo) {
        NormaliseExponents(line);
        const PointLine p = ParsePointLine(line, points);
        if (p.values >= (points ? 3 : 2)) survey.Add(p.rechts, p.hoch, lineNo);
    }
    return survey.Text();
}

// The run both kinds share: blocks of lines rewritten side by side, written in order.
Outcome RunGenerate(TransformJob& job, bool points, const char* title) {
    TextRun run(job);
    if (Problem p = StartGenerateRun(run, title)) return p;
    LineBlockReader in;
    in.Use(run.in.Handle());
    GenerateState next = GenerateState::RecordStart;  // where the next block read starts
    auto read = [&](GenerateBlock& b) {
        if (next == GenerateState::Done || !in.Next(b.text)) return false;
        b.start = next;
        if (!points) next = StateAfter(b.text, next);
        return true;
    };
    auto work = [&](GenerateBlock& b) { RewriteBlock(b, job.transform, points); };
    long linesWritten = 0, position = 0, stoppedAt = 0;
    GenerateState state = GenerateState::RecordStart;
    const GenerateBlock* failed = nullptr;
    auto write = [&](GenerateBlock& b) {
        run.out.WriteRawBytes(b.out);
        for (unsigned at : b.pointLines) {
            ++job.count;
            if (!run.Update(position++)) {
                stoppedAt = linesWritten + at + 1;
                return false;
            }
        }
        linesWritten += b.lines;
        state = b.end;
        if (b.failed) failed = &b;
        return !b.failed && b.end != GenerateState::Done;
    };
    ParallelBlocks<GenerateBlock> blocks;
    const BlocksEnd end = blocks.Run(run.progress, read, work, write);
    if (stoppedAt > 0) return run.FailAt(stoppedAt, Tr("stopped by the user"));
    if (end == BlocksEnd::Stopped) return run.FailAt(linesWritten, Tr("stopped by the user"));
    if (failed) {
        // Nothing moved: what the file holds instead, when it is another system.
        if (job.count == 0 && failed->pointRefused) {
            const std::string found = SurveyOf(job.source, job.transform.From(), points);
            if (!found.empty()) return run.FailAt(0, found);
        }
        return run.FailAt(linesWritten, failed->problem);
    }
    if (state == GenerateState::Done) return run.Finish();
    const long after = linesWritten + 1;
    if (in.Failed()) return run.FailAt(after, Tr("read error"));
    if (points) return run.FailAt(after, Tr("the END line is missing"));
    if (state == GenerateState::InRecord) return run.FailAt(after, Tr("the record has no END line"));
    return run.FailAt(after, linesWritten == 0 ? Tr("the file ends before its final END line")
                                               : Tr("the final END line is missing"));
}

}  // namespace

Outcome TransformGeneratePoints(TransformJob& job) { return RunGenerate(job, true, TrMark("ARC/INFO GENERATE file (points)")); }

Outcome TransformGenerateLines(TransformJob& job) { return RunGenerate(job, false, TrMark("ARC/INFO GENERATE file (lines)")); }

Outcome TransformGenerate(TransformJob& job) {
    switch (DetectGenerateKind(job.source)) {
    case 1: return TransformGeneratePoints(job);
    case 2: return TransformGenerateLines(job);
    default: return Problem{job.source, 1, Tr("neither a Generate point file nor a line file")};
    }
}

}  // namespace mx
