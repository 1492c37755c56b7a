// The shapefile format's parameters from the batch program's options.
#include <filesystem>

#include "core/io/Translate.h"
#include "core/run/Companions.h"
#include "formats/vector/Shape.h"

namespace mx {

std::vector<FormatOption> ShapeOptions() { return {{"no-dbf", "", TrMark("do not copy the .dbf"), true}}; }

// The option can only switch copying off. Without it, the table is copied when the source has a
// regular .dbf file.
std::optional<OptionError> ParseShapeOptions(const OptionValues& given, const std::string& source,
                                             FormatParams& params, std::vector<Notice>&) {
    std::error_code ec;
    ShapeParams p;
    // The overload taking an error_code does not throw, so a lookup that fails counts as no table.
    p.bCopyDbf = !given.count("no-dbf") && std::filesystem::is_regular_file(FindCompanion(source, "dbf"), ec);
    params = p;
    return std::nullopt;
}

}  // namespace mx
