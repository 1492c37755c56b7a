// The file's own georeference as evidence: a shapefile's .prj and a GeoTIFF's keys, written
// by GDAL/OGR and pyproj. The probe answers from the system they name where the data lies
// in it; a run from another system, or a source in a system that is not moved, is refused
// naming it; an agreeing georeference raises no warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
using mx::test::RunCli;
using mx::test::RunShellCommand;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// Writes a one-point shapefile NAME.shp with the .prj of `crs` (pyproj's ESRI WKT of an
// EPSG code or a PROJ string), or a 10 x 10 GeoTIFF NAME.tif whose keys say `crs`
// (gdal_translate -a_srs), upper-left corner at (x, y).
constexpr const char* kWrite = R"(
import sys
from osgeo import gdal, ogr
from pyproj import CRS
kind, path, crs, x, y = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
c = CRS.from_user_input(int(crs) if crs.isdigit() else crs)
if kind == 'shp':
    ds = ogr.GetDriverByName('ESRI Shapefile').CreateDataSource(path + '.shp')
    layer = ds.CreateLayer('p', None, ogr.wkbPoint)
    f = ogr.Feature(layer.GetLayerDefn())
    g = ogr.Geometry(ogr.wkbPoint)
    g.AddPoint_2D(x, y)
    f.SetGeometry(g)
    layer.CreateFeature(f)
    ds = None
    open(path + '.prj', 'w').write(c.to_wkt('WKT1_ESRI'))
else:
    size = 0.001 if c.is_geographic else 25.0
    mem = gdal.GetDriverByName('MEM').Create('', 10, 10, 1, gdal.GDT_Byte)
    mem.GetRasterBand(1).Fill(7)
    mem.SetGeoTransform((x, size, 0, y, 0, -size))
    gdal.Translate(path + '.tif', mem, outputSRS=('EPSG:' + crs) if crs.isdigit() else crs)
print('ok')
)";

struct GeoCase {
    const char* name;
    const char* kind;  // "shp" or "tif"
    std::string crs;
    double x, y;
    std::vector<std::string> options;
    const char* probe;  // what the probe prints, or null: it refuses with `says`
    const char* says;   // in the run's (or probe's) refusal; null: the run succeeds without a word
};

// UTM zone 32 with a false easting of 2,500,000 m, as a city's shapefile has it.
const std::string kUtm32Fe2500000 = "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=2500000 +y_0=0 +ellps=GRS80 +units=m";

const GeoCase kCases[] = {
    {"UtmGeoTiffProbesAsItsZone", "tif", "25832", 512345, 5650000, {"--to", "3"}, "utm32\n", nullptr},
    {"UtmGeoTiffGivenAsAStrip", "tif", "25832", 512345, 5650000, {"--from", "3", "--to", "4"}, "utm32\n",
     "the GeoTIFF keys say ETRS89 / UTM zone 32N (UTM zone 32), but the run moves from strip 3"},
    {"DhdnGeoTiff", "tif", "31467", 3512345, 5650000, {"--to", "4"}, "3\n", nullptr},
    {"WgsGeoTiff", "tif", "4326", 9.1, 50.9, {"--to", "4"}, nullptr,
     "the GeoTIFF keys describe WGS 84 (longitude and latitude in degrees), a system that is not moved"},
    {"FalseEasting2500000", "shp", kUtm32Fe2500000, 2512345, 5650000, {"--to", "3"}, nullptr,
     "(central meridian 9°, false easting 2500000.000 m, scale 0.9996), a system that is not moved"},
    {"FalseEasting2500000GivenAsStrip2", "shp", kUtm32Fe2500000, 2512345, 5650000, {"--from", "2", "--to", "3"},
     nullptr, "false easting 2500000.000 m, scale 0.9996), a system that is not moved"},
    {"WgsShapefile", "shp", "4326", 9.1, 50.9, {"--to", "4"}, nullptr,
     "the projection file describes WGS 84 (longitude and latitude in degrees), a system that is not moved"},
    {"StatePlane", "shp", "2263", 3512345, 5650000, {"--to", "4"}, nullptr,
     "the projection file describes NAD83 / New York Long Island (ftUS) (projection Lambert Conic Conformal "
     "(2SP)), a system that is not moved"},
    {"AgreeingGk3", "shp", "31467", 3512345, 5650000, {"--to", "4"}, "3\n", nullptr},
    {"AgreeingUtm32", "shp", "25832", 512345, 5650000, {"--to", "3"}, "utm32\n", nullptr},
    {"Utm32PrjOnStrip3Data", "shp", "25832", 3512345, 5650000, {"--to", "4"}, "3\n",
     "the projection file says ETRS89 / UTM zone 32N (UTM zone 32), but the run moves from strip 3"},
};

TEST(GeoreferenceCli, TheFilesOwnSystemDecidesTheProbeAndRefusesWhatContradictsIt) {
    for (const GeoCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string base = dir.File("quelle"), ext = std::string(".") + c.kind;
        WriteFileBytes(dir.File("write.py"), kWrite);
        const auto written = RunShellCommand("/usr/bin/python3 '" + dir.File("write.py") + "' " + c.kind + " '" + base +
                                             "' '" + c.crs + "' " + std::to_string(c.x) + " " + std::to_string(c.y) +
                                             " 2>&1");
        if (written.out != "ok\n") GTEST_SKIP() << "GDAL's or pyproj's Python bindings are missing: " << written.out;

        const auto probe = RunCli({"probe", base + ext});
        if (c.probe) {
            EXPECT_EQ(probe.exitCode, 0) << probe.err;
            EXPECT_EQ(probe.out, c.probe) << probe.err;
        } else {
            EXPECT_NE(probe.exitCode, 0);
            EXPECT_NE(probe.err.find(c.says), std::string::npos) << probe.err;
        }
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(base + ext);
        args.push_back(dir.File("ziel") + ext);
        const auto run = RunCli(args);
        if (!c.says) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.err, "");  // no warning
            EXPECT_TRUE(FileExists(dir.File("ziel") + ext));
            continue;
        }
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(dir.File("ziel") + ext));
    }
}

}  // namespace
