#include "formats/raster/WorldFile.h"

namespace mx {

// Not yet implemented.
std::string WorldFilePathFor(const std::string&) { return std::string(); }
int ReadWorldFile(const std::string&, WorldFile&) { return 1; }
int WriteWorldFile(const std::string&, const WorldFile&) { return 0; }
int ProbeWorldFile(const std::string&, int&) { return 1; }

}  // namespace mx
