// JPEG images with world files.
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

Outcome TransformJpeg(TransformJob& job);

}  // namespace mx
