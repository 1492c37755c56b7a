// What the grid catalogue's choice costs: each run with no grid named (the catalogue
// chooses among three DHDN grids: a state grid, a second state grid, a nationwide one, all
// of our own making) next to the same run with the grid it chose named, in the same
// iteration; `ratio` is the sum of the first times over the sum of the second.
// - a semicolon table of 1,000,000 points inside the state grid: the goal is ratio ~1.0;
// - the same table with its last point east of both state grids (the nationwide grid
//   chosen): at most 2.0 (one pass that learns the covering grids, one with the grid);
// - a TIFF of 4000 x 3000 pixels half outside the state grid, chosen from its outline
//   before the run: ~1.0.
#include <benchmark/benchmark.h>
#include <proj.h>
#include <tiffio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/geo/GridCatalogue.h"
#include "core/io/CNumber.h"
#include "core/run/GridChoice.h"
#include "core/run/Run.h"
#include "formats/table/AsciiTable.h"
#include "tests/support/Ntv2Writer.h"

namespace {

using mx::bench::Dir;

class QuietHost : public mx::RunHost {
public:
    void StartProgress(const std::string&, const std::string&, long) override {}
    void UpdateProgress(long) override {}
    void EndProgress() override {}
    void CompanionWarning(const std::string&) override {}
};

const std::string& GridFolder() {
    static std::string folder;
    if (!folder.empty()) return folder;
    folder = Dir().File("grids");
    std::filesystem::create_directory(folder);
    auto write = [](const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    write(folder + "/BETA2007.gsb",
          mx::test::NtV2({mx::test::WavySubgrid("ALL", "NONE", 5, 16, 46, 56, 1800, 2.0, 3.0)}, false));
    write(folder + "/BWTA2017.gsb",
          mx::test::NtV2({mx::test::WavySubgrid("BW", "NONE", 7.5, 10.5, 47.5, 49.8, 300, 2.4, 3.3)}, false));
    write(folder + "/HeTA2010.gsb",
          mx::test::NtV2({mx::test::WavySubgrid("HE", "NONE", 7.7, 10.3, 49.4, 51.7, 360, 2.1, 2.9)}, false));
    // A state's grid from 42/83 whose name tells nothing: known by its header.
    write(folder + "/lgb_brb.gsb",
          mx::test::NtV2({mx::test::WavySubgrid("BB", "NONE", 12.5, 15.5, 52.0, 53.0, 120, 1.2, 4.1)}, false,
                         mx::test::KrassowskyToGrs80()));
    return folder;
}

const mx::GridCatalogue& Catalogue() {
    static const mx::GridCatalogue catalogue = mx::GridCatalogue::Scan({GridFolder()}, true);
    return catalogue;
}

// DHDN strip 3 coordinates of a longitude and latitude (degrees), by PROJ.
void Strip3(double lon, double lat, double& e, double& n) {
    PJ* pj = proj_create(PJ_DEFAULT_CTX, "+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1");
    const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(lon * M_PI / 180, lat * M_PI / 180, 0, 0));
    proj_destroy(pj);
    e = c.xy.x;
    n = c.xy.y;
}

// A semicolon table `name` of 1,000,000 points: all but the last spread over eastings
// e0..e0 + eRange and northings n0..n0 + nRange (the same draw for every table), the last
// at (lastE, lastN).
std::string PointTable(const std::string& name, double e0, double eRange, double n0, double nRange, double lastE,
                       double lastN) {
    const std::string path = Dir().File(name);
    if (std::filesystem::exists(path)) return path;
    FILE* f = std::fopen(path.c_str(), "wb");
    unsigned long long state = 4711;
    auto next = [&state](double base, double range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return base + range * static_cast<double>((state >> 11) & 0xFFFFFFFF) / 4294967296.0;
    };
    constexpr long kPoints = 1000000;
    for (long i = 1; i < kPoints; ++i) std::fprintf(f, "%ld;%.2f;%.2f\n", i, next(e0, eRange), next(n0, nRange));
    std::fprintf(f, "%ld;%.2f;%.2f\n", kPoints, lastE, lastN);
    std::fclose(f);
    return path;
}

// 1,000,000 points over 8.0..10.0 east, 48.1..49.45 north; with `leaving`, the last one at
// 11 degrees east.
std::string Table(bool leaving) {
    double e = 3500000, n = 5400000;
    if (leaving) Strip3(11.0, 48.5, e, n);
    return PointTable(leaving ? "leaving.csv" : "inside.csv", 3430000, 140000, 5330000, 150000, e, n);
}

// 1,000,000 points of 42/83 strip 5 over 13.1..14.4 east, 52.15..52.87 north (inside the
// state grid); with `leaving`, the last one at 13.6 east, 51.0 north (inside the Helmert
// transformation's area of use only).
std::string Table4283(bool leaving) {
    double e = 5420000, n = 5820000;
    if (leaving) {
        PJ* pj = proj_create(PJ_DEFAULT_CTX, "+proj=tmerc +ellps=krass +lon_0=15 +x_0=5500000 +k=1");
        const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(13.6 * M_PI / 180, 51.0 * M_PI / 180, 0, 0));
        proj_destroy(pj);
        e = c.xy.x;
        n = c.xy.y;
    }
    return PointTable(leaving ? "leaving4283.csv" : "inside4283.csv", 5370000, 90000, 5780000, 80000, e, n);
}

// A grey image of 4000 x 3000 pixels of 2 m, from 10.47 degrees east (Baden-Württemberg's
// grid ends at 10.5), with its world file.
std::string Image() {
    const std::string path = Dir().File("karte.tif");
    if (std::filesystem::exists(path)) return path;
    constexpr uint32_t kWidth = 4000, kHeight = 3000;
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(kWidth);
    for (uint32_t r = 0; r < kHeight; ++r) {
        for (uint32_t c = 0; c < kWidth; ++c) row[c] = static_cast<uint8_t>(c * 3 + r * 5);
        TIFFWriteScanline(t, row.data(), r, 0);
    }
    TIFFClose(t);
    double e, n;
    Strip3(10.47, 49.12, e, n);
    FILE* w = std::fopen(Dir().File("karte.tfw").c_str(), "wb");
    std::fprintf(w, "2.0\n0.0\n0.0\n-2.0\n%.1f\n%.1f\n", e, n);
    std::fclose(w);
    return path;
}

mx::RunRequest Request(int fileType, const std::string& source, const std::string& target) {
    mx::RunRequest r;
    r.fileType = fileType;
    r.source = source;
    r.target = target;
    if (source.find("4283") != std::string::npos) {
        r.systemFrom = mx::CoordSystem::Gk(5, mx::Datum::Pulkovo83);
        r.systemTo = mx::CoordSystem::Utm(33);
    } else {
        r.systemFrom = mx::CoordSystem::Gk(3);
        r.systemTo = mx::CoordSystem::Utm(32);
    }
    if (fileType == mx::kFileAscii) r.params = mx::bench::SemicolonTable(1);
    return r;
}

// Per iteration: the run that chooses, then the run with `grid` named.
void Compare(benchmark::State& state, int fileType, const std::string& source, const std::string& ending,
             const char* grid) {
    QuietHost host;
    const mx::RunRequest chooses = Request(fileType, source, Dir().File("auto" + ending));
    mx::RunRequest named = Request(fileType, source, Dir().File("named" + ending));
    const bool helmert = std::string(grid).find("Helmert") != std::string::npos;
    named.grid = helmert ? std::string("helmert") : GridFolder() + "/" + grid;
    double chosen = 0, given = 0;
    for (auto _ : state) {
        std::string datumChange;
        bool choice = false;
        const auto t0 = std::chrono::steady_clock::now();
        const mx::RunResult a = mx::ExecuteRunWithGrid(chooses, host, Catalogue(), datumChange, choice);
        const auto t1 = std::chrono::steady_clock::now();
        const mx::RunResult b = mx::ExecuteRun(named, host);
        const auto t2 = std::chrono::steady_clock::now();
        if (a.status != mx::RunStatus::Done || b.status != mx::RunStatus::Done || datumChange != grid) {
            state.SkipWithError(("run failed or chose " + datumChange + ": " + a.problem.what + b.problem.what).c_str());
            return;
        }
        chosen += std::chrono::duration<double>(t1 - t0).count();
        given += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["auto_s"] = chosen / state.iterations();
    state.counters["named_s"] = given / state.iterations();
    state.counters["ratio"] = chosen / given;
}

void BM_TableInsideTheStateGrid(benchmark::State& state) {
    Compare(state, mx::kFileAscii, Table(false), ".csv", "BWTA2017.gsb");
}
void BM_TableLeavingTheStateGridAtItsEnd(benchmark::State& state) {
    Compare(state, mx::kFileAscii, Table(true), ".csv", "BETA2007.gsb");
}
void BM_ImageHalfOutsideTheStateGrid(benchmark::State& state) {
    Compare(state, mx::kFileTiff, Image(), ".tif", "BETA2007.gsb");
}

void BM_Table4283InsideTheStateGrid(benchmark::State& state) {
    Compare(state, mx::kFileAscii, Table4283(false), ".csv", "lgb_brb.gsb");
}
void BM_Table4283LeavingItForTheHelmertTransformation(benchmark::State& state) {
    Compare(state, mx::kFileAscii, Table4283(true), ".csv", "EPSG:1775 (Helmert)");
}

BENCHMARK(BM_TableInsideTheStateGrid)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Table4283InsideTheStateGrid)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Table4283LeavingItForTheHelmertTransformation)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TableLeavingTheStateGridAtItsEnd)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImageHalfOutsideTheStateGrid)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    mx::RegisterAllFormats();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
