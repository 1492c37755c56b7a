// The files beside a shapefile: the code page that goes with the attribute table, the
// projection file written for the target strip, and the ranges of the main header.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/run/Formats.h"
#include "core/io/Problem.h"
#include "core/io/Translate.h"
#include "core/run/Run.h"
#include "formats/vector/Shape.h"
#include "formats/vector/ShapeProjection.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// Runs a Python script under /usr/bin/python3 (where Debian's GDAL bindings live) and
// returns what it printed; empty when it could not run.
std::string RunPython(const TempDir& dir, const std::string& script, const std::vector<std::string>& args) {
    const std::string scriptPath = dir.File("script.py");
    WriteFileBytes(scriptPath, script);
    std::string command = "/usr/bin/python3 " + scriptPath;
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>/dev/null";
    const mx::test::CommandResult r = mx::test::RunShellCommand(command);
    return r.exitCode == 0 ? r.out : std::string();
}

// Writes a projection file as GDAL writes one: "esri:CODE" (morphed to ESRI WKT, as
// ArcGIS and QGIS write .prj files), "epsg:CODE" (OGC WKT1 with authority codes),
// "wkt2:CODE" (WKT2 with its identifier) or "proj:DEFINITION" (WKT1 built from PROJ
// parameters, without a code).
const char* const kWritePrj =
    "import sys\n"
    "from osgeo import osr\n"
    "kind, value = sys.argv[1].split(':', 1)\n"
    "s = osr.SpatialReference()\n"
    "if kind == 'proj':\n"
    "    s.ImportFromProj4(value)\n"
    "else:\n"
    "    s.ImportFromEPSG(int(value))\n"
    "if kind == 'esri':\n"
    "    s.MorphToESRI()\n"
    "options = ['FORMAT=WKT2'] if kind == 'wkt2' else []\n"
    "open(sys.argv[2], 'w').write(s.ExportToWkt(options))\n"
    "print('ok')\n";

// What GDAL reads from a projection file: central meridian, false easting, the method
// (GDAL's name for ESRI's Gauss_Kruger is Transverse_Mercator), ellipsoid,
// and the EPSG code it matches with full confidence (or "-").
const char* const kReadPrj =
    "import sys\n"
    "from osgeo import osr\n"
    "s = osr.SpatialReference()\n"
    "s.ImportFromWkt(open(sys.argv[1]).read())\n"
    "code = '-'\n"
    "for m, confidence in s.FindMatches():\n"
    "    if confidence == 100:\n"
    "        code = m.GetAuthorityCode(None)\n"
    "        break\n"
    "print('%g %.3f %s %.3f %.7f %s' % (s.GetProjParm('central_meridian'), s.GetProjParm('false_easting'),\n"
    "      s.GetAttrValue('PROJECTION'), s.GetSemiMajor(), s.GetInvFlattening(), code))\n";

class ShapeCompanionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterAllFormats(); }
    // The warnings are checked in the desktop program's language.
    void SetUp() override { SetMessageLanguage(MessageLanguage::German); }
    void TearDown() override { SetMessageLanguage(MessageLanguage::English); }

    RunResult Run(int from, int to, bool copyDbf = true) {
        RunRequest r;
        r.fileType = kFileShape;
        r.source = source;
        r.target = target;
        r.stripFrom = from;
        r.stripTo = to;
        r.params = ShapeParams{copyDbf};
        last = ExecuteRun(r, host);
        return last;
    }
    TempDir dir;
    RecordingHost host;
    RunResult last;  // of the latest Run()
    std::string source = dir.File("flur.shp");
    std::string target = dir.File("neu.shp");
};

TEST_F(ShapeCompanionTest, TheCodePageGoesWithTheTable) {
    WritePointShapefile(source, {{3500000, 5600000}});
    WriteFileBytes(dir.File("flur.dbf"), "table bytes");
    WriteFileBytes(dir.File("flur.cpg"), "UTF-8");

    ASSERT_EQ(Run(3, 4).status, RunStatus::Done);
    EXPECT_EQ(ReadFileBytes(dir.File("neu.dbf")), "table bytes");
    EXPECT_EQ(ReadFileBytes(dir.File("neu.cpg")), "UTF-8");
    EXPECT_TRUE(host.warnings.empty());

    // Without the table, the code page stays behind as well.
    target = dir.File("ohne.shp");
    ASSERT_EQ(Run(3, 4, false).status, RunStatus::Done);
    EXPECT_FALSE(FileExists(dir.File("ohne.dbf")));
    EXPECT_FALSE(FileExists(dir.File("ohne.cpg")));

    // A table without a code page: nothing to copy, nothing to warn about.
    std::remove(dir.File("flur.cpg").c_str());
    target = dir.File("drei.shp");
    host = RecordingHost();
    const RunResult r = Run(3, 4);
    ASSERT_EQ(r.status, RunStatus::Done);
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(FileExists(dir.File("drei.dbf")));
    EXPECT_FALSE(FileExists(dir.File("drei.cpg")));
    EXPECT_EQ(host.busyTexts, (std::vector<std::string>{"Kopiere dBase-Datei..."}));
}

struct PrjCase {
    const char* name;
    const char* definition;  // for kWritePrj, or "text:" and the file's content
    int from, to;
    bool written;
    const char* read;  // what GDAL reads from the target's .prj (kReadPrj), when written
    // A .prj of another system refuses the run, with this in its reason; nothing is written.
    const char* refused = nullptr;
};

class ShapeProjectionRuns : public ShapeCompanionTest, public ::testing::WithParamInterface<PrjCase> {};

TEST_P(ShapeProjectionRuns, TheTargetGetsAProjectionOfItsStripOrAWarningOrTheRunIsRefused) {
    const PrjCase& c = GetParam();
    const std::string prj = dir.File("flur.prj");
    WriteFileBytes(dir.File("neu.prj"), "left from an earlier run");
    const std::string definition = c.definition;
    if (definition.compare(0, 5, "text:") == 0) {
        WriteFileBytes(prj, definition.substr(5));
    } else if (RunPython(dir, kWritePrj, {definition, prj}) != "ok\n") {
        GTEST_SKIP() << "GDAL's Python bindings are not installed";
    }
    const std::string prjBytes = ReadFileBytes(prj);
    WritePointShapefile(source, {{c.from * 1000000.0 + 500000.0, 5600000}});

    const RunResult r = Run(c.from, c.to);
    EXPECT_EQ(ReadFileBytes(prj), prjBytes);
    if (c.refused) {
        EXPECT_EQ(r.status, RunStatus::Failed);
        EXPECT_NE(r.problem.Text().find(prj), std::string::npos) << r.problem.Text();
        EXPECT_NE(r.problem.Text().find(c.refused), std::string::npos) << r.problem.Text();
        EXPECT_FALSE(FileExists(dir.File("neu.shp")));
        EXPECT_EQ(ReadFileBytes(dir.File("neu.prj")), "left from an earlier run");
        return;
    }
    ASSERT_EQ(r.status, RunStatus::Done) << r.problem.Text();
    if (!c.written) {
        EXPECT_FALSE(FileExists(dir.File("neu.prj")));
        ASSERT_EQ(last.notices.size(), 1u);
        EXPECT_EQ(last.notices[0].caption, "Warnung");
        EXPECT_EQ(last.notices[0].kind, MessageKind::Warning);
        EXPECT_NE(last.notices[0].text.find(prj), std::string::npos) << last.notices[0].text;
        EXPECT_NE(last.notices[0].text.find("wurde nicht übernommen !"), std::string::npos);
        EXPECT_NE(last.notices[0].text.find("nicht übernommen"), std::string::npos) << last.notices[0].text;
        return;
    }
    EXPECT_TRUE(last.notices.empty());
    const std::string written = ReadFileBytes(dir.File("neu.prj"));
    // ESRI WKT1 on one line, as shapefile readers expect it.
    EXPECT_EQ(written.compare(0, 7, "PROJCS["), 0) << written;
    EXPECT_EQ(written.find('\n'), std::string::npos) << written;
    EXPECT_EQ(written.find("AUTHORITY"), std::string::npos) << written;
    const std::string read = RunPython(dir, kReadPrj, {dir.File("neu.prj")});
    if (read.empty()) GTEST_SKIP() << "GDAL's Python bindings are not installed";
    EXPECT_EQ(read, std::string(c.read) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Prj, ShapeProjectionRuns,
    ::testing::Values(
        PrjCase{"EsriDhdnZone3", "esri:31467", 3, 4, true,
                "12 4500000.000 Transverse_Mercator 6377397.155 299.1528128 31468"},
        PrjCase{"OgcDhdnZone3", "epsg:31467", 3, 2, true, "6 2500000.000 Transverse_Mercator 6377397.155 299.1528128 31466"},
        PrjCase{"Wkt2DhdnZone4", "wkt2:31468", 4, 5, true,
                "15 5500000.000 Transverse_Mercator 6377397.155 299.1528128 31469"},
        PrjCase{"EsriDhdnZone5ToZone6", "esri:31469", 5, 6, true,
                "18 6500000.000 Transverse_Mercator 6377397.155 299.1528128 -"},
        PrjCase{"OtherBesselDatum", "epsg:3398", 4, 5, true,
                "15 5500000.000 Transverse_Mercator 6377397.155 299.1528128 3399"},
        PrjCase{"ParametersOnly", "proj:+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel +units=m",
                3, 4, true, "12 4500000.000 Transverse_Mercator 6377397.155 299.1528128 -"},
        PrjCase{"AnotherZone", "esri:31466", 3, 4, false, "", "nennt DHDN / 3-degree Gauss-Kruger zone 2 (Streifen 2), die Transformation geht aber von Streifen 3 aus"},
        PrjCase{"Utm", "epsg:25832", 3, 4, false, "", "nennt ETRS89 / UTM zone 32N (UTM-Zone 32), die Transformation geht aber von Streifen 3 aus"},
        PrjCase{"KrassowskyEllipsoid", "epsg:2397", 3, 4, false, "",
                "nennt Pulkovo 1942(83) / 3-degree Gauss-Kruger zone 3 (42/83 Streifen 3), die Transformation geht aber "
                "von Streifen 3 aus"},
        PrjCase{"NoStripPrefix", "proj:+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=500000 +y_0=0 +ellps=bessel +units=m",
                3, 4, false, "", "(Mittelmeridian 9°, False Easting 500000.000 m, Maßstab 1), ein System, das nicht"},
        PrjCase{"Feet", "proj:+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel +units=ft", 3, 4,
                false, "", "Einheit nicht Meter), ein System, das nicht transformiert wird"},
        PrjCase{"Geographic", "epsg:4314", 3, 4, false, "", "(geographische Länge und Breite in Grad), ein System, das nicht"},
        PrjCase{"NotAProjection", "text:Gauss-Krueger Streifen 3", 3, 4, false, ""},
        PrjCase{"Empty", "text:", 3, 4, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShapeCompanionTest, NoProjectionFileNoProjectionAndNoWarning) {
    WritePointShapefile(source, {{3500000, 5600000}});
    // A .prj of an earlier target would describe a file that is no longer there.
    WriteFileBytes(dir.File("neu.prj"), "left from an earlier run");
    ASSERT_EQ(Run(3, 4).status, RunStatus::Done);
    EXPECT_FALSE(FileExists(dir.File("neu.prj")));
    EXPECT_TRUE(last.notices.empty());
}

// The header's Z and M ranges, bytes 68 to 99 of the .shp and the .shx.
std::string ZmRanges(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    return bytes.size() >= 100 ? bytes.substr(68, 32) : std::string();
}

void PutDouble(std::string& bytes, size_t at, double v) { std::memcpy(&bytes[at], &v, sizeof v); }

double GetDouble(const std::string& bytes, size_t at) {
    double v = 0;
    std::memcpy(&v, &bytes[at], sizeof v);
    return v;
}

struct RangeCase {
    const char* name;
    int type;
    std::vector<double> z, m;
    double mMin, mMax;  // the header's M range, as the source has it
};

class ShapeHeaderRanges : public ::testing::TestWithParam<RangeCase> {};

// Z and M are copied as they are, so the target's header keeps the source's ranges, an
// M range of "no data" values (below -1e38) included.
TEST_P(ShapeHeaderRanges, AreTheSourcesWhereZAndMWereNotTouched) {
    const RangeCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.File("linie.shp"), target = dir.File("neu.shp");
    std::vector<double> x = {3500000, 3500100, 3500200}, y = {5600000, 5600100, 5600050};
    SHPHandle h = SHPCreate(source.c_str(), c.type);
    ASSERT_NE(h, nullptr);
    SHPObject* o = SHPCreateObject(c.type, -1, 0, nullptr, nullptr, 3, x.data(), y.data(),
                                   c.z.empty() ? nullptr : c.z.data(), c.m.empty() ? nullptr : c.m.data());
    ASSERT_GE(SHPWriteObject(h, -1, o), 0);
    SHPDestroyObject(o);
    SHPClose(h);
    // The header as a careful writer gives it.
    for (const char* ext : {"shp", "shx"}) {
        std::string bytes = ReadFileBytes(dir.File(std::string("linie.") + ext));
        PutDouble(bytes, 84, c.mMin);
        PutDouble(bytes, 92, c.mMax);
        WriteFileBytes(dir.File(std::string("linie.") + ext), bytes);
    }
    const std::string before = ZmRanges(source);

    long count = 0;
    ASSERT_EQ(RunTransform(TransformShape, nullptr, source, target, 9, 12, count), 0);
    EXPECT_EQ(ZmRanges(target), before);
    EXPECT_EQ(ZmRanges(dir.File("neu.shx")), before);
    EXPECT_EQ(GetDouble(ReadFileBytes(target), 84), c.mMin);
    // The X/Y ranges are those of the moved vertices.
    const auto first = Moved3To4(x[0], y[0]);
    EXPECT_NEAR(GetDouble(ReadFileBytes(target), 36), first.first, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Shape, ShapeHeaderRanges,
    ::testing::Values(RangeCase{"ArcMNoData", SHPT_ARCM, {}, {-1e39, -1e39, -1e39}, -1e39, -1e39},
                      RangeCase{"ArcMSomeNoData", SHPT_ARCM, {}, {-1e39, 5, 7}, 5, 7},
                      RangeCase{"PointMNoData", SHPT_MULTIPOINTM, {}, {-2e38, -2e38, -2e38}, -2e38, -2e38},
                      RangeCase{"ArcZWithoutMeasures", SHPT_ARCZ, {10, 12.5, 11}, {-1e39, -1e39, -1e39}, -1e39, -1e39},
                      RangeCase{"PolygonZ", SHPT_POLYGONZ, {1, 2, 3}, {4, 5, 6}, 4, 6}),
    [](const auto& info) { return std::string(info.param.name); });

struct VertexCase {
    const char* name;
    double x, y;
    const char* problem;
};

class ShapeImplausibleVertices : public ::testing::TestWithParam<VertexCase> {};

TEST_P(ShapeImplausibleVertices, FailTheRunNamingShapeVertexAndValue) {
    const VertexCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.File("punkte.shp");
    SHPHandle h = SHPCreate(source.c_str(), SHPT_MULTIPOINT);
    ASSERT_NE(h, nullptr);
    std::vector<double> x = {3500000, c.x}, y = {5600000, c.y};
    SHPObject* good = SHPCreateSimpleObject(SHPT_MULTIPOINT, 1, x.data(), y.data(), nullptr);
    SHPObject* bad = SHPCreateSimpleObject(SHPT_MULTIPOINT, 2, x.data(), y.data(), nullptr);
    SHPWriteObject(h, -1, good);
    SHPWriteObject(h, -1, bad);
    SHPDestroyObject(good);
    SHPDestroyObject(bad);
    SHPClose(h);
    long count = 0;
    const Outcome out = RunTransform(TransformShape, nullptr, source, dir.File("neu.shp"), 9, 12, count);
    EXPECT_EQ(out, 1);
    const std::string why = out.problem.Text();
    EXPECT_NE(why.find("punkte.shp: shape 1, vertex 1: "), std::string::npos) << why;
    EXPECT_NE(why.find(c.problem), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Shape, ShapeImplausibleVertices,
    ::testing::Values(VertexCase{"NaN", NAN, 5600000, "Rechtswert nan"},
                      VertexCase{"EightDigits", 35000000, 5600000, "Rechtswert 35000000"},
                      VertexCase{"Huge", 3500000, 1e300, "Hochwert 1e+300"},
                      VertexCase{"FarWest", 3200000, 5600000, "moves to"}),
    [](const auto& info) { return std::string(info.param.name); });

// The projection logic on its own, for definitions PROJ reads without GDAL.
TEST(MoveProjection, NamesWhyADefinitionDoesNotFit) {
    struct Case {
        const char* definition;
        int from;
        bool ok;
        const char* why;
    };
    const char* const dhdn3 =
        "PROJCS[\"DHDN_3_Degree_Gauss_Zone_3\",GEOGCS[\"GCS_Deutsches_Hauptdreiecksnetz\",DATUM[\"D_Deutsches_"
        "Hauptdreiecksnetz\",SPHEROID[\"Bessel_1841\",6377397.155,299.1528128]],PRIMEM[\"Greenwich\",0.0],"
        "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Gauss_Kruger\"],PARAMETER[\"False_Easting\",3500000.0],"
        "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",9.0],PARAMETER[\"Scale_Factor\",1.0],"
        "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
    for (const Case& c : {Case{dhdn3, 3, true, ""}, Case{dhdn3, 4, false, "Mittelmeridian 9°, False Easting 3500000"},
                          Case{"EPSG:31467", 3, true, ""}, Case{"EPSG:4314", 3, false, "kein projiziertes"},
                          Case{"EPSG:32632", 3, false, "Ellipsoid"}, Case{"EPSG:3035", 3, false, "Projektion Lambert"},
                          Case{"", 3, false, "keine Projektionsbeschreibung"}}) {
        SetMessageLanguage(MessageLanguage::German);
        const TargetProjection t = MoveProjection(c.definition, c.from, c.from + 1);
        SetMessageLanguage(MessageLanguage::English);
        EXPECT_EQ(t.ok, c.ok) << c.definition << " " << t.why;
        EXPECT_NE(t.why.find(c.why), std::string::npos) << c.definition << ": " << t.why;
    }
    const TargetProjection t = MoveProjection(dhdn3, 3, 4);
    EXPECT_EQ(t.epsgCode, "31468");
    EXPECT_NE(t.wkt.find("DHDN_3_Degree_Gauss_Zone_4"), std::string::npos) << t.wkt;
}

}  // namespace
