// What a file's own georeference says about its coordinate system: a shapefile's .prj
// (any WKT or PROJ string), a GeoTIFF's projected system code. PROJ reads the definition;
// its projection method and parameters, ellipsoid and unit decide whether it is one of the
// systems this program moves (a Gauss–Krüger strip with the strip in front of the
// Rechtswert, an ETRS89/UTM zone plain or with the zone in front), a geographic system
// (degrees, never moved), or another one (named, with what sets it apart).
#pragma once

#include <string>

#include "core/geo/CoordSystem.h"

namespace mx {

struct NamedSystem {
    enum class Kind {
        Unknown,     // nothing PROJ can read, or no definition
        Moved,       // `system` is one of the program's
        Geographic,  // longitude and latitude
        Other,       // a projection the program does not move
    };
    Kind kind = Kind::Unknown;
    CoordSystem system;  // when Moved
    std::string name;    // the definition's own name ("ETRS89 / UTM zone 32N"), may be empty
    std::string why;     // Geographic and Other: what it is, as a clause ("longitude and latitude in
                         // degrees", "central meridian 9°, false easting 2500000.000 m, scale 0.9996")

    bool Names() const { return kind != Kind::Unknown; }
    // "ETRS89 / UTM zone 32N (UTM zone 32)", "WGS 84 (longitude and latitude in degrees)".
    std::string Text() const;
};

// From a definition as a .prj holds it (ESRI or OGC WKT1, WKT2, a PROJ string).
NamedSystem IdentifySystem(const std::string& definition);

// From an EPSG code (a GeoTIFF key); Unknown for 0 and user-defined (32767) codes.
NamedSystem IdentifyEpsg(int code);

// From a CAD drawing's coordinate system definition (a DXF GEODATA object's): the
// coordinate system dictionary's XML, which names the system by its EPSG code (an Alias of
// the namespace "EPSG Code"), or a WKT or PROJ text ("EPSG:31467" among them). Unknown for
// XML without an EPSG code.
NamedSystem IdentifyDrawingDefinition(const std::string& definition);

// Whether the run's source system `from` is what the georeference names (Gauss–Krüger:
// the strip; UTM: the zone and the form of the easting).
bool Agrees(const NamedSystem& named, const CoordSystem& from);

// Where a file keeps its georeference.
enum class Evidence { ProjectionFile, GeoTiffKeys, DrawingGeoData };

// Why a run from `from` is refused for a source whose georeference says `named`, or empty
// when it agrees (or says nothing): "the projection file says ETRS89 / UTM zone 32N (UTM
// zone 32), but the run moves from strip 3", "the GeoTIFF keys describe WGS 84 (longitude
// and latitude in degrees), a system that is not moved (...)".
// With `stripChange`, a strip of another datum on the same ellipsoid and in the same
// strip is no contradiction (DHDN, RD/83 and PD/83: a strip change does not change the
// datum and gives the same numbers in each).
std::string ContradictionText(Evidence evidence, const NamedSystem& named, const CoordSystem& from,
                              bool stripChange = false);

}  // namespace mx
