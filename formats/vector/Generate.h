// ARC/INFO Generate point and line files.
#pragma once

#include <string>

#include "core/run/Job.h"

namespace mx {

// 1 point file, 2 line file, 0 neither (detected from the first line).
int DetectGenerateKind(const std::string& path);

int ProbeGenerate(const std::string& path, const FormatParams& params, int& strip);
int ProbeGeneratePoints(const std::string& path, const FormatParams& params, int& strip);
int ProbeGenerateLines(const std::string& path, const FormatParams& params, int& strip);

// 0 on success, 1 on any failure. job.count grows by one per coordinate pair written.
int TransformGenerate(TransformJob& job);
int TransformGeneratePoints(TransformJob& job);
int TransformGenerateLines(TransformJob& job);

}  // namespace mx
