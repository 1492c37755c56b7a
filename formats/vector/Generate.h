// ARC/INFO Generate point and line files.
#pragma once

#include <string>

#include "core/Progress.h"

namespace mx {

// 1 point file, 2 line file, 0 neither (detected from the first line).
int DetectGenerateKind(const std::string& path);

int ProbeGenerate(const std::string& path, int& strip);
int ProbeGeneratePoints(const std::string& path, int& strip);
int ProbeGenerateLines(const std::string& path, int& strip);

// 0 on success, 1 on any failure. `count` grows by one per coordinate pair written.
int TransformGenerate(ProgressSink* owner, const std::string& source, const std::string& target,
                      double meridianFrom, double meridianTo, double a, double b, long& count);
int TransformGeneratePoints(ProgressSink* owner, const std::string& source, const std::string& target,
                            double meridianFrom, double meridianTo, double a, double b, long& count);
int TransformGenerateLines(ProgressSink* owner, const std::string& source, const std::string& target,
                           double meridianFrom, double meridianTo, double a, double b, long& count);

}  // namespace mx
