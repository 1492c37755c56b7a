#include "core/run/Run.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/io/CNumber.h"
#include "core/io/FileGuard.h"
#include "core/run/Formats.h"
#include "core/geo/Transformation.h"
#include "core/io/Problem.h"

namespace mx {

const char* const kSamePathMessage = "Wählen Sie für das Ziel einen von der Quelle abweichenden Datei-Bezeichner !";
const char* const kRunFailedMessage = "Ein Fehler ist aufgetreten !\nTransformation abgebrochen.";
const char* const kRunCancelledMessage = "Transformation abgebrochen.";

namespace {

void AddAll(std::vector<std::string>& to, const std::vector<std::string>& from) {
    for (const auto& f : from)
        if (!f.empty()) to.push_back(f);
}

std::vector<CompanionCopy> CopiesOf(const FormatHandler& h, const RunRequest& r) {
    return h.companionCopies ? h.companionCopies(r.source, r.target, r.params) : std::vector<CompanionCopy>{};
}

std::vector<CompanionTransform> TransformsOf(const FormatHandler& h, const RunRequest& r) {
    return h.companionTransforms ? h.companionTransforms(r.source, r.target, r.params)
                                 : std::vector<CompanionTransform>{};
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void CopyCompanion(const CompanionCopy& copy, RunHost& host, RunResult& out) {
    if (copy.optional && !Exists(copy.from)) return;
    if (!copy.busyText.empty()) host.BeginBusy(copy.busyText);
    bool ok = !copy.from.empty() && !copy.to.empty();
    if (ok) {
        std::error_code ec;
        ok = std::filesystem::is_regular_file(copy.from, ec) &&
             std::filesystem::copy_file(copy.from, copy.to, std::filesystem::copy_options::overwrite_existing, ec) &&
             !ec;
    }
    if (!copy.busyText.empty()) host.EndBusy();
    if (ok) return;
    if (copy.required) {
        NoteProblem(copy.to, 0, "the companion " + copy.from + " could not be copied here");
        out.result = 1;
    } else if (!copy.warning.empty()) {
        out.warnings.push_back(copy.warning);
        host.CompanionWarning(copy.warning);
    }
}

// A file a run writes, and who writes it. Two entries that name one file are a
// collision, except among the names one library derives from its target (listed with
// overlaps: shapelib's .dbf and .cpg, the memo files a table transformer replaces) and
// between such a name and a companion copy, which the transformer leaves to the copy.
struct PlannedWrite {
    std::string path;
    int owner = 0;         // the transformer (0 the main one); -1 for a copy
    bool derived = false;  // a name a library derives from the owner's target
};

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
    const bool targetIsDerived = !beside && std::find(extra.begin(), extra.end(), target) != extra.end();
    if (!targetIsDerived) writes.push_back({target, owner, false});
    for (const std::string& w : extra)
        if (!w.empty()) writes.push_back({w, owner, !beside});
}

// The files of one format's run: source and target, what the transformer derives, and
// its companions (with the files their own formats derive).
void PlanFormatFiles(const FormatHandler& h, const RunRequest& r, std::vector<std::string>& reads,
                     std::vector<PlannedWrite>& writes) {
    AddAll(reads, {r.source});
    if (h.extraReads) AddAll(reads, h.extraReads(r.source, r.params));
    AddTransformerWrites(&h, 0, r.target, r.params, writes);
    int owner = 0;
    for (const CompanionTransform& t : TransformsOf(h, r)) {
        AddAll(reads, {t.from});
        const FormatHandler* c = FindFormat(t.fileType);
        if (c && c->extraReads && !t.from.empty()) AddAll(reads, c->extraReads(t.from, r.params));
        AddTransformerWrites(c, ++owner, t.to, r.params, writes);
    }
    for (const CompanionCopy& c : CopiesOf(h, r)) {
        if (c.optional && !Exists(c.from)) continue;  // skipped by the run, so never written
        AddAll(reads, {c.from});
        if (!c.to.empty()) writes.push_back({c.to, -1, false});
    }
}

void PlanFormatFiles(const FormatHandler& h, const RunRequest& r, std::vector<std::string>& reads,
                     std::vector<std::string>& writes) {
    std::vector<PlannedWrite> planned;
    PlanFormatFiles(h, r, reads, planned);
    for (const PlannedWrite& w : planned) writes.push_back(w.path);
}

// The first two planned writes that name one file where they may not.
std::optional<std::pair<std::string, std::string>> FindWriteCollision(const std::vector<PlannedWrite>& writes) {
    std::vector<std::string> paths;
    for (const PlannedWrite& w : writes) paths.push_back(w.path);
    return mx::FindWriteCollision(paths, [&writes](size_t i, size_t j) { return MayShareAFile(writes[i], writes[j]); });
}

// What a file the run may write looked like before the run: a file that is there
// afterwards and differs from this was created or overwritten by the run.
struct FileState {
    std::string path;
    bool existed = false;
    struct stat st {};
};

std::vector<FileState> SnapshotFiles(const std::vector<std::string>& paths) {
    std::vector<FileState> out;
    for (const auto& p : paths) {
        FileState f;
        f.path = p;
        f.existed = ::stat(p.c_str(), &f.st) == 0;
        out.push_back(f);
    }
    return out;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Removes the files the run touched. A file that was there before and still looks
// exactly as it did was not reached by the run and stays.
void RemoveWrittenFiles(const std::vector<FileState>& before) {
    for (const FileState& f : before) {
        struct stat now {};
        if (::stat(f.path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) continue;
        const bool untouched = f.existed && now.st_dev == f.st.st_dev && now.st_ino == f.st.st_ino &&
                               now.st_size == f.st.st_size && SameTime(now.st_mtim, f.st.st_mtim) &&
                               SameTime(now.st_ctim, f.st.st_ctim);
        if (untouched) continue;
        std::error_code ec;
        std::filesystem::remove(f.path, ec);
    }
}

}  // namespace

std::string CompanionPath(const std::string& path, const std::string& ending) {
    if (path.size() < 3) return std::string();
    return path.substr(0, path.size() - 3) + ending;
}

CompanionCopy CopyByEnding(const std::string& source, const std::string& target, const char* ending,
                           const char* busyText, const char* warning, bool optional) {
    return {CompanionPath(source, ending), CompanionPath(target, ending), busyText, warning, optional};
}

std::string SuccessMessageFor(int fileType, long count) {
    const FormatHandler* h = FindFormat(fileType);
    return SuccessMessageFor(h ? h->success : SuccessMessage::Points, count);
}

std::string SuccessMessageFor(SuccessMessage kind, long count) {
    switch (kind) {
    case SuccessMessage::Plain: return "Transformation abgeschlossen.";
    case SuccessMessage::OnePoint: return "Transformation abgeschlossen (1 Punkt).";
    case SuccessMessage::Points: break;
    }
    return FormatC("Transformation abgeschlossen (%ld Punkte).", count);
}

void PlanRunFiles(const RunRequest& r, std::vector<std::string>& reads, std::vector<std::string>& writes) {
    reads.clear();
    writes.clear();
    if (const FormatHandler* h = FindFormat(r.fileType)) {
        PlanFormatFiles(*h, r, reads, writes);
    } else {
        AddAll(reads, {r.source});
        AddAll(writes, {r.target});
    }
}

namespace {

// The checks of a request, with the format's row when they pass.
RunResult Check(const RunRequest& r, const FormatHandler*& format) {
    RunResult out;
    format = nullptr;
    if (SamePathIgnoringCase(r.source, r.target)) {
        out.status = RunStatus::SamePath;
        return out;
    }
    const FormatHandler* h = FindFormat(r.fileType);
    if (!h || !h->transform) {
        out.status = RunStatus::NoFormat;
        return out;
    }
    // A companion named after the source or the target ("xy" leaves no ending to
    // replace) cannot be formed: refused before anything is written.
    for (const CompanionTransform& t : TransformsOf(*h, r)) {
        const FormatHandler* c = FindFormat(t.fileType);
        const std::string ending = c && !c->extensions.empty() ? c->extensions.front() + " " : std::string();
        for (const auto& [path, companion] : {std::pair{&r.source, &t.from}, std::pair{&r.target, &t.to}}) {
            if (companion->empty()) {
                NoteProblem(*path, 0,
                            "no name for its " + ending +
                                "companion can be formed from this name; it needs at least three characters");
                return out;
            }
        }
    }
    std::vector<std::string> reads, writes;
    std::vector<PlannedWrite> planned;
    PlanFormatFiles(*h, r, reads, planned);
    for (const PlannedWrite& w : planned) writes.push_back(w.path);
    for (const auto* paths : {&reads, &writes}) {
        if (auto odd = FindNotRegularFile(*paths)) {
            out.status = RunStatus::NotRegularFile;
            out.detail = odd->first;
            out.kind = odd->second;
            return out;
        }
    }
    if (auto hit = FindCollision(reads, writes)) {
        out.status = RunStatus::Collision;
        out.detail = hit->first;
        return out;
    }
    if (auto hit = FindWriteCollision(planned)) {
        out.status = RunStatus::WriteCollision;
        out.detail = hit->first;
        out.other = hit->second;
        return out;
    }
    format = h;
    out.status = RunStatus::Done;
    out.result = 0;
    return out;
}

}  // namespace

RunResult CheckRun(const RunRequest& r) {
    const FormatHandler* format = nullptr;
    return Check(r, format);
}

std::optional<std::pair<std::string, FileKind>> FindUnreadableSource(int fileType, const std::string& source,
                                                                     const FormatParams& params) {
    RunRequest r;
    r.fileType = fileType;
    r.source = source;
    r.params = params;
    std::vector<std::string> reads, writes;
    PlanRunFiles(r, reads, writes);
    return FindNotRegularFile(reads);
}

RunResult ExecuteRun(const RunRequest& r, RunHost& host) {
    const FormatHandler* h = nullptr;
    RunResult out = Check(r, h);
    if (out.status != RunStatus::Done) return out;
    // The strips were checked by the front ends; a pair that is not one step apart has
    // no transformation and fails here rather than moving points with a wrong one. So
    // does a UTM move whose grid cannot be read.
    std::string why;
    const std::optional<Transformation> transform =
        Transformation::Make(r.systemFrom.value_or(CoordSystem::Gk(r.stripFrom)),
                             r.systemTo.value_or(CoordSystem::Gk(r.stripTo)), r.grid, why);
    if (!transform) {
        NoteProblem(r.source, 0, why);
        out.status = RunStatus::Failed;
        out.result = 1;
        return out;
    }

    std::vector<std::string> reads, writes;
    PlanFormatFiles(*h, r, reads, writes);
    const std::vector<FileState> before = SnapshotFiles(writes);
    // A stop asked for at any point before the run is complete undoes it, also when a
    // transformer did not notice it in time.
    auto cancelled = [&] {
        if (!host.StopRequested()) return false;
        RemoveWrittenFiles(before);
        out = RunResult();
        out.status = RunStatus::Cancelled;
        out.result = 1;
        return true;
    };
    if (cancelled()) return out;

    TransformJob job{*transform, r.source, r.target, r.params, &host, 0};
    const int mainResult = h->transform(job);
    if (cancelled()) return out;
    out.result = mainResult;
    if (mainResult == 0) {
        for (const CompanionTransform& t : TransformsOf(*h, r)) {
            const FormatHandler* c = FindFormat(t.fileType);
            if (!c || !c->transform || t.from.empty() || t.to.empty()) {
                out.result = 1;
                break;
            }
            TransformJob companion{*transform, t.from, t.to, r.params, &host, job.count};
            out.result = c->transform(companion);
            job.count = companion.count;
            if (cancelled()) return out;
            if (out.result != 0) break;
        }
        // The copies follow a successful main file, even when a transformed companion
        // failed.
        for (const CompanionCopy& c : CopiesOf(*h, r)) {
            CopyCompanion(c, host, out);
            if (cancelled()) return out;
        }
    }
    out.count = job.count;
    if (out.result == 0) {
        out.status = RunStatus::Done;
        out.statusMessage = SuccessMessageFor(h->success, out.count);
    } else {
        out.status = RunStatus::Failed;
    }
    return out;
}

}  // namespace mx
