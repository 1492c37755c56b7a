// The datum change of a run chosen by where the data lies: a move that changes the datum,
// with no grid named, is made with the finest installed grid of the source's system
// (GridCatalogue) under which every point of the file has a shift — a state's grid before
// BeTA2007 — at a bounded cost:
// - a format whose footprint its header tells (FormatHandler::outline: images, ASCII grids)
//   has its outline moved through every candidate at once before the run, and is run once
//   with the finest that covers it; a hole inside the outline (a gap between subgrids,
//   nodes without a value) fails that run before anything is in place, and the next
//   candidate that covers the outline is run;
// - a file of points is run once with a ChoosingChange, which moves every point with the
//   finest candidate still possible and learns which cover them all; when that was not the
//   one grid all points were moved with, the run is not committed and is run once more
//   with the finest that covers them all. A file inside the finest grid costs one pass, a
//   file leaving it two, whatever the number of grids.
// A system without a grid of its own (42/83) has its Helmert transformation as the last,
// coarsest candidate, covering the points within its area of use: a 42/83 file inside an
// installed 42/83 grid (known by its name or its headers, GridSystems.h) is moved with the
// grid, a file that leaves every such grid by the Helmert transformation when it lies
// inside its area of use. The systems with a grid of their own keep their Helmert
// transformation for when it is asked for (--grid helmert).
// A file that no candidate covers completely is refused at the point that shows it: it is
// never moved by a coarser method in part.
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
