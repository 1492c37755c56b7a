// dBase tables: two numeric fields hold the Rechtswert and the Hochwert.
#pragma once

#include <string>
#include <vector>

#include "core/Progress.h"

namespace mx {

// fieldRechts/fieldHoch: positions among the numeric (integer and double) fields.
int ProbeDbf(const std::string& path, int fieldRechts, int fieldHoch, int& strip);

// Adds one to `count` for every record whose coordinates it moves.
int TransformDbf(ProgressSink* owner, const std::string& source, const std::string& target, int fieldRechts,
                 int fieldHoch, double meridianFrom, double meridianTo, double a, double b, long& count);

// The names of the numeric fields in table order; false when the table cannot be opened.
bool ListDbfNumericFields(const std::string& path, std::vector<std::string>& names);

// The files shapelib reads for the table at `path` (it replaces the extension by
// ".dbf", then tries ".DBF", and reads the code page file ".cpg"/".CPG").
std::vector<std::string> DbfFilesRead(const std::string& path);
// The files shapelib writes (or removes) when it creates the table `path`: the table
// under ".dbf" and its code page file ".cpg".
std::vector<std::string> DbfFilesWritten(const std::string& path);

}  // namespace mx
