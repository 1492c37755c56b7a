// The Gauss–Krüger systems besides DHDN (42/83 on Krassowsky in 3-degree strips and
// 6-degree zones, RD/83 and PD/83 on Bessel) against PROJ: the strip change within each
// against PROJ's tmerc on the system's ellipsoid; the move to and from ETRS89/UTM against
// PROJ's own EPSG operation (the Helmert transformations) or PROJ's hgridshift pipeline
// over the same grid; the pairs that have no move.
#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/geo/CoordSystem.h"
#include "core/geo/DatumChange.h"
#include "core/geo/Transformation.h"
#include "core/geo/UtmTransform.h"
#include "core/io/CNumber.h"

namespace {

using mx::CoordSystem;
using mx::Datum;
using mx::Transformation;

constexpr double kTenthMm = 0.0001;
constexpr double kDeg = M_PI / 180.0;

struct Pj {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = nullptr;
    explicit Pj(const std::string& def, bool fromDatabase = false) {
        proj_log_level(ctx, PJ_LOG_NONE);
        pj = fromDatabase ? proj_create_from_database(ctx, "EPSG", def.c_str(), PJ_CATEGORY_COORDINATE_OPERATION,
                                                      false, nullptr)
                          : proj_create(ctx, def.c_str());
    }
    ~Pj() {
        if (pj) proj_destroy(pj);
        proj_context_destroy(ctx);
    }
    PJ_COORD Trans(PJ_DIRECTION dir, double a, double b) const { return proj_trans(pj, dir, proj_coord(a, b, 0, 0)); }
};

// PROJ's projection of a system, from its EPSG definition (the test does not build it
// from our own constants).
std::string ProjOf(const CoordSystem& s) {
    Pj crs("");
    PJ* c = proj_create(crs.ctx, mx::FormatC("EPSG:%d", s.Epsg()).c_str());
    EXPECT_NE(c, nullptr) << s.Name();
    std::string def = proj_as_proj_string(crs.ctx, c, PJ_PROJ_5, nullptr);
    proj_destroy(c);
    // Without +towgs84 and +type=crs: the projection alone.
    for (const char* cut : {" +type=crs", " +no_defs"}) {
        const auto at = def.find(cut);
        if (at != std::string::npos) def.erase(at, std::string(cut).size());
    }
    const auto towgs = def.find(" +towgs84=");
    if (towgs != std::string::npos) def.erase(towgs, def.find(' ', towgs + 1) - towgs);
    return def;
}

// Longitude/latitude lattice (degrees) over eastern Germany and its borders.
std::vector<std::array<double, 2>> EastPoints(double west, double east, int steps, double south = 50.2,
                                              double north = 54.5) {
    std::vector<std::array<double, 2>> out;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j)
            out.push_back({west + (east - west) * i / steps, south + (north - south) * j / steps});
    return out;
}

Transformation Make(const CoordSystem& from, const CoordSystem& to, const std::string& grid = "") {
    std::string why;
    auto t = Transformation::Make(from, to, grid, why);
    if (!t) ADD_FAILURE() << from.Name() << " -> " << to.Name() << ": " << why;
    return *t;
}

// The strip change within each system against PROJ's tmerc on its ellipsoid: the lattice
// projected into the source strip by PROJ, moved by us, and compared with PROJ's
// projection into the target strip.
TEST(Systems, StripChangeWithinEachSystemAgreesWithProjsTmerc) {
    struct Case {
        CoordSystem from, to;
        double west, east;
    };
    const Case cases[] = {
        {CoordSystem::Gk(3, Datum::Pulkovo83), CoordSystem::Gk(4, Datum::Pulkovo83), 9.5, 11.0},
        {CoordSystem::Gk(4, Datum::Pulkovo83), CoordSystem::Gk(5, Datum::Pulkovo83), 11.5, 14.5},
        {CoordSystem::Gk(5, Datum::Pulkovo83), CoordSystem::Gk(4, Datum::Pulkovo83), 13.0, 15.1},
        {CoordSystem::Gk(4, Datum::Pulkovo83), CoordSystem::Gk(3, Datum::Pulkovo83), 10.5, 13.0},
        {CoordSystem::Gk(4, Datum::Rd83), CoordSystem::Gk(5, Datum::Rd83), 11.8, 15.0},
        {CoordSystem::Gk(5, Datum::Rd83), CoordSystem::Gk(4, Datum::Rd83), 13.0, 15.1},
        {CoordSystem::Gk(4, Datum::Pd83), CoordSystem::Gk(3, Datum::Pd83), 9.8, 12.7},
        {CoordSystem::Gk(3, Datum::Pd83), CoordSystem::Gk(4, Datum::Pd83), 9.8, 12.7},
        {CoordSystem::Gk(3, Datum::Pulkovo83, 6), CoordSystem::Gk(4, Datum::Pulkovo83, 6), 16.6, 19.4},
        {CoordSystem::Gk(4, Datum::Pulkovo83, 6), CoordSystem::Gk(3, Datum::Pulkovo83, 6), 16.6, 19.4},
    };
    for (const Case& c : cases) {
        const Transformation t = Make(c.from, c.to);
        EXPECT_EQ(t.From(), c.from);
        EXPECT_EQ(t.To(), c.to);
        const Pj source(ProjOf(c.from)), target(ProjOf(c.to));
        ASSERT_NE(source.pj, nullptr);
        double worst = 0;
        for (const auto& g : EastPoints(c.west, c.east, 30)) {
            const PJ_COORD s = source.Trans(PJ_FWD, g[0] * kDeg, g[1] * kDeg);
            const PJ_COORD e = target.Trans(PJ_FWD, g[0] * kDeg, g[1] * kDeg);
            double x, y;
            ASSERT_TRUE(t.TransformChecked(s.xy.x, s.xy.y, x, y)) << c.from.Name() << " " << s.xy.x << ", " << s.xy.y;
            worst = std::max(worst, std::hypot(x - e.xy.x, y - e.xy.y));
        }
        EXPECT_LT(worst, kTenthMm) << c.from.Name() << " -> " << c.to.Name();
    }
}

// PROJ's result for a Gauss–Krüger point moved to UTM by the EPSG operation `code`
// (latitude/longitude in degrees on both sides, as EPSG defines it), or back.
struct EpsgRoute {
    Pj gk, utm, op;
    EpsgRoute(const CoordSystem& g, int zone, int code)
        : gk(ProjOf(g)), utm(mx::FormatC("+proj=utm +zone=%d +ellps=GRS80", zone)), op(std::to_string(code), true) {}
    void ToUtm(double x, double y, double& e, double& n) const {
        const PJ_COORD geo = gk.Trans(PJ_INV, x, y);
        const PJ_COORD moved = op.Trans(PJ_FWD, geo.lp.phi / kDeg, geo.lp.lam / kDeg);
        const PJ_COORD out = utm.Trans(PJ_FWD, moved.v[1] * kDeg, moved.v[0] * kDeg);
        e = out.xy.x;
        n = out.xy.y;
    }
    void ToGk(double e, double n, double& x, double& y) const {
        const PJ_COORD geo = utm.Trans(PJ_INV, e, n);
        const PJ_COORD moved = op.Trans(PJ_INV, geo.lp.phi / kDeg, geo.lp.lam / kDeg);
        const PJ_COORD out = gk.Trans(PJ_FWD, moved.v[1] * kDeg, moved.v[0] * kDeg);
        x = out.xy.x;
        y = out.xy.y;
    }
};

// The Helmert transformations EPSG gives for 42/83 (the default, no grid exists) and for
// RD/83 and PD/83 (chosen by name), both ways, against PROJ's EPSG operation.
TEST(Systems, HelmertTransformationsAgreeWithProjsEpsgOperations) {
    struct Case {
        CoordSystem gk;
        int zone, epsg;
        const char* grid;
        double west, east, south, north;  // within the transformation's area of use
    };
    const Case cases[] = {
        {CoordSystem::Gk(3, Datum::Pulkovo83), 32, 1775, "", 9.95, 10.5, 50.21, 54.5},
        {CoordSystem::Gk(4, Datum::Pulkovo83), 33, 1775, "", 10.5, 13.5, 50.21, 54.5},
        {CoordSystem::Gk(5, Datum::Pulkovo83), 33, 1775, "", 13.5, 15.0, 50.21, 54.5},
        {CoordSystem::Gk(3, Datum::Pulkovo83, 6), 33, 1775, "", 12.0, 15.0, 50.21, 54.5},
        {CoordSystem::Gk(4, Datum::Rd83), 33, 15868, "helmert", 11.9, 13.5, 50.21, 51.65},
        {CoordSystem::Gk(5, Datum::Rd83), 33, 15868, "HELMERT", 13.5, 15.0, 50.21, 51.65},
        {CoordSystem::Gk(4, Datum::Pd83), 32, 15867, "helmert", 10.0, 12.5, 50.21, 51.63},
    };
    for (const Case& c : cases) {
        const Transformation there = Make(c.gk, CoordSystem::Utm(c.zone), c.grid);
        const Transformation back = Make(CoordSystem::Utm(c.zone), c.gk, c.grid);
        ASSERT_NE(there.Utm(), nullptr);
        ASSERT_NE(there.Utm()->Change(), nullptr);
        EXPECT_EQ(there.Utm()->Grid(), nullptr);
        EXPECT_NE(there.Utm()->Change()->Name().find(std::to_string(c.epsg)), std::string::npos);
        const EpsgRoute proj(c.gk, c.zone, c.epsg);
        ASSERT_NE(proj.op.pj, nullptr) << c.epsg;
        const Pj source(ProjOf(c.gk));
        double worst = 0, worstBack = 0;
        for (const auto& g : EastPoints(c.west, c.east, 25, c.south, c.north)) {
            const PJ_COORD s = source.Trans(PJ_FWD, g[0] * kDeg, g[1] * kDeg);
            double e, n, pe, pn;
            ASSERT_TRUE(there.TransformChecked(s.xy.x, s.xy.y, e, n)) << there.RefusalText(s.xy.x, s.xy.y);
            proj.ToUtm(s.xy.x, s.xy.y, pe, pn);
            worst = std::max(worst, std::hypot(e - pe, n - pn));
            double x, y, px, py;
            ASSERT_TRUE(back.TransformChecked(e, n, x, y));
            proj.ToGk(e, n, px, py);
            worstBack = std::max(worstBack, std::hypot(x - px, y - py));
        }
        EXPECT_LT(worst, kTenthMm) << c.gk.Name() << " EPSG:" << c.epsg;
        EXPECT_LT(worstBack, kTenthMm) << c.gk.Name() << " EPSG:" << c.epsg << " back";
    }
}

// A system moved through a grid named by the user: PROJ's hgridshift pipeline over the
// same file, on the system's own ellipsoid and strip (BeTA2007 stands in for a state grid:
// it covers Sachsen and Thüringen).
TEST(Systems, GridNamedForAnEasternSystemAgreesWithProjsPipeline) {
    const std::string grid = mx::ShiftGrid::Locate("BETA2007.gsb");
    if (grid.empty()) GTEST_SKIP() << "BETA2007.gsb is not installed";
    for (const CoordSystem& gk : {CoordSystem::Gk(4, Datum::Rd83), CoordSystem::Gk(4, Datum::Pd83)}) {
        const Transformation t = Make(gk, CoordSystem::Utm(33), grid);
        ASSERT_NE(t.Utm()->Grid(), nullptr);
        const Pj p("+proj=pipeline +step +inv " + ProjOf(gk) + " +step +proj=hgridshift +grids=" + grid +
                   " +step +proj=utm +zone=33 +ellps=GRS80");
        ASSERT_NE(p.pj, nullptr);
        const Pj source(ProjOf(gk));
        double worst = 0;
        for (const auto& g : EastPoints(11.0, 14.5, 25)) {
            const PJ_COORD s = source.Trans(PJ_FWD, g[0] * kDeg, g[1] * kDeg);
            double e, n;
            ASSERT_TRUE(t.Transform(s.xy.x, s.xy.y, e, n));
            const PJ_COORD theirs = p.Trans(PJ_FWD, s.xy.x, s.xy.y);
            worst = std::max(worst, std::hypot(e - theirs.xy.x, n - theirs.xy.y));
        }
        EXPECT_LT(worst, kTenthMm) << gk.Name();
    }
}

// What has no move: two datums in one strip change, strips EPSG does not define for a
// system, a state grid that is not installed (never replaced by the Helmert
// transformation), Helmert for DHDN.
TEST(Systems, PairsWithoutAMoveAreRefusedWithTheReason) {
    struct Case {
        CoordSystem from, to;
        const char* grid;
        const char* words;
    };
    const Case cases[] = {
        {CoordSystem::Gk(4, Datum::Pulkovo83), CoordSystem::Gk(5), "", "geodetic system"},
        {CoordSystem::Gk(3, Datum::Pulkovo83), CoordSystem::Gk(4, Datum::Pulkovo83, 6), "", "geodetic system"},
        {CoordSystem::Gk(2, Datum::Pulkovo83), CoordSystem::Utm(32), "", "no move"},
        {CoordSystem::Gk(5, Datum::Pd83), CoordSystem::Utm(33), "", "no move"},
        {CoordSystem::Gk(4, Datum::Rd83), CoordSystem::Utm(33), "", "--grid helmert"},
        {CoordSystem::Utm(32), CoordSystem::Gk(4, Datum::Pd83), "", "NTv2gridTH"},
        {CoordSystem::Gk(3), CoordSystem::Utm(32), "helmert", "Helmert"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(Transformation::Make(c.from, c.to, c.grid, why)) << c.from.Name() << " -> " << c.to.Name();
        EXPECT_NE(why.find(c.words), std::string::npos) << why;
    }
}

}  // namespace

// The bounds of a Helmert transformation's slopes hold for its shift as computed: each
// partial derivative (central differences) within `largest`, and its change between two
// points up to 10 km apart within `spread`, both ways, for each system's transformation.
TEST(Systems, HelmertSlopeBoundsHoldForTheShift) {
    std::mt19937_64 rng(20270104);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr double kMetres = 10000.0, kMaxLatitude = 56.0 * kDeg, kStep = 1e-4;
    for (Datum d : {Datum::Pulkovo83, Datum::Rd83, Datum::Pd83}) {
        std::string why;
        const auto change = mx::OpenDatumChange(mx::SystemOf(d), "helmert", why);
        ASSERT_NE(change, nullptr) << why;
        mx::ShiftGrid::Slopes slopes;
        ASSERT_TRUE(change->SmoothSlopes(kMaxLatitude, kMetres, slopes));
        const auto* area = change->Area();
        ASSERT_NE(area, nullptr);
        for (bool inverse : {false, true}) {
            // The shift's partial derivatives at (l, p): [shift][along].
            auto slopesAt = [&](double l, double p, double dd[2][2]) {
                auto shift = [&](double lon, double lat, double out[2]) {
                    double lo = 0, la = 0;
                    if (inverse) change->Inverse(lon, lat, lo, la);
                    else change->Forward(lon, lat, lo, la);
                    out[0] = lo - lon;
                    out[1] = la - lat;
                };
                double a[2], b[2], c[2], e[2];
                shift(l + kStep, p, a);
                shift(l - kStep, p, b);
                shift(l, p + kStep, c);
                shift(l, p - kStep, e);
                for (int i = 0; i < 2; ++i) {
                    dd[i][0] = (a[i] - b[i]) / (2 * kStep);
                    dd[i][1] = (c[i] - e[i]) / (2 * kStep);
                }
            };
            double worstLargest = 0, worstSpread = 0;
            for (int k = 0; k < 2000; ++k) {
                const double l = (area->west + (area->east - area->west) * unit(rng)) * kDeg;
                const double p = (area->south + (area->north - area->south) * unit(rng)) * kDeg;
                const double theta = 2 * M_PI * unit(rng), g = kMetres * unit(rng);
                const double l2 = l + g * std::sin(theta) / (6378137.0 * std::cos(p)),
                             p2 = p + g * std::cos(theta) / 6378137.0;
                double one[2][2], two[2][2];
                slopesAt(l, p, one);
                slopesAt(l2, p2, two);
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j) {
                        ASSERT_LE(std::fabs(one[i][j]), slopes.largest) << i << j;
                        ASSERT_LE(std::fabs(two[i][j] - one[i][j]), slopes.spread[i][j])
                            << i << j << " at " << l / kDeg << ", " << p / kDeg;
                        worstLargest = std::max(worstLargest, std::fabs(one[i][j]) / slopes.largest);
                        if (g > kMetres / 2)
                            worstSpread = std::max(worstSpread, std::fabs(two[i][j] - one[i][j]) / slopes.spread[i][j]);
                    }
            }
            std::printf("EPSG:%d %s: largest slope / bound %.3f, change over 5-10 km / bound %.3f\n",
                        mx::SystemOf(d).helmert.epsg, inverse ? "back" : "forward", worstLargest, worstSpread);
            // Proven with generous factors, but within two orders of magnitude of what is met.
            EXPECT_GT(worstLargest, 0.01);
            EXPECT_GT(worstSpread, 0.01);
        }
    }
}
