// What the benchmark programs share: a folder for generated files, peak memory, a
// progress window that draws nothing, and a plain file copy to compare with.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <vector>

#include "core/geo/GkStripTransform.h"
#include "core/run/Formats.h"
#include "core/run/Job.h"
#include "core/run/Progress.h"
#include "formats/table/AsciiTable.h"

namespace mx::bench {

// A folder for the generated files, removed at the end of the program.
class BenchDir {
public:
    BenchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "meridiax-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~BenchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline BenchDir& Dir() {
    static BenchDir dir;
    return dir;
}

// Peak resident memory since the last reset, in MB.
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double PeakMemoryMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A progress window that scales the updates like the real one and draws nothing.
class SilentProgress : public ProgressSink {
public:
    void StartProgress(const std::string&, const std::string&, long total) override {
        scale_ = ProgressScale::ForTotal(total);
    }
    void UpdateProgress(long position) override { ::benchmark::DoNotOptimize(last_ = scale_.Scaled(position)); }
    void EndProgress() override {}

private:
    ProgressScale scale_;
    long last_ = 0;
};

// The benchmarks' tables: Rechtswert and Hochwert in fields 2 and 3, separated by ';',
// with a decimal point, the data from line `firstLine` on.
inline AsciiSettings SemicolonTable(int firstLine) {
    AsciiSettings p;
    p.icSep = ';';
    p.icDez = '.';
    p.rFrom = 2;
    p.hFrom = 3;
    p.lFrom = firstLine;
    return p;
}

// Copies a file through user space in 64 KiB blocks, as a reader and a writer would.
inline void CopyThrough(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    FILE* out = std::fopen(to.c_str(), "wb");
    if (in && out) {
        static char block[1 << 16];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, in)) > 0) std::fwrite(block, 1, got, out);
    }
    if (in) std::fclose(in);
    if (out) std::fclose(out);
}

// Strip 3 to strip 4, the transformation of every benchmark.
inline const GkStripTransform& Strip3To4() {
    static const GkStripTransform t = *GkStripTransform::ForStrips(3, 4);
    return t;
}

// Runs a transformer on source and target, strip 3 to 4; the count is added to `count`.
// The transformer's result.
inline int RunJob(TransformFn transformer, ProgressSink* owner, const std::string& source,
                  const std::string& target, long& count, const FormatParams& params = FormatParams()) {
    TransformJob job{Strip3To4(), source, target, params, owner, count, {}, {}};
    const int result = transformer(job).result;
    count = job.count;
    return result;
}

// One benchmark iteration's worth of bare Transform calls, strip 3 to 4, on the
// pairs (Rechtswert, Hochwert) laid out one after another in `xy`.
inline void TransformAllPoints(::benchmark::State& state, const std::vector<double>& xy) {
    const GkStripTransform& t = Strip3To4();
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i + 1 < xy.size(); i += 2) {
            double r, h;
            t.Transform(xy[i], xy[i + 1], r, h);
            sink += r + h;
        }
        ::benchmark::DoNotOptimize(sink);
    }
}

}  // namespace mx::bench
