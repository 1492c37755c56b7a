// Moving the pixels of a source raster forward into its target grid, shared by the
// TIFF and JPEG transformers: the target image in memory, the memory budget, and the
// forward mapping itself (one transformation per source pixel that changes the target,
// a later source pixel overwriting an earlier one in the same cell).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GkStripTransform.h"
#include "core/Progress.h"
#include "formats/raster/TargetGrid.h"

namespace mx {

// Worker threads for the forward mapping: 0 (the default) uses every core, 1 maps in
// the calling thread only. The result is the same either way.
void SetRasterThreads(int threads);
int RasterThreads();

// The most memory a target image may take: by default nine tenths of what the system
// reports as available (MemAvailable, else the physical memory, within the control
// group's limit). 0 restores the default.
void SetRasterMemoryLimit(uint64_t bytes);
uint64_t RasterMemoryLimit();

// a * b, false on overflow.
bool MultiplyChecked(uint64_t a, uint64_t b, uint64_t& out);

// The whole target image, zero-filled, rows of a fixed number of bytes.
class TargetImage {
public:
    TargetImage() = default;
    ~TargetImage();
    TargetImage(const TargetImage&) = delete;
    TargetImage& operator=(const TargetImage&) = delete;

    // False (with the reason) when the size overflows, exceeds the memory limit or
    // cannot be allocated.
    bool Allocate(uint32_t rows, uint64_t rowBytes, std::string& why);
    uint8_t* Row(uint32_t row) { return data_ + static_cast<size_t>(row) * rowBytes_; }
    size_t RowBytes() const { return rowBytes_; }
    uint32_t Rows() const { return rows_; }

private:
    uint8_t* data_ = nullptr;
    size_t rowBytes_ = 0;
    uint32_t rows_ = 0;
};

// A rough check before the grid is sampled: whether a target of about the source's
// size (rows x rowBytes) could fit the memory limit. Damaged headers that claim
// enormous sizes are refused here, before any work is done.
bool PlausibleRasterSize(uint32_t rows, uint64_t rowBytes, std::string& why);

struct SourceRaster {
    const GkStripTransform* transform = nullptr;  // the run's; must be set
    double x0 = 0, px = 0;  // centre of the upper-left pixel and pixel sizes
    double y0 = 0, py = 0;
    uint32_t width = 0, height = 0;
    size_t rowBytes = 0;  // bytes of one source row as the reader delivers it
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
    // Draws source pixel `column` of `row` into the target cell.
    virtual void Paint(const uint8_t* row, uint32_t column, int32_t targetRow, int32_t targetColumn) = 0;
};

// 8 bits per sample: the first `copyBytes` bytes of the source pixel go to the target
// cell, none beyond the end of the source row or the target row.
class BytePainter : public PixelPainter {
public:
    BytePainter(TargetImage& target, size_t samples, size_t sourceRowBytes, size_t copyBytes)
        : target_(target), samples_(samples), sourceRowBytes_(sourceRowBytes), copyBytes_(copyBytes) {}
    uint32_t NextDrawing(const uint8_t*, uint32_t column, uint32_t) const override { return column; }
    void Paint(const uint8_t* row, uint32_t column, int32_t targetRow, int32_t targetColumn) override;

private:
    TargetImage& target_;
    size_t samples_, sourceRowBytes_, copyBytes_;
};

// Reads every source row, moves each drawing pixel through source.transform and
// LocateTargetPixel and paints it, in source order (rows from the top, columns from the
// left), skipping cells outside the grid. Progress: Update(r) after row r was read.
// False on a read error, when the working buffers cannot be allocated, or when the user
// asked to stop (why is then "stopped by the user").
bool MoveRaster(const SourceRaster& source, const TargetGrid& grid, RowReader& reader, PixelPainter& painter,
                ProgressPhase& progress, std::string& why);

}  // namespace mx
