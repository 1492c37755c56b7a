// Grids whose name tells nothing, known by what their files say, and the choice of 42/83
// among its grids and EPSG's Helmert transformation 1775, through the batch program: the
// grids are our own in a folder given with --grid-dir (NTv2 with the header fields of the
// eastern states' grids, PROJ's GeoTIFF form written by GDAL with its CRS keys), every
// move against PROJ's pipeline over the grid the run names, or PROJ's own Helmert
// operation.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "tests/support/CliRun.h"
#include "tests/support/GeneratePoints.h"
#include "tests/support/Ntv2Writer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TiffGridWriter.h"

namespace {

using mx::test::FileExists;
using mx::test::Generate;
using mx::test::NtV2;
using mx::test::Point;
using mx::test::Points;
using mx::test::ProjBetween;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::SubgridSpec;
using mx::test::TempDir;
using mx::test::WavySubgrid;
using mx::test::WriteFileBytes;
using mx::test::WriteTiffGrid;

// A Gauss–Krüger system for PROJ: the ellipsoid and the strip (3-degree).
struct Gk {
    const char* ellps;
    int strip;
    std::string Tmerc() const {
        return mx::FormatC("+proj=tmerc +ellps=%s +lon_0=%d +x_0=%d +k=1", ellps, 3 * strip, strip * 1000000 + 500000);
    }
};

Point Forward(const std::string& def, Point p, PJ_DIRECTION direction = PJ_FWD) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, def.c_str());
    EXPECT_NE(pj, nullptr) << def;
    const PJ_COORD c = pj ? proj_trans(pj, direction, proj_coord(p.e, p.n, 0, 0)) : PJ_COORD{};
    if (pj) proj_destroy(pj);
    proj_context_destroy(ctx);
    return {c.xy.x, c.xy.y};
}

// The coordinates in `gk` of a longitude and latitude (degrees) of its datum.
Point InStrip(const Gk& gk, double lon, double lat) {
    return Forward(gk.Tmerc(), {lon * M_PI / 180, lat * M_PI / 180});
}

const Gk kKrass5{"krass", 5}, kKrass4{"krass", 4}, kBessel5{"bessel", 5}, kBessel4{"bessel", 4}, kBessel3{"bessel", 3};

class GridSystemsCli : public ::testing::Test {
protected:
    void SetUp() override {
        grids = dir.File("grids");
        mx::test::CommandOutput("mkdir '" + grids + "'");
        // A state's grid from 42/83 under a name the program cannot know, over the east of
        // Brandenburg and beyond the Helmert transformation's area of use (15.04 degrees
        // east), by its header alone.
        WriteFileBytes(grids + "/lgb_brb_2016.gsb",
                       NtV2({WavySubgrid("ALL", "NONE", 12.5, 15.5, 52.0, 53.0, 120, 1.2, 4.1)}, false,
                            mx::test::KrassowskyToGrs80()));
        // A Bessel grid whose SYSTEM_F names no system; a grid named as Baden-Württemberg's
        // whose header says 42/83; the nationwide DHDN grid.
        mx::test::Ntv2Systems local;
        local.from = "LOKAL";
        WriteFileBytes(grids + "/anders.gsb",
                       NtV2({WavySubgrid("ALL", "NONE", 5, 16, 46, 56, 900, 2.0, 3.0)}, false, local));
        WriteFileBytes(grids + "/BWTA2017.gsb", NtV2({WavySubgrid("ALL", "NONE", 7.5, 10.5, 47.5, 49.8, 300, 1.2, 4.1)},
                                                     false, mx::test::KrassowskyToGrs80()));
        WriteFileBytes(grids + "/BETA2007.gsb",
                       NtV2({WavySubgrid("ALL", "NONE", 5, 16, 46, 56, 1800, 2.0, 3.0)}, false));
        // GeoTIFF grids by their keys: 42/83 in the GeodeticCRSGeoKey, RD/83 likewise,
        // PD/83 in the WKT metadata only.
        haveGdal = WriteTiffGrid(grids + "/kr_grid.tif", 11.0, 12.0, 51.0, 51.6, 0.05, 1.1, 3.9, {4178, 4258, false}) ==
                       "written\n" &&
                   WriteTiffGrid(grids + "/sn_grid.tif", 12.0, 15.0, 50.2, 51.7, 0.1, 1.1, 3.9, {4745, 4258, false}) ==
                       "written\n" &&
                   WriteTiffGrid(grids + "/th_grid.tif", 9.9, 12.6, 50.2, 51.7, 0.1, 1.1, 3.9, {4746, 4258, true}) ==
                       "written\n";
    }

    TempDir dir;
    std::string grids;
    bool haveGdal = false;
};

TEST_F(GridSystemsCli, EachFileIsMovedWithTheFinestCandidateCoveringItAndNamesIt) {
    struct Case {
        const char* what;
        std::vector<std::string> options;  // besides --grid-dir
        Gk gk;
        std::vector<std::pair<double, double>> lonLat;  // on the Gauss–Krüger side's datum
        int zone;                                       // the UTM zone
        const char* named;                              // what the run names; null: refused
        int epsgFrom, epsgTo;                           // for the Helmert transformation
        bool tiff = false, inverse = false;
    };
    const Case cases[] = {
        {"42/83 inside the state grid", {"--from-system", "42/83", "--to", "utm33"}, kKrass5,
         {{13.5, 52.5}, {14.0, 52.2}, {12.7, 52.9}}, 33, "lgb_brb_2016.gsb", 0, 0},
        {"42/83 half outside it: the Helmert transformation, named", {"--from-system", "42/83", "--to", "utm33"},
         kKrass5, {{13.5, 52.5}, {13.6, 51.0}}, 33, "EPSG:1775 (Helmert)", 2399, 25833},
        {"42/83 outside the Helmert transformation's area, inside the grid", {"--from-system", "42/83", "--to", "utm33"},
         kKrass5, {{15.3, 52.5}, {15.2, 52.8}}, 33, "lgb_brb_2016.gsb", 0, 0},
        {"42/83 outside both", {"--from-system", "42/83", "--to", "utm33"}, kKrass5, {{15.3, 52.5}, {13.6, 51.0}}, 33,
         nullptr, 0, 0},
        {"UTM 33 to 42/83 inside the state grid", {"--from", "utm33", "--to-system", "42/83", "--to", "5"}, kKrass5,
         {{13.5, 52.5}, {14.9, 52.1}}, 33, "lgb_brb_2016.gsb", 0, 0, false, true},
        {"42/83 inside the GeoTIFF grid of GeodeticCRSGeoKey 4178", {"--from-system", "42/83", "--to", "utm32"},
         kKrass4, {{11.5, 51.3}, {11.2, 51.1}}, 32, "kr_grid.tif", 0, 0, true},
        {"RD/83 inside the GeoTIFF grid of GeodeticCRSGeoKey 4745", {"--from-system", "rd83", "--to", "utm33"},
         kBessel5, {{13.5, 51.0}, {14.0, 51.2}}, 33, "sn_grid.tif", 0, 0, true},
        {"PD/83 inside the GeoTIFF grid of interpolation_crs_wkt 4746", {"--from-system", "pd83", "--to", "utm32"},
         kBessel4, {{11.0, 50.8}, {10.7, 51.4}}, 32, "th_grid.tif", 0, 0, true},
        // DHDN inside Baden-Württemberg: neither the grid whose header says 42/83 nor the
        // Bessel grid of no system, finer as they are.
        {"DHDN inside the contradicted grid", {"--to", "utm32"}, kBessel3, {{9.0, 48.7}, {8.0, 48.0}}, 32,
         "BETA2007.gsb", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tiff && !haveGdal) continue;
        std::vector<Point> gk, utm;
        for (const auto& [lon, lat] : c.lonLat) gk.push_back(InStrip(c.gk, lon, lat));
        const std::string utmDef = mx::FormatC("+proj=utm +zone=%d +ellps=GRS80", c.zone);
        // The pipeline over the grid named (inverse tmerc, hgridshift, utm), run backwards
        // for a move from UTM.
        const std::string pipeline = "+proj=pipeline +step +inv " + c.gk.Tmerc() + " +step +proj=hgridshift +grids=" +
                                     grids + "/" + (c.named ? c.named : "") + " +step " + utmDef;
        std::vector<Point> source = gk;
        if (c.inverse) {
            source.clear();
            for (const Point& p : gk) source.push_back(Forward(pipeline, p));
        }
        for (Point& p : source) p = {std::round(p.e * 1000) / 1000, std::round(p.n * 1000) / 1000};
        WriteFileBytes(dir.File("p.gen"), Generate(source));
        std::remove(dir.File("u.gen").c_str());
        std::vector<std::string> args = {"transform", "--grid-dir", grids};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File("p.gen"));
        args.push_back(dir.File("u.gen"));
        const auto r = RunCli(args);
        if (!c.named) {
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_FALSE(FileExists(dir.File("u.gen")));
            EXPECT_NE(r.err.find("No installed grid of 42/83, nor EPSG:1775 (Helmert) within its area of use, covers "
                                 "every point of the file (tried: lgb_brb_2016.gsb, "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(", EPSG:1775 (Helmert))."), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("datum change: ") + c.named + "\n"), std::string::npos) << r.err;
        const std::vector<Point> got = Points(dir.File("u.gen"));
        ASSERT_EQ(got.size(), source.size());
        for (size_t i = 0; i < source.size(); ++i) {
            Point want{};
            if (c.epsgFrom)
                ASSERT_TRUE(ProjBetween(c.epsgFrom, c.epsgTo, source[i], want, true));
            else
                want = Forward(pipeline, source[i], c.inverse ? PJ_INV : PJ_FWD);
            EXPECT_LT(std::hypot(got[i].e - want.e, got[i].n - want.n), 0.0011)
                << "point " << i << ": " << got[i].e << ", " << got[i].n << " against " << want.e << ", " << want.n;
        }
    }
}

// An ASCII grid of 42/83 is placed by its header: inside the state grid it is moved with
// it, across the grid's southern edge by the Helmert transformation, each writing what a run
// with that datum change named writes.
TEST_F(GridSystemsCli, A4283AsciiGridTakesTheStateGridOrTheHelmertTransformation) {
    struct Case {
        double lon, lat;  // the lower left corner
        const char* named;
        std::string grid;  // --grid for the run named
    };
    const Case cases[] = {
        {13.5, 52.4, "lgb_brb_2016.gsb", grids + "/lgb_brb_2016.gsb"},
        {13.5, 51.992, "EPSG:1775 (Helmert)", "helmert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const Point ll = InStrip(kKrass5, c.lon, c.lat);
        std::string asc = mx::FormatC("ncols 40\nnrows 20\nxllcorner %.1f\nyllcorner %.1f\ncellsize 100\n", ll.e, ll.n);
        for (int r = 0; r < 20; ++r)
            for (int k = 0; k < 40; ++k) asc += std::to_string(r * 40 + k) + (k == 39 ? "\n" : " ");
        WriteFileBytes(dir.File("hoehen.asc"), asc);
        auto run = [&](const std::vector<std::string>& grid, const std::string& target) {
            std::vector<std::string> a = {"transform", "--from-system", "42/83", "--to", "utm33", "--grid-dir", grids};
            a.insert(a.end(), grid.begin(), grid.end());
            a.push_back(dir.File("hoehen.asc"));
            a.push_back(target);
            std::remove(target.c_str());
            return RunCli(a);
        };
        const auto chosen = run({}, dir.File("auto.asc"));
        ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
        EXPECT_NE(chosen.err.find(std::string("datum change: ") + c.named + "\n"), std::string::npos) << chosen.err;
        const auto named = run({"--grid", c.grid}, dir.File("named.asc"));
        ASSERT_EQ(named.exitCode, 0) << named.err;
        EXPECT_EQ(ReadFileBytes(dir.File("auto.asc")), ReadFileBytes(dir.File("named.asc")));
    }
}

TEST_F(GridSystemsCli, GridsSaysHowEachSystemWasKnown) {
    struct Case {
        const char* name;
        const char* system;  // the listing's second column
        const char* how;     // in the third
        bool tiff;
    };
    const Case cases[] = {
        {"lgb_brb_2016.gsb", "42/83", "by its header SYSTEM_F S42/83 on Krassowsky 1940 to SYSTEM_T ETRS89 on GRS80",
         false},
        {"anders.gsb", "(system not known: used only with --grid)",
         "neither its name nor its header SYSTEM_F LOKAL on Bessel 1841 to SYSTEM_T ETRS89 on GRS80 tells the system",
         false},
        {"BWTA2017.gsb", "(name and header disagree: used only with --grid)",
         "its name says DHDN, its header SYSTEM_F S42/83 on Krassowsky 1940 to SYSTEM_T ETRS89 on GRS80: used only "
         "when named",
         false},
        {"BETA2007.gsb", "DHDN", "by its name", false},
        {"kr_grid.tif", "42/83", "by its GeoTIFF keys EPSG:4178 to EPSG:4258", true},
        {"sn_grid.tif", "RD/83", "by its GeoTIFF keys EPSG:4745 to EPSG:4258", true},
        {"th_grid.tif", "PD/83", "by its GeoTIFF keys EPSG:4746 to EPSG:4258", true},
    };
    const auto r = RunCli({"grids", "--grid-dir", grids});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const Case& c : cases) {
        if (c.tiff && !haveGdal) continue;
        const std::string start = std::string(c.name) + "\t" + c.system + "\t" + c.how + "\t";
        const auto at = r.out.find(start);
        ASSERT_NE(at, std::string::npos) << start << "\n" << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find("\t" + grids + "/" + c.name), std::string::npos) << line;
    }
}

}  // namespace
