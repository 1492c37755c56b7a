#include "core/run/GridChoice.h"

#include <cctype>
#include <memory>

#include "core/geo/ChoosingChange.h"
#include "core/geo/DatumChange.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

namespace {

bool OutsideGrid(const RunResult& r) { return r.status == RunStatus::Failed && r.outsideGrid; }

}  // namespace

RunResult ExecuteRunWithGrid(RunRequest r, RunHost& host, const GridCatalogue& catalogue, std::string& datumChange,
                             bool& chosen) {
    datumChange.clear();
    chosen = false;
    const CoordSystem from = r.systemFrom.value_or(CoordSystem::Gk(r.stripFrom));
    const CoordSystem to = r.systemTo.value_or(CoordSystem::Gk(r.stripTo));
    if (from.IsGk() == to.IsGk()) return ExecuteRun(r, host);
    const GeodeticSystem& system = (from.IsGk() ? from : to).Geodetic();
    const std::string helmert = FormatC(Tr("EPSG:%d (Helmert)"), system.helmert.epsg);
    std::string lower = r.grid;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "helmert") {
        datumChange = helmert;
        return ExecuteRun(r, host);
    }
    if (!r.grid.empty()) {
        if (r.grid.find('/') == std::string::npos && ShiftGrid::Locate(r.grid).empty())
            if (const std::string path = catalogue.PathOf(r.grid); !path.empty()) r.grid = path;
        datumChange = r.grid.substr(r.grid.rfind('/') + 1);
        return ExecuteRun(r, host);
    }
    const std::vector<const CatalogueGrid*> grids = catalogue.For(system.datum);
    if (grids.empty()) {
        // A system without a grid of its own moves by its Helmert transformation; the
        // others by their own grid by name, or with its words why it is missing.
        datumChange = system.grids.empty() ? helmert : system.grids.front();
        return ExecuteRun(r, host);
    }
    // The candidates, finest first: the installed grids of the system, and for a system
    // without a grid of its own (42/83) its Helmert transformation last, within its area
    // of use. A system with a grid of its own keeps its Helmert transformation for when it
    // is asked for.
    struct Candidate {
        std::string grid;  // the request's grid: a path, or "helmert"
        std::shared_ptr<const DatumChange> change;
    };
    std::vector<Candidate> candidates;
    std::shared_ptr<const DatumChange> byHelmert;
    if (system.grids.empty() && system.hasHelmert) {
        std::string why;  // without an area of use from PROJ's database, the grids alone
        byHelmert = ChangeByHelmert(system.ellipsoid, system.helmert, &why);
    }
    const bool withHelmert = byHelmert != nullptr;
    for (const CatalogueGrid* g : grids)
        if (candidates.size() + (withHelmert ? 1 : 0) < static_cast<size_t>(ChoosingChange::kMaxCandidates))
            candidates.push_back({g->path, ChangeByGrid(g->grid)});
    if (withHelmert) candidates.push_back({"helmert", byHelmert});
    chosen = candidates.size() > 1;
    std::string tried;
    for (const Candidate& c : candidates) tried += (tried.empty() ? "" : ", ") + c.change->Name();
    // A run with candidate i alone, its grid as the catalogue read it.
    auto runWith = [&](int i) {
        r.grid = candidates[i].grid;
        r.change = candidates[i].change;
        datumChange = candidates[i].change->Name();
        return ExecuteRun(r, host);
    };
    auto refused = [&](RunResult out) {
        datumChange.clear();
        if (candidates.size() > 1)
            out.problem.what +=
                "\n" + (withHelmert ? FormatC(Tr("No installed grid of %s, nor %s within its area of use, covers every "
                                                 "point of the file (tried: %s)."),
                                              system.label, helmert.c_str(), tried.c_str())
                                    : FormatC(Tr("No installed grid of %s covers every point of the file (tried: %s)."),
                                              system.label, tried.c_str()));
        return out;
    };
    // The runs with the open candidates, finest first, until one covers the file: a file
    // whose outline a grid covers can still meet a gap between its subgrids or nodes
    // without a value inside.
    auto runOpen = [&](uint64_t open) {
        RunResult last;
        for (int i = 0; i < static_cast<int>(candidates.size()); ++i) {
            if (!(open >> i & 1)) continue;
            last = runWith(i);
            if (!OutsideGrid(last)) return last;
        }
        return refused(last);
    };
    if (candidates.size() == 1) return runOpen(1);

    std::vector<std::shared_ptr<const DatumChange>> changes;
    for (const Candidate& c : candidates) changes.push_back(c.change);
    auto choosing = std::make_shared<ChoosingChange>(std::move(changes), system.label);
    const FormatHandler* format = FindFormat(r.fileType);
    if (format && format->outline) {
        // The footprint from the header: every candidate tested at once over its outline,
        // then one run with the finest that covers it.
        std::string why;
        if (auto t = Transformation::WithChange(from, to, choosing, why)) {
            Outcome outline = format->outline(*t, r.source, r.params);
            if (choosing->Open() == 0) {
                RunResult out;
                out.status = RunStatus::Failed;
                out.outsideGrid = true;
                out.problem = std::move(outline.problem);
                return refused(std::move(out));
            }
        }
        return runOpen(choosing->Open());
    }
    // The points are the outline: one pass that moves them and learns which candidates
    // cover them all; its results are kept when they are the finest of those's, otherwise
    // one more run with that grid alone.
    r.change = choosing;
    RunResult first = ExecuteRun(r, host);
    if (!OutsideGrid(first)) {
        if (choosing->Finest() >= 0) datumChange = choosing->Name();
        return first;
    }
    if (choosing->Open() == 0) return refused(std::move(first));
    return runOpen(choosing->Open());
}

}  // namespace mx
