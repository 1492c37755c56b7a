// The transformation as the formats see it: "move these points from the source system to
// the target system", with the check that a source point is a coordinate of the source
// system and its result one of the target system, and the words for a point it refuses.
//
// Two kinds sit behind it: the change to the neighbouring Gauss–Krüger strip
// (GkStripTransform, whose results it hands on bit for bit, the row terms of the raster
// mapping and the points side by side of TransformMany included), and the move between
// Gauss–Krüger and ETRS89/UTM or between the UTM zones (UtmTransform, through a datum shift
// grid). A format reads and writes its values the same way for both.
//
// A Transformation is made once per run and cannot be invalid; all members are const and
// any number of threads may use one object at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/geo/CoordSystem.h"
#include "core/geo/GkStripTransform.h"
#include "core/geo/UtmTransform.h"

namespace mx {

class Transformation {
public:
    Transformation(const GkStripTransform& strip);  // NOLINT: a strip change is a transformation
    Transformation(const UtmTransform& utm);        // NOLINT

    // From `from` to `to`: the strip change between neighbouring 3-degree Gauss–Krüger
    // strips of one system (as GkStripTransform::ForMeridians() of 3 · strip on the
    // system's ellipsoid), or a move to, from or between UTM zones, or between 6-degree
    // zones, with the datum change `grid` (UtmTransform::Make(); empty: the system's own).
    // Nothing, with the reason in `why`, for a pair that has no transformation (two
    // Gauss–Krüger systems of different datums among them) or a grid that cannot be read.
    static std::optional<Transformation> Make(const CoordSystem& from, const CoordSystem& to,
                                              const std::string& grid, std::string& why);
    // As Make(), with `change` as the datum change of a move that changes the datum.
    static std::optional<Transformation> WithChange(const CoordSystem& from, const CoordSystem& to,
                                                    std::shared_ptr<const DatumChange> change, std::string& why);

    const CoordSystem& From() const { return from_; }
    const CoordSystem& To() const { return to_; }

    // Moves (easting, northing) to the target system; false (outputs undefined) when the
    // transformation has no result for it (a point outside the datum shift grid). The
    // strip change always has one.
    bool Transform(double easting, double northing, double& eastingOut, double& northingOut) const;

    // As Transform(), but also false when the source point is not a coordinate of the source
    // system or the result not one of the target system (IsPlausibleIn: the range of
    // digits, and where the system is used, core/geo/Placement.h).
    bool TransformChecked(double easting, double northing, double& eastingOut, double& northingOut) const;

    // Transform() for n points; returns how many of the first points were moved before one
    // that could not be (n when all were; always n for the strip change). The output arrays
    // may be the input arrays; a point that could not be moved keeps its values there.
    std::size_t TransformMany(const double* easting, const double* northing, double* eastingOut,
                              double* northingOut, std::size_t n) const;

    // Why TransformChecked() refused (easting, northing): names the value that is wrong and
    // what it looks like instead, where it lies in degrees and which strip or zone fits
    // it, or the grid that does not cover the point.
    std::string RefusalText(double easting, double northing) const;

    // The strip change, when this is one (the raster mapping uses its row terms); null
    // otherwise.
    const GkStripTransform* Strip() const { return strip_ ? &*strip_ : nullptr; }
    const UtmTransform* Utm() const { return utm_ ? &*utm_ : nullptr; }

private:
    Transformation(const GkStripTransform& strip, const CoordSystem& from, const CoordSystem& to);

    CoordSystem from_, to_;
    std::optional<GkStripTransform> strip_;
    std::optional<UtmTransform> utm_;
};

}  // namespace mx
