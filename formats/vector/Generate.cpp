#include "formats/vector/Generate.h"

#include "core/io/CNumber.h"
#include "core/geo/Transformation.h"
#include "core/io/Problem.h"
#include "core/io/TextFile.h"
#include "core/run/TextRun.h"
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
    SkipSeparator(c);
    if (!ScanDouble(c, p.rechts)) return p;
    ++p.values;
    SkipSeparator(c);
    if (!ScanDouble(c, p.hoch)) return p;
    ++p.values;
    p.restAt = static_cast<size_t>(c - line.c_str());
    return p;
}

// What follows the Hochwert on the line as written, without the line end.
std::string RestOfLine(const std::string& written, const PointLine& p) {
    size_t end = written.size();
    if (end > p.restAt && written[end - 1] == '\n') --end;
    return written.substr(p.restAt, end - p.restAt);
}

// Opens the run and starts its one progress phase over the source's lines.
bool StartGenerateRun(TextRun& run, const char* title) {
    if (!run.Open()) return false;
    run.StartPhase(title, "Transformation...", run.CountLinesForProgress(1));
    return true;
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

int ProbeGeneratePoints(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    std::string line;
    if (!in.Open(path) || !in.ReadLine(line)) return 1;
    NormaliseExponents(line);
    const PointLine p = ParsePointLine(line, true);
    if (p.values < 2) return 1;
    strip = ProbedStripOf(p.rechts, p.hoch);
    return 0;
}

int ProbeGenerateLines(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    std::string line;
    long lineNo = 0;
    auto next = [&] {
        if (!in.ReadLine(line)) return false;
        ++lineNo;
        return true;
    };
    if (!in.Open(path)) return 1;
    // Walks the records as the transformer does, so that only a vertex line (two
    // numbers) gives the strip, never an identifier line.
    for (;;) {
        if (!next() || IsEndLine(line)) {
            NoteProblem(path, lineNo, Tr("no vertex in the line file"));
            return 1;
        }
        long id = 0;
        const char* c = line.c_str();
        if (!ScanLong(c, id)) {
            NoteProblem(path, lineNo, Tr("not an identifier line"));
            return 1;
        }
        if (!next()) {
            NoteProblem(path, lineNo + 1, Tr("the record has no END line"));
            return 1;
        }
        if (IsEndLine(line)) continue;
        NormaliseExponents(line);
        const PointLine p = ParsePointLine(line, false);
        if (p.values < 2) {
            NoteProblem(path, lineNo, Tr("not a vertex line (Rechtswert, Hochwert)"));
            return 1;
        }
        strip = ProbedStripOf(p.rechts, p.hoch);
        return 0;
    }
}

int ProbeGenerate(const std::string& path, const FormatParams& params, int& strip) {
    switch (DetectGenerateKind(path)) {
    case 1: return ProbeGeneratePoints(path, params, strip);
    case 2: return ProbeGenerateLines(path, params, strip);
    default: return 1;
    }
}

int TransformGeneratePoints(TransformJob& job) {
    TextRun run(job);
    if (!StartGenerateRun(run, "ARC/INFO-GENERATE-Datei (Punkte)")) return 1;
    std::string line;
    long position = 0;
    while (run.Read(line)) {
        if (IsEndLine(line)) {
            run.Write(line);
            return run.Finish();
        }
        const std::string written = line;  // exponents may be written with D
        NormaliseExponents(line);
        const PointLine p = ParsePointLine(line, true);
        if (p.values < 3) return run.Fail(Tr("not a point line (identifier, Rechtswert, Hochwert)"));
        double r = 0, h = 0;
        if (!job.transform.TransformChecked(p.rechts, p.hoch, r, h))
            return run.Fail(job.transform.RefusalText(p.rechts, p.hoch));
        run.Write(FormatC("%10ld%28lf%28lf", p.id, r, h) + RestOfLine(written, p) + "\n");
        ++job.count;
        if (!run.Update(position++)) return run.Stopped();
    }
    return run.FailAtEnd(Tr("the END line is missing"));
}

int TransformGenerateLines(TransformJob& job) {
    TextRun run(job);
    if (!StartGenerateRun(run, "ARC/INFO-GENERATE-Datei (Linien)")) return 1;
    auto endOfSource = [&](const char* what) { return run.FailAtEnd(what); };
    std::string line;
    long position = 0;
    if (!run.Read(line)) return endOfSource(Tr("the file ends before its final END line"));
    for (;;) {
        // `line` starts a record, or is the final END.
        if (IsEndLine(line)) {
            run.Write(line);
            return run.Finish();
        }
        long id = 0;
        const char* c = line.c_str();
        if (!ScanLong(c, id)) return run.Fail(Tr("not an identifier line"));
        run.Write(FormatC("%10ld\n", id));
        for (;;) {
            if (!run.Read(line)) return endOfSource(Tr("the record has no END line"));
            if (IsEndLine(line)) {
                run.Write(line);
                if (!run.Read(line)) return endOfSource(Tr("the final END line is missing"));
                break;
            }
            const std::string written = line;
            NormaliseExponents(line);
            const PointLine p = ParsePointLine(line, false);
            if (p.values < 2) return run.Fail(Tr("not a vertex line (Rechtswert, Hochwert)"));
            double r = 0, h = 0;
            if (!job.transform.TransformChecked(p.rechts, p.hoch, r, h))
                return run.Fail(job.transform.RefusalText(p.rechts, p.hoch));
            run.Write(FormatC("%28lf%28lf", r, h) + RestOfLine(written, p) + "\n");
            ++job.count;
            if (!run.Update(position++)) return run.Stopped();
        }
    }
}

int TransformGenerate(TransformJob& job) {
    switch (DetectGenerateKind(job.source)) {
    case 1: return TransformGeneratePoints(job);
    case 2: return TransformGenerateLines(job);
    default:
        NoteProblem(job.source, 1, Tr("neither a Generate point file nor a line file"));
        return 1;
    }
}

}  // namespace mx
