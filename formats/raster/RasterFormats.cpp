/*
 * Describes the TIFF, JPEG and ARC/INFO grid formats to the program's format registry. Each gets a
 * handler made of its file type, command line name, probe, transformer and success message. The
 * two image formats also name the world file that goes with an image, as their georeference lies
 * outside the pixel data.
 */
#include "core/Formats.h"
#include "formats/raster/Grid.h"
#include "formats/raster/Jpeg.h"
#include "formats/raster/Tiff.h"
#include "formats/raster/WorldFile.h"

namespace mx {
namespace {

int ProbeWorldFileEntry(const std::string& path, const FormatParams&, int& strip) {
    return ProbeWorldFile(path, strip);
}

int ProbeGridEntry(const std::string& path, const FormatParams&, int& strip) { return ProbeGrid(path, strip); }

template <int (*Transform)(ProgressSink*, const std::string&, const std::string&, double, double, double, double)>
int TransformEntry(TransformJob& j, const FormatParams&) {
    return Transform(j.owner, j.source, j.target, j.meridianFrom, j.meridianTo, j.a, j.b);
}

// The world file a transformer reads beside its source and writes beside its target.
std::vector<std::string> TiffWorldFile(const std::string& image, const FormatParams&) {
    return {WorldFilePathFor(image, kTiffWorldEnding)};
}

std::vector<std::string> JpegWorldFile(const std::string& image, const FormatParams&) {
    return {WorldFilePathFor(image, kJpegWorldEnding)};
}

// Leaves `extraReads` and `extraWrites` at their defaults; a format with a companion file sets
// them on the returned handler.
FormatHandler Make(FileType type, const char* name, int (*probe)(const std::string&, const FormatParams&, int&),
                   int (*transform)(TransformJob&, const FormatParams&), SuccessMessage success) {
    FormatHandler h;
    h.type = type;
    h.cliName = name;
    h.probe = probe;
    h.transform = transform;
    h.success = success;
    return h;
}

}  // namespace

void RegisterRasterFormats() {
    FormatHandler tiff =
        Make(kFileTiff, "tiff", ProbeWorldFileEntry, TransformEntry<TransformTiff>, SuccessMessage::Plain);
    // One function serves both lists, since its result depends only on the image path it is given.
    tiff.extraReads = TiffWorldFile;
    tiff.extraWrites = TiffWorldFile;
    RegisterFormat(tiff);
    FormatHandler jpeg =
        Make(kFileJpeg, "jpeg", ProbeWorldFileEntry, TransformEntry<TransformJpeg>, SuccessMessage::Plain);
    jpeg.extraReads = JpegWorldFile;
    jpeg.extraWrites = JpegWorldFile;
    RegisterFormat(jpeg);
    // A grid keeps its corner in its own header, so it names no companion file, and that corner is
    // the one point reported.
    RegisterFormat(Make(kFileGrid, "grid", ProbeGridEntry, TransformEntry<TransformGrid>, SuccessMessage::OnePoint));
}

}  // namespace mx
