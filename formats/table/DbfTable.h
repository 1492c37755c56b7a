// dBase tables: two numeric fields hold the Rechtswert and the Hochwert.
#pragma once

#include <string>
#include <vector>

#include "core/Progress.h"

namespace mx {

// fieldRechts/fieldHoch: positions among the numeric (integer and double) fields.
int ProbeDbf(const std::string& path, int fieldRechts, int fieldHoch, int& strip);

int TransformDbf(ProgressSink* owner, const std::string& source, const std::string& target, int fieldRechts,
                 int fieldHoch, double meridianFrom, double meridianTo, double a, double b, long& count);

// The names of the numeric fields in table order; false when the table cannot be opened.
bool ListDbfNumericFields(const std::string& path, std::vector<std::string>& names);

}  // namespace mx
