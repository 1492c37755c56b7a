#include "core/geo/LocalFrame.h"

#include <cmath>

#include "core/geo/Transformation.h"

namespace mx {

bool LocalFrameAt(const Transformation& t, double easting, double northing, LocalFrame& frame) {
    constexpr double kStep = 1.0;  // metres
    const double e[4] = {easting + kStep, easting - kStep, easting, easting};
    const double n[4] = {northing, northing, northing + kStep, northing - kStep};
    double eo[4], no[4];
    if (t.TransformMany(e, n, eo, no, 4) != 4) return false;
    // The derivatives of the moved point by the source's east and north (central
    // differences; their error is of the order of the step squared over the earth's radius).
    const double deE = (eo[0] - eo[1]) / (2 * kStep), dnE = (no[0] - no[1]) / (2 * kStep);
    const double deN = (eo[2] - eo[3]) / (2 * kStep), dnN = (no[2] - no[3]) / (2 * kStep);
    // A conformal map turns and stretches alike in every direction: the rotation part of
    // the derivative's matrix [deE deN; dnE dnN].
    const double c = deE + dnN, s = dnE - deN;
    if (!std::isfinite(c) || !std::isfinite(s)) return false;
    frame.turnDegrees = std::atan2(s, c) * 180.0 / M_PI;
    frame.scale = std::sqrt(std::fabs(deE * dnN - deN * dnE));
    return std::isfinite(frame.scale) && frame.scale > 0;
}

}  // namespace mx
