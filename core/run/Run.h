// One transformation run: the checks, the dispatch to the transformer of the file
// type, the companion files and the result. The desktop program's start button and
// the batch program's transform command both end here.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/geo/CoordSystem.h"
#include "core/io/FileGuard.h"
#include "core/run/Formats.h"
#include "core/run/Job.h"
#include "core/run/Progress.h"

namespace mx {

// The path with its last three characters replaced by `ending` ("dbf", "str", "dim";
// "3d" makes the path one character shorter). Empty when the path is shorter than three
// characters, so that no companion can be formed.
std::string CompanionPath(const std::string& path, const std::string& ending);

// The copy of the companion with `ending` (CompanionPath) of source beside target.
CompanionCopy CopyByEnding(const std::string& source, const std::string& target, const char* ending,
                           const char* busyText, const char* warning, bool optional = false);

// What a run needs from its front end besides the progress window.
class RunHost : public ProgressSink {
public:
    // A small busy window while a companion file is copied.
    virtual void BeginBusy(const std::string& /*text*/) {}
    virtual void EndBusy() {}
    // A companion copy failed; the run goes on.
    virtual void CompanionWarning(const std::string& text) = 0;
};

struct RunRequest {
    int fileType = kFileGenerate;
    std::string source;
    std::string target;
    int stripFrom = 0;
    int stripTo = 0;
    FormatParams params;
    // A move to, from or between ETRS89/UTM zones: the source and target systems (they
    // take the place of stripFrom and stripTo where set) and the datum shift grid (a file
    // name on PROJ's search path or a path; empty for BeTA2007).
    std::optional<CoordSystem> systemFrom, systemTo;
    std::string grid;
};

enum class RunStatus {
    Done,       // the transformer (and the structure companion) succeeded
    Failed,     // a transformer returned non-zero
    SamePath,   // source and target are one path (letter case ignored)
    Collision,  // a file the run would write is one that it reads
    NoFormat,   // the file type has no transformer
    Cancelled,  // stopped on request; every file the run wrote is removed again
    WriteCollision,  // two files the run would write are one file
    NotRegularFile,  // a path the run would read or write is a folder, a pipe, a device...
};

struct RunResult {
    RunStatus status = RunStatus::Failed;
    int result = 1;             // the transformer's result (0 success)
    long count = 0;             // the point counter
    std::string statusMessage;  // the success message, when status is Done
    std::string detail;         // for Collision: the file that would be overwritten; for
                                // WriteCollision and NotRegularFile: the path at fault
    std::string other;          // for WriteCollision: the second name of that file
    FileKind kind = FileKind::Regular;  // for NotRegularFile: what the path is
    std::vector<std::string> warnings;  // companion copies that failed
};

// The files a run of this request reads and writes, companions included. Each entry of
// `writes` is a file of its own: two entries that name one file would have one written
// over the other.
void PlanRunFiles(const RunRequest& request, std::vector<std::string>& reads, std::vector<std::string>& writes);

// Checks the paths (same path, files that are not regular files, collisions with what
// is read and among what is written). Done when the run may go ahead.
RunResult CheckRun(const RunRequest& request);

// The first file a probe or run of this file type would read from `source` that exists
// and is not a regular file (the source, a world file...), if any. Front ends ask before
// a probe, so that nothing ever waits on a pipe.
std::optional<std::pair<std::string, FileKind>> FindUnreadableSource(int fileType, const std::string& source,
                                                                     const FormatParams& params);

// Checks, runs the transformer and handles the companions. When the host asks to stop
// before the run is complete, the run ends as Cancelled and removes every file it
// created or overwrote (target, world file, companions); files it had not reached yet
// and the sources stay as they were.
RunResult ExecuteRun(const RunRequest& request, RunHost& host);

// The success message of a file type (or of a kind) for a count.
std::string SuccessMessageFor(int fileType, long count);
std::string SuccessMessageFor(SuccessMessage kind, long count);

extern const char* const kSamePathMessage;
extern const char* const kRunFailedMessage;
extern const char* const kRunCancelledMessage;

}  // namespace mx
