#include "formats/raster/Grid.h"

#include "core/CNumber.h"
#include "core/GkStripTransform.h"
#include "core/Problem.h"
#include "core/TextFile.h"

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

int ProbeGrid(const std::string& path, int& strip) {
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

int TransformGrid(ProgressSink* owner, const std::string& source, const std::string& target,
                  double meridianFrom, double meridianTo, double a, double b) {
    LineReader in;
    TextWriter out;
    if (!OpenSourceAndTarget(in, out, source, target)) return 1;
    ProgressPhase progress(owner, kTitle, "Transformieren...", 6);
    auto fail = [&](long line, const std::string& what) {
        NoteProblem(source, line, what);
        out.Close();
        in.Close();
        progress.End();
        return 1;
    };

    std::string line;
    if (!in.ReadLine(line)) return fail(1, "the header has no ncols line");
    progress.Update(0);
    if (!out.Write(line)) return fail(1, "write error");

    if (!in.ReadLine(line)) return fail(2, "the header has no nrows line");
    progress.Update(1);
    long rows = 0;
    if (owner && line.size() > 5) {
        const char* c = line.c_str() + 5;
        if (!ScanLong(c, rows)) rows = 0;
    }
    if (!out.Write(line)) return fail(2, "write error");

    progress.Update(2);
    double rechts = 0, hoch = 0;
    if (!in.ReadLine(line)) return fail(3, "the header has no xllcorner line");
    if (!ReadCornerValue(line, rechts)) return fail(3, "no number after the xllcorner keyword");
    progress.Update(3);
    if (!in.ReadLine(line)) return fail(4, "the header has no yllcorner line");
    if (!ReadCornerValue(line, hoch)) return fail(4, "no number after the yllcorner keyword");

    InitStripTransform(meridianFrom, meridianTo, a, b);
    double r = 0, h = 0;
    TransformPoint(rechts, hoch, r, h);
    progress.Update(4);
    out.Write(FormatC("xllcorner %ld\n", RoundHalfUp(r)));
    out.Write(FormatC("yllcorner %ld\n", RoundHalfUp(h)));

    progress.Start(owner, kTitle, "Datenbereich kopieren...", rows);
    const bool readOk = CopyRemainingText(in, out, [&](long n) { progress.Update(n); });
    in.Close();
    const bool writeOk = FinishTarget(out, target);
    progress.End();
    if (!readOk) {
        NoteProblem(source, 0, "read error in the data section");
        return 1;
    }
    return writeOk ? 0 : 1;
}

}  // namespace mx
