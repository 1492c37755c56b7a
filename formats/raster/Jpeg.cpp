#include "formats/raster/Jpeg.h"

namespace mx {

// Not yet implemented.
int TransformJpeg(ProgressSink*, const std::string&, const std::string&, double, double, double, double) { return 1; }

}  // namespace mx
