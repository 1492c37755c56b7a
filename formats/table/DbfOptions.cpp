// The dBase format's parameters from the batch program's options.
#include <algorithm>
#include <cctype>

#include "core/io/Problem.h"
#include "core/io/Translate.h"
#include "formats/table/DbfTable.h"

namespace mx {
namespace {

std::string Lower(std::string s) {
    // tolower is defined only for unsigned char values and EOF, so a plain char that is negative
    // has to be converted first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The position among the numeric fields that an option names, by position or by name
// (any letter case); the fallback when the option is not given; -1 with the error set
// when the table has no such field.
int FieldOf(const std::vector<std::string>& names, const OptionValues& given, const char* name, int fallback,
            std::optional<OptionError>& error) {
    const auto it = given.find(name);
    // An option given with an empty value counts as not given, the same rule that `named` applies
    // in ParseDbfOptions.
    if (it == given.end() || it->second.empty()) return fallback;
    const std::string& spec = it->second;
    const std::string option = std::string("--") + name;
    // Digits alone mean a position, even if a field bears that name. At most eight digits reach
    // stoi, so it cannot overflow an int; a longer row of digits is looked up as a name.
    if (std::all_of(spec.begin(), spec.end(), [](char c) { return c >= '0' && c <= '9'; }) && spec.size() < 9) {
        const int index = std::stoi(spec);
        if (index < static_cast<int>(names.size())) return index;
        error = OptionError{true, TrFormat(Tr("%s: the table has no numeric field at position %s"), option.c_str(),
                                           spec.c_str())};
        return -1;
    }
    // Of several fields with the same name the first is taken; a later one can be reached only by
    // its position.
    for (size_t i = 0; i < names.size(); ++i)
        if (Lower(names[i]) == Lower(spec)) return static_cast<int>(i);
    error = OptionError{true, TrFormat(Tr("%s: the table has no numeric field named '%s'"), option.c_str(),
                                       spec.c_str())};
    return -1;
}

}  // namespace

std::vector<FormatOption> DbfOptions() {
    return {
        {"rechts-field", TrMark("FIELD"),
         TrMark("Rechtswert field, a name or the position among the numeric fields (0-based); default: a field "
                "named RW, RECHTS, RECHTSWERT, X, EAST(ING) or E, else the first numeric field")},
        {"hoch-field", TrMark("FIELD"),
         TrMark("Hochwert field, a name or the position among the numeric fields (0-based); default: HW, HOCH, "
                "HOCHWERT, Y, NORTH(ING) or N, else the second numeric field")},
    };
}

// The flag in the OptionError is true when an option's value does not fit the table and false when
// the table itself cannot serve. On an error, params and notices stay as they were.
std::optional<OptionError> ParseDbfOptions(const OptionValues& given, const std::string& source,
                                           FormatParams& params, std::vector<Notice>& notices) {
    std::vector<std::string> names;
    Problem why;
    if (!ListDbfNumericFields(source, names, &why)) {
        const std::string problem = why.Text();
        return OptionError{false, problem.empty() ? TrFormat(Tr("%s: the dBase table cannot be read"), source.c_str())
                                                  : problem};
    }
    // Two fields at least make the fallback positions valid, so the names can be indexed without a
    // check further down.
    if (names.size() < 2)
        return OptionError{false, TrFormat(Tr("%s: the dBase table has fewer than two numeric fields"), source.c_str())};
    // Without the options: the fields named like coordinates, else the first two.
    int proposedRechts = 0, proposedHoch = 1;
    // Numeric fields ID, HW, RW give Rechtswert 2 and Hochwert 1; without a matching pair of names
    // it is 0 and 1.
    ProposeDbfCoordinateFields(names, proposedRechts, proposedHoch);
    std::optional<OptionError> error;
    DbfParams p;
    p.dbfFieldRechts = FieldOf(names, given, "rechts-field", proposedRechts, error);
    // Skipped after a failure, so that the first error is the one reported. Equal positions pass
    // here and are refused by LocateCoordinateFields.
    if (!error) p.dbfFieldHoch = FieldOf(names, given, "hoch-field", proposedHoch, error);
    if (error) return error;
    const auto named = [&](const char* option) {
        const auto it = given.find(option);
        return it != given.end() && !it->second.empty();
    };
    // One missing option is enough for the note, since that field was then chosen by the program.
    if (!named("rechts-field") || !named("hoch-field"))
        notices.push_back({TrFormat(Tr("%s: Rechtswert from field %s, Hochwert from field %s (other fields: "
                                       "--rechts-field, --hoch-field)"),
                                    source.c_str(), names[static_cast<size_t>(p.dbfFieldRechts)].c_str(),
                                    names[static_cast<size_t>(p.dbfFieldHoch)].c_str()),
                           Tr("Note"), MessageKind::Information});
    params = p;
    return std::nullopt;
}

}  // namespace mx
