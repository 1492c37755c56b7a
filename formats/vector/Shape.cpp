#include "formats/vector/Shape.h"

namespace mx {

// Not yet implemented.
int ProbeShape(const std::string&, int&) { return 1; }
int TransformShape(ProgressSink*, const std::string&, const std::string&, double, double, double, double, long&) {
    return 1;
}

}  // namespace mx
