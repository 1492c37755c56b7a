// SPRING structure/contour files (.str).
#pragma once

#include <string>

#include "core/run/Job.h"

namespace mx {

int ProbeSpringStr(const std::string& path, const FormatParams& params, int& strip);

int TransformSpringStr(TransformJob& job);

}  // namespace mx
