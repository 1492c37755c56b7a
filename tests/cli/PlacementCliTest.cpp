// Where the data lies: a point is moved only where its source and target systems are used
// (Gauss-Krueger between 46.5 and 55.5 degrees north and within 4.5 degrees of its strip's
// meridian, UTM within 5.5 degrees of its zone's). A refusal names the file, the line,
// where the point lies and what fits; the degrees are PROJ's.
#include <gtest/gtest.h>
#include <proj.h>
#include <shapefil.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::FormatC;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::RunCliIn;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// PROJ's pipeline string from `from` to `to`, applied to (x, y); longitude first.
void Proj(const std::string& pipeline, double x, double y, double& xOut, double& yOut) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, pipeline.c_str());
    ASSERT_NE(pj, nullptr) << pipeline;
    const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(x, y, 0, 0));
    proj_destroy(pj);
    proj_context_destroy(ctx);
    xOut = c.xy.x;
    yOut = c.xy.y;
}

std::string GkStrip(int strip) {
    return FormatC("+proj=tmerc +ellps=bessel +lon_0=%d +x_0=%d +k=1", 3 * strip, strip * 1000000 + 500000);
}
std::string Utm(int zone) { return FormatC("+proj=utm +zone=%d +ellps=GRS80", zone); }
// Longitude and latitude in degrees of a point of the projection.
void Degrees(const std::string& projection, double e, double n, double& lon, double& lat) {
    Proj("+proj=pipeline +step +inv " + projection + " +step +proj=unitconvert +xy_in=rad +xy_out=deg", e, n, lon,
         lat);
}

// The first point of a Generate file.
void FirstPoint(const std::string& path, double& e, double& n) {
    std::istringstream in(ReadFileBytes(path));
    long id = 0;
    in >> id >> e >> n;
}

struct PlacementCase {
    const char* name;
    const char* file;                  // the source's name (its type follows from it)
    std::string content;
    std::vector<std::string> options;  // besides the files; ASCII options for a .csv
    // Refused: the projection of the point the message places, its coordinates, and
    // what the message says after the degrees. Accepted: the PROJ pipeline whose result
    // the first point must be (refused empty).
    std::string projection;
    double e, n;
    const char* says;
    std::string pipeline;
    long line = 1;  // of the refused value
};

const std::vector<std::string> kCsv = {"--type", "ascii", "--delimited", ";", "--columns", "2,3"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string ToUtm(int strip, int zone) {
    return "+proj=pipeline +step +inv " + GkStrip(strip) + " +step +proj=hgridshift +grids=BETA2007.gsb +step " +
           Utm(zone);
}

const PlacementCase kCases[] = {
    // Wells of strip 3 at 8.3 degrees east given to UTM zone 33 would get eastings of five digits.
    {"StripWellsToTheFarZone", "brunnen.gen", "1 3451000.00 5650000.00\r\nEND\r\n", {"--to", "utm33"},
     GkStrip(3), 3451000, 5650000, ": zone 32 fits, not 33", ""},
    // A table of UTM zone 32 read as zone 33 would land at 15 degrees east, 420 km off.
    {"ZoneGivenWrongly", "utm.csv", "P1;512345.00;5650000.00\r\n", With(kCsv, {"--from", "utm33", "--to", "3"}),
     Utm(33), 512345, 5650000, ": strip 5 fits, not 3", ""},
    // Rechtswert and Hochwert columns swapped: the Hochwert of 3.45 million is at 31 degrees north.
    {"SwappedColumns", "vertauscht.csv", "P1;5650000.00;3451000.00\r\n", With(kCsv, {"--to", "4"}), GkStrip(5),
     5650000, 3451000, ", outside Germany and its surroundings (46.5° to 55.5° N); the Rechtswert and the Hochwert "
     "look swapped",
     ""},
    // North of Germany's sea border.
    {"NorthOfTheArea", "nord.gen", "1 3500000.00 6200000.00\r\nEND\r\n", {"--to", "4"}, GkStrip(3), 3500000, 6200000,
     ", outside Germany and its surroundings (46.5° to 55.5° N)", ""},
    // 4.6 degrees east of strip 3's meridian (a Rechtswert of strip 3 by its digits).
    {"BeyondTheStrip", "weit.gen", "1 3830000.00 5500000.00\r\nEND\r\n", {"--to", "4"}, GkStrip(3), 3830000, 5500000,
     ": strip 5 fits, not 3", ""},
    // A drawing of UTM zone 32 (zone in front of the eastings) sent to strip 5.
    {"ZonePrefixedDrawingToStrip5", "plan.dxf",
     "  0\nLINE\n 10\n32512345.0\n 20\n5650000.0\n 11\n32512400.0\n 21\n5650100.0\n  0\nEOF\n", {"--to", "5"},
     Utm(32), 512345, 5650000, ": strip 3 fits, not 5", "", 4},
    // Accepted: 1.5 degrees beyond the border of the strip, either way.
    {"BeyondTheBorderEast", "ost.gen", "1 3710000.00 5612345.89\r\nEND\r\n", {"--to", "4"}, "", 0, 0, "",
     "+proj=pipeline +step +inv " + GkStrip(3) + " +step " + GkStrip(4)},
    {"BeyondTheBorderWest", "west.gen", "1 4290000.00 5612345.89\r\nEND\r\n", {"--to", "3"}, "", 0, 0, "",
     "+proj=pipeline +step +inv " + GkStrip(4) + " +step " + GkStrip(3)},
    // Bavaria's east (13.9 degrees east) kept in zone 32, as offices do.
    {"BavariaInZone32", "passau.gen", "1 4640000.00 5375000.00\r\nEND\r\n", {"--to", "utm32"}, "", 0, 0, "",
     ToUtm(4, 32)},
    // The edges of the country: Sylt and the Zugspitze.
    {"Sylt", "sylt.gen", "1 3465000.00 6100000.00\r\nEND\r\n", {"--to", "utm32"}, "", 0, 0, "", ToUtm(3, 32)},
    {"Zugspitze", "zugspitze.gen", "1 4425000.00 5255000.00\r\nEND\r\n", {"--to", "3"}, "", 0, 0, "",
     "+proj=pipeline +step +inv " + GkStrip(4) + " +step " + GkStrip(3)},
};

TEST(PlacementCli, RefusesWhatLiesOutsideItsSystemAndMovesWhatLiesInside) {
    for (const PlacementCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.File(c.file), target = dir.File(std::string("neu_") + c.file);
        WriteFileBytes(source, c.content);
        const auto r = RunCli(With(With({"transform"}, c.options), {source, target}));
        if (!c.pipeline.empty()) {
            ASSERT_EQ(r.exitCode, 0) << r.err;
            double e = 0, n = 0, pe = 0, pn = 0;
            FirstPoint(target, e, n);
            const std::string first = c.content.substr(0, c.content.find('\r'));
            double se = 0, sn = 0;
            std::istringstream(first.substr(first.find(' ') + 1)) >> se >> sn;
            Proj(c.pipeline, se, sn, pe, pn);
            EXPECT_NEAR(e, pe, 0.001);
            EXPECT_NEAR(n, pn, 0.001);
            continue;
        }
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(FileExists(target));
        double lon = 0, lat = 0;
        Degrees(c.projection, c.e, c.n, lon, lat);
        const bool north = std::string(c.says).find("outside") != std::string::npos;
        const std::string where = north ? FormatC("%.1f° N", lat) : FormatC("%.1f° E", lon);
        EXPECT_NE(r.err.find(std::string(c.file) + FormatC(", line %ld: ", c.line)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("lies at " + where + c.says), std::string::npos) << where << "\n" << r.err;
    }
}

// A run that would move nothing because the file holds another system says what it holds;
// a file with some values of the source system names the first value of another.
TEST(PlacementCli, NothingMovedSaysWhatTheFileHolds) {
    struct Case {
        const char* file;
        std::string content;
        std::vector<std::string> options;
        const char* says;
    };
    const Case cases[] = {
        {"alkis.gen", "1 32512345.00 5650000.00\r\n2 32512400.00 5650100.00\r\n3 4512345.00 5650000.00\r\nEND\r\n",
         {"--from", "3", "--to", "4"},
         "alkis.gen: no value of strip 3; 2 values look like UTM zone 32 (zone in front of the easting) (the first on "
         "line 1)"},
        {"utm.csv", "Nr;RW;HW\r\nP1;512345.00;5650000.00\r\nP2;512355.00;5650000.00\r\nP3;512365.00;5650000.00\r\n",
         With(kCsv, {"--first-line", "2", "--from", "3", "--to", "4"}),
         "utm.csv: no value of strip 3; 3 values look like UTM zone 32 (the first on line 2)"},
        // A SPRING net of UTM zone 32 (six-digit eastings) and its structure file, given as strip 3.
        {"utm.net",
         "SPRING\nNetz\n2\nINUM 6\nKOOR\n     1 511527.725650000.00     2 511600.005650100.00     3 511700.005650200.00\n"
         "     4 511800.005650300.00\n\n",
         {"--from", "3", "--to", "4"}, "utm.net: no value of strip 3; 4 values look like UTM zone 32 (the first on line 6)"},
        {"utm.str",
         "1\n2\n3\n4\n    1| p |\n       511527.725650000.00\n\nl-kontur\n       511600.005650100.00 511700.005650200.00\n"
         "\n    2| gp |\n511800.5;5650300.25\n\n",
         {"--from", "3", "--to", "4"}, "utm.str: no value of strip 3; 4 values look like UTM zone 32 (the first on line 6)"},
        {"gemischt.csv", "P1;3512345.00;5650000.00\r\nP2;4512345.00;5650000.00\r\n", With(kCsv, {"--to", "4"}),
         "gemischt.csv, line 2: the source point (Rechtswert 4512345, Hochwert 5650000) is no Gauss-Krueger "
         "coordinate of strip 3 (Rechtswert 3000000 to 4000000, Hochwert 0 to 10000000); it looks like a coordinate "
         "of strip 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        WriteFileBytes(dir.File(c.file), c.content);
        const auto r = RunCli(With(With({"transform"}, c.options), {dir.File(c.file), dir.File("neu.txt")}));
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(FileExists(dir.File("neu.txt")));
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A shapefile of UTM points given as strip 3.
    TempDir dir;
    mx::test::WritePointShapefile(dir.File("brunnen.shp"), {{512345, 5650000}, {512400, 5650100}, {512500, 5650200}});
    const auto r = RunCli({"transform", "--from", "3", "--to", "4", dir.File("brunnen.shp"), dir.File("neu.shp")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(FileExists(dir.File("neu.shp")));
    EXPECT_NE(r.err.find("brunnen.shp: no value of strip 3; 3 vertices look like UTM zone 32 (the first in shape 0)"),
              std::string::npos)
        << r.err;

    // A dBase table of UTM points given as strip 3; the record without a position is none.
    DBFHandle table = DBFCreate(dir.File("pegel.dbf").c_str());
    ASSERT_NE(table, nullptr);
    DBFAddField(table, "RW", FTDouble, 12, 2);
    DBFAddField(table, "HW", FTDouble, 12, 2);
    const double rows[][2] = {{0, 0}, {512345, 5650000}, {512400, 5650100}};
    for (int i = 0; i < 3; ++i) {
        DBFWriteDoubleAttribute(table, i, 0, rows[i][0]);
        DBFWriteDoubleAttribute(table, i, 1, rows[i][1]);
    }
    DBFClose(table);
    const auto t = RunCli({"transform", "--from", "3", "--to", "4", dir.File("pegel.dbf"), dir.File("neu.dbf")});
    EXPECT_NE(t.exitCode, 0);
    EXPECT_FALSE(FileExists(dir.File("neu.dbf")));
    EXPECT_NE(t.err.find("pegel.dbf: no value of strip 3; 2 records look like UTM zone 32 (the first is record 2)"),
              std::string::npos)
        << t.err;
}

// The same refusal in German, with the decimal comma.
TEST(PlacementCli, GermanRefusalNamesTheDegreesWithADecimalComma) {
    TempDir dir;
    WriteFileBytes(dir.File("brunnen.gen"), "1 3451000.00 5650000.00\r\nEND\r\n");
    const auto r = RunCliIn(mx::test::kGerman,
                            {"transform", "--to", "utm33", dir.File("brunnen.gen"), dir.File("neu.gen")});
    EXPECT_NE(r.exitCode, 0);
    double lon = 0, lat = 0;
    Degrees(GkStrip(3), 3451000, 5650000, lon, lat);
    std::string where = FormatC("%.1f° O", lon);
    where[where.find('.')] = ',';
    EXPECT_NE(r.err.find("brunnen.gen, Zeile 1: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("liegt bei " + where + ": Zone 32 passt, nicht 33"), std::string::npos) << r.err;
}

// Images moved between strips: the corners of the image and of its moved outline must lie
// where the strips are used. A refusal names the corner and where it lies (PROJ's
// degrees); an accepted image's world file starts at the corner of the outline PROJ moves.
TEST(PlacementCli, ImagesBetweenStripsLieWhereBothStripsAreUsed) {
    struct ImageCase {
        const char* name;
        int from, to;
        double x0, y0;      // the world file's upper-left pixel centre
        const char* says;   // after the degrees; empty: accepted
        bool moved;         // the refused corner is one of the moved outline
    } const cases[] = {
        // Rechtswert and Hochwert swapped: the Hochwert of 3.45 million is at 31 degrees north.
        {"SwappedAt31North", 5, 4, 5650001.0, 3451001.0, ", outside Germany and its surroundings", false},
        // 4.6 degrees east of strip 3's meridian.
        {"FarBeyondTheStrip", 3, 4, 3830001.0, 5500001.0, ": strip 5 fits, not 3", false},
        // Near the eastern edge of strip 3, 5.1 degrees from strip 2's meridian once moved.
        {"MovedTooFarFromTheTarget", 3, 2, 3640001.0, 5900001.0, ": strip 4 fits, not 2", true},
        // 1.5 degrees beyond the border of the strip, either way.
        {"BeyondTheBorderEast", 3, 4, 3710001.0, 5612345.0, "", false},
        {"BeyondTheBorderWest", 4, 3, 4290001.0, 5612345.0, "", false},
    };
    const uint32_t w = 30, h = 20;
    const double px = 2.0;
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string source = dir.File("karte.tif"), target = dir.File("neu.tif");
        mx::test::TiffSpec spec;
        spec.width = w;
        spec.height = h;
        mx::test::WriteTiff(source, spec);
        WriteFileBytes(dir.File("karte.tfw"), FormatC("%.1f\r\n0.0\r\n0.0\r\n%.1f\r\n%.3f\r\n%.3f\r\n", px, -px, c.x0, c.y0));
        const auto r = RunCli({"transform", "--from", std::to_string(c.from), "--to", std::to_string(c.to), source,
                               target});
        const std::string pipeline = "+proj=pipeline +step +inv " + GkStrip(c.from) + " +step " + GkStrip(c.to);
        if (!*c.says) {
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // The outline's box as PROJ moves the corners of the pixel centres.
            double minX = INFINITY, maxY = -INFINITY;
            for (double x : {c.x0, c.x0 + w * px})
                for (double y : {c.y0, c.y0 - h * px}) {
                    double e = 0, n = 0;
                    Proj(pipeline, x, y, e, n);
                    minX = std::min(minX, e);
                    maxY = std::max(maxY, n);
                }
            std::istringstream world(ReadFileBytes(dir.File("neu.tfw")));
            double v[6] = {0, 0, 0, 0, 0, 0};
            for (double& x : v) world >> x;
            EXPECT_NEAR(v[4], minX, px);
            EXPECT_NEAR(v[5], maxY, px);
            continue;
        }
        EXPECT_NE(r.exitCode, 0);
        EXPECT_FALSE(FileExists(target));
        EXPECT_NE(r.err.find(source + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.moved ? "the moved image would lie at" : "the world file places the image at"),
                  std::string::npos)
            << r.err;
        // The named corner, where PROJ puts it.
        const std::size_t at = r.err.find("its corner ");
        ASSERT_NE(at, std::string::npos) << r.err;
        double e = 0, n = 0;
        char slash = 0;
        std::istringstream(r.err.substr(at + 11)) >> e >> slash >> n;
        double lon = 0, lat = 0;
        Degrees(GkStrip(c.moved ? c.to : c.from), e, n, lon, lat);
        const bool north = std::string(c.says).find("outside") != std::string::npos;
        const std::string where = north ? FormatC("%.1f° N", lat) : FormatC("%.1f° E", lon);
        EXPECT_NE(r.err.find("lies at " + where + c.says), std::string::npos) << where << "\n" << r.err;
    }
}

}  // namespace
