#include "formats/raster/Grid.h"

#include "core/CNumber.h"
#include "core/GkStripTransform.h"
#include "core/Problem.h"
#include "core/TextFile.h"
#include "core/TextRun.h"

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

}  // namespace

int ProbeGrid(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    std::string line;
    if (!in.Open(path)) return 1;
    for (int i = 0; i < 3; ++i)
        if (!in.ReadLine(line)) return 1;
    double rechts = 0;
    if (!ReadCornerValue(line, rechts)) return 1;
    strip = StripOfRechtswert(rechts);
    return 0;
}

int TransformGrid(TransformJob& job) {
    TextRun run(job);
    if (!run.Open()) return 1;
    run.StartPhase(kTitle, "Transformieren...", 6);

    std::string line;
    if (!run.Read(line)) return run.FailAt(1, "the header has no ncols line");
    if (!run.Update(0)) return run.Stopped();
    if (!run.Write(line)) return run.Fail("write error");

    if (!run.Read(line)) return run.FailAt(2, "the header has no nrows line");
    if (!run.Update(1)) return run.Stopped();
    long rows = 0;
    if (job.owner && line.size() > 5) {
        const char* c = line.c_str() + 5;
        if (!ScanLong(c, rows)) rows = 0;
    }
    if (!run.Write(line)) return run.Fail("write error");

    if (!run.Update(2)) return run.Stopped();
    double rechts = 0, hoch = 0;
    if (!run.Read(line)) return run.FailAt(3, "the header has no xllcorner line");
    if (!ReadCornerValue(line, rechts)) return run.Fail("no number after the xllcorner keyword");
    if (!run.Update(3)) return run.Stopped();
    if (!run.Read(line)) return run.FailAt(4, "the header has no yllcorner line");
    if (!ReadCornerValue(line, hoch)) return run.Fail("no number after the yllcorner keyword");

    double r = 0, h = 0;
    job.transform.Transform(rechts, hoch, r, h);
    if (!run.Update(4)) return run.Stopped();
    run.Write(FormatC("xllcorner %ld\n", RoundHalfUp(r)));
    run.Write(FormatC("yllcorner %ld\n", RoundHalfUp(h)));

    run.StartPhase(kTitle, "Datenbereich kopieren...", rows);
    bool stopped = false;
    const bool readOk = CopyRemainingText(run.in, run.out, [&](long n) {
        stopped = !run.Update(n);
        return !stopped;
    });
    if (stopped) return run.Stopped();
    if (!readOk) return run.FailAt(0, "read error in the data section");
    return run.Finish();
}

}  // namespace mx
