// meridiax-cli on DXF drawings, shapefiles and SPRING files with their companions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// What one run of the program left behind. The exit code stays -1 until a command has run, so an
// unfilled result cannot look like a success.
struct CliResult {
    int exitCode = -1;
    std::string out, err;
};

// Makes one word for the shell. Within single quotes only the quote itself is special, so each one
// closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Googletest builds a new fixture for each test, so each starts with an empty folder; several runs
// within one test share it and see each other's files.
class VectorCliTest : public ::testing::Test {
protected:
    // The arguments are one piece of shell text and are split by the shell, so paths in them must
    // come from F. LANGUAGE is removed because gettext ranks it above LC_ALL, and stdin is
    // /dev/null so that the program cannot wait for input.
    CliResult Cli(const std::string& args) {
        // stderr goes to a file to keep it apart from stdout. The next run overwrites it, so it is
        // read into the result before Cli returns.
        const std::string errFile = dir.File("stderr.txt");
        // In German, the language of the result lines these tests read.
        const std::string command = "env -u LANGUAGE LC_ALL=de_DE.UTF-8 " +
                                    Quote(std::string(MX_BINARY_DIR) + "/meridiax-cli") + " " + args + " 2>" +
                                    Quote(errFile) + " </dev/null";
        CliResult r;
        const CommandResult c = RunShellCommand(command);
        r.out = c.out;
        r.exitCode = c.exitCode;
        r.err = ReadFileBytes(errFile);
        return r;
    }
    // For command lines only: the path is already quoted. Functions that open the file themselves
    // need dir.File instead.
    std::string F(const std::string& name) const { return Quote(dir.File(name)); }
    TempDir dir;
};

// The expected place in strip 4 of a point in strip 3, from meridian 9 to 12 on the Bessel
// ellipsoid. It uses the project's own transform, so the tests built on it check how files are
// read and written, not the mathematics. Eastings come first, as in the files.
std::pair<double, double> Moved(double r, double h) {
    const GkStripTransform t = *GkStripTransform::ForMeridians(9, 12, kBesselA, kBesselB);
    std::pair<double, double> out;
    t.Transform(r, h, out.first, out.second);
    return out;
}

TEST_F(VectorCliTest, DxfDrawingIsTransformedWithItsStripFoundInTheData) {
    // Group code 10 holds the easting and 20 the northing. No --from is given, so strip 3 has to
    // come from the leading digit of 3512345.678. The last line has no line end on purpose, and
    // the comparison of whole files below demands that it stays so.
    WriteFileBytes(dir.File("plan.dxf"), "  0\r\nPOINT\r\n 10\r\n3512345.678\r\n 20\r\n5612345.678\r\n  0\r\nEOF");
    const CliResult r = Cli("transform --to 4 " + F("plan.dxf") + " " + F("neu.dxf"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The German line has a singular of its own for one point.
    EXPECT_EQ(r.out, "Transformation abgeschlossen (1 Punkt).\n");
    const auto m = Moved(3512345.678, 5612345.678);
    EXPECT_EQ(ReadFileBytes(dir.File("neu.dxf")),
              FormatC("  0\r\nPOINT\r\n 10\r\n%.3f\r\n 20\r\n%.3f\r\n  0\r\nEOF", m.first, m.second));

    const CliResult probe = Cli("probe " + F("plan.dxf"));
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_EQ(probe.out, "3\n");
}

TEST_F(VectorCliTest, DrawingWithoutPointsNeedsTheSourceStrip) {
    // There is no coordinate to read a strip from. Without --from the run fails with the file's
    // name and writes nothing; with it there is nothing to move and the drawing comes out byte for
    // byte.
    const std::string drawing = "  0\r\nSECTION\r\n  0\r\nEOF\r\n";
    WriteFileBytes(dir.File("leer.dxf"), drawing);
    const CliResult probed = Cli("transform --to 4 " + F("leer.dxf") + " " + F("neu.dxf"));
    EXPECT_EQ(probed.exitCode, 1);
    EXPECT_NE(probed.err.find("leer.dxf"), std::string::npos) << probed.err;
    EXPECT_FALSE(FileExists(dir.File("neu.dxf")));
    const CliResult given = Cli("-q transform --from 3 --to 4 " + F("leer.dxf") + " " + F("neu.dxf"));
    EXPECT_EQ(given.exitCode, 0) << given.err;
    EXPECT_EQ(ReadFileBytes(dir.File("neu.dxf")), drawing);
}

// Three points in strip 3, the first on its central meridian and the others 100 m and 200 m east
// of it.
void WritePoints(const std::string& path) {
    WritePointShapefile(path, {{3500000, 5600000}, {3500100, 5600000}, {3500200, 5600000}});
}

TEST_F(VectorCliTest, ShapefileCopiesItsTableUnlessToldNotTo) {
    WritePoints(dir.File("flur.shp"));
    // Not a real table: the text can only arrive in a.dbf if the file is copied as bytes without
    // being parsed.
    WriteFileBytes(dir.File("flur.dbf"), "attributes");
    CliResult r = Cli("transform --to 4 " + F("flur.shp") + " " + F("a.shp"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen (3 Punkte).\n");
    // The index is expected beside the target though the test names only the .shp.
    EXPECT_TRUE(FileExists(dir.File("a.shx")));
    EXPECT_EQ(ReadFileBytes(dir.File("a.dbf")), "attributes");

    r = Cli("transform --no-dbf --to 4 " + F("flur.shp") + " " + F("b.shp"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(FileExists(dir.File("b.shp")));
    EXPECT_FALSE(FileExists(dir.File("b.dbf")));

    // shapelib would write the source's own index.
    r = Cli("transform --to 4 " + F("flur.shp") + " " + F("flur.shx"));
    EXPECT_EQ(r.exitCode, 2);
    r = Cli("transform --no-dbf --type dxf --to 4 " + F("flur.shp") + " " + F("c.dxf"));
    EXPECT_EQ(r.exitCode, 2) << "--no-dbf belongs to shapefiles";
}

// ESRI WKT of DHDN / 3-degree Gauss-Kruger zone 3, as ArcGIS writes it.
const char* const kDhdnZone3 =
    "PROJCS[\"DHDN_3_Degree_Gauss_Zone_3\",GEOGCS[\"GCS_Deutsches_Hauptdreiecksnetz\",DATUM[\"D_Deutsches_"
    "Hauptdreiecksnetz\",SPHEROID[\"Bessel_1841\",6377397.155,299.1528128]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Gauss_Kruger\"],PARAMETER[\"False_Easting\",3500000.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",9.0],PARAMETER[\"Scale_Factor\",1.0],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

TEST_F(VectorCliTest, ShapefileCodePageAndProjectionFiles) {
    WritePoints(dir.File("flur.shp"));
    WriteFileBytes(dir.File("flur.dbf"), "attributes");
    WriteFileBytes(dir.File("flur.cpg"), "UTF-8");
    WriteFileBytes(dir.File("flur.prj"), kDhdnZone3);
    CliResult r = Cli("transform --to 4 " + F("flur.shp") + " " + F("a.shp"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A projection file that agrees with the strip of the data causes no warning.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(dir.File("a.cpg")), "UTF-8");
    const std::string prj = ReadFileBytes(dir.File("a.prj"));
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the text begins with the new zone's name.
    EXPECT_EQ(prj.rfind("PROJCS[\"DHDN_3_Degree_Gauss_Zone_4\",", 0), 0u) << prj;
    // Both values follow from the strip: 4 * 1000000 + 500000 = 4500000 for the false easting and
    // 4 * 3 = 12 for the meridian.
    EXPECT_NE(prj.find("PARAMETER[\"False_Easting\",4500000.0]"), std::string::npos) << prj;
    EXPECT_NE(prj.find("PARAMETER[\"Central_Meridian\",12.0]"), std::string::npos) << prj;

    // --no-dbf leaves the table and its code page behind; the projection still moves.
    r = Cli("transform --no-dbf --to 2 " + F("flur.shp") + " " + F("b.shp"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(FileExists(dir.File("b.dbf")));
    EXPECT_FALSE(FileExists(dir.File("b.cpg")));
    // This file for zone 2 is also what the next step puts beside the strip 3 points as their
    // wrong projection.
    EXPECT_NE(ReadFileBytes(dir.File("b.prj")).find("DHDN_3_Degree_Gauss_Zone_2"), std::string::npos);

    // A projection of another strip than the data's refuses the run, naming both.
    WriteFileBytes(dir.File("flur.prj"), ReadFileBytes(dir.File("b.prj")));
    // The eastings still begin with 3 while flur.prj now names strip 2. The run has to notice this
    // before it leaves either a shapefile or a projection file.
    r = Cli("transform --to 4 " + F("flur.shp") + " " + F("c.shp"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(FileExists(dir.File("c.shp")));
    EXPECT_FALSE(FileExists(dir.File("c.prj")));
    EXPECT_NE(r.err.find(dir.File("flur.prj") + ": die Projektionsdatei nennt DHDN / 3-degree Gauss-Kruger zone 2 (Streifen 2), "
                         "die Transformation geht aber von Streifen 3 aus"),
              std::string::npos)
        << r.err;
}

TEST_F(VectorCliTest, DamagedShapefileFailsWithItsReason) {
    WritePoints(dir.File("flur.shp"));
    const std::string shp = ReadFileBytes(dir.File("flur.shp"));
    // A point record takes 28 bytes with its header, so cutting off 10 damages only the last of
    // the three.
    WriteFileBytes(dir.File("flur.shp"), shp.substr(0, shp.size() - 10));
    // With --from given, the strip need not be found in the damaged file first.
    const CliResult r = Cli("transform --from 3 --to 4 " + F("flur.shp") + " " + F("neu.shp"));
    EXPECT_EQ(r.exitCode, 1);
    // Shapes are counted from 0, so the third point is shape 2.
    EXPECT_NE(r.err.find("Shape 2"), std::string::npos) << r.err;
}

// Fields have fixed widths and may touch: "     13500000.005600000.00" is point 1 in six columns,
// then 3500000.00 and 5600000.00 in ten each. The line holds two such points.
const char* const kNet = "SPRING\nNetz\n2\nINUM 6\nKOOR\n     13500000.005600000.00     23500100.005600000.00\n\n";
// One point after four lines of heading, at the same place as the net's first, so a single call of
// Moved gives its expected result.
const char* const kStr = "1\n2\n3\n4\n    1| p |\n      3500000.005600000.00\n\n";

TEST_F(VectorCliTest, SpringNetHandlesItsCompanionsUnlessToldNotTo) {
    // The .3d and .dim files contain their own names, which shows later that each was copied
    // unchanged and to the right target.
    for (const char* name : {"m.net", "m.str", "m.3d", "m.dim"})
        WriteFileBytes(dir.File(name), std::string(name) == "m.net" ? kNet : std::string(name) == "m.str" ? kStr : name);
    CliResult r = Cli("transform --to 4 " + F("m.net") + " " + F("a.net"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two points from the net and one from its .str companion; with --no-str only the net's two
    // are counted below.
    EXPECT_EQ(r.out, "Transformation abgeschlossen (3 Punkte).\n");
    const auto m = Moved(3500000, 5600000);
    // The .str companion is transformed, not copied: its coordinates move while the heading and
    // the six leading blanks stay. The ten-column fields must keep their width.
    EXPECT_EQ(ReadFileBytes(dir.File("a.str")),
              FormatC("1\n2\n3\n4\n    1| p |\n      %10.2f%10.2f\n\n", m.first, m.second));
    EXPECT_EQ(ReadFileBytes(dir.File("a.3d")), "m.3d");
    EXPECT_EQ(ReadFileBytes(dir.File("a.dim")), "m.dim");

    r = Cli("transform --no-str --no-3d --no-dim --to 4 " + F("m.net") + " " + F("b.net"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen (2 Punkte).\n");
    EXPECT_TRUE(FileExists(dir.File("b.net")));
    for (const char* name : {"b.str", "b.3d", "b.dim"}) EXPECT_FALSE(FileExists(dir.File(name))) << name;

    r = Cli("transform --no-3d --to 4 " + F("m.str") + " " + F("c.str"));
    EXPECT_EQ(r.exitCode, 2) << "--no-3d belongs to nets";
}

TEST_F(VectorCliTest, SpringFailuresNameTheFileAndTheLine) {
    WriteFileBytes(dir.File("m.net"), "a\nb\nc\nd\nKOOR\n     1-500000.005600000.00\n\n");
    CliResult r = Cli("transform --from 3 --to 4 " + F("m.net") + " " + F("a.net"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("m.net, Zeile 6"), std::string::npos) << r.err;

    WriteFileBytes(dir.File("s.str"), "1\n2\n3\n4\n    1| gp |\nText statt Zahlen\n\n");
    // Even a probe has to read the coordinates to find a strip, so text in their place is reported
    // with file and line here too.
    r = Cli("probe " + F("s.str"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("s.str, Zeile 6"), std::string::npos) << r.err;
}

}  // namespace
