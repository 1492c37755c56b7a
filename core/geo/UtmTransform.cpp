/*
 * Moves points between two projected systems: the source projection is undone, a datum change
 * applied where the move has one, and the result projected into the target. Both factories test
 * the pair of systems and settle the datum change before an object exists, so the transforms do
 * not test the pair again. Single points and arrays go through the same Move(), which hands sines
 * and cosines from the inverse projection on to the forward one. RefusalText() goes through the
 * steps again to find the one that refused a point.
 */
#include "core/geo/UtmTransform.h"

#include <cmath>
#include <utility>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {


namespace {

// GRS 1980 as EPSG defines it (7019); the Gauss–Krüger ellipsoids are their systems'.
constexpr double kGrs80A = 6378137.0, kGrs80InvF = 298.257222101;

TransverseMercator ProjectionOf(const CoordSystem& s) {
    if (s.IsGk()) {
        const Ellipsoid& e = s.Geodetic().ellipsoid;
        // The strip number is part of the false easting here (strip 3 gives 3,500,000 m), which is
        // why ZoneOffset() is zero for Gauss–Krüger.
        return TransverseMercator(e.a, e.inverseFlattening, s.CentralMeridian(), 1.0, s.zone * 1e6 + 5e5);
    }
    return TransverseMercator(kGrs80A, kGrs80InvF, s.CentralMeridian(), 0.9996, 500000.0);
}

// Taken off before the inverse projection and put back after the forward one, so the projection
// sees 500,000 m whether the easting reads 500,000 or, in zone 32 with the prefix, 32,500,000.
double ZoneOffset(const CoordSystem& s) { return s.IsUtm() && s.zonePrefix ? s.zone * 1e6 : 0.0; }

bool Supported(const CoordSystem& s) { return s.Epsg() != 0; }

bool SixDegreeNeighbours(const CoordSystem& from, const CoordSystem& to) {
    return from.IsGk() && to.IsGk() && from.width == 6 && to.width == 6 && from.datum == to.datum &&
           (to.zone == from.zone + 1 || to.zone == from.zone - 1);
}

}  // namespace

// The meridian terms read source_ and target_, so those two must stay declared before them in the
// class. Between strip 3 and UTM zone 32, both on 9 degrees, the sine is 0 and the cosine 1.
UtmTransform::UtmTransform(const CoordSystem& from, const CoordSystem& to, std::shared_ptr<const DatumChange> change)
    : from_(from),
      to_(to),
      source_(ProjectionOf(from)),
      target_(ProjectionOf(to)),
      sourceOffset_(ZoneOffset(from)),
      targetOffset_(ZoneOffset(to)),
      change_(std::move(change)),
      gridForward_(from.IsGk()),
      sinMeridians_(std::sin(source_.CentralMeridian() - target_.CentralMeridian())),
      cosMeridians_(std::cos(source_.CentralMeridian() - target_.CentralMeridian())) {}

namespace {

bool HasMove(const CoordSystem& from, const CoordSystem& to, std::string& why) {
    // Two UTM systems of the same zone are refused even if they differ in the zone prefix, which
    // is not looked at. The text in why is written only on refusal.
    if (!Supported(from) || !Supported(to) || (from.IsGk() && to.IsGk() && !SixDegreeNeighbours(from, to)) ||
        (from.IsUtm() && to.IsUtm() && from.zone == to.zone)) {
        why = FormatC(Tr("there is no move from %s to %s (Gauss-Krueger strips 2 to 5 and UTM zones 32 and 33)"),
                      from.Name().c_str(), to.Name().c_str());
        return false;
    }
    return true;
}

}  // namespace

std::optional<UtmTransform> UtmTransform::Make(const CoordSystem& from, const CoordSystem& to,
                                               const std::string& grid, std::string& why) {
    if (!HasMove(from, to, why)) return std::nullopt;
    std::shared_ptr<const DatumChange> change;
    // The datum changes only when exactly one side is Gauss–Krüger, and that side's geodetic
    // system selects the change in both directions. Otherwise the pointer stays null, which Move()
    // takes as no shift.
    if (from.IsGk() != to.IsGk()) {
        change = OpenDatumChange((from.IsGk() ? from : to).Geodetic(), grid, why);
        if (!change) return std::nullopt;
    }
    return UtmTransform(from, to, std::move(change));
}

std::optional<UtmTransform> UtmTransform::WithChange(const CoordSystem& from, const CoordSystem& to,
                                                     std::shared_ptr<const DatumChange> change, std::string& why) {
    if (!HasMove(from, to, why)) return std::nullopt;
    // A change passed in for a move that keeps the datum is dropped, since Move() would apply
    // whatever change_ holds.
    if (from.IsGk() == to.IsGk()) return UtmTransform(from, to, nullptr);
    if (!change) {
        why = "no datum change given";
        return std::nullopt;
    }
    return UtmTransform(from, to, std::move(change));
}

namespace {

// sin d and cos d for |d| of at most a few hundred-thousandths (a grid's shift).
inline void SinCosTiny(double d, double& s, double& c) {
    const double d2 = d * d;
    // Taylor series in nested form: d - d³/6 + d⁵/120. For d = 3e-5 the last term is about 7e-21
    // of d, far below what a double resolves, so further terms would change nothing.
    s = d * (1.0 - d2 / 6.0 * (1.0 - d2 / 20.0));
    c = 1.0 - d2 / 2.0 * (1.0 - d2 / 12.0);
}

}  // namespace

template <int N>
void UtmTransform::Move(const double* easting, const double* northing, double* eastingOut, double* northingOut,
                        bool* ok) const {
    double x[N];
    for (int k = 0; k < N; ++k) x[k] = easting[k] - sourceOffset_;
    GeoPoint p[N];
    source_.Inverse<N>(x, northing, p);
    for (int k = 0; k < N; ++k) {
        // A point that is not finite here skips the grid lookup but still runs through the rest
        // with its neighbours; its flag stays false to the end.
        ok[k] = std::isfinite(p[k].lat) && std::isfinite(p[k].lon);
        double dLon = 0.0;
        if (change_ && ok[k]) {
            double lon, lat;
            ok[k] = gridForward_ ? change_->Forward(p[k].lon, p[k].lat, lon, lat)
                                 : change_->Inverse(p[k].lon, p[k].lat, lon, lat);
            // Falling back to the unshifted position makes the shift below zero, so the values
            // stay defined whatever the lookup left in lon and lat.
            if (!ok[k]) {
                lon = p[k].lon;
                lat = p[k].lat;
            }
            double s, c;
            SinCosTiny(lat - p[k].lat, s, c);
            // Sine and cosine of the shifted latitude by the addition theorems. The new sine waits
            // in a local because the cosine's line still needs the old one.
            const double sLat = p[k].sLat * c + p[k].cLat * s;
            p[k].cLat = p[k].cLat * c - p[k].sLat * s;
            p[k].sLat = sLat;
            dLon = lon - p[k].lon;
            p[k].lat = lat;
            p[k].lon = lon;
        }
        // The longitude from the target's meridian: from the source's, turned by the
        // difference of the meridians and the grid's shift.
        double s, c;
        SinCosTiny(dLon, s, c);
        // With a source meridian of 9 degrees and a target meridian of 15, a point at 10 degrees
        // east goes from +1 to 1 + (9 - 15) = -5 degrees, plus the grid's shift. Without a datum
        // change dLon is 0 and only the meridians count.
        const double sA = sinMeridians_ * c + cosMeridians_ * s, cA = cosMeridians_ * c - sinMeridians_ * s;
        const double sDl = p[k].sDl * cA + p[k].cDl * sA;
        p[k].cDl = p[k].cDl * cA - p[k].sDl * sA;
        p[k].sDl = sDl;
    }
    target_.Forward<N>(p, eastingOut, northingOut);
    for (int k = 0; k < N; ++k) {
        eastingOut[k] += targetOffset_;
        ok[k] = ok[k] && std::isfinite(eastingOut[k]) && std::isfinite(northingOut[k]);
    }
}

bool UtmTransform::Transform(double easting, double northing, double& eastingOut, double& northingOut) const {
    bool ok;
    Move<1>(&easting, &northing, &eastingOut, &northingOut, &ok);
    return ok;
}

bool UtmTransform::TransformChecked(double easting, double northing, double& eastingOut,
                                    double& northingOut) const {
    // The order matters: an implausible source point ends the test before Transform() runs, and
    // the outputs are then left unwritten.
    return IsPlausibleIn(from_, easting, northing) && Transform(easting, northing, eastingOut, northingOut) &&
           IsPlausibleIn(to_, eastingOut, northingOut);
}

std::size_t UtmTransform::TransformMany(const double* easting, const double* northing, double* eastingOut,
                                        double* northingOut, std::size_t n) const {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Results go to locals first, so with output over input a refused point and those after it
        // keep their source values. With n = 10 and point 6 refused, the second block writes
        // points 4 and 5 and returns 6.
        double e[4], no[4];
        bool ok[4];
        Move<4>(easting + i, northing + i, e, no, ok);
        for (int k = 0; k < 4; ++k) {
            if (!ok[k]) return i + k;
            eastingOut[i + k] = e[k];
            northingOut[i + k] = no[k];
        }
    }
    // The up to three points left over from the blocks of four.
    for (; i < n; ++i) {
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
    // The tests follow the order of TransformChecked(). The last text is returned without a test
    // of its own, so call this only for a point that was refused.
    if (!IsPlausibleIn(from_, easting, northing))
        return FormatC(Tr("%s is not a plausible coordinate of %s"), point.c_str(), from_.Name().c_str());
    double e = 0, n = 0;
    if (!Transform(easting, northing, e, n)) {
        double lat, lon;
        // Transform() does not hand out the geographic position, so the inverse projection is
        // repeated for the messages.
        source_.Inverse(easting - sourceOffset_, northing, lat, lon);
        if (change_)
            if (std::string text = change_->MissText(lon, lat, !gridForward_, point); !text.empty()) return text;
        const double east = lon * 57.29577951308232, north = lat * 57.29577951308232;
        if (const DatumChange::AreaOfUse* area = change_ ? change_->Area() : nullptr) {
            // Where the point lies on the Gauss–Krüger side, where the area is judged.
            double gkLon = lon, gkLat = lat;
            // From UTM the position is on the ETRS89 side, so it is taken back through the datum
            // change before it is compared with the area.
            if (!gridForward_ && std::isfinite(lat) && std::isfinite(lon)) {
                double l = 0, p = 0;
                change_->Inverse(lon, lat, l, p);
                gkLon = l;
                gkLat = p;
            }
            const double gkEast = gkLon * 57.29577951308232, gkNorth = gkLat * 57.29577951308232;
            const CoordSystem& gk = gridForward_ ? from_ : to_;
            // Comparisons with NaN are false and would count as outside, hence the finite test
            // first. The area's edges belong to it.
            if (std::isfinite(gkEast) && std::isfinite(gkNorth) &&
                !(gkEast >= area->west && gkEast <= area->east && gkNorth >= area->south && gkNorth <= area->north))
                return FormatC(Tr("%s (%.6f degrees east, %.6f degrees north on %s) lies outside the area of use of "
                                  "%s, %.6g to %.6g degrees east and %.6g to %.6g degrees north (%s), where the datum "
                                  "change does not apply: name a grid that covers it with --grid (in the desktop "
                                  "program: the button Gitter)"),
                               point.c_str(), gkEast, gkNorth, gk.Geodetic().label, change_->Name().c_str(),
                               area->west, area->east, area->south, area->north, area->name.c_str());
        }
        // Without a grid, or for a position that is not finite, there is nothing to look up and
        // the miss counts as Outside.
        const ShiftGrid::Miss miss =
            Grid() && std::isfinite(lat) && std::isfinite(lon) ? Grid()->MissAt(lon, lat, !gridForward_)
                                                               : ShiftGrid::Miss::Outside;
        if (miss == ShiftGrid::Miss::NoShift)
            return FormatC(Tr("the grid %s has no usable shift at %s (%.5f degrees east, %.5f degrees north): its "
                              "nodes there have no value"),
                           Grid()->Name().c_str(), point.c_str(), east, north);
        const std::string grid = change_ ? change_->Name() + " (" + change_->CoverText() + ")" : std::string("?");
        if (miss == ShiftGrid::Miss::Gap)
            return FormatC(Tr("%s (%.5f degrees east, %.5f degrees north) lies in a gap between the subgrids of the "
                              "grid %s, which gives no shift there"),
                           point.c_str(), east, north, grid.c_str());
        return FormatC(Tr("%s (%.5f degrees east, %.5f degrees north) lies outside the grid %s"), point.c_str(), east,
                       north, grid.c_str());
    }
    // Reached only when Transform() succeeded, so e and n hold the moved point.
    return FormatC(Tr("%s moves to %.10g, %.10g, which is not a plausible coordinate of %s"), point.c_str(), e, n,
                   to_.Name().c_str());
}

}  // namespace mx
