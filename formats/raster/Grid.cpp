#include "formats/raster/Grid.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "core/geo/Transformation.h"
#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "core/io/TextFile.h"
#include "core/io/Translate.h"
#include "core/run/TextRun.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"

namespace mx {
namespace {

constexpr const char* kTitle = TrMark("ARC/INFO raster data");

// Reads the number that follows the keyword of a header line: "%lf" from the tenth
// character on, after Fortran exponents were normalised.
bool ReadCornerValue(std::string line, double& value) {
    NormaliseExponents(line);
    if (line.size() <= 9) return false;
    const char* c = line.c_str() + 9;
    return ScanDouble(c, value);
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One header line as the source wrote it: what stands before the keyword, the keyword,
// the blanks after it, the value, what follows the value, and the line end.
struct HeaderLine {
    std::string lead, key, gap, value, trail, eol;
    std::string name;  // the keyword in lower case
    std::string Text() const { return lead + key + gap + value + trail + eol; }
};

// The source file, mapped.
class MappedFile {
public:
    ~MappedFile() {
        if (data_ && size_) munmap(const_cast<char*>(data_), size_);
    }
    bool Open(const std::string& path, std::string& why) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = std::strerror(errno);
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = Tr("not a regular file");
            ::close(fd);
            return false;
        }
        size_ = static_cast<size_t>(st.st_size);
        if (size_ > 0) {
            void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                why = std::strerror(errno);
                ::close(fd);
                size_ = 0;
                return false;
            }
            data_ = static_cast<const char*>(p);
            madvise(p, size_, MADV_SEQUENTIAL);
        }
        ::close(fd);
        return true;
    }
    const char* Data() const { return data_ ? data_ : ""; }
    size_t Size() const { return size_; }
    // The pages before `offset` are no longer needed.
    void Release(size_t offset) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t end = offset / page * page;
        if (data_ && end > released_) {
            madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
            released_ = end;
        }
    }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
    size_t released_ = 0;
};

// The header: the lines at the start whose first word begins with a letter.
struct Header {
    std::vector<HeaderLine> lines;
    size_t dataStart = 0;
    int Find(const char* name) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].name == name) return static_cast<int>(i);
        return -1;
    }
};

Header ReadHeader(const char* data, size_t size) {
    Header h;
    size_t p = 0;
    while (p < size) {
        size_t q = p;
        while (q < size && (data[q] == ' ' || data[q] == '\t')) ++q;
        if (q >= size || !((data[q] >= 'A' && data[q] <= 'Z') || (data[q] >= 'a' && data[q] <= 'z'))) break;
        size_t end = q;
        while (end < size && data[end] != '\n') ++end;
        size_t next = end < size ? end + 1 : end;
        size_t content = end;
        if (content > q && data[content - 1] == '\r') --content;
        HeaderLine l;
        l.lead.assign(data + p, q - p);
        size_t k = q;
        while (k < content && !IsBlank(data[k])) ++k;
        l.key.assign(data + q, k - q);
        size_t v = k;
        while (v < content && IsBlank(data[v])) ++v;
        l.gap.assign(data + k, v - k);
        size_t ve = v;
        while (ve < content && !IsBlank(data[ve])) ++ve;
        l.value.assign(data + v, ve - v);
        l.trail.assign(data + ve, content - ve);
        l.eol.assign(data + content, next - content);
        l.name = Lower(l.key);
        h.lines.push_back(std::move(l));
        p = next;
    }
    h.dataStart = p;
    return h;
}

bool ParseValue(const std::string& text, double& v) {
    std::string t = text;
    NormaliseExponents(t);
    const char* c = t.c_str();
    if (!ScanDouble(c, v)) return false;
    return *c == '\0';
}

// Digits after the decimal point of a header value as written; 3 for an exponent form.
int DecimalsOf(const std::string& text) {
    if (text.find_first_of("eEdD") != std::string::npos) return 3;
    const size_t dot = text.find('.');
    if (dot == std::string::npos) return 0;
    return static_cast<int>(std::min<size_t>(text.size() - dot - 1, 9));
}

// The source's values: the offset of each value of the rows of the band in use, found
// on demand (rows are read in order, once; a row that left the band is found again from
// its start).
class ValueIndex {
public:
    ValueIndex(const char* data, size_t size, size_t start, uint32_t columns, uint32_t rows)
        : data_(data), size_(size), next_(start), columns_(columns), rows_(rows) {
        rowStart_.reserve(rows + 1);
    }

    // Makes rows [first, last] available; false (with the reason) when the data ends early
    // or holds something that is no value.
    bool Need(uint32_t first, uint32_t last, std::string& why) {
        while (!band_.empty() && base_ < first) {
            band_.pop_front();
            ++base_;
        }
        if (band_.empty()) base_ = first;
        while (base_ > first) {  // a row before the band is needed again
            --base_;
            band_.emplace_front();
            Scan(rowStart_[base_], band_.front(), nullptr);
        }
        while (base_ + band_.size() <= last) {
            const uint32_t r = base_ + static_cast<uint32_t>(band_.size());
            band_.emplace_back();
            if (!Index(r, band_.back(), why)) return false;
        }
        return true;
    }

    // Value `column` of row `row` (inside the band).
    std::string_view Value(uint32_t row, uint32_t column) const {
        const std::vector<uint32_t>& offsets = band_[row - base_];
        const char* start = data_ + rowStart_[row] + offsets[column];
        const char* end = start;
        const char* limit = data_ + size_;
        while (end < limit && !IsBlank(*end)) ++end;
        return std::string_view(start, static_cast<size_t>(end - start));
    }

    // Reads every row not yet read and checks that nothing but blanks follows the last one.
    bool Finish(std::string& why) {
        std::vector<uint32_t> scratch;
        while (indexed_ < rows_)
            if (!Index(indexed_, scratch, why)) return false;
        size_t p = next_;
        while (p < size_ && IsBlank(data_[p])) ++p;
        if (p < size_) {
            why = FormatC(Tr("the data section holds more than the %lu x %lu values the header gives"),
                          static_cast<unsigned long>(columns_), static_cast<unsigned long>(rows_));
            return false;
        }
        return true;
    }

    size_t Position() const { return next_; }
    // Start of the oldest row still in use.
    size_t BandStart() const { return band_.empty() ? next_ : rowStart_[base_]; }

private:
    // Reads the next row (which must be `row`), noting where it and its values start.
    bool Index(uint32_t row, std::vector<uint32_t>& offsets, std::string& why) {
        if (row < indexed_) {
            Scan(rowStart_[row], offsets, nullptr);
            return true;
        }
        size_t p = next_;
        while (p < size_ && IsBlank(data_[p])) ++p;
        rowStart_.push_back(p);
        const size_t end = Scan(p, offsets, &why);
        if (end == SIZE_MAX) {
            why = FormatC(Tr("row %lu: %s"), static_cast<unsigned long>(row) + 1, why.c_str());
            return false;
        }
        next_ = end;
        ++indexed_;
        return true;
    }

    // The offsets of the `columns_` values from `start`; the end of the last, or SIZE_MAX
    // (with the reason, when asked for) when the data ends early or a value is none.
    size_t Scan(size_t start, std::vector<uint32_t>& offsets, std::string* why) const {
        offsets.resize(columns_);
        size_t p = start;
        for (uint32_t c = 0; c < columns_; ++c) {
            while (p < size_ && IsBlank(data_[p])) ++p;
            if (p >= size_) {
                if (why)
                    *why = FormatC(Tr("the data section ends after %lu of the %lu values of this row"),
                                   static_cast<unsigned long>(c), static_cast<unsigned long>(columns_));
                return SIZE_MAX;
            }
            const char f = data_[p];
            if (!((f >= '0' && f <= '9') || f == '-' || f == '+' || f == '.')) {
                if (why) {
                    size_t e = p;
                    while (e < size_ && e < p + 20 && !IsBlank(data_[e])) ++e;
                    *why = FormatC(Tr("value %lu \"%s\" is no number"), static_cast<unsigned long>(c) + 1,
                                   std::string(data_ + p, e - p).c_str());
                }
                return SIZE_MAX;
            }
            offsets[c] = static_cast<uint32_t>(p - start);
            while (p < size_ && !IsBlank(data_[p])) ++p;
        }
        return p;
    }

    const char* data_;
    size_t size_;
    size_t next_;
    uint32_t columns_, rows_;
    uint32_t indexed_ = 0;
    std::vector<size_t> rowStart_;
    std::deque<std::vector<uint32_t>> band_;
    uint32_t base_ = 0;
};

// How the source lays out its values: what stands before the first value of a line,
// between two values and after the last, how many values a line holds, the line end,
// and whether the file ends with one.
struct DataLayout {
    std::string lead, separator = " ", trail, eol = "\n";
    uint32_t perLine = 0;  // values of a line when the source wraps its rows; 0: a row a line
    bool finalEol = true;
};

DataLayout ReadLayout(const char* data, size_t size, size_t start, uint32_t columns, const Header& header) {
    DataLayout l;
    if (!header.lines.empty() && !header.lines[0].eol.empty()) l.eol = header.lines[0].eol;
    size_t p = start;
    size_t end = p;
    while (end < size && data[end] != '\n') ++end;
    size_t content = end;
    if (content > p && data[content - 1] == '\r') --content;
    if (end < size) l.eol = content < end ? "\r\n" : "\n";
    size_t q = p;
    while (q < content && IsBlank(data[q])) ++q;
    l.lead.assign(data + p, q - p);
    uint32_t count = 0;
    bool separatorSeen = false;
    while (q < content) {
        while (q < content && !IsBlank(data[q])) ++q;
        ++count;
        size_t s = q;
        while (q < content && IsBlank(data[q])) ++q;
        if (q < content) {
            if (!separatorSeen) l.separator.assign(data + s, q - s);
            separatorSeen = true;
        } else {
            l.trail.assign(data + s, q - s);
        }
    }
    if (count > 0 && count < columns) l.perLine = count;
    size_t last = size;
    while (last > start && (data[last - 1] == ' ' || data[last - 1] == '\t')) --last;
    l.finalEol = last > start && data[last - 1] == '\n';
    if (size == start) l.finalEol = !header.lines.empty() && !header.lines.back().eol.empty();
    return l;
}

// The spelling of a keyword the source lacks, after its own keywords: all capitals or
// all small letters when they are written so.
std::string KeywordLike(const Header& h, const std::string& mixed) {
    bool upper = true, lower = true;
    for (const HeaderLine& l : h.lines)
        for (char c : l.key) {
            if (c >= 'a' && c <= 'z') upper = false;
            if (c >= 'A' && c <= 'Z') lower = false;
        }
    if (upper) {
        std::string s = mixed;
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return s;
    }
    if (lower) return Lower(mixed);
    return mixed;
}

}  // namespace

Outcome ProbeGrid(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    std::string line;
    if (!in.Open(path)) return Problem{path, 0, FormatC(Tr("cannot be opened (%s)"), std::strerror(errno))};
    // The corner by its keywords, as the transformer reads it; a header without them by
    // the position of its lines (the third and the fourth).
    std::vector<std::string> lines;
    std::string xKey, xText, yText;
    long xLine = 0;
    while (lines.size() < 16 && in.ReadLine(line)) {
        const Header h = ReadHeader(line.data(), line.size());
        if (h.lines.empty()) break;
        lines.push_back(line);
        const std::string& name = h.lines[0].name;
        if (name == "xllcorner" || name == "xllcenter") {
            xKey = h.lines[0].key;
            xText = h.lines[0].value;
            xLine = static_cast<long>(lines.size());
        }
        if (name == "yllcorner" || name == "yllcenter") yText = h.lines[0].value;
    }
    if (in.Failed()) return Problem{path, static_cast<long>(lines.size()) + 1, Tr("read error")};
    double rechts = 0, hoch = 0;
    bool haveHoch = false;
    if (!xKey.empty()) {
        if (!ParseValue(xText, rechts))
            return Problem{path, xLine, FormatC(Tr("no number after the %s keyword"), xKey.c_str())};
        haveHoch = !yText.empty() && ParseValue(yText, hoch);
    } else {
        if (lines.size() < 3)
            return Problem{path, static_cast<long>(lines.size()) + 1, Tr("the header has no xllcorner line")};
        if (!ReadCornerValue(lines[2], rechts))
            return Problem{path, 3, FormatC(Tr("no number after the %s keyword"), "xllcorner")};
        haveHoch = lines.size() > 3 && ReadCornerValue(lines[3], hoch);
    }
    strip = StripOfRechtswert(rechts);
    // With the northing, a plain six-digit UTM easting is told apart from a local
    // coordinate, as the other probes tell it.
    if (haveHoch) strip = ProbedStripOf(rechts, hoch);
    return Outcome();
}

Outcome OutlineGrid(const Transformation& transform, const std::string& source, const FormatParams&) {
    MappedFile file;
    std::string why;
    if (!file.Open(source, why)) return Problem{source, 0, why};
    const Header header = ReadHeader(file.Data(), file.Size());
    // A header the run refuses is the run's to say: here it has no outline.
    auto value = [&header](const char* name, double& v) {
        const int i = header.Find(name);
        return i >= 0 && ParseValue(header.lines[i].value, v);
    };
    double ncols = 0, nrows = 0, x = 0, y = 0, cellsize = 0;
    const bool centreX = header.Find("xllcenter") >= 0, centreY = header.Find("yllcenter") >= 0;
    if (!value("ncols", ncols) || !value("nrows", nrows) || !value(centreX ? "xllcenter" : "xllcorner", x) ||
        !value(centreY ? "yllcenter" : "yllcorner", y) || !value("cellsize", cellsize) ||
        !(ncols >= 1 && ncols <= 2147483647.0 && nrows >= 1 && nrows <= 2147483647.0 && cellsize > 0))
        return Outcome(1);
    const double left = centreX ? x - 0.5 * cellsize : x;
    const double top = (centreY ? y - 0.5 * cellsize : y) + std::floor(nrows) * cellsize;
    TargetGrid grid;
    if (ComputeTargetGrid(transform, left, cellsize, top, -cellsize, static_cast<uint32_t>(nrows),
                          static_cast<uint32_t>(ncols), grid, &why) != 0)
        return Problem{source, 0, why};
    return Outcome();
}

Outcome TransformGrid(TransformJob& job) {
    TextRun run(job);
    if (Problem p = run.Open()) return p;
    run.in.Close();
    MappedFile file;
    std::string why;
    if (!file.Open(job.source, why)) return run.FailAt(0, why);
    const char* data = file.Data();
    const size_t size = file.Size();

    const Header header = ReadHeader(data, size);
    auto lineOf = [&header](const char* name) { return static_cast<long>(header.Find(name)) + 1; };
    auto value = [&](const char* name, double& v, const char* missing) -> Problem {
        const int i = header.Find(name);
        if (i < 0) return Problem{job.source, 0, missing};
        if (!ParseValue(header.lines[i].value, v))
            return Problem{job.source, i + 1, FormatC(Tr("no number after the %s keyword"), header.lines[i].key.c_str())};
        return Problem();
    };
    double ncols = 0, nrows = 0, x = 0, y = 0, cellsize = 0;
    if (Problem p = value("ncols", ncols, Tr("the header has no ncols line"))) return run.FailAt(p.line, p.what);
    if (Problem p = value("nrows", nrows, Tr("the header has no nrows line"))) return run.FailAt(p.line, p.what);
    const bool centreX = header.Find("xllcenter") >= 0, centreY = header.Find("yllcenter") >= 0;
    if (Problem p = value(centreX ? "xllcenter" : "xllcorner", x, Tr("the header has no xllcorner line")))
        return run.FailAt(p.line, p.what);
    if (Problem p = value(centreY ? "yllcenter" : "yllcorner", y, Tr("the header has no yllcorner line")))
        return run.FailAt(p.line, p.what);
    if (centreX != centreY)
        return run.FailAt(centreX ? lineOf("yllcorner") : lineOf("xllcorner"),
                          Tr("the header mixes a corner and a centre keyword (xllcenter goes with "
                             "yllcenter, xllcorner with yllcorner)"));
    if (Problem p = value("cellsize", cellsize, Tr("the header has no cellsize line (cells of different width and "
                                                   "height are not moved)")))
        return run.FailAt(p.line, p.what);
    if (!(ncols >= 1 && ncols <= 2147483647.0 && ncols == std::floor(ncols)))
        return run.FailAt(lineOf("ncols"), Tr("ncols must be a whole number of at least 1"));
    if (!(nrows >= 1 && nrows <= 2147483647.0 && nrows == std::floor(nrows)))
        return run.FailAt(lineOf("nrows"), Tr("nrows must be a whole number of at least 1"));
    if (!(cellsize > 0)) return run.FailAt(lineOf("cellsize"), Tr("the cell size must be greater than 0"));
    const auto columns = static_cast<uint32_t>(ncols), rows = static_cast<uint32_t>(nrows);
    // Every value takes at least two bytes (a digit and a blank, but for the last).
    if (static_cast<double>(columns) * rows > static_cast<double>(size - header.dataStart) / 2.0 + 1.0)
        return run.FailAt(0, FormatC(Tr("the header gives %lu x %lu values, more than the data section can hold"),
                                     static_cast<unsigned long>(columns), static_cast<unsigned long>(rows)));

    // The source's cells as a raster: the centre of the upper-left cell.
    SourceRaster source;
    source.transform = job.transform.Strip();
    source.utm = job.transform.Utm();
    source.px = cellsize;
    source.py = -cellsize;
    source.x0 = centreX ? x : x + 0.5 * cellsize;
    source.y0 = (centreY ? y : y + 0.5 * cellsize) + (static_cast<double>(rows) - 1.0) * cellsize;
    source.width = columns;
    source.height = rows;
    source.options = job.raster;
    source.figures = &job.rasterFigures;

    // The corners of the grid must be coordinates of the source system, and move to
    // coordinates of the target system.
    {
        const double left = source.x0 - 0.5 * cellsize, bottom = source.y0 - (rows - 0.5) * cellsize;
        const double right = left + columns * cellsize, top = bottom + rows * cellsize;
        const double xs[4] = {left, right, left, right}, ys[4] = {bottom, bottom, top, top};
        for (int k = 0; k < 4; ++k) {
            double tx = 0, ty = 0;
            if (!job.transform.TransformChecked(xs[k], ys[k], tx, ty))
                return run.FailAt(lineOf(centreX ? "xllcenter" : "xllcorner"),
                                  job.transform.RefusalText(xs[k], ys[k]));
        }
    }
    TargetGrid grid;
    // The extent of the moved outline of the cells (their outer borders, sampled as an
    // image's outline is).
    const double left = source.x0 - 0.5 * cellsize, top = source.y0 + 0.5 * cellsize;
    if (ComputeTargetGrid(job.transform, left, cellsize, top, -cellsize, rows, columns, grid, &why) != 0)
        return run.FailAt(lineOf(centreX ? "xllcenter" : "xllcorner"), why);

    // The target's cells of the source's size cover that extent from a lower-left corner
    // (or centre) written with as many decimals as the source's; they are placed as a
    // reader of the written header places them.
    const HeaderLine& xLine = header.lines[header.Find(centreX ? "xllcenter" : "xllcorner")];
    const HeaderLine& yLine = header.lines[header.Find(centreY ? "yllcenter" : "yllcorner")];
    const double half = centreX ? 0.5 * cellsize : 0.0;
    auto snapped = [](double v, int decimals, std::string& text) {
        const double scale = std::pow(10.0, decimals);
        text = FormatC("%.*f", decimals, std::floor(v * scale) / scale);
        return std::strtod(text.c_str(), nullptr);
    };
    std::string xText, yText;
    const double xEdge = snapped(grid.minX + half, DecimalsOf(xLine.value), xText) - half;
    const double yEdge = snapped(grid.minY + half, DecimalsOf(yLine.value), yText) - half;
    // A border that the outline reaches within a millionth of a cell needs no cell beyond.
    const double targetColumns = std::ceil((grid.maxX - xEdge) / cellsize - 1e-6);
    const double targetRows = std::ceil((grid.maxY - yEdge) / cellsize - 1e-6);
    if (!(targetColumns >= 1 && targetRows >= 1 && targetColumns < 2147483647.0 && targetRows < 2147483647.0))
        return run.FailAt(0, Tr("the moved grid is empty or too large"));
    grid.columns = static_cast<int32_t>(targetColumns);
    grid.rows = static_cast<int32_t>(targetRows);
    grid.minX = xEdge + 0.5 * cellsize;
    grid.maxX = grid.minX + (targetColumns - 1.0) * cellsize;
    grid.minY = yEdge + 0.5 * cellsize;
    grid.maxY = grid.minY + (targetRows - 1.0) * cellsize;
    grid.pixelSizeX = cellsize;
    grid.pixelSizeY = -cellsize;
    ComputeScales(grid);

    // The header as the source wrote it, with the new size and corner; a NODATA_value
    // line where it had none, after the cell size, in the style of its lines.
    const int nodataAt = header.Find("nodata_value");
    std::string nodata = nodataAt >= 0 ? header.lines[nodataAt].value : "-9999";
    std::string out;
    const size_t width = header.lines.empty() ? 0 : header.lines[0].key.size() + header.lines[0].gap.size();
    bool aligned = true;
    for (const HeaderLine& l : header.lines) aligned = aligned && l.key.size() + l.gap.size() == width;
    for (size_t i = 0; i < header.lines.size(); ++i) {
        HeaderLine l = header.lines[i];
        if (l.name == "ncols") l.value = std::to_string(grid.columns);
        else if (l.name == "nrows") l.value = std::to_string(grid.rows);
        else if (&header.lines[i] == &xLine) l.value = xText;
        else if (&header.lines[i] == &yLine) l.value = yText;
        if (l.eol.empty()) l.eol = header.lines[0].eol.empty() ? "\n" : header.lines[0].eol;
        out += l.Text();
        if (nodataAt < 0 && l.name == "cellsize") {
            HeaderLine n = l;
            n.key = KeywordLike(header, "NODATA_value");
            n.gap = aligned && width > n.key.size() ? std::string(width - n.key.size(), ' ') : l.gap;
            if (n.gap.empty()) n.gap = " ";
            n.value = nodata;
            out += n.Text();
        }
    }

    DataLayout layout = ReadLayout(data, size, header.dataStart, columns, header);
    ValueIndex values(data, size, header.dataStart, columns, rows);

    run.StartPhase(kTitle, TrMark("Transforming..."), grid.rows);
    constexpr size_t kFlush = 1 << 20;
    bool writeOk = true;
    auto flush = [&](bool always) {
        if (out.size() >= kFlush || always) {
            writeOk = writeOk && run.out.WriteRawBytes(out);
            out.clear();
        }
    };
    std::string dataWhy;
    const uint32_t perLine = layout.perLine > 0 ? layout.perLine : static_cast<uint32_t>(grid.columns);
    auto writeRow = [&](uint32_t i, const std::vector<TargetRun>& runs) {
        if (!runs.empty()) {
            uint32_t first = UINT32_MAX, last = 0;
            for (const TargetRun& r : runs) {
                first = std::min(first, static_cast<uint32_t>(r.row));
                last = std::max(last, static_cast<uint32_t>(r.row));
            }
            if (!values.Need(first, last, dataWhy)) return false;
            file.Release(values.BandStart());
        }
        uint32_t c = 0;
        auto put = [&](std::string_view v) {
            if (c % perLine == 0) out += layout.lead;
            else out += layout.separator;
            out.append(v.data(), v.size());
            ++c;
            if (c % perLine == 0 || c == static_cast<uint32_t>(grid.columns)) {
                out += layout.trail;
                const bool lastLine = c == static_cast<uint32_t>(grid.columns) && i + 1 == static_cast<uint32_t>(grid.rows);
                if (!lastLine || layout.finalEol) out += layout.eol;
            }
        };
        for (const TargetRun& r : runs) {
            while (c < r.column) put(nodata);
            for (uint32_t k = 0; k < r.count; ++k)
                put(values.Value(static_cast<uint32_t>(r.row), static_cast<uint32_t>(r.targetColumn) + k));
        }
        while (c < static_cast<uint32_t>(grid.columns)) put(nodata);
        flush(false);
        return writeOk;
    };
    if (!MapCellsBack(source, grid, run.progress, writeRow, why)) {
        if (!dataWhy.empty()) return run.FailAt(0, dataWhy);
        if (!writeOk) return run.FailAt(0, Tr("write error"));
        return run.FailAt(0, why);
    }
    if (!values.Finish(dataWhy)) return run.FailAt(0, dataWhy);
    flush(true);
    if (!writeOk) return run.FailAt(0, Tr("write error"));
    return run.Finish();
}

}  // namespace mx
