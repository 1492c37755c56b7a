// The projection file (.prj) of a shapefile, moved to the target strip with PROJ.
#pragma once

#include <string>

#include "core/geo/CoordSystem.h"

namespace mx {

// What the source's .prj says and, where it describes the source strip, the .prj
// for the target strip.
struct TargetProjection {
    bool ok = false;       // the source describes a Gauss-Krueger zone of `stripFrom` on Bessel
    std::string wkt;       // ESRI WKT1 of the target zone, when ok
    std::string epsgCode;  // the target's EPSG code, where source and target have one
    std::string why;       // why not, when !ok (in German: it goes into the user's warning)
};

// Reads a projection definition (ESRI or OGC WKT1, WKT2, a PROJ string) and, when it is a
// transverse Mercator zone on the Bessel ellipsoid with the central meridian 3·stripFrom
// degrees, scale 1 and the false easting stripFrom·1,000,000 + 500,000 m, describes the
// same zone system for `stripTo` as ESRI WKT1 (one line, the form shapefile readers
// expect). A source known by an EPSG code (its own identifier or an EPSG name) gives
// the target's EPSG entry where the database has one.
TargetProjection MoveProjection(const std::string& definition, int stripFrom, int stripTo);

// The projection of a coordinate system by its EPSG entry (CoordSystem::Epsg()), as ESRI
// WKT1 for a .prj: DHDN / 3-degree Gauss-Kruger zone 2..5 (31466..31469), the strips and
// zones of 42/83, RD/83 and PD/83, ETRS89 / UTM zone 32N or 33N (25832, 25833), or with the
// zone in front of the easting (4647, 5650).
TargetProjection ProjectionOf(const CoordSystem& system);

}  // namespace mx
