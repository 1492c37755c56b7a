// ARC/INFO Generate point and line files.
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

// 1 point file, 2 line file, 0 neither (detected from the first line).
int DetectGenerateKind(const std::string& path);

Outcome ProbeGenerate(const std::string& path, const FormatParams& params, int& strip);
Outcome ProbeGeneratePoints(const std::string& path, const FormatParams& params, int& strip);
Outcome ProbeGenerateLines(const std::string& path, const FormatParams& params, int& strip);

// Result 0 on success, 1 with the problem on any failure. job.count grows by one per coordinate pair written.
Outcome TransformGenerate(TransformJob& job);
Outcome TransformGeneratePoints(TransformJob& job);
Outcome TransformGenerateLines(TransformJob& job);

}  // namespace mx
