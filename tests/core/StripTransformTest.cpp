/*
 * Checks the conversion of Gauss-Krüger coordinates between neighbouring three-degree strips
 * against fixed examples, against PROJ and against itself. InitStripTransform stores a
 * transformation that TransformPoint then uses, so it must come first; GkStripTransform holds the
 * same mathematics in an object. Row, batch and in-place forms have to equal the single-point
 * result exactly, while examples and PROJ comparisons allow a tenth of a millimetre. The last
 * tests cover the limits within which a coordinate counts as plausible.
 */
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::GkStripTransform;
using mx::kBesselA;
using mx::kBesselB;

// Coordinates are in metres.
constexpr double kTenthMm = 0.0001;

// Meridians in degrees, then Rechtswert and Hochwert before and after the transformation.
struct WorkedExample {
    double mFrom, mTo, r, h, rOut, hOut;
};

class WorkedExamples : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, MatchToATenthOfAMillimetreAndRoundTrip) {
    const WorkedExample& e = GetParam();
    // Returns 0 when the transformation was set; TransformPoint below works with the state stored
    // here.
    ASSERT_EQ(InitStripTransform(e.mFrom, e.mTo, kBesselA, kBesselB), 0);
    double r = 0, h = 0;
    EXPECT_EQ(TransformPoint(e.r, e.h, r, h), 0);
    EXPECT_NEAR(r, e.rOut, kTenthMm);
    EXPECT_NEAR(h, e.hOut, kTenthMm);

    // Swaps the meridians and feeds the computed point back in, so errors of both directions add
    // up in the final comparison.
    ASSERT_EQ(InitStripTransform(e.mTo, e.mFrom, kBesselA, kBesselB), 0);
    double rBack = 0, hBack = 0;
    TransformPoint(r, h, rBack, hBack);
    EXPECT_NEAR(rBack, e.r, kTenthMm);
    EXPECT_NEAR(hBack, e.h, kTenthMm);
}

// A Rechtswert starts with the strip number, and its central meridian lies at 500000. The first
// example begins on the 9 degree meridian, at 3500000, and ends at 4291433.2098, which is
// 208566.7902 m west of the 12 degree meridian.
INSTANTIATE_TEST_SUITE_P(
    StripTransform, WorkedExamples,
    ::testing::Values(WorkedExample{9, 12, 3500000.00, 5700000.00, 4291433.2098, 5704271.1869},
                      WorkedExample{9, 12, 3567890.12, 5678901.23, 4358428.2161, 5680405.8275},
                      WorkedExample{12, 9, 4350000.00, 5600000.00, 3562735.7026, 5598236.2575},
                      WorkedExample{9, 6, 3400000.00, 5900000.00, 2600336.1914, 5900007.0514}));

TEST(StripTransform, RefusesMeridiansThatAreNotOneStripApartAndKeepsItsState) {
    ASSERT_EQ(InitStripTransform(9, 12, kBesselA, kBesselB), 0);
    // The reference point is taken before the refused calls. It is compared exactly, because an
    // unchanged state repeats the same arithmetic.
    double r0, h0;
    TransformPoint(3500000, 5700000, r0, h0);

    // The differences are -6, 0, 4 and -6 degrees; one strip is 3.
    for (auto [from, to] : {std::pair{9.0, 15.0}, {9.0, 9.0}, {9.0, 5.0}, {0.0, 6.0}}) {
        EXPECT_EQ(InitStripTransform(from, to, kBesselA, kBesselB), 1) << from << " -> " << to;
        double r, h;
        TransformPoint(3500000, 5700000, r, h);
        EXPECT_EQ(r, r0);
        EXPECT_EQ(h, h0);
    }
}

TEST(StripTransform, TruncatesTheMeridianDifferenceTowardZero) {
    EXPECT_TRUE(GkStripTransform::ForMeridians(12.5, 9.0));   // 3.5 -> 3
    EXPECT_TRUE(GkStripTransform::ForMeridians(9.0, 12.9));   // -3.9 -> -3
    EXPECT_FALSE(GkStripTransform::ForMeridians(9.0, 13.0));  // -4
    // A non-number and a huge difference have to be turned away before any conversion to an
    // integer, which C++ leaves undefined for values that do not fit.
    EXPECT_FALSE(GkStripTransform::ForMeridians(9.0, std::nan("")));
    EXPECT_FALSE(GkStripTransform::ForMeridians(9.0, 1e300));
}

TEST(StripTransform, ForStripsMakesOnlyNeighboursWithinOneToTen) {
    struct Case {
        int from, to;
        bool made;
    };
    // Strips 0 and 11 fall outside the range, so 0 to 1 and 10 to 11 are refused although they are
    // neighbours.
    for (const Case& c : {Case{3, 4, true}, Case{4, 3, true}, Case{1, 2, true}, Case{10, 9, true},
                          Case{3, 5, false}, Case{3, 3, false}, Case{0, 1, false}, Case{10, 11, false},
                          Case{-1, 0, false}}) {
        const auto t = GkStripTransform::ForStrips(c.from, c.to);
        EXPECT_EQ(t.has_value(), c.made) << c.from << " -> " << c.to;
        if (t) {
            // The meridian is three times the strip number, so strip 4 has 12 degrees.
            EXPECT_EQ(t->MeridianFrom(), 3.0 * c.from);
            EXPECT_EQ(t->MeridianTo(), 3.0 * c.to);
        }
    }
}

TEST(StripTransform, ZeroAxisMeansBesselAndNegativeAxisIsUsedAsGiven) {
    const GkStripTransform bessel = *GkStripTransform::ForMeridians(9, 12, kBesselA, kBesselB);
    // One zero axis replaces both: the 6000000 given here has no effect, and the result equals the
    // Bessel one to the last bit. The next line shows the same for the other axis.
    const GkStripTransform zeroA = *GkStripTransform::ForMeridians(9, 12, 0, 6000000);
    const GkStripTransform zeroB = *GkStripTransform::ForMeridians(9, 12, 6400000, 0);
    const GkStripTransform negative = *GkStripTransform::ForMeridians(9, 12, -kBesselA, kBesselB);
    double r1, h1, r2, h2, r3, h3, r4, h4;
    bessel.Transform(3500000, 5700000, r1, h1);
    zeroA.Transform(3500000, 5700000, r2, h2);
    zeroB.Transform(3500000, 5700000, r3, h3);
    negative.Transform(3500000, 5700000, r4, h4);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(r1, r3);
    EXPECT_EQ(h1, h3);
    // At least one coordinate must move by a metre or more. A non-number also passes, since
    // comparisons with it are false.
    EXPECT_FALSE(std::fabs(r4 - r1) < 1.0 && std::fabs(h4 - h1) < 1.0);
}

// PROJ's transverse Mercator on the Bessel ellipsoid is an independent oracle: from
// strip k to strip k +/- 1 over a grid that covers Germany and more, the two agree to a
// tenth of a millimetre.
TEST(StripTransform, AgreesWithProjTransverseMercator) {
    PJ_CONTEXT* ctx = proj_context_create();
    double worst = 0;
    // Four source strips with two neighbours each make eight transformations, so both directions
    // are covered.
    for (int from = 2; from <= 5; ++from) {
        for (int to : {from - 1, from + 1}) {
            // The first step goes back from the plane to longitude and latitude, the second
            // forward into the other strip. For strips 3 to 4 that is lon_0 9 with x_0 3500000,
            // then lon_0 12 with x_0 4500000. Both steps use the same ellipsoid, so no datum shift
            // enters.
            const std::string def = mx::FormatC(
                "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=%d +x_0=%d +k=1 "
                "+step +proj=tmerc +ellps=bessel +lon_0=%d +x_0=%d +k=1",
                3 * from, from * 1000000 + 500000, 3 * to, to * 1000000 + 500000);
            PJ* pj = proj_create(ctx, def.c_str());
            ASSERT_NE(pj, nullptr) << def;
            ASSERT_EQ(InitStripTransform(3.0 * from, 3.0 * to, kBesselA, kBesselB), 0);
            // 15 Rechtswerte by 20 Hochwerte give 300 points for each pair of strips, up to 140 km
            // either side of the meridian.
            for (double easting = -140000; easting <= 140000; easting += 20000) {
                for (double hoch = 5200000; hoch <= 6150000; hoch += 50000) {
                    const double rechts = from * 1000000.0 + 500000.0 + easting;
                    double r, h;
                    TransformPoint(rechts, hoch, r, h);
                    PJ_COORD c = proj_coord(rechts, hoch, 0, 0);
                    PJ_COORD out = proj_trans(pj, PJ_FWD, c);
                    // The distance in the plane, so an error in either coordinate counts.
                    const double d = std::hypot(out.xy.x - r, out.xy.y - h);
                    worst = std::max(worst, d);
                    ASSERT_LT(d, kTenthMm) << "strip " << from << " -> " << to << " at " << rechts << ", "
                                           << hoch;
                }
            }
            proj_destroy(pj);
        }
    }
    proj_context_destroy(ctx);
    // Puts the largest difference into the test report, where a slow loss of accuracy shows before
    // the limit is reached.
    RecordProperty("worst_difference_m", std::to_string(worst));
}

}  // namespace

namespace {

TEST(StripTransform, RowTermsGiveExactlyThePointResults) {
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(3, 4);
    for (double hoch : {5250000.0, 5678901.23, 6100000.5}) {
        mx::GkRowTerms row;
        // The terms depend on the Hochwert alone and are computed once, then reused for the whole
        // row of Rechtswerte.
        t.PrepareRow(hoch, row);
        for (double rechts = 3350000.25; rechts < 3650000; rechts += 7777.7) {
            double r1, h1, r2, h2;
            t.Transform(rechts, hoch, r1, h1);
            t.TransformInRow(row, rechts, r2, h2);
            // Exact equality on purpose: the row form must not differ from the point form even in
            // the last bit.
            ASSERT_EQ(r1, r2);
            ASSERT_EQ(h1, h2);
        }
    }
}

// TransformMany gives each point exactly what the single-point Transform gives:
// ordinary points, points beyond any strip (negative and huge Hochwerte, far
// Rechtswerte), non-numbers, every count of points around the lane width, in place too.
TEST(StripTransform, BatchGivesExactlyTheSinglePointResults) {
    const mx::GkStripTransform t = *mx::GkStripTransform::ForMeridians(12, 9);
    std::vector<double> r, h;
    for (int i = 0; i < 4000; ++i) {
        // Multiplying by a number and taking the remainder scatters the points without random
        // numbers, so a failure can be repeated. The largest product, 3999 * 104729, still fits an
        // int.
        r.push_back(4200000.0 + (i * 7919 % 600000) + 0.125 * i);
        h.push_back(5200000.0 + (i * 104729 % 1000000) + 0.37 * i);
    }
    const double odd[][2] = {{4500000.0, -3000.0},   {4500000.0, 0.0},         {4500000.0, 14000000.0},
                             {4500000.0, 2.5e7},     {4500000.0, -2.5e7},      {35000000.0, 5800000.0},
                             {-1e300, 5800000.0},    {4500000.0, 1e300},       {std::nan(""), 5800000.0},
                             {4500000.0, std::nan("")}, {INFINITY, 5800000.0}, {4500000.0, -INFINITY},
                             {4400000.0, 4998000.0}, {4400000.0, 5001000.0}};
    for (const auto& p : odd) {
        r.push_back(p[0]);
        h.push_back(p[1]);
    }
    // A non-number is unequal to itself, so two of them have to be accepted as the same result
    // explicitly.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{7}, size_t{9}, r.size()}) {
        // Takes the first n points and the last n. The 14 odd points stand at the end, so a short
        // batch from the tail consists of them alone: with 4014 points and n = 9 it starts at
        // 4005.
        for (size_t offset : {size_t{0}, r.size() - std::min(n, r.size())}) {
            std::vector<double> ro(n), ho(n);
            t.TransformMany(r.data() + offset, h.data() + offset, ro.data(), ho.data(), n);
            // The in-place call overwrites its input, so it gets copies; r and h are still needed
            // for the single-point results.
            std::vector<double> ri(r.begin() + offset, r.begin() + offset + n), hi(h.begin() + offset, h.begin() + offset + n);
            t.TransformMany(ri.data(), hi.data(), ri.data(), hi.data(), n);
            for (size_t i = 0; i < n; ++i) {
                double r1, h1;
                t.Transform(r[offset + i], h[offset + i], r1, h1);
                ASSERT_TRUE(same(ro[i], r1) && same(ho[i], h1)) << "point " << offset + i << " of " << n;
                ASSERT_TRUE(same(ri[i], r1) && same(hi[i], h1)) << "in place, point " << offset + i;
            }
        }
    }
}

}  // namespace

namespace {

TEST(StripTransform, ManyPointsGiveExactlyThePointResults) {
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(4, 3);
    std::vector<double> r, h;
    for (int i = 0; i < 1000; ++i) {
        r.push_back(4350000.0 + 137.77 * i);
        h.push_back(5300000.0 + 911.13 * i);
    }
    std::vector<double> r2(r.size()), h2(h.size());
    t.TransformMany(r.data(), h.data(), r2.data(), h2.data(), r.size());
    for (size_t i = 0; i < r.size(); ++i) {
        double a, b;
        t.Transform(r[i], h[i], a, b);
        ASSERT_EQ(a, r2[i]);
        ASSERT_EQ(b, h2[i]);
    }
    // In place.
    t.TransformMany(r.data(), h.data(), r.data(), h.data(), r.size());
    EXPECT_EQ(r, r2);
    EXPECT_EQ(h, h2);
}

struct PlausibleCase {
    double rechts, hoch, meridian;
    bool plausible;
};

class Plausible : public ::testing::TestWithParam<PlausibleCase> {};

TEST_P(Plausible, AcceptsOnlyFiniteCoordinatesNearTheStrip) {
    const PlausibleCase& c = GetParam();
    EXPECT_EQ(mx::IsPlausibleGk(c.rechts, c.hoch, c.meridian), c.plausible) << c.rechts << ", " << c.hoch;
}

// The limits are inclusive: 500000 either side of the strip's meridian, and a Hochwert from 0 to
// 10000000. For 9 degrees that is 3000000 to 4000000, so 2999999.9 fails; for 12 degrees the
// middle is 4500000.
INSTANTIATE_TEST_SUITE_P(
    StripTransform, Plausible,
    ::testing::Values(PlausibleCase{3500000, 5700000, 9, true}, PlausibleCase{3000000, 5700000, 9, true},
                      PlausibleCase{4000000, 0, 9, true}, PlausibleCase{3500000, 10000000, 9, true},
                      PlausibleCase{2999999.9, 5700000, 9, false}, PlausibleCase{4000000.1, 5700000, 9, false},
                      PlausibleCase{35000000, 5700000, 9, false}, PlausibleCase{3500000, -1, 9, false},
                      PlausibleCase{3500000, 1e300, 9, false}, PlausibleCase{std::nan(""), 5700000, 9, false},
                      PlausibleCase{3500000, INFINITY, 9, false}, PlausibleCase{4500000, 5700000, 12, true}));

TEST(StripTransform, CheckedTransformRefusesImplausibleSourcesAndResults) {
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(3, 4);
    double r = 0, h = 0;
    EXPECT_TRUE(t.TransformChecked(3500000, 5700000, r, h));
    EXPECT_NEAR(r, 4291433.2098, 1e-4);
    // A Rechtswert with one digit too many fails at the source check.
    EXPECT_FALSE(t.TransformChecked(35000000, 5700000, r, h));
    EXPECT_FALSE(t.TransformChecked(3500000, std::nan(""), r, h));
    // Plausible in strip 3, but 480 km west of its meridian is 700 km from strip 4's.
    EXPECT_FALSE(t.TransformChecked(3020000, 5700000, r, h));
}

}  // namespace
