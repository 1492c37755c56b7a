#include "formats/raster/RasterMapping.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"
#include "core/geo/GkStripTransform.h"
#include "core/geo/UtmTransform.h"
#include "formats/raster/BitRow.h"

namespace mx {
namespace {

// About this many source pixels are moved per block of the threaded mapping.
constexpr uint64_t kBlockPixels = 1u << 18;
// Each block is cut into this many slices per worker thread.
constexpr int kSlicesPerThread = 4;
// Rows wider than this are mapped in the calling thread (the per-row buffers of the
// threaded mapping would grow with the width).
constexpr uint32_t kMaxThreadedWidth = 1u << 22;
// The banded mapping of order-free painters: at most this many source rows (and bytes of
// them) at a time, in bands of this many columns.
constexpr uint32_t kBandBlockRows = 64;
constexpr size_t kBandBlockBytes = 256 * 1024;
constexpr uint32_t kBandColumns = 2048;

uint64_t SystemAvailableMemory();

// A number from a one-line file (the cgroup's memory files), false when there is none
// ("max", no limit, is none).
bool ReadNumberFile(const std::string& path, uint64_t& value) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    unsigned long long v = 0;
    const bool ok = std::fscanf(f, "%llu", &v) == 1;
    std::fclose(f);
    value = v;
    return ok;
}

// The value of `key` in a file of "key value" lines (memory.stat), 0 when it is not there.
uint64_t ReadKeyedNumber(const std::string& path, const char* key) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char name[64];
    unsigned long long v = 0, found = 0;
    while (std::fscanf(f, "%63s %llu", name, &v) == 2)
        if (std::strcmp(name, key) == 0) {
            found = v;
            break;
        }
    std::fclose(f);
    return found;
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

bool ExactFromEnvironment() {
    const char* v = std::getenv("MERIDIAX_EXACT_RASTER");
    return v && *v && std::strcmp(v, "0") != 0;
}


// v rounded down, for |v| well inside 32 bits.
inline int32_t FloorToInt(double v) {
    const auto i = static_cast<int32_t>(v);
    return i - (v < static_cast<double>(i) ? 1 : 0);
}

// The rounding of u less a whole number of columns (up to a span), relative to the
// largest coordinate on the fast path, that MapStretch adds to the bound.
constexpr double kOffsetRounding = 8.0 * std::numeric_limits<double>::epsilon();

// The interpolation of one image: the span K (a power of two) and the bounds, in cells,
// that an interpolated position must keep from every cell border.
struct Interpolation {
    bool on = false;
    uint32_t shift = 0;  // K = 1 << shift
    double invSpan = 0;
    double boundU = 0, boundV = 0;
    double limitU = 0, limitV = 0;  // larger interpolated values are left to the exact path
};

// Everything the workers share: read only while rows are moved, but for the counts.
struct Mapping {
    const SourceRaster& s;
    const TargetGrid& grid;
    const GkStripTransform* strip;  // one of the two
    const UtmTransform* utm;
    Interpolation ip;
    mutable std::atomic<uint64_t> mapped{0}, exact{0};
    // Points the transformation has no result for are noted (the first of them kept),
    // unless `ignore` says they do not count.
    const std::function<bool(double, double)>* ignore = nullptr;
    mutable std::atomic<bool> failed{false};
    mutable std::mutex failMutex{};
    mutable double failX = 0, failY = 0;

    void NoteFailure(double x, double y) const {
        if (ignore && (*ignore)(x, y)) return;
        std::lock_guard<std::mutex> lock(failMutex);
        if (failed) return;
        failX = x;
        failY = y;
        failed = true;
    }
    // The transformation's reason for the noted point.
    std::string FailureReason() const {
        std::lock_guard<std::mutex> lock(failMutex);
        return utm ? utm->RefusalText(failX, failY) : std::string();
    }
};

// The mapping of the pixels of one source row. They share their Hochwert, and with it
// the terms of the strip change that depend on it alone: computed once per row.
class RowLocator {
public:
    RowLocator(const Mapping& m, uint32_t sourceRow) : m_(m), y_(m.s.y0 + sourceRow * m.s.py) {
        if (m.strip) m.strip->PrepareRow(y_, terms_);
    }

    // The cell of pixel `column`; false when it lies outside the grid.
    bool Locate(uint32_t column, int32_t& row, int32_t& targetColumn) {
        ++mapped_;
        if (m_.ip.on) {
            const uint32_t span = column >> m_.ip.shift;
            if (span != span_) EnterSpan(span);
            const uint32_t j = column - (span << m_.ip.shift);
            if (Serves(j)) {
                const double t = static_cast<double>(j - origin_) * m_.ip.invSpan;
                const double u = uA_ + du_ * t;
                const double v = vA_ + dv_ * t;
                if (std::fabs(u) < m_.ip.limitU && std::fabs(v) < m_.ip.limitV) {
                    const auto iu = FloorToInt(u), iv = FloorToInt(v);
                    // The distances to the borders on either side of u and v.
                    const double fu = u - iu, fv = v - iv;
                    if (fu > m_.ip.boundU && fu < 1.0 - m_.ip.boundU && fv > m_.ip.boundV &&
                        fv < 1.0 - m_.ip.boundV) {
                        row = iv;
                        targetColumn = iu;
                        return InsideGrid(m_.grid, row, targetColumn);
                    }
                }
            }
        }
        ++exact_;
        double tx = 0, ty = 0;
        const double x = m_.s.x0 + column * m_.s.px;
        if (!MoveExactly(x, tx, ty)) {
            m_.NoteFailure(x, y_);
            return false;
        }
        LocateTargetPixel(m_.grid, tx, ty, row, targetColumn);
        return InsideGrid(m_.grid, row, targetColumn);
    }

    // Maps the pixels [column, end) and hands the cells inside the grid to `emit` as runs,
    // in column order. Along a span the interpolated position is a straight line, so
    // when the first and the last pixel of a stretch keep their distance from the cell
    // borders (of one row, and of neighbouring columns, one per pixel), every pixel in
    // between does too: the stretch is one run.
    template <class Emit>
    void MapInterval(uint32_t column, uint32_t end, Emit&& emit) {
        while (column < end) {
            if (!m_.ip.on) {
                MapOne(column++, emit);
                continue;
            }
            if (end - column < 4) {
                // A stretch of two or three pixels in one span is one run when both
                // ends are certified in neighbouring cells of one row.
                if (end - column < 2 || !ShortRun(column, end, emit)) MapOne(column++, emit);
                else column = end;
                continue;
            }
            const uint32_t span = column >> m_.ip.shift;
            if (span != span_) EnterSpan(span);
            const uint32_t spanStart = span << m_.ip.shift;
            const uint32_t j = column - spanStart;
            if (!Serves(j)) {
                MapOne(column++, emit);
                continue;
            }
            const uint32_t stop = static_cast<uint32_t>(std::min<uint64_t>(
                end, static_cast<uint64_t>(spanStart) + std::min<uint64_t>(1u << m_.ip.shift, uint64_t{reach_} + 1)));
            double u, v;
            At(j, u, v);
            if (!(std::fabs(u) < m_.ip.limitU && std::fabs(v) < m_.ip.limitV)) {
                MapOne(column++, emit);
                continue;
            }
            const auto iu = FloorToInt(u), iv = FloorToInt(v);
            const double bu = m_.ip.boundU, bv = m_.ip.boundV;
            const double fu = u - iu, fv = v - iv;
            if (!(fu > bu && fu < 1.0 - bu && fv > bv && fv < 1.0 - bv)) {
                MapOne(column++, emit);
                continue;
            }
            // How far the run could reach by the slopes, then checked at its last pixel.
            double reach = static_cast<double>(stop - column);
            reach = std::min(reach, (su_ > 0 ? 1.0 - bu - fu : fu - bu) * invSu_ + 1.0);
            reach = std::min(reach, (sv_ > 0 ? 1.0 - bv - fv : fv - bv) * invSv_ + 1.0);
            uint32_t n = reach >= 1.0 ? static_cast<uint32_t>(reach) : 1u;
            while (n > 1) {
                double ul, vl;
                At(j + n - 1, ul, vl);
                const double wl = (ul - iu) - (n - 1), fl = vl - iv;
                if (wl > bu && wl < 1.0 - bu && fl > bv && fl < 1.0 - bv) break;
                n = n > 8 ? n - n / 8 : n - 1;
            }
            mapped_ += n;
            EmitInside(TargetRun{column, n, iv, iu}, emit);
            column += n;
        }
    }

    // The same as MapInterval for long stretches of pixels (whole rows): within a span
    // the column offset of the interpolated position (u less the pixel's place in the
    // span) is a straight line of a slope far below one cell per span, so where it keeps
    // its distance from the borders at both ends of the span, every pixel of the span
    // lands in the column of its place plus that offset, and only the rows' borders
    // remain: the runs between them follow from v's slope, each checked at its last
    // pixel. Spans without such an offset are left to MapInterval. The cells are those
    // of MapInterval (each certified the same way, or moved exactly).
    template <class Emit>
    void MapStretch(uint32_t column, uint32_t end, Emit&& emit) {
        if (!m_.ip.on || end - column < 16) {
            MapInterval(column, end, emit);
            return;
        }
        const double bu = m_.ip.boundU + kOffsetRounding * m_.ip.limitU, bv = m_.ip.boundV;
        while (column < end) {
            const uint32_t span = column >> m_.ip.shift;
            if (span != span_) EnterSpan(span);
            const uint32_t spanStart = span << m_.ip.shift;
            const uint32_t stop = static_cast<uint32_t>(
                std::min<uint64_t>(end, static_cast<uint64_t>(spanStart) + (1u << m_.ip.shift)));
            if (shortened_) {
                // Lines that end before the span does.
                MapInterval(column, stop, emit);
                column = stop;
                continue;
            }
            const uint32_t j0 = column - spanStart, j1 = stop - 1 - spanStart;
            double u0, v0, u1, v1;
            At(j0, u0, v0);
            At(j1, u1, v1);
            const double w0 = u0 - j0, w1 = u1 - j1;
            const bool inside = std::fabs(u0) < m_.ip.limitU && std::fabs(v0) < m_.ip.limitV &&
                                std::fabs(u1) < m_.ip.limitU && std::fabs(v1) < m_.ip.limitV;
            const int32_t offset = inside ? FloorToInt(w0) : 0;
            if (!(inside && w0 - offset > bu && w0 - offset < 1.0 - bu && w1 - offset > bu &&
                  w1 - offset < 1.0 - bu)) {
                MapInterval(column, stop, emit);
                column = stop;
                continue;
            }
            uint32_t j = j0;
            while (j <= j1) {
                const double v = vA_ + dv_ * (static_cast<double>(j) * m_.ip.invSpan);
                const int32_t iv = FloorToInt(v);
                const double fv = v - iv;
                if (!(fv > bv && fv < 1.0 - bv)) {
                    MapOne(spanStart + j, emit);
                    ++j;
                    continue;
                }
                const double left = static_cast<double>(j1 - j) + 1.0;
                const double reach = sv_ > 0 ? (1.0 - bv - fv) * invSv_ + 1.0
                                     : sv_ < 0 ? (fv - bv) * invSv_ + 1.0
                                               : left;
                uint32_t n = static_cast<uint32_t>(std::max(1.0, std::min(reach, left)));
                while (n > 1) {
                    const double fl = vA_ + dv_ * (static_cast<double>(j + n - 1) * m_.ip.invSpan) - iv;
                    if (fl > bv && fl < 1.0 - bv) break;
                    --n;
                }
                mapped_ += n;
                EmitInside(TargetRun{spanStart + j, n, iv, static_cast<int32_t>(j) + offset}, emit);
                j += n;
            }
            column = stop;
        }
    }

    // Pixel `column` moved exactly, without the interpolation (for single pixels in spans
    // not entered otherwise: one move instead of the span's two ends).
    template <class Emit>
    void MapExactly(uint32_t column, Emit&& emit) {
        ++mapped_;
        ++exact_;
        double tx = 0, ty = 0;
        const double x = m_.s.x0 + column * m_.s.px;
        if (!MoveExactly(x, tx, ty)) {
            m_.NoteFailure(x, y_);
            return;
        }
        int32_t row = 0, targetColumn = 0;
        LocateTargetPixel(m_.grid, tx, ty, row, targetColumn);
        if (InsideGrid(m_.grid, row, targetColumn)) emit(TargetRun{column, 1, row, targetColumn});
    }

    // Whether pixel `column` lies in the span entered last.
    bool InEnteredSpan(uint32_t column) const { return m_.ip.on && (column >> m_.ip.shift) == span_; }

    uint64_t Mapped() const { return mapped_; }
    uint64_t Exact() const { return exact_; }

private:
    // The pixels [column, end) of one span as one run, when its first and last pixel are
    // certified in neighbouring cells of one row; false (nothing emitted) otherwise.
    template <class Emit>
    bool ShortRun(uint32_t column, uint32_t end, Emit& emit) {
        const uint32_t span = column >> m_.ip.shift;
        if (span != (end - 1) >> m_.ip.shift) return false;
        if (span != span_) EnterSpan(span);
        const uint32_t j = column - (span << m_.ip.shift), n = end - column;
        if (!Serves(j) || j + n - 1 > reach_) return false;
        double u, v, ul, vl;
        At(j, u, v);
        At(j + n - 1, ul, vl);
        if (!(std::fabs(u) < m_.ip.limitU && std::fabs(v) < m_.ip.limitV && std::fabs(ul) < m_.ip.limitU &&
              std::fabs(vl) < m_.ip.limitV))
            return false;
        const auto iu = FloorToInt(u), iv = FloorToInt(v);
        const double bu = m_.ip.boundU, bv = m_.ip.boundV;
        const double fu = u - iu, fv = v - iv, wl = (ul - iu) - (n - 1), fl = vl - iv;
        if (!(fu > bu && fu < 1.0 - bu && fv > bv && fv < 1.0 - bv && wl > bu && wl < 1.0 - bu && fl > bv &&
              fl < 1.0 - bv))
            return false;
        mapped_ += n;
        EmitInside(TargetRun{column, n, iv, iu}, emit);
        return true;
    }

    template <class Emit>
    void MapOne(uint32_t column, Emit& emit) {
        int32_t tr = 0, tc = 0;
        if (Locate(column, tr, tc)) emit(TargetRun{column, 1, tr, tc});
    }

    // The interpolated cell coordinates of pixel j of the current span.
    void At(uint32_t j, double& u, double& v) const {
        const double t = static_cast<double>(j - origin_) * m_.ip.invSpan;
        u = uA_ + du_ * t;
        v = vA_ + dv_ * t;
    }

    // Hands on the part of a run inside the grid.
    template <class Emit>
    void EmitInside(TargetRun run, Emit& emit) const {
        if (run.row < 0 || run.row >= m_.grid.rows) return;
        const int64_t first = std::max<int64_t>(run.targetColumn, 0);
        const int64_t last = std::min<int64_t>(static_cast<int64_t>(run.targetColumn) + run.count, m_.grid.columns);
        if (first >= last) return;
        const auto skip = static_cast<uint32_t>(first - run.targetColumn);
        emit(TargetRun{run.column + skip, static_cast<uint32_t>(last - first), run.row, static_cast<int32_t>(first)});
    }

    // The point of this row at `x` moved exactly; false where the transformation has no
    // result (a point outside the datum shift grid, which then lands in no cell).
    bool MoveExactly(double x, double& tx, double& ty) const {
        if (m_.strip) {
            m_.strip->TransformInRow(terms_, x, tx, ty);
            return true;
        }
        return m_.utm->Transform(x, y_, tx, ty) && std::isfinite(tx) && std::isfinite(ty);
    }

    // The unrounded cell coordinates of pixel `column`, computed as LocateTargetPixel
    // computes them before cutting; not numbers where it has no result, which keeps the
    // span off the interpolation.
    void Moved(double column, double& u, double& v) const {
        double tx = 0, ty = 0;
        if (!MoveExactly(m_.s.x0 + column * m_.s.px, tx, ty)) {
            u = v = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        u = (tx - m_.grid.minX) * m_.grid.columnScale + 0.5;
        v = (m_.grid.maxY - ty) * m_.grid.rowScale + 0.5;
    }

    void EnterSpan(uint32_t span) {
        const uint32_t k = 1u << m_.ip.shift;
        const double first = static_cast<double>(static_cast<uint64_t>(span) << m_.ip.shift);
        const double last = first + static_cast<double>(k);
        if (span_ != UINT32_MAX && span == span_ + 1 && !shortened_) {
            uA_ = uB_;
            vA_ = vB_;
        } else {
            Moved(first, uA_, vA_);
        }
        Moved(last, uB_, vB_);
        span_ = span;
        origin_ = 0;
        reach_ = k;
        shortened_ = false;
        if (std::isnan(uB_ - vB_) && !std::isnan(uA_ - vA_)) {
            Shorten();
            return;
        }
        du_ = uB_ - uA_;
        dv_ = vB_ - vA_;
        SetSlopes();
    }

    // The first of the chain of lines that serve a span whose end has no moved point.
    [[gnu::noinline]] void Shorten() {
        shortened_ = true;
        ended_ = false;
        double u = 0, v = 0;
        uint32_t length = 0;
        if (FindLine(0, u, v, length)) {
            reach_ = length;
            uB_ = u;
            vB_ = v;
        } else {
            ended_ = true;  // no line: every pixel of the span is moved exactly
        }
        SetLine();
    }

    // The slopes of the line from (uA_, vA_) at origin_ to (uB_, vB_) at reach_, scaled to
    // the span's length.
    void SetLine() {
        const double scale = static_cast<double>((1u << m_.ip.shift) / (reach_ - origin_));
        du_ = (uB_ - uA_) * scale;
        dv_ = (vB_ - vA_) * scale;
        SetSlopes();
    }

    void SetSlopes() {
        // Per pixel: u less one column, and v; a run ends where either crosses a border.
        su_ = du_ * m_.ip.invSpan - 1.0;
        sv_ = dv_ * m_.ip.invSpan;
        invSu_ = 1.0 / std::fabs(su_);
        invSv_ = 1.0 / std::fabs(sv_);
    }

    // Whether the line of the current span serves its pixel j: always in a whole span. A
    // span whose end has no moved point (beyond the edge of a datum shift grid or of a
    // Helmert transformation's area of use), while its start has, is served by a chain of
    // shorter lines instead, each from the end of the one before (the span's start first)
    // to the farthest point that has one at a power of two of pixels, less than what is
    // left of the span, reaching the row's last pixel where it can. Each line over its L
    // pixels is the one a span of L pixels would draw: scaled to the span by a power of
    // two, which is exact, it is interpolated by the same arithmetic, and the bound, proven
    // for the longer span, holds for the shorter one. Pixels beyond the last line are
    // moved exactly. The pixels of a row come in column order, so the chain only moves on.
    bool Serves(uint32_t j) { return __builtin_expect(j - origin_ <= reach_ - origin_, 1) || Advance(j); }

    // Moves on along the chain of lines of a shortened span to the one that serves pixel j.
    [[gnu::noinline]] bool Advance(uint32_t j) {
        while (j > reach_) {
            if (!shortened_ || ended_) return false;
            double u = 0, v = 0;
            uint32_t length = 0;
            if (!FindLine(reach_, u, v, length)) {
                ended_ = true;
                return false;
            }
            uA_ = uB_;
            vA_ = vB_;
            origin_ = reach_;
            reach_ = origin_ + length;
            uB_ = u;
            vB_ = v;
            SetLine();
        }
        return j >= origin_;
    }

    // The line of a shortened span from its pixel `from` on: its length and the moved point
    // at its end; false when no length of kShortestLine pixels or more has one.
    bool FindLine(uint32_t from, double& u, double& v, uint32_t& length) const {
        const uint32_t k = 1u << m_.ip.shift, spanStart = span_ << m_.ip.shift;
        const uint32_t lastPixel = m_.s.width - 1 - spanStart;
        length = k / 2;
        while (length > kShortestLine &&
               (uint64_t{from} + length >= k || uint64_t{from} + length / 2 >= lastPixel))
            length /= 2;
        for (; length >= kShortestLine; length /= 2) {
            if (uint64_t{from} + length >= k) continue;
            Moved(static_cast<double>(uint64_t{spanStart} + from + length), u, v);
            if (std::isfinite(u) && std::isfinite(v)) return true;
        }
        return false;
    }

    static constexpr uint32_t kShortestLine = 4;

    const Mapping& m_;
    double y_;
    GkRowTerms terms_{};
    uint32_t span_ = UINT32_MAX;
    // The pixels of the span entered last that its current line serves, origin_ to reach_;
    // the whole span, but where it is shortened (by a chain of lines).
    uint32_t origin_ = 0, reach_ = UINT32_MAX;
    bool shortened_ = false, ended_ = false;
    double uA_ = 0, vA_ = 0, uB_ = 0, vB_ = 0, du_ = 0, dv_ = 0;
    double su_ = 0, sv_ = 0, invSu_ = 0, invSv_ = 0;
    uint64_t mapped_ = 0, exact_ = 0;
};

constexpr double kNoBound = std::numeric_limits<double>::infinity();

// Chooses the span for an image: for the strip change the longest (up to 1024 columns)
// whose bound stays within a small fraction of a cell, so that few pixels fall to the
// exact path; to, from or between UTM zones the one with the fewest exact moves.
Interpolation ChooseInterpolation(const SourceRaster& s, const TargetGrid& grid, const GkStripTransform* strip,
                                  const UtmTransform* utm) {
    Interpolation ip;
    if (RasterExact(s.options) || s.width < 16) return ip;
    const double cells = std::max<double>({1.0, static_cast<double>(grid.columns), static_cast<double>(grid.rows)});
    const double columnScale = std::fabs(grid.columnScale), rowScale = std::fabs(grid.rowScale);
    if (!(std::isfinite(columnScale) && std::isfinite(rowScale))) return ip;
    // Rounding of the cell coordinates themselves and of the interpolation, a few units
    // in the last place of the largest coordinate allowed on the fast path. Positions
    // up to a grid's size beyond either side of it take that path (the cells around an
    // image, moved back, lie a little beyond it).
    const double limit = std::min(2.0 * cells + 2.0, 1073741824.0);
    const double rounding = 16.0 * std::numeric_limits<double>::epsilon() * limit;
    const double yEnd = s.y0 + (s.height > 0 ? s.height - 1 : 0) * s.py;
    auto take = [&](uint32_t shift, double bu, double bv) {
        ip.on = true;
        ip.shift = shift;
        ip.invSpan = 1.0 / static_cast<double>(1u << shift);
        ip.boundU = bu;
        ip.boundV = bv;
        ip.limitU = ip.limitV = limit;
    };
    double utmCost = 0;
    for (uint32_t shift = 10; shift >= 3; --shift) {
        const double span = static_cast<double>(1u << shift);
        // Exactly moved columns reach up to one span beyond the last pixel.
        const double xEnd = s.x0 + (static_cast<double>(s.width) + span) * s.px;
        const double xMin = std::min(s.x0, xEnd), xMax = std::max(s.x0, xEnd);
        const double yMin = std::min(s.y0, yEnd), yMax = std::max(s.y0, yEnd);
        const double e = strip ? SpanErrorBound(*strip, xMin, xMax, yMin, yMax, span * std::fabs(s.px))
                               : SpanErrorBound(*utm, xMin, xMax, yMin, yMax, span * std::fabs(s.px));
        const double bu = e * columnScale + rounding, bv = e * rowScale + rounding;
        if (!(bu < 0.05 && bv < 0.05)) continue;
        if (utm) {
            // The datum shift's kinks make the bound grow with the span itself, not with
            // its square: the span is the one with the fewest exact moves, one per span
            // and one for each pixel within the bound of a border (2 (bu + bv) of them).
            const double cost = 1.0 / span + 2.0 * (bu + bv);
            if (!ip.on || cost < utmCost) {
                utmCost = cost;
                take(shift, bu, bv);
            }
            continue;
        }
        if ((bu <= 5e-4 && bv <= 5e-4) || shift == 3) {
            take(shift, bu, bv);
            return ip;
        }
    }
    return ip;
}

void AddStats(const Mapping& m, const RowLocator& l) {
    m.mapped += l.Mapped();
    m.exact += l.Exact();
}

// Keeps the drawing pixels of a painter that asks for it connected: two neighbouring
// drawing pixels (of the eight) land in neighbouring cells, or the cells on the
// straight way between theirs are painted too. Fed the runs of each source row in
// column order, rows from the top.
class Connector {
public:
    Connector(const TargetGrid& grid, PixelPainter& painter)
        : grid_(grid), painter_(painter), on_(painter.KeepsConnected()) {}
    bool On() const { return on_; }

    // The runs of row `r` (taken, left empty).
    void Row(uint32_t r, const uint8_t* row, std::vector<TargetRun>& runs) {
        for (size_t k = 1; k < runs.size(); ++k) {
            const TargetRun& a = runs[k - 1];
            const TargetRun& b = runs[k];
            if (b.column == a.column + a.count)
                Join(row, b.column, a.row, int64_t{a.targetColumn} + a.count - 1, b.row, b.targetColumn);
        }
        if (r > 0 && previousRow_ == r - 1) {
            size_t k = 0;
            for (const TargetRun& b : runs) {
                while (k < previous_.size() && uint64_t{previous_[k].column} + previous_[k].count < b.column) ++k;
                for (size_t j = k; j < previous_.size() && previous_[j].column <= uint64_t{b.column} + b.count; ++j)
                    JoinRuns(row, previous_[j], b);
            }
        }
        previous_.swap(runs);
        previousRow_ = r;
        runs.clear();
    }

private:
    // A run of the row above and one of this row: the cells of their vertically and
    // diagonally neighbouring pixels. Along two runs the cells of such pairs keep their
    // offset, so it is looked at once per pair of runs and direction.
    void JoinRuns(const uint8_t* row, const TargetRun& a, const TargetRun& b) {
        const int64_t a0 = a.column, a1 = a0 + a.count, b0 = b.column, b1 = b0 + b.count;
        // Runs stacked straight (the usual case): every pair of neighbouring pixels lands
        // in neighbouring cells.
        if (std::llabs(int64_t{b.row} - a.row) <= 1 &&
            (int64_t{b.targetColumn} - b0) == (int64_t{a.targetColumn} - a0))
            return;
        for (int64_t dc = -1; dc <= 1; ++dc) {
            const int64_t from = std::max(b0, a0 - dc), to = std::min(b1, a1 - dc);
            if (from >= to) continue;
            const int64_t dRow = int64_t{b.row} - a.row;
            const int64_t dColumn = (int64_t{b.targetColumn} - b0) - (int64_t{a.targetColumn} - a0) - dc;
            if (std::max(std::llabs(dRow), std::llabs(dColumn)) < 2) continue;
            for (int64_t cb = from; cb < to; ++cb)
                Join(row, static_cast<uint32_t>(cb), a.row, a.targetColumn + (cb + dc - a0), b.row,
                     b.targetColumn + (cb - b0));
        }
    }

    // Paints the cells strictly between (r0, c0) and (r1, c1), on the straight way, with
    // pixel `column` of `row`.
    void Join(const uint8_t* row, uint32_t column, int64_t r0, int64_t c0, int64_t r1, int64_t c1) {
        const int64_t dr = r1 - r0, dc = c1 - c0;
        const int64_t n = std::max(std::llabs(dr), std::llabs(dc));
        for (int64_t k = 1; k < n; ++k) {
            const int64_t r = r0 + dr * k / n, c = c0 + dc * k / n;
            if (r >= 0 && c >= 0 && r < grid_.rows && c < grid_.columns)
                painter_.Paint(row, column, static_cast<int32_t>(r), static_cast<int32_t>(c));
        }
    }

    const TargetGrid& grid_;
    PixelPainter& painter_;
    const bool on_;
    std::vector<TargetRun> previous_;
    uint32_t previousRow_ = UINT32_MAX;
};

// Paints the drawing pixels among those the fill plan names for source row `r`.
void PaintFill(const FillPlan* fill, uint32_t r, const uint8_t* row, PixelPainter& painter) {
    if (!fill || fill->Empty()) return;
    for (const TargetRun* run = fill->begin(r); run != fill->end(r); ++run) {
        const uint32_t end = run->column + run->count;
        for (uint32_t c = painter.NextDrawing(row, run->column, end); c < end; c = painter.NextDrawing(row, c, end)) {
            const uint32_t e = std::max(c + 1, painter.DrawingEnd(row, c, end));
            painter.PaintRun(row, TargetRun{c, e - c, run->row, run->targetColumn + static_cast<int32_t>(c - run->column)});
            c = e;
        }
    }
}

// The straightforward mapping: one row buffer, each pixel painted as soon as it is moved.
bool MoveSequential(const Mapping& m, RowReader& reader, PixelPainter& painter, ProgressPhase& progress,
                    const FillPlan* fill, std::string& why) {
    const SourceRaster& s = m.s;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[std::max<size_t>(s.rowBytes, 1)]());
    if (!row) {
        why = Tr("not enough memory for a source row");
        return false;
    }
    Connector connector(m.grid, painter);
    std::vector<TargetRun> runs;
    for (uint32_t r = 0; r < s.height; ++r) {
        if (!reader.ReadRow(r, row.get(), why)) return false;
        if (!progress.Update(r)) {
            why = Tr("stopped by the user");
            return false;
        }
        RowLocator locator(m, r);
        auto paint = [&painter, &row, &connector, &runs](const TargetRun& run) {
            painter.PaintRun(row.get(), run);
            if (connector.On()) runs.push_back(run);
        };
        for (uint32_t c = painter.NextDrawing(row.get(), 0, s.width); c < s.width;
             c = painter.NextDrawing(row.get(), c, s.width)) {
            const uint32_t e = std::max(c + 1, painter.DrawingEnd(row.get(), c, s.width));
            locator.MapStretch(c, e, paint);
            c = e;
        }
        PaintFill(fill, r, row.get(), painter);
        if (connector.On()) connector.Row(r, row.get(), runs);
        AddStats(m, locator);
    }
    return true;
}

// For painters whose result does not depend on the painting order: a block of source
// rows is read, then mapped and painted one band of columns at a time (all rows of the
// block in a band before the next band). A band's cells cover a small part of the target,
// which stays in the caches while its rows are painted; painting whole rows would sweep
// hundreds of target rows per source row. The bands are whole spans wide: no span is
// split between two bands, so no span end is moved twice.
bool MoveBanded(const Mapping& m, RowReader& reader, PixelPainter& painter, ProgressPhase& progress,
                const FillPlan* fill, std::string& why) {
    const SourceRaster& s = m.s;
    const size_t rowBytes = std::max<size_t>(s.rowBytes, 1);
    const uint32_t blockRows =
        static_cast<uint32_t>(std::clamp<size_t>(kBandBlockBytes / rowBytes, 1, kBandBlockRows));
    const uint32_t bandWidth = std::max<uint32_t>(kBandColumns, m.ip.on ? 1u << m.ip.shift : 1u);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[rowBytes * blockRows]());
    if (!rows) {
        why = Tr("not enough memory for a source row");
        return false;
    }
    std::vector<RowLocator> locators;
    locators.reserve(blockRows);
    Connector connector(m.grid, painter);
    std::vector<std::vector<TargetRun>> runs(connector.On() ? blockRows : 0);
    for (uint32_t first = 0; first < s.height; first += blockRows) {
        const uint32_t count = std::min(blockRows, s.height - first);
        locators.clear();
        for (uint32_t i = 0; i < count; ++i) {
            if (!reader.ReadRow(first + i, rows.get() + i * rowBytes, why)) return false;
            if (!progress.Update(first + i)) {
                why = Tr("stopped by the user");
                return false;
            }
            locators.emplace_back(m, first + i);
        }
        for (uint32_t begin = 0; begin < s.width; begin += bandWidth) {
            const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(s.width, uint64_t{begin} + bandWidth));
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* row = rows.get() + i * rowBytes;
                std::vector<TargetRun>* kept = connector.On() ? &runs[i] : nullptr;
                auto paint = [&painter, row, kept](const TargetRun& run) {
                    painter.PaintRun(row, run);
                    if (kept) kept->push_back(run);
                };
                for (uint32_t c = painter.NextDrawing(row, begin, end); c < end;
                     c = painter.NextDrawing(row, c, end)) {
                    const uint32_t e = std::max(c + 1, painter.DrawingEnd(row, c, end));
                    locators[i].MapStretch(c, e, paint);
                    c = e;
                }
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            PaintFill(fill, first + i, rows.get() + i * rowBytes, painter);
            if (connector.On()) connector.Row(first + i, rows.get() + i * rowBytes, runs[i]);
        }
        for (const RowLocator& l : locators) AddStats(m, l);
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
    std::unique_ptr<TargetRun[]> runs;   // rowCapacity * width, slice t of row i from i * width + SliceBegin(t)
    std::unique_ptr<uint32_t[]> counts;  // runs found per (row, slice)
};

class ThreadedMapping {
public:
    ThreadedMapping(const Mapping& m, RowReader& reader, PixelPainter& painter, ProgressPhase& progress,
                    const FillPlan* fill, int threads)
        : m_(m), s_(m.s), reader_(reader), painter_(painter), progress_(progress), fill_(fill), threads_(threads),
          slices_(threads * kSlicesPerThread) {
        blockRows_ = static_cast<uint32_t>(std::max<uint64_t>(1, kBlockPixels / std::max<uint32_t>(s_.width, 1)));
        blockRows_ = std::min(blockRows_, std::max<uint32_t>(s_.height, 1));
    }

    bool Allocate() {
        for (Block& b : blocks_) {
            b.rows.reset(new (std::nothrow) uint8_t[std::max<size_t>(s_.rowBytes, 1) * blockRows_]());
            b.runs.reset(new (std::nothrow) TargetRun[static_cast<size_t>(s_.width) * blockRows_]);
            b.counts.reset(new (std::nothrow) uint32_t[static_cast<size_t>(slices_) * blockRows_]());
            if (!b.rows || !b.runs || !b.counts) return false;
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
            // The first exception of a worker, thrown again on this thread once all are
            // done; the others stop taking slices.
            std::mutex errorLock;
            std::exception_ptr error;
            auto work = [this, &block, &nextSlice, &errorLock, &error] {
                try {
                    for (int t = nextSlice++; t < slices_; t = nextSlice++) MoveSlice(block, t);
                } catch (...) {
                    nextSlice = slices_;
                    std::lock_guard<std::mutex> lock(errorLock);
                    if (!error) error = std::current_exception();
                }
            };
            std::vector<std::thread> workers;
            // Every way out of this block, an exception of this thread's included, waits
            // for the workers: they use the block and this object.
            struct Joiner {
                std::vector<std::thread>& threads;
                ~Joiner() {
                    for (std::thread& w : threads)
                        if (w.joinable()) w.join();
                }
            } joiner{workers};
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
            if (error) std::rethrow_exception(error);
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
                why = Tr("stopped by the user");
                return false;
            }
            ++nextRow_;
        }
        return true;
    }

    // Runs on a worker: only reads the block's rows and the shared mapping.
    void MoveSlice(Block& b, int t) {
        const uint32_t begin = SliceBegin(t), end = SliceBegin(t + 1);
        uint64_t mapped = 0, exact = 0;
        for (uint32_t i = 0; i < b.rowCount; ++i) {
            const uint8_t* row = b.rows.get() + i * s_.rowBytes;
            TargetRun* out = b.runs.get() + static_cast<size_t>(i) * s_.width + begin;
            uint32_t n = 0;
            RowLocator locator(m_, b.firstRow + i);
            // Runs that continue one another become one.
            auto keep = [out, &n](const TargetRun& run) {
                if (n > 0) {
                    TargetRun& last = out[n - 1];
                    if (last.row == run.row && last.column + last.count == run.column &&
                        static_cast<int64_t>(last.targetColumn) + last.count == run.targetColumn) {
                        last.count += run.count;
                        return;
                    }
                }
                out[n++] = run;
            };
            for (uint32_t c = painter_.NextDrawing(row, begin, end); c < end; c = painter_.NextDrawing(row, c, end)) {
                const uint32_t e = std::max(c + 1, painter_.DrawingEnd(row, c, end));
                locator.MapStretch(c, e, keep);
                c = e;
            }
            b.counts[static_cast<size_t>(i) * slices_ + t] = n;
            mapped += locator.Mapped();
            exact += locator.Exact();
        }
        m_.mapped += mapped;
        m_.exact += exact;
    }

    void Paint(Block& b) {
        for (uint32_t i = 0; i < b.rowCount; ++i) {
            const uint8_t* row = b.rows.get() + i * s_.rowBytes;
            for (int t = 0; t < slices_; ++t) {
                const TargetRun* runs = b.runs.get() + static_cast<size_t>(i) * s_.width + SliceBegin(t);
                const uint32_t n = b.counts[static_cast<size_t>(i) * slices_ + t];
                for (uint32_t k = 0; k < n; ++k) painter_.PaintRun(row, runs[k]);
                if (connector_.On()) rowRuns_.insert(rowRuns_.end(), runs, runs + n);
            }
            PaintFill(fill_, b.firstRow + i, row, painter_);
            if (connector_.On()) connector_.Row(b.firstRow + i, row, rowRuns_);
        }
    }

    const Mapping& m_;
    const SourceRaster& s_;
    RowReader& reader_;
    PixelPainter& painter_;
    ProgressPhase& progress_;
    const FillPlan* fill_;
    Connector connector_{m_.grid, painter_};
    std::vector<TargetRun> rowRuns_;
    const int threads_;
    const int slices_;
    uint32_t blockRows_ = 1;
    uint32_t nextRow_ = 0;
    Block blocks_[2];
};

}  // namespace

uint64_t AvailableRasterMemory(const std::string& cgroupFolder) {
    uint64_t available = SystemAvailableMemory();
    uint64_t max = 0, current = 0;
    if (ReadNumberFile(cgroupFolder + "/memory.max", max) &&
        ReadNumberFile(cgroupFolder + "/memory.current", current)) {
        const uint64_t cache = ReadKeyedNumber(cgroupFolder + "/memory.stat", "inactive_file");
        const uint64_t used = current > cache ? current - cache : 0;
        const uint64_t room = std::max(max > used ? max - used : 0, max / 4);
        available = std::min(available, room);
    }
    return available / 10 * 9;
}

int RasterThreads(const RasterOptions& options) {
    if (options.threads > 0) return options.threads;
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 16u));
}

uint64_t RasterMemoryLimit(const RasterOptions& options) {
    return options.memoryLimit ? options.memoryLimit : AvailableRasterMemory();
}

bool MultiplyChecked(uint64_t a, uint64_t b, uint64_t& out) {
    if (a != 0 && b > UINT64_MAX / a) return false;
    out = a * b;
    return true;
}

TargetImage::~TargetImage() { std::free(data_); }

bool TargetImage::Allocate(uint32_t rows, uint64_t rowBytes, uint64_t limit, std::string& why) {
    std::free(data_);
    data_ = nullptr;
    rows_ = 0;
    rowBytes_ = 0;
    if (!TargetFitsMemory(rows, rowBytes, limit, why)) return false;
    const uint64_t total = static_cast<uint64_t>(rows) * rowBytes;
    data_ = static_cast<uint8_t*>(std::calloc(std::max<uint64_t>(total, 1), 1));
    if (!data_) {
        why = FormatC(Tr("not enough memory for the target image (%.0f MB)"), Megabytes(total));
        return false;
    }
    rows_ = rows;
    rowBytes_ = static_cast<size_t>(rowBytes);
    return true;
}

bool TargetFitsMemory(uint32_t rows, uint64_t rowBytes, uint64_t limit, std::string& why) {
    uint64_t total = 0;
    if (!MultiplyChecked(rows, rowBytes, total) || total > SIZE_MAX / 2) {
        why = Tr("the target image is too large to be held in memory");
        return false;
    }
    if (total > limit) {
        why = FormatC(Tr("the target image needs %.0f MB, more than the %.0f MB of memory available"), Megabytes(total),
                      Megabytes(limit));
        return false;
    }
    return true;
}

bool PlausibleRasterSize(uint32_t rows, uint64_t rowBytes, uint64_t limit, std::string& why) {
    uint64_t total = 0;
    if (!MultiplyChecked(rows, rowBytes, total) || total > SIZE_MAX / 2) {
        why = Tr("the image claims a size far too large to be held in memory");
        return false;
    }
    // The target is about as large as the source (a little larger as a rule).
    if (total / 20 * 19 > limit) {
        why = FormatC(Tr("the image claims %u rows of %llu bytes; its target would need about %.0f MB, more than "
                         "the %.0f MB of memory available"),
                      rows, static_cast<unsigned long long>(rowBytes), Megabytes(total), Megabytes(limit));
        return false;
    }
    return true;
}

void BytePainter::Paint(const uint8_t* row, uint32_t column, int32_t targetRow, int32_t targetColumn) {
    PaintRun(row, TargetRun{column, 1, targetRow, targetColumn});
}

// The pixels of a run are neighbours in the source row and their cells neighbours in
// the target row: one copy.
void BytePainter::PaintRun(const uint8_t* row, const TargetRun& run) {
    const size_t from = static_cast<size_t>(run.column) * pixelBytes_;
    const size_t to = static_cast<size_t>(run.targetColumn) * pixelBytes_;
    const size_t targetRowBytes = target_.RowBytes();
    if (run.count == 0 || from >= sourceRowBytes_ || to >= targetRowBytes) return;
    const size_t n = std::min({run.count * pixelBytes_, sourceRowBytes_ - from, targetRowBytes - to});
    std::memcpy(target_.Row(static_cast<uint32_t>(run.row)) + to, row + from, n);
}

bool RasterExact(const RasterOptions& options) {
    static const bool fromEnvironment = ExactFromEnvironment();
    return options.exact || fromEnvironment;
}

double SpanErrorBound(const GkStripTransform& transform, double xMin, double xMax, double yMin, double yMax,
                      double spanMetres) {
    // The strip change is conformal: its derivative along a row is m e^(i theta), m the
    // ratio of the two strips' scale factors k at the point, and the second derivative is
    // bounded by m (m |grad ln k_target| + |grad ln k_source|). With E the distance from
    // a strip's meridian and R^2 the product of the radii of curvature, ln k = E^2 / 2R^2
    // + E^4 / 12R^4 + ..., so |grad ln k| <= E / R^2 (1 + E^2 / R^2) within 600 km; R is
    // never below b^2 / a, the meridian radius at the equator. The target distance E_t is
    // at most the source's plus the strip width along the parallel, a cos(phi) * 3 deg,
    // where phi is at least the footpoint latitude's lower bound yMin / a less 0.01 (the
    // latitude correction stays below that within 600 km and 75 deg). A factor of two
    // covers the terms of higher order and the series' truncation.
    constexpr double kMaxDistance = 600000.0, kMaxHochwert = 8300000.0, kMaxSpan = 10000.0;
    const double falseEastingFrom = transform.MeridianFrom() * (1000000.0 / 3.0) + 500000.0;
    const double es = std::max(std::fabs(xMin - falseEastingFrom), std::fabs(xMax - falseEastingFrom));
    if (!(es <= kMaxDistance && yMin >= 0.0 && yMax <= kMaxHochwert && yMin <= yMax && spanMetres >= 0.0 &&
          spanMetres <= kMaxSpan))
        return kNoBound;
    const double a = kBesselA, b = kBesselB;  // the bound holds for any ellipsoid of Earth's size
    const double rMin = b * b / a * 0.99;
    const double dLambda = std::fabs(transform.MeridianFrom() - transform.MeridianTo()) * (3.14159265358979 / 180.0);
    const double phiLow = std::max(0.0, yMin / (a * 1.01) - 0.01);
    const double et = es + a * 1.01 * std::cos(phiLow) * dLambda * 1.02;
    const double m = 1.0 + et * et / (2.0 * rMin * rMin) * 1.1;
    auto gradLnK = [rMin](double e) { return e / (rMin * rMin) * (1.0 + e * e / (rMin * rMin)); };
    const double second = 2.0 * m * (m * gradLnK(et) + gradLnK(es));
    // Rounding: the series' results are within a few dozen units in the last place of
    // seven-digit coordinates (about 1e-9 m each); allowed here 100 times over, at each
    // end of the span and at the pixel itself.
    constexpr double kRounding = 1e-7;
    return spanMetres * spanMetres / 8.0 * second + 2.0 * kRounding;
}

double SpanErrorBound(const UtmTransform& transform, double xMin, double xMax, double yMin, double yMax,
                      double spanMetres) {
    // Along a source row the move is F = P_t o S o P_s^-1: the source's projection
    // inverted, the datum shift S of the grid (none between UTM zones), the target's
    // projection. For any function f on a span of length L whose derivative stays within
    // [lo, hi], the straight line between its ends (slope s, lo <= s <= hi) differs from
    // it at t by at most min(t (hi - s), (L - t)(s - lo)) <= L (hi - lo) / 4. That holds
    // where the derivative jumps as well, as the grid's bilinear shift's does at its cell
    // borders, so the span needs no splitting there; what is needed is a bound on how far
    // the derivative of F along the row spreads over a span, in two parts:
    // - the projections: as for the strip change (both conformal, scale factors k with
    //   |grad ln k| <= E / R^2 (1 + E^2 / R^2)), so the derivative spreads by at most L
    //   times 2 m (m |grad ln k_t| + |grad ln k_s|), E_t at most E_s plus the meridians'
    //   distance along the parallel; the change of ellipsoid (same latitude and longitude
    //   on Bessel and GRS80) is not conformal, but its scale ratios N'/N and M'/M change
    //   by less than 1e-11 per metre;
    // - the shift: F' = DP_t (I + DD) DQ, DD the shift's partial derivatives, each of
    //   which stays within the range of the grid's node differences along its direction
    //   (ShiftGrid::SlopesOf). In metres per metre, the longitude shift along the latitude
    //   counts N cos(phi) / M <= 1.01 times, the latitude shift along the longitude
    //   M / (N cos(phi)) <= 1 / cos(phi) times, phi up to the grid's northern edge. The
    //   inverse shift (to Gauss-Krueger) has the derivative (I + DD)^-1, whose spread is
    //   that of DD divided by (1 - |DD|)^2; so is the forward one's, to keep one formula.
//   A Helmert transformation has no kinks: its DD change smoothly, by at most the bounds
//   of DatumChange::SmoothSlopes along the span, which stand in for the grid's.
    // The cross terms (the projections' change through I + DD) are covered by (1 + |DD|)
    // and a hundredth on each part.
    constexpr double kMaxDistance = 600000.0, kMaxHochwert = 8300000.0, kMaxSpan = 10000.0;
    const CoordSystem& from = transform.From();
    const CoordSystem& to = transform.To();
    const double sourceScale = from.IsUtm() ? 0.9996 : 1.0;
    const double es =
        std::max(std::fabs(xMin - from.FalseEasting()), std::fabs(xMax - from.FalseEasting())) / sourceScale;
    if (!(es <= kMaxDistance && yMin >= 0.0 && yMax <= kMaxHochwert && yMin <= yMax && spanMetres >= 0.0 &&
          spanMetres <= kMaxSpan))
        return kNoBound;
    // A change of datum by a grid or a Helmert transformation; one that gives no slopes has
    // its spans computed point by point.
    const DatumChange* change = transform.Change();
    const ShiftGrid* grid = transform.Grid();
    double spread = 0.0, largest = 0.0;
    if (change) {
        // The longitudes and latitudes of the points: a row's longitude grows with the
        // easting and its distance from the meridian with the northing, its latitude is
        // highest on the meridian; the corners and the meridian's points on the top and
        // bottom rows bound them. The grid's shift (seconds) and the rows' curvature
        // between those points (a fraction of a cell over 600 km) stay within the cell
        // of margin that SlopesOf adds.
        const double meridianX = std::clamp(from.FalseEasting(), xMin, xMax);
        const double xs[6] = {xMin, xMax, xMin, xMax, meridianX, meridianX};
        const double ys[6] = {yMin, yMin, yMax, yMax, yMin, yMax};
        double west = INFINITY, east = -INFINITY, south = INFINITY, north = -INFINITY;
        for (int k = 0; k < 6; ++k) {
            double lon = 0, lat = 0;
            transform.SourceGeographic(xs[k], ys[k], lon, lat);
            west = std::min(west, lon);
            east = std::max(east, lon);
            south = std::min(south, lat);
            north = std::max(north, lat);
        }
        // A Helmert transformation's slopes along the span (on the ground, at most the
        // span over the projection's least scale), at the latitudes of the points and a
        // hundredth of a radian more for the rows' curvature and the shift.
        ShiftGrid::Slopes slopes;
        if (grid ? !grid->SlopesOf(west, south, east, north, slopes)
                 : !change->SmoothSlopes(std::max(std::fabs(south), std::fabs(north)) + 0.01, spanMetres / 0.9996,
                                         slopes))
            return kNoBound;
        const double cosNorth = std::cos(std::max(std::fabs(slopes.north), std::fabs(slopes.south)));
        if (!(cosNorth > 0.1)) return kNoBound;
        spread = slopes.spread[0][0] + 1.01 * slopes.spread[0][1] + slopes.spread[1][0] / cosNorth +
                 slopes.spread[1][1];
        largest = slopes.largest * (3.01 + 1.0 / cosNorth);
        if (!(largest < 0.1)) return kNoBound;
    }
    const double a = kBesselA, b = kBesselB;  // and GRS80 is a little larger: the 0.99 covers it
    const double rMin = b * b / a * 0.99;
    // The meridians' difference, and the most the grid's shift adds to it.
    const double dLambda =
        std::fabs(from.CentralMeridian() - to.CentralMeridian()) * (3.14159265358979 / 180.0) + 1e-4;
    const double phiLow = std::max(0.0, yMin / (a * 1.01) - 0.01);
    const double et = es + a * 1.01 * std::cos(phiLow) * dLambda * 1.02;
    const double m = (1.0 + et * et / (2.0 * rMin * rMin) * 1.1) / 0.9996;
    auto gradLnK = [rMin](double e) { return e / (rMin * rMin) * (1.0 + e * e / (rMin * rMin)); };
    constexpr double kEllipsoids = 1e-11;
    const double second = 2.0 * m * (m * gradLnK(et) + gradLnK(es)) + kEllipsoids;
    const double inverse = 1.0 / ((1.0 - largest) * (1.0 - largest));
    const double derivativeSpread =
        (spanMetres * second * (1.0 + largest) + m * spread * inverse) * 1.01;
    // Rounding: the projections' results within about 1e-9 m, the inverse shift's
    // iteration stopped within 1e-12 radians of a step that shrinks by |DD| each time;
    // allowed here as 1e-6 m at each end of the span and at the pixel itself.
    constexpr double kRounding = 1e-6;
    // A Helmert transformation's geographic coordinates (Bowring's formula and one step of
    // iteration) are within a micrometre of the smooth function bounded above: as much
    // again at each end and at the pixel.
    const double helmert = change && !grid ? 3.0 * 1e-6 : 0.0;
    return spanMetres / 4.0 * derivativeSpread + 3.0 * kRounding + helmert;
}

namespace {

// Moves the rows of `m` the fastest way the painter allows.
bool MapRows(const Mapping& m, RowReader& reader, PixelPainter& painter, ProgressPhase& progress,
             const FillPlan* fill, std::string& why) {
    // Worker threads pay only while every pixel goes through the series: interpolated,
    // the mapping is a small part of the work next to decoding and painting, and the
    // threads would cost more processor time than they save.
    const int threads = RasterThreads(m.s.options);
    if (threads > 1 && !m.ip.on && m.s.width <= kMaxThreadedWidth && m.s.height > 1) {
        ThreadedMapping threaded(m, reader, painter, progress, fill, threads);
        if (threaded.Allocate()) return threaded.Run(why);
    }
    if (painter.OrderFree() && m.s.height > 1) return MoveBanded(m, reader, painter, progress, fill, why);
    return MoveSequential(m, reader, painter, progress, fill, why);
}

// Marks the cells that source pixels reach, one bit per cell.
class ReachPainter : public PixelPainter {
public:
    ReachPainter(uint8_t* bits, size_t rowBytes) : bits_(bits), rowBytes_(rowBytes) {}
    uint32_t NextDrawing(const uint8_t*, uint32_t column, uint32_t) const override { return column; }
    uint32_t DrawingEnd(const uint8_t*, uint32_t, uint32_t end) const override { return end; }
    void Paint(const uint8_t* row, uint32_t column, int32_t targetRow, int32_t targetColumn) override {
        PaintRun(row, TargetRun{column, 1, targetRow, targetColumn});
    }
    void PaintRun(const uint8_t*, const TargetRun& run) override {
        if (run.count == 0) return;
        SetBitRange(bits_ + static_cast<size_t>(run.row) * rowBytes_, static_cast<uint32_t>(run.targetColumn),
                    run.count, true);
    }
    bool OrderFree() const override { return true; }

private:
    uint8_t* bits_;
    size_t rowBytes_;
};

// Marks the cells that the pixels of an interpolated mapping reach, one bit per cell: as
// MoveBanded paints them (blocks of rows, bands of columns), without rows to read and
// with the bits set in place.
bool MarkReached(const Mapping& m, uint8_t* bits, size_t rowBytes, ProgressPhase& progress, std::string& why) {
    const SourceRaster& s = m.s;
    const uint32_t bandWidth = std::max<uint32_t>(kBandColumns, 1u << m.ip.shift);
    std::vector<RowLocator> locators;
    locators.reserve(kBandBlockRows);
    auto mark = [bits, rowBytes](const TargetRun& run) {
        SetBitRange(bits + static_cast<size_t>(run.row) * rowBytes, static_cast<uint32_t>(run.targetColumn), run.count,
                    true);
    };
    for (uint32_t first = 0; first < s.height; first += kBandBlockRows) {
        const uint32_t count = std::min(kBandBlockRows, s.height - first);
        locators.clear();
        for (uint32_t i = 0; i < count; ++i) {
            if (!progress.Update(first + i)) {
                why = Tr("stopped by the user");
                return false;
            }
            locators.emplace_back(m, first + i);
        }
        for (uint32_t begin = 0; begin < s.width; begin += bandWidth) {
            const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(s.width, uint64_t{begin} + bandWidth));
            for (RowLocator& l : locators) l.MapStretch(begin, end, mark);
        }
        for (const RowLocator& l : locators) AddStats(m, l);
    }
    return true;
}

// Which cells are reached depends on the geometry alone: no row is read.
struct NoRows : RowReader {
    bool ReadRow(uint32_t, uint8_t*, std::string&) override { return true; }
};

// The cell centres of a grid as the points of a raster (its world file's), to be moved
// back with `back` or `utmBack`.
SourceRaster CellCentres(const TargetGrid& grid, const GkStripTransform* back, const UtmTransform* utmBack,
                         const RasterOptions& options) {
    SourceRaster c;
    c.options = options;
    c.transform = back;
    c.utm = utmBack;
    c.x0 = grid.minX;
    c.px = grid.pixelSizeX;
    c.y0 = grid.maxY;
    c.py = grid.pixelSizeY;
    c.width = static_cast<uint32_t>(grid.columns);
    c.height = static_cast<uint32_t>(grid.rows);
    return c;
}

// The pixels of a source raster as the cells a moved-back point falls into: the
// nearest pixel centre, within half a pixel of the outer ones.
TargetGrid PixelCells(const SourceRaster& s) {
    TargetGrid g;
    g.minX = s.x0;
    g.maxX = s.x0 + (static_cast<double>(s.width) - 1.0) * s.px;
    g.maxY = s.y0;
    g.minY = s.y0 + (static_cast<double>(s.height) - 1.0) * s.py;
    g.columns = static_cast<int32_t>(s.width);
    g.rows = static_cast<int32_t>(s.height);
    g.pixelSizeX = s.px;
    g.pixelSizeY = s.py;
    ComputeScales(g);
    return g;
}

// The mapping of a grid's cell centres back into a source raster, each taking the source
// pixel nearest to its moved-back point, together with what it points into: the reversed
// transformation, the centres and the pixels. A centre the reversed transformation has
// no result for fails the mapping only inside the moved outline of the source.
class BackwardMapping {
public:
    BackwardMapping(const SourceRaster& source, const TargetGrid& grid)
        : strip_(ReversedStrip(source)),
          utm_(ReversedUtm(source)),
          centres_(CellCentres(grid, Strip(), Utm(), source.options)),
          pixels_(PixelCells(source)),
          outline_(source),
          outside_([this](double x, double y) { return !outline_.Contains(x, y); }),
          mapping_{centres_, pixels_, Strip(), Utm(), ChooseInterpolation(centres_, pixels_, Strip(), Utm())} {
        mapping_.ignore = &outside_;
    }
    BackwardMapping(const BackwardMapping&) = delete;
    BackwardMapping& operator=(const BackwardMapping&) = delete;

    const Mapping& Get() const { return mapping_; }

private:
    static std::optional<GkStripTransform> ReversedStrip(const SourceRaster& s) {
        if (s.utm || !s.transform) return std::nullopt;
        return s.transform->Reversed();
    }
    static std::optional<UtmTransform> ReversedUtm(const SourceRaster& s) {
        if (!s.utm) return std::nullopt;
        return s.utm->Reversed();
    }
    const GkStripTransform* Strip() const { return strip_ ? &*strip_ : nullptr; }
    const UtmTransform* Utm() const { return utm_ ? &*utm_ : nullptr; }

    const std::optional<GkStripTransform> strip_;
    const std::optional<UtmTransform> utm_;
    const SourceRaster centres_;
    const TargetGrid pixels_;
    const MovedOutline outline_;
    const std::function<bool(double, double)> outside_;
    Mapping mapping_;
};

// Moves the cells of `reach` that are not set back into the source, target row by
// target row, and hands each run that lands inside the image to `emit` with its target
// row. False when the user asked to stop.
template <class Emit>
bool MoveUnreachedBack(const Mapping& back, const uint8_t* reach, size_t reachRowBytes, ProgressPhase& progress,
                       long progressOffset, Emit&& emit) {
    const uint32_t columns = back.s.width;
    for (uint32_t i = 0; i < back.s.height; ++i) {
        if (progressOffset >= 0 && !progress.Update(progressOffset + i)) return false;
        const uint8_t* row = reach + static_cast<size_t>(i) * reachRowBytes;
        RowLocator locator(back, i);
        auto keep = [&emit, i](const TargetRun& run) { emit(i, run); };
        for (uint32_t c = FindSetBit(row, 0, columns, ~uint64_t{0}); c < columns;
             c = FindSetBit(row, c, columns, ~uint64_t{0})) {
            const uint32_t e = FindSetBit(row, c, columns, 0);
            // Most unreached cells are single ones far apart: moved exactly, one move
            // each, unless they lie in the span entered last.
            if (e - c == 1 && !locator.InEnteredSpan(c)) locator.MapExactly(c, keep);
            else locator.MapStretch(c, e, keep);
            c = e;
        }
        AddStats(back, locator);
    }
    return true;
}

bool PlanFits(uint64_t planBytes, uint64_t alongside, uint64_t reserved, uint64_t limit, std::string& why) {
    const uint64_t peak = planBytes + std::max(alongside, reserved);
    if (peak <= limit && planBytes <= limit) return true;
    why = FormatC(Tr("the target image and the cells to fill need %.0f MB, more than the %.0f MB of memory "
                     "available"),
                  Megabytes(peak), Megabytes(limit));
    return false;
}

}  // namespace

namespace {

std::string PixelFailure(const Mapping& m) {
    return FormatC(Tr("the pixel at %.3f / %.3f cannot be moved: %s"), m.failX, m.failY, m.FailureReason().c_str());
}

// The cells that no pixel reaches, moved back into the source: the runs that land in
// the image, each as the fill paints it (source columns, target row and columns), in
// target order, and the source row of each.
struct Unreached {
    std::vector<TargetRun> runs;
    std::vector<uint32_t> sourceRows;
    uint64_t mapped = 0, exact = 0;
};

bool GatherUnreached(const SourceRaster& source, const TargetGrid& grid, uint64_t reserved, Unreached& out,
                     ProgressPhase& progress, std::string& why) {
    const size_t reachRowBytes = (static_cast<size_t>(grid.columns) + 7) / 8;
    const uint64_t reachBytes = static_cast<uint64_t>(grid.rows) * reachRowBytes;
    const uint64_t limit = RasterMemoryLimit(source.options);
    if (!PlanFits(0, reachBytes, reserved, limit, why)) return false;
    std::unique_ptr<uint8_t[]> reach(new (std::nothrow) uint8_t[std::max<uint64_t>(reachBytes, 1)]());
    if (!reach) {
        why = FormatC(Tr("not enough memory for the map of reached cells (%.0f MB)"), Megabytes(reachBytes));
        return false;
    }
    const GkStripTransform* strip = source.utm ? nullptr : source.transform;
    SourceRaster geometry = source;
    geometry.rowBytes = 0;
    const Mapping forward{geometry, grid, strip, source.utm, ChooseInterpolation(geometry, grid, strip, source.utm)};
    NoRows noRows;
    ReachPainter reached(reach.get(), reachRowBytes);
    const bool marked = forward.ip.on && geometry.height > 1
                            ? MarkReached(forward, reach.get(), reachRowBytes, progress, why)
                            : MapRows(forward, noRows, reached, progress, nullptr, why);
    if (!marked) return false;

    const BackwardMapping back(source, grid);
    const Mapping& backward = back.Get();
    // Per run: the gathered run and its source row, and its place in the plan.
    constexpr uint64_t kRunBytes = 2 * sizeof(TargetRun) + sizeof(uint32_t);
    bool fits = true;
    const bool moved = MoveUnreachedBack(backward, reach.get(), reachRowBytes, progress, source.height,
                                         [&](uint32_t i, const TargetRun& run) {
                                             if (fits && out.runs.size() % 4096 == 0)
                                                 fits = PlanFits((out.runs.size() + 4096) * kRunBytes, reachBytes,
                                                                 reserved, limit, why);
                                             if (!fits) return;
                                             out.runs.push_back(TargetRun{static_cast<uint32_t>(run.targetColumn),
                                                                          run.count, static_cast<int32_t>(i),
                                                                          static_cast<int32_t>(run.column)});
                                             out.sourceRows.push_back(static_cast<uint32_t>(run.row));
                                         });
    if (!moved) why = Tr("stopped by the user");
    if (forward.failed) {
        why = PixelFailure(forward);
        return false;
    }
    if (backward.failed) {
        why = FormatC(Tr("the target cell at %.3f / %.3f, inside the moved image, cannot be moved back: %s"),
                      backward.failX, backward.failY, backward.FailureReason().c_str());
        return false;
    }
    out.mapped = forward.mapped + backward.mapped;
    out.exact = forward.exact + backward.exact;
    return moved && fits;
}

}  // namespace

bool PlanFill(const SourceRaster& source, const TargetGrid& grid, uint64_t reserved, FillPlan& plan,
              ProgressPhase& progress, std::string& why) {
    plan = FillPlan();
    RasterFigures unused;
    RasterFigures& figures = source.figures ? *source.figures : unused;
    figures.planMapped = 0;
    figures.planExact = 0;
    figures.filled = 0;
    figures.cells = static_cast<uint64_t>(std::max(grid.rows, 0)) * static_cast<uint64_t>(std::max(grid.columns, 0));
    if (grid.rows < 1 || grid.columns < 1 || source.width > INT32_MAX || source.height > INT32_MAX) return true;
    try {
        Unreached unreached;
        if (!GatherUnreached(source, grid, reserved, unreached, progress, why)) return false;
        // The runs of each source row together.
        plan.first_.assign(static_cast<size_t>(source.height) + 1, 0);
        for (uint32_t r : unreached.sourceRows) ++plan.first_[static_cast<size_t>(r) + 1];
        for (size_t r = 1; r < plan.first_.size(); ++r) plan.first_[r] += plan.first_[r - 1];
        std::vector<uint64_t> next(plan.first_.begin(), plan.first_.end() - 1);
        plan.runs_.resize(unreached.runs.size());
        for (size_t k = 0; k < unreached.runs.size(); ++k) {
            plan.runs_[next[unreached.sourceRows[k]]++] = unreached.runs[k];
            plan.cells_ += unreached.runs[k].count;
        }
        figures.planMapped = unreached.mapped;
        figures.planExact = unreached.exact;
        figures.filled = plan.cells_;
    } catch (const std::bad_alloc&) {
        why = Tr("not enough memory for the cells to fill");
        return false;
    }
    return true;
}

bool MoveRaster(const SourceRaster& source, const TargetGrid& grid, RowReader& reader, PixelPainter& painter,
                ProgressPhase& progress, std::string& why, const FillPlan* fill) {
    const GkStripTransform* strip = source.utm ? nullptr : source.transform;
    const Mapping mapping{source, grid, strip, source.utm, ChooseInterpolation(source, grid, strip, source.utm)};
    const bool moved = MapRows(mapping, reader, painter, progress, fill, why);
    if (RasterFigures* figures = source.figures) {
        figures->span = mapping.ip.on ? 1u << mapping.ip.shift : 0u;
        figures->mapped = mapping.mapped.load();
        figures->exact = mapping.exact.load();
    }
    if (moved && mapping.failed) {
        why = PixelFailure(mapping);
        return false;
    }
    return moved;
}

MovedOutline::MovedOutline(const SourceRaster& s) {
    // The outer borders of the outer pixels, kSamples points per side, moved.
    constexpr uint32_t kSamples = 256;
    const double left = s.x0 - 0.5 * s.px, top = s.y0 - 0.5 * s.py;
    const double right = left + s.width * s.px, bottom = top + s.height * s.py;
    const double cx[4] = {left, right, right, left}, cy[4] = {top, top, bottom, bottom};
    for (int side = 0; side < 4; ++side) {
        const double xa = cx[side], ya = cy[side], xb = cx[(side + 1) % 4], yb = cy[(side + 1) % 4];
        for (uint32_t k = 0; k < kSamples; ++k) {
            const double t = static_cast<double>(k) / kSamples;
            const double x = xa + (xb - xa) * t, y = ya + (yb - ya) * t;
            double tx = 0, ty = 0;
            if (s.utm) {
                if (!s.utm->Transform(x, y, tx, ty)) continue;
            } else if (s.transform) {
                s.transform->Transform(x, y, tx, ty);
            } else {
                tx = x;
                ty = y;
            }
            xs_.push_back(tx);
            ys_.push_back(ty);
        }
    }
}

bool MovedOutline::Contains(double x, double y) const {
    bool inside = false;
    const size_t n = xs_.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        if ((ys_[i] > y) != (ys_[j] > y) &&
            x < (xs_[j] - xs_[i]) * (y - ys_[i]) / (ys_[j] - ys_[i]) + xs_[i])
            inside = !inside;
    }
    return inside;
}

bool MapCellsBack(const SourceRaster& source, const TargetGrid& grid, ProgressPhase& progress,
                  const std::function<bool(uint32_t, const std::vector<TargetRun>&)>& row, std::string& why) {
    if (grid.rows < 1 || grid.columns < 1) return true;
    const BackwardMapping back(source, grid);
    const Mapping& backward = back.Get();
    const SourceRaster& centres = backward.s;
    std::vector<TargetRun> runs;
    bool ok = true;
    for (uint32_t i = 0; i < centres.height && ok; ++i) {
        if (!progress.Update(i)) {
            why = Tr("stopped by the user");
            return false;
        }
        runs.clear();
        RowLocator locator(backward, i);
        locator.MapStretch(0, centres.width, [&runs](const TargetRun& run) {
            if (!runs.empty()) {
                TargetRun& last = runs.back();
                if (last.row == run.row && last.column + last.count == run.column &&
                    static_cast<int64_t>(last.targetColumn) + last.count == run.targetColumn) {
                    last.count += run.count;
                    return;
                }
            }
            runs.push_back(run);
        });
        AddStats(backward, locator);
        if (backward.failed) {
            const double x = backward.failX, y = backward.failY;
            why = FormatC(Tr("the target cell in row %ld, column %ld (centre %.3f / %.3f) lies in the moved "
                             "grid but cannot be moved back: %s"),
                          static_cast<long>(i) + 1,
                          static_cast<long>(std::floor((x - grid.minX) * grid.columnScale + 0.5)) + 1, x, y,
                          backward.FailureReason().c_str());
            return false;
        }
        ok = row(i, runs);
    }
    if (RasterFigures* figures = source.figures) {
        figures->span = backward.ip.on ? 1u << backward.ip.shift : 0u;
        figures->mapped = backward.mapped.load();
        figures->exact = backward.exact.load();
    }
    return ok;
}

}  // namespace mx
