// Numbers read and written in the C locale, whatever locale the user runs.
//
// The Scan* functions behave like the matching scanf conversion: they skip leading
// white space, read as much as forms a number and advance the cursor past it. On
// failure they return false and leave the cursor where it was.
#pragma once

#include <string>

namespace mx {

bool ScanDouble(const char*& p, double& value);   // "%lf"
bool ScanLong(const char*& p, long& value);       // "%ld"
bool ScanWord(const char*& p, std::string& word); // "%s": the next run of non-blank characters

// Cursor-free forms for a whole string: the number must start the text (after
// white space); whatever follows it is ignored.
bool ParseDouble(const std::string& text, double& value);
bool ParseLong(const std::string& text, long& value);

// printf in the C locale.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True for the white space that scanf skips (blank, \t, \n, \v, \f, \r).
inline bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Strip number of a Rechtswert: the value cut towards zero, divided by 1 000 000
// with the remainder dropped.
int StripOfRechtswert(double rechts);

}  // namespace mx
