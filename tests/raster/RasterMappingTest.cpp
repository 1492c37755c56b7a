// The interpolated forward mapping against the exact one: the bound on the
// interpolation error, and whole images mapped both ways.
#include <gtest/gtest.h>

#include <stdexcept>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/geo/GkStripTransform.h"
#include "core/geo/Transformation.h"
#include "core/geo/UtmTransform.h"
#include "formats/raster/Jpeg.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/Tiff.h"
#include "formats/raster/WorldFile.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/TestSupport.h"

namespace mx {
namespace {

using test::Kept;

// Rechtswert of a point `east` metres east of strip `strip`'s meridian.
double Rechts(int strip, double east) { return strip * 1000000.0 + 500000.0 + east; }

// A random place and pixel size as users have them: strips 2 to 5 moved either way,
// on the side of the strip towards the target strip (often near the strip edge, about
// 100 km out), Hochwerte across Germany, pixels from 0.1 m to 100 m. Images up to 100 km
// wide stay inside both strips and where both are used.
struct Placement {
    int from = 3, to = 4;
    double x0 = 0, y0 = 0, px = 1, py = -1;
};

Placement RandomPlacement(std::mt19937_64& rng, bool wholeDomain = false) {
    std::uniform_int_distribution<int> strip(2, 5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Placement p;
    p.from = strip(rng);
    p.to = p.from == 2 ? 3 : p.from == 5 ? 4 : p.from + (unit(rng) < 0.5 ? -1 : 1);
    const double towards = p.to - p.from;
    // Measured towards the target: the image's far edge from the target at most 90 km
    // beyond the source meridian (4.4 degrees from the target's at 55 N), its near edge
    // at most 280 km out (4.4 degrees from the source's), both where the strips are used.
    constexpr double kWidth = 102000.0;
    const double low = towards > 0 ? -90000.0 : -90000.0 + kWidth, high = towards > 0 ? 280000.0 - kWidth : 280000.0;
    double east = towards * (low + (high - low) * unit(rng));
    if (unit(rng) < 0.5) east = towards * (90000.0 + 20000.0 * unit(rng));
    p.x0 = Rechts(p.from, east);
    p.y0 = 5200000.0 + 900000.0 * unit(rng);
    if (wholeDomain) {
        // Anywhere the bound claims to hold: up to 590 km out, from the equator to 8290 km.
        p.x0 = Rechts(p.from, -590000.0 + 1180000.0 * unit(rng));
        p.y0 = 8290000.0 * unit(rng);
    }
    p.px = std::pow(10.0, -1.0 + 3.0 * unit(rng));  // 0.1 .. 100 m
    p.py = -p.px * (unit(rng) < 0.7 ? 1.0 : 0.5 + unit(rng));
    return p;
}

GkStripTransform Strips(int from, int to) { return *GkStripTransform::ForStrips(from, to); }

class SpanBound : public ::testing::Test {};

// A span of `span` pixels of `px` metres along a row from (x0, y0) under `t`: the largest
// distance between a moved pixel and the straight line between the moved ends, beside the
// bound SpanErrorBound() gives; `failure` says which point had no result.
struct SpanError {
    double worst = 0, bound = 0;
    std::string failure;
};
SpanError MeasureSpan(const UtmTransform& t, double x0, double y0, double px, uint32_t span) {
    SpanError out;
    const double xEnd = x0 + span * px;
    out.bound = SpanErrorBound(t, x0, xEnd, y0, y0, span * px);
    double ax, ay, bx, by;
    if (!std::isfinite(out.bound)) out.failure = "no finite bound";
    else if (!t.Transform(x0, y0, ax, ay)) out.failure = t.RefusalText(x0, y0);
    else if (!t.Transform(xEnd, y0, bx, by)) out.failure = t.RefusalText(xEnd, y0);
    for (uint32_t c = 1; c < span && out.failure.empty(); ++c) {
        double x, y;
        if (!t.Transform(x0 + c * px, y0, x, y)) {
            out.failure = t.RefusalText(x0 + c * px, y0);
            break;
        }
        const double f = static_cast<double>(c) / span;
        out.worst = std::max({out.worst, std::fabs(ax + (bx - ax) * f - x), std::fabs(ay + (by - ay) * f - y)});
    }
    return out;
}

// `n` random spans of up to 10 km along rows starting within `dx` east and `dy` north of
// (x0, y0), pixels of 0.1 m to 100 m: the bound holds at every pixel of every span (a
// test failure otherwise). Returns the largest error / bound over spans longer than
// `longer` metres.
double WorstRatioOverRandomSpans(const UtmTransform& t, const char* what, std::mt19937_64& rng, int n, double x0,
                                 double y0, double dx, double dy, double longer) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double worstRatio = 0;
    for (int i = 0; i < n; ++i) {
        const double x = x0 + dx * unit(rng), y = y0 + dy * unit(rng);
        const double px = std::pow(10.0, -1.0 + 3.0 * unit(rng));
        uint32_t span = 8u << (i % 8);
        while (span > 8 && span * px > 10000.0) span /= 2;
        const SpanError e = MeasureSpan(t, x, y, px, span);
        EXPECT_TRUE(e.failure.empty()) << e.failure << " (x0 " << x << " y0 " << y << " px " << px << ")";
        EXPECT_LE(e.worst, e.bound) << what << " x0 " << x << " y0 " << y << " px " << px << " span " << span;
        if (!e.failure.empty() || !(e.worst <= e.bound)) return worstRatio;
        if (span * px > longer) worstRatio = std::max(worstRatio, e.worst / e.bound);
    }
    return worstRatio;
}

// Over many spans the straight line between the exactly moved ends stays within the
// bound at every pixel in between, and the bound is not far above the worst error seen
// where the curvature (not the rounding) dominates.
TEST_F(SpanBound, HoldsEverywhereAndIsNotFarAboveTheError) {
    std::mt19937_64 rng(20261216);
    double worstRatioCurved = 0;  // measured / bound, over spans where curvature dominates
    int curvedSpans = 0;
    for (int i = 0; i < 4000; ++i) {
        const Placement p = RandomPlacement(rng);
        const auto t = Strips(p.from, p.to);
        uint32_t span = 8u << (i % 8);  // 8 .. 1024 columns, at most 10 km
        while (span > 8 && span * p.px > 10000.0) span /= 2;
        const double xEnd = p.x0 + span * p.px;
        const double bound = SpanErrorBound(t, p.x0, xEnd, p.y0, p.y0, span * p.px);
        ASSERT_TRUE(std::isfinite(bound)) << p.x0 << " " << p.y0 << " " << p.px;
        GkRowTerms row;
        t.PrepareRow(p.y0, row);
        double ax, ay, bx, by;
        t.TransformInRow(row, p.x0, ax, ay);
        t.TransformInRow(row, xEnd, bx, by);
        double worst = 0;
        const uint32_t step = std::max(1u, span / 64);
        for (uint32_t c = 1; c < span; c += step) {
            double x, y;
            t.TransformInRow(row, p.x0 + c * p.px, x, y);
            const double f = static_cast<double>(c) / span;
            worst = std::max({worst, std::fabs(ax + (bx - ax) * f - x), std::fabs(ay + (by - ay) * f - y)});
        }
        ASSERT_LE(worst, bound) << "strip " << p.from << "->" << p.to << " x0 " << p.x0 << " y0 " << p.y0 << " px "
                                << p.px << " span " << span;
        if (span * p.px > 2000.0) {
            ++curvedSpans;
            worstRatioCurved = std::max(worstRatioCurved, worst / bound);
        }
    }
    ASSERT_GT(curvedSpans, 100);
    // The bound is proven with generous factors; it should still be within about an
    // order of magnitude of the largest error actually met.
    EXPECT_GT(worstRatioCurved, 1.0 / 12.0);
    std::printf("worst error / bound over %d curved spans: %.3f\n", curvedSpans, worstRatioCurved);
}

// The same to, from and between UTM zones, where the datum shift grid's bilinear cells
// put kinks into the moved row: the bound holds at every pixel of every span, and is
// not far above the worst error seen.
TEST_F(SpanBound, HoldsToAndFromUtm) {
    struct Move {
        CoordSystem from, to;
        double x0, y0;  // a place in the grid's cover; spans start up to 80 km east and 300 km north of it
    } const moves[] = {
        {CoordSystem::Gk(3), CoordSystem::Utm(32), 3440000.0, 5300000.0},
        {CoordSystem::Gk(2), CoordSystem::Utm(32), 2520000.0, 5450000.0},
        {CoordSystem::Gk(4), CoordSystem::Utm(33), 4420000.0, 5300000.0},
        {CoordSystem::Gk(5), CoordSystem::Utm(33, true), 5380000.0, 5750000.0},
        {CoordSystem::Utm(32), CoordSystem::Gk(3), 440000.0, 5300000.0},
        {CoordSystem::Utm(33, true), CoordSystem::Gk(4), 33300000.0, 5300000.0},
        {CoordSystem::Utm(32), CoordSystem::Utm(33), 600000.0, 5300000.0},
        {CoordSystem::Utm(33), CoordSystem::Utm(32, true), 300000.0, 5300000.0},
    };
    std::mt19937_64 rng(20261218);
    double worstRatio = 0;
    for (const Move& move : moves) {
        std::string why;
        const auto t = UtmTransform::Make(move.from, move.to, "", why);
        ASSERT_TRUE(t) << why;
        const std::string what = move.from.Name() + " -> " + move.to.Name();
        worstRatio = std::max(worstRatio, WorstRatioOverRandomSpans(*t, what.c_str(), rng, 300, move.x0, move.y0,
                                                                    80000.0, 300000.0, 500.0));
        if (HasFailure()) return;
    }
    // The kinks are bounded by the spread of the shift's slopes over the whole grid; the
    // bound should still be within a few dozen times the largest error met.
    EXPECT_GT(worstRatio, 1.0 / 40.0);
    std::printf("worst error / bound over spans beyond 500 m: %.3f\n", worstRatio);
}

// The same for EPSG's Helmert transformations, both ways, within their areas of use: the
// bound holds at every pixel of every span and is not far above the worst error seen.
TEST_F(SpanBound, HoldsForHelmertTransformations) {
    struct Move {
        CoordSystem from, to;
        const char* grid;
        double x0, y0, dy;  // spans start up to 80 km east and dy north of x0 / y0
    } const moves[] = {
        {CoordSystem::Gk(3, Datum::Pulkovo83), CoordSystem::Utm(32), "", 3570000.0, 5570000.0, 400000.0},
        {CoordSystem::Gk(4, Datum::Pulkovo83), CoordSystem::Utm(33), "", 4420000.0, 5570000.0, 400000.0},
        {CoordSystem::Gk(5, Datum::Pulkovo83), CoordSystem::Utm(33, true), "", 5380000.0, 5570000.0, 400000.0},
        {CoordSystem::Gk(3, Datum::Pulkovo83, 6), CoordSystem::Utm(33), "", 3380000.0, 5570000.0, 400000.0},
        {CoordSystem::Utm(33), CoordSystem::Gk(4, Datum::Pulkovo83), "", 300000.0, 5570000.0, 400000.0},
        {CoordSystem::Utm(32), CoordSystem::Gk(3, Datum::Pd83), "helmert", 580000.0, 5570000.0, 120000.0},
        {CoordSystem::Gk(4, Datum::Rd83), CoordSystem::Utm(33), "helmert", 4500000.0, 5570000.0, 120000.0},
    };
    std::mt19937_64 rng(20270104);
    double worstRatio = 0;
    for (const Move& move : moves) {
        std::string why;
        const auto t = UtmTransform::Make(move.from, move.to, move.grid, why);
        ASSERT_TRUE(t) << why;
        ASSERT_TRUE(t->Change() && !t->Grid());
        const std::string what = move.from.Name() + " -> " + move.to.Name();
        worstRatio = std::max(worstRatio, WorstRatioOverRandomSpans(*t, what.c_str(), rng, 200, move.x0, move.y0,
                                                                    80000.0, move.dy, 2000.0));
        if (HasFailure()) return;
    }
    // Without kinks the error is the rows' curvature, as for the strip change.
    EXPECT_GT(worstRatio, 1.0 / 12.0);
    std::printf("worst error / bound over spans beyond 2 km: %.3f\n", worstRatio);
}

// Images of 42/83 moved to UTM and back, and of PD/83 by its Helmert transformation,
// also near the east edge of the area of use: the proven bound serves them (few pixels
// moved exactly, at the edge too, where the spans that end beyond it are served by
// shorter lines that end inside), and the bytes are those of moving every pixel exactly.
TEST(HelmertImages, InterpolatedGiveTheBytesOfThePixelByPixelPath) {
    struct Case {
        const char* name;
        CoordSystem from, to;
        const char* grid;
        double x0, y0, px;
        uint32_t width = 400;
    } const cases[] = {
        {"42/83 strip 4 to UTM 33", CoordSystem::Gk(4, Datum::Pulkovo83), CoordSystem::Utm(33), "", 4512345.5,
         5712345.5, 0.4},
        {"UTM 33 to 42/83 strip 4", CoordSystem::Utm(33), CoordSystem::Gk(4, Datum::Pulkovo83), "", 312345.5,
         5712345.5, 1.3},
        // 15.035 to 15.039 degrees east, about 100 m from the end of the area at 15.04:
        // the spans of 1024 pixels end beyond it, and so does the half span, so a chain of
        // shorter lines serves each row.
        {"42/83 zone 3 to UTM 33 at the east edge", CoordSystem::Gk(3, Datum::Pulkovo83, 6), CoordSystem::Utm(33), "",
         3502450.0, 5652300.0, 0.7},
        // Its east border 1 m from it, and the same in UTM 33 moved back: the last lines of
        // the chains are a few pixels long.
        {"42/83 zone 3 to UTM 33 a metre from the east edge", CoordSystem::Gk(3, Datum::Pulkovo83, 6),
         CoordSystem::Utm(33), "", 3502527.25, 5652300.0, 0.7},
        {"UTM 33 to 42/83 zone 3 a metre from the east edge", CoordSystem::Utm(33),
         CoordSystem::Gk(3, Datum::Pulkovo83, 6), "", 502399.75, 5649897.0, 0.7},
        // 1.3 km from it.
        {"42/83 zone 3 to UTM 33 near the east edge", CoordSystem::Gk(3, Datum::Pulkovo83, 6), CoordSystem::Utm(33),
         "", 3501270.0, 5652300.0, 0.4},
        // 250 m wide, 36 m from it: the rows' third spans end beyond it, their half spans
        // inside.
        {"42/83 zone 3 to UTM 33 at the east edge, wide", CoordSystem::Gk(3, Datum::Pulkovo83, 6),
         CoordSystem::Utm(33), "", 3502520.0, 5652300.0, 0.1, 2500},
        {"PD/83 strip 4 to UTM 32", CoordSystem::Gk(4, Datum::Pd83), CoordSystem::Utm(32), "helmert", 4412345.5,
         5650000.5, 2.0},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto t = Transformation::Make(c.from, c.to, c.grid, why);
        ASSERT_TRUE(t) << why;
        const std::string source = dir.File("h.tif");
        test::TiffSpec spec;
        spec.width = c.width;
        spec.height = 300;
        spec.samples = 1;
        spec.photometric = 1;
        spec.pixel = [](uint32_t col, uint32_t row, uint32_t) {
            const uint64_t h = (col * 0x9E3779B97F4A7C15ull) ^ (row * 0xC2B2AE3D27D4EB4Full);
            return static_cast<uint8_t>((h >> 29) ^ (h >> 41));
        };
        test::WriteTiff(source, spec);
        test::WriteWorld(WorldFilePathFor(source, kTiffWorldEnding), c.px, -c.px, c.x0, c.y0);
        std::string bytes[2], world[2];
        RasterFigures figures[2];
        for (int exact = 0; exact < 2; ++exact) {
            RasterOptions raster;
            raster.exact = exact == 1;
            const std::string target = dir.File("h" + std::to_string(exact) + ".tif");
            TransformJob job{*t, source, target, {}, nullptr, 0, raster, {}};
            ASSERT_EQ(Kept(TransformTiff(job)), 0) << test::Reason();
            figures[exact] = job.rasterFigures;
            bytes[exact] = test::ReadFileBytes(target);
            world[exact] = test::ReadFileBytes(WorldFilePathFor(target, kTiffWorldEnding));
        }
        EXPECT_GT(figures[0].span, 0u);
        EXPECT_LT(figures[0].exact, figures[0].mapped / 10);
        EXPECT_LT(figures[0].planExact, figures[0].planMapped / 10);
        EXPECT_EQ(figures[1].exact, figures[1].mapped);
        EXPECT_TRUE(bytes[0] == bytes[1]);
        EXPECT_EQ(world[0], world[1]);
    }
}

TEST_F(SpanBound, RefusesPointsOutsideItsDomain) {
    const auto t = Strips(3, 4);
    const double x = Rechts(3, 0), y = 5800000.0;
    EXPECT_TRUE(std::isfinite(SpanErrorBound(t, x, x + 100, y, y, 100)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(t, Rechts(3, 700000), Rechts(3, 700100), y, y, 100)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(t, x, x + 100, -10, y, 100)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(t, x, x + 100, y, 9500000.0, 100)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(t, x, x + 100, y, y, 50000)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(t, std::nan(""), x, y, y, 100)));

    std::string why;
    const auto utm = UtmTransform::Make(CoordSystem::Gk(3), CoordSystem::Utm(32), "", why);
    ASSERT_TRUE(utm) << why;
    EXPECT_TRUE(std::isfinite(SpanErrorBound(*utm, x, x + 100, y, y, 100)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(*utm, Rechts(3, 700000), Rechts(3, 700100), y, y, 100)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(*utm, x, x + 100, y, 9500000.0, 100)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(*utm, x, x + 100, y, y, 50000)));
    EXPECT_TRUE(std::isinf(SpanErrorBound(*utm, std::nan(""), x, y, y, 100)));
}

// Reads rows of nothing; the painter records every cell in the order it is painted.
struct NullReader : RowReader {
    bool ReadRow(uint32_t, uint8_t*, std::string&) override { return true; }
};

struct Recorder : PixelPainter {
    std::vector<uint32_t> skip;  // every skip-th column does not draw (0: all draw)
    std::vector<TargetCell> painted;
    uint32_t NextDrawing(const uint8_t*, uint32_t column, uint32_t end) const override {
        while (column < end && !skip.empty() && column % skip[0] == 0) ++column;
        return column;
    }
    uint32_t DrawingEnd(const uint8_t*, uint32_t column, uint32_t end) const override {
        while (column < end && (skip.empty() || column % skip[0] != 0)) ++column;
        return column;
    }
    void Paint(const uint8_t*, uint32_t column, int32_t targetRow, int32_t targetColumn) override {
        painted.push_back(TargetCell{column, targetRow, targetColumn});
    }
};

struct MappedRun {
    std::vector<TargetCell> cells;
    RasterFigures stats;
};

// `placed`: the target grid as a run finds it, the image lying where both strips are
// used; otherwise sized without that check (an image the runs refuse, for the mapping
// alone).
MappedRun MapWith(const Placement& p, uint32_t width, uint32_t height, bool exact, int threads, uint32_t skip,
                  bool placed = true) {
    const GkStripTransform t = Strips(p.from, p.to);
    TargetGrid grid;
    if (placed)
        EXPECT_EQ(ComputeTargetGrid(t, p.x0, p.px, p.y0, p.py, height, width, grid), 0);
    else
        EXPECT_EQ(ComputeTargetGrid([&t](double x, double y, double& xo, double& yo) { t.Transform(x, y, xo, yo); },
                                    p.x0, p.px, p.y0, p.py, height, width, grid),
                  0);
    SourceRaster s;
    s.transform = &t;
    s.x0 = p.x0;
    s.px = p.px;
    s.y0 = p.y0;
    s.py = p.py;
    s.width = width;
    s.height = height;
    s.rowBytes = 1;
    NullReader reader;
    Recorder painter;
    if (skip) painter.skip.push_back(skip);
    s.options.exact = exact;
    s.options.threads = threads;
    RasterFigures figures;
    s.figures = &figures;
    ProgressPhase progress;
    std::string why;
    EXPECT_TRUE(MoveRaster(s, grid, reader, painter, progress, why)) << why;
    return MappedRun{painter.painted, figures};
}

bool SameCells(const std::vector<TargetCell>& a, const std::vector<TargetCell>& b, std::string& first) {
    if (a.size() != b.size()) {
        first = "count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].column != b[i].column || a[i].row != b[i].row || a[i].targetColumn != b[i].targetColumn) {
            first = "cell " + std::to_string(i);
            return false;
        }
    return true;
}

// A painter that throws on one worker's slice (a pixel kind it cannot read, memory it
// cannot get): the mapping's workers hand the exception to the calling thread, which
// throws it once every worker is done, with one thread or several.
struct ThrowingPainter : Recorder {
    uint32_t NextDrawing(const uint8_t* row, uint32_t column, uint32_t end) const override {
        if (column > 150) throw std::runtime_error("cannot read this pixel");
        return Recorder::NextDrawing(row, column, end);
    }
};

TEST(MoveRaster, AnExceptionOfAWorkerReachesTheCaller) {
    const Placement p{3, 4, 3560001.0, 5700001.0, 2.0, -2.0};
    const GkStripTransform t = Strips(p.from, p.to);
    TargetGrid grid;
    ASSERT_EQ(ComputeTargetGrid(t, p.x0, p.px, p.y0, p.py, 300, 300, grid), 0);
    for (int threads : {1, 4}) {
        SourceRaster s;
        s.transform = &t;
        s.x0 = p.x0;
        s.px = p.px;
        s.y0 = p.y0;
        s.py = p.py;
        s.width = 300;
        s.height = 300;
        s.rowBytes = 1;
        s.options.exact = true;
        s.options.threads = threads;
        NullReader reader;
        ThrowingPainter painter;
        ProgressPhase progress;
        std::string why;
        EXPECT_THROW(MoveRaster(s, grid, reader, painter, progress, why), std::runtime_error) << threads;
    }
}

// Many random rows mapped exactly (by one thread or several) and interpolated: the same
// cells in the same order, all pixels or only some drawing.
TEST_F(SpanBound, RandomImagesMapToTheSameCellsInTheSameOrder) {
    std::mt19937_64 rng(4711);
    uint64_t mapped = 0, exactPath = 0;
    for (int i = 0; i < 120; ++i) {
        const Placement p = RandomPlacement(rng);
        const uint32_t width = std::min<uint32_t>(16 + static_cast<uint32_t>(rng() % 3000),
                                                  16 + static_cast<uint32_t>(100000.0 / p.px));
        const uint32_t height = 1 + static_cast<uint32_t>(rng() % 6);
        const uint32_t skip = i % 3 == 0 ? 3 + static_cast<uint32_t>(rng() % 5) : 0;
        const MappedRun exact = MapWith(p, width, height, true, 1 + i % 3, skip);
        ASSERT_EQ(exact.stats.exact, exact.stats.mapped);
        const MappedRun fast = MapWith(p, width, height, false, 1 + i % 3, skip);
        std::string where;
        ASSERT_TRUE(SameCells(exact.cells, fast.cells, where))
            << where << ": strip " << p.from << "->" << p.to << " x0 " << p.x0 << " y0 " << p.y0 << " px " << p.px
            << " py " << p.py << " " << width << "x" << height;
        EXPECT_GT(fast.stats.span, 0u);
        mapped += fast.stats.mapped;
        exactPath += fast.stats.exact;
    }
    // Nearly every pixel takes the interpolated path.
    EXPECT_LT(static_cast<double>(exactPath), 0.02 * static_cast<double>(mapped));
}

// In the far north the bound is not proven: every pixel is moved exactly.
TEST_F(SpanBound, OutsideTheProvenDomainEveryPixelIsExact) {
    Placement p;
    p.from = 3;
    p.to = 4;
    p.x0 = Rechts(3, 50000.0);
    p.y0 = 9000000.0;  // beyond the 8300 km of the bound, and far beyond where runs move images
    p.px = 2;
    p.py = -2;
    const MappedRun fast = MapWith(p, 500, 3, false, 1, 0, false);
    EXPECT_EQ(fast.stats.span, 0u);
    EXPECT_EQ(fast.stats.exact, fast.stats.mapped);
}

// Whole files both ways: the target image and its world file are the same bytes.
struct FileCase {
    const char* name;
    bool jpeg;
    uint16_t bits, samples, photometric, compression;
};

// A palette image of 4 or 8 bits (indices from `seed`) with a 16-colour map.
void WritePaletteTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bits, uint16_t compression,
                      uint64_t seed) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    std::vector<uint16_t> red(1u << bits), green(1u << bits), blue(1u << bits);
    for (size_t i = 0; i < red.size(); ++i) {
        red[i] = static_cast<uint16_t>(65535 - i * 4000 % 65536);
        green[i] = static_cast<uint16_t>(i * 2500 % 65536);
        blue[i] = static_cast<uint16_t>(i * 7000 % 65536);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    const uint32_t perByte = 8u / bits;
    std::vector<uint8_t> row((width + perByte - 1) / perByte);
    for (uint32_t r = 0; r < height; ++r) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t c = 0; c < width; ++c) {
            const uint64_t h = (c * 0x9E3779B97F4A7C15ull) ^ (r * 0xC2B2AE3D27D4EB4Full) ^ seed;
            const unsigned index = static_cast<unsigned>((h >> 33) % 16) & ((1u << bits) - 1);
            row[c / perByte] = static_cast<uint8_t>(row[c / perByte] | index << (8 - bits * (c % perByte + 1)));
        }
        TIFFWriteScanline(t, row.data(), r, 0);
    }
    TIFFClose(t);
}

class ExactAndFastFiles : public ::testing::TestWithParam<FileCase> {
protected:
    test::TempDir dir;
};

TEST_P(ExactAndFastFiles, GiveIdenticalBytes) {
    const FileCase& fc = GetParam();
    std::mt19937_64 rng(99 + fc.bits * 7 + fc.samples + (fc.jpeg ? 1000 : 0));
    const std::string ext = fc.jpeg ? "jpg" : "tif";
    const char* worldEnding = fc.jpeg ? kJpegWorldEnding : kTiffWorldEnding;
    for (int i = 0; i < 6; ++i) {
        const Placement p = RandomPlacement(rng);
        const uint32_t width = 40 + static_cast<uint32_t>(rng() % 400);
        const uint32_t height = 20 + static_cast<uint32_t>(rng() % 200);
        const std::string source = dir.File("q" + std::to_string(i) + "." + ext);
        if (fc.jpeg) {
            test::JpegSpec spec;
            spec.width = width;
            spec.height = height;
            spec.components = fc.samples;
            test::WriteJpeg(source, spec);
        } else if (fc.photometric == PHOTOMETRIC_PALETTE) {
            WritePaletteTiff(source, width, height, fc.bits, fc.compression, rng());
        } else {
            test::TiffSpec spec;
            spec.width = width;
            spec.height = height;
            spec.bits = fc.bits;
            spec.samples = fc.samples;
            spec.photometric = fc.photometric;
            spec.compression = fc.compression;
            const uint64_t seed = rng();
            spec.pixel = [seed](uint32_t c, uint32_t r, uint32_t s) {
                const uint64_t h = (c * 0x9E3779B97F4A7C15ull) ^ (r * 0xC2B2AE3D27D4EB4Full) ^ (s * 77) ^ seed;
                return static_cast<uint8_t>((h >> 29) ^ (h >> 41));
            };
            test::WriteTiff(source, spec);
        }
        test::WriteWorld(WorldFilePathFor(source, worldEnding), p.px, p.py, p.x0, p.y0);
        std::string bytes[2], world[2];
        for (int exact = 0; exact < 2; ++exact) {
            RasterOptions raster;
            raster.exact = exact == 1;
            RasterFigures figures;
            const std::string target = dir.File("z" + std::to_string(i) + "-" + std::to_string(exact) + "." + ext);
            const Outcome rc =
                Kept(test::RunTransform(fc.jpeg ? TransformJpeg : TransformTiff, nullptr, source, target, p.from * 3.0,
                                        p.to * 3.0, raster, &figures));
            ASSERT_EQ(rc, 0) << fc.name << " " << i;
            bytes[exact] = test::ReadFileBytes(target);
            world[exact] = test::ReadFileBytes(WorldFilePathFor(target, worldEnding));
            if (exact == 0) {
                EXPECT_GT(figures.span, 0u);
            }
        }
        EXPECT_TRUE(bytes[0] == bytes[1]) << fc.name << " image " << i;
        EXPECT_EQ(world[0], world[1]) << fc.name << " image " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExactAndFastFiles,
                         ::testing::Values(FileCase{"rgb", false, 8, 3, 2, 1}, FileCase{"grey", false, 8, 1, 1, 1},
                                           FileCase{"bilevel", false, 1, 1, 0, 1},
                                           FileCase{"group4", false, 1, 1, 0, 4},
                                           FileCase{"palette8Lzw", false, 8, 1, 3, 5},
                                           FileCase{"palette4", false, 4, 1, 3, 1},
                                           FileCase{"jpegRgb", true, 8, 3, 2, 1},
                                           FileCase{"jpegGrey", true, 8, 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// 1-bit images of black stretches of every length (from single pixels to several
// machine words, at every bit offset), widths that end inside a byte, one of them
// thousands of pixels wide and over a hundred rows tall: the target has black in
// every cell where a black source pixel lands (each pixel moved on its own through the
// series) and in every cell that no pixel reaches and whose centre, moved back, is
// nearest to a black pixel; elsewhere it is white, but for cells between the cells of
// neighbouring black pixels that landed apart.
struct BilevelFileCase {
    const char* name;
    uint16_t photometric, compression;
};

class BilevelFiles : public ::testing::TestWithParam<BilevelFileCase> {
protected:
    test::TempDir dir;
};

TEST_P(BilevelFiles, BlackCellsAreThoseOfTheBlackPixels) {
    const BilevelFileCase& fc = GetParam();
    const bool blackIsOne = fc.photometric == PHOTOMETRIC_MINISWHITE;
    std::mt19937_64 rng(4711 + fc.photometric * 10 + fc.compression);
    for (int i = 0; i < 4; ++i) {
        Placement p = RandomPlacement(rng);
        // The first image is wide and tall enough to be painted in several bands of
        // columns and several blocks of rows.
        const bool large = i == 0;
        const auto draw = [&rng](uint32_t from, uint32_t range) { return from + static_cast<uint32_t>(rng() % range); };
        const uint32_t width = large ? draw(4500, 2000) : draw(65, 600);
        const uint32_t height = large ? draw(130, 20) : draw(10, 60);
        // Pixels small enough for the image to stay within 50 km, inside both strips.
        const double shrink = std::min(1.0, 50000.0 / (width * std::fabs(p.px)));
        p.px *= shrink;
        p.py *= shrink;
        // Per row, alternating white and black stretches of random lengths up to 200.
        std::vector<std::vector<bool>> black(height, std::vector<bool>(width, false));
        for (auto& row : black) {
            bool on = rng() % 2 == 0;
            for (uint32_t c = 0; c < width;) {
                const uint32_t n = 1 + static_cast<uint32_t>(rng() % (rng() % 4 == 0 ? 200 : 6));
                for (uint32_t k = c; k < std::min(width, c + n); ++k) row[k] = on;
                c += n;
                on = !on;
            }
        }
        const std::string source = dir.File("b" + std::to_string(i) + ".tif");
        test::TiffSpec spec;
        spec.width = width;
        spec.height = height;
        spec.bits = 1;
        spec.samples = 1;
        spec.photometric = fc.photometric;
        spec.compression = fc.compression;
        spec.pixel = [&black, blackIsOne](uint32_t c, uint32_t r, uint32_t) {
            return static_cast<uint8_t>(black[r][c] == blackIsOne ? 1 : 0);
        };
        test::WriteTiff(source, spec);
        test::WriteWorld(WorldFilePathFor(source, kTiffWorldEnding), p.px, p.py, p.x0, p.y0);
        const std::string target = dir.File("t" + std::to_string(i) + ".tif");
        ASSERT_EQ(Kept(test::RunTransform(TransformTiff, nullptr, source, target, p.from * 3.0, p.to * 3.0)), 0);

        const GkStripTransform t = Strips(p.from, p.to);
        TargetGrid grid;
        ASSERT_EQ(ComputeTargetGrid(t, p.x0, p.px, p.y0, p.py, height, width, grid), 0);
        std::vector<std::vector<bool>> expected(grid.rows, std::vector<bool>(grid.columns, false));
        std::vector<std::vector<bool>> reached = expected, between = expected;
        std::vector<std::vector<std::pair<int32_t, int32_t>>> cellOf(
            height, std::vector<std::pair<int32_t, int32_t>>(width));
        for (uint32_t r = 0; r < height; ++r)
            for (uint32_t c = 0; c < width; ++c) {
                double x = 0, y = 0;
                t.Transform(p.x0 + c * p.px, p.y0 + r * p.py, x, y);
                int32_t tr = 0, tc = 0;
                LocateTargetPixel(grid, x, y, tr, tc);
                cellOf[r][c] = {tr, tc};
                if (!InsideGrid(grid, tr, tc)) continue;
                reached[tr][tc] = true;
                if (black[r][c]) expected[tr][tc] = true;
            }
        // Neighbouring black pixels whose cells are not neighbours: the cells between.
        for (uint32_t r = 0; r < height; ++r)
            for (uint32_t c = 0; c < width; ++c) {
                if (!black[r][c]) continue;
                for (const auto& [dr, dc] : {std::pair{0, 1}, {1, -1}, {1, 0}, {1, 1}}) {
                    const int64_t nr = int64_t{r} + dr, nc = int64_t{c} + dc;
                    if (nr >= height || nc < 0 || nc >= width || !black[nr][nc]) continue;
                    const auto [ar, ac] = cellOf[r][c];
                    const auto [br, bc] = cellOf[nr][nc];
                    for (int32_t i = std::min(ar, br); i <= std::max(ar, br); ++i)
                        for (int32_t j = std::min(ac, bc); j <= std::max(ac, bc); ++j)
                            if (InsideGrid(grid, i, j)) between[i][j] = true;
                }
            }
        // Cells no pixel reaches take the pixel nearest their moved-back centre.
        const GkStripTransform back = Strips(p.to, p.from);
        for (int32_t r = 0; r < grid.rows; ++r)
            for (int32_t c = 0; c < grid.columns; ++c) {
                if (reached[r][c]) continue;
                double x = 0, y = 0;
                back.Transform(grid.minX + c * grid.pixelSizeX, grid.maxY + r * grid.pixelSizeY, x, y);
                const double sc = std::floor((x - p.x0) / p.px + 0.5), sr = std::floor((y - p.y0) / p.py + 0.5);
                if (sc >= 0 && sr >= 0 && sc < width && sr < height &&
                    black[static_cast<uint32_t>(sr)][static_cast<uint32_t>(sc)])
                    expected[r][c] = true;
            }
        test::Raster out;
        ASSERT_TRUE(test::ReadTiff(target, out));
        ASSERT_EQ(out.width, static_cast<uint32_t>(grid.columns));
        ASSERT_EQ(out.height, static_cast<uint32_t>(grid.rows));
        for (uint32_t r = 0; r < out.height; ++r)
            for (uint32_t c = 0; c < out.width; ++c) {
                const bool isBlack = out.Bit(c, r) == blackIsOne;
                if (expected[r][c] || !between[r][c]) {
                    ASSERT_EQ(isBlack, expected[r][c])
                        << fc.name << " image " << i << ", target cell " << c << ", " << r;
                }
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BilevelFiles,
                         ::testing::Values(BilevelFileCase{"whiteIsZero", PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
                                           BilevelFileCase{"whiteIsZeroGroup4", PHOTOMETRIC_MINISWHITE,
                                                           COMPRESSION_CCITTFAX4},
                                           BilevelFileCase{"blackIsZero", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mx
