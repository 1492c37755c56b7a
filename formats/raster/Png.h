// PNG images with world files (.pgw).
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

Outcome TransformPng(TransformJob& job);
// The outline of what the transformer maps, moved (OutlineFn, core/run/Formats.h).
Outcome OutlinePng(const Transformation& transform, const std::string& source, const FormatParams& params);

}  // namespace mx
