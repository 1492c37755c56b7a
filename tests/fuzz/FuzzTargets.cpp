// The fuzz targets: one per parser, named like the folder of its seed corpus. Each input
// is written to a file and goes through the probe and the run exactly as a user's file
// would.
#include "tests/fuzz/FuzzTargets.h"

#include <shapefil.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/geo/CoordSystem.h"
#include "core/geo/ShiftGrid.h"
#include "core/run/Job.h"
#include "formats/table/AsciiTable.h"
#include "formats/table/DbfTable.h"
#include "formats/vector/Shape.h"
#include "formats/vector/ShapeProjection.h"
#include "formats/vector/SpringNet.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace mx;
using namespace mx::fuzz;

const char* const kWorld = "2.0\r\n0.0\r\n0.0\r\n-2.0\r\n3560001.0\r\n5700001.0\r\n";

// The part of the input after its first `skip` bytes.
std::string Rest(const uint8_t* data, size_t size, size_t skip) {
    return skip < size ? std::string(reinterpret_cast<const char*>(data) + skip, size - skip) : std::string();
}

void Fuzz(int type, const char* ending, const uint8_t* data, size_t size, const FormatParams& params = FormatParams()) {
    const std::string source = WorkFile(std::string("source") + ending);
    WriteBytes(source, data, size);
    ProbeAndRun(type, source, ending, params);
}

void FuzzDbf(const uint8_t* data, size_t size) {
    DbfParams p;
    p.dbfFieldRechts = 0;
    p.dbfFieldHoch = 1;
    Fuzz(kFileDbf, ".dbf", data, size, p);
}

// The first byte chooses the table's settings; the rest is the table.
void FuzzAscii(const uint8_t* data, size_t size) {
    struct Settings {
        int sep, dez, rFrom, hFrom, rLen, hLen, lFrom;
    };
    static const Settings kSettings[] = {
        {';', '.', 1, 2, -1, -1, 1}, {',', '.', 2, 3, -1, -1, 1}, {' ', ',', 1, 2, -1, -1, 1},
        {-1, '.', 1, 12, 10, 10, 1}, {-1, ',', 1, 14, 12, 12, 1}, {';', ',', 3, 1, -1, -1, 2},
        {-1, '.', 5, 16, 10, 10, 2}, {'\t', '.', 2, 1, -1, -1, 3},
    };
    if (size == 0) return;
    const Settings& s = kSettings[data[0] % (sizeof kSettings / sizeof kSettings[0])];
    AsciiSettings p;
    p.icSep = s.sep;
    p.icDez = s.dez;
    p.rFrom = s.rFrom;
    p.hFrom = s.hFrom;
    p.rLen = s.rLen;
    p.hLen = s.hLen;
    p.lFrom = s.lFrom;
    const std::string table = Rest(data, size, 1);
    Fuzz(kFileAscii, ".txt", reinterpret_cast<const uint8_t*>(table.data()), table.size(), p);
}

// An image with a fixed, valid world file beside it.
void FuzzImage(int type, const char* ending, const char* worldEnding, const uint8_t* data, size_t size) {
    WriteText(WorkFile(std::string("source") + worldEnding), kWorld);
    Fuzz(type, ending, data, size);
}

void FuzzTiff(const uint8_t* data, size_t size) { FuzzImage(kFileTiff, ".tif", ".tfw", data, size); }
void FuzzJpeg(const uint8_t* data, size_t size) { FuzzImage(kFileJpeg, ".jpg", ".jgw", data, size); }

// A world file beside a small valid image.
void FuzzWorldFile(const uint8_t* data, size_t size) {
    const std::string image = WorkFile("source.tif");
    static const bool made = [&image] {
        TIFF* t = TIFFOpen(image.c_str(), "w");
        if (!t) std::abort();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        std::vector<uint8_t> row(8 * 3, 120);
        for (uint32_t r = 0; r < 8; ++r) TIFFWriteScanline(t, row.data(), r, 0);
        TIFFClose(t);
        return true;
    }();
    (void)made;
    WriteBytes(WorkFile("source.tfw"), data, size);
    ProbeAndRun(kFileTiff, image, ".tif");
}

// The first four bytes (little endian) give the length of the .shp; the rest after it
// is the .shx. No table is copied.
void FuzzShape(const uint8_t* data, size_t size) {
    if (size < 4) return;
    uint32_t shpLength = 0;
    std::memcpy(&shpLength, data, 4);
    const size_t body = size - 4;
    const size_t n = shpLength <= body ? shpLength : body;
    WriteBytes(WorkFile("source.shp"), data + 4, n);
    WriteBytes(WorkFile("source.shx"), data + 4 + n, body - n);
    ShapeParams p;
    p.bCopyDbf = false;
    ProbeAndRun(kFileShape, WorkFile("source.shp"), ".shp", p);
}

// A net alone: its structure file is fuzzed on its own.
void FuzzSpringNet(const uint8_t* data, size_t size) {
    SpringNetParams p;
    p.bTransformStr = p.bCopy3d = p.bCopyDim = false;
    Fuzz(kFileSpringNet, ".net", data, size, p);
}

// A datum shift grid: its lookups over all of the cover a grid can claim in Germany and
// around it, then moves through it from strip 3 to UTM zone 32 and back (of points at
// 10.3 to 10.6 degrees east, 50.9 to 51.1 north, which the seeds cover).
void FuzzShiftGrid(const char* ending, const uint8_t* data, size_t size) {
    const std::string grid = WorkFile(std::string("shifts") + ending);
    WriteBytes(grid, data, size);
    std::string why;
    if (const auto g = ShiftGrid::Open(grid, why)) {
        constexpr double kDeg = 3.14159265358979323846 / 180;
        for (double lon = -10; lon <= 30; lon += 0.7)
            for (double lat = 40; lat <= 60; lat += 0.55) {
                double x, y;
                const bool forward = g->Forward(lon * kDeg, lat * kDeg, x, y);
                const bool inverse = g->Inverse(lon * kDeg, lat * kDeg, x, y);
                if (forward != (g->MissAt(lon * kDeg, lat * kDeg, false) == ShiftGrid::Miss::Covered) ||
                    inverse != (g->MissAt(lon * kDeg, lat * kDeg, true) == ShiftGrid::Miss::Covered))
                    RecordViolation("a grid's lookup and its reason disagree");
            }
        ShiftGrid::Slopes slopes;
        g->SlopesOf(5 * kDeg, 47 * kDeg, 15 * kDeg, 55 * kDeg, slopes);
        if (g->CoverText().empty()) RecordViolation("a grid without a cover");
    } else if (why.empty()) {
        RecordViolation("a grid was refused without a reason");
    }
    static const bool written = [] {
        WriteText(WorkFile("gk.gen"), "1 3590000.00 5640000.00\n2 3610000.0 5660000.0\nEND\n");
        WriteText(WorkFile("utm.gen"), "1 590000.00 5640000.00\n2 610000.0 5660000.0\nEND\n");
        return true;
    }();
    (void)written;
    for (bool toUtm : {true, false}) {
        RunRequest r;
        r.fileType = kFileGenerate;
        r.source = WorkFile(toUtm ? "gk.gen" : "utm.gen");
        r.stripFrom = r.stripTo = 3;
        r.systemFrom = toUtm ? CoordSystem::Gk(3) : CoordSystem::Utm(32);
        r.systemTo = toUtm ? CoordSystem::Utm(32) : CoordSystem::Gk(3);
        r.grid = grid;
        RunAndCheck(r, ".gen");
    }
}

// A .prj beside a small shapefile of points in strip 3: moved to strip 4 and to UTM 32.
void FuzzPrj(const uint8_t* data, size_t size) {
    const std::string shp = WorkFile("mapped.shp");
    static const bool made = [&shp] {
        SHPHandle h = SHPCreate(shp.c_str(), SHPT_POINT);
        if (!h) std::abort();
        const double xs[2] = {3500000.0, 3560000.0}, ys[2] = {5700000.0, 5650000.0};
        for (int i = 0; i < 2; ++i) {
            SHPObject* o = SHPCreateSimpleObject(SHPT_POINT, 1, &xs[i], &ys[i], nullptr);
            SHPWriteObject(h, -1, o);
            SHPDestroyObject(o);
        }
        SHPClose(h);
        return true;
    }();
    (void)made;
    WriteBytes(WorkFile("mapped.prj"), data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int to : {2, 4}) {
        const TargetProjection moved = MoveProjection(text, 3, to);
        if (!moved.ok && moved.why.empty()) RecordViolation("a projection was refused without a reason");
    }
    ShapeParams p;
    p.bCopyDbf = false;
    for (bool toUtm : {false, true}) {
        RunRequest r;
        r.fileType = kFileShape;
        r.source = shp;
        r.stripFrom = 3;
        r.stripTo = 4;
        if (toUtm) {
            r.systemFrom = CoordSystem::Gk(3);
            r.systemTo = CoordSystem::Utm(32);
        }
        r.params = p;
        RunAndCheck(r, ".shp");
    }
}

struct Target {
    const char* name;
    void (*run)(const uint8_t*, size_t);
};

const Target kTargets[] = {
    {"dbf", FuzzDbf},
    {"ascii", FuzzAscii},
    {"tiff", FuzzTiff},
    {"jpeg", FuzzJpeg},
    {"worldfile", FuzzWorldFile},
    {"dxf", [](const uint8_t* d, size_t n) { Fuzz(kFileDxf, ".dxf", d, n); }},
    {"shape", FuzzShape},
    {"grid", [](const uint8_t* d, size_t n) { Fuzz(kFileGrid, ".asc", d, n); }},
    {"generate", [](const uint8_t* d, size_t n) { Fuzz(kFileGenerate, ".gen", d, n); }},
    {"springnet", FuzzSpringNet},
    {"springstr", [](const uint8_t* d, size_t n) { Fuzz(kFileSpringStr, ".str", d, n); }},
    {"ntv2", [](const uint8_t* d, size_t n) { FuzzShiftGrid(".gsb", d, n); }},
    {"gridtiff", [](const uint8_t* d, size_t n) { FuzzShiftGrid(".tif", d, n); }},
    {"prj", FuzzPrj},
};

}  // namespace

namespace mx::fuzz {

std::vector<std::string> FuzzTargetNames() {
    std::vector<std::string> names;
    for (const Target& t : kTargets) names.emplace_back(t.name);
    return names;
}

bool RunFuzzTarget(const std::string& name, const uint8_t* data, size_t size) {
    for (const Target& t : kTargets) {
        if (name == t.name) {
            t.run(data, size);
            return true;
        }
    }
    return false;
}

}  // namespace mx::fuzz
