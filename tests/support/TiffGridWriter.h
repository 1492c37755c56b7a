// GeoTIFF grids of horizontal offsets in PROJ's layout, of a test's own making, written by
// GDAL (python3-gdal).
#pragma once

#include <string>

#include "core/io/CNumber.h"
#include "tests/support/TestSupport.h"

namespace mx::test {

// What a grid says of its systems: the interpolation CRS EPSG `from` in the
// GeodeticCRSGeoKey and, where `to` is given, the target in target_crs_epsg_code; with
// `asWkt`, both only as WKT in the interpolation_crs_wkt and target_crs_wkt metadata.
struct TiffGridSystems {
    int from = 4314;
    int to = 0;
    bool asWkt = false;
};

// A grid over (west..east, south..north), nodes every `step` degrees (latitude_offset,
// longitude_offset positive east, in arc seconds, of about `lat0` and `lon0` varying by the
// node); "written\n" when GDAL wrote it, else what python said.
inline std::string WriteTiffGrid(const std::string& path, double west, double east, double south, double north,
                                 double step, double lat0, double lon0, const TiffGridSystems& systems = {}) {
    const std::string script =
        mx::FormatC(R"PY(
from osgeo import gdal, osr
import numpy as np
gdal.UseExceptions()
w = int(round((%.6f - %.6f) / %.6f)) + 1
h = int(round((%.6f - %.6f) / %.6f)) + 1
ds = gdal.GetDriverByName('GTiff').Create('%s', w, h, 2, gdal.GDT_Float32)
ds.SetMetadataItem('AREA_OR_POINT', 'Point')
ds.SetGeoTransform((%.6f, %.6f, 0, %.6f, 0, -%.6f))
def wkt(code):
    s = osr.SpatialReference(); s.ImportFromEPSG(code); return s.ExportToWkt()
if %d:
    ds.SetMetadataItem('interpolation_crs_wkt', wkt(%d))
    ds.SetMetadataItem('target_crs_wkt', wkt(%d))
else:
    ds.SetProjection(wkt(%d))
    if %d:
        ds.SetMetadataItem('target_crs_epsg_code', '%d')
ds.SetMetadataItem('TYPE', 'HORIZONTAL_OFFSET')
lat = np.fromfunction(lambda r, c: %.6f + 0.01 * c + 0.02 * r, (h, w), dtype=np.float32)
lon = np.fromfunction(lambda r, c: %.6f - 0.015 * c + 0.01 * r, (h, w), dtype=np.float32)
b1 = ds.GetRasterBand(1); b1.SetDescription('latitude_offset'); b1.SetUnitType('arc-second'); b1.WriteArray(lat)
b2 = ds.GetRasterBand(2); b2.SetDescription('longitude_offset'); b2.SetUnitType('arc-second'); b2.WriteArray(lon)
b2.SetMetadataItem('positive_value', 'east')
ds = None
print('written')
)PY",
                    east, west, step, north, south, step, path.c_str(), west, step, north, step, systems.asWkt ? 1 : 0,
                    systems.from, systems.to, systems.from, systems.to, systems.to, lat0, lon0);
    WriteFileBytes(path + ".py", script);
    return CommandOutput("/usr/bin/python3 '" + path + ".py' 2>&1");
}

}  // namespace mx::test
