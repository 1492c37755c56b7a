// The axis-parallel target grid of a raster moved to the neighbouring strip or to, from or
// between UTM zones, and the cell in which each moved source pixel lands: the cell of the
// target's own world file (upper-left centre minX / maxY, the source's pixel sizes) whose
// centre is nearest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/geo/Transformation.h"

namespace mx {

struct TargetGrid {
    double minX = 0, maxX = 0;  // extent of the transformed, sampled outline
    double minY = 0, maxY = 0;
    int32_t columns = 0;  // size of the target image in pixels
    int32_t rows = 0;
    double pixelSizeX = 0;  // the source's pixel sizes, unchanged
    double pixelSizeY = 0;
    // Cells per metre: 1 / pixelSizeX and -1 / pixelSizeY.
    double columnScale = 0;
    double rowScale = 0;
};

// Moves a point to the target strip (the run's transformation, or a stand-in in tests).
using PointTransform = std::function<void(double x, double y, double& xOut, double& yOut)>;

// Samples the outline of the source (upper-left pixel centre x0/y0, pixel sizes px/py,
// H rows, W columns) through the transformation and sizes the target: one row and one
// column more than the rounded extent in pixels. Edges of up to 65,536 pixels are
// sampled at every pixel; longer ones at a fixed number of points plus a search for each
// extreme, so the cost is bounded however large the claimed size. 0 on success; 1 when
// the extent or the size cannot be represented (a transformed value outside
// +-9999999.99, a pixel size of 0, a size beyond 32 bits), with the reason in `why`;
// with a Transformation, also when the image's corners are no coordinates of the source
// system or the moved outline none of the target system (IsPlausibleGk, IsPlausibleIn),
// and, to or from UTM, when the datum shift grid does not cover a point of the outline
// (`why` names the grid and the point). A grid with columns or rows below 1 (a positive
// py) is returned with 0; callers refuse it.
int ComputeTargetGrid(const Transformation& t, double x0, double px, double y0, double py, uint32_t H, uint32_t W,
                      TargetGrid& grid, std::string* why = nullptr);
int ComputeTargetGrid(const PointTransform& transform, double x0, double px, double y0, double py, uint32_t H,
                      uint32_t W, TargetGrid& grid, std::string* why = nullptr);

// Sets columnScale and rowScale from the pixel sizes.
void ComputeScales(TargetGrid& grid);

// The cell whose centre is nearest to a transformed point: column = (x - minX) *
// columnScale + 0.5 and row = (maxY - y) * rowScale + 0.5, each rounded down. A point
// more than half a cell outside the grid gets a column or row outside it; a value that
// does not fit 32 bits (or is not a number) comes out as -1.
void LocateTargetPixel(const TargetGrid& grid, double x, double y, int32_t& row, int32_t& column);

inline bool InsideGrid(const TargetGrid& grid, int32_t row, int32_t column) {
    return row >= 0 && column >= 0 && row < grid.rows && column < grid.columns;
}

}  // namespace mx
