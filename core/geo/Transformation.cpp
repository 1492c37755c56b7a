/*
 * Hands each call on to one of two kinds of move, a change of Gauss–Krüger strip or a
 * UtmTransform. Each constructor fills exactly one of strip_ and utm_, so a method tests one and
 * dereferences the other unchecked. Make() picks the kind from the pair of systems, and
 * RefusalText() works out afterwards which check turned a point down.
 */
#include "core/geo/Transformation.h"

#include <cmath>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

namespace {

// Rounds to the nearest strip instead of cutting off: a meridian of 8.9999999 degrees gives about
// 2.99999997 and so strip 3, where the bare cast would give 2.
int StripOf(double meridian) { return static_cast<int>(std::lround(meridian / 3.0)); }

}  // namespace

Transformation::Transformation(const GkStripTransform& strip)
    : from_(CoordSystem::Gk(StripOf(strip.MeridianFrom()))),
      to_(CoordSystem::Gk(StripOf(strip.MeridianTo()))),
      strip_(strip) {}

Transformation::Transformation(const UtmTransform& utm) : from_(utm.From()), to_(utm.To()), utm_(utm) {}

std::optional<Transformation> Transformation::Make(const CoordSystem& from, const CoordSystem& to,
                                                   const std::string& grid, std::string& why) {
    if (from.IsGk() && to.IsGk()) {
        // ForMeridians() takes degrees, so strips 3 and 4 go in as 9.0 and 12.0. The reason is
        // written here only when it returns nothing for the pair.
        if (auto strip = GkStripTransform::ForMeridians(from.zone * 3.0, to.zone * 3.0)) return Transformation(*strip);
        why = FormatC(Tr("strip %d is not a neighbour of strip %d"), to.zone, from.zone);
        return std::nullopt;
    }
    if (auto utm = UtmTransform::Make(from, to, grid, why)) return Transformation(*utm);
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
    if (strip_) return strip_->TransformChecked(easting, northing, eastingOut, northingOut);
    return utm_->TransformChecked(easting, northing, eastingOut, northingOut);
}

std::size_t Transformation::TransformMany(const double* easting, const double* northing, double* eastingOut,
                                          double* northingOut, std::size_t n) const {
    if (strip_) {
        strip_->TransformMany(easting, northing, eastingOut, northingOut, n);
        return n;
    }
    return utm_->TransformMany(easting, northing, eastingOut, northingOut, n);
}

// Meant for a point that TransformChecked() has refused: the last return blames the result without
// testing it.
std::string Transformation::RefusalText(double easting, double northing) const {
    if (utm_) return utm_->RefusalText(easting, northing);
    if (!IsPlausibleGk(easting, northing, strip_->MeridianFrom()))
        return FormatC(Tr("Rechtswert %.10g, Hochwert %.10g is not a plausible coordinate of strip %d"), easting,
                       northing, from_.zone);
    double r = 0, h = 0;
    strip_->Transform(easting, northing, r, h);
    return FormatC(Tr("Rechtswert %.10g, Hochwert %.10g moves to %.10g, %.10g, which is not a plausible "
                      "coordinate of strip %d"),
                   easting, northing, r, h, to_.zone);
}

}  // namespace mx
