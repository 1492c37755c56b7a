// ARC/INFO ASCII grids: resampled onto an axis-parallel grid of the target system with the
// source's cell size, each cell the nearest source cell to its moved-back centre.
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

Outcome ProbeGrid(const std::string& path, const FormatParams& params, int& strip);

// Result 0 on success, 1 with the problem on failure. No point counter: a grid is one point.
Outcome TransformGrid(TransformJob& job);
// The outline of what the transformer maps, moved (OutlineFn, core/run/Formats.h).
Outcome OutlineGrid(const Transformation& transform, const std::string& source, const FormatParams& params);

}  // namespace mx
