// One transformation run: the checks, the dispatch to the transformer of the file
// type, the companion files and the result. The desktop program's start button and
// the batch program's transform command both end here.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/run/Progress.h"
#include "core/run/RunPlan.h"

namespace mx {

// What a run needs from its front end besides the progress window.
class RunHost : public ProgressSink {
public:
    // A small busy window while a companion file is copied.
    virtual void BeginBusy(const std::string& /*text*/) {}
    virtual void EndBusy() {}
    // A companion copy failed; the run goes on.
    virtual void CompanionWarning(const std::string& text) = 0;
};

// Runs a plan whose verdict is Done: the transformer, the companions' transformers and
// the copies write every file under a staged name beside its final one (StagedFiles);
// when all of them have succeeded, the staged files replace the final ones together.
// A run that fails, or that the host asks to stop before it is complete (Cancelled),
// removes its staged files: every file under a final name, and the sources, stay as
// they were.
RunResult ExecuteRun(const RunPlan& plan, RunHost& host);
// PlanRun() and ExecuteRun() of the plan.
RunResult ExecuteRun(const RunRequest& request, RunHost& host);

// The success message of a file type (or of a kind) for a count.
std::string SuccessMessageFor(int fileType, long count);
std::string SuccessMessageFor(SuccessMessage kind, long count);

extern const char* const kSamePathMessage;
extern const char* const kRunFailedMessage;
extern const char* const kRunCancelledMessage;

}  // namespace mx
