// Datum shift grid files as a hostile or unlucky user hands them over: headers that are no
// grid's, a huge file that is no grid, a folder or FIFO, a grid in the current folder,
// nodes without a value, subgrids with a gap between them, and PROJ's GeoTIFF form of the
// same grids. Every transformation is compared with PROJ's hgridshift over the same file.
#include <gtest/gtest.h>
#include <proj.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/geo/ChoosingChange.h"
#include "core/geo/ShiftGrid.h"
#include "core/geo/UtmTransform.h"
#include "core/io/CNumber.h"
#include "tests/support/Ntv2Writer.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::CoordSystem;
using mx::ShiftGrid;
using mx::UtmTransform;
using mx::test::NtV2;
using mx::test::SubgridSpec;

constexpr double kDeg = M_PI / 180.0;

// PROJ's hgridshift over a grid file; false where PROJ has no result.
struct ProjShift {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = nullptr;
    explicit ProjShift(const std::string& grid) {
        proj_log_level(ctx, PJ_LOG_NONE);
        pj = proj_create(ctx, ("+proj=hgridshift +grids=" + grid).c_str());
    }
    ~ProjShift() {
        if (pj) proj_destroy(pj);
        proj_context_destroy(ctx);
    }
    bool Shift(PJ_DIRECTION dir, double lon, double lat, double& lonOut, double& latOut) const {
        const PJ_COORD c = proj_trans(pj, dir, proj_coord(lon, lat, 0, 0));
        lonOut = c.lp.lam;
        latOut = c.lp.phi;
        return std::isfinite(lonOut) && std::isfinite(latOut) && std::fabs(lonOut) < 1e10;
    }
};

// A longitude and latitude (degrees) projected by PROJ.
PJ_COORD Projected(const char* definition, double lon, double lat) {
    PJ* pj = proj_create(PJ_DEFAULT_CTX, definition);
    EXPECT_NE(pj, nullptr) << definition;
    const PJ_COORD c = pj ? proj_trans(pj, PJ_FWD, proj_coord(lon * kDeg, lat * kDeg, 0, 0)) : proj_coord(0, 0, 0, 0);
    if (pj) proj_destroy(pj);
    return c;
}

std::pair<float, float> Smooth(double latS, double lonW) {
    return {static_cast<float>(2.0 + 0.3 * std::sin(latS / 20000.0)), static_cast<float>(-3.0 + 0.4 * std::cos(lonW / 15000.0))};
}

// 9..11 E, 50..52 N, nodes every 15 minutes.
SubgridSpec OneSubgrid(const std::string& name = "ONE", double westE = 9, double eastE = 11) {
    return {name, "NONE", 50 * 3600.0, 52 * 3600.0, -eastE * 3600.0, -westE * 3600.0, 900, 900, Smooth};
}

std::string Why(const std::string& path) {
    std::string why;
    EXPECT_FALSE(ShiftGrid::Open(path, why)) << path;
    return why;
}

// Compares our shift with PROJ's at a lattice of points over (west..east, south..north)
// degrees, both directions: the same points have a result, and the results agree to
// 1e-11 radians (0.06 mm). Returns how many points had one.
int CompareWithProj(const ShiftGrid& grid, const std::string& file, double west, double east, double south,
                    double north, int steps) {
    const ProjShift proj(file);
    EXPECT_NE(proj.pj, nullptr) << file;
    if (!proj.pj) return 0;
    int shifted = 0;
    for (int i = 0; i <= steps; ++i)
        for (int j = 0; j <= steps; ++j) {
            const double lon = (west + (east - west) * i / steps) * kDeg, lat = (south + (north - south) * j / steps) * kDeg;
            for (bool inverse : {false, true}) {
                double x = 0, y = 0, px = 0, py = 0;
                const bool ours = inverse ? grid.Inverse(lon, lat, x, y) : grid.Forward(lon, lat, x, y);
                const bool theirs = proj.Shift(inverse ? PJ_INV : PJ_FWD, lon, lat, px, py);
                // Where the inverse iteration leaves the grid, PROJ gives its estimate so far
                // (a point the grid does not shift onto the input); we give none.
                double fx, fy;
                if (inverse && !ours && theirs && !grid.Forward(px, py, fx, fy)) continue;
                EXPECT_EQ(ours, theirs) << file << (inverse ? " inverse" : " forward") << " at " << lon / kDeg << " E, "
                                        << lat / kDeg << " N";
                if (ours && theirs) {
                    EXPECT_NEAR(x, px, 1e-11) << file << " at " << lon / kDeg << ", " << lat / kDeg;
                    EXPECT_NEAR(y, py, 1e-11) << file << " at " << lon / kDeg << ", " << lat / kDeg;
                    ++shifted;
                }
            }
        }
    return shifted;
}

// ---- What is no grid -------------------------------------------------------------------

template <class T>
void Patch(std::string& bytes, size_t offset, T value) {
    std::memcpy(&bytes[offset], &value, sizeof(T));
}

// The value of record r of the first subgrid's header.
constexpr size_t SubValue(int r) { return 176 + 16 * r + 8; }

TEST(ShiftGridFile, HeadersThatAreNoGridsAreRefusedWithTheFileAndTheReason) {
    const std::string good = NtV2({OneSubgrid()}, false);
    struct Case {
        const char* name;
        std::function<void(std::string&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"infinite longitude spacing", [](std::string& b) { Patch(b, SubValue(9), double{INFINITY}); }, "spacing"},
        {"NaN latitude spacing", [](std::string& b) { Patch(b, SubValue(8), double{NAN}); }, "spacing"},
        {"zero spacing", [](std::string& b) { Patch(b, SubValue(9), 0.0); }, "spacing"},
        {"negative spacing", [](std::string& b) { Patch(b, SubValue(8), -900.0); }, "spacing"},
        {"spacing beyond the extent (one node)", [](std::string& b) { Patch(b, SubValue(9), 8000.0); }, "spacing"},
        {"infinite extent", [](std::string& b) { Patch(b, SubValue(5), double{INFINITY}); }, "extent"},
        {"north below south", [](std::string& b) { Patch(b, SubValue(5), 49 * 3600.0); }, "extent"},
        {"node count too large", [](std::string& b) { Patch(b, SubValue(10), int32_t{1000000}); }, "node count"},
        {"node count negative", [](std::string& b) { Patch(b, SubValue(10), int32_t{-81}); }, "node count"},
        {"huge subgrid count", [](std::string& b) { Patch(b, 2 * 16 + 8, int32_t{2000000000}); }, "number of subgrids"},
        {"no subgrid", [](std::string& b) { Patch(b, 2 * 16 + 8, int32_t{0}); }, "number of subgrids"},
        {"a record name changed", [](std::string& b) { std::memcpy(&b[176 + 4 * 16], "S_LAX   ", 8); }, "S_LAT"},
        {"overview record name", [](std::string& b) { std::memcpy(&b[1 * 16], "NUM_XREC", 8); }, "NUM_SREC"},
        {"parent not in the file", [](std::string& b) { std::memcpy(&b[176 + 16 + 8], "MISSING ", 8); }, "MISSING"},
        {"nodes cut short", [](std::string& b) { b.resize(b.size() - 100); }, "truncated"},
        {"two megabytes after the grid", [](std::string& b) { b += std::string(2 << 20, '\0'); }, "longer than"},
        {"minutes", [](std::string& b) { std::memcpy(&b[3 * 16 + 8], "MINUTES ", 8); }, "seconds"},
    };
    mx::test::TempDir dir;
    for (const Case& c : cases) {
        std::string bytes = good;
        c.change(bytes);
        const std::string path = dir.File("hostile.gsb");
        mx::test::WriteFileBytes(path, bytes);
        const std::string why = Why(path);
        EXPECT_NE(why.find(path), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(why.find("not an NTv2 grid"), std::string::npos) << c.name << ": " << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
    // The unchanged file is a grid.
    mx::test::WriteFileBytes(dir.File("good.gsb"), good);
    std::string why;
    EXPECT_TRUE(ShiftGrid::Open(dir.File("good.gsb"), why)) << why;
}

// A 2 GB file (sparse) is refused from its first bytes, and so is a 2 GB file that starts as
// a small grid: neither is read whole. The batch program says why and exits 1, within an
// address space far smaller than the file.
TEST(ShiftGridFile, AHugeFileIsRefusedFromItsHeader) {
    mx::test::TempDir dir;
    const std::string zeros = dir.File("zeros.gsb"), grown = dir.File("grown.gsb");
    mx::test::WriteFileBytes(zeros, "");
    ASSERT_EQ(truncate(zeros.c_str(), 2LL << 30), 0);
    mx::test::WriteFileBytes(grown, NtV2({OneSubgrid()}, false));
    ASSERT_EQ(truncate(grown.c_str(), 2LL << 30), 0);
    EXPECT_NE(Why(zeros).find("no NTv2 header"), std::string::npos) << Why(zeros);
    EXPECT_NE(Why(grown).find("longer than its headers say"), std::string::npos) << Why(grown);

    mx::test::WriteFileBytes(dir.File("p.gen"), "1 3500000.0 5700000.0\nEND\n");
    // AddressSanitizer reserves more address space than any such limit allows.
#if defined(__SANITIZE_ADDRESS__)
    const char* limit = "";
#else
    const char* limit = "ulimit -v 800000; ";
#endif
    const std::string run = mx::test::CommandOutput(
        std::string(limit) + "'" + std::string(MX_BINARY_DIR) + "/meridiax-cli' transform --to utm32 --grid '" + zeros +
        "' '" + dir.File("p.gen") + "' '" + dir.File("q.gen") + "' 2>&1; echo \"exit $?\"");
    EXPECT_NE(run.find("no NTv2 header"), std::string::npos) << run;
    EXPECT_NE(run.find("exit 1"), std::string::npos) << run;
    EXPECT_FALSE(mx::test::FileExists(dir.File("q.gen")));
}

TEST(ShiftGridFile, AFolderOrAFifoGetsItsOwnReasonWithoutWaiting) {
    mx::test::TempDir dir;
    ASSERT_EQ(mkdir(dir.File("folder.gsb").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo.gsb").c_str(), 0644), 0);
    EXPECT_NE(Why(dir.File("folder.gsb")).find("is a folder"), std::string::npos) << Why(dir.File("folder.gsb"));
    EXPECT_NE(Why(dir.File("fifo.gsb")).find("not a regular file"), std::string::npos) << Why(dir.File("fifo.gsb"));
    EXPECT_NE(Why(dir.File("missing.gsb")).find("does not exist"), std::string::npos);
}

// A name without a folder is the file in the current folder when there is one (also when
// PROJ has a grid of that name), PROJ's grid otherwise.
TEST(ShiftGridFile, ANameIsLookedUpInTheCurrentFolderFirst) {
    mx::test::TempDir dir;
    mx::test::WriteFileBytes(dir.File("own.gsb"), NtV2({OneSubgrid()}, false));
    mx::test::WriteFileBytes(dir.File("BETA2007.gsb"), NtV2({OneSubgrid()}, true));
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    std::string why;
    const auto own = ShiftGrid::Open("own.gsb", why);
    const auto shadowed = ShiftGrid::Open("BETA2007.gsb", why);
    const std::string folder = ShiftGrid::Locate("nosuch.gsb");
    ASSERT_EQ(chdir(before), 0);
    ASSERT_TRUE(own) << why;
    EXPECT_EQ(own->Path(), "own.gsb");
    ASSERT_TRUE(shadowed);
    EXPECT_EQ(shadowed->Path(), "BETA2007.gsb");
    EXPECT_EQ(shadowed->CoverText(), own->CoverText());
    EXPECT_TRUE(folder.empty());
    // Elsewhere the name is PROJ's grid.
    const auto installed = ShiftGrid::Open("BETA2007.gsb", why);
    ASSERT_TRUE(installed) << why;
    EXPECT_NE(installed->Path(), "BETA2007.gsb");
}

// A grid file is read once per process: the runs of a batch share it, from any number of
// threads at once, until the file changes; then its new content is read.
TEST(ShiftGridFile, AGridIsReadOnceAndAgainWhenTheFileChanges) {
    mx::test::TempDir dir;
    const std::string path = dir.File("shared.gsb");
    mx::test::WriteFileBytes(path, NtV2({OneSubgrid()}, false));
    std::string why;
    const auto first = ShiftGrid::Open(path, why);
    ASSERT_TRUE(first) << why;
    std::vector<std::shared_ptr<const ShiftGrid>> seen(8);
    {
        std::vector<std::thread> threads;
        for (auto& s : seen)
            threads.emplace_back([&s, &path] {
                std::string w;
                s = ShiftGrid::Open(path, w);
            });
        for (auto& t : threads) t.join();
    }
    for (const auto& s : seen) EXPECT_EQ(s.get(), first.get());

    // The same name with other nodes: a later modification time, then the same one as before.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    mx::test::WriteFileBytes(path, NtV2({OneSubgrid("ONE", 8, 12)}, false));
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, before.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    const auto changed = ShiftGrid::Open(path, why);
    ASSERT_TRUE(changed) << why;
    EXPECT_NE(changed->CoverText(), first->CoverText());
    EXPECT_EQ(ShiftGrid::Open(path, why).get(), changed.get());
    // A file put in its place (another inode) with the old size and time is read again.
    mx::test::WriteFileBytes(path + ".new", NtV2({OneSubgrid()}, false));
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
    const timespec old[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    const auto replaced = ShiftGrid::Open(path, why);
    ASSERT_TRUE(replaced) << why;
    EXPECT_EQ(replaced->CoverText(), first->CoverText());
    EXPECT_NE(replaced.get(), changed.get());
}

// ---- What a grid does not cover --------------------------------------------------------

// Nodes without a value (NaN) in the middle of a grid: a point whose cell touches one has no
// shift, in both directions, and the reason says so rather than "outside"; PROJ has no
// usable value there either. Points away from them are shifted as PROJ does.
TEST(ShiftGridCover, NodesWithoutAValueGiveNoShiftAndSaySo) {
    SubgridSpec holes = OneSubgrid();
    // The node at 10 E, 51 N.
    holes.shift = [](double latS, double lonW) {
        if (latS == 51 * 3600.0 && lonW == -10 * 3600.0) return std::pair<float, float>{NAN, NAN};
        return Smooth(latS, lonW);
    };
    mx::test::TempDir dir;
    const std::string path = dir.File("holes.gsb");
    mx::test::WriteFileBytes(path, NtV2({holes}, false));
    std::string why;
    const auto grid = ShiftGrid::Open(path, why);
    ASSERT_TRUE(grid) << why;
    double x, y;
    for (const auto& [lon, lat] : std::vector<std::pair<double, double>>{{10.0, 51.0}, {10.1, 51.1}, {9.8, 50.8}, {10.2, 50.9}}) {
        EXPECT_FALSE(grid->Forward(lon * kDeg, lat * kDeg, x, y)) << lon << ", " << lat;
        EXPECT_EQ(grid->MissAt(lon * kDeg, lat * kDeg, false), ShiftGrid::Miss::NoShift);
    }
    EXPECT_TRUE(grid->Forward(9.2 * kDeg, 50.2 * kDeg, x, y));
    EXPECT_TRUE(grid->Forward(10.6 * kDeg, 51.6 * kDeg, x, y));
    ShiftGrid::Slopes slopes;
    EXPECT_FALSE(grid->SlopesOf(9.9 * kDeg, 50.9 * kDeg, 10.1 * kDeg, 51.1 * kDeg, slopes));
    EXPECT_TRUE(grid->SlopesOf(9.0 * kDeg, 50.0 * kDeg, 9.2 * kDeg, 50.2 * kDeg, slopes));

    // Strip 3 (9 E) to UTM 32: the point at 10.05 E, 51.05 N.
    std::string whyMake;
    const auto t = UtmTransform::Make(CoordSystem::Gk(3), CoordSystem::Utm(32), path, whyMake);
    ASSERT_TRUE(t) << whyMake;
    const PJ_COORD p = Projected("+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1", 10.05, 51.05);
    EXPECT_FALSE(t->Transform(p.xy.x, p.xy.y, x, y));
    const std::string refusal = t->RefusalText(p.xy.x, p.xy.y);
    EXPECT_NE(refusal.find("no usable shift at"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("holes.gsb"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("outside"), std::string::npos) << refusal;

    // PROJ over the same file, away from the hole and next to it.
    const ProjShift proj(path);
    ASSERT_NE(proj.pj, nullptr);
    double px, py;
    EXPECT_FALSE(proj.Shift(PJ_FWD, 10.05 * kDeg, 51.05 * kDeg, px, py) && std::isfinite(px));
    EXPECT_GT(CompareWithProj(*grid, path, 9.0, 9.7, 50.0, 50.7, 12), 300);
}

// Two top-level subgrids with a gap of a degree between them, one with a finer child: the
// gap has no shift (PROJ has none either), the reason names the gap; elsewhere both agree.
std::vector<SubgridSpec> GapGrid() {
    SubgridSpec west = OneSubgrid("WEST", 6, 9), east = OneSubgrid("EAST", 10, 13);
    SubgridSpec child = {"FINE", "EAST", 50.5 * 3600.0, 51.5 * 3600.0, -11.5 * 3600.0, -10.5 * 3600.0, 300, 300,
                         [](double latS, double lonW) {
                             auto s = Smooth(latS, lonW);
                             return std::pair<float, float>{s.first + 0.2f, s.second - 0.1f};
                         }};
    return {west, east, child};
}

TEST(ShiftGridCover, AGapBetweenSubgridsHasNoShiftAsInProj) {
    mx::test::TempDir dir;
    const std::string path = dir.File("gap.gsb");
    mx::test::WriteFileBytes(path, NtV2(GapGrid(), false));
    std::string why;
    const auto grid = ShiftGrid::Open(path, why);
    ASSERT_TRUE(grid) << why;
    EXPECT_GT(CompareWithProj(*grid, path, 5.5, 13.5, 49.5, 52.5, 40), 1200);
    double x, y;
    EXPECT_FALSE(grid->Forward(9.5 * kDeg, 51 * kDeg, x, y));
    EXPECT_EQ(grid->MissAt(9.5 * kDeg, 51 * kDeg, false), ShiftGrid::Miss::Gap);
    EXPECT_EQ(grid->MissAt(9.5 * kDeg, 51 * kDeg, true), ShiftGrid::Miss::Gap);
    EXPECT_EQ(grid->MissAt(14 * kDeg, 51 * kDeg, false), ShiftGrid::Miss::Outside);
    EXPECT_EQ(grid->MissAt(10.2 * kDeg, 51 * kDeg, false), ShiftGrid::Miss::Covered);

    // UTM 32 to strip 3 at 9.5 E, 51 N: refused, with the gap named.
    const auto t = UtmTransform::Make(CoordSystem::Utm(32), CoordSystem::Gk(3), path, why);
    ASSERT_TRUE(t) << why;
    const PJ_COORD p = Projected("+proj=utm +zone=32 +ellps=GRS80", 9.5, 51);
    EXPECT_FALSE(t->Transform(p.xy.x, p.xy.y, x, y));
    const std::string refusal = t->RefusalText(p.xy.x, p.xy.y);
    EXPECT_NE(refusal.find("gap between the subgrids"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("gap.gsb"), std::string::npos) << refusal;
}

// ---- PROJ's GeoTIFF grids ----------------------------------------------------------------

bool HaveGdal() { return mx::test::CommandOutput("/usr/bin/python3 -c 'from osgeo import gdal; print(1)' 2>/dev/null") == "1\n"; }

// Writes `tif` from the subgrids of the NTv2 file `gsb` as GDAL reads them, one IFD each
// (grid_name and parent_grid_name as PROJ's converter writes them), Float32, with the
// longitude offsets positive `positive` (NTv2's west values negated for east), in the
// given raster type and layout. `int16`: 16-bit integers with SCALE and OFFSET instead, and
// GDAL_NODATA at the second node of the second row of the first subgrid.
std::string ToGeoTiff(const std::string& gsb, const std::string& tif, const char* positive, bool pointNodes,
                      const char* options, bool int16 = false) {
    const std::string script = mx::FormatC(R"PY(
import sys
from osgeo import gdal, osr
gdal.UseExceptions()
dhdn = osr.SpatialReference()
dhdn.ImportFromEPSG(4314)
src = gdal.Open('%s')
subs = src.GetSubDatasets()
names = ['%s'] + [d[0] for d in subs]
first = True
for i, name in enumerate(names):
    ds = gdal.Open(name)
    md = ds.GetMetadata()
    gt = ds.GetGeoTransform()
    w, h = ds.RasterXSize, ds.RasterYSize
    opts = [%s]
    if not first: opts.append('APPEND_SUBDATASET=YES')
    int16 = %d
    out = gdal.GetDriverByName('GTiff').Create('%s', w, h, 2, gdal.GDT_Int16 if int16 else gdal.GDT_Float32, options=opts)
    if %d: out.SetMetadataItem('AREA_OR_POINT', 'Point')
    out.SetGeoTransform(gt)
    out.SetProjection(dhdn.ExportToWkt())
    out.SetMetadataItem('TYPE', 'HORIZONTAL_OFFSET')
    out.SetMetadataItem('grid_name', md.get('SUB_NAME', 'G%%d' %% i).strip())
    parent = md.get('PARENT', 'NONE').strip()
    if parent != 'NONE': out.SetMetadataItem('parent_grid_name', parent)
    lat = ds.GetRasterBand(1).ReadAsArray()
    lon = ds.GetRasterBand(2).ReadAsArray()
    if '%s' == 'east': lon = -lon
    b1 = out.GetRasterBand(1); b1.SetDescription('latitude_offset'); b1.SetUnitType('arc-second')
    b2 = out.GetRasterBand(2); b2.SetDescription('longitude_offset'); b2.SetUnitType('arc-second')
    b2.SetMetadataItem('positive_value', '%s')
    if int16:
        lonOffset = 3.0 if lon.mean() > 0 else -3.0
        lat = ((lat - 2.0) / 1e-4).round().astype('int16')
        lon = ((lon - lonOffset) / 1e-4).round().astype('int16')
        b1.SetScale(1e-4); b1.SetOffset(2.0); b2.SetScale(1e-4); b2.SetOffset(lonOffset)
        b1.SetNoDataValue(-32768); b2.SetNoDataValue(-32768)
        if first: lat[1][1] = -32768
    b1.WriteArray(lat); b2.WriteArray(lon)
    out = None
    first = False
print('written')
)PY",
                                           gsb.c_str(), gsb.c_str(), options, int16 ? 1 : 0, tif.c_str(), pointNodes ? 1 : 0,
                                           positive, positive);
    mx::test::WriteFileBytes(tif + ".py", script);
    return mx::test::CommandOutput("/usr/bin/python3 '" + tif + ".py' 2>&1");
}

// The same grids as GeoTIFF, in the forms PROJ documents (offsets positive east or west,
// pixel-is-point or pixel-is-area, strips or tiles, compressed or not, several subgrids
// with one only partly covering): the same points shifted as PROJ shifts them over the
// .tif, and exactly as over the .gsb they came from.
TEST(ShiftGridTiff, GeoTiffGridsShiftAsProjAndAsTheirNtv2Source) {
    if (!HaveGdal()) GTEST_SKIP() << "python3-gdal is not installed";
    mx::test::TempDir dir;
    const std::string gsb = dir.File("gap.gsb");
    mx::test::WriteFileBytes(gsb, NtV2(GapGrid(), false));
    std::string why;
    const auto source = ShiftGrid::Open(gsb, why);
    ASSERT_TRUE(source) << why;
    struct Form {
        const char* name;
        const char* positive;
        bool point;
        const char* options;
    };
    const Form forms[] = {
        {"east-point-deflate-tiled", "east", true, "'COMPRESS=DEFLATE', 'PREDICTOR=3', 'TILED=YES', 'BLOCKXSIZE=16', 'BLOCKYSIZE=16', 'INTERLEAVE=BAND'"},
        {"west-area-strips", "west", false, "'INTERLEAVE=PIXEL'"},
        {"east-point-lzw-band", "east", true, "'COMPRESS=LZW', 'INTERLEAVE=BAND', 'BLOCKYSIZE=3'"},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const std::string tif = dir.File(std::string(f.name) + ".tif");
        const std::string out = ToGeoTiff(gsb, tif, f.positive, f.point, f.options);
        ASSERT_NE(out.find("written"), std::string::npos) << out;
        const auto grid = ShiftGrid::Open(tif, why);
        ASSERT_TRUE(grid) << why;
        EXPECT_EQ(grid->CoverText(), source->CoverText());
        EXPECT_GT(CompareWithProj(*grid, tif, 5.5, 13.5, 49.5, 52.5, 30), 800);
        for (int i = 0; i <= 60; ++i)
            for (int j = 0; j <= 20; ++j) {
                const double lon = (5.5 + 8.0 * i / 60) * kDeg, lat = (49.5 + 3.0 * j / 20) * kDeg;
                double a, b, c, d;
                const bool fromTif = grid->Forward(lon, lat, a, b), fromGsb = source->Forward(lon, lat, c, d);
                ASSERT_EQ(fromTif, fromGsb) << lon / kDeg << ", " << lat / kDeg;
                if (fromTif) {
                    EXPECT_EQ(a, c);
                    EXPECT_EQ(b, d);
                }
            }
        // And a whole move from strip 3 to UTM 32 through it, as the batch program's --grid.
        const auto t = UtmTransform::Make(CoordSystem::Gk(3), CoordSystem::Utm(32), tif, why);
        ASSERT_TRUE(t) << why;
        EXPECT_EQ(t->Grid()->Name(), std::string(f.name) + ".tif");
    }
}

// 16-bit integers with SCALE and OFFSET, as PROJ reads them; a GDAL_NODATA node has no
// shift, nor has any point whose cell touches it.
TEST(ShiftGridTiff, IntegerSamplesAreScaledAndNoDataNodesHaveNoShift) {
    if (!HaveGdal()) GTEST_SKIP() << "python3-gdal is not installed";
    mx::test::TempDir dir;
    const std::string gsb = dir.File("gap.gsb"), tif = dir.File("int16.tif");
    mx::test::WriteFileBytes(gsb, NtV2(GapGrid(), false));
    const std::string out = ToGeoTiff(gsb, tif, "east", true, "'COMPRESS=DEFLATE'", true);
    ASSERT_NE(out.find("written"), std::string::npos) << out;
    std::string why;
    const auto grid = ShiftGrid::Open(tif, why);
    const auto source = ShiftGrid::Open(gsb, why);
    ASSERT_TRUE(grid && source) << why;
    // The first subgrid's rows run from 52 N southwards, a node every quarter degree from
    // 6 E: the node without a value is at 6.25 E, 51.75 N; its cells span 6 to 6.5 E, 51.5
    // to 52 N.
    double x, y, gx, gy;
    EXPECT_EQ(grid->MissAt(6.25 * kDeg, 51.75 * kDeg, false), ShiftGrid::Miss::NoShift);
    EXPECT_EQ(grid->MissAt(6.1 * kDeg, 51.9 * kDeg, false), ShiftGrid::Miss::NoShift);
    EXPECT_EQ(grid->MissAt(6.45 * kDeg, 51.55 * kDeg, true), ShiftGrid::Miss::NoShift);
    EXPECT_FALSE(grid->Forward(6.4 * kDeg, 51.6 * kDeg, x, y));
    EXPECT_TRUE(grid->Forward(6.6 * kDeg, 51.6 * kDeg, x, y));
    ASSERT_TRUE(grid->Forward(8.5 * kDeg, 50.5 * kDeg, x, y));
    ASSERT_TRUE(source->Forward(8.5 * kDeg, 50.5 * kDeg, gx, gy));
    EXPECT_NEAR(x, gx, 1e-4 * M_PI / 180 / 3600);  // the integers' step: 0.0001 seconds
    EXPECT_NEAR(y, gy, 1e-4 * M_PI / 180 / 3600);
    // PROJ (9.1) interpolates a horizontal grid's nodata value as if it were an offset (a
    // shift of degrees next to that node): compared away from it.
    EXPECT_GT(CompareWithProj(*grid, tif, 8.0, 13.5, 49.5, 52.5, 30), 800);
}

// GeoTIFF files that are no grid of horizontal offsets are refused with the reason.
TEST(ShiftGridTiff, TiffsThatAreNoOffsetGridsAreRefused) {
    if (!HaveGdal()) GTEST_SKIP() << "python3-gdal is not installed";
    mx::test::TempDir dir;
    const std::string script = mx::FormatC(R"PY(
from osgeo import gdal
gdal.UseExceptions()
def make(name, type_, bands, gt=(9, 0.25, 0, 52, 0, -0.25), unit='arc-second', w=8, h=8):
    ds = gdal.GetDriverByName('GTiff').Create('%s/' + name, w, h, bands, gdal.GDT_Float32)
    ds.SetGeoTransform(gt)
    if type_: ds.SetMetadataItem('TYPE', type_)
    for b in range(bands):
        ds.GetRasterBand(b + 1).SetUnitType(unit)
        ds.GetRasterBand(b + 1).Fill(1.0)
    ds = None
make('vertical.tif', 'VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL', 1)
make('untyped.tif', None, 2)
make('metres.tif', 'HORIZONTAL_OFFSET', 2, unit='metre')
make('one-band.tif', 'HORIZONTAL_OFFSET', 1)
make('one-column.tif', 'HORIZONTAL_OFFSET', 2, w=1)
make('projected.tif', 'HORIZONTAL_OFFSET', 2, gt=(3500000, 100, 0, 5700000, 0, -100))
# An 8 x 8 grid whose width and length tags claim 16000 x 16000 nodes (2 GB of offsets).
import struct
make('claims.tif', 'HORIZONTAL_OFFSET', 2)
b = bytearray(open('%s/claims.tif', 'rb').read())
ifd = struct.unpack_from('<I', b, 4)[0]
for i in range(struct.unpack_from('<H', b, ifd)[0]):
    tag, kind = struct.unpack_from('<HH', b, ifd + 2 + 12 * i)
    if tag in (256, 257, 278):
        struct.pack_into('<H' if kind == 3 else '<I', b, ifd + 2 + 12 * i + 8, 16000)
open('%s/claims.tif', 'wb').write(bytes(b))
print('written')
)PY",
                                           dir.Path().c_str(), dir.Path().c_str(), dir.Path().c_str());
    mx::test::WriteFileBytes(dir.File("make.py"), script);
    ASSERT_NE(mx::test::CommandOutput("/usr/bin/python3 " + dir.File("make.py") + " 2>&1").find("written"),
              std::string::npos);
    const std::pair<const char*, const char*> cases[] = {
        {"vertical.tif", "TYPE=VERTICAL_OFFSET"}, {"untyped.tif", "HORIZONTAL_OFFSET"},
        {"metres.tif", "metre"},                  {"one-band.tif", "two samples"},
        {"one-column.tif", "2 x 2"},              {"projected.tif", "degrees"},
        {"claims.tif", "more nodes than the file can hold"},
    };
    for (const auto& [file, reason] : cases) {
        const std::string why = Why(dir.File(file));
        EXPECT_NE(why.find(dir.File(file)), std::string::npos) << why;
        EXPECT_NE(why.find("not a GeoTIFF grid of horizontal offsets"), std::string::npos) << why;
        EXPECT_NE(why.find(reason), std::string::npos) << file << ": " << why;
    }
}

// Where a grid's inverse is proved to have a result (what lets a choice among grids skip a
// coarser grid's iteration backwards): at every point of that box the inverse has one, as
// PROJ's has, and the box reaches to within the largest shift of the grid's edges; grids
// whose nodes do not prove it give no box.
TEST(ShiftGridChoice, TheInverseHasAResultEverywhereInItsProvedBox) {
    mx::test::TempDir dir;
    SubgridSpec holed = OneSubgrid(), steep = OneSubgrid();
    holed.shift = [](double latS, double lonW) {
        return latS == 51 * 3600.0 && lonW == -10 * 3600.0 ? std::pair<float, float>(NAN, NAN) : Smooth(latS, lonW);
    };
    // 5 minutes of shift more or less from node to node 15 minutes apart: the iteration's
    // steps shrink too slowly to prove ten of them enough.
    steep.shift = [](double latS, double lonW) {
        return std::pair<float, float>(static_cast<float>(2 + 300 * std::fmod(latS / 900, 2)),
                                       static_cast<float>(-3 + 300 * std::fmod(-lonW / 900, 2)));
    };
    const struct {
        const char* name;
        std::vector<SubgridSpec> subgrids;
        bool proved;
    } cases[] = {
        {"smooth.gsb", {OneSubgrid()}, true},
        {"wide.gsb", {{"W", "NONE", 46 * 3600.0, 56 * 3600.0, -16 * 3600.0, -5 * 3600.0, 1800, 1800, Smooth}}, true},
        {"holed.gsb", {holed}, false},
        {"steep.gsb", {steep}, false},
        {"gap.gsb", GapGrid(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mx::test::WriteFileBytes(dir.File(c.name), NtV2(c.subgrids, false));
        std::string why;
        const auto grid = ShiftGrid::Open(dir.File(c.name), why);
        ASSERT_TRUE(grid) << why;
        double box[4];
        ASSERT_EQ(grid->InverseSureBox(box), c.proved);
        if (!c.proved) continue;
        // The largest shift is below 3.5 seconds in either direction.
        const SubgridSpec& g = c.subgrids.front();
        const double margin = 3.5 / 3600 * kDeg;
        EXPECT_LT(box[0] - (-g.west / 3600 * kDeg), margin);
        EXPECT_LT((-g.east / 3600 * kDeg) - box[2], margin);
        EXPECT_LT(box[1] - g.south / 3600 * kDeg, margin);
        EXPECT_LT(g.north / 3600 * kDeg - box[3], margin);
        const ProjShift proj(dir.File(c.name));
        constexpr int kSteps = 120;
        for (int i = 0; i <= kSteps; ++i)
            for (int j = 0; j <= kSteps; ++j) {
                const double lon = box[0] + (box[2] - box[0]) * i / kSteps, lat = box[1] + (box[3] - box[1]) * j / kSteps;
                double x, y, px, py;
                ASSERT_TRUE(grid->Inverse(lon, lat, x, y)) << lon / kDeg << ", " << lat / kDeg;
                ASSERT_TRUE(proj.Shift(PJ_INV, lon, lat, px, py));
                EXPECT_NEAR(x, px, 1e-11);
                EXPECT_NEAR(y, py, 1e-11);
            }
    }
}

// The choice among grids while points are moved by many threads at once: the grids left
// open are exactly those under which PROJ shifts every point, and when every point was
// moved with the finest of them the results are PROJ's with that grid.
TEST(ShiftGridChoice, ThreadsLearnExactlyTheGridsThatCoverEveryPoint) {
    mx::test::TempDir dir;
    const std::vector<std::pair<std::string, SubgridSpec>> specs = {
        {"fine.gsb", {"F", "NONE", 50.5 * 3600.0, 51.5 * 3600.0, -10.5 * 3600.0, -9.5 * 3600.0, 300, 300, Smooth}},
        {"middle.gsb", OneSubgrid()},
        {"wide.gsb", {"W", "NONE", 46 * 3600.0, 56 * 3600.0, -16 * 3600.0, -5 * 3600.0, 1800, 1800, Smooth}},
    };
    std::vector<std::shared_ptr<const ShiftGrid>> grids;
    std::vector<std::unique_ptr<ProjShift>> proj;
    for (const auto& [name, spec] : specs) {
        mx::test::WriteFileBytes(dir.File(name), NtV2({spec}, false));
        std::string why;
        grids.push_back(ShiftGrid::Open(dir.File(name), why));
        ASSERT_TRUE(grids.back()) << why;
        proj.push_back(std::make_unique<ProjShift>(dir.File(name)));
    }
    // 20,000 points in a box; the last ones somewhere else.
    auto points = [](double w, double s, double size, double lastLon, double lastLat, int last) {
        std::vector<std::pair<double, double>> p;
        for (int i = 0; i < 20000; ++i)
            p.push_back({(w + size * ((i * 37) % 1000) / 1000.0) * kDeg, (s + size * ((i * 91) % 997) / 997.0) * kDeg});
        for (int i = 0; i < last; ++i) p[p.size() - 1 - i] = {lastLon * kDeg, (lastLat + 0.01 * i) * kDeg};
        return p;
    };
    const struct {
        const char* what;
        std::vector<std::pair<double, double>> points;
        PJ_DIRECTION direction;
        bool settled;  // every point moved with the finest grid that covers them all
    } cases[] = {
        {"inside the fine grid", points(9.6, 50.6, 0.8, 10.0, 51.0, 0), PJ_FWD, true},
        {"inside the fine grid, backwards", points(9.6, 50.6, 0.8, 10.0, 51.0, 0), PJ_INV, true},
        {"the last points in the middle one", points(9.6, 50.6, 0.8, 9.2, 50.2, 30), PJ_FWD, false},
        {"the last points in the wide one", points(9.6, 50.6, 0.8, 12.0, 50.2, 30), PJ_INV, false},
        {"a point in none", points(9.6, 50.6, 0.8, 20.0, 50.2, 1), PJ_FWD, false},
    };
    for (const auto& c : cases) {
        const mx::ChoosingChange change(grids, "DHDN");
        std::vector<std::pair<double, double>> out(c.points.size());
        std::vector<char> moved(c.points.size());
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (size_t i = t; i < c.points.size(); i += 8) {
                    const auto [lon, lat] = c.points[i];
                    moved[i] = c.direction == PJ_FWD ? change.Forward(lon, lat, out[i].first, out[i].second)
                                                     : change.Inverse(lon, lat, out[i].first, out[i].second);
                }
            });
        for (std::thread& t : threads) t.join();
        uint64_t covering = 0;
        for (size_t g = 0; g < grids.size(); ++g) {
            bool all = true;
            for (const auto& [lon, lat] : c.points) {
                double a, b;
                all = all && proj[g]->Shift(c.direction, lon, lat, a, b);
            }
            covering |= uint64_t{all} << g;
        }
        EXPECT_EQ(change.Open(), covering) << c.what;
        ASSERT_EQ(change.Settled(), c.settled) << c.what;
        if (!c.settled) continue;
        const int finest = change.Finest();
        for (size_t i = 0; i < c.points.size(); ++i) {
            double lon, lat;
            ASSERT_TRUE(moved[i] && proj[finest]->Shift(c.direction, c.points[i].first, c.points[i].second, lon, lat));
            EXPECT_NEAR(out[i].first, lon, 1e-12) << c.what << " " << i;
            EXPECT_NEAR(out[i].second, lat, 1e-12) << c.what << " " << i;
        }
    }

    // A coarser grid with nodes without a value under the finer one's area is not taken to
    // shift wherever the finer one does.
    mx::test::WriteFileBytes(dir.File("holed.gsb"),
                             NtV2({{"H", "NONE", 46 * 3600.0, 56 * 3600.0, -16 * 3600.0, -5 * 3600.0, 1800, 1800,
                                    [](double latS, double lonW) {
                                        return latS == 51 * 3600.0 && lonW == -10 * 3600.0
                                                   ? std::pair<float, float>(NAN, NAN)
                                                   : Smooth(latS, lonW);
                                    }}},
                                  false));
    {
        std::string why;
        const mx::ChoosingChange holed({grids[0], ShiftGrid::Open(dir.File("holed.gsb"), why)}, "DHDN");
        double lon, lat;
        EXPECT_TRUE(holed.Forward(10.1 * kDeg, 51.1 * kDeg, lon, lat));
        EXPECT_EQ(holed.Open(), 1u);
    }

    // A point that only a grid closed by an earlier point covers: the words say so.
    mx::test::WriteFileBytes(dir.File("east.gsb"),
                             NtV2({{"E", "NONE", 50 * 3600.0, 52 * 3600.0, -13 * 3600.0, -11 * 3600.0, 900, 900, Smooth}},
                                  false));
    std::string why;
    const mx::ChoosingChange change({grids[0], ShiftGrid::Open(dir.File("east.gsb"), why)}, "DHDN");
    double lon, lat;
    EXPECT_TRUE(change.Forward(12 * kDeg, 51 * kDeg, lon, lat));
    EXPECT_FALSE(change.Forward(10 * kDeg, 51 * kDeg, lon, lat));
    EXPECT_EQ(change.Open(), 0u);
    EXPECT_EQ(change.MissText(10 * kDeg, 51 * kDeg, false, "P"),
              "P (10.00000 degrees east, 51.00000 degrees north) has no shift in east.gsb (11 to 13 degrees east, 50 "
              "to 52 degrees north), and the grids that cover it (fine.gsb) do not cover the file's other points");
}

}  // namespace
