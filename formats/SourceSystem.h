// The system a source names itself, read as the formats read it for their checks
// (core/geo/Georeference.h): its GeoTIFF's ProjectedCSTypeGeoKey (TIFF), a drawing's
// geographic location (DXF GEODATA) or the .prj beside it. The numbers of a file cannot
// tell DHDN, 42/83, RD/83 and PD/83 strips apart; a file that names its system can.
#pragma once

#include <optional>
#include <string>

#include "core/geo/CoordSystem.h"

namespace mx {

// What the source `path` of file type `fileType` names, when it is one of the program's
// systems; `where` says which ("its .prj", "its GeoTIFF keys", "its geographic
// location (GEODATA)").
std::optional<CoordSystem> SystemNamedBy(const std::string& path, int fileType, std::string& where);

}  // namespace mx
