// PNG images with world files (.pgw).
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

Outcome TransformPng(TransformJob& job);

}  // namespace mx
