// ARC/INFO ASCII grids: only the lower-left corner of the header moves.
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
