// Gauss–Krüger strip-to-strip transformation (Bessel ellipsoid, 3-degree strips).
//
// What it computes: a Rechtswert/Hochwert pair of one strip is taken to latitude and
// longitude difference by the inverse Gauss–Krüger series around the footpoint latitude,
// the longitude difference is referred to the neighbouring central meridian, and the
// forward series gives the pair in that strip. The series are L. Krüger's (Konforme
// Abbildung des Erdellipsoids in der Ebene, Potsdam 1912) to the eighth power of the
// easting, with meridian arc and footpoint latitude after Helmert in the third flattening
// n to n^5. There is no datum change.
//
// Accuracy: against PROJ's exact transverse Mercator (Poder/Engsager) on the Bessel
// ellipsoid, from every strip 2..5 to both neighbours, over eastings of ±140 km and
// Hochwerte of 5200 to 6150 km (Germany and its surroundings), the two agree to better
// than 0.1 mm (tests/core/StripTransformTest.cpp measures it). Farther from the meridian
// the truncation of the series grows; points beyond ±500 km are not plausible and are
// refused by the formats (IsPlausibleGk).
//
// Degrees become radians with ρ = 0.017453292519944444, which is 3.14159265359 / 180:
// the constant of the program this one replaces, kept so that its results are repeated
// to the last digit. It differs from π/180 by 6.5e-17 relative, far below the series'
// own error.
//
// A GkStripTransform is made once per run and cannot be invalid: the factories refuse
// meridians that are not one strip apart. All members are const, so any number of
// threads may use one object at once.
#pragma once

#include <cstddef>
#include <optional>

#include "core/geo/GkStripLanes.h"

namespace mx {

constexpr double kBesselA = 6377397.15508;
constexpr double kBesselB = 6356078.9629;

// The terms of the transformation that depend on the Hochwert alone (the footpoint
// latitude and the coefficients of the inverse series). Points of one Hochwert, such as
// the pixels of an image row, share them.
struct GkRowTerms {
    double phiF, sf, cf, invCf, tf, invNf;
    double p2, p4, p6, p8, q3, q5, q7;
};

class GkStripTransform {
public:
    // From strip `stripFrom` to strip `stripTo` on the Bessel ellipsoid; nothing unless
    // both lie in 1..10 and are neighbours.
    static std::optional<GkStripTransform> ForStrips(int stripFrom, int stripTo);

    // Between central meridians in degrees. Nothing unless meridianFrom − meridianTo,
    // truncated toward zero, is 3 or −3. An axis of 0 means the Bessel axes; a negative
    // axis is used as given.
    static std::optional<GkStripTransform> ForMeridians(double meridianFrom, double meridianTo,
                                                        double a = kBesselA, double b = kBesselB);

    // Moves (rechts, hoch) to the target strip.
    void Transform(double rechts, double hoch, double& rechtsOut, double& hochOut) const;

    // As Transform(), but false (outputs undefined) when the source point is not a
    // plausible coordinate of the source strip or the result not one of the target strip.
    bool TransformChecked(double rechts, double hoch, double& rechtsOut, double& hochOut) const;

    // Transform() for n points; results identical to n calls of Transform(). The output
    // arrays may be the input arrays.
    void TransformMany(const double* rechts, const double* hoch, double* rechtsOut, double* hochOut,
                       std::size_t n) const;

    // Transform() split in two: PrepareRow() once per Hochwert, then TransformInRow() for
    // each Rechtswert of that Hochwert. The results are identical to Transform()'s.
    void PrepareRow(double hoch, GkRowTerms& row) const;
    void TransformInRow(const GkRowTerms& row, double rechts, double& rechtsOut, double& hochOut) const;

    // The change back: from this one's target strip to its source strip, same ellipsoid.
    GkStripTransform Reversed() const;

    double MeridianFrom() const { return meridianFrom_; }
    double MeridianTo() const { return meridianTo_; }

private:
    GkStripTransform() = default;
    bool Init(double meridianFrom, double meridianTo, double a, double b);

    double a_ = 0, b_ = 0;
    double meridianFrom_ = 0, meridianTo_ = 0;
    double a2_ = 0, b2_ = 0;
    double n_ = 0;  // third flattening
    // What the series use: the second eccentricity squared, the factors of the radius of
    // curvature and the meridian arc, the footpoint and meridian-arc coefficients of
    // sin 2y .. sin 8y, the false eastings and the meridian difference.
    GkStripConstants k_{};
};

// The range in which a pair is a coordinate of the strip of `meridian` (degrees): both
// finite, the Rechtswert within ±500 km of the strip's false easting (meridian / 3 ·
// 1,000,000 + 500,000; the strips overlap there by far more than any map sheet needs), the
// Hochwert between 0 and 10,000 km (equator to pole). The series are meant for points
// near their meridian; outside this range a result is no longer a coordinate.
bool IsPlausibleGk(double rechts, double hoch, double meridian);

}  // namespace mx
