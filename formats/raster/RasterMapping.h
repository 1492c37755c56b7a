// Moving the pixels of a source raster into its target grid, shared by the TIFF and
// JPEG transformers: the target image in memory, the memory budget, and the mapping.
//
// Forward: each source pixel lands in the target cell nearest to its moved centre, a
// later source pixel overwriting an earlier one in the same cell. The target grid keeps
// the source's pixel size while the image turns by a small angle, so a few cells inside
// the image are reached by no source pixel. They are filled backwards: such a cell
// whose centre, moved back to the source strip, lies within half a pixel of the
// source's outer pixel centres takes the source pixel nearest to that point. A reached
// cell is never changed by the filling; cells outside the image keep the background.
// Which cells are reached depends only on the geometry, so the cells to fill and the
// source pixels they take are known before any pixel is read (PlanFill), and the one
// pass over the source rows (MoveRaster) paints both.
//
// Both directions are exact, but not every pixel is moved through the series: along a
// row the moved position is a smooth function of the column, so it is moved exactly at
// every K-th column and interpolated in between. A proven bound on the interpolation
// error (SpanErrorBound) decides per pixel: an interpolated position farther than the
// bound from every cell border lies in the same cell as the exactly moved one; only the
// others are moved exactly. The cells, their order and so the target bytes are those of
// moving every pixel exactly, which RasterOptions::exact (or MERIDIAX_EXACT_RASTER=1 in
// the environment) still does. The same holds for moves to, from and between UTM zones,
// with the move through the datum shift grid (or EPSG's Helmert transformation) in place
// of the series and a bound of its own; a span whose end has no moved point (beyond the
// grid or the transformation's area of use) is served by shorter lines, of a half, a
// quarter, ... of its length, that end where there is one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/geo/GkStripTransform.h"
#include "core/geo/UtmTransform.h"
#include "core/run/Job.h"
#include "core/run/Progress.h"
#include "formats/raster/TargetGrid.h"

namespace mx {

// The worker threads of a run's forward mapping in exact mode (interpolated, the mapping
// runs in the calling thread): options.threads, or one per core (at most 16) for 0.
int RasterThreads(const RasterOptions& options);

// Whether a run moves every drawing pixel through the series: options.exact, or the
// environment's MERIDIAX_EXACT_RASTER.
bool RasterExact(const RasterOptions& options);

// The most a moved coordinate (Rechtswert or Hochwert, metres) computed by `transform`
// can differ from the straight line between the moved ends of a span of `spanMetres`
// along a source row, for source points with Rechtswerte in [xMin, xMax] and Hochwerte
// in [yMin, yMax]; the rounding of the series at both ends and in between is included.
// Infinity outside the domain where the bound is proven (more than 600 km from the
// source meridian, Hochwerte outside 0..8300 km, a span beyond 10 km).
double SpanErrorBound(const GkStripTransform& transform, double xMin, double xMax, double yMin, double yMax,
                      double spanMetres);

// The same for a move to, from or between UTM zones: the points are eastings and
// northings of transform.From(). Infinity outside the domain where it is proven (as
// above, from the source's meridian), for a datum shift grid of more than one subgrid,
// and for a datum change that gives no slopes (DatumChange::SmoothSlopes).
double SpanErrorBound(const UtmTransform& transform, double xMin, double xMax, double yMin, double yMax,
                      double spanMetres);

// The most memory a run's target image may take: options.memoryLimit, or for 0 what the
// system can give (AvailableRasterMemory of the process's control group).
uint64_t RasterMemoryLimit(const RasterOptions& options);

// Nine tenths of what the system reports as available (MemAvailable, else the physical
// memory), and no more than the room the control group whose files are in `cgroupFolder`
// leaves below its limit (memory.max): the limit less what the group uses besides the
// file cache the kernel gives back first (memory.current less inactive_file of
// memory.stat), but never less than a quarter of the limit, so that a group whose cache
// fills it still moves images its limit can hold.
uint64_t AvailableRasterMemory(const std::string& cgroupFolder = "/sys/fs/cgroup");

// a * b, false on overflow.
bool MultiplyChecked(uint64_t a, uint64_t b, uint64_t& out);

// The whole target image, zero-filled, rows of a fixed number of bytes.
class TargetImage {
public:
    TargetImage() = default;
    ~TargetImage();
    TargetImage(const TargetImage&) = delete;
    TargetImage& operator=(const TargetImage&) = delete;

    // False (with the reason) when the size overflows, exceeds the memory limit (bytes)
    // or cannot be allocated.
    bool Allocate(uint32_t rows, uint64_t rowBytes, uint64_t limit, std::string& why);
    uint8_t* Row(uint32_t row) { return data_ + static_cast<size_t>(row) * rowBytes_; }
    size_t RowBytes() const { return rowBytes_; }
    uint32_t Rows() const { return rows_; }

private:
    uint8_t* data_ = nullptr;
    size_t rowBytes_ = 0;
    uint32_t rows_ = 0;
};

// A rough check before the grid is sampled: whether a target of about the source's
// size (rows x rowBytes) could fit the memory limit (bytes). Damaged headers that claim
// enormous sizes are refused here, before any work is done.
bool PlausibleRasterSize(uint32_t rows, uint64_t rowBytes, uint64_t limit, std::string& why);

// Whether the whole target image (rows x rowBytes) fits the memory limit (bytes);
// checked as soon as the target grid is known, before anything is written.
bool TargetFitsMemory(uint32_t rows, uint64_t rowBytes, uint64_t limit, std::string& why);

struct SourceRaster {
    const GkStripTransform* transform = nullptr;  // the run's strip change; or
    const UtmTransform* utm = nullptr;            // the run's move to, from or between UTM zones
    double x0 = 0, px = 0;  // centre of the upper-left pixel and pixel sizes
    double y0 = 0, py = 0;
    uint32_t width = 0, height = 0;
    size_t rowBytes = 0;  // bytes of one source row as the reader delivers it
    RasterOptions options;            // the run's (a memory limit of 0: the system's)
    RasterFigures* figures = nullptr;  // where PlanFill and MoveRaster note what they found
};

// A source pixel and the target cell it lands in.
struct TargetCell {
    uint32_t column;
    int32_t row;
    int32_t targetColumn;
};

// `count` neighbouring source pixels from `column` on that land in neighbouring cells of
// one target row, from `targetColumn` on.
struct TargetRun {
    uint32_t column;
    uint32_t count;
    int32_t row;
    int32_t targetColumn;
};

// Delivers the source rows, top to bottom, each exactly once.
class RowReader {
public:
    virtual ~RowReader() = default;
    // Reads source row `row` into `buffer` (rowBytes bytes). False on a read error,
    // with the reason in `why`.
    virtual bool ReadRow(uint32_t row, uint8_t* buffer, std::string& why) = 0;
};

// What a source pixel does to the target.
class PixelPainter {
public:
    virtual ~PixelPainter() = default;
    // The first column in [column, end) whose pixel changes the target, or end. Called
    // from several threads at once: it may only read the row.
    virtual uint32_t NextDrawing(const uint8_t* row, uint32_t column, uint32_t end) const = 0;
    // For a drawing pixel `column`: the end of the drawing pixels that follow it, at most
    // `end`. Read only, like NextDrawing; by default asks NextDrawing pixel by pixel.
    virtual uint32_t DrawingEnd(const uint8_t* row, uint32_t column, uint32_t end) const {
        uint32_t e = column + 1;
        while (e < end && NextDrawing(row, e, e + 1) == e) ++e;
        return e;
    }
    // Draws source pixel `column` of `row` into the target cell.
    virtual void Paint(const uint8_t* row, uint32_t column, int32_t targetRow, int32_t targetColumn) = 0;
    // The same as Paint for each pixel of the run, in order.
    virtual void PaintRun(const uint8_t* row, const TargetRun& run) {
        for (uint32_t k = 0; k < run.count; ++k) Paint(row, run.column + k, run.row, run.targetColumn + k);
    }
    // True when the target does not depend on the order in which pixels are painted
    // (every drawing pixel writes the same value to its cell): MoveRaster may then paint
    // a few rows at a time, column band by column band, so that the cells written stay
    // in the processor's caches.
    virtual bool OrderFree() const { return false; }
    // True when drawing pixels that are neighbours (of the eight) must stay connected in
    // the target: where two of them land in cells that are not neighbours, the cells on
    // the straight way between them are painted with the later one as well. Only for
    // order-free painters.
    virtual bool KeepsConnected() const { return false; }
};

// Whole bytes per pixel: the `pixelBytes` bytes of the source pixel go to the target
// cell, none beyond the end of the source row or the target row.
class BytePainter : public PixelPainter {
public:
    BytePainter(TargetImage& target, size_t pixelBytes, size_t sourceRowBytes)
        : target_(target), pixelBytes_(pixelBytes), sourceRowBytes_(sourceRowBytes) {}
    uint32_t NextDrawing(const uint8_t*, uint32_t column, uint32_t) const override { return column; }
    uint32_t DrawingEnd(const uint8_t*, uint32_t, uint32_t end) const override { return end; }
    void Paint(const uint8_t* row, uint32_t column, int32_t targetRow, int32_t targetColumn) override;
    void PaintRun(const uint8_t* row, const TargetRun& run) override;

private:
    TargetImage& target_;
    size_t pixelBytes_, sourceRowBytes_;
};

// The cells that the forward mapping leaves and the source pixels they take, grouped by
// source row: each entry a run of `count` neighbouring cells of target row `row` from
// `targetColumn` on, taking the pixels of the source row from `column` on.
class FillPlan {
public:
    // The runs of source row `row`.
    const TargetRun* begin(uint32_t row) const { return runs_.data() + first_[row]; }
    const TargetRun* end(uint32_t row) const { return runs_.data() + first_[row + 1]; }
    uint64_t Cells() const { return cells_; }
    bool Empty() const { return runs_.empty(); }

private:
    friend bool PlanFill(const SourceRaster&, const TargetGrid&, uint64_t, FillPlan&, ProgressPhase&, std::string&);
    std::vector<TargetRun> runs_;
    std::vector<uint64_t> first_;  // per source row, and one beyond the last
    uint64_t cells_ = 0;
};

// Finds the cells of `grid` that no source pixel reaches and that lie inside the image,
// and the source pixel each of them takes. Its working memory (one bit per cell while
// it runs, the plan itself afterwards) must fit the memory limit besides `reserved`
// bytes (the target image). Progress: Update(r) for source row r, then Update(height +
// i) for target row i. False when the memory does not suffice or the user asked to stop.
bool PlanFill(const SourceRaster& source, const TargetGrid& grid, uint64_t reserved, FillPlan& plan,
              ProgressPhase& progress, std::string& why);

// Reads every source row, moves each drawing pixel to its cell (as the strip change and
// LocateTargetPixel put it) and paints it, in source order (rows from the top, columns from the
// left), skipping cells outside the grid. With a fill plan, the drawing pixels among
// those the plan names for a row are painted into their cells as well. Progress:
// Update(r) after row r was read. False on a read error, when the working buffers cannot
// be allocated, or when the user asked to stop (why is then "stopped by the user").
bool MoveRaster(const SourceRaster& source, const TargetGrid& grid, RowReader& reader, PixelPainter& painter,
                ProgressPhase& progress, std::string& why, const FillPlan* fill = nullptr);

// The outer border of a source raster's outer pixels, moved (sampled densely along each
// side): whether a point of the target system lies inside the moved raster.
class MovedOutline {
public:
    explicit MovedOutline(const SourceRaster& source);
    bool Contains(double x, double y) const;

private:
    std::vector<double> xs_, ys_;
};

// The reverse mapping of a grid of values: the centre of every cell of `grid` moved back
// into `source`, target row by target row from the top, each taking the source pixel
// nearest to its moved-back centre (within half a pixel of the outer pixel centres),
// with the proven-bound interpolation of the forward mapping. `row(i, runs)` gets the
// runs of target row i in column order: `count` cells from target column `column` on
// take source row `row`, columns from `targetColumn` on; cells named by no run lie
// outside the source. A cell whose centre has no moved-back point fails the mapping
// (false, the cell and the transformation's reason in `why`) unless it lies outside the
// moved source anyway. Also false when `row` returns false or the user asked to stop.
// Progress: Update(i) before target row i.
bool MapCellsBack(const SourceRaster& source, const TargetGrid& grid, ProgressPhase& progress,
                  const std::function<bool(uint32_t, const std::vector<TargetRun>&)>& row, std::string& why);

}  // namespace mx
