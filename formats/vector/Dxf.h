// AutoCAD DXF drawings in ASCII form.
#pragma once

#include <string>

#include "core/Job.h"

namespace mx {

// 0 strip found, 1 cannot be opened, 2 read error, 3 no coordinate before the end.
int ProbeDxf(const std::string& path, const FormatParams& params, int& strip);

// 0 success, 1 a file cannot be opened, 2 read error.
int TransformDxf(TransformJob& job);

}  // namespace mx
