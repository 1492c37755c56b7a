#include "core/run/GridChoice.h"

#include <cctype>

#include "core/geo/DatumChange.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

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
    if (system.grids.empty()) {
        datumChange = helmert;
        return ExecuteRun(r, host);
    }
    const std::vector<const CatalogueGrid*> candidates = catalogue.For(system.datum);
    if (candidates.empty()) {  // the system's own grid by name, or its words why it is missing
        datumChange = system.grids.front();
        return ExecuteRun(r, host);
    }
    chosen = candidates.size() > 1;
    RunResult last;
    std::string tried;
    for (const CatalogueGrid* c : candidates) {
        r.grid = c->path;
        last = ExecuteRun(r, host);
        tried += (tried.empty() ? "" : ", ") + c->grid->Name();
        if (last.status != RunStatus::Failed || !last.outsideGrid) {
            datumChange = c->grid->Name();
            return last;
        }
    }
    if (candidates.size() > 1)
        last.problem.what += "\n" + FormatC(Tr("No installed grid of %s covers every point of the file (tried: %s)."),
                                            system.label, tried.c_str());
    return last;
}

}  // namespace mx
