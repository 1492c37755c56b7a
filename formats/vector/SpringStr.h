// SPRING structure/contour files (.str).
#pragma once

#include <string>

#include "core/Progress.h"

namespace mx {

int ProbeSpringStr(const std::string& path, int& strip);

int TransformSpringStr(ProgressSink* owner, const std::string& source, const std::string& target,
                       double meridianFrom, double meridianTo, double a, double b, long& count);

}  // namespace mx
