// TIFF images (1 bit, 8-bit grey, RGB) with world files.
#pragma once

#include <string>

#include "core/Job.h"

namespace mx {

int TransformTiff(TransformJob& job);

}  // namespace mx

namespace mx {

// The two messages the TIFF transformer shows itself.
extern const char* const kTiffFormatMessage;
extern const char* const kTiffCompressionMessage;

}  // namespace mx
