#include "formats/vector/Generate.h"

#include "core/CNumber.h"
#include "core/GkStripTransform.h"
#include "core/Problem.h"
#include "core/TextFile.h"

namespace mx {
namespace {

// The parts of a point or vertex line: "%ld %lf %lf%s" (with identifier) or "%lf %lf%s".
struct PointLine {
    long id = 0;
    double rechts = 0, hoch = 0;
    std::string word;
    int values = 0;  // how many conversions succeeded, words not counted
};

PointLine ParsePointLine(const std::string& line, bool withId) {
    PointLine p;
    const char* c = line.c_str();
    if (withId) {
        if (!ScanLong(c, p.id)) return p;
        ++p.values;
    }
    if (!ScanDouble(c, p.rechts)) return p;
    ++p.values;
    if (!ScanDouble(c, p.hoch)) return p;
    ++p.values;
    ScanWord(c, p.word);
    return p;
}

// The open files of one run and what it has to do on every way out.
struct GenerateRun {
    LineReader in;
    TextWriter out;
    ProgressPhase progress;
    const std::string& source;
    const std::string& target;
    long lineNo = 0;

    GenerateRun(const std::string& s, const std::string& t) : source(s), target(t) {}

    bool Open() { return OpenSourceAndTarget(in, out, source, target); }
    bool Read(std::string& line) {
        if (!in.ReadLine(line)) return false;
        ++lineNo;
        return true;
    }
    int Fail(const std::string& what) {
        NoteProblem(source, lineNo, what);
        out.Close();
        in.Close();
        progress.End();
        return 1;
    }
    int Finish(const std::string& endLine) {
        out.Write(endLine);
        progress.End();
        in.Close();
        return FinishTarget(out, target) ? 0 : 1;
    }
};

int StartGenerateRun(GenerateRun& run, ProgressSink* owner, const char* title, double meridianFrom,
                     double meridianTo, double a, double b) {
    if (!run.Open()) return 1;
    long total = 0;
    if (owner) total = run.in.CountLinesAndRewind() + 1;
    InitStripTransform(meridianFrom, meridianTo, a, b);
    run.progress.Start(owner, title, "Transformation...", total);
    return 0;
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

int ProbeGeneratePoints(const std::string& path, int& strip) {
    LineReader in;
    std::string line;
    if (!in.Open(path) || !in.ReadLine(line)) return 1;
    NormaliseExponents(line);
    const PointLine p = ParsePointLine(line, true);
    if (p.values < 2) return 1;
    strip = StripOfRechtswert(p.rechts);
    return 0;
}

int ProbeGenerateLines(const std::string& path, int& strip) {
    LineReader in;
    std::string idLine, vertex;
    if (!in.Open(path) || !in.ReadLine(idLine) || !in.ReadLine(vertex)) return 1;
    NormaliseExponents(vertex);
    double rechts = 0;
    const char* c = vertex.c_str();
    if (!ScanDouble(c, rechts)) return 1;
    strip = StripOfRechtswert(rechts);
    return 0;
}

int ProbeGenerate(const std::string& path, int& strip) {
    switch (DetectGenerateKind(path)) {
    case 1: return ProbeGeneratePoints(path, strip);
    case 2: return ProbeGenerateLines(path, strip);
    default: return 1;
    }
}

int TransformGeneratePoints(ProgressSink* owner, const std::string& source, const std::string& target,
                            double meridianFrom, double meridianTo, double a, double b, long& count) {
    GenerateRun run(source, target);
    if (StartGenerateRun(run, owner, "ARC/INFO-GENERATE-Datei (Punkte)", meridianFrom, meridianTo, a, b) != 0)
        return 1;
    std::string line;
    long position = 0;
    while (run.Read(line)) {
        if (IsEndLine(line)) return run.Finish(line);
        NormaliseExponents(line);
        const PointLine p = ParsePointLine(line, true);
        if (p.values < 3) return run.Fail("not a point line (identifier, Rechtswert, Hochwert)");
        double r = 0, h = 0;
        TransformPoint(p.rechts, p.hoch, r, h);
        run.out.Write(FormatC("%10ld%28lf%28lf%s\n", p.id, r, h, p.word.c_str()));
        ++count;
        run.progress.Update(position++);
    }
    if (run.in.Failed()) return run.Fail("read error");
    ++run.lineNo;
    return run.Fail("the END line is missing");
}

int TransformGenerateLines(ProgressSink* owner, const std::string& source, const std::string& target,
                           double meridianFrom, double meridianTo, double a, double b, long& count) {
    GenerateRun run(source, target);
    if (StartGenerateRun(run, owner, "ARC/INFO-GENERATE-Datei (Linien)", meridianFrom, meridianTo, a, b) != 0)
        return 1;
    auto endOfSource = [&](const char* what) {
        if (run.in.Failed()) return run.Fail("read error");
        ++run.lineNo;
        return run.Fail(what);
    };
    std::string line;
    long position = 0;
    if (!run.Read(line)) return endOfSource("the file ends before its final END line");
    for (;;) {
        // `line` starts a record, or is the final END.
        if (IsEndLine(line)) return run.Finish(line);
        long id = 0;
        const char* c = line.c_str();
        if (!ScanLong(c, id)) return run.Fail("not an identifier line");
        run.out.Write(FormatC("%10ld\n", id));
        for (;;) {
            if (!run.Read(line)) return endOfSource("the record has no END line");
            if (IsEndLine(line)) {
                run.out.Write(line);
                if (!run.Read(line)) return endOfSource("the final END line is missing");
                break;
            }
            NormaliseExponents(line);
            const PointLine p = ParsePointLine(line, false);
            if (p.values < 2) return run.Fail("not a vertex line (Rechtswert, Hochwert)");
            double r = 0, h = 0;
            TransformPoint(p.rechts, p.hoch, r, h);
            run.out.Write(FormatC("%28lf%28lf%s\n", r, h, p.word.c_str()));
            ++count;
            run.progress.Update(position++);
        }
    }
}

int TransformGenerate(ProgressSink* owner, const std::string& source, const std::string& target,
                      double meridianFrom, double meridianTo, double a, double b, long& count) {
    switch (DetectGenerateKind(source)) {
    case 1: return TransformGeneratePoints(owner, source, target, meridianFrom, meridianTo, a, b, count);
    case 2: return TransformGenerateLines(owner, source, target, meridianFrom, meridianTo, a, b, count);
    default:
        NoteProblem(source, 1, "neither a Generate point file nor a line file");
        return 1;
    }
}

}  // namespace mx
