// JPEG images with world files.
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

Outcome TransformJpeg(TransformJob& job);
// The outline of what the transformer maps, moved (OutlineFn, core/run/Formats.h).
Outcome OutlineJpeg(const Transformation& transform, const std::string& source, const FormatParams& params);

}  // namespace mx
