#include "formats/raster/TargetGrid.h"

#include <algorithm>
#include <cmath>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"
#include "core/geo/Placement.h"
#include "core/geo/Transformation.h"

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
    explicit Extent(double window) : window(window), minX(window), maxX(-window), minY(window), maxY(-window) {}
    double window;
    double minX, maxX;
    double minY, maxY;
    bool outside = false;  // a value fell outside the window of the start bounds

    void Add(double x, double y) {
        if (!(x > -window && x < window && y > -window && y < window)) outside = true;
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    }
};

// The first corner of the rectangle x0..x1 / y0..y1 that lies within the digits of
// `system` but outside the area where it is used, as a clause that says where it lies;
// empty when all four lie there.
std::string CornerOutside(const CoordSystem& system, double x0, double y0, double x1, double y1) {
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (const auto& c : corners)
        if (!IsPlacedIn(system, c[0], c[1]))
            return PlacementText(FormatC(Tr("its corner %.3f / %.3f"), c[0], c[1]), system, c[0], c[1]);
    return std::string();
}

bool AllInRange(const CoordSystem& system, double x0, double y0, double x1, double y1) {
    return IsInRange(system, x0, y0) && IsInRange(system, x1, y0) && IsInRange(system, x0, y1) &&
           IsInRange(system, x1, y1);
}

// The image placed by the world file at x0 / y0 to x1 / y1 lies within the digits of
// `from`: why it is refused when a corner lies outside the area of `from`, else empty.
std::string SourceOutside(const CoordSystem& from, double x0, double y0, double x1, double y1) {
    const std::string where = CornerOutside(from, x0, y0, x1, y1);
    if (where.empty()) return where;
    return FormatC(Tr("the world file places the image at %.3f / %.3f to %.3f / %.3f, outside the area of %s: %s"),
                   x0, y0, x1, y1, from.Name().c_str(), where.c_str());
}

// Why the moved outline is refused when it is no place of `to`, else empty.
std::string TargetOutside(const CoordSystem& to, const TargetGrid& grid) {
    std::string where;
    if (AllInRange(to, grid.minX, grid.minY, grid.maxX, grid.maxY)) {
        where = CornerOutside(to, grid.minX, grid.minY, grid.maxX, grid.maxY);
        if (where.empty()) return where;
    }
    std::string text = FormatC(Tr("the moved image would lie at %.3f / %.3f to %.3f / %.3f, outside %s"), grid.minX,
                               grid.minY, grid.maxX, grid.maxY, to.Name().c_str());
    if (!where.empty()) text += "; " + where;
    return text;
}

}  // namespace

namespace {

int SampleTargetGrid(const PointTransform& transform, double x0, double px, double y0, double py, uint32_t H,
                     uint32_t W, double window, TargetGrid& grid, std::string* why);

// Eastings with the UTM zone in front have eight digits.
constexpr double kPrefixedExtentStart = 99999999.99;

// To, from or between UTM zones: the corners must be coordinates of the source system,
// every sampled point of the outline must be covered by the datum shift grid (the image
// is inside the outline, and the grid's cover is a rectangle of longitudes and
// latitudes), and the moved outline must lie in the target system.
int UtmTargetGrid(const Transformation& t, double x0, double px, double y0, double py, uint32_t H, uint32_t W,
                  TargetGrid& grid, std::string* why) {
    const CoordSystem& from = t.From();
    const CoordSystem& to = t.To();
    const double xEnd = x0 + W * px, yEnd = y0 + H * py;
    grid = TargetGrid();
    if (!AllInRange(from, x0, y0, xEnd, yEnd)) {
        if (why)
            *why = FormatC(Tr("the world file places the image at %.3f / %.3f to %.3f / %.3f, which are no "
                              "coordinates of %s"),
                           x0, y0, xEnd, yEnd, from.Name().c_str());
        return 1;
    }
    if (std::string outside = SourceOutside(from, x0, y0, xEnd, yEnd); !outside.empty()) {
        if (why) *why = outside;
        return 1;
    }
    bool refused = false;
    double refusedX = 0, refusedY = 0;
    auto move = [&](double x, double y, double& xo, double& yo) {
        if (t.Transform(x, y, xo, yo)) return;
        if (!refused) {
            refused = true;
            refusedX = x;
            refusedY = y;
        }
        xo = yo = NAN;
    };
    const int result = SampleTargetGrid(move, x0, px, y0, py, H, W,
                                        to.IsUtm() && to.zonePrefix ? kPrefixedExtentStart : kExtentStart, grid, why);
    if (refused) {
        if (why) *why = FormatC(Tr("the image cannot be moved: %s"), t.RefusalText(refusedX, refusedY).c_str());
        grid.columns = grid.rows = 0;
        return 1;
    }
    if (result != 0) return result;
    if (std::string outside = TargetOutside(to, grid); !outside.empty()) {
        if (why) *why = outside;
        grid.columns = grid.rows = 0;
        return 1;
    }
    return 0;
}

}  // namespace

int ComputeTargetGrid(const Transformation& transformation, double x0, double px, double y0, double py, uint32_t H,
                      uint32_t W, TargetGrid& grid, std::string* why) {
    if (!transformation.Strip()) return UtmTargetGrid(transformation, x0, px, y0, py, H, W, grid, why);
    const GkStripTransform& t = *transformation.Strip();
    // The corners of the image must be coordinates of the source strip, and the moved
    // outline coordinates of the target strip.
    const double xEnd = x0 + W * px, yEnd = y0 + H * py;
    if (!IsPlausibleGk(x0, y0, t.MeridianFrom()) || !IsPlausibleGk(xEnd, yEnd, t.MeridianFrom())) {
        grid = TargetGrid();
        if (why)
            *why = FormatC(Tr("the world file places the image at %.3f / %.3f to %.3f / %.3f, which are no "
                              "Gauss-Krueger coordinates of the %g degree meridian"),
                           x0, y0, xEnd, yEnd, t.MeridianFrom());
        return 1;
    }
    // Within the digits of the strip, the image must also lie where the strip is used.
    if (std::string outside = SourceOutside(transformation.From(), x0, y0, xEnd, yEnd); !outside.empty()) {
        grid = TargetGrid();
        if (why) *why = outside;
        return 1;
    }
    const int result = ComputeTargetGrid([&t](double x, double y, double& xo, double& yo) { t.Transform(x, y, xo, yo); },
                                         x0, px, y0, py, H, W, grid, why);
    if (result != 0) return result;
    if (!IsPlausibleGk(grid.minX, grid.minY, t.MeridianTo()) || !IsPlausibleGk(grid.maxX, grid.maxY, t.MeridianTo())) {
        if (why)
            *why = FormatC(Tr("the moved image would lie at %.3f / %.3f to %.3f / %.3f, outside the %g degree "
                              "meridian's strip"),
                           grid.minX, grid.minY, grid.maxX, grid.maxY, t.MeridianTo());
        grid.columns = grid.rows = 0;
        return 1;
    }
    if (std::string outside = TargetOutside(transformation.To(), grid); !outside.empty()) {
        if (why) *why = outside;
        grid.columns = grid.rows = 0;
        return 1;
    }
    return 0;
}

namespace {

// Edges of up to this many pixels are sampled at every pixel.
constexpr uint32_t kDenseEdge = 1u << 16;

// Adds the moved points of one edge (points 0..n-1 of `at`) to the extent. A longer
// edge costs a fixed number of transformations: every step-th point, and around the
// best of those for each extreme a search for the extreme itself (the moved edge is a
// smooth, gently curved line, so each coordinate has one extreme near the sampled one).
template <class At>
void AddEdge(Extent& e, uint32_t n, const PointTransform& transform, At at) {
    auto moved = [&](uint32_t i, double& tx, double& ty) {
        double x = 0, y = 0;
        at(i, x, y);
        transform(x, y, tx, ty);
        e.Add(tx, ty);
    };
    double tx = 0, ty = 0;
    if (n <= kDenseEdge) {
        for (uint32_t i = 0; i < n; ++i) moved(i, tx, ty);
        return;
    }
    const uint32_t step = (n - 1) / kDenseEdge + 1;
    // Best sampled index for each of: -x (min x), x, -y, y.
    uint32_t best[4] = {0, 0, 0, 0};
    double bestValue[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
    auto consider = [&](uint32_t i, double x, double y) {
        const double v[4] = {-x, x, -y, y};
        for (int k = 0; k < 4; ++k)
            if (v[k] > bestValue[k]) {
                bestValue[k] = v[k];
                best[k] = i;
            }
    };
    for (uint64_t i = 0; i < n; i += step) {
        moved(static_cast<uint32_t>(i), tx, ty);
        consider(static_cast<uint32_t>(i), tx, ty);
    }
    moved(n - 1, tx, ty);
    consider(n - 1, tx, ty);
    for (int k = 0; k < 4; ++k) {
        // Ternary search for the largest value of the k-th measure on the integers.
        uint32_t lo = best[k] >= step ? best[k] - step : 0;
        uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(n - 1, static_cast<uint64_t>(best[k]) + step));
        auto value = [&](uint32_t i) {
            double x = 0, y = 0;
            moved(i, x, y);
            const double v[4] = {-x, x, -y, y};
            return v[k];
        };
        while (hi - lo > 2) {
            const uint32_t m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
            if (value(m1) < value(m2)) lo = m1 + 1;
            else hi = m2 - 1;
        }
        for (uint32_t i = lo; i <= hi; ++i) moved(i, tx, ty);
    }
}

}  // namespace

int ComputeTargetGrid(const PointTransform& transform, double x0, double px, double y0, double py, uint32_t H,
                      uint32_t W, TargetGrid& grid, std::string* why) {
    return SampleTargetGrid(transform, x0, px, y0, py, H, W, kExtentStart, grid, why);
}

namespace {

int SampleTargetGrid(const PointTransform& transform, double x0, double px, double y0, double py, uint32_t H,
                     uint32_t W, double window, TargetGrid& grid, std::string* why) {
    Extent e(window);
    const double xEnd = x0 + W * px;
    const double yEnd = y0 + H * py;
    AddEdge(e, W, transform, [&](uint32_t c, double& x, double& y) {
        x = x0 + c * px;
        y = y0;
    });
    AddEdge(e, W, transform, [&](uint32_t c, double& x, double& y) {
        x = x0 + c * px;
        y = yEnd;
    });
    AddEdge(e, H, transform, [&](uint32_t r, double& x, double& y) {
        x = x0;
        y = yEnd - r * py;
    });
    AddEdge(e, H, transform, [&](uint32_t r, double& x, double& y) {
        x = xEnd;
        y = yEnd - r * py;
    });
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
        return fail(Tr("the moved image leaves the range of seven-digit coordinates (a target strip of two digits?)"));
    int32_t columns = 0, rows = 0;
    if (!CutToInt32((grid.maxX - grid.minX) / (xEnd - x0) * W + 0.5, columns) ||
        !CutToInt32((grid.maxY - grid.minY) / (y0 - yEnd) * H + 0.5, rows) || columns == INT32_MAX ||
        rows == INT32_MAX)
        return fail(Tr("the world file gives no usable target size (a pixel size of 0, or far too many pixels)"));
    grid.columns = columns + 1;
    grid.rows = rows + 1;
    ComputeScales(grid);
    return 0;
}

}  // namespace

void ComputeScales(TargetGrid& grid) {
    grid.columnScale = 1.0 / grid.pixelSizeX;
    grid.rowScale = -1.0 / grid.pixelSizeY;
}

void LocateTargetPixel(const TargetGrid& grid, double x, double y, int32_t& row, int32_t& column) {
    if (!CutToInt32(std::floor((x - grid.minX) * grid.columnScale + 0.5), column)) column = -1;
    if (!CutToInt32(std::floor((grid.maxY - y) * grid.rowScale + 0.5), row)) row = -1;
}

}  // namespace mx
