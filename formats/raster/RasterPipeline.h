// The run of a raster transformer, whatever the format: where the source lies (its world
// file), the target grid, the checks that come before anything is written (the memory
// the target needs, a grid that is not empty), the plan of the cells to fill and the
// target image in memory, then the target and its world file created, the background,
// and the one pass over the source rows that moves the pixels. A format supplies its
// decoder (header, placement, rows), its encoder and the background of its pixel kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io/Problem.h"
#include "core/run/Job.h"
#include "core/run/Progress.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/WorldFile.h"

namespace mx {

// The source as the format's decoder delivers it, and as the target holds it.
struct RasterLayout {
    uint32_t width = 0, height = 0;
    uint64_t pixelBits = 0;  // of one pixel, in a delivered row and in a target row
    size_t rowBytes = 0;     // of one delivered row
};

// What a format supplies. Every call that fails records the problem in `outcome` (and
// the format's own message for the user, where it has one, as a notice) before it
// returns false.
class RasterFormat {
public:
    virtual ~RasterFormat() = default;

    // What went wrong, and the messages for the user so far; TransformRaster() returns it.
    Outcome outcome;
    // The run's options, its memory limit resolved: TransformRaster() sets them before
    // it opens the source.
    RasterOptions options;

    // The ending of the format's world files.
    virtual const char* WorldEnding() const = 0;
    // Opens the source and reads its header.
    virtual bool OpenSource(const std::string& path, RasterLayout& layout) = 0;
    // Where the source lies: by default its world file.
    virtual bool ReadPlacement(const std::string& path, WorldFile& world);
    // The format's own refusals (pixel kind, codec, storage), and whatever the rows are
    // read with made ready; before the target grid is computed.
    virtual bool CheckSource(const std::string&) { return true; }
    // Creates the target, ready for an image of the grid's size placed by `world`.
    virtual bool CreateTarget(const std::string& path, const TargetGrid& grid, const WorldFile& world) = 0;
    // Paints the background over the whole target image; false when the user asked to stop.
    virtual bool FillBackground(TargetImage& image, ProgressSink* owner) = 0;
    // What delivers the source rows, and what paints a source pixel into `image`.
    virtual RowReader& Reader() = 0;
    virtual PixelPainter& Painter(TargetImage& image) = 0;
    // Encodes the finished image into the target.
    virtual bool WriteTarget(TargetImage& image, ProgressSink* owner) = 0;

protected:
    // Records why `file` failed; false, for `return Fail(...)`.
    bool Fail(const std::string& file, const std::string& why) {
        outcome.Fail(file, 0, why);
        return false;
    }
};

// Moves the job's source into its target through `format` with the job's raster
// options: result 0 on success, 1 on failure with the problem; the format's notices
// either way, and what the move found in job.rasterFigures. Nothing is written before
// every check has passed.
Outcome TransformRaster(TransformJob& job, RasterFormat& format);

// The outline of the source that TransformRaster() maps, moved through `transform` as
// TransformRaster() moves it when it sizes the target: the source opened and placed
// through `format`, nothing else read, nothing written (OutlineFn, core/run/Formats.h).
Outcome MoveRasterOutline(const Transformation& transform, const std::string& source, RasterFormat& format);

// Fills every row of `image` with `pixel` repeated (bytes beyond the last whole pixel
// of a row untouched), as the phase "Initialisieren..." of title "Bitmap". False when
// the user asked to stop.
bool FillWithPixel(TargetImage& image, const std::vector<uint8_t>& pixel, ProgressSink* owner);

// The progress title of every raster phase.
extern const char* const kRasterProgressTitle;

}  // namespace mx
