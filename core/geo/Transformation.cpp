/*
 * Picks one of two coordinate moves, a strip change or a UTM move, and puts both behind one
 * interface. Make() and WithChange() choose the kind from the pair of systems, and return nothing
 * when the pair has no move. Each constructor fills just one of strip_ and utm_, and the calls
 * that move points branch on strip_ and otherwise use utm_. TransformChecked() adds the
 * plausibility checks at both ends, and RefusalText() goes through the same stages again to find
 * the words for a refused point.
 */
#include "core/geo/Transformation.h"

#include <cmath>

#include "core/geo/Placement.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

namespace {

// Strip number from its central meridian in degrees: 9.0 gives 3, 12.0 gives 4. Rounding, not
// truncation, keeps a meridian a hair below 9 in strip 3.
int StripOf(double meridian) { return static_cast<int>(std::lround(meridian / 3.0)); }

}  // namespace

Transformation::Transformation(const GkStripTransform& strip)
    : from_(CoordSystem::Gk(StripOf(strip.MeridianFrom()))),
      to_(CoordSystem::Gk(StripOf(strip.MeridianTo()))),
      strip_(strip) {}

// Keeps the caller's systems, datum included, where the public strip constructor derives them from
// the meridians alone.
Transformation::Transformation(const GkStripTransform& strip, const CoordSystem& from, const CoordSystem& to)
    : from_(from), to_(to), strip_(strip) {}

Transformation::Transformation(const UtmTransform& utm) : from_(utm.From()), to_(utm.To()), utm_(utm) {}

std::optional<Transformation> Transformation::Make(const CoordSystem& from, const CoordSystem& to,
                                                   const std::string& grid, std::string& why) {
    if (from.IsGk() && to.IsGk()) {
        if (from.datum != to.datum || from.width != to.width) {
            why = FormatC(Tr("there is no move from %s to %s: a strip change keeps the geodetic system"),
                          from.Name().c_str(), to.Name().c_str());
            return std::nullopt;
        }
        // Outside DHDN both systems need an EPSG code; 0 counts as having none. The test comes
        // before the width is looked at, so it holds for 3-degree and 6-degree systems alike.
        if (from.datum != Datum::Dhdn && (from.Epsg() == 0 || to.Epsg() == 0)) {
            why = FormatC(Tr("there is no move from %s to %s (Gauss-Krueger strips 2 to 5 and UTM zones 32 and 33)"),
                          from.Name().c_str(), to.Name().c_str());
            return std::nullopt;
        }
        // Pairs of 6-degree systems skip this block and go on to UtmTransform::Make() below.
        if (from.width == 3) {
            // The Bessel systems keep the axes the strip change has always used.
            const Ellipsoid& e = from.Geodetic().ellipsoid;
            // An exact comparison of the semi-major axis, not of the datum: another datum with the
            // same axis also gets kBesselA and kBesselB.
            const bool bessel = e.a == SystemOf(Datum::Dhdn).ellipsoid.a;
            // Strips 3 and 4 are asked for as meridians 9.0 and 12.0.
            if (auto strip = GkStripTransform::ForMeridians(from.zone * 3.0, to.zone * 3.0, bessel ? kBesselA : e.a,
                                                            bessel ? kBesselB : e.B()))
                return Transformation(*strip, from, to);
            why = FormatC(Tr("strip %d is not a neighbour of strip %d"), to.zone, from.zone);
            return std::nullopt;
        }
    }
    if (auto utm = UtmTransform::Make(from, to, grid, why)) return Transformation(*utm);
    return std::nullopt;
}

std::optional<Transformation> Transformation::WithChange(const CoordSystem& from, const CoordSystem& to,
                                                         std::shared_ptr<const DatumChange> change, std::string& why) {
    // With Gauss-Krueger on both sides or on neither, `change` is dropped and Make() runs with an
    // empty grid name.
    if (from.IsGk() == to.IsGk()) return Make(from, to, std::string(), why);
    if (auto utm = UtmTransform::WithChange(from, to, std::move(change), why)) return Transformation(*utm);
    return std::nullopt;
}

bool Transformation::Transform(double easting, double northing, double& eastingOut, double& northingOut) const {
    if (strip_) {
        strip_->Transform(easting, northing, eastingOut, northingOut);
        return true;
    }
    return utm_->Transform(easting, northing, eastingOut, northingOut);
}

bool Transformation::TransformChecked(double easting, double northing, double& eastingOut,
                                      double& northingOut) const {
    // The order matters: a refused source point leaves the outputs unwritten, and they are read
    // only after Transform() has succeeded.
    return IsPlausibleIn(from_, easting, northing) && Transform(easting, northing, eastingOut, northingOut) &&
           IsPlausibleIn(to_, eastingOut, northingOut);
}

std::size_t Transformation::TransformMany(const double* easting, const double* northing, double* eastingOut,
                                          double* northingOut, std::size_t n) const {
    if (strip_) {
        strip_->TransformMany(easting, northing, eastingOut, northingOut, n);
        return n;
    }
    return utm_->TransformMany(easting, northing, eastingOut, northingOut, n);
}

std::string Transformation::RefusalText(double easting, double northing) const {
    // Ten significant digits: 3456789.1234 is shown as 3456789.123.
    const std::string point =
        FormatC("%s %.10g, %s %.10g", from_.EastingName(), easting, from_.NorthingName(), northing);
    if (!IsInRange(from_, easting, northing)) {
        const std::string text =
            from_.IsGk() && from_.datum == Datum::Dhdn && from_.width == 3
                ? FormatC(Tr("Rechtswert %.10g, Hochwert %.10g is not a plausible coordinate of strip %d"), easting,
                          northing, from_.zone)
                : FormatC(Tr("%s is not a plausible coordinate of %s"), point.c_str(), from_.Name().c_str());
        return text + LooksLikeText(from_, easting, northing);
    }
    // Reached only with values in range, so the objection here is to where the point lies.
    if (!IsPlacedIn(from_, easting, northing))
        return PlacementText(point, from_, easting, northing) + LooksLikeText(from_, easting, northing);
    double e = 0, n = 0;
    if (!Transform(easting, northing, e, n)) return utm_ ? utm_->RefusalText(easting, northing) : point;
    if (!IsInRange(to_, e, n)) {
        if (strip_ && to_.datum == Datum::Dhdn)
            return FormatC(Tr("Rechtswert %.10g, Hochwert %.10g moves to %.10g, %.10g, which is not a plausible "
                              "coordinate of strip %d"),
                           easting, northing, e, n, to_.zone);
        return FormatC(Tr("%s moves to %.10g, %.10g, which is not a plausible coordinate of %s"), point.c_str(), e, n,
                       to_.Name().c_str());
    }
    std::string text = PlacementText(FormatC(Tr("%s, moved to %.10g, %.10g,"), point.c_str(), e, n), to_, e, n);
    // Nothing to object to at the target either, so only the point itself is named.
    if (text.empty()) return point;
    // A plain UTM easting does not tell its zone: the one given may be the wrong one.
    if (from_.IsUtm() && !from_.zonePrefix)
        text += FormatC(Tr(" (or the values are not of %s, as given)"), from_.Name().c_str());
    return text;
}

}  // namespace mx
