// The system a datum shift grid shifts from, as its name or its file tells it: what the
// grid catalogue (GridCatalogue.h) lets a run choose a grid for.
//
// The name comes first where it tells the system (DatumOfGridName: the federal and the
// states' grids as published and as PROJ's data distribution names them). Otherwise the
// file's headers tell it — read alone, before and without the nodes — where they state it
// as a fact:
// - NTv2 (.gsb): the overview header's ellipsoid axes, MAJOR_F/MINOR_F of the system it
//   shifts from and MAJOR_T/MINOR_T of the one it shifts to, and SYSTEM_F. A target on
//   GRS80 is ETRS89. From Krassowsky 1940 that is 42/83, the only system on that ellipsoid
//   the program moves. From Bessel 1841 it may be DHDN, RD/83 or PD/83: SYSTEM_F decides
//   only where it begins with the system's name ("DHDN90", "RD83", "PD83", in any case and
//   with or without the slash), and otherwise the file does not tell.
// - PROJ's GeoTIFF grids (.tif): the interpolation CRS, which is the source CRS of a
//   horizontal shift, by its EPSG code in the GeodeticCRSGeoKey (or the EPSG ID of the
//   interpolation_crs_wkt metadata): 4314 DHDN, 4178 42/83, 4745 RD/83, 4746 PD/83; and the
//   target CRS (target_crs_epsg_code, or the ID of target_crs_wkt), which must be ETRS89's
//   4258.
// A header that contradicts the name (another system, another ellipsoid, a target that is
// not ETRS89) keeps the grid out of the choice: the listing says both, and the grid is used
// only when named.
#pragma once

#include <optional>
#include <string>

#include "core/geo/GeodeticSystem.h"

namespace mx {

// What a grid file's headers say of its systems, as written.
struct GridFileSystems {
    bool tiff = false;
    // NTv2: SYSTEM_F and SYSTEM_T without their padding; the axes in metres, 0 where the
    // header has none.
    std::string systemFrom, systemTo;
    double majorFrom = 0, minorFrom = 0, majorTo = 0, minorTo = 0;
    // GeoTIFF: the GeodeticCRSGeoKey's code (0 when absent or user-defined) and the
    // metadata items (empty when absent).
    int geodeticKey = 0;
    std::string interpolationWkt, targetCode, targetWkt;
};

// Reads the headers of the grid file `path` alone. False, with the reason in `why`, when the
// file is neither an NTv2 nor a GeoTIFF grid of horizontal offsets by its headers.
bool ReadGridSystems(const std::string& path, GridFileSystems& out, std::string& why);

// The readers of the two forms (ShiftGrid.cpp, ShiftGridTiff.cpp), on the open regular file
// `fd` of `size` bytes; `why` without the file's name.
bool ReadNtv2Systems(int fd, unsigned long long size, GridFileSystems& out, std::string& why);
bool ReadTiffSystems(int fd, const std::string& path, GridFileSystems& out, std::string& why);

// The system a grid file of this name shifts from (to ETRS89); nothing for a name the
// program does not know.
std::optional<Datum> DatumOfGridName(const std::string& fileName);

struct GridSystem {
    // The system a run may choose the grid for; nothing: used only when named.
    std::optional<Datum> datum;
    enum class Known { ByName, ByHeader, Not, Contradicted } known = Known::Not;
    // How it was known, or why not, for the listing ("by its name", "by its header:
    // SYSTEM_F ..."); in the user's language.
    std::string how;
};

// The system of the grid file `fileName` (its name without the folder) whose headers say
// `file` (null when they could not be read).
GridSystem SystemOfGrid(const std::string& fileName, const GridFileSystems* file);

}  // namespace mx
