// The ASCII table transformer on a semicolon table of 2,000,000 data lines, strip 3 to
// 4, next to the bare TransformPoint time for the same points and next to copying the
// same file, in one run (and the dBase transformer on a table of 100,000 records, for
// comparison). The goal is a transformer time of at most twice the bare time
// plus the copy time. peak_MB is the peak resident memory during the benchmark (reset
// before it): the run on a tenth of the lines shows that it does not grow with the file.
#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/CNumber.h"
#include "core/GkStripTransform.h"
#include "core/Progress.h"
#include "formats/table/AsciiTable.h"
#include "formats/table/DbfTable.h"

namespace {

namespace fs = std::filesystem;
using mx::bench::Dir;
using mx::bench::PeakMemoryMb;
using mx::bench::ResetPeakMemory;
using mx::bench::RunJob;
using mx::bench::SilentProgress;

// The benchmark table: fields 2 and 3 separated by ';', data from line 2.
mx::FormatParams DelimitedTable() {
    mx::FormatParams p;
    p.ascii.icSep = ';';
    p.ascii.icDez = '.';
    p.ascii.rFrom = 2;
    p.ascii.hFrom = 3;
    p.ascii.lFrom = 2;
    return p;
}

// Deterministic coordinates over strip 3, with two decimals as tables hold them.
struct Coordinates {
    unsigned long long state = 4711;
    double Next(double base, double range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double v = base + range * static_cast<double>((state >> 11) & 0xFFFFFFFF) / 4294967296.0;
        return static_cast<double>(static_cast<long long>(v * 100)) / 100;
    }
    void Point(double& r, double& h) {
        r = Next(3350000, 300000);
        h = Next(5300000, 700000);
    }
};

// "Nr;RW;HW;Bezeichnung" and `lines` data lines, CR LF, written once per size.
const std::string& Table(long lines) {
    static std::map<long, std::string> made;
    auto it = made.find(lines);
    if (it != made.end()) return it->second;
    const std::string path = Dir().File("points-" + std::to_string(lines) + ".csv");
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("Nr;RW;HW;Bezeichnung\r\n", f);
    Coordinates c;
    for (long i = 0; i < lines; ++i) {
        double r, h;
        c.Point(r, h);
        const std::string line = mx::FormatC("%ld;%.2f;%.2f;Messpunkt %ld\r\n", i + 1, r, h, i + 1);
        std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
    return made.emplace(lines, path).first->second;
}

void SetLines(benchmark::State& state, long lines) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
    state.counters["lines"] = static_cast<double>(lines);
}

// The whole run as the desktop program makes it: the lines counted for the progress
// window, the header copied, every data line rebuilt.
void BM_AsciiDelimitedTransform(benchmark::State& state) {
    const long lines = state.range(0);
    const std::string& source = Table(lines);
    const std::string target = Dir().File("out.csv");
    SilentProgress progress;
    ResetPeakMemory();
    long count = 0;
    for (auto _ : state) {
        if (RunJob(mx::TransformAscii, &progress, source, target, count, DelimitedTable()) != 0)
            state.SkipWithError("TransformAsciiDelimited failed");
    }
    state.counters["peak_MB"] = PeakMemoryMb();
    SetLines(state, count);
}

// The same run without a progress window: no counting pass.
void BM_AsciiDelimitedTransformWithoutProgress(benchmark::State& state) {
    const long lines = state.range(0);
    const std::string& source = Table(lines);
    long count = 0;
    for (auto _ : state) {
        if (RunJob(mx::TransformAscii, nullptr, source, Dir().File("out.csv"), count, DelimitedTable()) != 0)
            state.SkipWithError("TransformAsciiDelimited failed");
    }
    SetLines(state, count);
}

void BM_AsciiBareTransformPoint(benchmark::State& state) {
    const long lines = state.range(0);
    std::vector<double> rh(2 * static_cast<size_t>(lines));
    Coordinates c;
    for (long i = 0; i < lines; ++i) c.Point(rh[2 * i], rh[2 * i + 1]);
    mx::bench::TransformAllPoints(state, rh);
    SetLines(state, lines);
}

// Copying the table through user space in 64 KiB blocks.
void BM_AsciiCopy(benchmark::State& state) {
    const std::string& source = Table(state.range(0));
    const std::string target = Dir().File("copy.csv");
    for (auto _ : state) mx::bench::CopyThrough(source, target);
    state.counters["MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
}

// NR, NAME, RW, HW, DATUM: `records` records, written once per size.
const std::string& DbfTable(long records) {
    static std::map<long, std::string> made;
    auto it = made.find(records);
    if (it != made.end()) return it->second;
    const std::string path = Dir().File("points-" + std::to_string(records) + ".dbf");
    DBFHandle h = DBFCreate(path.c_str());
    DBFAddField(h, "NR", FTInteger, 8, 0);
    DBFAddField(h, "NAME", FTString, 20, 0);
    DBFAddField(h, "RW", FTDouble, 12, 2);
    DBFAddField(h, "HW", FTDouble, 12, 2);
    DBFAddField(h, "DATUM", FTDate, 8, 0);
    Coordinates c;
    for (int i = 0; i < records; ++i) {
        double r, hw;
        c.Point(r, hw);
        DBFWriteIntegerAttribute(h, i, 0, i + 1);
        DBFWriteStringAttribute(h, i, 1, mx::FormatC("Messpunkt %d", i + 1).c_str());
        DBFWriteDoubleAttribute(h, i, 2, r);
        DBFWriteDoubleAttribute(h, i, 3, hw);
        DBFWriteAttributeDirectly(h, i, 4, const_cast<char*>("20240131"));
    }
    DBFClose(h);
    return made.emplace(records, path).first->second;
}

void BM_DbfTransform(benchmark::State& state) {
    const long records = state.range(0);
    const std::string& source = DbfTable(records);
    SilentProgress progress;
    ResetPeakMemory();
    long count = 0;
    for (auto _ : state) {
        count = 0;
        mx::FormatParams fields;
        fields.dbfFieldRechts = 1;
        fields.dbfFieldHoch = 2;
        if (RunJob(mx::TransformDbf, &progress, source, Dir().File("out.dbf"), count, fields) != 0)
            state.SkipWithError("TransformDbf failed");
    }
    state.counters["peak_MB"] = PeakMemoryMb();
    SetLines(state, count);
}

// The transformers first, so that their peak memory is not that of the bare run's
// coordinate array.
BENCHMARK(BM_DbfTransform)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiDelimitedTransform)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiDelimitedTransformWithoutProgress)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiBareTransformPoint)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiCopy)->Arg(2000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
