/*
 * Decides whether a projected point lies where its system is used, and words what fits instead
 * when it does not. Each system gets an Area, a projection with a box found by search. The areas
 * that BoxIndex() numbers are built together on first use, and their boxes go to the inline test
 * in the header, which comes back here for points outside a box and for systems without one. The
 * message functions project a refused point to degrees or try it in other systems. ValueSurvey
 * gathers such tries over many pairs through Add() before its texts are asked for.
 */
#include "core/geo/Placement.h"

#include <cmath>
#include <memory>
#include <vector>

#include "core/geo/TransverseMercator.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

constexpr double kDeg = 0.017453292519943295;  // radians per degree

// GRS 1980 (EPSG 7019); the Gauss–Krüger ellipsoids are their systems'.
constexpr double kGrs80Axis = 6378137.0, kGrs80InvF = 298.257222101;

double FromMeridianMax(const CoordSystem& s) { return s.IsGk() ? kGkFromMeridianMax : kUtmFromMeridianMax; }

// One system's area: its projection, and a box of its plane that lies inside the area.
class Area {
public:
    explicit Area(const CoordSystem& s)
        : tm_(s.IsGk() ? TransverseMercator(s.Geodetic().ellipsoid.a, s.Geodetic().ellipsoid.inverseFlattening,
                                            s.CentralMeridian(), 1.0, s.FalseEasting())
                       : TransverseMercator(kGrs80Axis, kGrs80InvF, s.CentralMeridian(), 0.9996, s.FalseEasting())),
          falseEasting_(s.FalseEasting()),
          meridian_(s.CentralMeridian()),
          limit_(FromMeridianMax(s)) {
        // On the meridian the latitude is the footpoint latitude, and off it the latitude
        // is lower: a northing no greater than that of 55.5° N is never north of it.
        double e, n;
        // The north edge must be set first: both searches below depend on it, the second through
        // the half width.
        tm_.Forward(kPlacedLatMax * kDeg, meridian_ * kDeg, e, n);
        northMax_ = n;
        // The distance from the meridian grows with the latitude at a given easting, so the
        // box's half width is the one that reaches just inside the limit at its north edge.
        double lo = 0.0, hi = 800000.0;
        // Bisection: `lo` stays an offset found inside the limit less 0.01° (4.49° for a strip,
        // 5.49° for a zone), `hi` one taken as outside. Sixty halvings of 800 km go below what a
        // double resolves. A longitude that is not a number fails the comparison and counts as
        // outside.
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            double lon, lat;
            GeographicAt(falseEasting_ + mid, northMax_, lon, lat);
            (std::fabs(lon - meridian_) <= limit_ - 0.01 ? lo : hi) = mid;
        }
        // Taking `lo`, not `hi`, keeps the box on the inner side of the limit.
        halfWidth_ = lo;
        // Off the meridian a point lies south of its footpoint latitude: start the box
        // a little north of 46.5° N and move its south edge north until its corner is inside.
        for (double lat0 = kPlacedLatMin + 0.05;; lat0 += 0.05) {
            tm_.Forward(lat0 * kDeg, meridian_ * kDeg, e, n);
            double lon, lat;
            GeographicAt(falseEasting_ + halfWidth_, n, lon, lat);
            // The corner is the southernmost point of the box's south edge, so testing it covers
            // the whole edge. It must reach 46.501° N; the second condition only makes sure that
            // the loop ends.
            if (lat >= kPlacedLatMin + 0.001 || lat0 >= kPlacedLatMax) {
                northMin_ = n;
                break;
            }
        }
    }

    // The values follow the field order of Box; as they are all doubles, a changed order would
    // still compile.
    placement_detail::Box FastBox() const { return {northMin_, northMax_, falseEasting_, halfWidth_}; }

    // Inside the box the answer is yes without a projection; elsewhere latitude and longitude
    // decide, limits included.
    bool Contains(double easting, double northing) const {
        if (northing >= northMin_ && northing <= northMax_ && std::fabs(easting - falseEasting_) <= halfWidth_)
            return true;
        // A NaN or an infinity fails the box comparisons above and is refused here, before it
        // reaches the projection.
        if (!std::isfinite(easting) || !std::isfinite(northing)) return false;
        double lon, lat;
        GeographicAt(easting, northing, lon, lat);
        return lat >= kPlacedLatMin && lat <= kPlacedLatMax && std::fabs(lon - meridian_) <= limit_;
    }

    // Takes degrees out of the projection's radians. Inverse() gives latitude first, this method
    // longitude first.
    void GeographicAt(double easting, double northing, double& lonDeg, double& latDeg) const {
        double lat, lon;
        tm_.Inverse(easting, northing, lat, lon);
        lonDeg = lon / kDeg;
        latDeg = lat / kDeg;
    }

private:
    TransverseMercator tm_;
    double falseEasting_, meridian_, limit_;
    double northMin_ = 0, northMax_ = 0, halfWidth_ = 0;
};

// The systems a run can name: strips 0 to 10, UTM zones 1 to 60 plain and with the zone
// in front. Made once, on first use.
using placement_detail::kStrips;
using placement_detail::kZones;

const std::vector<std::unique_ptr<Area>>& Areas() {
    // Built once and const afterwards, so the pointers KnownArea() hands out stay valid.
    static const std::vector<std::unique_ptr<Area>> areas = [] {
        std::vector<std::unique_ptr<Area>> a;
        // In the order of placement_detail::BoxIndex().
        const CoordSystem kinds[placement_detail::kGkKinds] = {
            CoordSystem::Gk(0), CoordSystem::Gk(0, Datum::Pulkovo83), CoordSystem::Gk(0, Datum::Pulkovo83, 6),
            CoordSystem::Gk(0, Datum::Rd83), CoordSystem::Gk(0, Datum::Pd83)};
        // The strip 0 entries only carry datum and width; each kind fills 11 places, so RD/83
        // strip 4 stands at 3 · 11 + 4 = 37.
        for (const CoordSystem& kind : kinds)
            for (int k = 0; k < kStrips; ++k)
                a.push_back(std::make_unique<Area>(CoordSystem::Gk(k, kind.datum, kind.width)));
        // Plain zones come before prefixed ones: zone 32 stands at 55 + 31 = 86 plain and at 146
        // with the prefix.
        for (int prefix = 0; prefix < 2; ++prefix)
            for (int z = 1; z <= kZones; ++z) a.push_back(std::make_unique<Area>(CoordSystem::Utm(z, prefix != 0)));
        return a;
    }();
    return areas;
}

// The area of `s` when it is one of Areas(); null otherwise.
const Area* KnownArea(const CoordSystem& s) {
    const int i = placement_detail::BoxIndex(s);
    return i >= 0 ? Areas()[i].get() : nullptr;
}

// A system without a place in Areas() gets an Area for this one call, both searches included. It
// is gone on return, so `f` must not keep a reference to it.
template <class F>
auto WithArea(const CoordSystem& s, F f) {
    if (const Area* a = KnownArea(s)) return f(*a);
    const Area own(s);
    return f(own);
}

std::string Tenths(const char* pattern, double v) {
    // Rounding to whole tenths before splitting carries over correctly: 9.96 becomes 100 tenths
    // and reads 10.0. The sign is dropped here, since the callers' patterns show it by the letter.
    const long tenths = std::lround(std::fabs(v) * 10.0);
    return FormatC(pattern, static_cast<int>(tenths / 10), static_cast<int>(tenths % 10));
}

// The strip or zone whose area holds longitude `lon`, named as in "strip 3 fits".
std::string FittingName(const CoordSystem& s, double lon) {
    // Strips of 3° are centred on multiples of 3°, those of 6° on 3°, 9°, 15°: 13.4° E gives 16.4
    // / 6 = 2.73, strip 3. Zones count from 180° W: 8.3° E gives 188.3 / 6 = 31.4, zone 32.
    if (s.IsGk())
        return FormatC(Tr("strip %d"),
                       static_cast<int>(std::lround(s.width == 6 ? (lon + 3.0) / 6.0 : lon / 3.0)));
    return FormatC(Tr("zone %d"), static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1);
}

}  // namespace

namespace placement_detail {

const Box* MakeBoxes() {
    // Static, because the caller keeps the pointer. Boxes() calls this once; a second call would
    // append to the vector and could move the array. The order of Areas() is kept, so one
    // BoxIndex() serves both.
    static std::vector<Box> boxes;
    for (const auto& a : Areas()) boxes.push_back(a->FastBox());
    return boxes.data();
}

bool IsPlacedExactly(const CoordSystem& system, double easting, double northing) {
    if (const Area* a = KnownArea(system)) return a->Contains(easting, northing);
    return Area(system).Contains(easting, northing);
}

}  // namespace placement_detail

void GeographicOf(const CoordSystem& system, double easting, double northing, double& lonDeg, double& latDeg) {
    WithArea(system, [&](const Area& a) {
        a.GeographicAt(easting, northing, lonDeg, latDeg);
        return 0;
    });
}

std::string DegreesEast(double lonDeg) { return Tenths(lonDeg < 0 ? Tr("%d.%d° W") : Tr("%d.%d° E"), lonDeg); }
std::string DegreesNorth(double latDeg) { return Tenths(latDeg < 0 ? Tr("%d.%d° S") : Tr("%d.%d° N"), latDeg); }

std::string PlacementText(const std::string& subject, const CoordSystem& system, double easting, double northing) {
    if (IsPlacedIn(system, easting, northing)) return std::string();
    double lon = 0, lat = 0;
    GeographicOf(system, easting, northing, lon, lat);
    // Latitude is judged first, because no other strip or zone could mend it; a name is offered
    // only for a point that is off in longitude alone.
    if (!std::isfinite(lon) || !std::isfinite(lat) || lat < kPlacedLatMin || lat > kPlacedLatMax) {
        std::string text = FormatC(Tr("%s lies at %s, outside Germany and its surroundings (46.5° to 55.5° N)"),
                                   subject.c_str(), DegreesNorth(lat).c_str());
        CoordSystem fits;
        // The pair is tried with its values exchanged, in its own system and then in the others.
        // Only the yes counts; `fits` is not shown.
        if ((IsInRange(system, northing, easting) && IsPlacedIn(system, northing, easting)) ||
            FitsOther(system, northing, easting, fits))
            text += FormatC(Tr("; the %s and the %s look swapped"), system.EastingName(), system.NorthingName());
        return text;
    }
    return FormatC(Tr("%s lies at %s: %s fits, not %d"), subject.c_str(), DegreesEast(lon).c_str(),
                   FittingName(system, lon).c_str(), system.zone);
}

bool FitsOther(const CoordSystem& notThis, double easting, double northing, CoordSystem& fits) {
    std::vector<CoordSystem> tries;
    // The leading digits only propose a system; the range and the area below still have to confirm
    // it.
    const int millions = StripOfRechtswert(easting);
    if (millions >= 1 && millions <= 10) tries.push_back(CoordSystem::Gk(millions));
    if (millions >= 31 && millions <= 33) tries.push_back(CoordSystem::Utm(millions, true));
    tries.push_back(CoordSystem::Utm(32));
    tries.push_back(CoordSystem::Utm(33));
    // The first match wins, so zone 32 goes before zone 33 where both accept the pair. IsInRange()
    // comes first because IsPlacedIn() expects a pair within the range of digits. Without a match
    // `fits` is left untouched.
    for (const CoordSystem& s : tries)
        if (s != notThis && IsInRange(s, easting, northing) && IsPlacedIn(s, easting, northing)) {
            fits = s;
            return true;
        }
    return false;
}

std::string LooksLikeText(const CoordSystem& notThis, double easting, double northing) {
    CoordSystem fits;
    if (FitsOther(notThis, easting, northing, fits))
        return FormatC(Tr("; it looks like a coordinate of %s"), fits.Name().c_str());
    // Longitude is expected in the easting's place: 9.1 and 52.3 match, 52.3 and 9.1 do not.
    if (std::fabs(easting) <= 180.0 && std::fabs(northing) <= 90.0 && easting >= 3.0 && easting <= 20.0 &&
        northing >= kPlacedLatMin && northing <= kPlacedLatMax)
        return Tr("; it looks like longitude and latitude in degrees, which are not moved");
    return std::string();
}

void ValueSurvey::Add(double easting, double northing, long line) {
    // The source system has precedence: a single pair plausible in it makes Most() return null,
    // whatever else is counted.
    if (IsPlausibleIn(from_, easting, northing)) {
        ++ofSource_;
        return;
    }
    CoordSystem fits;
    if (!FitsOther(from_, easting, northing, fits)) return;
    // Plain and prefixed values of one zone are counted apart. The line is stored only with a
    // system's first pair; pairs that fit nothing leave no trace.
    for (Count& c : counts_)
        if (c.system == fits && c.system.zonePrefix == fits.zonePrefix) {
            ++c.n;
            return;
        }
    counts_.push_back({fits, 1, line});
}

// The pointer leads into `counts_` and holds only until the next Add().
const ValueSurvey::Count* ValueSurvey::Most() const {
    if (ofSource_ > 0 || counts_.empty()) return nullptr;
    const Count* most = &counts_.front();
    // The strict comparison lets the system seen first win a tie.
    for (const Count& c : counts_)
        if (c.n > most->n) most = &c;
    return most->n >= 2 ? most : nullptr;  // one value: its own refusal says more
}

std::string ValueSurvey::Text() const {
    const Count* most = Most();
    if (!most) return std::string();
    // The arguments must keep the order and types of both patterns; the count is passed twice,
    // once to choose the plural form and once to be printed.
    return FormatC(TrN("no value of %s; %ld value looks like %s (the first on line %ld)",
                       "no value of %s; %ld values look like %s (the first on line %ld)",
                       static_cast<unsigned long>(most->n)),
                   from_.Name().c_str(), most->n, most->system.Name().c_str(), most->firstLine);
}

std::string ValueSurvey::RecordsText() const {
    const Count* most = Most();
    if (!most) return std::string();
    return FormatC(TrN("no value of %s; %ld record looks like %s (the first is record %ld)",
                       "no value of %s; %ld records look like %s (the first is record %ld)",
                       static_cast<unsigned long>(most->n)),
                   from_.Name().c_str(), most->n, most->system.Name().c_str(), most->firstLine);
}

std::string ValueSurvey::ShapesText() const {
    const Count* most = Most();
    if (!most) return std::string();
    return FormatC(TrN("no value of %s; %ld vertex looks like %s (the first in shape %ld)",
                       "no value of %s; %ld vertices look like %s (the first in shape %ld)",
                       static_cast<unsigned long>(most->n)),
                   from_.Name().c_str(), most->n, most->system.Name().c_str(), most->firstLine);
}

}  // namespace mx
