// GeoTIFF georeference of TIFF images, through libgeotiff: reading the pixel grid of a
// source that has no world file, and writing the keys of the target system.
#pragma once

#include <tiffio.h>

#include <string>

#include "core/geo/CoordSystem.h"
#include "core/geo/Georeference.h"
#include "formats/raster/WorldFile.h"

namespace mx {

// Makes libtiff know the GeoTIFF tags; called before any TIFF handle is opened whose
// GeoTIFF tags are read or written. Safe to call more than once.
void RegisterGeoTiffTags();

struct GeoTiffSource {
    bool hasGeoTiff = false;     // any GeoTIFF tag (keys, pixel scale, tiepoint, transformation)
    bool georeferenced = false;  // the pixel grid could be read into `world`
    WorldFile world;             // centre of the upper-left pixel and pixel sizes, as a world file has them
    int projectedCs = 0;         // ProjectedCSTypeGeoKey, 0 when absent
    bool geographic = false;     // GTModelTypeGeoKey says longitude and latitude
    int geographicCs = 0;        // GeographicTypeGeoKey, 0 when absent
    std::string why;             // why a source with GeoTIFF tags is not georeferenced
};

// Reads the GeoTIFF tags of the current directory. A grid is read from ModelPixelScale
// with the first ModelTiepoint, or from a ModelTransformation without rotation terms;
// PixelIsPoint and PixelIsArea rasters are both turned into pixel centres.
GeoTiffSource ReadGeoTiff(TIFF* tif);

// The coordinate system the keys name: the projected system's EPSG code, or a geographic
// model (longitude and latitude); Unknown for a user-defined system or no keys.
NamedSystem NamedSystemOf(const GeoTiffSource& geo);

// The EPSG code of the DHDN Gauss-Krueger zone of a strip (31466..31469 for strips 2..5),
// 0 for strips without one.
int DhdnGkCode(int strip);

// Writes ModelPixelScale, ModelTiepoint (PixelIsArea, outer corner of the upper-left
// pixel of `world`) and the keys of the Gauss-Krueger strip with central meridian
// `meridian` (degrees) on the Bessel ellipsoid: the EPSG code of the DHDN zone when
// `useEpsgCode` and the strip has one, otherwise a user-defined transverse Mercator.
// False (with the reason) when libgeotiff refuses.
bool WriteGeoTiff(TIFF* out, const WorldFile& world, double meridian, bool useEpsgCode, std::string& why);

// The EPSG code of an ETRS89/UTM zone (25832, 25833; 4647, 5650 with the zone in front of
// the easting), 0 for other systems.
int EtrsUtmCode(const CoordSystem& system);

// The same for the target system `target`: a DHDN strip as above, a strip or zone of the
// other Gauss-Krueger systems and a UTM zone always by its EPSG code (CoordSystem::Epsg(),
// EtrsUtmCode).
bool WriteGeoTiff(TIFF* out, const WorldFile& world, const CoordSystem& target, bool useEpsgCode, std::string& why);

}  // namespace mx
