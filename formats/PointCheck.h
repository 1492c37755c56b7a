// The words for a point that the strip transformation refuses: a source coordinate
// that is not plausible in its strip, or one whose moved position is not plausible in
// the target strip. Shared by the vector and raster transformers.
#pragma once

#include <cmath>
#include <string>

#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"

namespace mx {

// Why TransformChecked() refused (rechts, hoch): names the value that is wrong.
inline std::string ImplausiblePointProblem(const GkStripTransform& t, double rechts, double hoch) {
    const int from = static_cast<int>(std::lround(t.MeridianFrom() / 3.0));
    const int to = static_cast<int>(std::lround(t.MeridianTo() / 3.0));
    if (!IsPlausibleGk(rechts, hoch, t.MeridianFrom()))
        return FormatC("Rechtswert %.10g, Hochwert %.10g is not a plausible coordinate of strip %d", rechts, hoch,
                       from);
    double r = 0, h = 0;
    t.Transform(rechts, hoch, r, h);
    return FormatC("Rechtswert %.10g, Hochwert %.10g moves to %.10g, %.10g, which is not a plausible coordinate of "
                   "strip %d",
                   rechts, hoch, r, h, to);
}

}  // namespace mx
