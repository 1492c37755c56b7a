// ARC/INFO ASCII grids: only the lower-left corner of the header moves.
#pragma once

#include <string>

#include "core/run/Job.h"

namespace mx {

int ProbeGrid(const std::string& path, const FormatParams& params, int& strip);

// 0 on success, 1 on failure. No point counter: a grid is one point.
int TransformGrid(TransformJob& job);

}  // namespace mx
