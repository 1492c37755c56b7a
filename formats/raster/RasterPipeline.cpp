/*
 * Takes one raster job from opened source to encoded target, leaving everything that depends on
 * the file type to the RasterFormat it is given. TransformRaster passes what it learns from stage
 * to stage: layout and placement give the grid, the grid gives row size, fill plan and image, and
 * the image is painted and then encoded. Problems gather in the format's outcome, which is moved
 * out to the caller at the end, so a format object serves one run. MoveRasterOutline takes only
 * the first steps, up to the grid.
 */
#include "formats/raster/RasterPipeline.h"

#include <cstring>

#include "core/io/Problem.h"
#include "core/io/Translate.h"

namespace mx {

const char* const kRasterProgressTitle = TrMark("Bitmap");

bool RasterFormat::ReadPlacement(const std::string& path, WorldFile& world) {
    outcome.Take(ReadWorldFile(FindWorldFile(path, WorldEnding()), world));
    return outcome.Ok();
}

Outcome MoveRasterOutline(const Transformation& transform, const std::string& source, RasterFormat& format) {
    RasterLayout layout;
    WorldFile world;
    if (!format.OpenSource(source, layout) || !format.ReadPlacement(source, world)) {
        Outcome out = std::move(format.outcome);
        // A format may return false without having set a result, and the caller must still see a
        // failure.
        if (out.result == 0) out.result = 1;
        return out;
    }
    TargetGrid grid;
    std::string why;
    if (ComputeTargetGrid(transform, world.upperLeftX, world.pixelSizeX, world.upperLeftY, world.pixelSizeY,
                          layout.height, layout.width, grid, &why) != 0)
        return Problem{source, 0, why};
    return Outcome();
}

bool FillWithPixel(TargetImage& image, const std::vector<uint8_t>& pixel, ProgressSink* owner) {
    ProgressPhase fill(owner, kRasterProgressTitle, TrMark("Initializing..."), image.Rows());
    for (uint32_t r = 0; r < image.Rows(); ++r) {
        if (!fill.Update(r)) return false;
        uint8_t* row = image.Row(r);
        if (pixel.size() == 1) {
            std::memset(row, pixel[0], image.RowBytes());
        } else {
            // Stops before a pixel that would cross the row's end: 3-byte pixels in a 10-byte row
            // go to 0, 3 and 6, and byte 9 stays as it was. The pixel must hold at least one byte,
            // or p would not advance.
            for (size_t p = 0; p + pixel.size() <= image.RowBytes(); p += pixel.size())
                std::memcpy(row + p, pixel.data(), pixel.size());
        }
    }
    return true;
}

namespace {

// The target grid of the placed source, and whether the target image it needs can be
// held: all known before anything is written. The problem when not.
Problem PlanTarget(const TransformJob& job, const WorldFile& world, const RasterLayout& layout, uint64_t limit,
                   TargetGrid& grid, uint64_t& rowBytes) {
    std::string why;
    if (ComputeTargetGrid(job.transform, world.upperLeftX, world.pixelSizeX, world.upperLeftY, world.pixelSizeY,
                          layout.height, layout.width, grid, &why) != 0)
        return Problem{job.source, 0, why};
    // Must come before the casts to unsigned below, where a negative count would turn into a huge
    // one.
    if (grid.columns < 1 || grid.rows < 1)
        return Problem{job.source, 0, Tr("the world file gives an empty target grid (a positive y pixel size?)")};
    // Widened to 64 bits before multiplying, then rounded up to whole bytes: 10 columns of 1 bit
    // take (10 + 7) / 8 = 2 bytes.
    rowBytes = (static_cast<uint64_t>(grid.columns) * layout.pixelBits + 7) / 8;
    if (!TargetFitsMemory(static_cast<uint32_t>(grid.rows), rowBytes, limit, why)) return Problem{job.source, 0, why};
    return Problem();
}

// The result borrows from `job` (the figures, and what Strip() and Utm() return), so the job must
// outlive it.
SourceRaster RasterOf(TransformJob& job, const RasterOptions& options, const WorldFile& world,
                      const RasterLayout& layout) {
    SourceRaster raster;
    raster.options = options;
    raster.figures = &job.rasterFigures;
    raster.transform = job.transform.Strip();
    raster.utm = job.transform.Utm();
    raster.x0 = world.upperLeftX;
    raster.px = world.pixelSizeX;
    raster.y0 = world.upperLeftY;
    raster.py = world.pixelSizeY;
    raster.width = layout.width;
    raster.height = layout.height;
    raster.rowBytes = layout.rowBytes;
    return raster;
}

}  // namespace

Outcome TransformRaster(TransformJob& job, RasterFormat& format) {
    // One memory limit for every check of the run, whatever the system's use does meanwhile.
    format.options = job.raster;
    format.options.memoryLimit = RasterMemoryLimit(job.raster);
    job.rasterFigures = RasterFigures();
    job.rasterFigures.memoryLimit = format.options.memoryLimit;
    // A failure with the format's notices, and its problem where it recorded one.
    auto failed = [&format](Problem problem = Problem()) {
        Outcome out = std::move(format.outcome);
        // A problem passed in replaces the one the format recorded; without one, the format's own
        // stands.
        if (problem) out.problem = std::move(problem);
        if (out.result == 0) out.result = 1;
        return out;
    };
    RasterLayout layout;
    WorldFile world;
    if (!format.OpenSource(job.source, layout) || !format.ReadPlacement(job.source, world) ||
        !format.CheckSource(job.source))
        return failed();
    TargetGrid grid;
    uint64_t rowBytes = 0;
    if (Problem p = PlanTarget(job, world, layout, format.options.memoryLimit, grid, rowBytes)) return failed(p);

    const SourceRaster raster = RasterOf(job, format.options, world, layout);
    const auto rows = static_cast<uint32_t>(grid.rows);
    TargetImage image;
    FillPlan fill;
    std::string why;
    {
        // PlanFill counts source rows first and target rows after them, so 1000 source and 1200
        // target rows make 2200 steps.
        ProgressPhase prepare(job.owner, kRasterProgressTitle, TrMark("Preparing..."),
                              static_cast<long>(uint64_t{layout.height} + rows));
        // The image is not allocated yet, so its size is passed as reserved and the plan has to
        // fit beside it.
        if (!PlanFill(raster, grid, rows * rowBytes, fill, prepare, why) ||
            !image.Allocate(rows, rowBytes, format.options.memoryLimit, why))
            return failed(Problem{job.source, 0, why});
        job.rasterFigures.targetBytes = uint64_t{rows} * rowBytes;
    }

    // Pixel sizes and number style carry over from the source; only the upper-left position is
    // new, taken from the grid's smallest x and largest y.
    const WorldFile targetWorld{world.pixelSizeX, world.pixelSizeY, grid.minX, grid.maxY, world.lineEnd,
                                  world.decimalSeparator};
    if (!format.CreateTarget(job.target, grid, targetWorld)) return failed();
    format.outcome.Take(WriteWorldFile(WorldFilePathFor(job.target, format.WorldEnding()), targetWorld));
    if (!format.outcome.Ok()) return failed();
    // Has to precede the move, since cells that no pixel is painted into keep what is written
    // here.
    if (!format.FillBackground(image, job.owner)) return failed(Problem{job.source, 0, Tr("stopped by the user")});
    {
        ProgressPhase move(job.owner, kRasterProgressTitle, TrMark("Transforming..."), layout.height);
        if (!MoveRaster(raster, grid, format.Reader(), format.Painter(image), move, why, &fill))
            return failed(Problem{job.source, 0, why});
    }
    if (!format.WriteTarget(image, job.owner)) return failed();
    return std::move(format.outcome);
}

}  // namespace mx
