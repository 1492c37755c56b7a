/*
 * Plans, checks and carries out one transformation run. CheckRun refuses a request before anything
 * is written; ExecuteRun calls it first, then runs the format's transformer, for a net optionally
 * the structure companion, and last the companion copies. PlanRunFiles predicts the files these
 * steps touch and shares CopiesFor, TransformsStructureCompanion and CompanionPath with the
 * execution, so plan and action stay in step. Formats have to be registered beforehand, since the
 * handlers come from FindFormat.
 */
#include "core/Run.h"

#include <filesystem>

#include "core/CNumber.h"
#include "core/FileGuard.h"
#include "core/Formats.h"
#include "core/GkStripTransform.h"

namespace mx {

const char* const kSamePathMessage = "Wählen Sie für das Ziel einen von der Quelle abweichenden Datei-Bezeichner !";
const char* const kRunFailedMessage = "Ein Fehler ist aufgetreten !\nTransformation abgebrochen.";

namespace {

struct CompanionCopy {
    const char* ending;
    const char* busyText;
    const char* warning;
};

const CompanionCopy kDbfCopy = {"dbf", "Kopiere dBase-Datei...", "dBase-Datei konnte nicht kopiert werden !"};
const CompanionCopy k3dCopy = {"3d", "Kopiere 3D-Datei...", "3D-Daten-Datei konnte nicht kopiert werden !"};
const CompanionCopy kDimCopy = {"dim", "Kopiere Dimensionierungsdatei...",
                                "Dimensionierungsdatei konnte nicht kopiert werden !"};

// The companion copies a request asks for, in the order the run makes them.
std::vector<const CompanionCopy*> CopiesFor(const RunRequest& r) {
    // Both PlanRunFiles and ExecuteRun take their list from here, so a copy added here is also
    // covered by the collision check.
    std::vector<const CompanionCopy*> copies;
    if (r.fileType == kFileShape && r.params.bCopyDbf) copies.push_back(&kDbfCopy);
    if (r.fileType == kFileSpringNet) {
        if (r.params.bCopy3d) copies.push_back(&k3dCopy);
        if (r.params.bCopyDim) copies.push_back(&kDimCopy);
    }
    return copies;
}

bool TransformsStructureCompanion(const RunRequest& r) {
    return r.fileType == kFileSpringNet && r.params.bTransformStr;
}

void AddAll(std::vector<std::string>& to, const std::vector<std::string>& from) {
    // Empty entries are dropped because CompanionPath returns an empty string for a path too short
    // to have a companion.
    for (const auto& f : from)
        if (!f.empty()) to.push_back(f);
}

void CopyCompanion(const RunRequest& r, const CompanionCopy& copy, RunHost& host, RunResult& out) {
    const std::string from = CompanionPath(r.source, copy.ending);
    const std::string to = CompanionPath(r.target, copy.ending);
    host.BeginBusy(copy.busyText);
    bool ok = !from.empty() && !to.empty();
    if (ok) {
        // The error_code overloads keep a file system error from throwing past EndBusy. A failed
        // copy adds a warning but leaves status and result as they are, so the run can still end
        // as Done.
        std::error_code ec;
        ok = std::filesystem::is_regular_file(from, ec) &&
             std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
    }
    host.EndBusy();
    if (!ok) {
        out.warnings.push_back(copy.warning);
        host.CompanionWarning(copy.warning);
    }
}

}  // namespace

std::string CompanionPath(const std::string& path, const std::string& ending) {
    // Replaces the last three characters, whatever they are, and so keeps the dot: karte.shp with
    // dbf gives karte.dbf, and netz.net with 3d gives netz.3d.
    if (path.size() < 3) return std::string();
    return path.substr(0, path.size() - 3) + ending;
}

std::string SuccessMessageFor(int fileType, long count) {
    const FormatHandler* h = FindFormat(fileType);
    const SuccessMessage kind = h ? h->success : SuccessMessage::Points;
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
    reads.push_back(r.source);
    writes.push_back(r.target);
    if (const FormatHandler* h = FindFormat(r.fileType)) {
        if (h->extraReads) AddAll(reads, h->extraReads(r.source, r.params));
        if (h->extraWrites) AddAll(writes, h->extraWrites(r.target, r.params));
    }
    if (TransformsStructureCompanion(r)) {
        const std::string from = CompanionPath(r.source, "str");
        const std::string to = CompanionPath(r.target, "str");
        AddAll(reads, {from});
        AddAll(writes, {to});
        // The structure transformer may have extra files of its own, derived from the companion's
        // paths and not from the net's.
        if (const FormatHandler* s = FindFormat(kFileSpringStr)) {
            if (s->extraReads && !from.empty()) AddAll(reads, s->extraReads(from, r.params));
            if (s->extraWrites && !to.empty()) AddAll(writes, s->extraWrites(to, r.params));
        }
    }
    for (const CompanionCopy* c : CopiesFor(r)) {
        AddAll(reads, {CompanionPath(r.source, c->ending)});
        AddAll(writes, {CompanionPath(r.target, c->ending)});
    }
}

RunResult CheckRun(const RunRequest& r) {
    RunResult out;
    // Compares the text only, so Plan.dxf and plan.dxf count as one path even where the file
    // system tells them apart.
    if (SamePathIgnoringCase(r.source, r.target)) {
        out.status = RunStatus::SamePath;
        return out;
    }
    if (!FindFormat(r.fileType) || !FindFormat(r.fileType)->transform) {
        out.status = RunStatus::NoFormat;
        return out;
    }
    std::vector<std::string> reads, writes;
    PlanRunFiles(r, reads, writes);
    if (auto hit = FindCollision(reads, writes)) {
        out.status = RunStatus::Collision;
        out.detail = hit->first;
        return out;
    }
    // Here Done means cleared to run; ExecuteRun goes on only with this status and sets the final
    // one itself.
    out.status = RunStatus::Done;
    out.result = 0;
    return out;
}

RunResult ExecuteRun(const RunRequest& r, RunHost& host) {
    RunResult out = CheckRun(r);
    if (out.status != RunStatus::Done) return out;

    const FormatHandler* h = FindFormat(r.fileType);
    TransformJob job;
    job.owner = &host;
    job.source = r.source;
    job.target = r.target;
    job.meridianFrom = r.stripFrom * 3.0;
    job.meridianTo = r.stripTo * 3.0;
    job.a = kBesselA;
    job.b = kBesselB;
    job.count = 0;

    const int mainResult = h->transform(job, r.params);
    out.result = mainResult;
    if (mainResult == 0 && TransformsStructureCompanion(r)) {
        if (const FormatHandler* s = FindFormat(kFileSpringStr); s && s->transform) {
            // The copy carries over the meridians, the ellipsoid and the points counted so far.
            // After 100 points in the net, a companion that adds 20 leaves 120, which becomes the
            // count of the whole run.
            TransformJob str = job;
            str.source = CompanionPath(r.source, "str");
            str.target = CompanionPath(r.target, "str");
            out.result = s->transform(str, r.params);
            job.count = str.count;
        } else {
            // The companion was asked for but has no transformer, so the run ends as Failed
            // although the main transformation succeeded.
            out.result = 1;
        }
    }
    // The copies follow a successful main file, even when the structure companion
    // of a net failed.
    if (mainResult == 0)
        for (const CompanionCopy* c : CopiesFor(r)) CopyCompanion(r, *c, host, out);
    out.count = job.count;
    if (out.result == 0) {
        out.status = RunStatus::Done;
        out.statusMessage = SuccessMessageFor(r.fileType, out.count);
    } else {
        out.status = RunStatus::Failed;
    }
    return out;
}

}  // namespace mx
