// Where the systems are used: the decision of IsPlacedIn() against the longitude and
// latitude PROJ gives for the same point, over the whole plane around Germany, and the
// degrees GeographicOf() reports.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <random>
#include <string>

#include "core/geo/CoordSystem.h"
#include "core/geo/Placement.h"
#include "core/io/CNumber.h"

namespace {

using mx::CoordSystem;

// PROJ's inverse projection of `s`, to degrees.
class ProjInverse {
public:
    // Gauss-Krüger systems get the Bessel ellipsoid with scale 1, the others GRS80 with scale
    // 0.9996. The definition uses the system's own meridian and false easting, so an easting with
    // the strip number in front needs no adjustment.
    explicit ProjInverse(const CoordSystem& s) {
        const std::string projection =
            s.IsGk() ? mx::FormatC("+proj=tmerc +ellps=bessel +lon_0=%g +x_0=%.1f +k=1", s.CentralMeridian(),
                                   s.FalseEasting())
                     : mx::FormatC("+proj=tmerc +ellps=GRS80 +lon_0=%g +x_0=%.1f +k=0.9996", s.CentralMeridian(),
                                   s.FalseEasting());
        ctx_ = proj_context_create();
        // The +inv step turns plane coordinates into longitude and latitude in radians, and the
        // second step converts them to degrees.
        pj_ = proj_create(ctx_, ("+proj=pipeline +step +inv " + projection +
                                 " +step +proj=unitconvert +xy_in=rad +xy_out=deg")
                                    .c_str());
    }
    ~ProjInverse() {
        // The transformation goes before the context it was created in.
        proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    void operator()(double e, double n, double& lon, double& lat) const {
        // PJ_FWD is right although the projection is inverted: the pipeline already holds the
        // +inv. Longitude comes back in x, latitude in y.
        const PJ_COORD c = proj_trans(pj_, PJ_FWD, proj_coord(e, n, 0, 0));
        lon = c.xy.x;
        lat = c.xy.y;
    }

private:
    PJ_CONTEXT* ctx_;
    PJ* pj_;
};

TEST(Placement, DecidesAsTheLatitudeAndLongitudeOfProjDo) {
    const CoordSystem systems[] = {CoordSystem::Gk(2), CoordSystem::Gk(3), CoordSystem::Gk(4), CoordSystem::Gk(5),
                                   CoordSystem::Utm(32), CoordSystem::Utm(33), CoordSystem::Utm(32, true),
                                   CoordSystem::Utm(33, true)};
    // The fixed seed gives the same points in each run, so a failure can be repeated.
    std::mt19937_64 random(28);
    for (const CoordSystem& s : systems) {
        SCOPED_TRACE(s.Name());
        const ProjInverse inverse(s);
        const double limit = s.IsGk() ? mx::kGkFromMeridianMax : mx::kUtmFromMeridianMax;
        // 500 km to either side of the central meridian, and northings from 4800 to 6400 km, reach
        // beyond the limits, so both answers occur.
        std::uniform_real_distribution<double> east(s.FalseEasting() - 500000, s.FalseEasting() + 500000),
            north(4800000, 6400000);
        int placed = 0, outside = 0;
        for (int i = 0; i < 200000; ++i) {
            const double e = east(random), n = north(random);
            double lon, lat;
            inverse(e, n, lon, lat);
            const double fromMeridian = std::fabs(lon - s.CentralMeridian());
            // Points within a millionth of a degree of a limit may go either way.
            if (std::fabs(fromMeridian - limit) < 1e-6 || std::fabs(lat - mx::kPlacedLatMin) < 1e-6 ||
                std::fabs(lat - mx::kPlacedLatMax) < 1e-6)
                continue;
            const bool expected = fromMeridian <= limit && lat >= mx::kPlacedLatMin && lat <= mx::kPlacedLatMax;
            ASSERT_EQ(mx::IsPlacedIn(s, e, n), expected) << mx::FormatC("%.3f %.3f: %.6f %.6f", e, n, lon, lat);
            ASSERT_EQ(mx::IsPlausibleIn(s, e, n), expected);
            (expected ? placed : outside)++;
            // The degrees are compared for a sample only, about 2000 of the 200000 points.
            if (i % 97 == 0) {
                double myLon, myLat;
                mx::GeographicOf(s, e, n, myLon, myLat);
                ASSERT_NEAR(myLon, lon, 1e-9);
                ASSERT_NEAR(myLat, lat, 1e-9);
            }
        }
        // Without these counts the test would also pass if nearly all points fell on one side of
        // the decision.
        EXPECT_GT(placed, 10000);
        EXPECT_GT(outside, 10000);
    }
}

TEST(Placement, NotFiniteIsNowhere) {
    // Comparisons with NaN are false, so a check written as "reject when beyond the limit" would
    // let it through.
    EXPECT_FALSE(mx::IsPlacedIn(CoordSystem::Gk(3), NAN, 5700000));
    EXPECT_FALSE(mx::IsPlacedIn(CoordSystem::Utm(32), 500000, INFINITY));
}

}  // namespace
