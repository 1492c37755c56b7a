#include "formats/vector/SpringNet.h"

namespace mx {

// Not yet implemented.
int ProbeSpringNet(const std::string&, int&) { return 1; }
int TransformSpringNet(ProgressSink*, const std::string&, const std::string&, double, double, double, double,
                       long&) {
    return 1;
}

}  // namespace mx
