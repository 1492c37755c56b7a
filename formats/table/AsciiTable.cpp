#include "formats/table/AsciiTable.h"

namespace mx {

// Not yet implemented: every entry point reports failure.
int ParseAsciiNumber(const std::string&, int, int, int, double& value) {
    value = 0;
    return 1;
}
std::string FormatAsciiNumber(double, int, int) { return std::string(); }
int ProbeAsciiFixed(const std::string&, int&, int, int, int, int, int, int) { return 1; }
int ProbeAsciiDelimited(const std::string&, int&, int, int, int, int, int) { return 1; }
int TransformAsciiFixed(ProgressSink*, const std::string&, const std::string&, double, double, double, double, int,
                        int, int, int, int, int, long& count) {
    count = 0;
    return 1;
}
int TransformAsciiDelimited(ProgressSink*, const std::string&, const std::string&, double, double, double, double,
                            int, int, int, int, int, long& count) {
    count = 0;
    return 1;
}

}  // namespace mx
