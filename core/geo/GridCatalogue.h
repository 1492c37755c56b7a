// The datum shift grids installed: those in PROJ's data folders (PROJ_DATA, the user's
// PROJ folder, the installed data) and in a folder of the user's, each with the system it
// shifts from and the area it covers, finest first for the choice of a grid for a file
// (GridChoice.h).
//
// The system a grid shifts from is known by the grid's name (the states' and the federal
// grids as they are published and as PROJ's data distribution names them: BETA2007,
// BWTA2017, HeTA2010, SeTa2016, BY-KanU for DHDN; NTv2_SN for RD/83; NTv2gridTH for PD/83);
// a grid of another name is listed, and used only when the user names it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/geo/GeodeticSystem.h"
#include "core/geo/ShiftGrid.h"

namespace mx {

struct CatalogueGrid {
    std::string path;
    std::optional<Datum> datum;  // the system it shifts from, when the name tells it
    std::shared_ptr<const ShiftGrid> grid;
};

// The system a grid file of this name shifts from (to ETRS89); nothing for a name the
// program does not know.
std::optional<Datum> DatumOfGridName(const std::string& fileName);

// The folders looked in: `userFolder` first (when not empty), then PROJ's search path.
std::vector<std::string> GridFolders(const std::string& userFolder);

class GridCatalogue {
public:
    // Reads every NTv2 (.gsb) and GeoTIFF (.tif) grid in `folders` (with `knownOnly`, only
    // those whose name tells their system: what a run can choose from, without reading
    // the many other grids a full PROJ data folder holds); a file of those endings that is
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
