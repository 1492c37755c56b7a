// ARC/INFO ASCII grids: only the lower-left corner of the header moves.
#pragma once

#include <string>

#include "core/Progress.h"

namespace mx {

int ProbeGrid(const std::string& path, int& strip);

// 0 on success, 1 on failure. No point counter: a grid is one point.
int TransformGrid(ProgressSink* owner, const std::string& source, const std::string& target,
                  double meridianFrom, double meridianTo, double a, double b);

}  // namespace mx
