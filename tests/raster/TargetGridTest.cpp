#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/geo/GkStripTransform.h"
#include "tests/support/TestSupport.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"

namespace mx {
namespace {

// A stand-in transformation that scales the coordinates, so that the extent is known.
PointTransform Scaled(double sx, double sy) {
    return [sx, sy](double x, double y, double& xo, double& yo) {
        xo = x * sx;
        yo = y * sy;
    };
}

TEST(TargetGrid, OnePixelSourceSamplesFourPoints) {
    std::vector<std::pair<double, double>> seen;
    PointTransform record = [&](double x, double y, double& xo, double& yo) {
        seen.emplace_back(x, y);
        xo = x;
        yo = y;
    };
    TargetGrid g;
    ASSERT_EQ(ComputeTargetGrid(record, 100.0, 2.0, 500.0, -2.0, 1, 1, g), 0);
    const std::vector<std::pair<double, double>> expected = {{100, 500}, {100, 498}, {100, 498}, {102, 498}};
    EXPECT_EQ(seen, expected);
}

TEST(TargetGrid, SizeRoundsTheExtentAndAddsOneRowAndColumn) {
    // 1000 x 800 pixels of 1 m; the stand-in stretches the outline to 1000.4 x 800.6 m.
    TargetGrid g;
    ASSERT_EQ(ComputeTargetGrid(Scaled(1000.4 / 1000.0, 800.6 / 800.0), 0.0, 1.0, 800.0, -1.0, 800, 1000, g), 0);
    EXPECT_NEAR(g.maxX - g.minX, 1000.4, 1e-9);
    EXPECT_NEAR(g.maxY - g.minY, 800.6, 1e-9);
    EXPECT_EQ(g.columns, 1001);
    EXPECT_EQ(g.rows, 802);
    EXPECT_EQ(g.pixelSizeX, 1.0);
    EXPECT_EQ(g.pixelSizeY, -1.0);
    // Cells are placed by the pixel size the target's world file states.
    EXPECT_DOUBLE_EQ(g.columnScale, 1.0 / g.pixelSizeX);
    EXPECT_DOUBLE_EQ(g.rowScale, -1.0 / g.pixelSizeY);
}

TEST(TargetGrid, ExtremesLandInTheFirstRowAndColumn) {
    TargetGrid g;
    ASSERT_EQ(ComputeTargetGrid(Scaled(1.0, 1.0), 10.0, 1.0, 50.0, -1.0, 40, 30, g), 0);
    int32_t row = -5, column = -5;
    LocateTargetPixel(g, g.minX, g.maxY, row, column);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(column, 0);
    // Outside by less than half a cell is still nearest to cell 0; by more, outside.
    LocateTargetPixel(g, g.minX - 0.4 / g.columnScale, g.maxY + 0.4 / g.rowScale, row, column);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 0);
    LocateTargetPixel(g, g.minX - 0.6 / g.columnScale, g.maxY + 0.6 / g.rowScale, row, column);
    EXPECT_EQ(column, -1);
    EXPECT_EQ(row, -1);
    LocateTargetPixel(g, g.minX - 5.0, 1e30, row, column);
    EXPECT_FALSE(InsideGrid(g, row, column));
    LocateTargetPixel(g, NAN, NAN, row, column);
    EXPECT_FALSE(InsideGrid(g, row, column));
}

TEST(TargetGrid, UnusableWorldFilesGiveNoGrid) {
    TargetGrid g;
    std::string why;
    // A pixel size of 0.
    EXPECT_EQ(ComputeTargetGrid(Scaled(1, 1), 3500000.0, 0.0, 5600000.0, -1.0, 10, 10, g, &why), 1);
    EXPECT_FALSE(why.empty());
    // A positive y pixel size gives no rows.
    EXPECT_EQ(ComputeTargetGrid(Scaled(1, 1), 3500000.0, 1.0, 5600000.0, 1.0, 10, 10, g), 0);
    EXPECT_LT(g.rows, 1);
    // Rechtswerte beyond seven digits (a target strip of two digits).
    EXPECT_EQ(ComputeTargetGrid(Scaled(1, 1), 10500000.0, 1.0, 5600000.0, -1.0, 10, 10, g, &why), 1);
    EXPECT_NE(why.find("seven-digit"), std::string::npos);
}

// The real strip change 3 -> 4: the outline turns, so the target grows by a few pixels;
// every source pixel of ordinary shape lands inside, and the corner pixel in column 0
// or row 0 of the side it leads.
TEST(TargetGrid, StripChangeGrowsTheGridAndKeepsEveryPixelInside) {
    ASSERT_EQ(InitStripTransform(9.0, 12.0, kBesselA, kBesselB), 0);
    const double x0 = 3560001.0, y0 = 5700001.0, px = 2.0, py = -2.0;
    const uint32_t W = 300, H = 200;
    TargetGrid g;
    ASSERT_EQ(ComputeTargetGrid(mx::test::Strips(3, 4), x0, px, y0, py, H, W, g), 0);
    EXPECT_GT(g.columns, static_cast<int32_t>(W));
    EXPECT_GT(g.rows, static_cast<int32_t>(H));
    EXPECT_LT(g.columns, static_cast<int32_t>(W) + 20);
    EXPECT_LT(g.rows, static_cast<int32_t>(H) + 20);
    EXPECT_GT(g.minX, 4000000.0);

    // PROJ agrees on where the upper-left pixel goes.
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx,
                         "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
                         "+step +proj=tmerc +ellps=bessel +lon_0=12 +x_0=4500000 +k=1");
    ASSERT_NE(pj, nullptr);
    PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(x0, y0, 0, 0));
    proj_destroy(pj);
    proj_context_destroy(ctx);
    double tx = 0, ty = 0;
    TransformPoint(x0, y0, tx, ty);
    EXPECT_NEAR(tx, c.xy.x, 1e-3);
    EXPECT_NEAR(ty, c.xy.y, 1e-3);

    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t col = 0; col < W; ++col) {
            TransformPoint(x0 + col * px, y0 + r * py, tx, ty);
            int32_t row = 0, column = 0;
            LocateTargetPixel(g, tx, ty, row, column);
            ASSERT_TRUE(InsideGrid(g, row, column)) << r << "," << col;
        }
    int32_t row = 0, column = 0;
    TransformPoint(x0, y0, tx, ty);
    LocateTargetPixel(g, tx, ty, row, column);
    EXPECT_TRUE(row == 0 || column == 0);
}

TEST(TargetImage, SizesBeyondMemoryOrSixtyFourBitsAreRefused) {
    TargetImage image;
    std::string why;
    EXPECT_FALSE(image.Allocate(UINT32_MAX, UINT64_MAX / 2, UINT64_MAX, why));
    EXPECT_FALSE(why.empty());
    const uint64_t limit = 1 << 20;
    why.clear();
    EXPECT_FALSE(image.Allocate(1025, 1024, limit, why));
    EXPECT_NE(why.find("MB"), std::string::npos);
    EXPECT_FALSE(PlausibleRasterSize(4096, 4096, limit, why));
    EXPECT_TRUE(image.Allocate(1024, 1024, limit, why)) << why;
    EXPECT_EQ(image.Row(1023)[1023], 0);
    EXPECT_EQ(RasterMemoryLimit(RasterOptions{0, false, limit}), limit);
    EXPECT_GT(RasterMemoryLimit(RasterOptions()), 1u << 20);
}

// The memory a control group leaves, from its files: a group whose use (its file cache
// counted) exceeds its limit still leaves room, and what it leaves never exceeds the
// limit or what the system has.
struct CgroupCase {
    const char* name;
    const char* max;
    uint64_t current, inactiveFile;
    uint64_t expectedRoom;  // before the nine tenths; 0: the group sets no bound
};

class CgroupMemory : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupMemory, LeavesTheRoomBelowItsLimit) {
    const CgroupCase& c = GetParam();
    test::TempDir group;
    test::WriteFileBytes(group.File("memory.max"), std::string(c.max) + "\n");
    test::WriteFileBytes(group.File("memory.current"), std::to_string(c.current) + "\n");
    test::WriteFileBytes(group.File("memory.stat"), "anon 1000\nfile 5000\ninactive_file " +
                                                        std::to_string(c.inactiveFile) + "\nactive_file 7\n");
    test::TempDir none;
    const uint64_t system = AvailableRasterMemory(none.Path());
    const uint64_t got = AvailableRasterMemory(group.Path());
    EXPECT_GT(got, 0u);
    const uint64_t expected = c.expectedRoom ? std::min(system, c.expectedRoom / 10 * 9) : system;
    // MemAvailable moves a little between the two readings.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 64.0 * 1024 * 1024) << c.name;
    EXPECT_LE(got, c.expectedRoom ? c.expectedRoom : UINT64_MAX);
}

constexpr uint64_t kMiB = 1024 * 1024;
INSTANTIATE_TEST_SUITE_P(
    Table, CgroupMemory,
    ::testing::Values(CgroupCase{"Unlimited", "max", 900 * kMiB, 0, 0},
                      CgroupCase{"RoomLeft", "1073741824", 256 * kMiB, 0, 768 * kMiB},
                      CgroupCase{"CacheGivesBack", "1073741824", 1000 * kMiB, 500 * kMiB, 524 * kMiB},
                      CgroupCase{"UseAboveTheLimit", "1073741824", 1100 * kMiB, 0, 256 * kMiB},
                      CgroupCase{"UseAtTheLimit", "1073741824", 1024 * kMiB, 0, 256 * kMiB}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mx

namespace mx {
namespace {

// However long the edges, the outline costs a fixed number of transformations, and the
// extreme of a curved edge is still found exactly.
TEST(TargetGrid, LongEdgesCostAFixedNumberOfTransformations) {
    long calls = 0;
    constexpr double kApex = 1234567891.0;  // the top edge bulges highest at this column
    PointTransform bulge = [&](double x, double y, double& xo, double& yo) {
        ++calls;
        xo = x;
        const double d = (x - kApex) * 1e-6;
        yo = y - d * d;
    };
    TargetGrid g;
    std::string why;
    ComputeTargetGrid(bulge, 0.0, 1.0, 1e6, -1.0, 3, 2147483647u, g, &why);
    EXPECT_LT(calls, 400000);
    EXPECT_EQ(g.maxY, 1e6);
    EXPECT_EQ(g.minX, 0.0);
    EXPECT_EQ(g.maxX, 2147483647.0);
}

// Just beyond the length sampled at every pixel, the strip change's outline comes out
// as sampling every pixel gives it.
TEST(TargetGrid, SampledLongEdgesGiveTheFullExtent) {
    ASSERT_EQ(InitStripTransform(9.0, 12.0, kBesselA, kBesselB), 0);
    const double x0 = 3420000.5, y0 = 5910000.5, px = 0.5, py = -0.5;
    const uint32_t W = 300001, H = 70001;
    PointTransform exact = [](double x, double y, double& xo, double& yo) { TransformPoint(x, y, xo, yo); };
    TargetGrid sampled;
    ASSERT_EQ(ComputeTargetGrid(exact, x0, px, y0, py, H, W, sampled), 0);
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    auto add = [&](double x, double y) {
        double tx, ty;
        TransformPoint(x, y, tx, ty);
        minX = std::min(minX, tx);
        maxX = std::max(maxX, tx);
        minY = std::min(minY, ty);
        maxY = std::max(maxY, ty);
    };
    for (uint32_t c = 0; c < W; ++c) {
        add(x0 + c * px, y0);
        add(x0 + c * px, y0 + H * py);
    }
    for (uint32_t r = 0; r < H; ++r) {
        add(x0, y0 + H * py - r * py);
        add(x0 + W * px, y0 + H * py - r * py);
    }
    EXPECT_EQ(sampled.minX, minX);
    EXPECT_EQ(sampled.maxX, maxX);
    EXPECT_EQ(sampled.minY, minY);
    EXPECT_EQ(sampled.maxY, maxY);
}

}  // namespace
}  // namespace mx
