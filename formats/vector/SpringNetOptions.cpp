// The net format's parameters from the batch program's options.
#include <filesystem>

#include "core/io/Translate.h"
#include "core/run/Companions.h"
#include "formats/vector/SpringNet.h"

namespace mx {

std::vector<FormatOption> SpringNetOptions() {
    return {
        {"no-str", "", TrMark("do not transform the .str"), true},
        {"no-3d", "", TrMark("do not copy the .3d"), true},
        {"no-dim", "", TrMark("do not copy the .dim"), true},
    };
}

std::optional<OptionError> ParseSpringNetOptions(const OptionValues& given, const std::string& source,
                                                 FormatParams& params, std::vector<Notice>&) {
    // Each companion goes with the net where the source has one and no option says no.
    const auto wanted = [&](const char* option, const char* ending) {
        std::error_code ec;
        return !given.count(option) && std::filesystem::is_regular_file(FindCompanion(source, ending), ec);
    };
    SpringNetParams p;
    p.bTransformStr = wanted("no-str", "str");
    p.bCopy3d = wanted("no-3d", "3d");
    p.bCopyDim = wanted("no-dim", "dim");
    params = p;
    return std::nullopt;
}

}  // namespace mx
