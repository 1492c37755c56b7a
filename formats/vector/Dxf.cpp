#include "formats/vector/Dxf.h"

namespace mx {

// Not yet implemented.
int ProbeDxf(const std::string&, int&) { return 1; }
int TransformDxf(ProgressSink*, const std::string&, const std::string&, double, double, double, double, long&) {
    return 1;
}

}  // namespace mx
