#include "formats/raster/Grid.h"

#include "core/io/CNumber.h"
#include "core/geo/Transformation.h"
#include "core/io/Problem.h"
#include "core/io/TextFile.h"
#include "core/run/TextRun.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

constexpr const char* kTitle = "ARC/INFO-Rasterdaten";

// Reads the number that follows the keyword of a header line: "%lf" from the tenth
// character on, after Fortran exponents were normalised.
bool ReadCornerValue(std::string line, double& value) {
    NormaliseExponents(line);
    if (line.size() <= 9) return false;
    const char* c = line.c_str() + 9;
    return ScanDouble(c, value);
}

long RoundHalfUp(double v) { return static_cast<long>(v + 0.5); }

// True when the line's first word is `keyword` in any mix of cases: the header then
// gives the centre of the lower-left cell rather than its corner.
bool StartsWithKeyword(const std::string& line, const char* keyword) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    for (const char* k = keyword; *k; ++k, ++i) {
        if (i >= line.size()) return false;
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *k) return false;
    }
    return i == line.size() || IsScanSpace(line[i]);
}

}  // namespace

Outcome ProbeGrid(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    std::string line;
    if (!in.Open(path)) return 1;
    for (int i = 0; i < 3; ++i)
        if (!in.ReadLine(line)) return 1;
    double rechts = 0;
    if (!ReadCornerValue(line, rechts)) return 1;
    strip = StripOfRechtswert(rechts);
    // With the fourth line's northing, a plain six-digit UTM easting is told apart from a
    // local coordinate, as the other probes tell it.
    double hoch = 0;
    if (in.ReadLine(line) && ReadCornerValue(line, hoch)) strip = ProbedStripOf(rechts, hoch);
    return 0;
}

Outcome TransformGrid(TransformJob& job) {
    TextRun run(job);
    if (Problem p = run.Open()) return p;
    run.StartPhase(kTitle, "Transformieren...", 6);

    // Lines 1 and 2 are written once the corner is known to move well. A header that
    // ends early or lacks a number keeps them, as far as they were read; a corner that
    // cannot be moved leaves the target empty.
    std::string head[2];
    int headLines = 0;
    auto writeHead = [&] {
        for (int i = 0; i < headLines; ++i)
            if (!run.Write(head[i])) return false;
        return true;
    };
    auto failInHeader = [&](long line, const std::string& what) {
        writeHead();
        return run.FailAt(line, what);
    };

    if (!run.Read(head[0])) return run.FailAt(1, Tr("the header has no ncols line"));
    ++headLines;
    if (!run.Update(0)) return run.Stopped();

    if (!run.Read(head[1])) return failInHeader(2, Tr("the header has no nrows line"));
    ++headLines;
    if (!run.Update(1)) return run.Stopped();
    long rows = 0;
    if (job.owner && head[1].size() > 5) {
        const char* c = head[1].c_str() + 5;
        if (!ScanLong(c, rows)) rows = 0;
    }

    if (!run.Update(2)) return run.Stopped();
    std::string xLine, yLine;
    double rechts = 0, hoch = 0;
    if (!run.Read(xLine)) return failInHeader(3, Tr("the header has no xllcorner line"));
    if (!ReadCornerValue(xLine, rechts)) return failInHeader(3, Tr("no number after the xllcorner keyword"));
    if (!run.Update(3)) return run.Stopped();
    if (!run.Read(yLine)) return failInHeader(4, Tr("the header has no yllcorner line"));
    if (!ReadCornerValue(yLine, hoch)) return failInHeader(4, Tr("no number after the yllcorner keyword"));

    const bool centreX = StartsWithKeyword(xLine, "xllcenter");
    const bool centreY = StartsWithKeyword(yLine, "yllcenter");
    if (centreX != centreY)
        return run.FailAt(centreX ? 4 : 3, Tr("the header mixes a corner and a centre keyword (xllcenter goes with "
                                           "yllcenter, xllcorner with yllcorner)"));

    double r = 0, h = 0;
    if (!job.transform.TransformChecked(rechts, hoch, r, h))
        return run.FailAt(3, job.transform.RefusalText(rechts, hoch));
    if (!run.Update(4)) return run.Stopped();
    if (!writeHead()) return run.FailAt(1, Tr("write error"));
    run.Write(FormatC(centreX ? "xllcenter %ld\n" : "xllcorner %ld\n", RoundHalfUp(r)));
    run.Write(FormatC(centreY ? "yllcenter %ld\n" : "yllcorner %ld\n", RoundHalfUp(h)));

    run.StartPhase(kTitle, "Datenbereich kopieren...", rows);
    bool stopped = false;
    const bool readOk = CopyRemainingText(run.in, run.out, [&](long n) {
        stopped = !run.Update(n);
        return !stopped;
    });
    if (stopped) return run.Stopped();
    if (!readOk) return run.FailAt(0, Tr("read error in the data section"));
    return run.Finish();
}

}  // namespace mx
