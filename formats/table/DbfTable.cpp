#include "formats/table/DbfTable.h"

namespace mx {

// Not yet implemented: every entry point reports failure.
int ProbeDbf(const std::string&, int, int, int&) { return 1; }
int TransformDbf(ProgressSink*, const std::string&, const std::string&, int, int, double, double, double, double,
                 long&) {
    return 1;
}
bool ListDbfNumericFields(const std::string&, std::vector<std::string>& names) {
    names.clear();
    return false;
}

}  // namespace mx
