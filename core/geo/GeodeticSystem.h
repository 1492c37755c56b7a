// The geodetic systems of the Gauss–Krüger coordinates the program moves, as rows of one
// table: the datum with its ellipsoid, the strips (3-degree) and zones (6-degree) that EPSG
// defines on it, and how the datum becomes ETRS89 when not told otherwise — the NTv2 grid
// PROJ names for it, or EPSG's Helmert transformation where there is no grid.
//
//   DHDN   Bessel 1841   3° strips 2..5 (EPSG 31466..31469)   BeTA2007 (EPSG 15948, 0.9 m)
//   42/83  Krassowsky    3° strips 3..5 (EPSG 2397..2399),    Helmert EPSG 1775 (0.1 m)
//                        6° zones 2..4 (EPSG 3834..3836)
//   RD/83  Bessel 1841   3° strips 4..5 (EPSG 3398, 3399)     NTv2_SN (EPSG 6948, 0.03 m)
//   PD/83  Bessel 1841   3° strips 3..4 (EPSG 3396, 3397)     NTv2gridTH
//
// RD/83 and PD/83 also have EPSG Helmert transformations (15868, 15867, 1 m); they are
// used only when the user asks for them, never in place of a missing grid. 42/83 has no
// grid of its own, but a state's grid of 42/83, where one is installed, is chosen before
// its Helmert transformation for a file inside it (core/run/GridChoice.h).
//
// ETRS89/UTM is the other side of every datum change and has no row here.
#pragma once

#include <string>
#include <vector>

namespace mx {

enum class Datum { Dhdn, Pulkovo83, Rd83, Pd83 };

struct Ellipsoid {
    double a, inverseFlattening;
    double B() const { return a * (1.0 - 1.0 / inverseFlattening); }
};

// EPSG's seven parameters (metres, arc seconds, parts per million), position vector
// convention, from the row's datum to ETRS89, as PROJ applies them to geocentric
// coordinates (the small-angle rotation matrix; heights kept).
struct HelmertParameters {
    double tx, ty, tz, rx, ry, rz, ppm;
    int epsg;          // the transformation's EPSG code
    double accuracy;   // metres, as EPSG rates it
};

struct GeodeticSystem {
    Datum datum;
    const char* key;    // the name on the command line: "dhdn", "42/83", "rd83", "pd83"
    const char* label;  // the name in texts and the desktop's list: "DHDN", "42/83", ...
    Ellipsoid ellipsoid;
    int geographicEpsg;  // 4314, 4178, 4745, 4746
    // The 3-degree strips and 6-degree zones EPSG defines, as first strip, last strip and
    // the EPSG code of the first (the others follow one by one); 0 where there are none.
    int firstStrip3, lastStrip3, firstCode3;
    int firstZone6, lastZone6, firstCode6;
    // The grids that change the datum to ETRS89, by the names they are known under (NTv2
    // and PROJ's GeoTIFF form), the first that is installed taken; empty when there is none.
    // Without grids the Helmert transformation is the datum change; with them it is used
    // only when asked for.
    std::vector<std::string> grids;
    bool hasHelmert;
    HelmertParameters helmert;
};

// Every row, DHDN first.
const std::vector<GeodeticSystem>& GeodeticSystems();

const GeodeticSystem& SystemOf(Datum datum);

// The row of a command-line key or a label, letters in any case ("RD/83", "rd83"); null
// when there is none.
const GeodeticSystem* FindGeodeticSystem(const std::string& name);

// The EPSG code of the projected system (0 when EPSG has none).
int ProjectedEpsg(Datum datum, int width, int strip);

}  // namespace mx
