// The ASCII table transformer on a semicolon table of 2,000,000 data lines, strip 3 to
// 4, next to the bare TransformPoint time for the same points and next to copying the
// same file, in one run; the dBase transformer on tables of 100,000 and 1,000,000 records
// with ten fields, next to the bare TransformPoint time for its points and copying its
// table. The goal for both is a transformer time of at most twice the bare time plus the
// copy time. peak_MB is the peak resident memory during the benchmark (reset
// before it): the run on a tenth of the lines shows that it does not grow with the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"
#include "core/run/Progress.h"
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
mx::FormatParams DelimitedTable() { return mx::bench::SemicolonTable(2); }

// Deterministic coordinates over strip 3 (7.7 to 10.6 degrees east, so that all of them
// lie within 4.5 degrees of strip 4's meridian as well), with two decimals as tables hold them.
struct Coordinates {
    unsigned long long state = 4711;
    double Next(double base, double range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double v = base + range * static_cast<double>((state >> 11) & 0xFFFFFFFF) / 4294967296.0;
        return static_cast<double>(static_cast<long long>(v * 100)) / 100;
    }
    void Point(double& r, double& h) {
        r = Next(3420000, 230000);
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

// A dBase III table of `records` records with ten fields (NR, NAME, RW, HW, DATUM, HOEHE,
// ART, OK, BEMERKUNG, WERT; 140 bytes a record), written byte by byte once per size.
const std::string& DbfTable(long records) {
    static std::map<long, std::string> made;
    auto it = made.find(records);
    if (it != made.end()) return it->second;
    struct Def {
        const char* name;
        char type;
        int width, decimals;
    };
    const Def defs[] = {{"NR", 'N', 8, 0},   {"NAME", 'C', 20, 0}, {"RW", 'N', 12, 2},      {"HW", 'N', 12, 2},
                        {"DATUM", 'D', 8, 0}, {"HOEHE", 'N', 8, 2}, {"ART", 'C', 10, 0},     {"OK", 'L', 1, 0},
                        {"BEMERKUNG", 'C', 48, 0}, {"WERT", 'F', 12, 4}};
    const int fields = static_cast<int>(sizeof defs / sizeof defs[0]);
    int recordLength = 1;
    for (const Def& d : defs) recordLength += d.width;
    const int headerLength = 32 + 32 * fields + 1;
    std::string header(static_cast<size_t>(headerLength), '\0');
    auto le = [&](size_t at, unsigned long v, int bytes) {
        for (int i = 0; i < bytes; ++i) header[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    header[0] = 0x03;
    header[1] = 124, header[2] = 12, header[3] = 16;
    le(4, static_cast<unsigned long>(records), 4);
    le(8, static_cast<unsigned long>(headerLength), 2);
    le(10, static_cast<unsigned long>(recordLength), 2);
    for (int f = 0; f < fields; ++f) {
        const size_t at = 32 + 32 * static_cast<size_t>(f);
        header.replace(at, std::strlen(defs[f].name), defs[f].name);
        header[at + 11] = defs[f].type;
        header[at + 16] = static_cast<char>(defs[f].width);
        header[at + 17] = static_cast<char>(defs[f].decimals);
    }
    header[static_cast<size_t>(headerLength) - 1] = 0x0D;

    const std::string path = Dir().File("points-" + std::to_string(records) + ".dbf");
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(header.data(), 1, header.size(), out);
    Coordinates c;
    std::string record;
    for (long i = 0; i < records; ++i) {
        double r, h;
        c.Point(r, h);
        record = mx::FormatC(" %8ld%-20s%12.2f%12.2f20240131%8.2f%-10sT%-48s%12.4f", i + 1,
                             mx::FormatC("Messpunkt %ld", i + 1).c_str(), r, h, 100.0 + i % 500, "Brunnen",
                             "Bemerkung zum Punkt", (i % 1000) * 0.125);
        std::fwrite(record.data(), 1, record.size(), out);
    }
    std::fputc(0x1A, out);
    std::fclose(out);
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
        mx::DbfParams fields;
        fields.dbfFieldRechts = 1;
        fields.dbfFieldHoch = 2;
        if (RunJob(mx::TransformDbf, &progress, source, Dir().File("out.dbf"), count, fields) != 0)
            state.SkipWithError("TransformDbf failed");
    }
    state.counters["peak_MB"] = PeakMemoryMb();
    SetLines(state, count);
}

// The peers of the dBase run: the bare transformation of its points and a plain copy
// of its table.
void BM_DbfBareTransformPoint(benchmark::State& state) {
    const long records = state.range(0);
    std::vector<double> rh(2 * static_cast<size_t>(records));
    Coordinates c;
    for (long i = 0; i < records; ++i) c.Point(rh[2 * i], rh[2 * i + 1]);
    mx::bench::TransformAllPoints(state, rh);
    SetLines(state, records);
}

void BM_DbfCopy(benchmark::State& state) {
    const std::string& source = DbfTable(state.range(0));
    const std::string target = Dir().File("copy.dbf");
    for (auto _ : state) mx::bench::CopyThrough(source, target);
    state.counters["MB"] = static_cast<double>(fs::file_size(source)) / 1e6;
}

// The transformers first, so that their peak memory is not that of the bare run's
// coordinate array.
// Its CPU time counts the helper thread too.
BENCHMARK(BM_DbfTransform)->Arg(100000)->Arg(1000000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiDelimitedTransform)->Arg(200000)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiDelimitedTransformWithoutProgress)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiBareTransformPoint)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsciiCopy)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbfBareTransformPoint)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbfCopy)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
