// Where a coordinate system is used, and whether a point lies there.
//
// A pair of numbers can be a coordinate of a system by its digits and still be nowhere near
// where that system is used: a strip-3 Rechtswert moved into UTM zone 33 lands 6.7° west
// of the zone's meridian, swapped Rechtswert and Hochwert columns end at 31° N. The
// program moves coordinates in and around Germany only, so a point is placed in a system
// when it lies
//   - between 46.5° and 55.5° N (both kinds), and
//   - within 4.5° of the central meridian of a Gauss–Krüger strip (a point 1.5° beyond the
//     border of its strip moves to the neighbour and back), or within 5.5° of the meridian
//     of a UTM zone (offices keep all of Bavaria, up to 13.9° E, in zone 32).
// The limits are "about": the datum (DHDN or ETRS89) is ignored, which moves a point by
// far less than a hundredth of a degree.
//
// The check is cheap: each system has a box in its own plane (a northing range and an
// easting distance from the meridian) that lies wholly inside its area, found once by
// PROJ's kind of exact inverse projection (TransverseMercator); a point inside the box is
// placed after three comparisons, and only a point outside it is projected back to
// latitude and longitude. The decision is the exact one either way.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "core/geo/CoordSystem.h"

namespace mx {

constexpr double kPlacedLatMin = 46.5;       // degrees north
constexpr double kPlacedLatMax = 55.5;
constexpr double kGkFromMeridianMax = 4.5;   // degrees from a strip's central meridian
constexpr double kUtmFromMeridianMax = 5.5;  // degrees from a zone's central meridian

namespace placement_detail {

// A box of a system's plane that lies wholly inside its area: a point with a northing in
// [northMin, northMax] and an easting within halfWidth of the false easting is placed.
struct Box {
    double northMin, northMax, falseEasting, halfWidth;
};
constexpr int kStrips = 11, kZones = 60;  // strips 0..10, UTM zones 1..60 plain and prefixed
// The Gauss–Krüger kinds, strips 0..10 each: DHDN, 42/83 (3° and 6°), RD/83, PD/83.
constexpr int kGkKinds = 5;
inline int GkKind(const CoordSystem& s) {
    switch (s.datum) {
    case Datum::Dhdn: return s.width == 3 ? 0 : -1;
    case Datum::Pulkovo83: return s.width == 3 ? 1 : 2;
    case Datum::Rd83: return s.width == 3 ? 3 : -1;
    case Datum::Pd83: return s.width == 3 ? 4 : -1;
    }
    return -1;
}

// The boxes of all those systems, made on first use.
const Box* MakeBoxes();
inline const Box* Boxes() {
    static const Box* const boxes = MakeBoxes();
    return boxes;
}
inline int BoxIndex(const CoordSystem& s) {
    if (s.IsGk()) {
        const int kind = GkKind(s);
        return kind >= 0 && s.zone >= 0 && s.zone < kStrips ? kind * kStrips + s.zone : -1;
    }
    if (s.zone < 1 || s.zone > kZones) return -1;
    return kGkKinds * kStrips + (s.zonePrefix ? kZones : 0) + s.zone - 1;
}
// The decision by latitude and longitude.
bool IsPlacedExactly(const CoordSystem& system, double easting, double northing);

}  // namespace placement_detail

// Whether (easting, northing), a point within the system's range of digits (IsInRange),
// lies where the system is used.
inline bool IsPlacedIn(const CoordSystem& system, double easting, double northing) {
    const int i = placement_detail::BoxIndex(system);
    if (i >= 0) {
        const placement_detail::Box& b = placement_detail::Boxes()[i];
        if (northing >= b.northMin && northing <= b.northMax && std::fabs(easting - b.falseEasting) <= b.halfWidth)
            return true;
    }
    return placement_detail::IsPlacedExactly(system, easting, northing);
}

// Longitude and latitude in degrees of a point of `system`.
void GeographicOf(const CoordSystem& system, double easting, double northing, double& lonDeg, double& latDeg);

// Where a point that IsPlacedIn() refuses lies, and what fits instead, after the words
// `subject` that name it: "<subject> lies at 8.3° E: zone 32 fits, not 33", "<subject>
// lies at 31.6° N, outside Germany and its surroundings (46.5° to 55.5° N)". Empty for
// a placed point.
std::string PlacementText(const std::string& subject, const CoordSystem& system, double easting, double northing);

// What a pair that is no coordinate of `notThis` looks like instead, as a clause to
// append ("; it looks like a coordinate of UTM zone 32 (zone in front of the easting)"),
// or empty when it looks like nothing the program knows.
std::string LooksLikeText(const CoordSystem& notThis, double easting, double northing);

// The system other than `notThis` a pair is placed in, if any, tried in this order: the
// Gauss–Krüger strip its millions name, the UTM zone its millions name (zone in front),
// UTM zone 32 or 33 with a plain easting (the zone in whose strip of 6° the point lies).
// Returns false when none fits.
bool FitsOther(const CoordSystem& notThis, double easting, double northing, CoordSystem& fits);

// What the values of a file that holds no coordinate of `from` are instead: each pair is
// counted under the system it fits (FitsOther), with the line of the first of each.
class ValueSurvey {
public:
    explicit ValueSurvey(const CoordSystem& from) : from_(from) {}
    void Add(double easting, double northing, long line);
    // "no value of strip 3; 2135 values look like UTM zone 32 (the first on line 1)", the
    // system that most values fit; empty when a value is of `from`, or fewer than two fit
    // another system (the refusal of the one value names it better).
    std::string Text() const;
    // The same for the vertices of shapes, `line` being the shape's number: "no value of
    // strip 3; 86 vertices look like UTM zone 32 (the first in shape 0)".
    std::string ShapesText() const;
    // The same for the records of a table, `line` being the record's number (from 1).
    std::string RecordsText() const;

private:
    struct Count {
        CoordSystem system;
        long n = 0, firstLine = 0;
    };
    // The system most values fit, when two or more do and no value is of the source.
    const Count* Most() const;
    CoordSystem from_;
    long ofSource_ = 0;
    std::vector<Count> counts_;
};

// Degrees as the user reads them, to a tenth: "9.1° E", "52.3° N" (German "9,1° O").
std::string DegreesEast(double lonDeg);
std::string DegreesNorth(double latDeg);

}  // namespace mx
