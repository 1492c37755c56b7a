// SPRING finite-element net files (.net): the KOOR section holds the node coordinates.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/run/Formats.h"
#include "core/run/Job.h"

namespace mx {

// The parameters of the net format: which companions go with the net.
struct SpringNetParams {
    bool bCopy3d = true;
    bool bCopyDim = true;
    bool bTransformStr = true;
};

// The batch program's options of the format (--no-str, --no-3d, --no-dim); each
// companion goes with the net where the source has one.
std::vector<FormatOption> SpringNetOptions();
std::optional<OptionError> ParseSpringNetOptions(const OptionValues& given, const std::string& source,
                                                 FormatParams& params, std::vector<Notice>& notices);

Outcome ProbeSpringNet(const std::string& path, const FormatParams& params, int& strip);

Outcome TransformSpringNet(TransformJob& job);

// What the run does with a net's companions, in this order: the structure file (.str)
// is moved when the SpringNetParams say bTransformStr; the 3D data (.3d) and the
// dimensions (.dim) are copied when they say bCopy3d / bCopyDim.
std::vector<CompanionTransform> NetCompanionTransforms(const std::string& source, const std::string& target,
                                                       const FormatParams& params);
std::vector<CompanionCopy> NetCompanionCopies(const std::string& source, const std::string& target,
                                              const FormatParams& params);

// What a fixed-width field holds.
enum class FieldRead { Value, Blank, Invalid };

// A node-number field: its digits read from left to right, blanks anywhere passed over
// (so the number may stand anywhere in the field). Only blanks: Blank. Any other
// character: Invalid.
FieldRead ParseNodeNumber(std::string_view field, long long& node);

// A ten-character coordinate field: the number as written, wherever its decimal point
// stands (a seven-digit Rechtswert "3500000.00" as well as a six-digit UTM easting
// " 511527.72"); digits without a point are a whole number; blanks are passed over.
// Ten blanks: Blank. Any other character, a second point, or a field cut short by the
// end of the line: Invalid.
FieldRead ParseFixedCoordinate(std::string_view field, double& value);

// The characters of `line` from `start` on, at most `width` of them (fewer where the
// line ends first).
inline std::string_view FieldOf(const std::string& line, size_t start, size_t width) {
    if (start >= line.size()) return std::string_view();
    return std::string_view(line).substr(start, width);
}

// The largest width of the node-number field that is handled.
constexpr long kMaxNodeWidth = 10;

}  // namespace mx
