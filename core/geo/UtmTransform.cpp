#include "core/geo/UtmTransform.h"

#include <cmath>
#include <utility>

#include "core/io/CNumber.h"

namespace mx {

const char* const kDefaultShiftGrid = "BETA2007.gsb";

namespace {

// The ellipsoids as EPSG defines them (7004 Bessel 1841, 7019 GRS 1980).
constexpr double kBesselA = 6377397.155, kBesselInvF = 299.1528128;
constexpr double kGrs80A = 6378137.0, kGrs80InvF = 298.257222101;

TransverseMercator ProjectionOf(const CoordSystem& s) {
    if (s.IsGk()) return TransverseMercator(kBesselA, kBesselInvF, s.CentralMeridian(), 1.0, s.zone * 1e6 + 5e5);
    return TransverseMercator(kGrs80A, kGrs80InvF, s.CentralMeridian(), 0.9996, 500000.0);
}

double ZoneOffset(const CoordSystem& s) { return s.IsUtm() && s.zonePrefix ? s.zone * 1e6 : 0.0; }

bool Supported(const CoordSystem& s) {
    return s.IsGk() ? s.zone >= 2 && s.zone <= 5 : s.zone == 32 || s.zone == 33;
}

}  // namespace

UtmTransform::UtmTransform(const CoordSystem& from, const CoordSystem& to, std::shared_ptr<const ShiftGrid> grid)
    : from_(from),
      to_(to),
      source_(ProjectionOf(from)),
      target_(ProjectionOf(to)),
      sourceOffset_(ZoneOffset(from)),
      targetOffset_(ZoneOffset(to)),
      grid_(std::move(grid)),
      gridForward_(from.IsGk()) {}

std::optional<UtmTransform> UtmTransform::Make(const CoordSystem& from, const CoordSystem& to,
                                               const std::string& grid, std::string& why) {
    if (!Supported(from) || !Supported(to) || (from.IsGk() && to.IsGk()) ||
        (from.IsUtm() && to.IsUtm() && from.zone == to.zone)) {
        why = "there is no move from " + from.Name() + " to " + to.Name() +
              " (Gauss-Krueger strips 2 to 5 and UTM zones 32 and 33)";
        return std::nullopt;
    }
    std::shared_ptr<const ShiftGrid> shifts;
    if (from.IsGk() || to.IsGk()) {
        shifts = ShiftGrid::Open(grid.empty() ? kDefaultShiftGrid : grid, why);
        if (!shifts) return std::nullopt;
    }
    return UtmTransform(from, to, std::move(shifts));
}

bool UtmTransform::Transform(double easting, double northing, double& eastingOut, double& northingOut) const {
    double lat, lon;
    source_.Inverse(easting - sourceOffset_, northing, lat, lon);
    if (grid_) {
        const bool covered = gridForward_ ? grid_->Forward(lon, lat, lon, lat) : grid_->Inverse(lon, lat, lon, lat);
        if (!covered) return false;
    }
    target_.Forward(lat, lon, eastingOut, northingOut);
    eastingOut += targetOffset_;
    return std::isfinite(eastingOut) && std::isfinite(northingOut);
}

bool UtmTransform::TransformChecked(double easting, double northing, double& eastingOut,
                                    double& northingOut) const {
    return IsPlausibleIn(from_, easting, northing) && Transform(easting, northing, eastingOut, northingOut) &&
           IsPlausibleIn(to_, eastingOut, northingOut);
}

std::size_t UtmTransform::TransformMany(const double* easting, const double* northing, double* eastingOut,
                                        double* northingOut, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) {
        double e, no;
        if (!Transform(easting[i], northing[i], e, no)) return i;
        eastingOut[i] = e;
        northingOut[i] = no;
    }
    return n;
}

std::string UtmTransform::RefusalText(double easting, double northing) const {
    const std::string point = FormatC("%s %.10g, %s %.10g", from_.EastingName(), easting, from_.NorthingName(),
                                      northing);
    if (!IsPlausibleIn(from_, easting, northing))
        return point + " is not a plausible coordinate of " + from_.Name();
    double e = 0, n = 0;
    if (!Transform(easting, northing, e, n)) {
        double lat, lon;
        source_.Inverse(easting - sourceOffset_, northing, lat, lon);
        return point + FormatC(" (%.5f degrees east, %.5f degrees north) lies outside the grid ",
                               lon * 57.29577951308232, lat * 57.29577951308232) +
               (grid_ ? grid_->Name() + " (" + grid_->CoverText() + ")" : std::string("?"));
    }
    return point + FormatC(" moves to %.10g, %.10g, which is not a plausible coordinate of ", e, n) + to_.Name();
}

}  // namespace mx
