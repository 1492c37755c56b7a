/*
 * Finds the coordinate system a source file declares. A TIFF is asked for its projected EPSG code
 * first and falls back to the .prj; a DXF answers from the drawing alone; other types use the
 * .prj. An answer counts only when its kind is Moved, and only then is `where` set.
 */
#include "formats/SourceSystem.h"

#include <tiffio.h>

#include <cstdarg>
#include <fstream>
#include <sstream>

#include "core/geo/Georeference.h"
#include "core/io/Translate.h"
#include "core/run/Companions.h"
#include "core/run/Job.h"
#include "formats/raster/GeoTiff.h"
#include "formats/vector/Dxf.h"

namespace mx {

namespace {

// Returning 1 tells libtiff the message is dealt with, so its global handler is not called.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Gives 0 when the file cannot be opened as TIFF. The tags must be registered before the open.
int GeoTiffCode(const std::string& path) {
    RegisterGeoTiffTags();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return 0;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif) return 0;
    const int code = ReadGeoTiff(tif).projectedCs;
    TIFFClose(tif);
    return code;
}

}  // namespace

std::optional<CoordSystem> SystemNamedBy(const std::string& path, int fileType, std::string& where) {
    if (fileType == kFileTiff) {
        const NamedSystem named = IdentifyEpsg(GeoTiffCode(path));
        if (named.kind == NamedSystem::Kind::Moved) {
            where = Tr("its GeoTIFF keys");
            return named.system;
        }
    }
    if (fileType == kFileDxf) {
        const NamedSystem named = DrawingSystemOf(path);
        if (named.kind != NamedSystem::Kind::Moved) return std::nullopt;
        where = Tr("its geographic location (GEODATA)");
        return named.system;
    }
    const std::string prj = FindCompanion(path, "prj");
    if (prj.empty()) return std::nullopt;
    std::ifstream in(prj, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const NamedSystem named = IdentifySystem(text.str());
    if (named.kind != NamedSystem::Kind::Moved) return std::nullopt;
    where = Tr("its .prj");
    return named.system;
}

}  // namespace mx
