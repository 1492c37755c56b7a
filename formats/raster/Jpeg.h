// JPEG images with world files.
#pragma once

#include <string>

#include "core/Progress.h"

namespace mx {

int TransformJpeg(ProgressSink* owner, const std::string& source, const std::string& target, double meridianFrom,
                  double meridianTo, double a, double b);

}  // namespace mx
