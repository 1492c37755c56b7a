// TIFF images (1 bit, 8-bit grey, RGB) with world files.
#pragma once

#include <string>

#include "core/Progress.h"

namespace mx {

int TransformTiff(ProgressSink* owner, const std::string& source, const std::string& target, double meridianFrom,
                  double meridianTo, double a, double b);

}  // namespace mx

namespace mx {

// The two messages the TIFF transformer shows itself.
extern const char* const kTiffFormatMessage;
extern const char* const kTiffCompressionMessage;

}  // namespace mx
