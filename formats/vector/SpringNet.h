// SPRING finite-element net files (.net): the KOOR section holds the node coordinates.
#pragma once

#include <string>

#include "core/Progress.h"

namespace mx {

int ProbeSpringNet(const std::string& path, int& strip);

int TransformSpringNet(ProgressSink* owner, const std::string& source, const std::string& target,
                       double meridianFrom, double meridianTo, double a, double b, long& count);

}  // namespace mx
