// The Helmert transformations of 42/83, RD/83 and PD/83 apply within their areas of use
// only: points just inside each edge of the box PROJ gives for the EPSG operation move as
// PROJ moves them between the EPSG systems, both ways; points just outside are refused, in
// every file type, and nothing is written.
#include <gtest/gtest.h>
#include <proj.h>
#include <shapefil.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/raster/RasterTestImages.h"
#include "tests/support/CliRun.h"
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

struct Box {
    double west, south, east, north;
};

// The area of use PROJ's database gives for an EPSG operation.
Box AreaOf(int epsg) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* op = proj_create_from_database(ctx, "EPSG", std::to_string(epsg).c_str(), PJ_CATEGORY_COORDINATE_OPERATION, 0,
                                       nullptr);
    Box b{NAN, NAN, NAN, NAN};
    if (op) proj_get_area_of_use(ctx, op, &b.west, &b.south, &b.east, &b.north, nullptr);
    if (op) proj_destroy(op);
    proj_context_destroy(ctx);
    return b;
}

// Longitude and latitude on the datum of `geographic` moved by EPSG operation `epsg`
// itself (wherever the point lies), then projected to UTM `utm`.
Point ByOperationToUtm(int epsg, Point lonLat, const std::string& utm) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* op = proj_create_from_database(ctx, "EPSG", std::to_string(epsg).c_str(), PJ_CATEGORY_COORDINATE_OPERATION, 0,
                                       nullptr);
    PJ* pj = op ? proj_normalize_for_visualization(ctx, op) : nullptr;
    const PJ_COORD c = pj ? proj_trans(pj, PJ_FWD, proj_coord(lonLat.e, lonLat.n, 0, 0)) : proj_coord(NAN, NAN, 0, 0);
    if (pj) proj_destroy(pj);
    if (op) proj_destroy(op);
    proj_context_destroy(ctx);
    Point out{NAN, NAN};
    ProjBetween("EPSG:4258", utm, {c.xy.x, c.xy.y}, out);
    return out;
}

enum class Edge { West, East, South, North };

struct EdgeCase {
    const char* system;  // --from-system / --to-system
    const char* grid;    // --grid, or empty
    int operation;       // the EPSG Helmert transformation
    int geographic, projected, utm;
    Edge edge;
    double along;  // the latitude (west, east) or longitude (south, north) on the edge
};

// A point `inside` or outside `edge` of `box` by a thousandth of a degree (70 to 110 m).
Point NearEdge(const Box& box, Edge edge, double along, bool inside) {
    const double d = inside ? 0.001 : -0.001;
    switch (edge) {
    case Edge::West: return {box.west + d, along};
    case Edge::East: return {box.east - d, along};
    case Edge::South: return {along, box.south + d};
    case Edge::North: return {along, box.north - d};
    }
    return {};
}

const char* EdgeName(Edge e) {
    return e == Edge::West ? "west" : e == Edge::East ? "east" : e == Edge::South ? "south" : "north";
}

TEST(HelmertAreaCli, PointsJustInsideEachEdgeMoveAsProjMovesThemAndJustOutsideAreRefused) {
    const EdgeCase cases[] = {
        {"42/83", "", 1775, 4178, 2397, 25832, Edge::West, 52.0},
        {"42/83", "", 1775, 4178, 2399, 25833, Edge::East, 51.0},
        {"42/83-6", "", 1775, 4178, 3835, 25833, Edge::East, 52.5},
        {"42/83", "", 1775, 4178, 2398, 25833, Edge::South, 12.5},
        {"42/83", "", 1775, 4178, 2398, 25833, Edge::North, 13.2},
        {"rd83", "helmert", 15868, 4745, 3398, 25833, Edge::West, 51.0},
        {"rd83", "helmert", 15868, 4745, 3398, 25833, Edge::North, 13.0},
        {"pd83", "helmert", 15867, 4746, 3397, 25832, Edge::East, 51.0},
        {"pd83", "helmert", 15867, 4746, 3397, 25832, Edge::South, 11.0},
    };
    TempDir dir;
    for (const EdgeCase& c : cases) {
        const Box box = AreaOf(c.operation);
        ASSERT_TRUE(std::isfinite(box.west)) << c.operation;
        const std::string gk = "EPSG:" + std::to_string(c.projected), utm = "EPSG:" + std::to_string(c.utm);
        const std::string zone = c.utm == 25832 ? "utm32" : "utm33";
        for (bool inside : {true, false}) {
            SCOPED_TRACE(std::string(c.system) + " EPSG:" + std::to_string(c.operation) + " " + EdgeName(c.edge) +
                         (inside ? " inside" : " outside"));
            const Point lonLat = NearEdge(box, c.edge, c.along, inside);
            Point source{};
            ASSERT_TRUE(ProjBetween("EPSG:" + std::to_string(c.geographic), gk, lonLat, source));
            std::vector<std::string> forward = {"transform", "--from-system", c.system, "--to", zone};
            // The strip of a 42/83 6-degree zone's target: its number.
            std::vector<std::string> backward = {"transform", "--from", zone, "--to-system", c.system, "--to",
                                                 std::to_string(static_cast<int>(source.e / 1e6))};
            if (*c.grid) {
                for (auto* args : {&forward, &backward}) {
                    args->push_back("--grid");
                    args->push_back(c.grid);
                }
            }
            // Gauss-Krueger to UTM.
            WriteFileBytes(dir.File("gk.gen"), Generate({source}));
            std::remove(dir.File("utm.gen").c_str());
            forward.push_back(dir.File("gk.gen"));
            forward.push_back(dir.File("utm.gen"));
            const auto there = RunCli(forward);
            // UTM to Gauss-Krueger: the UTM point of the same place, by the EPSG operation.
            const Point utmPoint = ByOperationToUtm(c.operation, lonLat, utm);
            ASSERT_TRUE(std::isfinite(utmPoint.e));
            WriteFileBytes(dir.File("utm-in.gen"), Generate({utmPoint}));
            std::remove(dir.File("gk-out.gen").c_str());
            backward.push_back(dir.File("utm-in.gen"));
            backward.push_back(dir.File("gk-out.gen"));
            const auto back = RunCli(backward);
            if (inside) {
                ASSERT_EQ(there.exitCode, 0) << there.err;
                ASSERT_EQ(back.exitCode, 0) << back.err;
                Point want{}, wantBack{};
                ASSERT_TRUE(ProjBetween(gk, utm, source, want, true));
                ASSERT_TRUE(ProjBetween(utm, gk, utmPoint, wantBack, true));
                const Point got = FirstPoint(dir.File("utm.gen")), gotBack = FirstPoint(dir.File("gk-out.gen"));
                EXPECT_LT(std::hypot(got.e - want.e, got.n - want.n), 0.001) << got.e << ", " << got.n;
                EXPECT_LT(std::hypot(gotBack.e - wantBack.e, gotBack.n - wantBack.n), 0.001)
                    << gotBack.e << ", " << gotBack.n;
            } else {
                const std::string area = "lies outside the area of use of EPSG:" + std::to_string(c.operation);
                for (const auto* r : {&there, &back}) {
                    EXPECT_EQ(r->exitCode, 1) << r->err;
                    EXPECT_NE(r->err.find(area), std::string::npos) << r->err;
                    EXPECT_NE(r->err.find(", line 1: "), std::string::npos) << r->err;
                    EXPECT_NE(r->err.find("--grid"), std::string::npos) << r->err;
                }
                // Where it lies, on the Gauss-Krueger system's datum, as given.
                char where[64];
                std::snprintf(where, sizeof where, "(%.6f degrees east, %.6f degrees north", lonLat.e, lonLat.n);
                EXPECT_NE(there.err.find(where), std::string::npos) << there.err;
                EXPECT_NE(back.err.find(where), std::string::npos) << back.err;
                EXPECT_FALSE(FileExists(dir.File("utm.gen")));
                EXPECT_FALSE(FileExists(dir.File("gk-out.gen")));
            }
        }
    }
}

// The point of the report that led here: 42/83 6-degree zone 3 at 15.33 degrees east, which
// PROJ moves by its ballpark offset (no datum change) outside the area of EPSG:1775.
TEST(HelmertAreaCli, ThePointProjMovesWithoutADatumChangeIsRefused) {
    Point source{};
    ASSERT_TRUE(ProjBetween("EPSG:4178", "EPSG:3835", {15.33, 51.9}, source));
    Point ballpark{};
    EXPECT_FALSE(ProjBetween("EPSG:3835", "EPSG:25833", source, ballpark, true))
        << "PROJ took a Helmert transformation";
    TempDir dir;
    WriteFileBytes(dir.File("p.gen"), Generate({source}));
    const auto r = RunCli({"transform", "--from-system", "42/83-6", "--to", "utm33", dir.File("p.gen"),
                           dir.File("out.gen")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("p.gen, line 1: Rechtswert"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("lies outside the area of use of EPSG:1775 (Helmert), 9.92 to 15.04 degrees east and 50.2 "
                         "to 54.74 degrees north (Germany - states of former East Germany"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(FileExists(dir.File("out.gen")));
}

// Every file type with one point (pixel, cell) beyond the east edge of EPSG:1775 among
// points inside it is refused where that point is, and leaves no target.
TEST(HelmertAreaCli, AFileWithOnePointOutsideIsRefusedAndNothingIsWritten) {
    Point inside{}, outside{}, corner{};
    ASSERT_TRUE(ProjBetween("EPSG:4178", "EPSG:2399", {15.0, 51.0}, inside));
    ASSERT_TRUE(ProjBetween("EPSG:4178", "EPSG:2399", {15.045, 51.0}, outside));
    // An image or grid 600 m wide from 200 m inside the edge.
    ASSERT_TRUE(ProjBetween("EPSG:4178", "EPSG:2399", {15.04, 51.0}, corner));
    corner.e = std::floor(corner.e) - 200.0;
    corner.n = std::floor(corner.n);
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> options;
        std::string where;  // the place of the refused point in the message
    };
    const Case cases[] = {
        {"Generate", "p.gen", {}, "p.gen, line 2: "},
        {"Ascii", "p.csv", {"--type", "ascii", "--delimited", ";", "--columns", "1,2"}, "p.csv, line 2"},
        {"Dbf", "p.dbf", {}, "p.dbf: record 2: "},
        {"Shape", "p.shp", {}, "p.shp: shape 1"},
        {"Dxf", "p.dxf", {}, "p.dxf, line 10: "},
        {"Tiff", "p.tif", {}, "p.tif: the image cannot be moved: Rechtswert"},
        {"Grid", "p.asc", {}, "p.asc, line 3: Rechtswert"},
    };
    TempDir dir;
    char text[256];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.File(c.source);
        const std::string name = c.name;
        if (name == "Generate") {
            WriteFileBytes(source, Generate({inside, outside, inside}));
        } else if (name == "Ascii") {
            std::snprintf(text, sizeof text, "%.3f;%.3f\n%.3f;%.3f\n", inside.e, inside.n, outside.e, outside.n);
            WriteFileBytes(source, text);
        } else if (name == "Dbf") {
            DBFHandle h = DBFCreate(source.c_str());
            ASSERT_NE(h, nullptr);
            DBFAddField(h, "RW", FTDouble, 12, 2);
            DBFAddField(h, "HW", FTDouble, 12, 2);
            const Point points[] = {inside, outside};
            for (int i = 0; i < 2; ++i) {
                DBFWriteDoubleAttribute(h, i, 0, points[i].e);
                DBFWriteDoubleAttribute(h, i, 1, points[i].n);
            }
            DBFClose(h);
        } else if (name == "Shape") {
            mx::test::WritePointShapefile(source, {{inside.e, inside.n}, {outside.e, outside.n}});
        } else if (name == "Dxf") {
            std::snprintf(text, sizeof text,
                          "  0\r\nPOINT\r\n 10\r\n%.3f\r\n 20\r\n%.3f\r\n  0\r\nPOINT\r\n 10\r\n%.3f\r\n 20\r\n%.3f\r\n"
                          "  0\r\nEOF",
                          inside.e, inside.n, outside.e, outside.n);
            WriteFileBytes(source, text);
        } else if (name == "Tiff") {
            mx::test::TiffSpec spec;
            spec.width = 300;
            spec.height = 20;
            mx::test::WriteTiff(source, spec);
            mx::test::WriteWorld(dir.File("p.tfw"), 2.0, -2.0, corner.e + 1.0, corner.n - 1.0);
        } else {
            std::string grid;
            std::snprintf(text, sizeof text, "ncols 60\nnrows 4\nxllcorner %.0f\nyllcorner %.0f\ncellsize 10\n",
                          corner.e, corner.n - 40.0);
            grid = text;
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 60; ++k) grid += std::to_string(r * 60 + k) + (k == 59 ? "\n" : " ");
            WriteFileBytes(source, grid);
        }
        const std::string target = dir.File(std::string("out-") + c.source);
        std::vector<std::string> args = {"transform", "--from-system", "42/83", "--to", "utm33"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(source);
        args.push_back(target);
        const auto r = RunCli(args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("lies outside the area of use of EPSG:1775 (Helmert)"), std::string::npos) << r.err;
        EXPECT_TRUE(mx::test::StagedFilesIn(dir.Path()).empty());
        EXPECT_FALSE(FileExists(target));
    }
}

}  // namespace
