// The file's own georeference as evidence: a shapefile's .prj, a GeoTIFF's keys and a
// drawing's geographic location, written by GDAL/OGR, pyproj and ezdxf. The probe answers
// from the system they name where the data lies in it; a run from another system, or a
// source in a system that is not moved, is refused naming it; an agreeing georeference
// raises no warning (a drawing's names the source system once moved, and says so).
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
// EPSG code or a PROJ string), a 10 x 10 GeoTIFF NAME.tif whose keys say `crs`
// (gdal_translate -a_srs), upper-left corner at (x, y), or a drawing NAME.dxf (ezdxf) of
// a line from (x, y) whose geographic location (GEODATA, design point x, y) defines `crs`
// as AutoCAD does, in the coordinate system dictionary's XML with its EPSG code (a
// projected system), or as WKT (a geographic one).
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
elif kind == 'dxf':
    import ezdxf
    doc = ezdxf.new('R2018')
    msp = doc.modelspace()
    msp.add_line((x, y), (x + 100, y + 100))
    geo = msp.new_geodata()
    geo.dxf.design_point = (x, y, 0)
    if c.is_geographic:
        geo.coordinate_system_definition = c.to_wkt()
    else:
        geo.coordinate_system_definition = (
            '<?xml version="1.0" encoding="UTF-16" standalone="no" ?>'
            '<Dictionary version="1.0" xmlns="http://www.osgeo.org/mapguide/coordinatesystem">'
            '<Alias id="%d" type="CoordinateSystem"><ObjectId>%s</ObjectId><Namespace>EPSG Code</Namespace></Alias>'
            '<Axis uom="METER"><CoordinateSystemAxis><AxisOrder>1</AxisOrder><AxisName>Easting</AxisName>'
            '<AxisAbbreviation>E</AxisAbbreviation><AxisDirection>east</AxisDirection></CoordinateSystemAxis>'
            '<CoordinateSystemAxis><AxisOrder>2</AxisOrder><AxisName>Northing</AxisName>'
            '<AxisAbbreviation>N</AxisAbbreviation><AxisDirection>north</AxisDirection></CoordinateSystemAxis>'
            '</Axis></Dictionary>') % (c.to_epsg(), c.name)
        assert geo.get_crs()[0] == c.to_epsg()
    doc.saveas(path + '.dxf')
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
    const char* warns = nullptr;  // or with this warning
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
    // A drawing's geographic location: the target's still names the source system, which
    // the CAD program must set anew.
    {"AgreeingGk3Drawing", "dxf", "31467", 3512345, 5650000, {"--to", "4"}, "3\n", nullptr,
     "names DHDN / 3-degree Gauss-Kruger zone 3 (strip 3), the source system: its points and north direction were "
     "moved, its coordinate system definition was not. Set the location to strip 4 in the CAD program."},
    {"Gk3DrawingGivenAsStrip4", "dxf", "31467", 3512345, 5650000, {"--from", "4", "--to", "5"}, "3\n",
     "the drawing's geographic location (GEODATA) says DHDN / 3-degree Gauss-Kruger zone 3 (strip 3), but the run "
     "moves from strip 4"},
    {"Utm32DrawingProbesAsItsZone", "dxf", "25832", 512345, 5650000, {"--to", "3"}, "utm32\n", nullptr,
     "Set the location to strip 3 in the CAD program."},
    {"Utm32DrawingGivenAsAStrip", "dxf", "25832", 512345, 5650000, {"--from", "3", "--to", "4"}, "utm32\n",
     "the drawing's geographic location (GEODATA) says ETRS89 / UTM zone 32N (UTM zone 32), but the run moves from "
     "strip 3"},
    {"WgsDrawing", "dxf", "4326", 9.1, 50.9, {"--from", "3", "--to", "4"}, nullptr,
     "the drawing's geographic location (GEODATA) describes WGS 84 (longitude and latitude in degrees), a system "
     "that is not moved"},
};

// Standard error without the line that names the datum change of a run to or from UTM.
std::string WithoutDatumChange(std::string err) {
    const std::string line = "meridiax-cli: datum change: ";
    if (const size_t at = err.find(line); at != std::string::npos) err.erase(at, err.find('\n', at) + 1 - at);
    return err;
}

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
            if (c.warns) EXPECT_NE(run.err.find(c.warns), std::string::npos) << run.err;
            else EXPECT_EQ(WithoutDatumChange(run.err), "");  // no warning
            EXPECT_TRUE(FileExists(dir.File("ziel") + ext));
            continue;
        }
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(dir.File("ziel") + ext));
    }
}

}  // namespace
