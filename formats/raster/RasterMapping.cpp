#include "formats/raster/RasterMapping.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/CNumber.h"
#include "core/GkStripTransform.h"

namespace mx {
namespace {

std::atomic<int> g_threads{0};
std::atomic<uint64_t> g_memoryLimit{0};

// About this many source pixels are moved per block of the threaded mapping.
constexpr uint64_t kBlockPixels = 1u << 18;
// Each block is cut into this many slices per worker thread.
constexpr int kSlicesPerThread = 4;
// Rows wider than this are mapped in the calling thread (the per-row buffers of the
// threaded mapping would grow with the width).
constexpr uint32_t kMaxThreadedWidth = 1u << 22;

uint64_t SystemAvailableMemory();

// A number from a one-line file (the cgroup's memory files), false when there is none.
bool ReadNumberFile(const char* path, uint64_t& value) {
    FILE* f = std::fopen(path, "r");
    if (!f) return false;
    unsigned long long v = 0;
    const bool ok = std::fscanf(f, "%llu", &v) == 1;
    std::fclose(f);
    value = v;
    return ok;
}

// What the system can give without swapping: nine tenths of MemAvailable (or of the
// physical memory), and no more than the control group's limit leaves.
uint64_t AvailableMemory() {
    uint64_t available = SystemAvailableMemory();
    uint64_t max = 0, current = 0;
    if (ReadNumberFile("/sys/fs/cgroup/memory.max", max) && ReadNumberFile("/sys/fs/cgroup/memory.current", current))
        available = std::min(available, max > current ? max - current : 0);
    return available / 10 * 9;
}

uint64_t SystemAvailableMemory() {
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found) return static_cast<uint64_t>(kb) * 1024u;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    return UINT64_MAX;
}

double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The cell of source pixel (column, row), -1 rows for cells outside the grid.
struct Cell {
    uint32_t column;
    int32_t row;
    int32_t targetColumn;
};

// The pixels of a source row share their Hochwert, and with it the terms of the
// transformation that depend on it alone: they are computed once per row. The moved
// point is exactly Transform()'s.
inline GkRowTerms RowTermsOf(const SourceRaster& s, double y) {
    GkRowTerms terms;
    s.transform->PrepareRow(y, terms);
    return terms;
}

inline bool Locate(const SourceRaster& s, const TargetGrid& grid, uint32_t column, const GkRowTerms& y,
                   int32_t& row, int32_t& targetColumn) {
    double tx = 0, ty = 0;
    s.transform->TransformInRow(y, s.x0 + column * s.px, tx, ty);
    LocateTargetPixel(grid, tx, ty, row, targetColumn);
    return InsideGrid(grid, row, targetColumn);
}

// The straightforward mapping: one row buffer, each pixel painted as soon as it is moved.
bool MoveSequential(const SourceRaster& s, const TargetGrid& grid, RowReader& reader, PixelPainter& painter,
                    ProgressPhase& progress, std::string& why) {
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[std::max<size_t>(s.rowBytes, 1)]());
    if (!row) {
        why = "not enough memory for a source row";
        return false;
    }
    for (uint32_t r = 0; r < s.height; ++r) {
        if (!reader.ReadRow(r, row.get(), why)) return false;
        if (!progress.Update(r)) {
            why = "stopped by the user";
            return false;
        }
        const GkRowTerms y = RowTermsOf(s, s.y0 + r * s.py);
        for (uint32_t c = painter.NextDrawing(row.get(), 0, s.width); c < s.width;
             c = painter.NextDrawing(row.get(), c + 1, s.width)) {
            int32_t tr = 0, tc = 0;
            if (Locate(s, grid, c, y, tr, tc)) painter.Paint(row.get(), c, tr, tc);
        }
    }
    return true;
}

// A block of source rows on its way through the threaded mapping: read by the calling
// thread, moved by the workers (each a slice of the columns of every row), painted by
// the calling thread in source order.
struct Block {
    uint32_t firstRow = 0;
    uint32_t rowCount = 0;
    std::unique_ptr<uint8_t[]> rows;
    std::unique_ptr<Cell[]> cells;       // rowCapacity * width, slice t of row i from i * width + SliceBegin(t)
    std::unique_ptr<uint32_t[]> counts;  // cells found per (row, slice)
};

class ThreadedMapping {
public:
    ThreadedMapping(const SourceRaster& s, const TargetGrid& grid, RowReader& reader, PixelPainter& painter,
                    ProgressPhase& progress, int threads)
        : s_(s), grid_(grid), reader_(reader), painter_(painter), progress_(progress), threads_(threads),
          slices_(threads * kSlicesPerThread) {
        blockRows_ = static_cast<uint32_t>(std::max<uint64_t>(1, kBlockPixels / std::max<uint32_t>(s.width, 1)));
        blockRows_ = std::min(blockRows_, std::max<uint32_t>(s.height, 1));
    }

    bool Allocate() {
        for (Block& b : blocks_) {
            b.rows.reset(new (std::nothrow) uint8_t[std::max<size_t>(s_.rowBytes, 1) * blockRows_]());
            b.cells.reset(new (std::nothrow) Cell[static_cast<size_t>(s_.width) * blockRows_]);
            b.counts.reset(new (std::nothrow) uint32_t[static_cast<size_t>(slices_) * blockRows_]());
            if (!b.rows || !b.cells || !b.counts) return false;
        }
        return true;
    }

    bool Run(std::string& why) {
        if (s_.height == 0) return true;
        if (!ReadBlock(blocks_[0], why)) return false;
        int current = 0;
        bool havePrevious = false;
        for (;;) {
            Block& block = blocks_[current];
            Block& other = blocks_[1 - current];
            // The workers take the slices one after another, so that a worker slowed
            // down by other programs simply moves fewer of them.
            std::atomic<int> nextSlice{0};
            auto work = [this, &block, &nextSlice] {
                for (int t = nextSlice++; t < slices_; t = nextSlice++) MoveSlice(block, t);
            };
            std::vector<std::thread> workers;
            try {
                workers.reserve(static_cast<size_t>(threads_));
                for (int i = 0; i < threads_; ++i) workers.emplace_back(work);
            } catch (...) {
                // Fewer threads than asked for: the ones there are (or none) share the slices.
            }
            if (workers.empty()) work();
            if (havePrevious) Paint(other);
            const bool more = nextRow_ < s_.height;
            const bool readOk = !more || ReadBlock(other, why);
            for (std::thread& w : workers) w.join();
            if (!readOk) return false;
            havePrevious = true;
            if (!more) {
                Paint(block);
                return true;
            }
            current = 1 - current;
        }
    }

private:
    uint32_t SliceBegin(int t) const {
        return static_cast<uint32_t>(static_cast<uint64_t>(s_.width) * static_cast<uint64_t>(t) /
                                     static_cast<uint64_t>(slices_));
    }

    bool ReadBlock(Block& b, std::string& why) {
        b.firstRow = nextRow_;
        b.rowCount = std::min(blockRows_, s_.height - nextRow_);
        for (uint32_t i = 0; i < b.rowCount; ++i) {
            if (!reader_.ReadRow(nextRow_, b.rows.get() + i * s_.rowBytes, why)) return false;
            if (!progress_.Update(nextRow_)) {
                why = "stopped by the user";
                return false;
            }
            ++nextRow_;
        }
        return true;
    }

    // Runs on a worker: only reads the block's rows and the shared transformation state.
    void MoveSlice(Block& b, int t) {
        const uint32_t begin = SliceBegin(t), end = SliceBegin(t + 1);
        for (uint32_t i = 0; i < b.rowCount; ++i) {
            const uint8_t* row = b.rows.get() + i * s_.rowBytes;
            Cell* out = b.cells.get() + static_cast<size_t>(i) * s_.width + begin;
            uint32_t n = 0;
            const GkRowTerms y = RowTermsOf(s_, s_.y0 + (b.firstRow + i) * s_.py);
            for (uint32_t c = painter_.NextDrawing(row, begin, end); c < end;
                 c = painter_.NextDrawing(row, c + 1, end)) {
                int32_t tr = 0, tc = 0;
                if (Locate(s_, grid_, c, y, tr, tc)) out[n++] = Cell{c, tr, tc};
            }
            b.counts[static_cast<size_t>(i) * slices_ + t] = n;
        }
    }

    void Paint(Block& b) {
        for (uint32_t i = 0; i < b.rowCount; ++i) {
            const uint8_t* row = b.rows.get() + i * s_.rowBytes;
            for (int t = 0; t < slices_; ++t) {
                const Cell* cells = b.cells.get() + static_cast<size_t>(i) * s_.width + SliceBegin(t);
                const uint32_t n = b.counts[static_cast<size_t>(i) * slices_ + t];
                for (uint32_t k = 0; k < n; ++k) painter_.Paint(row, cells[k].column, cells[k].row, cells[k].targetColumn);
            }
        }
    }

    const SourceRaster& s_;
    const TargetGrid& grid_;
    RowReader& reader_;
    PixelPainter& painter_;
    ProgressPhase& progress_;
    const int threads_;
    const int slices_;
    uint32_t blockRows_ = 1;
    uint32_t nextRow_ = 0;
    Block blocks_[2];
};

}  // namespace

void SetRasterThreads(int threads) { g_threads = std::max(0, threads); }

int RasterThreads() {
    const int set = g_threads;
    if (set > 0) return set;
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 16u));
}

void SetRasterMemoryLimit(uint64_t bytes) { g_memoryLimit = bytes; }

uint64_t RasterMemoryLimit() {
    const uint64_t set = g_memoryLimit;
    return set ? set : AvailableMemory();
}

bool MultiplyChecked(uint64_t a, uint64_t b, uint64_t& out) {
    if (a != 0 && b > UINT64_MAX / a) return false;
    out = a * b;
    return true;
}

TargetImage::~TargetImage() { std::free(data_); }

bool TargetImage::Allocate(uint32_t rows, uint64_t rowBytes, std::string& why) {
    std::free(data_);
    data_ = nullptr;
    rows_ = 0;
    rowBytes_ = 0;
    uint64_t total = 0;
    if (!MultiplyChecked(rows, rowBytes, total) || total > SIZE_MAX / 2) {
        why = "the target image is too large to be held in memory";
        return false;
    }
    const uint64_t limit = RasterMemoryLimit();
    if (total > limit) {
        why = FormatC("the target image needs %.0f MB, more than the %.0f MB of memory available", Megabytes(total),
                      Megabytes(limit));
        return false;
    }
    data_ = static_cast<uint8_t*>(std::calloc(std::max<uint64_t>(total, 1), 1));
    if (!data_) {
        why = FormatC("not enough memory for the target image (%.0f MB)", Megabytes(total));
        return false;
    }
    rows_ = rows;
    rowBytes_ = static_cast<size_t>(rowBytes);
    return true;
}

bool PlausibleRasterSize(uint32_t rows, uint64_t rowBytes, std::string& why) {
    uint64_t total = 0;
    if (!MultiplyChecked(rows, rowBytes, total) || total > SIZE_MAX / 2) {
        why = "the image claims a size far too large to be held in memory";
        return false;
    }
    const uint64_t limit = RasterMemoryLimit();
    // The target is about as large as the source (a little larger as a rule).
    if (total / 20 * 19 > limit) {
        why = FormatC("the image claims %u rows of %llu bytes; its target would need about %.0f MB, more than the "
                      "%.0f MB of memory available",
                      rows, static_cast<unsigned long long>(rowBytes), Megabytes(total), Megabytes(limit));
        return false;
    }
    return true;
}

void BytePainter::Paint(const uint8_t* row, uint32_t column, int32_t targetRow, int32_t targetColumn) {
    const size_t from = static_cast<size_t>(column) * samples_;
    const size_t to = static_cast<size_t>(targetColumn) * samples_;
    const size_t targetRowBytes = target_.RowBytes();
    if (from >= sourceRowBytes_ || to >= targetRowBytes) return;
    const size_t n = std::min({copyBytes_, sourceRowBytes_ - from, targetRowBytes - to});
    std::memcpy(target_.Row(static_cast<uint32_t>(targetRow)) + to, row + from, n);
}

bool MoveRaster(const SourceRaster& source, const TargetGrid& grid, RowReader& reader, PixelPainter& painter,
                ProgressPhase& progress, std::string& why) {
    const int threads = RasterThreads();
    if (threads > 1 && source.width <= kMaxThreadedWidth && source.height > 1) {
        ThreadedMapping mapping(source, grid, reader, painter, progress, threads);
        if (mapping.Allocate()) return mapping.Run(why);
    }
    return MoveSequential(source, grid, reader, painter, progress, why);
}

}  // namespace mx
