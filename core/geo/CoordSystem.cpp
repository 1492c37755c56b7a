#include "core/geo/CoordSystem.h"

#include <cmath>

#include "core/geo/Placement.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

double CoordSystem::FalseEasting() const {
    if (IsGk() || zonePrefix) return zone * 1000000.0 + 500000.0;
    return 500000.0;
}

double CoordSystem::CentralMeridian() const { return IsGk() ? zone * 3.0 : zone * 6.0 - 183.0; }

std::string CoordSystem::Name() const {
    if (IsGk()) return FormatC(Tr("strip %d"), zone);
    return FormatC(zonePrefix ? Tr("UTM zone %d (zone in front of the easting)") : Tr("UTM zone %d"), zone);
}

bool IsInRange(const CoordSystem& system, double easting, double northing) {
    if (!std::isfinite(easting) || !std::isfinite(northing)) return false;
    return std::fabs(easting - system.FalseEasting()) <= 500000.0 && northing >= 0.0 && northing <= 10000000.0;
}

bool IsPlausibleIn(const CoordSystem& system, double easting, double northing) {
    return IsInRange(system, easting, northing) && IsPlacedIn(system, easting, northing);
}

int ProbedStripOf(double easting, double northing) {
    const int strip = StripOfRechtswert(easting);
    if (strip == 0 && easting >= 100000.0 && northing >= 1000000.0 &&
        IsInRange(CoordSystem::Utm(32), easting, northing))
        return kProbedUtmZoneUnknown;
    return strip;
}

}  // namespace mx
