/*
 * Derives a plane system's numbers (false easting, central meridian, EPSG code, name) from its
 * kind, zone and width, and judges coordinates against them. SystemOfEpsg() inverts Epsg() by
 * trying every system, so a code added there is found only if its zone is in these loops.
 */
#include "core/geo/CoordSystem.h"

#include <cmath>

#include "core/geo/Placement.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

// Strip 3 gives 3,500,000; UTM zone 32 gives 32,500,000 with the prefix.
double CoordSystem::FalseEasting() const {
    if (IsGk() || zonePrefix) return zone * 1000000.0 + 500000.0;
    return 500000.0;
}

// Strip 3 lies at 9 degrees, 6-degree zone 3 at 15 and UTM zone 32 at 9.
double CoordSystem::CentralMeridian() const {
    if (IsGk()) return width == 6 ? zone * 6.0 - 3.0 : zone * 3.0;
    return zone * 6.0 - 183.0;
}

int CoordSystem::Epsg() const {
    if (IsGk()) return ProjectedEpsg(datum, width, zone);
    if (zone != 32 && zone != 33) return 0;
    if (zonePrefix) return zone == 32 ? 4647 : 5650;
    return 25800 + zone;
}

std::optional<CoordSystem> SystemOfEpsg(int code) {
    // Epsg() returns 0 for systems without a code, so a search for 0 would match one of those.
    if (code <= 0) return std::nullopt;
    for (const GeodeticSystem& s : GeodeticSystems())
        for (int width : {3, 6})
            for (int strip = 1; strip <= 10; ++strip)
                if (CoordSystem::Gk(strip, s.datum, width).Epsg() == code) return CoordSystem::Gk(strip, s.datum, width);
    for (int zone : {32, 33})
        for (bool prefix : {false, true})
            if (CoordSystem::Utm(zone, prefix).Epsg() == code) return CoordSystem::Utm(zone, prefix);
    return std::nullopt;
}

std::string CoordSystem::Name() const {
    if (IsGk()) {
        if (datum == Datum::Dhdn && width == 3) return FormatC(Tr("strip %d"), zone);
        const std::string label = Geodetic().label;
        if (width == 6) return label + " " + FormatC(Tr("6-degree zone %d"), zone);
        return label + " " + FormatC(Tr("strip %d"), zone);
    }
    return FormatC(zonePrefix ? Tr("UTM zone %d (zone in front of the easting)") : Tr("UTM zone %d"), zone);
}

// The limits are inclusive: an easting of 4,000,000 is in range for both strip 3 and strip 4.
bool IsInRange(const CoordSystem& system, double easting, double northing) {
    if (!std::isfinite(easting) || !std::isfinite(northing)) return false;
    return std::fabs(easting - system.FalseEasting()) <= 500000.0 && northing >= 0.0 && northing <= 10000000.0;
}

bool IsPlausibleIn(const CoordSystem& system, double easting, double northing) {
    return IsInRange(system, easting, northing) && IsPlacedIn(system, easting, northing);
}

// Zone 32 stands in for any plain UTM zone, as they share one false easting: 412,345 beside
// 5,654,321 gives kProbedUtmZoneUnknown when the easting names no strip.
int ProbedStripOf(double easting, double northing) {
    const int strip = StripOfRechtswert(easting);
    if (strip == 0 && easting >= 100000.0 && northing >= 1000000.0 &&
        IsInRange(CoordSystem::Utm(32), easting, northing))
        return kProbedUtmZoneUnknown;
    return strip;
}

}  // namespace mx
