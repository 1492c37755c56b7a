// SPRING structure/contour files (.str).
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

Outcome ProbeSpringStr(const std::string& path, const FormatParams& params, int& strip);

Outcome TransformSpringStr(TransformJob& job);

}  // namespace mx
