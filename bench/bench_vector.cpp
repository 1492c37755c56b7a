// The vector transformers on large files, each next to the bare TransformPoint time for
// the same points and next to copying the same files, in one run:
//   a DXF drawing of 500,000 LINE entities (1,000,000 points) and
//   a shapefile of 200,000 polylines of ten vertices (2,000,000 points), strip 3 to 4.
// The goal is a transformer time of at most twice the bare time plus the copy time.
// peak_MB is the peak resident memory of the benchmark (reset before it): the runs on a
// tenth of the data show that it does not grow with the file.
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"
#include "core/run/Progress.h"
#include "formats/vector/Dxf.h"
#include "formats/vector/Shape.h"

namespace {

namespace fs = std::filesystem;

using mx::bench::RunJob;
using mx::bench::CopyThrough;
using mx::bench::Dir;
using mx::bench::PeakMemoryMb;
using mx::bench::ResetPeakMemory;

// Deterministic points spread over strip 3, all within 4.5 degrees of strip 4's meridian too.
struct PointSource {
    unsigned long state = 12345;
    double Next(double base, double range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return base + range * static_cast<double>((state >> 11) & 0xFFFFFFFF) / 4294967296.0;
    }
    void Point(double& x, double& y) {
        x = Next(3420000, 230000);
        y = Next(5300000, 700000);
    }
};

// The drawing with `entities` LINE entities, written once per size.
const std::string& Drawing(long entities) {
    static std::map<long, std::string> made;
    auto it = made.find(entities);
    if (it != made.end()) return it->second;
    const std::string path = Dir().File("lines-" + std::to_string(entities) + ".dxf");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  1\r\nAC1015\r\n  0\r\nENDSEC\r\n"
               "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n",
               f);
    PointSource src;
    for (long i = 0; i < entities; ++i) {
        double x1, y1, x2, y2;
        src.Point(x1, y1);
        src.Point(x2, y2);
        const std::string e = mx::FormatC(
            "  0\r\nLINE\r\n  5\r\n%lX\r\n330\r\n1F\r\n100\r\nAcDbEntity\r\n  8\r\nStrassen\r\n100\r\nAcDbLine\r\n"
            " 10\r\n%.3f\r\n 20\r\n%.3f\r\n 30\r\n0.0\r\n 11\r\n%.3f\r\n 21\r\n%.3f\r\n 31\r\n0.0\r\n",
            i + 0x100, x1, y1, x2, y2);
        std::fwrite(e.data(), 1, e.size(), f);
    }
    std::fputs("  0\r\nENDSEC\r\n  0\r\nEOF\r\n", f);
    std::fclose(f);
    return made.emplace(entities, path).first->second;
}

// The shapefile with `shapes` polylines of ten vertices, written once per size.
const std::string& Polylines(long shapes) {
    static std::map<long, std::string> made;
    auto it = made.find(shapes);
    if (it != made.end()) return it->second;
    const std::string path = Dir().File("arcs-" + std::to_string(shapes) + ".shp");
    SHPHandle h = SHPCreate(path.c_str(), SHPT_ARC);
    PointSource src;
    double x[10], y[10];
    for (long i = 0; i < shapes; ++i) {
        for (int j = 0; j < 10; ++j) src.Point(x[j], y[j]);
        SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, 10, x, y, nullptr);
        SHPWriteObject(h, -1, o);
        SHPDestroyObject(o);
    }
    SHPClose(h);
    return made.emplace(shapes, path).first->second;
}

// The points of a file again, for the bare transformation.
std::vector<double> Coordinates(long points) {
    std::vector<double> xy(2 * static_cast<size_t>(points));
    PointSource src;
    for (long i = 0; i < points; ++i) src.Point(xy[2 * i], xy[2 * i + 1]);
    return xy;
}

void SetPoints(benchmark::State& state, long points) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * points);
    state.counters["points"] = static_cast<double>(points);
}

// Seconds of CPU time of the calling thread or of the whole process.
double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times of one piece of work: wall clock, CPU of the calling thread and of the process.
struct Times {
    double wall = 1e30, thread = 1e30, process = 1e30;
    template <class Work>
    void Best(Work&& work) {
        const double w = WallSeconds(), t = CpuSeconds(CLOCK_THREAD_CPUTIME_ID),
                     p = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        work();
        wall = std::min(wall, WallSeconds() - w);
        thread = std::min(thread, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t);
        process = std::min(process, CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p);
    }
};

// The goal of the DXF transformer on a drawing, 2 x the bare transformation of its points
// plus a copy of the file, measured here in the same run (the best of three), as wall time
// and as CPU time.
Times DxfGoal(const std::string& source, long points) {
    const std::vector<double> xy = Coordinates(points);
    const mx::GkStripTransform& t = mx::bench::Strip3To4();
    Times bare, copy;
    double sink = 0;
    for (int round = 0; round < 3; ++round) {
        bare.Best([&] {
            for (size_t i = 0; i + 1 < xy.size(); i += 2) {
                double r, h;
                t.Transform(xy[i], xy[i + 1], r, h);
                sink += r + h;
            }
        });
        copy.Best([&] { CopyThrough(source, Dir().File("goal-copy.dxf")); });
    }
    benchmark::DoNotOptimize(sink);
    Times goal;
    goal.wall = 2 * bare.wall + copy.wall;
    goal.thread = 2 * bare.thread + copy.thread;
    return goal;
}

// of_goal: the best run's wall time against the goal's (below 1: met). On a machine
// shared with other work, wall times depend on the load; of_goal_cpu compares the CPU time
// of the busier of the transformer's two threads (the reader is the calling thread, the
// writer the rest of the process) with the goal's CPU time, which is what the wall time
// comes to on two otherwise idle cores.
void BM_DxfTransform(benchmark::State& state) {
    const long entities = state.range(0);
    const std::string& source = Drawing(entities);
    const std::string target = Dir().File("out.dxf");
    mx::bench::SilentProgress progress;
    ResetPeakMemory();
    long count = 0;
    Times run;
    for (auto _ : state) {
        run.Best([&] {
            count = 0;
            if (RunJob(mx::TransformDxf, &progress, source, target, count) != 0)
                state.SkipWithError("TransformDxf failed");
        });
    }
    state.counters["peak_MB"] = PeakMemoryMb();
    const Times goal = DxfGoal(source, 2 * entities);
    state.counters["of_goal"] = run.wall / goal.wall;
    state.counters["of_goal_cpu"] = std::max(run.thread, run.process - run.thread) / goal.thread;
    SetPoints(state, count);
}

// TransformPoint alone on as many points as the file has (range(0)).
void BM_BareTransformPoint(benchmark::State& state) {
    const long points = state.range(0);
    const std::vector<double> xy = Coordinates(points);
    mx::bench::TransformAllPoints(state, xy);
    SetPoints(state, points);
}

void BM_DxfCopy(benchmark::State& state) {
    const std::string& source = Drawing(state.range(0));
    for (auto _ : state) CopyThrough(source, Dir().File("copy.dxf"));
    state.counters["MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
}

void BM_ShapeTransform(benchmark::State& state) {
    const long shapes = state.range(0);
    const std::string& source = Polylines(shapes);
    const std::string target = Dir().File("out.shp");
    mx::bench::SilentProgress progress;
    ResetPeakMemory();
    long count = 0;
    for (auto _ : state) {
        count = 0;
        if (RunJob(mx::TransformShape, &progress, source, target, count) != 0)
            state.SkipWithError("TransformShape failed");
    }
    state.counters["peak_MB"] = PeakMemoryMb();
    SetPoints(state, count);
}

void BM_ShapeCopy(benchmark::State& state) {
    const std::string& source = Polylines(state.range(0));
    const std::string shx = source.substr(0, source.size() - 3) + "shx";
    for (auto _ : state) {
        CopyThrough(source, Dir().File("copy.shp"));
        CopyThrough(shx, Dir().File("copy.shx"));
    }
    state.counters["MB"] = static_cast<double>(fs::file_size(source) + fs::file_size(shx)) / 1e6;
}

// The transformer reads on the calling thread and writes on a second one: wall time, and
// the CPU time of both threads.
BENCHMARK(BM_DxfTransform)
    ->Arg(50000)
    ->Arg(500000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTransformPoint)->Name("BM_DxfBareTransformPoint")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxfCopy)->Arg(500000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeTransform)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTransformPoint)->Name("BM_ShapeBareTransformPoint")->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeCopy)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
