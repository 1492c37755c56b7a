// TransformPoint (one point at a time, row by row, and the batch Transform) against
// PROJ's transverse Mercator (proj_trans_generic over the whole array) on the same
// points and the same strip change (3 to 4), in one run. Items per second = points per
// second; ns/point is CPU time per point, to be compared as a ratio within one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <proj.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/geo/GkStripTransform.h"
#include "core/geo/ShiftGrid.h"
#include "core/geo/UtmTransform.h"

namespace {

struct Points {
    std::vector<double> x, y;
};

// A grid over strip 3 from southern to northern Germany.
const Points& Sample() {
    static Points p = [] {
        Points s;
        for (int j = 0; j < 256; ++j)
            for (int i = 0; i < 256; ++i) {
                s.x.push_back(3300000.0 + i * 1500.0);
                s.y.push_back(5250000.0 + j * 3500.0);
            }
        return s;
    }();
    return p;
}

// Items processed and nanoseconds a point, for n points an iteration.
void SetRate(benchmark::State& state, size_t n) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["ns/point"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TransformPoint(benchmark::State& state) {
    const Points& p = Sample();
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(3, 4);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size(); ++i) {
            double r, h;
            t.Transform(p.x[i], p.y[i], r, h);
            sink += r + h;
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}
BENCHMARK(BM_TransformPoint)->Unit(benchmark::kMillisecond);

// The same points, row by row as the raster formats move an image: the terms that
// depend on the Hochwert alone are computed once per row.
void BM_TransformPointRowwise(benchmark::State& state) {
    const Points& p = Sample();
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(3, 4);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size();) {
            mx::GkRowTerms row;
            t.PrepareRow(p.y[i], row);
            const double hoch = p.y[i];
            for (; i < p.x.size() && p.y[i] == hoch; ++i) {
                double r, h;
                t.TransformInRow(row, p.x[i], r, h);
                sink += r + h;
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}
BENCHMARK(BM_TransformPointRowwise)->Unit(benchmark::kMillisecond);

// The same points through TransformMany, in blocks of 1024 as the text formats
// hand them over: several points side by side where the processor allows.
void BM_TransformBatch(benchmark::State& state) {
    const Points& p = Sample();
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(3, 4);
    constexpr size_t kBlock = 1024;
    std::vector<double> r(kBlock), h(kBlock);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size(); i += kBlock) {
            const size_t n = std::min(kBlock, p.x.size() - i);
            t.TransformMany(p.x.data() + i, p.y.data() + i, r.data(), h.data(), n);
            sink += r[0] + h[n - 1];
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}
BENCHMARK(BM_TransformBatch)->Unit(benchmark::kMillisecond);

void BM_ProjTransGeneric(benchmark::State& state) {
    const Points& p = Sample();
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx,
                         "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
                         "+step +proj=tmerc +ellps=bessel +lon_0=12 +x_0=4500000 +k=1");
    if (!pj) {
        state.SkipWithError("PROJ pipeline could not be created");
        proj_context_destroy(ctx);
        return;
    }
    std::vector<double> x = p.x, y = p.y;
    for (auto _ : state) {
        state.PauseTiming();
        x = p.x;
        y = p.y;
        state.ResumeTiming();
        proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double), y.size(),
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    SetRate(state, p.x.size());
    proj_destroy(pj);
    proj_context_destroy(ctx);
}
BENCHMARK(BM_ProjTransGeneric)->Unit(benchmark::kMillisecond);

// Gauss–Krüger to ETRS89/UTM and back, one route per datum change: DHDN strip 3 to UTM 32
// through BeTA2007, 42/83 strip 4 to UTM 33 by EPSG's Helmert transformation 1775, PD/83
// strip 4 to UTM 32 by its Helmert transformation 15867. Our transformation point by point
// and through TransformMany, against PROJ's proj_trans_generic over the same pipeline (and
// grid), on the same points: a lattice over the source strip from southern to northern
// Germany. Argument 1: the route; argument 2: 1 to UTM, 0 back.
struct UtmRoute {
    mx::CoordSystem gk, utm;
    const char* grid;
    const char* pipeline;
};

const UtmRoute kRoutes[] = {
    {mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), "",
     "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
     "+step +proj=hgridshift +grids=BETA2007.gsb +step +proj=utm +zone=32 +ellps=GRS80"},
    {mx::CoordSystem::Gk(4, mx::Datum::Pulkovo83), mx::CoordSystem::Utm(33), "",
     "+proj=pipeline +step +inv +proj=tmerc +ellps=krass +lon_0=12 +x_0=4500000 +k=1 +step +proj=push +v_3 "
     "+step +proj=cart +ellps=krass +step +proj=helmert +x=24.9 +y=-126.4 +z=-93.2 +rx=-0.063 +ry=-0.247 "
     "+rz=-0.041 +s=1.01 +convention=position_vector +step +inv +proj=cart +ellps=GRS80 +step +proj=pop +v_3 "
     "+step +proj=utm +zone=33 +ellps=GRS80"},
    {mx::CoordSystem::Gk(4, mx::Datum::Pd83), mx::CoordSystem::Utm(32), "helmert",
     "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=12 +x_0=4500000 +k=1 +step +proj=push +v_3 "
     "+step +proj=cart +ellps=bessel +step +proj=helmert +x=599.4 +y=72.4 +z=419.2 +rx=-0.062 +ry=-0.022 "
     "+rz=-2.723 +s=6.46 +convention=position_vector +step +inv +proj=cart +ellps=GRS80 +step +proj=pop +v_3 "
     "+step +proj=utm +zone=32 +ellps=GRS80"},
};
constexpr int kRouteCount = sizeof(kRoutes) / sizeof(kRoutes[0]);

const mx::UtmTransform& Utm(int route, bool toUtm) {
    static const auto make = [](int r, bool there) {
        std::string why;
        const UtmRoute& u = kRoutes[r];
        return *mx::UtmTransform::Make(there ? u.gk : u.utm, there ? u.utm : u.gk, u.grid, why);
    };
    static const std::vector<mx::UtmTransform> all = [] {
        std::vector<mx::UtmTransform> v;
        for (int r = 0; r < kRouteCount; ++r) {
            v.push_back(make(r, true));
            v.push_back(make(r, false));
        }
        return v;
    }();
    return all[2 * route + (toUtm ? 0 : 1)];
}

// The sample lattice in the route's source strip (there) or in its UTM zone (back).
const Points& RouteSample(int route, bool there) {
    static const std::vector<Points> all = [] {
        std::vector<Points> v;
        for (int r = 0; r < kRouteCount; ++r) {
            Points s = Sample();
            // The lattice keeps its place east of the source strip's false easting.
            for (double& x : s.x) x += (kRoutes[r].gk.zone - 3) * 1e6;
            v.push_back(s);
            for (size_t i = 0; i < s.x.size(); ++i) Utm(r, true).Transform(s.x[i], s.y[i], s.x[i], s.y[i]);
            v.push_back(s);
        }
        return v;
    }();
    return all[2 * route + (there ? 0 : 1)];
}

void BM_UtmPoint(benchmark::State& state) {
    const int route = static_cast<int>(state.range(0));
    const bool there = state.range(1) == 1;
    const Points& p = RouteSample(route, there);
    const mx::UtmTransform& t = Utm(route, there);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size(); ++i) {
            double r, h;
            if (t.Transform(p.x[i], p.y[i], r, h)) sink += r + h;
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}

void BM_UtmBatch(benchmark::State& state) {
    const int route = static_cast<int>(state.range(0));
    const bool there = state.range(1) == 1;
    const Points& p = RouteSample(route, there);
    const mx::UtmTransform& t = Utm(route, there);
    constexpr size_t kBlock = 1024;
    std::vector<double> r(kBlock), h(kBlock);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size(); i += kBlock) {
            const size_t n = std::min(kBlock, p.x.size() - i);
            t.TransformMany(p.x.data() + i, p.y.data() + i, r.data(), h.data(), n);
            sink += r[0] + h[n - 1];
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}

void BM_ProjUtmPipeline(benchmark::State& state) {
    const int route = static_cast<int>(state.range(0));
    const bool there = state.range(1) == 1;
    const Points& p = RouteSample(route, there);
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, kRoutes[route].pipeline);
    if (!pj) {
        state.SkipWithError("PROJ pipeline could not be created (is proj-data installed?)");
        proj_context_destroy(ctx);
        return;
    }
    std::vector<double> x = p.x, y = p.y;
    for (auto _ : state) {
        state.PauseTiming();
        x = p.x;
        y = p.y;
        state.ResumeTiming();
        proj_trans_generic(pj, there ? PJ_FWD : PJ_INV, x.data(), sizeof(double), x.size(), y.data(), sizeof(double),
                           y.size(), nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    SetRate(state, p.x.size());
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

void RouteArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"route", "toUtm"});
    for (int r = 0; r < kRouteCount; ++r)
        for (int there : {1, 0}) b->Args({r, there});
}

BENCHMARK(BM_UtmPoint)->Apply(RouteArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UtmBatch)->Apply(RouteArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjUtmPipeline)->Apply(RouteArgs)->Unit(benchmark::kMillisecond);

// What a UTM run costs before its first point: the transformation with its datum grid.
// A batch makes one per job; the grid is read once per process and shared after that.
// Against the reading of BETA2007.gsb itself (what every job paid while each read the grid
// anew) and PROJ's own set-up of the same pipeline in a fresh context.
void BM_UtmTransformMake(benchmark::State& state) {
    std::string why;
    for (auto _ : state) {
        auto t = mx::UtmTransform::Make(mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), "", why);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_UtmTransformMake)->Unit(benchmark::kMicrosecond);

void BM_ReadGridFile(benchmark::State& state) {
    const std::string path = mx::ShiftGrid::Locate("BETA2007.gsb");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        std::vector<mx::ShiftGrid::Subgrid> subgrids;
        std::string why;
        benchmark::DoNotOptimize(mx::ReadNtv2Grid(fd, static_cast<unsigned long long>(st.st_size), subgrids, why));
        ::close(fd);
    }
}
BENCHMARK(BM_ReadGridFile)->Unit(benchmark::kMicrosecond);

void BM_ProjCreateUtmPipeline(benchmark::State& state) {
    for (auto _ : state) {
        PJ_CONTEXT* ctx = proj_context_create();
        PJ* pj = proj_create(ctx, kUtmPipeline);
        benchmark::DoNotOptimize(pj);
        if (pj) proj_destroy(pj);
        proj_context_destroy(ctx);
    }
}
BENCHMARK(BM_ProjCreateUtmPipeline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
