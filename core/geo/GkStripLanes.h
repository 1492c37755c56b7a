// Between the strip transformation and its several-points-at-once form: internal to core.
#pragma once

#include <cstddef>

namespace mx {

// The constants of one strip change as the series use them (a plain copy of the
// transformation's own).
struct GkStripConstants {
    double ep2, nFactor, invNFactor, alpha, invAlpha;
    double fp[4], ma[4];
    double falseEastingFrom, falseEastingTo, deltaLambda;
};

// Moves points side by side (GkStripTransformLanes.cpp) and returns how many of the first
// n it moved, a multiple of its width; 0 when the processor lacks the instructions. Each
// result is identical to GkStripTransform::Transform()'s for that point.
std::size_t TransformLanes(const GkStripConstants& k, const double* rechts, const double* hoch, double* rechtsOut,
                           double* hochOut, std::size_t n);

}  // namespace mx
