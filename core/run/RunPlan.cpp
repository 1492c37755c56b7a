#include "core/run/RunPlan.h"

#include <algorithm>
#include <filesystem>

#include "core/io/Problem.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

// Drops empty names, so a format can return one for a file it did not find without the path checks
// seeing it.
void AddAll(std::vector<std::string>& to, const std::vector<std::string>& from) {
    for (const auto& f : from)
        if (!f.empty()) to.push_back(f);
}

// The error_code overload does not throw; a path whose status cannot be read counts as missing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Derived names may coincide within one transformer, or with a copy (owner -1). So a.dbf derived
// by owner 0 and a.dbf as a copy pass, while a.dbf derived by owner 0 and again by owner 1
// collide, as do two copies.
bool MayShareAFile(const PlannedWrite& a, const PlannedWrite& b) {
    if (a.derived && b.derived) return a.owner == b.owner;
    return (a.derived && b.owner < 0) || (b.derived && a.owner < 0);
}

// The files one transformer writes for `target`: the target and its extra writes; a
// derived name that is the target itself stands for it.
void AddTransformerWrites(const FormatHandler* h, int owner, const std::string& target, const FormatParams& params,
                          std::vector<PlannedWrite>& writes) {
    if (target.empty()) return;
    std::vector<std::string> extra;
    if (h && h->extraWrites) extra = h->extraWrites(target, params);
    const bool beside = !h || h->extraWritesBesideTarget;
    // A target already among the derived names is not added again as a plain write: a plain and a
    // derived entry of the same transformer would count as a collision.
    const bool targetIsDerived = !beside && std::find(extra.begin(), extra.end(), target) != extra.end();
    if (!targetIsDerived) writes.push_back({target, owner, false});
    for (const std::string& w : extra)
        if (!w.empty()) writes.push_back({w, owner, !beside});
}

// Source and target, what the transformer derives, and the companions (with the files
// their own formats derive).
void PlanFiles(RunPlan& plan) {
    const FormatHandler& h = *plan.format;
    const RunRequest& r = plan.request;
    AddAll(plan.reads, {r.source});
    if (h.extraReads) AddAll(plan.reads, h.extraReads(r.source, r.params));
    AddTransformerWrites(&h, 0, r.target, r.params, plan.writes);
    if (h.companionTransforms) plan.transforms = h.companionTransforms(r.source, r.target, r.params);
    int owner = 0;
    for (const CompanionTransform& t : plan.transforms) {
        AddAll(plan.reads, {t.from});
        const FormatHandler* c = FindFormat(t.fileType);
        plan.transformFormats.push_back(c);
        if (c && c->extraReads && !t.from.empty()) AddAll(plan.reads, c->extraReads(t.from, r.params));
        AddTransformerWrites(c, ++owner, t.to, r.params, plan.writes);
    }
    if (h.companionCopies)
        for (CompanionCopy& c : h.companionCopies(r.source, r.target, r.params)) {
            if (c.optional && !Exists(c.from)) continue;  // skipped by the run, so never written
            AddAll(plan.reads, {c.from});
            if (!c.to.empty()) plan.writes.push_back({c.to, -1, false});
            plan.copies.push_back(std::move(c));
        }
    // Companions of an earlier target that this run does not write go with the rest,
    // unless the name is one the run reads.
    if (h.formerCompanions)
        for (const std::string& f : h.formerCompanions(r.target, r.params)) {
            if (f.empty()) continue;
            const auto same = [&f](const std::string& p) { return SameFile(p, f); };
            if (std::any_of(plan.writes.begin(), plan.writes.end(), [&](const PlannedWrite& w) { return same(w.path); }) ||
                std::any_of(plan.reads.begin(), plan.reads.end(), same))
                continue;
            plan.writes.push_back({f, 0, true});
        }
}

// A companion whose name cannot be formed from the source's or the target's.
bool CompanionsNamed(const RunPlan& plan, Problem& problem) {
    for (size_t i = 0; i < plan.transforms.size(); ++i) {
        const CompanionTransform& t = plan.transforms[i];
        const FormatHandler* c = plan.transformFormats[i];
        const std::string ending = c && !c->extensions.empty() ? c->extensions.front() : std::string();
        // The source side is tested before the target side. The problem names the request's own
        // path, since the companion's is empty.
        for (const auto& [path, companion] :
             {std::pair{&plan.request.source, &t.from}, std::pair{&plan.request.target, &t.to}}) {
            if (companion->empty()) {
                problem = Problem{*path, 0,
                                  ending.empty() ? std::string(Tr("no name for its companion can be formed from this name"))
                                                 : FormatC(Tr("no name for its %s companion can be formed from this name"),
                                                           ending.c_str())};
                return false;
            }
        }
    }
    return true;
}

// A refusal of the call: nothing is written.
RunResult Refused(Problem problem) {
    RunResult out;
    out.problem = std::move(problem);
    out.refused = true;
    return out;
}

// The checks of a planned run; Done when it may go ahead.
RunResult Verdict(const RunPlan& plan) {
    RunResult out;
    if (!CompanionsNamed(plan, out.problem)) return out;
    std::vector<std::string> writes;
    for (const PlannedWrite& w : plan.writes) writes.push_back(w.path);
    // Where each file lands: two names that lead to one file (a link from a world file's
    // name to the image's, dangling before the run) are one file.
    std::vector<std::string> landing;
    std::vector<Destination> destinations;
    for (const std::string& w : writes) {
        destinations.push_back(ResolveDestination(w));
        landing.push_back(destinations.back().path.empty() ? w : destinations.back().path);
    }
    const auto shown = [&](const std::string& path) {
        for (size_t i = 0; i < landing.size(); ++i)
            if (landing[i] == path) return writes[i];
        return path;
    };
    const std::vector<std::string>* lists[] = {&plan.reads, &writes};
    for (const std::vector<std::string>* paths : lists) {
        if (auto odd = FindNotRegularFile(*paths)) {
            out.status = RunStatus::NotRegularFile;
            out.detail = odd->first;
            out.kind = odd->second;
            return out;
        }
    }
    if (auto hit = FindCollision(plan.reads, landing)) {
        out.status = RunStatus::Collision;
        out.detail = shown(hit->first);
        return out;
    }
    const auto mayShare = [&plan](size_t i, size_t j) { return MayShareAFile(plan.writes[i], plan.writes[j]); };
    if (auto hit = FindWriteCollision(landing, mayShare)) {
        out.status = RunStatus::WriteCollision;
        out.detail = shown(hit->first);
        out.other = hit->second;
        for (size_t i = 0; i < landing.size(); ++i)
            if (landing[i] == hit->second && writes[i] != out.detail) out.other = writes[i];
        return out;
    }
    const auto optionalCopy = [&plan](const PlannedWrite& w) {
        for (const CompanionCopy& c : plan.copies)
            if (w.owner < 0 && c.to == w.path) return !c.required;
        return false;
    };
    for (size_t i = 0; i < writes.size(); ++i) {
        if (optionalCopy(plan.writes[i])) continue;  // its failure is a warning of the run
        if (const std::string why = DestinationRefusal(destinations[i]); !why.empty())
            return Refused(Problem{writes[i], 0, why});
        if (plan.request.noClobber && destinations[i].exists)
            return Refused(Problem{writes[i], 0, Tr("exists already (--no-clobber)")});
    }
    out.status = RunStatus::Done;
    out.result = 0;
    return out;
}


// A target without a folder whose name begins with its extension's dot (".tif") is
// planned as "./.tif": every rule that derives a companion's name then reads the name
// as it reads it in a folder (".tfw"), as it does for the staged name.
std::string PlannedTarget(const std::string& target) {
    return !target.empty() && target.front() == '.' && target.find('/') == std::string::npos &&
                   target.find('.', 1) == std::string::npos
               ? "./" + target
               : target;
}

}  // namespace

RunPlan PlanRun(const RunRequest& request) {
    RunPlan plan;
    plan.request = request;
    plan.request.target = PlannedTarget(request.target);
    if (request.target.empty()) {
        plan.verdict = Refused(Problem{"\"\"", 0, Tr("an empty name is no file name: give the target file")});
        return plan;
    }
    if (SamePathIgnoringCase(request.source, request.target)) {
        plan.verdict.status = RunStatus::SamePath;
        return plan;
    }
    plan.format = FindFormat(request.fileType);
    if (!plan.format || !plan.format->transform) {
        plan.format = nullptr;
        plan.verdict.status = RunStatus::NoFormat;
        return plan;
    }
    PlanFiles(plan);
    plan.verdict = Verdict(plan);
    return plan;
}

RunResult CheckRun(const RunRequest& request) { return PlanRun(request).verdict; }

void PlanRunFiles(const RunRequest& request, std::vector<std::string>& reads, std::vector<std::string>& writes) {
    reads.clear();
    writes.clear();
    RunPlan plan;
    plan.request = request;
    plan.request.target = PlannedTarget(request.target);
    plan.format = FindFormat(request.fileType);
    if (plan.format) {
        PlanFiles(plan);
        reads = std::move(plan.reads);
        for (const PlannedWrite& w : plan.writes) writes.push_back(w.path);
    } else {
        AddAll(reads, {request.source});
        AddAll(writes, {request.target});
    }
}

std::optional<std::pair<std::string, FileKind>> FindUnreadableSource(int fileType, const std::string& source,
                                                                     const FormatParams& params) {
    // The target stays empty, so the main transformer adds no writes; only the reads are checked
    // afterwards.
    RunRequest r;
    r.fileType = fileType;
    r.source = source;
    r.params = params;
    std::vector<std::string> reads, writes;
    PlanRunFiles(r, reads, writes);
    return FindNotRegularFile(reads);
}

}  // namespace mx
