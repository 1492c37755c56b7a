// The Gauss–Krüger ↔ ETRS89/UTM transformation against PROJ: its C API over dense sets
// of points in Germany, pyproj (Debian's /usr/bin/python3) for a table of points, grids of
// our own making in both byte orders and with nested subgrids, and the failures: a point
// the grid does not cover, a grid that is not there or not a grid.
#include <gtest/gtest.h>
#include <proj.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/geo/CoordSystem.h"
#include "core/geo/UtmTransform.h"
#include "core/io/CNumber.h"
#include "tests/support/Ntv2Writer.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::CoordSystem;
using mx::test::NtV2;
using mx::test::SubgridSpec;
using mx::UtmTransform;

// In metres, like the coordinates it is compared with.
constexpr double kTenthMm = 0.0001;

std::string Shell(const std::string& command) { return mx::test::CommandOutput(command); }

// Written in the direction GK to UTM: undo the Gauss–Krüger projection on the Bessel ellipsoid,
// shift longitude and latitude through the grid, project onto GRS80. Strip 3 gets the meridian 9
// and the false easting 3500000, which carries the strip number in front. For UTM to GK the same
// text is run backwards, see ProjResult.
std::string Pipeline(const CoordSystem& gk, const CoordSystem& utm, const std::string& grid) {
    return mx::FormatC("+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=%d +x_0=%d +k=1 "
                       "+step +proj=hgridshift +grids=%s +step +proj=utm +zone=%d +ellps=GRS80",
                       3 * gk.zone, gk.zone * 1000000 + 500000, grid.c_str(), utm.zone);
}

// Both zones lie on GRS80, so this pipeline has no grid step.
std::string ZonePipeline(int from, int to) {
    return mx::FormatC("+proj=pipeline +step +inv +proj=utm +zone=%d +ellps=GRS80 +step +proj=utm +zone=%d "
                       "+ellps=GRS80",
                       from, to);
}

UtmTransform Make(const CoordSystem& from, const CoordSystem& to, const std::string& grid = "") {
    std::string why;
    auto t = UtmTransform::Make(from, to, grid, why);
    if (!t) ADD_FAILURE() << why;
    return *t;
}

// Owns one PROJ context and one transformation in it. Logging is switched off before the
// definition is parsed, because points without a result are part of the tests. pj stays null if
// PROJ rejects the definition, so tests check it before they transform.
struct Proj {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = nullptr;
    explicit Proj(const std::string& def) {
        proj_log_level(ctx, PJ_LOG_NONE);
        pj = proj_create(ctx, def.c_str());
    }
    // The transformation belongs to the context, so it goes first.
    ~Proj() {
        if (pj) proj_destroy(pj);
        proj_context_destroy(ctx);
    }
    // False where PROJ has no result.
    bool Trans(PJ_DIRECTION dir, double x, double y, double& xo, double& yo) const {
        PJ_COORD c = proj_trans(pj, dir, proj_coord(x, y, 0, 0));
        xo = c.xy.x;
        yo = c.xy.y;
        // PROJ marks a point it cannot transform with HUGE_VAL in the coordinates. xo and yo are
        // overwritten in that case too.
        return std::isfinite(xo) && std::isfinite(yo) && xo != HUGE_VAL;
    }
};

// Points of the source system over Germany: a lattice inside the grid's cover.
std::vector<std::array<double, 2>> GermanPoints(const CoordSystem& s, int steps) {
    // Longitude 6..15 E, latitude 47.4..55 N, projected with PROJ itself into the source.
    const std::string def = s.IsGk() ? mx::FormatC("+proj=tmerc +ellps=bessel +lon_0=%d +x_0=%d +k=1", 3 * s.zone,
                                                   s.zone * 1000000 + 500000)
                                     : mx::FormatC("+proj=utm +zone=%d +ellps=GRS80", s.zone);
    Proj p(def);
    std::vector<std::array<double, 2>> out;
    const double centre = s.CentralMeridian();
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j) {
            // At most 4.5 degrees to either side of the source's meridian, and within 6 to 15 E.
            // Strip 3 with its meridian at 9 gets 6 to 13.5, strip 5 with 15 gets 10.5 to 15. Both
            // ends are included, so steps = 60 gives up to 61 * 61 points.
            const double lon = std::max(6.0, centre - 4.5) + (std::min(15.0, centre + 4.5) - std::max(6.0, centre - 4.5)) * i / steps;
            const double lat = 47.4 + 7.6 * j / steps;
            double x, y;
            // A bare projection takes radians in PROJ, hence the factor. Points it cannot project
            // are left out, so the list may be shorter than the lattice.
            if (!p.Trans(PJ_FWD, lon * M_PI / 180, lat * M_PI / 180, x, y)) continue;
            // PROJ returns the plain easting; a source with the zone in front needs it added, so
            // 500000 in zone 32 becomes 32500000.
            out.push_back({x + (s.IsUtm() && s.zonePrefix ? s.zone * 1e6 : 0.0), y});
        }
    return out;
}

struct Route {
    CoordSystem from, to;
};

std::string RouteName(const Route& r) { return r.from.Name() + " -> " + r.to.Name(); }

// A property name of a route for the test report (letters, digits and '_').
std::string PropertyName(std::string s) {
    // Each byte is judged alone, so " -> " turns into four underscores. The cast matters because
    // isalnum is undefined for negative char values, which bytes beyond ASCII can be.
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return "worst_" + s;
}

// Four strips times two zones in both directions make 16 routes, and the two zone changes bring
// them to 18. Strip to strip is missing because UtmTransform refuses such a pair.
std::vector<Route> AllRoutes() {
    std::vector<Route> routes;
    for (int strip = 2; strip <= 5; ++strip)
        for (int zone : {32, 33}) {
            routes.push_back({CoordSystem::Gk(strip), CoordSystem::Utm(zone)});
            routes.push_back({CoordSystem::Utm(zone), CoordSystem::Gk(strip)});
        }
    routes.push_back({CoordSystem::Utm(32), CoordSystem::Utm(33)});
    routes.push_back({CoordSystem::Utm(33), CoordSystem::Utm(32)});
    return routes;
}

// PROJ's result for a route: the pipeline forwards (GK to UTM, zone to zone) or backwards.
bool ProjResult(const Proj& p, const Route& r, double x, double y, double& xo, double& yo) {
    // Goes together with ProjDefinition, which writes UTM to GK as the pipeline of the opposite
    // route; a change to one needs the matching change to the other.
    return p.Trans(r.from.IsUtm() && r.to.IsGk() ? PJ_INV : PJ_FWD, x, y, xo, yo);
}

// The GK system is handed to Pipeline first whichever end of the route it is, so the definition of
// a route and of its way back are the same text.
std::string ProjDefinition(const Route& r, const std::string& grid = "BETA2007.gsb") {
    if (r.from.IsUtm() && r.to.IsUtm()) return ZonePipeline(r.from.zone, r.to.zone);
    return r.from.IsGk() ? Pipeline(r.from, r.to, grid) : Pipeline(r.to, r.from, grid);
}

// Every route, over a dense lattice of German points: the same results as PROJ's
// pipeline to a tenth of a millimetre, and PROJ has a result wherever we have one.
TEST(UtmTransform, AgreesWithProjsPipelineOverGermany) {
    for (const Route& r : AllRoutes()) {
        const UtmTransform t = Make(r.from, r.to);
        const Proj p(ProjDefinition(r));
        ASSERT_NE(p.pj, nullptr) << ProjDefinition(r);
        double worst = 0;
        size_t compared = 0;
        for (const auto& pt : GermanPoints(r.from, 60)) {
            double x, y, px, py;
            const bool ours = t.Transform(pt[0], pt[1], x, y);
            const bool theirs = ProjResult(p, r, pt[0], pt[1], px, py);
            // Where neither side has a result there is nothing to measure; where just one has, the
            // next line fails.
            if (!ours && !theirs) continue;
            ASSERT_EQ(ours, theirs) << RouteName(r) << " at " << pt[0] << ", " << pt[1];
            worst = std::max(worst, std::hypot(x - px, y - py));
            ++compared;
        }
        // Guards against an empty comparison: if nearly all points were refused by both sides,
        // worst would stay 0 and the test would pass without having measured anything. The lattice
        // has 3721 points at most.
        EXPECT_GT(compared, 1500u) << RouteName(r);
        EXPECT_LT(worst, kTenthMm) << RouteName(r);
        RecordProperty(PropertyName(RouteName(r)), mx::FormatC("%.3g m", worst));
    }
}

// pyproj, a second and separate way into PROJ: a table of points, every route.
TEST(UtmTransform, AgreesWithPyproj) {
    if (Shell("/usr/bin/python3 -c 'import pyproj; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-pyproj is not installed";
    mx::test::TempDir dir;
    std::ostringstream script;
    // One request per line, as pipeline, inverse flag, x and y with a bar between them, and one
    // line of output for each in the same order. The six decimals printed are a micrometre, well
    // below the tolerance.
    script << "import sys, pyproj\n"
              "for line in sys.stdin:\n"
              "    pipe, inv, x, y = line.rstrip('\\n').split('|')\n"
              "    t = pyproj.Transformer.from_pipeline(pipe)\n"
              "    d = pyproj.enums.TransformDirection.INVERSE if inv == '1' else pyproj.enums.TransformDirection.FORWARD\n"
              "    ox, oy = t.transform(float(x), float(y), direction=d)\n"
              "    print('%.6f %.6f' % (ox, oy))\n";
    mx::test::WriteFileBytes(dir.File("t.py"), script.str());
    std::ostringstream in;
    struct Case {
        Route r;
        double x, y;
    };
    std::vector<Case> cases;
    for (const Route& r : AllRoutes()) {
        const auto pts = GermanPoints(r.from, 4);
        // A lattice of at most 25 points thinned to every third leaves up to nine per route, as
        // the script builds a new transformer for each line.
        for (size_t i = 0; i < pts.size(); i += 3) {
            // Case and input line are added together: the answers carry no key and are matched to
            // the cases by position alone.
            cases.push_back({r, pts[i][0], pts[i][1]});
            in << ProjDefinition(r) << "|" << (r.from.IsUtm() && r.to.IsGk() ? 1 : 0) << "|"
               << mx::FormatC("%.4f|%.4f", pts[i][0], pts[i][1]) << "\n";
        }
    }
    mx::test::WriteFileBytes(dir.File("in.txt"), in.str());
    std::istringstream out(Shell("/usr/bin/python3 " + dir.File("t.py") + " < " + dir.File("in.txt")));
    for (const Case& c : cases) {
        // Read as text first, because a point without a result is printed as inf, which stod
        // understands but stream input into a double does not.
        std::string sx, sy;
        ASSERT_TRUE(out >> sx >> sy) << "pyproj gave too few results";
        double x, y;
        const UtmTransform t = Make(c.r.from, c.r.to);
        const double px = std::stod(sx), py = std::stod(sy);
        if (!std::isfinite(px) || std::fabs(px) > 1e30) {
            // The script was given four decimals, so our side gets the same rounded point:
            // 3512345.67891 becomes 3512345.6789. Unrounded, the inputs could differ by 0.05 mm,
            // half of the tolerance.
            EXPECT_FALSE(t.Transform(std::round(c.x * 1e4) / 1e4, std::round(c.y * 1e4) / 1e4, x, y));
            continue;
        }
        ASSERT_TRUE(t.Transform(std::round(c.x * 1e4) / 1e4, std::round(c.y * 1e4) / 1e4, x, y))
            << RouteName(c.r) << " at " << c.x << ", " << c.y;
        EXPECT_NEAR(x, px, kTenthMm) << RouteName(c.r) << " at " << c.x << ", " << c.y;
        EXPECT_NEAR(y, py, kTenthMm) << RouteName(c.r) << " at " << c.x << ", " << c.y;
    }
}

TEST(UtmTransform, RoundTripReturnsToTheMillimetre) {
    for (int strip = 2; strip <= 5; ++strip)
        for (int zone : {32, 33}) {
            const UtmTransform there = Make(CoordSystem::Gk(strip), CoordSystem::Utm(zone));
            const UtmTransform back = Make(CoordSystem::Utm(zone), CoordSystem::Gk(strip));
            for (const auto& p : GermanPoints(CoordSystem::Gk(strip), 25)) {
                double x, y, r, h;
                if (!there.Transform(p[0], p[1], x, y)) continue;
                // Whatever the way there accepted, the way back must accept too; points off the
                // grid were skipped before.
                ASSERT_TRUE(back.Transform(x, y, r, h));
                ASSERT_LT(std::hypot(r - p[0], h - p[1]), 0.001) << strip << " -> " << zone << " and back";
            }
        }
}

// A known point: the worked example of the strip change (strip 3, 3500000 / 5700000)
// in UTM 32 with BeTA2007, as cs2cs gives it.
TEST(UtmTransform, ZoneInFrontOfTheEastingIsTheZoneTimesAMillion) {
    const UtmTransform plain = Make(CoordSystem::Gk(3), CoordSystem::Utm(32));
    const UtmTransform prefixed = Make(CoordSystem::Gk(3), CoordSystem::Utm(32, true));
    double x1, y1, x2, y2;
    ASSERT_TRUE(plain.Transform(3500000, 5700000, x1, y1));
    ASSERT_TRUE(prefixed.Transform(3500000, 5700000, x2, y2));
    EXPECT_EQ(x2, x1 + 32e6);
    EXPECT_EQ(y2, y1);
    EXPECT_TRUE(mx::IsPlausibleIn(CoordSystem::Utm(32, true), x2, y2));
    EXPECT_FALSE(mx::IsPlausibleIn(CoordSystem::Utm(32), x2, y2));

    // Read back from either form.
    const UtmTransform fromPrefixed = Make(CoordSystem::Utm(32, true), CoordSystem::Gk(3));
    const UtmTransform fromPlain = Make(CoordSystem::Utm(32), CoordSystem::Gk(3));
    double r1, h1, r2, h2;
    ASSERT_TRUE(fromPrefixed.Transform(x2, y2, r1, h1));
    ASSERT_TRUE(fromPlain.Transform(x1, y1, r2, h2));
    EXPECT_NEAR(r1, r2, 1e-6);  // the prefix costs the easting a few of its last bits
    EXPECT_NEAR(h1, h2, 1e-6);

    const UtmTransform zones = Make(CoordSystem::Utm(32, true), CoordSystem::Utm(33, true));
    double zx, zy;
    ASSERT_TRUE(zones.Transform(x2, y2, zx, zy));
    EXPECT_TRUE(mx::IsInRange(CoordSystem::Utm(33, true), zx, zy));
    EXPECT_GT(zx, 33e6);
}

TEST(UtmTransform, RefusesPairsItCannotMove) {
    // One pair for each reason: strip to strip, a zone to itself, strips on either side of 2 to 5,
    // and zones on either side of 32 and 33.
    const std::vector<std::pair<CoordSystem, CoordSystem>> refused = {
        {CoordSystem::Gk(3), CoordSystem::Gk(4)},   {CoordSystem::Utm(32), CoordSystem::Utm(32)},
        {CoordSystem::Gk(1), CoordSystem::Utm(32)}, {CoordSystem::Gk(6), CoordSystem::Utm(33)},
        {CoordSystem::Gk(3), CoordSystem::Utm(31)}, {CoordSystem::Utm(34), CoordSystem::Gk(5)}};
    for (const auto& [from, to] : refused) {
        std::string why;
        EXPECT_FALSE(UtmTransform::Make(from, to, "", why)) << from.Name() << " -> " << to.Name();
        EXPECT_NE(why.find(from.Name()), std::string::npos) << why;
    }
}

// A point of strip 2 west of BeTA2007's cover (4.5 degrees east, in France): no result,
// and a text that names the grid and the point. PROJ has no result there either.
TEST(UtmTransform, PointOutsideTheGridIsRefusedWithTheGridAndThePointNamed) {
    const UtmTransform t = Make(CoordSystem::Gk(2), CoordSystem::Utm(32));
    const double rechts = 2400000, hoch = 5400000;  // about 4.6 E, 48.7 N
    double x, y;
    EXPECT_FALSE(t.Transform(rechts, hoch, x, y));
    // The point is plausible for strip 2, so the checked form passes its own test and fails on the
    // grid, just as the plain form does.
    EXPECT_FALSE(t.TransformChecked(rechts, hoch, x, y));
    const std::string why = t.RefusalText(rechts, hoch);
    EXPECT_NE(why.find("BETA2007.gsb"), std::string::npos) << why;
    EXPECT_NE(why.find("Rechtswert 2400000, Hochwert 5400000"), std::string::npos) << why;
    EXPECT_NE(why.find("outside the grid"), std::string::npos) << why;
    const Proj p(Pipeline(CoordSystem::Gk(2), CoordSystem::Utm(32), "BETA2007.gsb"));
    EXPECT_FALSE(p.Trans(PJ_FWD, rechts, hoch, x, y));

    // And back: a UTM point north of the cover.
    const UtmTransform back = Make(CoordSystem::Utm(32), CoordSystem::Gk(3));
    EXPECT_FALSE(back.Transform(500000, 6300000, x, y));
    // The text uses the terms of the source system: easting and northing for UTM, Rechtswert and
    // Hochwert for the strip above.
    EXPECT_NE(back.RefusalText(500000, 6300000).find("easting 500000, northing 6300000"), std::string::npos);
}

TEST(UtmTransform, ImplausiblePointsAreRefusedByTheCheckedForm) {
    const UtmTransform t = Make(CoordSystem::Gk(3), CoordSystem::Utm(32));
    double x, y;
    EXPECT_FALSE(t.TransformChecked(4500000, 5700000, x, y));  // a strip-4 Rechtswert
    // RefusalText is handed the point again and must tell this cause from a point outside the
    // grid, since the user has to correct a different thing.
    EXPECT_NE(t.RefusalText(4500000, 5700000).find("not a plausible coordinate of strip 3"), std::string::npos);
    EXPECT_TRUE(t.TransformChecked(3500000, 5700000, x, y));
    const UtmTransform u = Make(CoordSystem::Utm(32), CoordSystem::Gk(3));
    EXPECT_FALSE(u.TransformChecked(32500000, 5700000, x, y));  // prefixed, but plain expected
    EXPECT_NE(u.RefusalText(32500000, 5700000).find("not a plausible coordinate of UTM zone 32"),
              std::string::npos);
}

TEST(UtmTransform, MissingOrBrokenGridIsAnErrorNamingIt) {
    mx::test::TempDir dir;
    std::string why;
    EXPECT_FALSE(UtmTransform::Make(CoordSystem::Gk(3), CoordSystem::Utm(32), "NOSUCHGRID.gsb", why));
    EXPECT_NE(why.find("NOSUCHGRID.gsb"), std::string::npos) << why;
    EXPECT_FALSE(UtmTransform::Make(CoordSystem::Utm(32), CoordSystem::Gk(3), dir.File("missing.gsb"), why));
    EXPECT_NE(why.find(dir.File("missing.gsb")), std::string::npos) << why;
    // The first eight bytes are the right key, so a look at the start of the file is not enough to
    // recognise a grid.
    mx::test::WriteFileBytes(dir.File("text.gsb"), "NUM_OREC is what this starts with, and nothing more\n");
    EXPECT_FALSE(UtmTransform::Make(CoordSystem::Gk(3), CoordSystem::Utm(32), dir.File("text.gsb"), why));
    EXPECT_NE(why.find("not an NTv2 grid"), std::string::npos) << why;
    // Cut short after its headers.
    const std::string beta = mx::test::ReadFileBytes(mx::ShiftGrid::Locate("BETA2007.gsb"));
    ASSERT_GT(beta.size(), 1000u);
    // The file header and the first subgrid header take 11 records of 16 bytes each, 352 bytes in
    // all. 500 bytes therefore leave intact headers and 148 bytes of nodes, about nine of them.
    mx::test::WriteFileBytes(dir.File("cut.gsb"), beta.substr(0, 500));
    EXPECT_FALSE(UtmTransform::Make(CoordSystem::Gk(3), CoordSystem::Utm(32), dir.File("cut.gsb"), why));
    EXPECT_NE(why.find("truncated"), std::string::npos) << why;
    // Between UTM zones no grid is read at all.
    EXPECT_TRUE(UtmTransform::Make(CoordSystem::Utm(32), CoordSystem::Utm(33), "NOSUCHGRID.gsb", why));
}

// ---- Grids of our own making -----------------------------------------------------------

// A coarse grid over 5..16 E, 46..56 N with a finer child over 8..11 E, 50..52 N and a
// grandchild in that; smooth shifts of a few seconds that differ between the levels. PROJ
// reads the same file: the choice of subgrid, the interpolation and the inverse iteration
// must agree, in both byte orders.
TEST(UtmTransform, OwnGridsWithSubgridsInBothByteOrdersAgreeWithProj) {
    // Returns a function that holds a, b and c by value, since it is called long after smooth has
    // returned. a and -c are the mean shifts in seconds, and b moves the waves so that the levels
    // differ.
    auto smooth = [](double a, double b, double c) {
        return [=](double latS, double lonW) {
            return std::pair<float, float>{static_cast<float>(a + 0.3 * std::sin(latS / 20000.0 + b)),
                                           static_cast<float>(-c + 0.4 * std::cos(lonW / 15000.0 - b))};
        };
    };
    // The third and fourth numbers are the east and west edges, so -16 and -5 degrees mean 16 E
    // and 5 E. A child's edges fall on nodes of its parent: FINE starts at 50.5 N, six steps of
    // 300 seconds above MID's southern edge. The outermost grid covers the whole lattice of test
    // points.
    const std::vector<SubgridSpec> subs = {
        {"ALL", "NONE", 46 * 3600.0, 56 * 3600.0, -16 * 3600.0, -5 * 3600.0, 1800, 1800, smooth(2.0, 0.1, 3.0)},
        {"MID", "ALL", 50 * 3600.0, 52 * 3600.0, -11 * 3600.0, -8 * 3600.0, 300, 600, smooth(2.5, 0.7, 3.2)},
        {"FINE", "MID", 50.5 * 3600.0, 51 * 3600.0, -9.5 * 3600.0, -9 * 3600.0, 60, 60, smooth(2.2, 1.3, 2.9)},
    };
    mx::test::TempDir dir;
    for (bool big : {false, true}) {
        const std::string path = dir.File(big ? "own-big.gsb" : "own-little.gsb");
        mx::test::WriteFileBytes(path, NtV2(subs, big));
        for (const Route& r : {Route{CoordSystem::Gk(3), CoordSystem::Utm(32)},
                               Route{CoordSystem::Utm(32), CoordSystem::Gk(3)}}) {
            const UtmTransform t = Make(r.from, r.to, path);
            ASSERT_NE(t.Grid(), nullptr);
            EXPECT_EQ(t.Grid()->Name(), big ? "own-big.gsb" : "own-little.gsb");
            // PROJ gets the path of the same file, so the two sides can differ in method but not
            // in data.
            const Proj p(ProjDefinition(r, path));
            ASSERT_NE(p.pj, nullptr);
            double worst = 0;
            for (const auto& pt : GermanPoints(r.from, 80)) {
                double x, y, px, py;
                const bool ours = t.Transform(pt[0], pt[1], x, y);
                const bool theirs = ProjResult(p, r, pt[0], pt[1], px, py);
                ASSERT_EQ(ours, theirs) << RouteName(r) << " at " << pt[0] << ", " << pt[1];
                if (ours) worst = std::max(worst, std::hypot(x - px, y - py));
            }
            EXPECT_LT(worst, kTenthMm) << RouteName(r) << (big ? " big-endian" : " little-endian");
            RecordProperty(PropertyName(RouteName(r) + (big ? " big-endian" : " little-endian")), mx::FormatC("%.3g m", worst));
        }
    }
}

// The default grid found on PROJ's search path and the same file given by its path are
// one grid.
TEST(UtmTransform, GridByPathGivesTheSameResultsAsTheDefault) {
    mx::test::TempDir dir;
    const std::string installed = mx::ShiftGrid::Locate("BETA2007.gsb");
    ASSERT_FALSE(installed.empty()) << "BETA2007.gsb not found on PROJ's search path (package proj-data)";
    mx::test::WriteFileBytes(dir.File("copy of beta.gsb"), mx::test::ReadFileBytes(installed));
    const UtmTransform byDefault = Make(CoordSystem::Gk(4), CoordSystem::Utm(33));
    const UtmTransform byPath = Make(CoordSystem::Gk(4), CoordSystem::Utm(33), dir.File("copy of beta.gsb"));
    EXPECT_EQ(byDefault.Grid()->Name(), "BETA2007.gsb");
    EXPECT_EQ(byPath.Grid()->Path(), dir.File("copy of beta.gsb"));
    for (const auto& p : GermanPoints(CoordSystem::Gk(4), 10)) {
        double x1, y1, x2, y2;
        const bool a = byDefault.Transform(p[0], p[1], x1, y1), b = byPath.Transform(p[0], p[1], x2, y2);
        ASSERT_EQ(a, b);
        if (a) {
            // Equal bytes must lead to equal results to the last bit, so no tolerance is allowed.
            EXPECT_EQ(x1, x2);
            EXPECT_EQ(y1, y2);
        }
    }
}

// Four points side by side give exactly what one point at a time gives, on every route.
TEST(UtmTransform, ManyPointsGiveExactlyTheSinglePointResults) {
    for (const Route& r : AllRoutes()) {
        const UtmTransform t = Make(r.from, r.to);
        std::vector<double> x, y;
        for (const auto& p : GermanPoints(r.from, 30)) {
            double a, b;
            // TransformMany stops at the first point it cannot move, so a single refused one would
            // cut the batch short; the points are sifted first.
            if (!t.Transform(p[0], p[1], a, b)) continue;
            x.push_back(p[0]);
            y.push_back(p[1]);
        }
        std::vector<double> xo(x.size()), yo(y.size());
        ASSERT_EQ(t.TransformMany(x.data(), y.data(), xo.data(), yo.data(), x.size()), x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            double a, b;
            t.Transform(x[i], y[i], a, b);
            // Exact equality binds the two forms together: a change in the order of operations or
            // in rounding in one of them has to be made in the other as well.
            ASSERT_EQ(xo[i], a) << RouteName(r) << " point " << i;
            ASSERT_EQ(yo[i], b) << RouteName(r) << " point " << i;
        }
    }
}

TEST(UtmTransform, ManyPointsStopAtTheFirstOneOutsideTheGrid) {
    const UtmTransform t = Make(CoordSystem::Gk(3), CoordSystem::Utm(32));
    std::vector<double> r = {3500000, 3510000, 3520000, 3500000, 3530000};
    // A Hochwert of 4000000 is about 36 N, far south of the grid. The refused point is the last of
    // the first four, so the three beside it must still be converted.
    std::vector<double> h = {5700000, 5710000, 5720000, 4000000, 5730000};
    std::vector<double> ro(r.size()), ho(r.size());
    EXPECT_EQ(t.TransformMany(r.data(), h.data(), ro.data(), ho.data(), r.size()), 3u);
    // In place, the refused point keeps its values (for the message about it).
    std::vector<double> ri = r, hi = h;
    // Input and output are the same arrays, so a refused point must not be overwritten by a
    // half-finished result.
    EXPECT_EQ(t.TransformMany(ri.data(), hi.data(), ri.data(), hi.data(), ri.size()), 3u);
    EXPECT_EQ(ri[3], r[3]);
    EXPECT_EQ(hi[3], h[3]);
    for (size_t i = 0; i < 3; ++i) {
        double x, y;
        ASSERT_TRUE(t.Transform(r[i], h[i], x, y));
        EXPECT_EQ(ro[i], x);
        EXPECT_EQ(ho[i], y);
    }
    // Fewer than four points, again in place. This comes last because it overwrites r and h, which
    // the comparisons above still need as inputs.
    EXPECT_EQ(t.TransformMany(r.data(), h.data(), r.data(), h.data(), 3), 3u);
    EXPECT_EQ(r[2], ro[2]);
}

}  // namespace
