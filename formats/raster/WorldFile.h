// World files (.tfw, .jgw, .pgw) of georeferenced images.
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

struct WorldFile {
    double pixelSizeX = 0;
    double pixelSizeY = 0;
    double upperLeftX = 0;
    double upperLeftY = 0;
    // The line end of the file read (its first line's) and its decimal separator (a
    // point, or a comma as some German programs write it), which the world file written
    // for the moved image keeps.
    std::string lineEnd = "\r\n";
    char decimalSeparator = '.';
};

// World-file endings of the image formats.
constexpr const char* kTiffWorldEnding = "tfw";
constexpr const char* kJpegWorldEnding = "jgw";
constexpr const char* kPngWorldEnding = "pgw";

// The world file written for a target image: its extension replaced by `ending`, in
// the letter case of the extension (karte.tiff -> karte.tfw, KARTE.TIF -> KARTE.TFW,
// ohne -> ohne.tfw).
std::string WorldFilePathFor(const std::string& imagePath, const char* ending);
// The world file read for a source image: as GDAL looks for it, `ending`, the image's
// extension with a "w" (.tifw, .tiffw, .jpgw, .jpegw, .pngw) or .wld, each in any letter case.
// When there is none, WorldFilePathFor().
std::string FindWorldFile(const std::string& imagePath, const char* ending);

// Result 0 when the file was opened and holds six numbers; otherwise 1 with the problem
// and the program's error message as a notice. As GDAL and QGIS read world files, a
// number may have a decimal comma (3476512,345) in place of the point; one with a
// comma and a point, or with two commas (thousands separators), is refused, where GDAL
// would read only its digits up to the second separator.
Outcome ReadWorldFile(const std::string& path, WorldFile& world);
// Result 0 when written; 1 when the file cannot be created or written completely, with
// the problem and the program's error message as a notice.
Outcome WriteWorldFile(const std::string& path, const WorldFile& world);

// Strip of the image's upper-left corner, from its world file. Only images whose
// names end in .tif, .tiff, .jpg, .jpeg or .png (any letter case) have one.
Outcome ProbeWorldFile(const std::string& imagePath, int& strip);
Outcome ProbeWorldFile(const std::string& imagePath, const FormatParams& params, int& strip);

extern const char* const kWorldFileOpenError;
extern const char* const kWorldFileCreateWarning;
extern const char* const kWorldFileContentError;

}  // namespace mx
