// ESRI shapefiles (geometry of .shp and .shx; the .dbf is copied by the run).
#pragma once

#include <string>

#include "core/Progress.h"

namespace mx {

int ProbeShape(const std::string& path, int& strip);

int TransformShape(ProgressSink* owner, const std::string& source, const std::string& target, double meridianFrom,
                   double meridianTo, double a, double b, long& count);

}  // namespace mx
