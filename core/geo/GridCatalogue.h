// The datum shift grids installed: those in PROJ's data folders (PROJ_DATA, the user's
// PROJ folder, the installed data) and in a folder of the user's, each with the system it
// shifts from and the area it covers, finest first for the choice of a grid for a file
// (GridChoice.h).
//
// The system a grid shifts from is known by the grid's name, or where the name does not
// tell it by what the file's headers say (GridSystems.h); a grid whose system neither
// tells, or whose header contradicts its name, is listed, and used only when the user
// names it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/geo/GeodeticSystem.h"
#include "core/geo/GridSystems.h"
#include "core/geo/ShiftGrid.h"

namespace mx {

struct CatalogueGrid {
    std::string path;
    std::optional<Datum> datum;  // the system a run may choose it for (GridSystems.h)
    GridSystem::Known known = GridSystem::Known::Not;
    std::string how;  // how the system was known, or why not, for the listing
    std::shared_ptr<const ShiftGrid> grid;
};

// The folders looked in: `userFolder` first (when not empty), then PROJ's search path.
std::vector<std::string> GridFolders(const std::string& userFolder);

class GridCatalogue {
public:
    // Reads every NTv2 (.gsb) and GeoTIFF (.tif) grid in `folders` (with `knownOnly`, only
    // those a run may choose, by their name or their headers: the nodes of the many other
    // grids a full PROJ data folder holds are not read); a file of those endings that is
    // no grid is left out, with the reason in `skipped`. A name found twice counts once,
    // from the first folder.
    static GridCatalogue Scan(const std::vector<std::string>& folders, bool knownOnly,
                              std::vector<std::string>* skipped = nullptr);

    // The path of the grid file of this name in the folders scanned (the first that has
    // one), whether or not it was read; empty when there is none.
    std::string PathOf(const std::string& fileName) const;

    const std::vector<CatalogueGrid>& Grids() const { return grids_; }

    // The grids of `datum`, finest first (by the node spacing of their top-level subgrids).
    std::vector<const CatalogueGrid*> For(Datum datum) const;

private:
    std::vector<CatalogueGrid> grids_;
    std::vector<std::string> folders_;
};

}  // namespace mx
