#include "formats/raster/Tiff.h"

namespace mx {

// Not yet implemented.
int TransformTiff(ProgressSink*, const std::string&, const std::string&, double, double, double, double) { return 1; }

}  // namespace mx
