// JPEG images with world files.
#pragma once

#include <string>

#include "core/run/Job.h"

namespace mx {

int TransformJpeg(TransformJob& job);

}  // namespace mx
