#include "formats/raster/TargetGrid.h"

#include <cmath>

#include "core/CNumber.h"
#include "core/GkStripTransform.h"

namespace mx {
namespace {

// The extent search starts from these bounds; transformed values must lie strictly
// between them (Rechtswerte of one-digit strips).
constexpr double kExtentStart = 9999999.99;

// Cut towards zero to 32 bits; false when the value does not fit (or is NaN).
bool CutToInt32(double v, int32_t& out) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

struct Extent {
    double minX = kExtentStart, maxX = -kExtentStart;
    double minY = kExtentStart, maxY = -kExtentStart;
    bool outside = false;  // a value fell outside the window of the start bounds

    void Add(double x, double y) {
        if (!(x > -kExtentStart && x < kExtentStart && y > -kExtentStart && y < kExtentStart)) outside = true;
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    }
};

}  // namespace

int ComputeTargetGrid(const GkStripTransform& t, double x0, double px, double y0, double py, uint32_t H, uint32_t W,
                      TargetGrid& grid, std::string* why) {
    return ComputeTargetGrid([&t](double x, double y, double& xo, double& yo) { t.Transform(x, y, xo, yo); }, x0,
                             px, y0, py, H, W, grid, why);
}

int ComputeTargetGrid(const PointTransform& transform, double x0, double px, double y0, double py, uint32_t H,
                      uint32_t W, TargetGrid& grid, std::string* why) {
    Extent e;
    const double xEnd = x0 + W * px;
    const double yEnd = y0 + H * py;
    double tx = 0, ty = 0;
    for (uint32_t c = 0; c < W; ++c) {
        transform(x0 + c * px, y0, tx, ty);
        e.Add(tx, ty);
        transform(x0 + c * px, yEnd, tx, ty);
        e.Add(tx, ty);
    }
    for (uint32_t r = 0; r < H; ++r) {
        transform(x0, yEnd - r * py, tx, ty);
        e.Add(tx, ty);
        transform(xEnd, yEnd - r * py, tx, ty);
        e.Add(tx, ty);
    }
    grid = TargetGrid();
    grid.minX = e.minX;
    grid.maxX = e.maxX;
    grid.minY = e.minY;
    grid.maxY = e.maxY;
    grid.pixelSizeX = px;
    grid.pixelSizeY = py;
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        grid.columns = grid.rows = 0;
        return 1;
    };
    if (e.outside)
        return fail("the moved image leaves the range of seven-digit coordinates (a target strip of two digits?)");
    int32_t columns = 0, rows = 0;
    if (!CutToInt32((grid.maxX - grid.minX) / (xEnd - x0) * W + 0.5, columns) ||
        !CutToInt32((grid.maxY - grid.minY) / (y0 - yEnd) * H + 0.5, rows) || columns == INT32_MAX ||
        rows == INT32_MAX)
        return fail("the world file gives no usable target size (a pixel size of 0, or far too many pixels)");
    grid.columns = columns + 1;
    grid.rows = rows + 1;
    ComputeScales(grid);
    return 0;
}

void ComputeScales(TargetGrid& grid) {
    grid.columnScale = grid.columns / (grid.maxX - grid.minX);
    grid.rowScale = grid.rows / (grid.maxY - grid.minY);
}

void LocateTargetPixel(const TargetGrid& grid, double x, double y, int32_t& row, int32_t& column) {
    if (!CutToInt32((x - grid.minX) * grid.columnScale + 0.5, column)) column = -1;
    if (!CutToInt32((grid.maxY - y) * grid.rowScale + 0.5, row)) row = -1;
}

}  // namespace mx
