// The TIFF transformer on large images (RGB, Group 4, an LZW palette map sheet), strip 3
// to 4 (and the RGB image to UTM zone 32), next to gdalwarp (nearest neighbour, the same strips as PROJ strings) on the same
// files in the same run. Each
// run is a child process of its own, so that its peak memory (getrusage of the child)
// belongs to it alone. The inputs are made once in a temporary folder.
//
// Meridiax runs twice: as users run it (interpolated mapping, exact where it must be)
// and in exact mode (every pixel through the series); both targets must be the same
// bytes. gdalwarp runs with its default (approximating the transformation to 1/8 pixel)
// and with -et 0 (exact).
//
// Counters: CPU and wall-clock seconds and peak resident memory of each program, the
// ratios cpu_vs_gdalwarp (Meridiax's CPU seconds over gdalwarp default's; below 1 is
// faster) and cpu_vs_gdalwarp_et0, the same for exact mode (exact_cpu_vs_...), and
// exact_path_fraction, the share of mapped pixels that needed the exact series (and
// plan_exact_fraction, the same for the plan of the filling: every pixel moved for the
// cells it reaches, the unreached cells moved back), filled_cell_fraction, the share of
// target cells that no pixel reached and that were filled from the source, and
// tiffcp_vs_gdalwarp, the codec floor (tiffcp copying the source into Meridiax's target
// layout) against gdalwarp. On a busy machine the CPU seconds are the steadier comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/geo/GkStripTransform.h"
#include "core/io/CNumber.h"
#include "core/geo/Transformation.h"
#include "formats/raster/Grid.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/Tiff.h"

extern char** environ;

namespace {

constexpr double kX0 = 3560001.0, kY0 = 5700001.0, kPixel = 2.0;

struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the child
    double peakMB = 0;
    int status = -1;
};

Outcome Measure(const std::function<int()>& child) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    Outcome o;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peakMB = static_cast<double>(ru.ru_maxrss) / 1024.0;
    o.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return o;
}

int Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return 127;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The generated images live in a folder that is removed at the end of the program.
const std::string& WorkDir() { return mx::bench::Dir().Path(); }

void WriteWorld(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "%f\n0\n0\n%f\n%f\n%f\n", kPixel, -kPixel, kX0, kY0);
    std::fclose(f);
}

// 8000 x 8000 RGB, uncompressed, smooth colours.
std::string RgbSource() {
    static const std::string path = [] {
        const std::string p = WorkDir() + "/rgb.tif";
        const uint32_t n = 8000;
        TIFF* t = TIFFOpen(p.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, n);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, n);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
        std::vector<uint8_t> row(n * 3);
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t c = 0; c < n; ++c) {
                row[3 * c] = static_cast<uint8_t>(c / 32);
                row[3 * c + 1] = static_cast<uint8_t>(r / 32);
                row[3 * c + 2] = static_cast<uint8_t>((c + r) / 64);
            }
            TIFFWriteScanline(t, row.data(), r, 0);
        }
        TIFFClose(t);
        WriteWorld(WorkDir() + "/rgb.tfw");
        return p;
    }();
    return path;
}

// 20000 x 20000 black-and-white, CCITT Group 4, a map-like drawing: a 2-pixel grid every
// 50 pixels and diagonal lines (about 9 % black).
std::string Group4Source() {
    static const std::string path = [] {
        const std::string p = WorkDir() + "/g4.tif";
        const uint32_t n = 20000;
        TIFF* t = TIFFOpen(p.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, n);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, n);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 400.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 400.0f);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, n);
        std::vector<uint8_t> row(n / 8);
        for (uint32_t r = 0; r < n; ++r) {
            std::fill(row.begin(), row.end(), 0);
            auto black = [&](uint32_t c) { row[c >> 3] |= static_cast<uint8_t>(0x80u >> (c & 7)); };
            if (r % 50 < 2) {
                std::fill(row.begin(), row.end(), 0xFF);
            } else {
                for (uint32_t c = 0; c < n; c += 50) {
                    black(c);
                    black(c + 1);
                }
                for (uint32_t d = r % 400; d < n; d += 400) black(d);
                for (uint32_t d = (n - r % 400) % 400; d < n; d += 400) black(d);
            }
            TIFFWriteScanline(t, row.data(), r, 0);
        }
        TIFFClose(t);
        WriteWorld(WorkDir() + "/g4.tfw");
        return p;
    }();
    return path;
}

// 8000 x 8000 scanned colour map sheet: 8-bit palette of 16 colours, LZW without a
// predictor, no resolution tags: coloured areas, a grid every 400 pixels and
// contour-like lines.
std::string PaletteSource() {
    static const std::string path = [] {
        const std::string p = WorkDir() + "/palette.tif";
        const uint32_t n = 8000;
        TIFF* t = TIFFOpen(p.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, n);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, n);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u);
        std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
        for (int i = 0; i < 16; ++i) {
            red[i] = static_cast<uint16_t>(65535 - i * 3000);
            green[i] = static_cast<uint16_t>(65535 - i * 2000);
            blue[i] = static_cast<uint16_t>(65535 - (i % 4) * 9000);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        std::vector<uint8_t> row(n);
        for (uint32_t r = 0; r < n; ++r) {
            for (uint32_t c = 0; c < n; ++c) {
                uint8_t v = static_cast<uint8_t>(((c / 700) * 3 + (r / 900)) % 6);
                if (c % 400 < 2 || r % 400 < 2) v = 15;
                else if ((c * c / 8000 + r) % 250 < 2) v = 12;
                row[c] = v;
            }
            TIFFWriteScanline(t, row.data(), r, 0);
        }
        TIFFClose(t);
        WriteWorld(WorkDir() + "/palette.tfw");
        return p;
    }();
    return path;
}

struct MeridiaxOutcome : Outcome {
    mx::RasterFigures stats;
};

// The child hands its mapping statistics back through a file. Strip 3 to 4, to UTM zone
// 32 through BeTA2007, or between the systems given.
MeridiaxOutcome RunMeridiax(const std::string& source, const std::string& target, bool exact, bool toUtm = false,
                            const mx::CoordSystem* from = nullptr, const mx::CoordSystem* to = nullptr) {
    const std::string statsFile = WorkDir() + "/stats";
    MeridiaxOutcome o;
    static_cast<Outcome&>(o) = Measure([&] {
        std::string why;
        const auto t = from && to ? mx::Transformation::Make(*from, *to, "", why)
                       : toUtm    ? mx::Transformation::Make(mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), "", why)
                                  : mx::Transformation::Make(mx::CoordSystem::Gk(3), mx::CoordSystem::Gk(4), "", why);
        if (!t) return 1;
        mx::TransformJob job{*t, source, target, {}, nullptr, 0, {}, {}};
        job.raster.exact = exact;
        const int rc = mx::TransformTiff(job).result;
        const mx::RasterFigures& st = job.rasterFigures;
        if (FILE* f = std::fopen(statsFile.c_str(), "w")) {
            std::fprintf(f, "%llu %llu %u %llu %llu %llu %llu\n", static_cast<unsigned long long>(st.mapped),
                         static_cast<unsigned long long>(st.exact), st.span,
                         static_cast<unsigned long long>(st.planMapped), static_cast<unsigned long long>(st.planExact),
                         static_cast<unsigned long long>(st.cells), static_cast<unsigned long long>(st.filled));
            std::fclose(f);
        }
        return rc;
    });
    if (FILE* f = std::fopen(statsFile.c_str(), "r")) {
        unsigned long long mapped = 0, exactPixels = 0, planMapped = 0, planExact = 0, cells = 0, filled = 0;
        unsigned span = 0;
        if (std::fscanf(f, "%llu %llu %u %llu %llu %llu %llu", &mapped, &exactPixels, &span, &planMapped, &planExact,
                        &cells, &filled) == 7) {
            o.stats.mapped = mapped;
            o.stats.exact = exactPixels;
            o.stats.span = span;
            o.stats.planMapped = planMapped;
            o.stats.planExact = planExact;
            o.stats.cells = cells;
            o.stats.filled = filled;
        }
        std::fclose(f);
    }
    return o;
}

bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
        if (fa.gcount() == 0) return true;
    }
}

Outcome RunGdalwarp(const std::string& source, const std::string& target, const std::vector<std::string>& extra,
                    const std::string& sourceSrs = "+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 +units=m",
                    const std::string& targetSrs = "+proj=tmerc +ellps=bessel +lon_0=12 +x_0=4500000 +k=1 +units=m") {
    std::vector<std::string> args = {"gdalwarp", "-q",      "-overwrite", "-r",  "near",
                                     "-s_srs",   sourceSrs, "-t_srs",     targetSrs, "-multi",
                                     "-wo",      "NUM_THREADS=ALL_CPUS"};
    // The pixel size, unless the grid is given whole (-te with -ts).
    if (std::find(extra.begin(), extra.end(), "-ts") == extra.end()) args.insert(args.end(), {"-tr", "2", "2"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(source);
    args.push_back(target);
    return Measure([&] { return Spawn(args); });
}

void Report(benchmark::State& state, const MeridiaxOutcome& m, const MeridiaxOutcome& exact, const Outcome& g,
            const Outcome& e, const Outcome& codec, bool identical) {
    state.counters["tiffcp_cpu_s"] = codec.cpuSeconds;
    state.counters["tiffcp_vs_gdalwarp"] = codec.cpuSeconds / g.cpuSeconds;
    state.SetIterationTime(m.seconds);
    state.counters["meridiax_cpu_s"] = m.cpuSeconds;
    state.counters["meridiax_s"] = m.seconds;
    state.counters["meridiax_peak_MB"] = m.peakMB;
    state.counters["exact_cpu_s"] = exact.cpuSeconds;
    state.counters["exact_s"] = exact.seconds;
    state.counters["gdalwarp_cpu_s"] = g.cpuSeconds;
    state.counters["gdalwarp_s"] = g.seconds;
    state.counters["gdalwarp_peak_MB"] = g.peakMB;
    state.counters["gdalwarp_et0_cpu_s"] = e.cpuSeconds;
    state.counters["gdalwarp_et0_s"] = e.seconds;
    state.counters["cpu_vs_gdalwarp"] = m.cpuSeconds / g.cpuSeconds;
    state.counters["cpu_vs_gdalwarp_et0"] = m.cpuSeconds / e.cpuSeconds;
    state.counters["exact_cpu_vs_gdalwarp"] = exact.cpuSeconds / g.cpuSeconds;
    state.counters["exact_cpu_vs_gdalwarp_et0"] = exact.cpuSeconds / e.cpuSeconds;
    state.counters["exact_path_fraction"] =
        m.stats.mapped ? static_cast<double>(m.stats.exact) / static_cast<double>(m.stats.mapped) : 0.0;
    state.counters["plan_exact_fraction"] =
        m.stats.planMapped ? static_cast<double>(m.stats.planExact) / static_cast<double>(m.stats.planMapped) : 0.0;
    state.counters["filled_cell_fraction"] =
        m.stats.cells ? static_cast<double>(m.stats.filled) / static_cast<double>(m.stats.cells) : 0.0;
    state.counters["span"] = m.stats.span;
    if (m.status != 0 || exact.status != 0 || g.status != 0 || e.status != 0 || codec.status != 0)
        state.SkipWithError("a run failed");
    else if (!identical) state.SkipWithError("the interpolated and the exact mapping wrote different images");
}

// The codec floor: libtiff's tiffcp decoding the source and encoding it in the layout
// Meridiax writes (the source's compression; one row per strip, fax codes strips of about
// 64 KB of rows), nothing moved.
void Compare(benchmark::State& state, const std::string& source, const std::string& name,
             const std::vector<std::string>& gdalOptions, const std::string& compression) {
    for (auto _ : state) {
        const std::string fast = WorkDir() + "/" + name + "-mx.tif", exactTarget = WorkDir() + "/" + name + "-exact.tif";
        const MeridiaxOutcome m = RunMeridiax(source, fast, false);
        const MeridiaxOutcome x = RunMeridiax(source, exactTarget, true);
        const bool identical = SameBytes(fast, exactTarget);
        std::filesystem::remove(exactTarget);
        const Outcome g = RunGdalwarp(source, WorkDir() + "/" + name + "-gdal.tif", gdalOptions);
        std::vector<std::string> exactOptions = gdalOptions;
        exactOptions.insert(exactOptions.end(), {"-et", "0"});
        const Outcome e = RunGdalwarp(source, WorkDir() + "/" + name + "-gdal-et0.tif", exactOptions);
        const std::string copy = WorkDir() + "/" + name + "-tiffcp.tif";
        // The rows of 64 KB of a fax-coded target of the source's width (its grid is a
        // little wider, which tiffcp's strips need not follow).
        uint32_t width = 0;
        if (TIFF* t = TIFFOpen(source.c_str(), "r")) {
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
            TIFFClose(t);
        }
        const bool fax = compression == "g3" || compression == "g4";
        const std::string rows = fax ? std::to_string(std::max<uint32_t>(1, 65536 / std::max<uint32_t>(1, (width + 7) / 8))) : "1";
        const Outcome codec = Measure([&] { return Spawn({"tiffcp", "-r", rows, "-c", compression, source, copy}); });
        Report(state, m, x, g, e, codec, identical);
    }
}

void BM_TiffRgb8000(benchmark::State& state) { Compare(state, RgbSource(), "rgb", {}, "none"); }
BENCHMARK(BM_TiffRgb8000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_TiffGroup4_20000(benchmark::State& state) {
    Compare(state, Group4Source(), "g4", {"-co", "NBITS=1", "-co", "COMPRESS=CCITTFAX4"}, "g4");
}
BENCHMARK(BM_TiffGroup4_20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_TiffPaletteLzw8000(benchmark::State& state) {
    Compare(state, PaletteSource(), "palette", {"-co", "COMPRESS=LZW"}, "lzw");
}
BENCHMARK(BM_TiffPaletteLzw8000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The grid of a target Meridiax wrote (its world file and size) as gdalwarp's -te and -ts.
std::vector<std::string> SameGrid(const std::string& target) {
    FILE* f = std::fopen((target.substr(0, target.size() - 4) + ".tfw").c_str(), "r");
    double v[6] = {0, 0, 0, 0, 0, 0};
    if (f) {
        for (double& x : v)
            if (std::fscanf(f, "%lf", &x) != 1) break;
        std::fclose(f);
    }
    uint32_t w = 0, h = 0;
    if (TIFF* t = TIFFOpen(target.c_str(), "r")) {
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFClose(t);
    }
    const double left = v[4] - v[0] / 2, top = v[5] - v[3] / 2;
    auto text = [](double x) { return std::to_string(x); };
    return {"-te", text(left), text(top + h * v[3]), text(left + w * v[0]), text(top), "-ts", std::to_string(w),
            std::to_string(h)};
}

// The RGB image from strip 3 to UTM zone 32. gdalwarp from EPSG:31467 to EPSG:25832, which
// PROJ carries out through BeTA2007 (projinfo -s EPSG:31467 -t EPSG:25832 lists the grid
// de_adv_BETA2007.tif first, found as proj-data's BETA2007.gsb), onto the grid of
// Meridiax's target (its -te and -ts instead of -tr).
void BM_TiffRgb8000ToUtm32(benchmark::State& state) {
    const std::string source = RgbSource();
    for (auto _ : state) {
        const std::string fast = WorkDir() + "/utm-mx.tif", exactTarget = WorkDir() + "/utm-exact.tif";
        const MeridiaxOutcome m = RunMeridiax(source, fast, false, true);
        const MeridiaxOutcome x = RunMeridiax(source, exactTarget, true, true);
        const bool identical = SameBytes(fast, exactTarget);
        std::filesystem::remove(exactTarget);
        const std::vector<std::string> grid = SameGrid(fast);
        const Outcome g = RunGdalwarp(source, WorkDir() + "/utm-gdal.tif", grid, "EPSG:31467", "EPSG:25832");
        std::vector<std::string> exactOptions = grid;
        exactOptions.insert(exactOptions.end(), {"-et", "0"});
        const Outcome e = RunGdalwarp(source, WorkDir() + "/utm-gdal-et0.tif", exactOptions, "EPSG:31467", "EPSG:25832");
        const Outcome codec =
            Measure([&] { return Spawn({"tiffcp", "-r", "1", "-c", "none", source, WorkDir() + "/utm-tiffcp.tif"}); });
        Report(state, m, x, g, e, codec, identical);
    }
}
BENCHMARK(BM_TiffRgb8000ToUtm32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The RGB image as a map of `from` with its upper-left pixel centre at (x0, y0), moved to
// `to` by EPSG's Helmert transformation 1775; gdalwarp from EPSG code `fromEpsg` to
// `toEpsg`, which PROJ carries out by the same operation there, onto the grid of
// Meridiax's target. The exact mode moves every pixel through the transformation, as
// images moved by a Helmert transformation were before its bound was proven.
void CompareHelmert(benchmark::State& state, const std::string& name, const mx::CoordSystem& from,
                    const mx::CoordSystem& to, double x0, double y0, const char* fromEpsg, const char* toEpsg) {
    const std::string source = WorkDir() + "/" + name + ".tif";
    std::filesystem::copy_file(RgbSource(), source, std::filesystem::copy_options::overwrite_existing);
    if (FILE* f = std::fopen((WorkDir() + "/" + name + ".tfw").c_str(), "w")) {
        std::fprintf(f, "%f\n0\n0\n%f\n%f\n%f\n", kPixel, -kPixel, x0, y0);
        std::fclose(f);
    }
    const std::string base = WorkDir() + "/" + name;
    for (auto _ : state) {
        const std::string fast = base + "-mx.tif", exactTarget = base + "-exact.tif";
        const MeridiaxOutcome m = RunMeridiax(source, fast, false, false, &from, &to);
        const MeridiaxOutcome x = RunMeridiax(source, exactTarget, true, false, &from, &to);
        const bool identical = SameBytes(fast, exactTarget);
        std::filesystem::remove(exactTarget);
        const std::vector<std::string> grid = SameGrid(fast);
        const Outcome g = RunGdalwarp(source, base + "-gdal.tif", grid, fromEpsg, toEpsg);
        std::vector<std::string> exactOptions = grid;
        exactOptions.insert(exactOptions.end(), {"-et", "0"});
        const Outcome e = RunGdalwarp(source, base + "-gdal-et0.tif", exactOptions, fromEpsg, toEpsg);
        const Outcome codec =
            Measure([&] { return Spawn({"tiffcp", "-r", "1", "-c", "none", source, base + "-tiffcp.tif"}); });
        Report(state, m, x, g, e, codec, identical);
    }
}

// A 42/83 strip 4 map (16 km from 12.2 degrees east, 51.5 north) to UTM zone 33.
void BM_TiffRgb8000Krass4ToUtm33(benchmark::State& state) {
    CompareHelmert(state, "krass", mx::CoordSystem::Gk(4, mx::Datum::Pulkovo83), mx::CoordSystem::Utm(33), 4512345.0,
                   5712345.0, "EPSG:2398", "EPSG:25833");
}
BENCHMARK(BM_TiffRgb8000Krass4ToUtm33)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A 42/83 6-degree zone 3 map whose east border lies 100 m from the end of the area of use
// at 15.04 degrees east (51 north), to UTM zone 33: the last span of every row reaches
// beyond the edge.
void BM_TiffRgb8000Krass3ToUtm33AtTheEdge(benchmark::State& state) {
    CompareHelmert(state, "edge", mx::CoordSystem::Gk(3, mx::Datum::Pulkovo83, 6), mx::CoordSystem::Utm(33),
                   3486707.0, 5668000.0, "EPSG:3835", "EPSG:25833");
}
BENCHMARK(BM_TiffRgb8000Krass3ToUtm33AtTheEdge)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// An ASCII grid of about 600 MB: 10000 x 10000 cells of 1 m in strip 3, smooth heights
// written with one decimal ("123.4", six bytes with the blank).
std::string AsciiGridSource() {
    static const std::string path = [] {
        const std::string p = WorkDir() + "/dem.asc";
        FILE* f = std::fopen(p.c_str(), "w");
        const int n = 10000;
        std::fprintf(f, "ncols %d\nnrows %d\nxllcorner 3560000\nyllcorner 5690000\ncellsize 1\nNODATA_value -9999\n", n,
                     n);
        std::string line;
        for (int r = 0; r < n; ++r) {
            line.clear();
            for (int c = 0; c < n; ++c) {
                const int v = 1000 + (c * 7 + r * 3) % 8000 + (c / 97 + r / 89) % 1000;  // 100.0 .. 999.9 in tenths
                char b[8];
                b[0] = static_cast<char>('0' + v / 1000);
                b[1] = static_cast<char>('0' + v / 100 % 10);
                b[2] = static_cast<char>('0' + v / 10 % 10);
                b[3] = '.';
                b[4] = static_cast<char>('0' + v % 10);
                b[5] = c + 1 < n ? ' ' : '\n';
                line.append(b, 6);
            }
            std::fwrite(line.data(), 1, line.size(), f);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

// The header values of an ASCII grid Meridiax wrote, as gdalwarp's -te and -tr.
std::vector<std::string> SameAsciiGrid(const std::string& target) {
    double ncols = 0, nrows = 0, xll = 0, yll = 0, cell = 1;
    if (FILE* f = std::fopen(target.c_str(), "r")) {
        char key[64];
        double v = 0;
        for (int i = 0; i < 5 && std::fscanf(f, "%63s %lf", key, &v) == 2; ++i) {
            const std::string k = key;
            if (k == "ncols") ncols = v;
            else if (k == "nrows") nrows = v;
            else if (k == "xllcorner") xll = v;
            else if (k == "yllcorner") yll = v;
            else if (k == "cellsize") cell = v;
        }
        std::fclose(f);
    }
    auto text = [](double x) { return mx::FormatC("%.17g", x); };
    return {"-te", text(xll), text(yll), text(xll + ncols * cell), text(yll + nrows * cell), "-tr", text(cell),
            text(cell), "-dstnodata", "-9999"};
}

// An ASCII grid moved from `from` to `to`, next to gdalwarp from EPSG code `fromEpsg` to
// `toEpsg` onto the same grid, writing a GeoTIFF (gdalwarp cannot write ASCII grids
// itself; a GeoTIFF costs it less than the text would).
void CompareGrid(benchmark::State& state, const std::string& source, const mx::CoordSystem& from,
                 const mx::CoordSystem& to, const char* fromEpsg, const char* toEpsg) {
    for (auto _ : state) {
        const std::string target = WorkDir() + "/dem-mx.asc";
        const Outcome m = Measure([&] {
            std::string why;
            const auto t = mx::Transformation::Make(from, to, "", why);
            if (!t) return 1;
            mx::TransformJob job{*t, source, target, {}, nullptr, 0, {}, {}};
            return mx::TransformGrid(job).result;
        });
        std::vector<std::string> options = SameAsciiGrid(target);
        options.insert(options.end(), {"-s_srs", fromEpsg, "-t_srs", toEpsg});
        std::vector<std::string> args = {"gdalwarp", "-q", "-overwrite", "-r", "near", "-multi", "-wo",
                                         "NUM_THREADS=ALL_CPUS"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {source, WorkDir() + "/dem-gdal.tif"});
        const Outcome g = Measure([&] { return Spawn(args); });
        state.SetIterationTime(m.seconds);
        state.counters["meridiax_cpu_s"] = m.cpuSeconds;
        state.counters["meridiax_s"] = m.seconds;
        state.counters["meridiax_peak_MB"] = m.peakMB;
        state.counters["gdalwarp_cpu_s"] = g.cpuSeconds;
        state.counters["gdalwarp_s"] = g.seconds;
        state.counters["gdalwarp_peak_MB"] = g.peakMB;
        state.counters["cpu_vs_gdalwarp"] = m.cpuSeconds / g.cpuSeconds;
        state.counters["s_vs_gdalwarp"] = m.seconds / g.seconds;
        std::filesystem::remove(target);
        std::filesystem::remove(WorkDir() + "/dem-gdal.tif");
        if (m.status != 0 || g.status != 0) state.SkipWithError("a run failed");
    }
}

// The 600 MB grid from strip 3 to UTM zone 32 (through BeTA2007, as the UTM image).
void BM_AsciiGrid600MBToUtm32(benchmark::State& state) {
    CompareGrid(state, AsciiGridSource(), mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), "EPSG:31467",
                "EPSG:25832");
}
BENCHMARK(BM_AsciiGrid600MBToUtm32)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A grid of 2000 x 2000 cells of 10 m in 42/83's 6-degree zone 3 whose east border lies
// 500 m from the end of the Helmert transformation's area of use at 15.04 degrees east (51
// north), to UTM zone 33 (gdalwarp from EPSG:3835 to EPSG:25833): within a span of the edge.
void BM_AsciiGridKrass3ToUtm33AtTheEdge(benchmark::State& state) {
    const std::string source = WorkDir() + "/edge.asc";
    if (FILE* f = std::fopen(source.c_str(), "w")) {
        const int n = 2000;
        std::fprintf(f, "ncols %d\nnrows %d\nxllcorner 3482300\nyllcorner 5650000\ncellsize 10\nNODATA_value -9999\n",
                     n, n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) std::fprintf(f, "%d%c", 100 + (c * 7 + r * 3) % 900, c + 1 < n ? ' ' : '\n');
        std::fclose(f);
    }
    CompareGrid(state, source, mx::CoordSystem::Gk(3, mx::Datum::Pulkovo83, 6), mx::CoordSystem::Utm(33), "EPSG:3835",
                "EPSG:25833");
}
BENCHMARK(BM_AsciiGridKrass3ToUtm33AtTheEdge)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(WorkDir(), ec);
    return 0;
}
