// ASCII tables with fixed column widths or separator-delimited columns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/run/Formats.h"
#include "core/run/Job.h"

namespace mx {

// How a table's coordinates are found: the parameters of the ASCII format, set by its
// dialog or its options. icSep: -1 fixed column widths, otherwise the separator's
// character code; icDez: the decimal separator's code; lFrom: first data line;
// rFrom/hFrom: column start (fixed) or field number (delimited); rLen/hLen: field lengths.
// The desktop program keeps them as its settings when bRememberAscii is set.
struct AsciiSettings {
    int icSep = -1;
    int icDez = -1;
    int lFrom = -1;
    int rFrom = -1;
    int hFrom = -1;
    int rLen = -1;
    int hLen = -1;
    bool bRememberAscii = false;
};

// The batch program's options of the format (--fixed, --delimited, --columns, --decimal,
// --first-line) and the settings it keeps ("bRememberAscii" and, when that is set, the
// seven values under their own names).
std::vector<FormatOption> AsciiOptions();
std::optional<OptionError> ParseAsciiOptions(const OptionValues& given, const std::string& source,
                                             FormatParams& params, std::vector<Notice>& notices);
// The layout of a table found in the table itself: the first line with a Rechtswert
// and a Hochwert side by side (separated by ; , or a tab, or in columns of blanks) and
// the same fields in every line after it. False when there is none.
bool FindAsciiLayout(const std::string& path, AsciiSettings& found);
// The same as a format's way to find its parameters in the source (a batch without
// --fixed or --delimited): a refusal that asks for the choice when there is none.
std::optional<OptionError> FindAsciiParams(const std::string& source, FormatParams& params,
                                           std::vector<Notice>& notices);
void LoadAsciiSettings(const SettingsStore& store, FormatParams& params);
void SaveAsciiSettings(SettingsStore& store, const FormatParams& params);

// Reads the number in line[first..last] (0-based, inclusive) with the given decimal
// character. 0 on success, 1 on failure; value is set to 0 first.
int ParseAsciiNumber(const std::string& line, int first, int last, int decimal, double& value);

// The number rounded to `decimals` decimals with the decimal character; 0 decimals: the
// whole number and the decimal character, a negative count: the whole number alone.
std::string FormatAsciiNumber(double value, int decimals, int decimal);

// The probe and the transformer of the AsciiSettings in params / job.params:
// fixed column widths when icSep is -1, otherwise delimited fields.
Outcome ProbeAscii(const std::string& path, const FormatParams& params, int& strip);
// Result 0 on success, 1 with the problem on any failure. Sets job.count to 0 first, then counts the points.
Outcome TransformAscii(TransformJob& job);

// The two probes with their settings given one by one.
Outcome ProbeAsciiFixed(const std::string& path, int& strip, int icDez, int rFrom, int hFrom, int rLen, int hLen,
                        int lFrom);
Outcome ProbeAsciiDelimited(const std::string& path, int& strip, int icSep, int icDez, int rFrom, int hFrom,
                            int lFrom);

}  // namespace mx
