// ASCII tables with fixed column widths or separator-delimited columns.
#pragma once

#include <string>

#include "core/Progress.h"

namespace mx {

// Reads the number in line[first..last] (0-based, inclusive) with the given decimal
// character. 0 on success, 1 on failure; value is set to 0 first.
int ParseAsciiNumber(const std::string& line, int first, int last, int decimal, double& value);

// The number with `decimals` decimals (may be negative) and the decimal character.
std::string FormatAsciiNumber(double value, int decimals, int decimal);

int ProbeAsciiFixed(const std::string& path, int& strip, int icDez, int rFrom, int hFrom, int rLen, int hLen,
                    int lFrom);
int ProbeAsciiDelimited(const std::string& path, int& strip, int icSep, int icDez, int rFrom, int hFrom, int lFrom);

// 0 on success, 1 on any failure. Both set `count` to 0 first, then count the points.
int TransformAsciiFixed(ProgressSink* owner, const std::string& source, const std::string& target,
                        double meridianFrom, double meridianTo, double a, double b, int icDez, int rFrom, int hFrom,
                        int rLen, int hLen, int lFrom, long& count);
int TransformAsciiDelimited(ProgressSink* owner, const std::string& source, const std::string& target,
                            double meridianFrom, double meridianTo, double a, double b, int icSep, int icDez,
                            int rFrom, int hFrom, int lFrom, long& count);

}  // namespace mx
