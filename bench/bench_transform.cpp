// TransformPoint (one point at a time, row by row, and the batch Transform) against
// PROJ's transverse Mercator (proj_trans_generic over the whole array) on the same
// points and the same strip change (3 to 4), in one run. Items per second = points per
// second; ns/point is CPU time per point, to be compared as a ratio within one run.
#include <benchmark/benchmark.h>
#include <proj.h>

#include <algorithm>
#include <vector>

#include "core/geo/GkStripTransform.h"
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

// Gauss–Krüger strip 3 to ETRS89/UTM 32 through BeTA2007: our transformation point by
// point and through TransformMany, against PROJ's proj_trans_generic over the same
// pipeline and grid, on the same points (UTM to Gauss–Krüger the same, backwards).
const char* const kUtmPipeline =
    "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
    "+step +proj=hgridshift +grids=BETA2007.gsb +step +proj=utm +zone=32 +ellps=GRS80";

const mx::UtmTransform& Utm(bool toUtm) {
    static const auto make = [](bool there) {
        std::string why;
        const auto from = there ? mx::CoordSystem::Gk(3) : mx::CoordSystem::Utm(32);
        const auto to = there ? mx::CoordSystem::Utm(32) : mx::CoordSystem::Gk(3);
        return *mx::UtmTransform::Make(from, to, "", why);
    };
    static const mx::UtmTransform there = make(true), back = make(false);
    return toUtm ? there : back;
}

// The sample grid over strip 3 in UTM 32 (for the way back).
const Points& UtmSample() {
    static Points p = [] {
        Points s = Sample();
        for (size_t i = 0; i < s.x.size(); ++i) Utm(true).Transform(s.x[i], s.y[i], s.x[i], s.y[i]);
        return s;
    }();
    return p;
}


void BM_UtmPoint(benchmark::State& state) {
    const bool there = state.range(0) == 1;
    const Points& p = there ? Sample() : UtmSample();
    const mx::UtmTransform& t = Utm(there);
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
BENCHMARK(BM_UtmPoint)->Arg(1)->Arg(0)->ArgName("toUtm")->Unit(benchmark::kMillisecond);

void BM_UtmBatch(benchmark::State& state) {
    const bool there = state.range(0) == 1;
    const Points& p = there ? Sample() : UtmSample();
    const mx::UtmTransform& t = Utm(there);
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
BENCHMARK(BM_UtmBatch)->Arg(1)->Arg(0)->ArgName("toUtm")->Unit(benchmark::kMillisecond);

void BM_ProjUtmPipeline(benchmark::State& state) {
    const bool there = state.range(0) == 1;
    const Points& p = there ? Sample() : UtmSample();
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, kUtmPipeline);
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
BENCHMARK(BM_ProjUtmPipeline)->Arg(1)->Arg(0)->ArgName("toUtm")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
