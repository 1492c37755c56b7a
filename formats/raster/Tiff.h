// TIFF images with world files or GeoTIFF tags: 1 bit, colour maps, 8-bit grey and RGB
// (with or without alpha), 16-bit grey; striped or tiled, in any compression libtiff reads.
#pragma once

#include <string>

#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

// The strip of a TIFF image: from its world file, or from its GeoTIFF tags when it has
// no world file.
Outcome ProbeTiff(const std::string& path, int& strip);
Outcome ProbeTiff(const std::string& path, const FormatParams& params, int& strip);

Outcome TransformTiff(TransformJob& job);
// The outline of what the transformer maps, moved (OutlineFn, core/run/Formats.h).
Outcome OutlineTiff(const Transformation& transform, const std::string& source, const FormatParams& params);

}  // namespace mx

namespace mx {

// The messages the TIFF transformer shows itself. A refused pixel format: the first line,
// then what the image has, then the supported forms. A compression libtiff cannot decode:
// the first line, then its number and name.
extern const char* const kTiffUnsupportedImage;
extern const char* const kTiffSupportedForms;
extern const char* const kTiffCompressionMessage;

}  // namespace mx
