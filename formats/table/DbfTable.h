// dBase tables: two numeric fields hold the Rechtswert and the Hochwert.
//
// The target is the source table copied byte for byte (header, version byte, field
// descriptors, the FoxPro header block, deletion flags, records, end mark); only the
// bytes of the two coordinate fields of each record change. Memo files (.dbt, .fpt)
// and the code page file (.cpg) go with the table under the target's base name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/run/Formats.h"
#include "core/run/Job.h"

namespace mx {

// The parameters of the dBase format: the coordinate fields as positions among the
// numeric fields of the table; -1 until chosen.
struct DbfParams {
    int dbfFieldRechts = -1;
    int dbfFieldHoch = -1;
};

// The batch program's options of the format (--rechts-field, --hoch-field: a name or a
// position among the numeric fields); without them the first two numeric fields.
std::vector<FormatOption> DbfOptions();
std::optional<OptionError> ParseDbfOptions(const OptionValues& given, const std::string& source,
                                           FormatParams& params, std::vector<Notice>& notices);

// fieldRechts/fieldHoch: positions among the numeric (N, F and D) fields; the second form
// takes them from the DbfParams.
Outcome ProbeDbf(const std::string& path, int fieldRechts, int fieldHoch, int& strip);
Outcome ProbeDbf(const std::string& path, const FormatParams& params, int& strip);

// The fields are the DbfParams of job.params. Writes the target table and
// removes companion files beside it that the source has no counterpart for; copying the
// companions (FindDbfCompanions) is left to the run. Adds one to job.count for every
// record whose coordinates it moves.
Outcome TransformDbf(TransformJob& job);

// The names of the numeric fields in table order; false (with the problem in `why`, where
// given) when the table cannot be opened or its header does not agree with the file.
bool ListDbfNumericFields(const std::string& path, std::vector<std::string>& names, Problem* why = nullptr);

// The coordinate fields proposed for a table whose numeric fields are `names` (in table
// order): the first pair of fields named like coordinates, in this order of preference
// and in any letter case — RW/HW, RECHTS/HOCH, RECHTSWERT/HOCHWERT, X/Y, EAST/NORTH,
// EASTING/NORTHING, E/N —, otherwise the first two numeric fields. The answers are
// positions in `names`. False (and -1, -1) when there are fewer than two fields.
bool ProposeDbfCoordinateFields(const std::vector<std::string>& names, int& rechts, int& hoch);

// The names under which a table is looked for when `path` itself does not exist: the
// extension of the last path component replaced by ".dbf", then by ".DBF".
std::vector<std::string> DbfFilesRead(const std::string& path);
// The table a run writes for the target `path` (its extension replaced by ".dbf") and
// the code page file beside it.
std::vector<std::string> DbfFilesWritten(const std::string& path);

// The companion files beside the table `path` (memo .dbt/.fpt, code page .cpg): the
// lower-case names, and every variant in other letter case that exists.
std::vector<std::string> DbfCompanionFiles(const std::string& path);

// A companion of the source and the name it receives beside the target.
struct DbfCompanion {
    std::string from, to;
};
// The companions that exist beside the source table (found by its base name, the
// extension in any letter case) with their target names (base name of the target
// table, lower-case extension).
std::vector<DbfCompanion> FindDbfCompanions(const std::string& source, const std::string& target);

// Writes `value` as shapelib writes it into a numeric field: printf's "%W.Df" (W the
// width, D the decimals) in the C locale, right-aligned in exactly `width` characters
// at `out`. False, with `out` untouched, when the text is longer than the field.
bool FormatDbfNumber(double value, int width, int decimals, char* out);

}  // namespace mx
