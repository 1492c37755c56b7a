// The TIFF transformer on large images (RGB, Group 4, an LZW palette map sheet), strip 3
// to 4, next to gdalwarp (nearest neighbour, the same strips as PROJ strings) on the same
// files in the same run. Each
// run is a child process of its own, so that its peak memory (getrusage of the child)
// belongs to it alone. The inputs are made once in a temporary folder.
//
// Counters: wall-clock and CPU seconds and peak resident memory of each program, and
// time_vs_gdalwarp (Meridiax's wall-clock time divided by gdalwarp's; below 1 is
// faster). On a busy machine the CPU seconds are the steadier comparison.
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
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/GkStripTransform.h"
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

Outcome RunMeridiax(const std::string& source, const std::string& target, int threads) {
    return Measure([&] {
        mx::SetRasterThreads(threads);
        long count = 0;
        return mx::bench::RunJob(mx::TransformTiff, nullptr, source, target, count);
    });
}

Outcome RunGdalwarp(const std::string& source, const std::string& target, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"gdalwarp", "-q", "-overwrite", "-r", "near",
                                     "-s_srs", "+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 +units=m",
                                     "-t_srs", "+proj=tmerc +ellps=bessel +lon_0=12 +x_0=4500000 +k=1 +units=m",
                                     "-tr", "2", "2", "-multi", "-wo", "NUM_THREADS=ALL_CPUS"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(source);
    args.push_back(target);
    return Measure([&] { return Spawn(args); });
}

void Report(benchmark::State& state, const Outcome& m, const Outcome& m1, const Outcome& g, const Outcome* exact) {
    state.SetIterationTime(m.seconds);
    state.counters["meridiax_s"] = m.seconds;
    state.counters["meridiax_peak_MB"] = m.peakMB;
    state.counters["meridiax_cpu_s"] = m.cpuSeconds;
    state.counters["gdalwarp_cpu_s"] = g.cpuSeconds;
    state.counters["meridiax_1thread_s"] = m1.seconds;
    state.counters["gdalwarp_s"] = g.seconds;
    state.counters["gdalwarp_peak_MB"] = g.peakMB;
    state.counters["time_vs_gdalwarp"] = m.seconds / g.seconds;
    if (exact) {
        state.counters["gdalwarp_et0_s"] = exact->seconds;
        state.counters["time_vs_gdalwarp_et0"] = m.seconds / exact->seconds;
    }
    if (m.status != 0 || m1.status != 0 || g.status != 0 || (exact && exact->status != 0))
        state.SkipWithError("a run failed");
}

void BM_TiffRgb8000(benchmark::State& state) {
    const std::string source = RgbSource();
    for (auto _ : state) {
        const Outcome m = RunMeridiax(source, WorkDir() + "/rgb-mx.tif", 0);
        const Outcome m1 = RunMeridiax(source, WorkDir() + "/rgb-mx1.tif", 1);
        const Outcome g = RunGdalwarp(source, WorkDir() + "/rgb-gdal.tif", {});
        const Outcome e = RunGdalwarp(source, WorkDir() + "/rgb-gdal-et0.tif", {"-et", "0"});
        Report(state, m, m1, g, &e);
    }
}
BENCHMARK(BM_TiffRgb8000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_TiffGroup4_20000(benchmark::State& state) {
    const std::string source = Group4Source();
    for (auto _ : state) {
        const Outcome m = RunMeridiax(source, WorkDir() + "/g4-mx.tif", 0);
        const Outcome m1 = RunMeridiax(source, WorkDir() + "/g4-mx1.tif", 1);
        const Outcome g = RunGdalwarp(source, WorkDir() + "/g4-gdal.tif",
                                      {"-co", "NBITS=1", "-co", "COMPRESS=CCITTFAX4"});
        Report(state, m, m1, g, nullptr);
    }
}
BENCHMARK(BM_TiffGroup4_20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_TiffPaletteLzw8000(benchmark::State& state) {
    const std::string source = PaletteSource();
    for (auto _ : state) {
        const Outcome m = RunMeridiax(source, WorkDir() + "/palette-mx.tif", 0);
        const Outcome m1 = RunMeridiax(source, WorkDir() + "/palette-mx1.tif", 1);
        const Outcome g = RunGdalwarp(source, WorkDir() + "/palette-gdal.tif", {"-co", "COMPRESS=LZW"});
        Report(state, m, m1, g, nullptr);
    }
}
BENCHMARK(BM_TiffPaletteLzw8000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(WorkDir(), ec);
    return 0;
}
