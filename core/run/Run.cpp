#include "core/run/Run.h"

#include <sys/stat.h>

#include <filesystem>

#include "core/geo/Transformation.h"
#include "core/io/CNumber.h"
#include "core/io/StagedFiles.h"
#include "core/io/Translate.h"

namespace mx {

const char* const kSamePathMessage = "Wählen Sie für das Ziel einen von der Quelle abweichenden Datei-Bezeichner !";
const char* const kRunFailedMessage = "Ein Fehler ist aufgetreten !\nTransformation abgebrochen.";
const char* const kRunCancelledMessage = "Transformation abgebrochen.";

namespace {

// Copies a companion to its staged name. A copy is complete or not there: a failed one
// is removed; a required one fails the run, an optional one is a warning. Its busy text
// and warning are English texts marked with TrMark(), shown in the user's language.
void CopyCompanion(const CompanionCopy& copy, const std::string& staged, RunHost& host, RunResult& out) {
    if (!copy.busyText.empty()) host.BeginBusy(Tr(copy.busyText.c_str()));
    std::error_code ec;
    // A place that cannot take the copy fails it here, before it is staged.
    const std::string refusal = DestinationRefusal(ResolveDestination(copy.to));
    bool ok = refusal.empty() && !copy.from.empty() && !staged.empty() && std::filesystem::is_regular_file(copy.from, ec);
    if (ok) ok = std::filesystem::copy_file(copy.from, staged, std::filesystem::copy_options::overwrite_existing, ec);
    if (ok) {
        struct stat from {}, to {};
        ok = ::stat(copy.from.c_str(), &from) == 0 && ::stat(staged.c_str(), &to) == 0 && from.st_size == to.st_size;
    }
    if (!copy.busyText.empty()) host.EndBusy();
    if (ok) return;
    const std::string reason = !refusal.empty() ? " (" + refusal + ")" : ec ? " (" + ec.message() + ")" : std::string();
    std::filesystem::remove(staged, ec);
    if (copy.required || copy.warning.empty()) {
        out.problem = Problem{copy.to, 0, FormatC(Tr("the companion %s could not be copied here"), copy.from.c_str()) + reason};
        out.result = 1;
    } else {
        const std::string warning = Tr(copy.warning.c_str());
        out.warnings.push_back(warning);
        host.CompanionWarning(warning);
    }
}

RunResult Failed(RunResult out) {
    out.status = RunStatus::Failed;
    out.result = 1;
    return out;
}

}  // namespace

std::string SuccessMessageFor(int fileType, long count) {
    const FormatHandler* h = FindFormat(fileType);
    return SuccessMessageFor(h ? h->success : SuccessMessage::Points, count);
}

std::string SuccessMessageFor(SuccessMessage kind, long count) {
    if (kind == SuccessMessage::Plain) return Tr("Transformation finished.");
    if (kind == SuccessMessage::OnePoint) count = 1;
    // TRANSLATORS: the status line after a run; %s is the count with its thousands
    // separator (12,000,000).
    return TrFormat(TrN("Transformation finished (%s point).", "Transformation finished (%s points).",
                        static_cast<unsigned long>(count)),
                    GroupedCount(count).c_str());
}

namespace {

// The run itself. `out` holds what it found so far and `current` the user's file it
// works on, for the exception boundary of ExecuteRun.
RunResult Execute(const RunPlan& plan, RunHost& host, RunResult& out, std::string& current) {
    out = plan.verdict;
    if (out.status != RunStatus::Done || !plan.format) return out;
    const RunRequest& r = plan.request;
    // The strips were checked by the front ends; a pair that is not one step apart has
    // no transformation and fails here rather than moving points with a wrong one. So
    // does a UTM move whose grid cannot be read.
    std::string why;
    const CoordSystem from = r.systemFrom.value_or(CoordSystem::Gk(r.stripFrom));
    const CoordSystem to = r.systemTo.value_or(CoordSystem::Gk(r.stripTo));
    const std::optional<Transformation> transform = r.change ? Transformation::WithChange(from, to, r.change, why)
                                                             : Transformation::Make(from, to, r.grid, why);
    if (!transform) {
        out.problem = Problem{r.source, 0, why};
        return Failed(out);
    }

    StagedFiles staged([&host] { return host.StopRequested(); });
    // A stop asked for at any point before the files are in place undoes the run, also
    // when a transformer did not notice it in time.
    auto stop = [&] {
        staged.Discard();
        std::vector<Notice> notices = std::move(out.notices);  // they were said before the stop
        out = RunResult();
        out.notices = std::move(notices);
        out.status = RunStatus::Cancelled;
        out.result = 1;
        return out;
    };
    auto cancelled = [&] { return host.StopRequested() && (stop(), true); };
    if (cancelled()) return out;
    Problem problem;
    switch (staged.Open(r.target, problem)) {
    case StagedFiles::Status::Done: break;
    case StagedFiles::Status::Stopped: return stop();
    case StagedFiles::Status::Refused: out.refused = true; [[fallthrough]];
    case StagedFiles::Status::Failed: out.problem = std::move(problem); return Failed(out);
    }
    for (const PlannedWrite& w : plan.writes) staged.Add(w.path, w.derived && w.owner >= 0);

    // The formats' notices and the problem of the transformer that failed, naming the
    // user's files rather than the staged ones.
    auto take = [&out, &staged](Outcome o) {
        out.result = o.result;
        for (Notice& n : o.notices) {
            n.text = staged.Shown(n.text);
            out.notices.push_back(std::move(n));
        }
        if (o.result != 0) out.problem = staged.Shown(std::move(o.problem));
    };
    current = r.source;
    TransformJob job{*transform, r.source, staged.NameFor(r.target), r.params, &host, 0, r.raster, {}};
    take(plan.format->transform(job));
    const DatumChange* change = transform->Utm() ? transform->Utm()->Change() : nullptr;
    out.outsideGrid = out.result != 0 && change && change->Missed();
    out.raster = job.rasterFigures;
    if (cancelled()) return out;
    for (size_t i = 0; i < plan.transforms.size(); ++i) {
        if (out.result != 0) break;
        const CompanionTransform& t = plan.transforms[i];
        const FormatHandler* c = plan.transformFormats[i];
        if (!c || !c->transform || t.from.empty() || t.to.empty()) {
            out.result = 1;
            break;
        }
        current = t.from;
        TransformJob companion{*transform, t.from, staged.NameFor(t.to), r.params, &host, job.count, r.raster, {}};
        take(c->transform(companion));
        job.count = companion.count;
        if (cancelled()) return out;
    }
    for (const CompanionCopy& c : plan.copies) {
        if (out.result != 0) break;
        current = c.from;
        CopyCompanion(c, staged.NameFor(c.to), host, out);
        if (cancelled()) return out;
    }
    // Results of a change that was still choosing its grid are not kept (GridChoice.h).
    if (out.result == 0 && change && !change->Settled()) {
        out.result = 1;
        out.outsideGrid = true;
    }
    current = r.target;
    if (out.result == 0) {
        std::vector<std::string> warnings;
        const StagedFiles::Status committed = staged.Commit(r.noClobber, problem, warnings);
        for (const std::string& w : warnings) out.notices.push_back(Notice{w, Tr("Warning"), MessageKind::Warning});
        switch (committed) {
        case StagedFiles::Status::Done: break;
        case StagedFiles::Status::Stopped: return stop();
        case StagedFiles::Status::Refused: out.refused = true; [[fallthrough]];
        case StagedFiles::Status::Failed:
            out.problem = std::move(problem);
            out.result = 1;
            break;
        }
    }
    out.count = job.count;
    if (out.result != 0) return Failed(out);
    out.status = RunStatus::Done;
    out.statusMessage = SuccessMessageFor(plan.format->success, out.count);
    return out;
}

// A run that an exception ended: a failure with its reason, naming the file it worked
// on. The staged files are gone by then (StagedFiles removes them as the run unwinds)
// and every progress phase is closed (ProgressPhase); what the formats said before
// stays.
RunResult Unwound(RunResult out, const std::string& current, std::exception_ptr error) noexcept {
    RunResult failed;
    try {
        failed.notices = std::move(out.notices);
        failed.warnings = std::move(out.warnings);
    } catch (...) {
    }
    failed.status = RunStatus::Failed;
    failed.result = 1;
    failed.count = 0;
    failed.problem = ProblemOfException(current, error);
    return failed;
}

}  // namespace

// Nothing a format, a library or the system throws leaves a run: bad_alloc on a source
// that is too large, a thread that cannot be started, anything else become a failure.
RunResult ExecuteRun(const RunPlan& plan, RunHost& host) {
    RunResult out;
    std::string current;
    try {
        current = plan.request.source;
        return Execute(plan, host, out, current);
    } catch (...) {
        return Unwound(std::move(out), current, std::current_exception());
    }
}

RunResult ExecuteRun(const RunRequest& request, RunHost& host) {
    try {
        return ExecuteRun(PlanRun(request), host);
    } catch (...) {
        return Unwound(RunResult(), request.source, std::current_exception());
    }
}

}  // namespace mx
