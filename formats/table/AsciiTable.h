// ASCII tables with fixed column widths or separator-delimited columns.
#pragma once

#include <string>

#include "core/run/Job.h"

namespace mx {

// Reads the number in line[first..last] (0-based, inclusive) with the given decimal
// character. 0 on success, 1 on failure; value is set to 0 first.
int ParseAsciiNumber(const std::string& line, int first, int last, int decimal, double& value);

// The number with `decimals` decimals (may be negative) and the decimal character.
std::string FormatAsciiNumber(double value, int decimals, int decimal);

// The probe and the transformer of the settings in params.ascii / job.params.ascii:
// fixed column widths when icSep is -1, otherwise delimited fields.
int ProbeAscii(const std::string& path, const FormatParams& params, int& strip);
// 0 on success, 1 on any failure. Sets job.count to 0 first, then counts the points.
int TransformAscii(TransformJob& job);

// The two probes with their settings given one by one.
int ProbeAsciiFixed(const std::string& path, int& strip, int icDez, int rFrom, int hFrom, int rLen, int hLen,
                    int lFrom);
int ProbeAsciiDelimited(const std::string& path, int& strip, int icSep, int icDez, int rFrom, int hFrom, int lFrom);

}  // namespace mx
