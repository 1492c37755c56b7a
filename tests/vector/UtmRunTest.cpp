// Whole runs from Gauss–Krüger to ETRS89/UTM and back through the run both front ends
// use, for the point formats: the written values against PROJ's pipeline with BeTA2007,
// a point the grid does not cover, a grid that is missing, and the target's .prj.
#include <gtest/gtest.h>
#include <proj.h>
#include <shapefil.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "core/run/Run.h"
#include "formats/raster/TargetGrid.h"
#include "formats/table/AsciiTable.h"
#include "formats/table/DbfTable.h"
#include "formats/vector/Dxf.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

using Point = std::pair<double, double>;

// PROJ's result for strip 3 <-> UTM 32 (zone prefix added by the caller).
Point Proj(const Point& p, bool toUtm) {
    // Each call builds its own context and pipeline, and the pipeline is destroyed before the
    // context it was created in.
    PJ_CONTEXT* ctx = proj_context_create();
    // The steps undo the strip 3 projection on the Bessel ellipsoid, shift the datum through the
    // grid and project to zone 32. The meridian 9 and the false easting 3500000 are fixed here, so
    // this reference serves strip 3 and zone 32 and no other pair.
    PJ* pj = proj_create(ctx,
                         "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
                         "+step +proj=hgridshift +grids=BETA2007.gsb +step +proj=utm +zone=32 +ellps=GRS80");
    // EXPECT is used because ASSERT returns without a value and so compiles only in functions
    // returning void.
    EXPECT_NE(pj, nullptr);
    // Both ends of the pipeline are projected, so the pair goes in and comes out in metres without
    // a conversion to radians. The way back is the same pipeline run inversely.
    const PJ_COORD c = proj_trans(pj, toUtm ? PJ_FWD : PJ_INV, proj_coord(p.first, p.second, 0, 0));
    proj_destroy(pj);
    proj_context_destroy(ctx);
    return {c.xy.x, c.xy.y};
}

// These points must lie inside the cover of BETA2007.gsb, since the tests expect runs over them to
// succeed. The second one is repeated as text in the grid and drawing tests, so changing it here
// means changing those texts as well.
const std::vector<Point> kStrip3 = {{3500000.00, 5700000.00}, {3567890.12, 5678901.23}, {3412345.67, 5512345.68}};

class UtmRunTest : public ::testing::Test {
protected:
    // Runs once before the first test of a suite. UtmDrawingTest inherits it, so the registration
    // is called again for that suite in the same process.
    static void SetUpTestSuite() { RegisterAllFormats(); }

    // Builds the request as a front end would and keeps the result in last, so a test can compare
    // the status first and still read the reason or the notices. The missing-grid test is the one
    // that passes a grid path.
    RunResult Run(int type, const std::string& from, const std::string& to, CoordSystem sFrom, CoordSystem sTo,
                  const FormatParams& params = {}, const std::string& grid = "") {
        RunRequest r;
        r.fileType = type;
        r.source = from;
        r.target = to;
        r.systemFrom = sFrom;
        r.systemTo = sTo;
        r.grid = grid;
        r.params = params;
        last = ExecuteRun(r, host);
        return last;
    }
    // The reason the last run gave.
    std::string Reason() const { return last.problem.Text(); }
    RunResult last;
    // Shorthand for the direction used most here. With prefix set, the zone number is written in
    // front of the easting, which moves it by 32000000.
    RunResult ToUtm(int type, const std::string& from, const std::string& to, const FormatParams& params = {},
                    bool prefix = false) {
        return Run(type, from, to, CoordSystem::Gk(3), CoordSystem::Utm(32, prefix), params);
    }
    TempDir dir;
    RecordingHost host;
};

// The numbers of a text, in order.
std::vector<double> Numbers(const std::string& text) {
    // Words are split at blanks, then at semicolons and commas. Reading a word stops at its first
    // part that is no number, so labels such as END or ncols add nothing, while 12;x;5 would give
    // just 12.
    std::vector<double> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        for (char& c : word)
            if (c == ';' || c == ',') c = ' ';
        std::istringstream w(word);
        double v;
        while (w >> v) out.push_back(v);
    }
    return out;
}

std::string GenerateOf(const std::vector<Point>& points, const char* format = "%.2f") {
    // Each line holds a running number from 1 and the pair, and END closes the list.
    // GeneratePoints relies on these three numbers per point.
    std::string text;
    for (size_t i = 0; i < points.size(); ++i)
        text += std::to_string(i + 1) + " " + FormatC(format, points[i].first) + " " +
                FormatC(format, points[i].second) + "\n";
    return text + "END\n";
}

// Expectations: each written pair against PROJ's, to the half of the last written decimal.
void ExpectPoints(const std::vector<Point>& written, const std::vector<Point>& source, bool toUtm, double offset,
                  double tolerance) {
    // ASSERT leaves this helper but not the calling test. It keeps the loop from reading past the
    // end of a shorter list.
    ASSERT_EQ(written.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        const Point want = Proj(source[i], toUtm);
        // The offset applies to the easting alone: PROJ returns 5xxxxx for zone 32, while a
        // prefixed result reads 325xxxxx. Northings carry no zone.
        EXPECT_NEAR(written[i].first, want.first + offset, tolerance) << "point " << i;
        EXPECT_NEAR(written[i].second, want.second, tolerance) << "point " << i;
    }
}

std::vector<Point> GeneratePoints(const std::string& text) {
    const std::vector<double> v = Numbers(text);
    std::vector<Point> out;
    // Takes the numbers in threes and skips the first, the running number. A last group with fewer
    // than three numbers is dropped, which the size check in ExpectPoints then shows.
    for (size_t i = 0; i + 2 < v.size(); i += 3) out.push_back({v[i + 1], v[i + 2]});
    return out;
}

TEST_F(UtmRunTest, GenerateMovesToUtmAndBack) {
    WriteFileBytes(dir.File("gk.gen"), GenerateOf(kStrip3));
    ASSERT_EQ(ToUtm(kFileGenerate, dir.File("gk.gen"), dir.File("utm.gen")).status, RunStatus::Done)
        << Reason();
    const std::vector<Point> utm = GeneratePoints(ReadFileBytes(dir.File("utm.gen")));
    // Two written decimals can be off by 0.005 from rounding; 0.006 leaves a little room for the
    // arithmetic on top.
    ExpectPoints(utm, kStrip3, true, 0.0, 0.006);

    // And back, from the values written: within a centimetre of where they started.
    ASSERT_EQ(Run(kFileGenerate, dir.File("utm.gen"), dir.File("back.gen"), CoordSystem::Utm(32), CoordSystem::Gk(3))
                  .status,
              RunStatus::Done)
        << Reason();
    const std::vector<Point> back = GeneratePoints(ReadFileBytes(dir.File("back.gen")));
    ASSERT_EQ(back.size(), kStrip3.size());
    for (size_t i = 0; i < back.size(); ++i) {
        // Two writings lie between start and end, one to UTM and one back. Each may round by
        // 0.005, which adds up to the 0.01 allowed here.
        EXPECT_NEAR(back[i].first, kStrip3[i].first, 0.01);
        EXPECT_NEAR(back[i].second, kStrip3[i].second, 0.01);
    }
}

// A SPRING net and its structure file: their ten-character fields take the six-digit
// eastings of UTM in the same columns, and the run back reads them as written.
TEST_F(UtmRunTest, SpringNetAndStructureMoveToUtmAndBack) {
    std::string net = "SPRING\nNetz\n3\nINUM 6\nKOOR\n", str = "1\n2\n3\n4\n    1| p | Brunnen\n";
    for (size_t i = 0; i < kStrip3.size(); ++i) {
        net += FormatC("%6zu%10.2f%10.2f", i + 1, kStrip3[i].first, kStrip3[i].second);
        str += FormatC("      %10.2f%10.2f Punkt %zu\r\n", kStrip3[i].first, kStrip3[i].second, i + 1);
    }
    net += "\n\nELEM\n";
    str += "\r\n";
    WriteFileBytes(dir.File("gk.net"), net);
    WriteFileBytes(dir.File("gk.str"), str);
    // The points of a file: the net's records side by side on one line, the structure
    // file's one per line, each field ten characters.
    auto points = [](const std::string& text, bool isNet) {
        std::vector<Point> out;
        std::istringstream in(text);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (isNet && n == 6)
                for (size_t at = 0; at + 26 <= line.size(); at += 26)
                    out.push_back({std::stod(line.substr(at + 6, 10)), std::stod(line.substr(at + 16, 10))});
            if (!isNet && n >= 6 && line.size() > 26)
                out.push_back({std::stod(line.substr(6, 10)), std::stod(line.substr(16, 10))});
        }
        return out;
    };
    ASSERT_EQ(ToUtm(kFileSpringNet, dir.File("gk.net"), dir.File("utm.net")).status, RunStatus::Done) << Reason();
    const std::string utmNet = ReadFileBytes(dir.File("utm.net")), utmStr = ReadFileBytes(dir.File("utm.str"));
    EXPECT_EQ(utmNet.size(), net.size());
    EXPECT_EQ(utmStr.size(), str.size());
    ExpectPoints(points(utmNet, true), kStrip3, true, 0.0, 0.0051);  // two decimals, rounded
    ExpectPoints(points(utmStr, false), kStrip3, true, 0.0, 0.0051);

    ASSERT_EQ(Run(kFileSpringNet, dir.File("utm.net"), dir.File("back.net"), CoordSystem::Utm(32), CoordSystem::Gk(3))
                  .status,
              RunStatus::Done)
        << Reason();
    for (const auto& [file, isNet] : {std::pair{"back.net", true}, std::pair{"back.str", false}}) {
        const std::vector<Point> back = points(ReadFileBytes(dir.File(file)), isNet);
        ASSERT_EQ(back.size(), kStrip3.size()) << file;
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_NEAR(back[i].first, kStrip3[i].first, 0.01) << file;
            EXPECT_NEAR(back[i].second, kStrip3[i].second, 0.01) << file;
        }
    }
    EXPECT_EQ(ReadFileBytes(dir.File("back.str")).size(), str.size());
}

TEST_F(UtmRunTest, GenerateWithTheZoneInFront) {
    WriteFileBytes(dir.File("gk.gen"), GenerateOf(kStrip3));
    ASSERT_EQ(ToUtm(kFileGenerate, dir.File("gk.gen"), dir.File("utm.gen"), {}, true).status, RunStatus::Done)
        << Reason();
    // The reference stays unprefixed, and 32e6 is added to its eastings: 500000 would have to be
    // written as 32500000.
    ExpectPoints(GeneratePoints(ReadFileBytes(dir.File("utm.gen"))), kStrip3, true, 32e6, 0.006);
}

TEST_F(UtmRunTest, AsciiTableKeepsItsColumnsAndMovesToUtm) {
    std::string text = "Nr;Rechts;Hoch;Text\n";
    for (size_t i = 0; i < kStrip3.size(); ++i)
        text += FormatC("%zu;%.2f;%.2f;Punkt %zu\n", i + 1, kStrip3[i].first, kStrip3[i].second, i + 1);
    WriteFileBytes(dir.File("gk.txt"), text);
    AsciiSettings ascii;
    ascii.icSep = ';';
    ascii.icDez = '.';
    ascii.lFrom = 2;
    ascii.rFrom = 2;
    ascii.hFrom = 3;
    const FormatParams p(ascii);
    ASSERT_EQ(ToUtm(kFileAscii, dir.File("gk.txt"), dir.File("utm.txt"), p).status, RunStatus::Done)
        << Reason();
    std::istringstream out(ReadFileBytes(dir.File("utm.txt")));
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "Nr;Rechts;Hoch;Text");
    std::vector<Point> written;
    while (std::getline(out, line)) {
        std::istringstream f(line);
        std::string nr, r, h, t;
        std::getline(f, nr, ';');
        std::getline(f, r, ';');
        std::getline(f, h, ';');
        std::getline(f, t);
        EXPECT_EQ(t, "Punkt " + nr);
        written.push_back({std::stod(r), std::stod(h)});
    }
    ExpectPoints(written, kStrip3, true, 0.0, 0.0051);  // the source's two decimals, rounded
}

TEST_F(UtmRunTest, ShapefileMovesAndGetsTheTargetsEpsgProjection) {
    WritePointShapefile(dir.File("gk.shp"), kStrip3);
    // Both forms write to the same target, so the second pass also shows that an existing
    // shapefile and its .prj are replaced.
    for (bool prefix : {false, true}) {
        ASSERT_EQ(ToUtm(kFileShape, dir.File("gk.shp"), dir.File("utm.shp"), {}, prefix).status, RunStatus::Done)
            << Reason();
        SHPHandle h = SHPOpen(dir.File("utm.shp").c_str(), "rb");
        ASSERT_NE(h, nullptr);
        std::vector<Point> written;
        for (int i = 0; i < static_cast<int>(kStrip3.size()); ++i) {
            SHPObject* o = SHPReadObject(h, i);
            // A point record has a single vertex, at index 0. The object belongs to the caller and
            // is freed in the same pass.
            written.push_back({o->padfX[0], o->padfY[0]});
            SHPDestroyObject(o);
        }
        SHPClose(h);
        // Shapefiles store coordinates as binary doubles, so no rounding to decimals has to be
        // allowed for and the tolerance can be far smaller than for text.
        ExpectPoints(written, kStrip3, true, prefix ? 32e6 : 0.0, 0.0001);
        const std::string prj = ReadFileBytes(dir.File("utm.prj"));
        // The prefix changes the projection as well as the numbers: its false easting is 32500000
        // in place of 500000, and the name puts the N before the zone. A .prj of the other form
        // would place the points 32000 km away.
        EXPECT_NE(prj.find(prefix ? "UTM_Zone_N32" : "UTM_Zone_32N"), std::string::npos) << prj;
        EXPECT_NE(prj.find(prefix ? "\"False_Easting\",32500000.0" : "\"False_Easting\",500000.0"), std::string::npos)
            << prj;
    }
}

// A shapefile of the other Gauss–Krüger systems gets the .prj of its target's EPSG entry,
// whatever its source had; OGR reads the code from it.
TEST_F(UtmRunTest, ShapefilesOfTheOtherSystemsGetTheirTargetsEpsgProjection) {
    // Within the areas of use of the Helmert transformations of 42/83 and PD/83.
    WritePointShapefile(dir.File("gk.shp"), {{3567890.12, 5678901.23}, {3580000.00, 5620000.00}});
    WriteFileBytes(dir.File("gk.prj"), "not a projection");
    struct Case {
        CoordSystem from, to;
        const char* grid;
        int epsg;
    } const cases[] = {
        {CoordSystem::Gk(3, Datum::Pulkovo83), CoordSystem::Gk(4, Datum::Pulkovo83), "", 2398},
        {CoordSystem::Gk(3, Datum::Pulkovo83), CoordSystem::Utm(32), "", 25832},
        {CoordSystem::Gk(3, Datum::Pd83), CoordSystem::Gk(4, Datum::Pd83), "", 3397},
        {CoordSystem::Utm(32), CoordSystem::Gk(3, Datum::Pd83), "helmert", 3396},
    };
    for (const Case& c : cases) {
        const std::string source = c.from.IsUtm() ? dir.File("utm.shp") : dir.File("gk.shp");
        ASSERT_EQ(Run(kFileShape, source, dir.File("moved.shp"), c.from, c.to, {}, c.grid).status, RunStatus::Done)
            << c.to.Name() << ": " << Reason();
        const std::string code = CommandOutput("/usr/bin/python3 -c \"from osgeo import osr; s = osr.SpatialReference(); "
                                            "s.SetFromUserInput(open('" + dir.File("moved.prj") +
                                            "').read()); m = s.FindMatches(); "
                                            "print(m[0][0].GetAuthorityCode(None) if m and m[0][1] >= 70 else m)\"");
        EXPECT_EQ(code, std::to_string(c.epsg) + "\n") << c.to.Name();
        if (c.to.IsUtm()) {  // the source of the way back
            for (const char* ext : {".shp", ".shx"})
                ASSERT_EQ(std::rename(dir.File(std::string("moved") + ext).c_str(),
                                      dir.File(std::string("utm") + ext).c_str()),
                          0);
        }
    }
}

TEST_F(UtmRunTest, PointOutsideTheGridStopsTheRunNamingGridAndPoint) {
    WriteFileBytes(dir.File("gk.gen"), GenerateOf({{3500000, 5700000}, {3500000, 5180000}}));
    const RunResult r = ToUtm(kFileGenerate, dir.File("gk.gen"), dir.File("utm.gen"));
    EXPECT_EQ(r.status, RunStatus::Failed);
    const std::string why = r.problem.Text();
    EXPECT_NE(why.find("BETA2007.gsb"), std::string::npos) << why;
    EXPECT_NE(why.find("Rechtswert 3500000, Hochwert 5180000"), std::string::npos) << why;
}

TEST_F(UtmRunTest, MissingGridStopsTheRunBeforeAnythingIsWritten) {
    WriteFileBytes(dir.File("gk.gen"), GenerateOf(kStrip3));
    // The path lies in the test's own temporary folder, where nothing has created such a file.
    const RunResult r = Run(kFileGenerate, dir.File("gk.gen"), dir.File("utm.gen"), CoordSystem::Gk(3),
                            CoordSystem::Utm(32), {}, dir.File("BWTA2017.gsb"));
    EXPECT_EQ(r.status, RunStatus::Failed);
    EXPECT_NE(Reason().find(dir.File("BWTA2017.gsb")), std::string::npos) << Reason();
    // The grid has to be opened before the target is, so a run that cannot start leaves no empty
    // or partial file behind.
    EXPECT_FALSE(FileExists(dir.File("utm.gen")));
}

TEST_F(UtmRunTest, DbaseTableMovesItsCoordinateFields) {
    DBFHandle h = DBFCreate(dir.File("gk.dbf").c_str());
    ASSERT_NE(h, nullptr);
    // DBFAddField returns the index of the new field. The checks for 0 and 1 therefore also fix
    // the indexes that DbfParams passes to the run.
    ASSERT_EQ(DBFAddField(h, "RECHTS", FTDouble, 12, 2), 0);
    ASSERT_EQ(DBFAddField(h, "HOCH", FTDouble, 12, 2), 1);
    for (int i = 0; i < static_cast<int>(kStrip3.size()); ++i) {
        DBFWriteDoubleAttribute(h, i, 0, kStrip3[i].first);
        DBFWriteDoubleAttribute(h, i, 1, kStrip3[i].second);
    }
    // Closing writes out the last record and the header; before that the run could not read a
    // complete table.
    DBFClose(h);
    const FormatParams p(DbfParams{0, 1});
    ASSERT_EQ(ToUtm(kFileDbf, dir.File("gk.dbf"), dir.File("utm.dbf"), p).status, RunStatus::Done) << Reason();
    h = DBFOpen(dir.File("utm.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    std::vector<Point> written;
    for (int i = 0; i < DBFGetRecordCount(h); ++i)
        written.push_back({DBFReadDoubleAttribute(h, i, 0), DBFReadDoubleAttribute(h, i, 1)});
    DBFClose(h);
    ExpectPoints(written, kStrip3, true, 0.0, 0.006);
}

// The grid is resampled onto UTM cells of its size: the new lower-left corner lies within
// a cell of the moved one (the same meridian: the grid does not turn).
TEST_F(UtmRunTest, AsciiGridIsResampledAtItsMovedCorner) {
    WriteFileBytes(dir.File("gk.asc"),
                   "ncols 2\nnrows 2\nxllcorner 3567890.12\nyllcorner 5678901.23\ncellsize 10\n1 2\n3 4\n");
    ASSERT_EQ(ToUtm(kFileGrid, dir.File("gk.asc"), dir.File("utm.asc")).status, RunStatus::Done) << Reason();
    const std::string out = ReadFileBytes(dir.File("utm.asc"));
    const std::vector<double> v = Numbers(out.substr(0, out.find("cellsize")));
    ASSERT_EQ(v.size(), 4u) << out;
    ExpectPoints({{v[2], v[3]}}, {kStrip3[1]}, true, 0.0, 10.0);
    EXPECT_NE(out.find("1 2"), std::string::npos) << out;
}

// Only the world point moves; the drawing's other values stay as they were.
TEST_F(UtmRunTest, DrawingMovesItsWorldPoints) {
    WriteFileBytes(dir.File("gk.dxf"), "0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n0\n10\n3567890.12\n20\n5678901.23\n"
                                       "30\n0.0\n0\nTEXT\n8\n0\n10\n12.5\n20\n7.25\n40\n2.5\n1\nA\n0\nENDSEC\n0\nEOF\n");
    ASSERT_EQ(ToUtm(kFileDxf, dir.File("gk.dxf"), dir.File("utm.dxf")).status, RunStatus::Done) << Reason();
    std::istringstream in(ReadFileBytes(dir.File("utm.dxf")));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\r')));
    ASSERT_GT(lines.size(), 12u);
    // Written to the millimetre, as the source's two decimals are at least.
    EXPECT_EQ(lines[9].size() - lines[9].find('.'), 4u) << lines[9];
    ExpectPoints({{std::stod(lines[9]), std::stod(lines[11])}}, {kStrip3[1]}, true, 0.0, 0.0005);
    EXPECT_EQ(lines[19], "12.5");
    EXPECT_EQ(lines[21], "7.25");
}

// A drawing in UTM 32 with world points beside small local values: a block's base point,
// a text whose position has six digits but whose Y is no northing, heights. Only the world
// points move, in the form the source writes them, and a second run over the result
// finds nothing more to move.
struct UtmDrawingCase {
    bool prefix;
};

class UtmDrawingTest : public UtmRunTest, public ::testing::WithParamInterface<UtmDrawingCase> {};

std::string UtmDrawing(bool prefix) {
    const double offset = prefix ? 32e6 : 0.0;
    // The four values filled in are X and Y of the point and X and Y of the insert. They are the
    // only world coordinates; the text at 123456.5, 12.5 is the trap, as its X alone would pass
    // for an easting.
    return FormatC("0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nB\n10\n0.0\n20\n0.0\n0\nCIRCLE\n8\n0\n10\n1.5\n20\n-2.0\n"
                   "40\n0.75\n0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n0\n10\n%.2f\n20\n%.2f\n"
                   "30\n0.0\n0\nTEXT\n8\n0\n10\n123456.5\n20\n12.5\n40\n2.5\n1\nA\n0\nINSERT\n8\n0\n2\nB\n"
                   "10\n%.2f\n20\n%.2f\n0\nENDSEC\n0\nEOF\n",
                   567890.12 + offset, 5678901.23, 512345.67 + offset, 5512345.68);
}

TEST_P(UtmDrawingTest, OnlyWorldPointsMoveAndASecondRunChangesNothing) {
    const bool prefix = GetParam().prefix;
    const std::string source = UtmDrawing(prefix);
    WriteFileBytes(dir.File("utm.dxf"), source);
    const CoordSystem from = CoordSystem::Utm(32, prefix);
    ASSERT_EQ(Run(kFileDxf, dir.File("utm.dxf"), dir.File("gk.dxf"), from, CoordSystem::Gk(3)).status,
              RunStatus::Done)
        << Reason();
    const std::string out = ReadFileBytes(dir.File("gk.dxf"));
    std::istringstream in(out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\r')));
    std::istringstream orig(source);
    std::vector<std::string> was;
    for (std::string l; std::getline(orig, l);) was.push_back(l);
    ASSERT_EQ(lines.size(), was.size());
    std::vector<size_t> world;
    for (size_t i = 0; i < was.size(); ++i) {
        if (lines[i] != was[i]) world.push_back(i);
    }
    ASSERT_EQ(world.size(), 4u) << out;  // X and Y of the point and of the insert
    const double offset = prefix ? 32e6 : 0.0;
    const Point sources[] = {{567890.12, 5678901.23}, {512345.67, 5512345.68}};
    for (int k = 0; k < 2; ++k) {
        const Point want = Proj(sources[k], false);
        // Rounded to the millimetre, as the source's two decimals are at least.
        EXPECT_EQ(lines[world[2 * k]], FormatC("%.3f", want.first));
        EXPECT_EQ(lines[world[2 * k + 1]], FormatC("%.3f", want.second));
        EXPECT_EQ(std::stod(was[world[2 * k]]), sources[k].first + offset);
    }
    EXPECT_TRUE(last.notices.empty()) << last.notices.front().text;  // local values are no eastings

    // The result is Gauss–Krüger: a second run from UTM 32 finds no easting to move, and is
    // refused with what it found instead; nothing is written.
    ASSERT_EQ(Run(kFileDxf, dir.File("gk.dxf"), dir.File("again.dxf"), from, CoordSystem::Gk(3)).status,
              RunStatus::Failed);
    EXPECT_NE(Reason().find("2 values look like strip 3"), std::string::npos) << Reason();
    EXPECT_FALSE(FileExists(dir.File("again.dxf")));
    EXPECT_EQ(ReadFileBytes(dir.File("gk.dxf")), out);
}

INSTANTIATE_TEST_SUITE_P(Forms, UtmDrawingTest, ::testing::Values(UtmDrawingCase{false}, UtmDrawingCase{true}));

// The probe tells the source's system by how its first world point is written.
TEST(UtmProbe, DrawingReportsStripZoneOrAPlainUtmCoordinate) {
    // The number of digits decides: seven give the strip, eight give the zone from the first two,
    // six with a seven-digit northing give a UTM coordinate of unknown zone. The result is 3 where
    // the point is not recognised as a world point.
    struct Case {
        const char* x;
        const char* y;
        int result;
        int strip;
    } const cases[] = {
        {"3567890.12", "5678901.23", 0, 3},
        {"32567890.12", "5678901.23", 0, 32},
        {"33412345.5", "5812345.5", 0, 33},
        {"567890.12", "5678901.23", 0, kProbedUtmZoneUnknown},
        {"567890.12", "78901.23", 3, 0},     // six digits without a seven-digit northing: local
        {"31567890.12", "5678901.23", 3, 0},  // no zone of Germany
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFileBytes(dir.File("p.dxf"),
                       std::string("0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n0\n10\n") + c.x + "\n20\n" + c.y +
                           "\n0\nENDSEC\n0\nEOF\n");
        // Reset for each case, so a strip found in an earlier drawing cannot pass for the answer
        // to this one.
        int strip = 0;
        EXPECT_EQ(ProbeDxf(dir.File("p.dxf"), {}, strip), c.result) << c.x;
        EXPECT_EQ(strip, c.strip) << c.x;
    }
}

// Images move to UTM: the target grid of an image inside the grid's cover is sized; one
// reaching beyond the cover is refused with the grid and the point.
TEST(UtmImages, TargetGridIsSizedOrRefusedWithAReason) {
    std::string why;
    const auto t = Transformation::Make(CoordSystem::Gk(3), CoordSystem::Utm(32), "", why);
    ASSERT_TRUE(t) << why;
    TargetGrid grid;
    EXPECT_EQ(ComputeTargetGrid(*t, 3500000, 1, 5700000, -1, 10, 10, grid, &why), 0) << why;
    EXPECT_GE(grid.columns, 10);
    EXPECT_GE(grid.rows, 10);
    EXPECT_EQ(ComputeTargetGrid(*t, 3500000, 1, 5180000, -1, 10, 10, grid, &why), 1);
    EXPECT_NE(why.find("BETA2007.gsb"), std::string::npos) << why;
}

}  // namespace
