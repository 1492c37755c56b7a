// dBase tables: two numeric fields hold the Rechtswert and the Hochwert.
#pragma once

#include <string>
#include <vector>

#include "core/Job.h"

namespace mx {

// fieldRechts/fieldHoch: positions among the numeric (integer and double) fields; the
// second form takes them from params.dbfFieldRechts/dbfFieldHoch.
int ProbeDbf(const std::string& path, int fieldRechts, int fieldHoch, int& strip);
int ProbeDbf(const std::string& path, const FormatParams& params, int& strip);

// The fields are job.params.dbfFieldRechts/dbfFieldHoch. Adds one to job.count for every
// record whose coordinates it moves.
int TransformDbf(TransformJob& job);

// The names of the numeric fields in table order; false when the table cannot be opened.
bool ListDbfNumericFields(const std::string& path, std::vector<std::string>& names);

// The files shapelib reads for the table at `path` (it replaces the extension by
// ".dbf", then tries ".DBF", and reads the code page file ".cpg"/".CPG").
std::vector<std::string> DbfFilesRead(const std::string& path);
// The files shapelib writes (or removes) when it creates the table `path`: the table
// under ".dbf" and its code page file ".cpg".
std::vector<std::string> DbfFilesWritten(const std::string& path);

}  // namespace mx
