// The change of a Gauss–Krüger system's datum to ETRS89, on longitude and latitude, in
// one of two kinds:
// - by an NTv2 grid (ShiftGrid): PROJ's "+proj=hgridshift +grids=FILE";
// - by EPSG's seven-parameter Helmert transformation: PROJ's "+step +proj=push +v_3 +step
//   +proj=cart +ellps=FROM +step +proj=helmert ... +convention=position_vector +step +inv
//   +proj=cart +ellps=GRS80 +step +proj=pop +v_3", i.e. the point on the source ellipsoid at
//   height 0 to geocentric coordinates, the small-angle Helmert transformation, back to
//   latitude and longitude on GRS80, the height left aside. Backwards PROJ subtracts the
//   translation, divides by the scale and turns by the transposed rotation matrix; so does
//   this. The results agree with PROJ's to far below 0.1 mm (tests/core/SystemsTest.cpp).
//
// Objects are constant: any number of threads may use one at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/geo/GeodeticSystem.h"
#include "core/geo/ShiftGrid.h"

namespace mx {

class DatumChange {
public:
    virtual ~DatumChange() = default;

    // Radians, east positive. Forward: the Gauss–Krüger system's datum to ETRS89; Inverse:
    // back. False where the change has no result (outside a grid).
    virtual bool Forward(double lon, double lat, double& lonOut, double& latOut) const = 0;
    virtual bool Inverse(double lon, double lat, double& lonOut, double& latOut) const = 0;

    // For messages: "BETA2007.gsb", "EPSG:1775 (Helmert)".
    virtual std::string Name() const = 0;
    // Where it applies, for messages ("5.8 to 15.2 degrees east, ...").
    virtual std::string CoverText() const = 0;

    // The grid behind a change by grid; null for a Helmert transformation.
    virtual const ShiftGrid* Grid() const { return nullptr; }

    // A Helmert transformation's area of use (degrees, on the Gauss–Krüger system's datum);
    // null for a grid. Forward() and Inverse() set their results also for a point they
    // refuse as outside it (messages say where it lies).
    struct AreaOfUse {
        std::string name;  // EPSG's, as PROJ gives it
        double west, south, east, north;
    };
    virtual const AreaOfUse* Area() const { return nullptr; }

    // For a change without kinks (a Helmert transformation; the derivation stands with its
    // definition): bounds of its shift's slopes in the terms of ShiftGrid::SlopesOf, for
    // the raster mapping's proven bound — `largest` on every partial derivative of the
    // shift (radians per radian), `spread` on how far each changes along any way of
    // `metres` on the ground, at latitudes up to `maxLatitude` (radians) either side of
    // the equator. False where it gives none (a grid: its SlopesOf).
    virtual bool SmoothSlopes(double maxLatitude, double metres, ShiftGrid::Slopes& out) const {
        (void)maxLatitude;
        (void)metres;
        (void)out;
        return false;
    }

    // Whether Forward() (Inverse(), `inverse`) has a result at (lon, lat), as far as the
    // change can tell more cheaply than by computing it: a Helmert transformation's area of
    // use forwards. Counts as a lookup (Missed()) where it has none.
    virtual bool Covers(double lon, double lat, bool inverse) const {
        double lonOut, latOut;
        return inverse ? Inverse(lon, lat, lonOut, latOut) : Forward(lon, lat, lonOut, latOut);
    }

    // Whether the results given so far are those of one method, as a run that commits
    // them needs: always, but for a change that chooses among grids (ChoosingChange.h).
    virtual bool Settled() const { return true; }
    // Why there is no result at (lon, lat; radians, `inverse` for Inverse()), for a point
    // of the words `point`; empty where the caller's own words serve.
    virtual std::string MissText(double /*lon*/, double /*lat*/, bool /*inverse*/,
                                 const std::string& /*point*/) const {
        return std::string();
    }

    // Whether Forward() or Inverse() has had no result for a point since the change was
    // made (any thread): a run that failed so failed for want of a shift.
    bool Missed() const { return missed_.load(std::memory_order_relaxed); }

protected:
    void NoteMiss() const { missed_.store(true, std::memory_order_relaxed); }

private:
    mutable std::atomic<bool> missed_{false};
};

std::shared_ptr<const DatumChange> ChangeByGrid(std::shared_ptr<const ShiftGrid> grid);
// Null, with the reason in `why`, when PROJ gives no area of use for the transformation.
std::shared_ptr<const DatumChange> ChangeByHelmert(const Ellipsoid& from, const HelmertParameters& p,
                                                   std::string* why = nullptr);

// The datum change of `system` to ETRS89: `grid` when given (a name on PROJ's search path or
// a path; "helmert" for the system's EPSG Helmert transformation), otherwise the system's
// own grid (the first of its names that is installed) or, for a system without a grid,
// its Helmert transformation. Nothing, with the reason in `why`, when the grid is not
// installed or cannot be read: never another method in its place.
std::shared_ptr<const DatumChange> OpenDatumChange(const GeodeticSystem& system, const std::string& grid,
                                                   std::string& why);

}  // namespace mx
