// Drawings of our own making (ezdxf) whose geographic location names their system as
// AutoCAD writes it, and the start of a drawing's first line as ezdxf reads it.
#pragma once

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace mx::test {

// "write PATH CODE X Y": a drawing of a line from (x, y) to (x + 100, y + 100) whose
// geographic location (GEODATA, design point x, y) names EPSG CODE: the coordinate system
// dictionary's XML with the code as an alias; code 0: no geographic location. "read PATH"
// prints the start of the first line.
constexpr const char* kGeodataDrawingScript = R"(
import sys, ezdxf
if sys.argv[1] == 'read':
    s = ezdxf.readfile(sys.argv[2]).modelspace().query('LINE')[0].dxf.start
    print('%.6f %.6f' % (s.x, s.y))
    sys.exit(0)
path, code, x, y = sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
doc = ezdxf.new('R2018')
msp = doc.modelspace()
msp.add_line((x, y), (x + 100, y + 100))
if code:
    geo = msp.new_geodata()
    geo.dxf.design_point = (x, y, 0)
    geo.coordinate_system_definition = (
        '<?xml version="1.0" encoding="UTF-16" standalone="no" ?>'
        '<Dictionary version="1.0" xmlns="http://www.osgeo.org/mapguide/coordinatesystem">'
        '<Alias id="%d" type="CoordinateSystem"><ObjectId>EPSG-%d</ObjectId><Namespace>EPSG Code</Namespace></Alias>'
        '<Axis uom="METER"><CoordinateSystemAxis><AxisOrder>1</AxisOrder><AxisName>Easting</AxisName>'
        '<AxisAbbreviation>E</AxisAbbreviation><AxisDirection>east</AxisDirection></CoordinateSystemAxis>'
        '<CoordinateSystemAxis><AxisOrder>2</AxisOrder><AxisName>Northing</AxisName>'
        '<AxisAbbreviation>N</AxisAbbreviation><AxisDirection>north</AxisDirection></CoordinateSystemAxis>'
        '</Axis></Dictionary>') % (code, code)
    assert geo.get_crs()[0] == code
doc.saveas(path)
print('ok')
)";

// The script, kept in a test's folder.
class GeodataDrawings {
public:
    explicit GeodataDrawings(const TempDir& dir) : script_(dir.File("drawing.py")) {
        WriteFileBytes(script_, kGeodataDrawingScript);
    }
    // False (and what ezdxf said in `said`) when the drawing could not be written.
    bool Write(const std::string& path, int code, double e, double n, std::string* said = nullptr) const {
        char xy[64];
        std::snprintf(xy, sizeof xy, "%.3f %.3f", e, n);
        const std::string out = CommandOutput("/usr/bin/python3 '" + script_ + "' write '" + path + "' " +
                                              std::to_string(code) + " " + xy + " 2>&1");
        if (said) *said = out;
        return out == "ok\n";
    }
    // The start of the drawing's first line; false when it has none.
    bool Start(const std::string& path, double& e, double& n) const {
        std::istringstream in(CommandOutput("/usr/bin/python3 '" + script_ + "' read '" + path + "'"));
        e = n = NAN;
        return static_cast<bool>(in >> e >> n);
    }

private:
    std::string script_;
};

}  // namespace mx::test
