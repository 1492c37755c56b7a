// Helpers shared by the tests: temporary folders, whole-file reads and writes,
// a recording progress sink, the outcome of the last call kept.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "core/run/Formats.h"
#include "core/run/Job.h"
#include "core/run/Run.h"

namespace mx::test {

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// The staged name (written apart, renamed when the run is done) of `finalPath` in the
// staging folder of the staged file `staged`; empty when `staged` is none.
std::string StagedFileName(const std::string& staged, const std::string& finalPath);
// What runs left in a folder: the files in its private folders (or an empty private
// folder itself), and files whose names carry the mark of a staged file.
std::vector<std::string> StagedFilesIn(const std::string& folder);

// A point shapefile (.shp and .shx, written by shapelib) with these (Rechtswert,
// Hochwert) points, in order. A failure is a test failure.
void WritePointShapefile(const std::string& path, const std::vector<std::pair<double, double>>& points);

// A Generate file of n numbered points in strip 3, each on a line of its own.
std::string ManyGeneratePoints(long n);

// A command run through /bin/sh: what it wrote on stdout, and its exit code (-1 when it
// could not be started or ended by a signal). Its stderr goes where the command says.
struct CommandResult {
    int exitCode = -1;
    std::string out;
};
CommandResult RunShellCommand(const std::string& command);
// The stdout of RunShellCommand(command), whatever the exit code.
std::string CommandOutput(const std::string& command);
// The start of a shell command that runs a program under strace: the sanitizer build's
// leak checker cannot work under ptrace, so it is switched off for the traced program.
inline std::string StraceCommand() { return "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" strace -f -qq"; }

// Records every call, and checks that phases are opened and closed in pairs.
class RecordingHost : public RunHost {
public:
    struct Phase {
        std::string title, message;
        long total = 0;
        std::vector<long> positions;
        bool ended = false;
    };
    std::vector<Phase> phases;
    std::vector<std::string> warnings;
    std::vector<std::string> busyTexts;
    int openPhases = 0;

    void StartProgress(const std::string& title, const std::string& message, long total) override;
    void UpdateProgress(long position) override;
    void EndProgress() override;
    void BeginBusy(const std::string& text) override { busyTexts.push_back(text); }
    void CompanionWarning(const std::string& text) override { warnings.push_back(text); }
};

// The transformation between two neighbouring strips (aborts the test program when
// they are not neighbours).
GkStripTransform Strips(int from, int to);

// A job for a transformer: source and target, strips (3 -> 4 unless given), the
// format's parameters, an optional progress sink.
TransformJob Job(const std::string& source, const std::string& target, ProgressSink* owner = nullptr,
                 const FormatParams& params = FormatParams(), int from = 3, int to = 4);

// Runs a transformer on a job between the two meridians (degrees); the job's count
// starts at `count` and is handed back there. A failure when the meridians are not one
// strip apart.
Outcome RunTransform(TransformFn transformer, ProgressSink* owner, const std::string& source,
                     const std::string& target, double meridianFrom, double meridianTo, long& count,
                     const FormatParams& params = FormatParams());
Outcome RunTransform(TransformFn transformer, ProgressSink* owner, const std::string& source,
                     const std::string& target, double meridianFrom, double meridianTo,
                     const FormatParams& params = FormatParams());
// The same for an image transformer with the run's raster options; what the move found
// goes to `figures` where given.
Outcome RunTransform(TransformFn transformer, ProgressSink* owner, const std::string& source,
                     const std::string& target, double meridianFrom, double meridianTo, const RasterOptions& raster,
                     RasterFigures* figures = nullptr);

// Runs a transformer between two systems (BeTA2007 for a datum change); the job's count is
// handed back in `count`.
Outcome RunBetween(TransformFn transformer, const std::string& source, const std::string& target,
                   const CoordSystem& from, const CoordSystem& to, long& count,
                   const FormatParams& params = FormatParams());

// Keeps the outcome of a call, for the assertions on its reason that follow it:
// EXPECT_EQ(Kept(ProbeX(...)), 1); EXPECT_NE(Reason().find(...), npos).
Outcome Kept(Outcome outcome);
// The problem of the outcome kept last, as the front ends show it ("" when none).
std::string Reason();
// The notices of the outcome kept last.
const std::vector<Notice>& KeptNotices();

}  // namespace mx::test

namespace mx {
// An outcome compares with a plain result, and a failed assertion prints its problem.
inline bool operator==(const Outcome& o, int result) { return o.result == result; }
inline bool operator!=(const Outcome& o, int result) { return o.result != result; }
void PrintTo(const Outcome& o, std::ostream* os);
}  // namespace mx

// The classic two-call form of the transformation, on one state of the test program:
// InitStripTransform() makes it (0), or leaves it as it was when the meridians are not one
// strip apart (1); TransformPoint() moves a point with it (always 0).
int InitStripTransform(double meridianFrom, double meridianTo, double a, double b);
int TransformPoint(double rechts, double hoch, double& rechtsOut, double& hochOut);
