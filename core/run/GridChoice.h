// The datum change of a run chosen by where the data lies: a move that changes the datum,
// with no grid named, is made with the finest installed grid of the source's system
// (GridCatalogue) under which every point of the file has a shift — a state's grid before
// BeTA2007. The run is tried with the finest grid first; one that stops at a point the grid
// has no shift for leaves nothing behind (a run succeeds whole or not at all) and is run
// again with the next coarser grid, which costs a pass only for files that leave a finer
// grid's area. A file that no installed grid covers completely is refused: it is never
// moved by a coarser method in part.
#pragma once

#include <string>

#include "core/geo/GridCatalogue.h"
#include "core/run/Run.h"

namespace mx {

// Runs `request` as ExecuteRun() does, choosing its grid as above when it changes the datum
// and names none; a grid named by file name alone is looked up in the catalogue first.
// `datumChange` gets what moved the datum ("BETA2007.gsb", "EPSG:1775 (Helmert)"), empty
// for a run without a datum change; `chosen` whether the catalogue chose it among several
// grids.
RunResult ExecuteRunWithGrid(RunRequest request, RunHost& host, const GridCatalogue& catalogue,
                             std::string& datumChange, bool& chosen);

}  // namespace mx
