// The plane coordinate systems a file can be moved between: a Gauss–Krüger strip of one
// of the geodetic systems of GeodeticSystem.h (DHDN by default; 3-degree strips, or the
// 6-degree zones of 42/83; the strip number in front of the Rechtswert) and an ETRS89/UTM
// zone (GRS80, 6-degree zones, scale 0.9996), whose eastings are
// written either plain (EPSG 25832/25833) or with the zone number in front (32512345.67,
// as the cadastre exports write them; EPSG 4647/5650).
#pragma once

#include <optional>
#include <string>

#include "core/geo/GeodeticSystem.h"
#include "core/io/Translate.h"

namespace mx {

struct CoordSystem {
    enum class Kind { Gk, Utm };

    Kind kind = Kind::Gk;
    int zone = 0;             // the strip (Gauss–Krüger) or the zone (UTM)
    bool zonePrefix = false;  // UTM only: eastings carry zone · 1,000,000
    Datum datum = Datum::Dhdn;  // Gauss–Krüger only
    int width = 3;              // Gauss–Krüger only: degrees of longitude per strip, 3 or 6

    static CoordSystem Gk(int strip, Datum datum = Datum::Dhdn, int width = 3) {
        return {Kind::Gk, strip, false, datum, width};
    }
    static CoordSystem Utm(int zone, bool zonePrefix = false) { return {Kind::Utm, zone, zonePrefix}; }

    bool IsGk() const { return kind == Kind::Gk; }
    bool IsUtm() const { return kind == Kind::Utm; }

    // The easting of the central meridian as the system writes it: strip · 1,000,000 +
    // 500,000 for Gauss–Krüger; 500,000 for UTM, plus zone · 1,000,000 with the prefix.
    double FalseEasting() const;

    // The central meridian in degrees east: 3 · strip (6 · zone − 3 for 6-degree zones),
    // or 6 · zone − 183 for UTM.
    double CentralMeridian() const;

    // "strip 3", "42/83 strip 4", "42/83 6-degree zone 3", "UTM zone 32", "UTM zone 32 (zone
    // in front of the easting)".
    std::string Name() const;

    // The row of the Gauss–Krüger system's datum.
    const GeodeticSystem& Geodetic() const { return SystemOf(datum); }

    // The EPSG code of the system (0 where EPSG has none).
    int Epsg() const;

    // The names of the two values in texts: "Rechtswert"/"Hochwert" or "easting"/"northing".
    const char* EastingName() const { return IsGk() ? "Rechtswert" : Tr("easting"); }
    const char* NorthingName() const { return IsGk() ? "Hochwert" : Tr("northing"); }

    bool operator==(const CoordSystem& o) const {
        return kind == o.kind && zone == o.zone &&
               (kind == Kind::Gk ? datum == o.datum && width == o.width : zonePrefix == o.zonePrefix);
    }
    bool operator!=(const CoordSystem& o) const { return !(*this == o); }
};

// Whether (easting, northing) is within the system's range of digits: both finite, the
// easting within ±500 km of the system's false easting, the northing between 0 and
// 10,000 km. For a Gauss–Krüger strip this is IsPlausibleGk().
bool IsInRange(const CoordSystem& system, double easting, double northing);

// The system of EPSG `code` among those the program moves (Epsg() backwards); nothing for
// any other code.
std::optional<CoordSystem> SystemOfEpsg(int code);

// Whether (easting, northing) is a coordinate of `system`: within its range of digits
// (IsInRange) and where the system is used (IsPlacedIn, core/geo/Placement.h).
bool IsPlausibleIn(const CoordSystem& system, double easting, double northing);

// What a probe reports as the source's strip, besides a Gauss–Krüger strip (1 to 10): a
// UTM zone number (32, 33) for eastings written with the zone in front, or
// kProbedUtmZoneUnknown for plain six-digit UTM eastings, whose zone the user gives.
constexpr int kProbedUtmZoneUnknown = 100;
// Plain UTM eastings whose zone the file's own georeference names: kProbedUtmPlain + the
// zone (232, 233).
constexpr int kProbedUtmPlain = 200;
inline bool IsProbedUtmZone(int strip) { return strip == 32 || strip == 33; }
inline bool IsProbedUtmPlainZone(int strip) { return strip == kProbedUtmPlain + 32 || strip == kProbedUtmPlain + 33; }
inline bool IsProbedUtm(int strip) {
    return IsProbedUtmZone(strip) || strip == kProbedUtmZoneUnknown || IsProbedUtmPlainZone(strip);
}
// The UTM zone a probe's report names (0 when it names none).
inline int ProbedUtmZone(int strip) {
    return IsProbedUtmZone(strip) ? strip : IsProbedUtmPlainZone(strip) ? strip - kProbedUtmPlain : 0;
}
// What a probe reports for a source in `system`.
inline int ProbedCodeOf(const CoordSystem& system) {
    if (system.IsGk()) return system.zone;
    return system.zonePrefix ? system.zone : kProbedUtmPlain + system.zone;
}

// What a probe reports for its first point: the strip the Rechtswert names (its millions,
// 32 or 33 for a UTM easting with the zone in front), or kProbedUtmZoneUnknown for a
// six-digit easting beside a northing of seven digits that is a UTM coordinate.
int ProbedStripOf(double easting, double northing);

// The source system a probe's report stands for; `zone` (32 or 33) decides where the
// probe found plain UTM eastings.
// A Gauss–Krüger strip is one of `datum` (3-degree strips unless `width` says 6).
inline CoordSystem ProbedSystem(int strip, int zone, Datum datum = Datum::Dhdn, int width = 3) {
    if (IsProbedUtmZone(strip)) return CoordSystem::Utm(strip, true);
    if (IsProbedUtmPlainZone(strip)) return CoordSystem::Utm(strip - kProbedUtmPlain, false);
    if (strip == kProbedUtmZoneUnknown) return CoordSystem::Utm(zone, false);
    return CoordSystem::Gk(strip, datum, width);
}

}  // namespace mx
