// The batch program's Gauss–Krüger systems besides DHDN: --from-system and --to-system with
// strips and UTM zones, against PROJ's own operation between the EPSG systems; the calls it
// refuses and the grid it never replaces by a coarser method.
#include <gtest/gtest.h>
#include <proj.h>
#include <shapefil.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CliRun.h"
#include "tests/support/GeodataDrawing.h"
#include "tests/support/GeneratePoints.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
using mx::test::FirstPoint;
using mx::test::Generate;
using mx::test::Point;
using mx::test::ProjBetween;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// Runs one point per case through the transform command and through ProjBetween, then compares the
// two results in the target system. The expected values are worked out by PROJ at run time, so no
// moved coordinates are written down here; a new system or strip needs a new row with its pair of
// EPSG codes and a source point that lies in the first of them.
TEST(SystemsCli, EachSystemMovesAsProjMovesItsEpsgSystems) {
    struct Case {
        std::vector<std::string> options;
        Point source;
        int epsgFrom, epsgTo;
        // Handed to ProjBetween. It is true in the rows where one side is UTM (25832 or 25833),
        // because the move then changes the datum, and false where both codes are strips or zones
        // of one system and only the projection changes.
        bool helmert;
    };
    // The first digit of a strip easting is the strip or zone number, so 4512345.678 goes with
    // strip 4 (EPSG:2398) and 3412345.678 with 6-degree zone 3 (EPSG:3835). The option and the
    // code must agree: --to 5 in 42/83 is 2399, while --to 4 in 42/83-6 is 3836. The RD/83 and
    // PD/83 rows that go to or from UTM ask for --grid helmert, since the expected value is a
    // Helmert result; the 42/83 rows reach theirs without the option.
    const Case cases[] = {
        {{"--from-system", "42/83", "--to", "utm33"}, {4512345.678, 5650000.123}, 2398, 25833, true},
        {{"--from-system", "42/83", "--to", "utm32"}, {3567890.123, 5678901.234}, 2397, 25832, true},
        {{"--from-system", "42/83", "--to", "5"}, {4612345.678, 5650000.123}, 2398, 2399, false},
        {{"--from", "utm33", "--to-system", "42/83", "--to", "4"}, {367890.123, 5678901.234}, 25833, 2398, true},
        {{"--from-system", "42/83-6", "--to", "utm33"}, {3412345.678, 5650000.123}, 3835, 25833, true},
        {{"--from-system", "42/83-6", "--to", "4"}, {3712345.678, 5650000.123}, 3835, 3836, false},
        // The 6-degree zone west of 12 degrees east (Thueringen, Sachsen-Anhalt, the west of
        // Mecklenburg-Vorpommern), from and to UTM 32 and 33 and into zone 3.
        {{"--from-system", "42/83-6", "--to", "utm32"}, {2640500.123, 5654100.456}, 3834, 25832, true},
        {{"--from", "utm32", "--to-system", "42/83-6", "--to", "2"}, {640333.296, 5651728.683}, 25832, 3834, true},
        {{"--from", "utm33", "--to-system", "42/83-6", "--to", "2"}, {219368.945, 5657443.278}, 25833, 3834, true},
        {{"--from-system", "42/83-6", "--to", "3"}, {2740500.123, 5654100.456}, 3834, 3835, false},
        {{"--from", "utm33", "--to-system", "42/83-6", "--to", "3"}, {391390.731, 5817855.241}, 25833, 3835, true},
        // Strip 5 of the 3-degree strips from either UTM zone, and strip 3 from UTM 33.
        {{"--from", "utm33", "--to-system", "42/83", "--to", "5"}, {465066.345, 5672184.820}, 25833, 2399, true},
        {{"--from", "utm32", "--to-system", "42/83", "--to", "5"}, {884144.266, 5686454.952}, 25832, 2399, true},
        {{"--from", "utm33", "--to-system", "42/83", "--to", "3"}, {200500.123, 5657443.278}, 25833, 2397, true},
        {{"--from-system", "RD/83", "--to", "5"}, {4612345.678, 5650000.123}, 3398, 3399, false},
        {{"--from-system", "pd83", "--to", "3"}, {4412345.678, 5650000.123}, 3397, 3396, false},
        {{"--from-system", "pd83", "--grid", "helmert", "--to", "utm32"}, {4412345.678, 5650000.123}, 3397, 25832, true},
        {{"--from", "utm33", "--to-system", "rd83", "--grid", "helmert", "--to", "4"}, {367890.123, 5678901.234}, 25833,
         3398, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        Point want{};
        // A pair for which PROJ gives no operation counts as a failure, not as a skip, but the
        // loop goes on so that the remaining systems are still checked.
        if (!ProjBetween(c.epsgFrom, c.epsgTo, c.source, want, c.helmert)) {
            ADD_FAILURE() << "PROJ has no Helmert operation EPSG:" << c.epsgFrom << " -> " << c.epsgTo;
            continue;
        }
        // The cases share p.gen and out.gen. From the second case on the target already exists, so
        // the run also has to replace an existing file.
        WriteFileBytes(dir.File("p.gen"), Generate({c.source}));
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File("p.gen"));
        args.push_back(dir.File("out.gen"));
        const auto r = RunCli(args);
        // The check has to end the test here: after a failed run out.gen could still hold the
        // point of the previous case, and the comparison below would judge the wrong numbers.
        ASSERT_EQ(r.exitCode, 0) << c.epsgFrom << " -> " << c.epsgTo << ": " << r.err;
        const Point got = FirstPoint(dir.File("out.gen"));
        // The distance in the plane must stay under 0.001 m, one millimetre, so an error in either
        // coordinate counts.
        EXPECT_LT(std::hypot(got.e - want.e, got.n - want.n), 0.001)
            << c.epsgFrom << " -> " << c.epsgTo << ": " << got.e << ", " << got.n << " against " << want.e << ", "
            << want.n;
    }
}

// A shapefile whose .prj names its system (ESRI or OGC WKT, as PROJ writes them) is moved
// in that system without --from-system, and says so; a --from-system that contradicts it
// is refused.
TEST(SystemsCli, AProjectionFileNamesTheSourceSystem) {
    // The .prj is written for epsgFrom, while the expected point comes from moveFrom. The two are
    // equal in these rows, as the file is to be moved in exactly the system it names.
    struct Case {
        int epsgFrom;  // what the .prj names
        const char* wkt;
        std::vector<std::string> options;
        int moveFrom, epsgTo;  // the move PROJ makes of the same numbers
        bool helmert;
        const char* said;
    };
    // Both WKT dialects of EPSG:2397 have to be recognised as the same strip. The target is once
    // UTM, with a datum change, and once strip 4 of the same system. PD/83 needs --grid helmert
    // for its way to UTM, as in the test above.
    const Case cases[] = {
        {2397, "WKT1_ESRI", {"--to", "utm32"}, 2397, 25832, true, "42/83 strip 3"},
        {2397, "WKT1_GDAL", {"--to", "4"}, 2397, 2398, false, "42/83 strip 3"},
        {3396, "WKT1_ESRI", {"--to", "utm32", "--grid", "helmert"}, 3396, 25832, true, "PD/83 strip 3"},
    };
    TempDir dir;
    // One point serves all rows because 2397 and 3396 are both strip 3 and the easting begins with
    // 3. A row for another strip would need a source of its own.
    const Point source{3567890.123, 5678901.234};
    for (const Case& c : cases) {
        mx::test::WritePointShapefile(dir.File("p.shp"), {{source.e, source.n}});
        // With -q projinfo prints the WKT without a heading, so its output can be written to the
        // .prj as it is. The base name must be that of the shapefile, since that is how the two
        // belong together.
        WriteFileBytes(dir.File("p.prj"),
                       mx::test::CommandOutput("projinfo -q -o " + std::string(c.wkt) + " EPSG:" +
                                               std::to_string(c.epsgFrom)));
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File("p.shp"));
        args.push_back(dir.File("out.shp"));
        const auto r = RunCli(args);
        ASSERT_EQ(r.exitCode, 0) << c.epsgFrom << ": " << r.err;
        if (c.said) {
            // The note is looked for on standard error and must give the strip as well as the
            // system; it comes with a successful run, as the exit code above has already been
            // checked.
            EXPECT_NE(r.err.find(std::string("names its system in its .prj: ") + c.said), std::string::npos) << r.err;
        }
        Point want{};
        ASSERT_TRUE(ProjBetween(c.moveFrom, c.epsgTo, source, want, c.helmert));
        SHPHandle shp = SHPOpen(dir.File("out.shp").c_str(), "rb");
        ASSERT_NE(shp, nullptr);
        SHPObject* o = SHPReadObject(shp, 0);
        ASSERT_NE(o, nullptr);
        // The coordinates are copied out before SHPDestroyObject frees the arrays that padfX and
        // padfY point to.
        const Point got{o->padfX[0], o->padfY[0]};
        SHPDestroyObject(o);
        SHPClose(shp);
        EXPECT_LT(std::hypot(got.e - want.e, got.n - want.n), 0.001) << c.epsgFrom << " " << c.wkt;
    }
}

// A batch reads each source's .prj as a single run does: RD/83, 42/83 and DHDN shapefiles
// side by side, each moved within its own system.
TEST(SystemsCli, ABatchMovesEachFileInTheSystemItsProjectionFileNames) {
    struct Case {
        const char* name;
        int epsgFrom, epsgTo;
        const char* said;  // nullptr: DHDN, nothing to say
    };
    // The three codes are strip 4 of their systems and the targets strip 5, so a single --to 5
    // fits the whole batch. The names become both the file names and the prefixes of the messages.
    const Case cases[] = {
        {"sachsen", 3398, 3399, "RD/83 strip 4"},
        {"krass", 2398, 2399, "42/83 strip 4"},
        {"dhdn", 31468, 31469, nullptr},
    };
    TempDir dir;
    const Point source{4512345.678, 5650000.123};
    // The test makes only the input directory; the directories named by --output-dir are left to
    // the run.
    mx::test::CommandOutput("mkdir '" + dir.File("in") + "'");
    for (const Case& c : cases) {
        mx::test::WritePointShapefile(dir.File("in/") + c.name + ".shp", {{source.e, source.n}});
        WriteFileBytes(dir.File("in/") + c.name + ".prj",
                       mx::test::CommandOutput("projinfo -q -o WKT1_ESRI EPSG:" + std::to_string(c.epsgFrom)));
    }
    const auto r = RunCli({"transform", "--to", "5", "--output-dir", dir.File("out"), dir.File("in")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages of a batch begin with the file name. For the DHDN file the bare prefix
        // "dhdn.shp: " must be absent from standard error, which rules out any message about that
        // file there, not just the note on its system.
        const std::string note = std::string(c.name) + ".shp: ";
        if (c.said)
            EXPECT_NE(r.err.find(note + "Note: the file names its system in its .prj: " + c.said), std::string::npos)
                << r.err;
        else
            EXPECT_EQ(r.err.find(note), std::string::npos) << r.err;
        Point want{};
        // No Helmert step is asked for, because each file goes from strip 4 to strip 5 of its own
        // system and keeps its datum.
        ASSERT_TRUE(ProjBetween(c.epsgFrom, c.epsgTo, source, want, false));
        SHPHandle shp = SHPOpen((dir.File("out/") + c.name + ".shp").c_str(), "rb");
        ASSERT_NE(shp, nullptr);
        SHPObject* o = SHPReadObject(shp, 0);
        ASSERT_NE(o, nullptr);
        const Point got{o->padfX[0], o->padfY[0]};
        SHPDestroyObject(o);
        SHPClose(shp);
        EXPECT_LT(std::hypot(got.e - want.e, got.n - want.n), 0.001) << got.e << ", " << got.n;
    }
    // RD/83 and DHDN share the ellipsoid: the datum change to UTM tells them apart.
    const auto utm = RunCli({"transform", "--to", "utm33", "--grid", "helmert", "--output-dir", dir.File("utm"),
                             dir.File("in/sachsen.shp")});
    ASSERT_EQ(utm.exitCode, 0) << utm.out << utm.err;
    // The report on standard output must name the datum change by an EPSG code. It is the run's
    // own account of the operation it used; the position is then compared with PROJ's way from
    // 3398 to 25833.
    EXPECT_NE(utm.out.find("sachsen.shp: 1 point; datum change: EPSG:"), std::string::npos) << utm.out;
    Point want{};
    ASSERT_TRUE(ProjBetween(3398, 25833, source, want, true));
    SHPHandle shp = SHPOpen(dir.File("utm/sachsen.shp").c_str(), "rb");
    ASSERT_NE(shp, nullptr);
    SHPObject* o = SHPReadObject(shp, 0);
    ASSERT_NE(o, nullptr);
    EXPECT_LT(std::hypot(o->padfX[0] - want.e, o->padfY[0] - want.n), 0.001) << o->padfX[0] << ", " << o->padfY[0];
    SHPDestroyObject(o);
    SHPClose(shp);
}

// The .prj says 42/83 strip 3 and the option says PD/83. The strip is 3 on both sides, taken from
// the easting 3567890.123 for the run, so the system alone makes the contradiction.
TEST(SystemsCli, ASystemThatContradictsTheProjectionFileIsRefused) {
    TempDir dir;
    mx::test::WritePointShapefile(dir.File("p.shp"), {{3567890.123, 5678901.234}});
    WriteFileBytes(dir.File("p.prj"), mx::test::CommandOutput("projinfo -q -o WKT1_ESRI EPSG:2397"));
    const auto r = RunCli({"transform", "--from-system", "pd83", "--to", "4", dir.File("p.shp"), dir.File("out.shp")});
    // Exit code 1, not the 2 that unknown or conflicting options give further down: this command
    // line is valid in itself and fails only against what the file says.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("(42/83 strip 3), but the run moves from PD/83 strip 3"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("out.shp")));
}

// A GeoTIFF whose keys name a 42/83 strip moves within 42/83 and gets its target strip's
// code; GDAL reads it.
TEST(SystemsCli, GeoTiffKeysNameTheSourceSystem) {
    TempDir dir;
    const std::string tif = dir.File("k.tif"), out = dir.File("k4.tif");
    // Python with GDAL makes a raster of 20 by 10 pixels of 10 m, with its upper left corner at
    // 3567000, 5678000 in EPSG:2397. It therefore covers eastings up to 3567200 and lies wholly in
    // strip 3. The closing 2>&1 brings Python's errors into the returned text.
    const std::string made = mx::test::CommandOutput(
        "/usr/bin/python3 -c \"from osgeo import gdal, osr; import numpy as np; "
        "d = gdal.GetDriverByName('GTiff').Create('" + tif + "', 20, 10, 1, gdal.GDT_Byte); "
        "d.SetGeoTransform((3567000, 10, 0, 5678000, 0, -10)); s = osr.SpatialReference(); s.ImportFromEPSG(2397); "
        "d.SetProjection(s.ExportToWkt()); d.GetRasterBand(1).WriteArray(np.ones((10, 20), dtype=np.uint8)); "
        "d = None; print('ok')\" 2>&1");
    // Anything but the final "ok" means that the raster could not be made, for instance because
    // the GDAL module is missing. The test is then skipped, and the text Python printed becomes
    // the reason shown.
    if (made != "ok\n") GTEST_SKIP() << "python3-gdal: " << made;
    const auto r = RunCli({"transform", "--to", "4", tif, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("names its system in its GeoTIFF keys: 42/83 strip 3"), std::string::npos) << r.err;
    // The check reads back the code of the target system, 2398 for strip 4, through GDAL and not
    // through the program itself. The expected text ends in a line break because Python's print
    // adds one.
    EXPECT_EQ(mx::test::CommandOutput("/usr/bin/python3 -c \"from osgeo import gdal; "
                                      "print(gdal.Open('" + out + "').GetSpatialRef().GetAuthorityCode(None))\""),
              "2398\n");
}

// A drawing whose geographic location names one of the systems is moved in it without
// --from-system, to UTM and between strips, as PROJ moves the EPSG systems; the probe and
// the run say where the system comes from.
TEST(SystemsCli, ADrawingsGeographicLocationNamesTheSourceSystem) {
    struct Case {
        int code;  // what the GEODATA names
        Point source;
        std::vector<std::string> options;
        int epsgTo;
        bool helmert;
        const char* said;
    };
    // The system is given by the drawing alone, so no row has --from-system. The 6-degree zones
    // are told from the 3-degree strips by the code as well: 3412345.678 would start with 3 in
    // either, but 3835 makes it zone 3 of the 6-degree zones.
    const Case cases[] = {
        {2397, {3567890.123, 5678901.234}, {"--to", "4"}, 2398, false, "42/83 strip 3"},
        {2398, {4512345.678, 5650000.123}, {"--to", "utm33"}, 25833, true, "42/83 strip 4"},
        {2399, {5412345.678, 5650000.123}, {"--to", "4"}, 2398, false, "42/83 strip 5"},
        {3835, {3412345.678, 5650000.123}, {"--to", "utm33"}, 25833, true, "42/83 6-degree zone 3"},
        {3835, {3712345.678, 5650000.123}, {"--to", "4"}, 3836, false, "42/83 6-degree zone 3"},
        {3398, {4612345.678, 5650000.123}, {"--to", "5"}, 3399, false, "RD/83 strip 4"},
        {3399, {5412345.678, 5650000.123}, {"--to", "utm33", "--grid", "helmert"}, 25833, true, "RD/83 strip 5"},
        {3396, {3567890.123, 5678901.234}, {"--to", "4"}, 3397, false, "PD/83 strip 3"},
        {3397, {4412345.678, 5650000.123}, {"--to", "utm32", "--grid", "helmert"}, 25832, true, "PD/83 strip 4"},
    };
    TempDir dir;
    const mx::test::GeodataDrawings drawings(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " -> " + std::to_string(c.epsgTo));
        const std::string source = dir.File("plan.dxf"), target = dir.File("neu.dxf");
        // Write reports false when the Python package ezdxf is missing. The skip leaves the whole
        // test, not just this case.
        if (!drawings.Write(source, c.code, c.source.e, c.source.n)) GTEST_SKIP() << "ezdxf is missing";
        // One text is expected from both commands, so the probe and the run have to describe the
        // source of the system in the same words.
        const std::string said = "names its system in its geographic location (GEODATA): " + std::string(c.said);
        const auto probe = RunCli({"probe", source});
        EXPECT_EQ(probe.exitCode, 0) << probe.err;
        // The strip is the easting divided by a million and cut to a whole number: 3567890.123
        // gives 3. Standard output must hold that number and a line break, nothing else; the note
        // on the system belongs to standard error.
        EXPECT_EQ(probe.out, std::to_string(static_cast<int>(c.source.e / 1000000)) + "\n");
        EXPECT_NE(probe.err.find(said), std::string::npos) << probe.err;

        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(source);
        args.push_back(target);
        const auto r = RunCli(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        Point want{};
        ASSERT_TRUE(ProjBetween(c.code, c.epsgTo, c.source, want, c.helmert));
        Point got{};
        // The moved position is read back from the written drawing into got, to be compared with
        // PROJ's result for the same source point.
        EXPECT_TRUE(drawings.Start(target, got.e, got.n));
        EXPECT_LT(std::hypot(got.e - want.e, got.n - want.n), 0.001)
            << got.e << ", " << got.n << " against " << want.e << ", " << want.n;
    }
}

// The geographic location is found wherever its object lies in a large drawing: its
// name across the boundary of the blocks the drawing is read in (a mebibyte), or just
// after it.
TEST(SystemsCli, TheGeographicLocationIsFoundAcrossTheBlocksOfALargeDrawing) {
    TempDir dir;
    // The variable at is the byte offset of the G in GEODATA. With 1048576 - 3 the letters GEO end
    // one block and DATA begins the next; with 1048576 the name starts exactly on the boundary,
    // and with one more it starts one byte after it.
    for (long at : {(1L << 20) - 3, 1L << 20, (1L << 20) + 1}) {
        SCOPED_TRACE(at);
        // The drawing is put together by hand because the test needs control over each byte
        // offset. Its line lies in strip 4, which is the strip the probe has to print.
        std::string dxf =
            "  0\nSECTION\n  2\nENTITIES\n  0\nLINE\n  8\n0\n 10\n4512345.678\n 20\n5650000.123\n 11\n4512445.678\n"
            " 21\n5650100.123\n  0\nENDSEC\n  0\nSECTION\n  2\nOBJECTS\n";
        // Comments up to the object, whose name begins at `at`.
        while (static_cast<long>(dxf.size()) + 4 + 1000 + 8 < at) dxf += "999\n" + std::string(995, 'x') + "\n";
        // The last comment fills the rest exactly: 4 bytes for its "999" line, 1 for its own line
        // break and 4 for the "  0" line that follows are taken off the distance to at. Full
        // comments are 1000 bytes each, and the loop stops early enough to leave at least 4
        // characters here, so the count cannot turn negative.
        dxf += "999\n" + std::string(at - static_cast<long>(dxf.size()) - 4 - 1 - 4, 'x') + "\n";
        dxf += "  0\n";
        // The test is worth nothing if the offset is off by a byte, so the arithmetic above is
        // checked before the object's name is appended.
        ASSERT_EQ(static_cast<long>(dxf.size()), at);
        // Group 301 carries the name of the system, here EPSG:2398. It comes after the object's
        // name, so a reader that finds GEODATA at the boundary still has to go on into the next
        // block to learn the system.
        dxf += "GEODATA\n  5\n1F\n 10\n4512345.678\n 20\n5650000.123\n301\nEPSG:2398\n  0\nENDSEC\n  0\nEOF\n";
        WriteFileBytes(dir.File("gross.dxf"), dxf);
        const auto r = RunCli({"probe", dir.File("gross.dxf")});
        EXPECT_EQ(r.out, "4\n") << r.err;
        EXPECT_NE(r.err.find("names its system in its geographic location (GEODATA): 42/83 strip 4"), std::string::npos)
            << r.err;
    }
}

// A --from-system that contradicts the drawing's geographic location is refused naming
// both; nothing is written.
TEST(SystemsCli, ASystemThatContradictsTheDrawingsGeographicLocationIsRefused) {
    struct Case {
        int code;
        Point source;
        std::vector<std::string> options;
        const char* says;
    };
    // In each row the strip number is the same on both sides and only the system differs. DHDN
    // appears in these messages as a plain "strip 4" without a system name, once as the system of
    // the run and once as that of the drawing.
    const Case cases[] = {
        {2397, {3567890.123, 5678901.234}, {"--from-system", "pd83", "--to", "4"},
         "(42/83 strip 3), but the run moves from PD/83 strip 3"},
        {3398, {4612345.678, 5650000.123}, {"--from-system", "dhdn", "--to", "utm33"},
         "(RD/83 strip 4), but the run moves from strip 4"},
        {31468, {4612345.678, 5650000.123}, {"--from-system", "42/83", "--to", "5"},
         "(strip 4), but the run moves from 42/83 strip 4"},
    };
    TempDir dir;
    const mx::test::GeodataDrawings drawings(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        if (!drawings.Write(dir.File("plan.dxf"), c.code, c.source.e, c.source.n)) GTEST_SKIP() << "ezdxf is missing";
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File("plan.dxf"));
        args.push_back(dir.File("neu.dxf"));
        const auto r = RunCli(args);
        // The message must name the place, the system found there and the system of the run. As no
        // case may write neu.dxf, the shared target name cannot hide a file left by an earlier
        // case.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("the drawing's geographic location (GEODATA) says "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.File("neu.dxf")));
    }
}

// A batch of drawings in RD/83, 42/83 and DHDN: each is moved within the system its
// geographic location names, and the batch says which; one that names nothing beside them
// is not taken for DHDN, it waits for the user's choice.
TEST(SystemsCli, ABatchMovesEachDrawingInTheSystemItsGeographicLocationNames) {
    struct Case {
        const char* name;
        int code, epsgFrom, epsgTo;
        const char* said;  // nullptr: DHDN, nothing to say
    };
    // Code 0 makes the drawing that names no system. Its two EPSG codes are not used, because the
    // loop below leaves that case before it asks PROJ.
    const Case cases[] = {
        {"sachsen", 3398, 3398, 3399, "RD/83 strip 4"},
        {"krass", 2398, 2398, 2399, "42/83 strip 4"},
        {"dhdn", 31468, 31468, 31469, nullptr},
        {"ohne", 0, 31468, 31469, nullptr},
    };
    TempDir dir;
    const mx::test::GeodataDrawings drawings(dir);
    const Point source{4512345.678, 5650000.123};
    mx::test::CommandOutput("mkdir '" + dir.File("in") + "'");
    for (const Case& c : cases)
        if (!drawings.Write(dir.File("in/") + c.name + ".dxf", c.code, source.e, source.n))
            GTEST_SKIP() << "ezdxf is missing";
    const auto r = RunCli({"transform", "--to", "5", "--output-dir", dir.File("out"), dir.File("in")});
    // One file that waits for a choice is enough for exit code 1, yet the other three must still
    // have been moved, as the loop goes on to check.
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.code) {
            // The message lists the systems other than DHDN that the batch names and gives one
            // file as an example. All four drawings have the same coordinates, so the numbers
            // could not have settled the question, and nothing may be written for this one.
            EXPECT_NE(r.out.find(std::string(c.name) + ".dxf: needs a choice: names no system, while other files of "
                                                       "the batch name 42/83, RD/83 (krass.dxf: 42/83 strip 4 in its "
                                                       "geographic location (GEODATA))"),
                      std::string::npos)
                << r.out;
            EXPECT_FALSE(FileExists(dir.File("out/") + c.name + ".dxf"));
            continue;
        }
        // For the DHDN drawing this text must be missing altogether. For the others it is
        // completed by the place and the strip.
        const std::string note = std::string(c.name) + ".dxf: Note: the file names its system";
        if (c.said)
            EXPECT_NE(r.err.find(note + " in its geographic location (GEODATA): " + c.said), std::string::npos)
                << r.err;
        else
            EXPECT_EQ(r.err.find(note), std::string::npos) << r.err;
        Point want{};
        ASSERT_TRUE(ProjBetween(c.epsgFrom, c.epsgTo, source, want, false));
        Point got{};
        EXPECT_TRUE(drawings.Start(dir.File("out/") + c.name + ".dxf", got.e, got.n));
        EXPECT_LT(std::hypot(got.e - want.e, got.n - want.n), 0.001) << got.e << ", " << got.n;
    }
}

// The probe of a file that names nothing says at a terminal that its numbers do not tell
// the systems apart and how to choose; standard output stays the strip alone. A file
// that names a system other than DHDN says which, and where.
TEST(SystemsCli, TheProbeSaysWhatNamesTheSystemOrThatNothingDoes) {
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), Generate({{4512345.678, 5650000.123}}));
    // Standard error on a terminal of its own (a pseudo terminal), standard output a pipe.
    WriteFileBytes(dir.File("at_terminal.py"), R"(
import os, pty, subprocess, sys
m, s = pty.openpty()
r = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE, stderr=s)
os.close(s)
err = b''
try:
    while True:
        d = os.read(m, 4096)
        if not d:
            break
        err += d
except OSError:
    pass
print(repr(r.stdout.decode()), repr(err.decode()))
)");
    // The helper script runs the program with standard error on a pseudo terminal and prints both
    // streams as Python literals on one line. It closes its own copy of the terminal's far end
    // before reading, as the read would otherwise never see an end; on Linux that end arrives as
    // an OSError, which the script takes as the normal finish.
    auto probeAtTerminal = [&](const std::string& path) {
        return mx::test::CommandOutput("/usr/bin/python3 '" + dir.File("at_terminal.py") + "' '" +
                                       std::string(MX_BINARY_DIR) + "/meridiax-cli' probe '" + path + "'");
    };
    const std::string atTerminal = probeAtTerminal(dir.File("p.gen"));
    // This tests that the text begins with the probe's standard output. The literal shows the line
    // break as a backslash and an n, hence the doubled backslash, and the closing quote proves
    // that nothing follows the strip.
    EXPECT_EQ(atTerminal.rfind("'4\\n' ", 0), 0u) << atTerminal;
    for (const char* word : {"nothing in the file names its system", "DHDN from 42/83, RD/83 and PD/83",
                             "--from-system"})
        EXPECT_NE(atTerminal.find(word), std::string::npos) << word << " in " << atTerminal;
    // DHDN named: said at a terminal only (a run takes it anyway).
    mx::test::WritePointShapefile(dir.File("d.shp"), {{3567890.123, 5678901.234}});
    WriteFileBytes(dir.File("d.prj"), mx::test::CommandOutput("projinfo -q -o WKT1_ESRI EPSG:31467"));
    EXPECT_NE(probeAtTerminal(dir.File("d.shp")).find("d.shp names its system in its .prj: DHDN strip 3"),
              std::string::npos);
    // The same probe without a terminal has nothing to say about DHDN, so scripts that collect
    // standard error get an empty text.
    EXPECT_EQ(RunCli({"probe", dir.File("d.shp")}).err, "");

    mx::test::WritePointShapefile(dir.File("p.shp"), {{3567890.123, 5678901.234}});
    WriteFileBytes(dir.File("p.prj"), mx::test::CommandOutput("projinfo -q -o WKT1_ESRI EPSG:3396"));
    // PD/83 is announced even without a terminal, unlike DHDN, because the reader could otherwise
    // take the strip for a DHDN one. Only -q silences it, as the last check shows.
    const auto named = RunCli({"probe", dir.File("p.shp")});
    EXPECT_EQ(named.out, "3\n");
    EXPECT_NE(named.err.find("p.shp names its system in its .prj: PD/83 strip 3"), std::string::npos) << named.err;
    EXPECT_EQ(named.err.find("nothing in the file"), std::string::npos) << named.err;
    EXPECT_EQ(RunCli({"-q", "probe", dir.File("p.shp")}).err, "");
}

// The help names every system the program moves and the grid a run takes by default.
TEST(SystemsCli, TheHelpNamesTheSystemsAndTheDefaultDatumChange) {
    const std::string help = RunCli({"--help"}).out;
    for (const char* word : {"DHDN", "42/83", "RD/83", "PD/83", "Krassowsky", "6-degree zones"})
        EXPECT_NE(help.find(word), std::string::npos) << word << " in " << help;
    const std::string transform = RunCli({"transform", "--help"}).out;
    // The search is narrowed to the text from the --grid option onwards, so that words in the
    // options before it cannot satisfy the checks. If the option vanished from the help, substr
    // would throw and the test would fail.
    const std::string grid = transform.substr(transform.find("--grid FILE"));
    EXPECT_EQ(grid.find("default: BETA2007"), std::string::npos) << grid;
    for (const char* word : {"finest installed grid", "covers every point", "helmert", "1775 for 42/83"})
        EXPECT_NE(grid.find(word), std::string::npos) << word << " in " << grid;
    EXPECT_NE(transform.find("names in its .prj, GeoTIFF keys or GEODATA"), std::string::npos) << transform;
}

TEST(SystemsCli, CallsWithoutAMoveAreRefusedAndWriteNothing) {
    // Each text in words must appear on standard error, so a refusal has to name the option, value
    // or grid concerned.
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> words;
    };
    // Code 2 stands here for options that are unknown, out of range or do not go together: strip 6
    // lies outside 3-5, zone 5 outside 2-4, and --from utm32 clashes with --from-system. Code 1 is
    // for moves whose options are understood but which the program does not carry out, such as
    // DHDN to UTM by Helmert.
    const Case cases[] = {
        // The state grid is not installed: refused, never moved by the Helmert transformation.
        {{"--from-system", "rd83", "--to", "utm33"}, 1, {"NTv2_SN", "--grid helmert"}},
        {{"--from-system", "42/83", "--to-system", "dhdn", "--to", "5"}, 2, {"--to-system", "42/83"}},
        {{"--from-system", "gk83", "--to", "5"}, 2, {"--from-system", "gk83"}},
        {{"--from-system", "rd83-6", "--to", "5"}, 2, {"rd83-6"}},
        {{"--from-system", "42/83", "--to", "6"}, 2, {"42/83", "3-5"}},
        {{"--from", "utm33", "--to-system", "42/83-6", "--to", "5"}, 2, {"42/83 has the 6-degree zones 2-4 (zone 5"}},
        {{"--from", "utm32", "--from-system", "42/83", "--to", "4"}, 2, {"--from-system"}},
        {{"--from-system", "dhdn", "--grid", "helmert", "--to", "utm32"}, 1, {"Helmert"}},
    };
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), Generate({{4512345.678, 5650000.123}}));
    for (const Case& c : cases) {
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File("p.gen"));
        args.push_back(dir.File("out.gen"));
        const auto r = RunCli(args);
        // The message takes the second option word as its label, so a row needs at least two words
        // in options.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.options[1] << ": " << r.err;
        for (const std::string& w : c.words) EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.File("out.gen"))) << r.err;
    }
}

// The point alone yields strip 4 and exit code 0. That the systems share such numbers is checked
// in the text of probe --help, not in the output of this probe, which does not run at a terminal.
TEST(SystemsCli, ProbeSaysTheSystemsCannotBeToldApartByTheirNumbers) {
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), Generate({{4512345.678, 5650000.123}}));
    const auto r = RunCli({"probe", dir.File("p.gen")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "4\n");  // scripts read the strip alone
    const std::string help = RunCli({"probe", "--help"}).out;
    for (const char* word : {"42/83", "RD/83", "PD/83", "--from-system"})
        EXPECT_NE(help.find(word), std::string::npos) << help;
}

}  // namespace
