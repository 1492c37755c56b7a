#include "formats/vector/SpringStr.h"

namespace mx {

// Not yet implemented.
int ProbeSpringStr(const std::string&, int&) { return 1; }
int TransformSpringStr(ProgressSink*, const std::string&, const std::string&, double, double, double, double,
                       long&) {
    return 1;
}

}  // namespace mx
