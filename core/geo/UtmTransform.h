// The move between a Gauss–Krüger strip (of any of the geodetic systems of
// GeodeticSystem.h) and an ETRS89/UTM zone, between the UTM zones 32 and 33, and between
// the 6-degree zones of one Gauss–Krüger system.
//
// What it computes, for Gauss–Krüger strip k to UTM zone z:
//   inverse transverse Mercator on the Bessel ellipsoid (a = 6377397.155 m, 1/f =
//   299.1528128, central meridian 3k degrees, scale 1, false easting k · 10^6 + 500,000 m:
//   EPSG 31466..31469),
//   the DHDN → ETRS89 shift of an NTv2 grid (by default BeTA2007, EPSG 15948, which EPSG
//   rates at 0.9 m; a state's own grid reaches a few centimetres),
//   UTM zone z on GRS80 (a = 6378137 m, 1/f = 298.257222101, central meridian 6z − 183
//   degrees, scale 0.9996, false easting 500,000 m, plus z · 10^6 when the zone is
//   written in front).
// UTM to Gauss–Krüger is the same pipeline backwards (the grid's inverse by iteration);
// UTM zone to zone has no datum change and no grid. Heights are not touched.
// For the other systems the ellipsoid, the meridians and the datum change are the
// system's (GeodeticSystem.h): a grid, or EPSG's Helmert transformation (DatumChange.h).
//
// The reference is PROJ's pipeline "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel
// +lon_0=3k +x_0=k500000 +step +proj=hgridshift +grids=BETA2007.gsb +step +proj=utm
// +zone=z +ellps=GRS80": the projections (TransverseMercator.h) and the grid lookup
// (ShiftGrid.h) are computed here the way PROJ computes them, at well under half its time
// per point, and agree with it to better than 0.1 mm (tests/core/UtmTransformTest.cpp
// measures it over Germany, both directions, both zones, strips 2 to 5).
//
// A point the grid does not cover (outside it, in a gap between its subgrids, or on nodes
// without a value) has no result: Transform() returns false and RefusalText() names the
// grid, the point and which of these it is. There is no fallback to another method.
//
// An object holds constants and a shared, read-only grid: it is never invalid (the factory
// refuses what it cannot do), all members are const, and any number of threads may use
// one object at once without locks.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/geo/CoordSystem.h"
#include "core/geo/DatumChange.h"
#include "core/geo/ShiftGrid.h"
#include "core/geo/TransverseMercator.h"

namespace mx {


class UtmTransform {
public:
    // From `from` to `to`: a Gauss–Krüger strip with an EPSG code (DHDN 2..5) to UTM zone 32
    // or 33, back, one UTM zone to the other, or a 6-degree zone to its neighbour of the
    // same system. `grid` (a file name on PROJ's search path, a path, or "helmert"; empty
    // for the system's own datum change, OpenDatumChange()) is used when the move changes
    // the datum. Nothing, with the reason in `why`, for any other pair or a grid that
    // cannot be read.
    static std::optional<UtmTransform> Make(const CoordSystem& from, const CoordSystem& to, const std::string& grid,
                                            std::string& why);
    // As Make(), with `change` as the datum change (the move's datum change must be given).
    static std::optional<UtmTransform> WithChange(const CoordSystem& from, const CoordSystem& to,
                                                  std::shared_ptr<const DatumChange> change, std::string& why);

    // Moves (easting, northing) to the target system; false (outputs undefined) when the
    // grid does not cover the point or the input is not finite.
    bool Transform(double easting, double northing, double& eastingOut, double& northingOut) const;

    // As Transform(), but also false when the source point is not plausible in the source
    // system or the result not plausible in the target system (IsPlausibleIn).
    bool TransformChecked(double easting, double northing, double& eastingOut, double& northingOut) const;

    // Transform() for n points; returns how many of the first points were moved before one
    // that could not be (n when all were). The output arrays may be the input arrays.
    std::size_t TransformMany(const double* easting, const double* northing, double* eastingOut,
                              double* northingOut, std::size_t n) const;

    // Why TransformChecked() refused (easting, northing).
    std::string RefusalText(double easting, double northing) const;

    const CoordSystem& From() const { return from_; }
    const CoordSystem& To() const { return to_; }
    // The grid of the datum change; null between UTM zones and for a Helmert
    // transformation.
    const ShiftGrid* Grid() const { return change_ ? change_->Grid() : nullptr; }
    // The datum change; null where the datum stays.
    const DatumChange* Change() const { return change_.get(); }

    // Longitude and latitude (radians, on the source's ellipsoid) of a point of the source
    // system.
    void SourceGeographic(double easting, double northing, double& lon, double& lat) const {
        source_.Inverse(easting - sourceOffset_, northing, lat, lon);
    }

    // The move back, from To() to From(), with the same grid.
    UtmTransform Reversed() const { return UtmTransform(to_, from_, change_); }

private:
    UtmTransform(const CoordSystem& from, const CoordSystem& to, std::shared_ptr<const DatumChange> change);

    // N points (1 or 4); ok[k] false where the grid does not cover point k.
    template <int N>
    void Move(const double* easting, const double* northing, double* eastingOut, double* northingOut,
              bool* ok) const;

    CoordSystem from_, to_;
    TransverseMercator source_, target_;
    double sourceOffset_, targetOffset_;  // the zone in front of a UTM easting
    std::shared_ptr<const DatumChange> change_;
    bool gridForward_ = true;             // Gauss–Krüger → ETRS89
    double sinMeridians_, cosMeridians_;  // of the source's central meridian minus the target's
};

}  // namespace mx
