// TransformPoint (one point at a time, row by row, and the batch Transform) against
// PROJ's transverse Mercator (proj_trans_generic over the whole array) on the same
// points and the same strip change (3 to 4), in one run. Items per second = points per
// second; ns/point is CPU time per point, to be compared as a ratio within one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <proj.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/geo/ChoosingChange.h"
#include "core/geo/DatumChange.h"
#include "core/geo/GeodeticSystem.h"
#include "core/geo/GkStripTransform.h"
#include "core/geo/ShiftGrid.h"
#include "core/geo/UtmTransform.h"
#include "core/io/CNumber.h"
#include "tests/support/Ntv2Writer.h"

namespace {

using mx::bench::Dir;

struct Points {
    std::vector<double> x, y;
};

// A grid over strip 3 from southern to northern Germany.
const Points& Sample() {
    static Points p = [] {
        Points s;
        for (int j = 0; j < 256; ++j)
            for (int i = 0; i < 256; ++i) {
                s.x.push_back(3300000.0 + i * 1500.0);
                s.y.push_back(5250000.0 + j * 3500.0);
            }
        return s;
    }();
    return p;
}

// Items processed and nanoseconds a point, for n points an iteration.
void SetRate(benchmark::State& state, size_t n) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["ns/point"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TransformPoint(benchmark::State& state) {
    const Points& p = Sample();
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(3, 4);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size(); ++i) {
            double r, h;
            t.Transform(p.x[i], p.y[i], r, h);
            sink += r + h;
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}
BENCHMARK(BM_TransformPoint)->Unit(benchmark::kMillisecond);

// The same points, row by row as the raster formats move an image: the terms that
// depend on the Hochwert alone are computed once per row.
void BM_TransformPointRowwise(benchmark::State& state) {
    const Points& p = Sample();
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(3, 4);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size();) {
            mx::GkRowTerms row;
            t.PrepareRow(p.y[i], row);
            const double hoch = p.y[i];
            for (; i < p.x.size() && p.y[i] == hoch; ++i) {
                double r, h;
                t.TransformInRow(row, p.x[i], r, h);
                sink += r + h;
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}
BENCHMARK(BM_TransformPointRowwise)->Unit(benchmark::kMillisecond);

// The same points through TransformMany, in blocks of 1024 as the text formats
// hand them over: several points side by side where the processor allows.
void BM_TransformBatch(benchmark::State& state) {
    const Points& p = Sample();
    const mx::GkStripTransform t = *mx::GkStripTransform::ForStrips(3, 4);
    constexpr size_t kBlock = 1024;
    std::vector<double> r(kBlock), h(kBlock);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size(); i += kBlock) {
            const size_t n = std::min(kBlock, p.x.size() - i);
            t.TransformMany(p.x.data() + i, p.y.data() + i, r.data(), h.data(), n);
            sink += r[0] + h[n - 1];
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}
BENCHMARK(BM_TransformBatch)->Unit(benchmark::kMillisecond);

void BM_ProjTransGeneric(benchmark::State& state) {
    const Points& p = Sample();
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx,
                         "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
                         "+step +proj=tmerc +ellps=bessel +lon_0=12 +x_0=4500000 +k=1");
    if (!pj) {
        state.SkipWithError("PROJ pipeline could not be created");
        proj_context_destroy(ctx);
        return;
    }
    std::vector<double> x = p.x, y = p.y;
    for (auto _ : state) {
        state.PauseTiming();
        x = p.x;
        y = p.y;
        state.ResumeTiming();
        proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double), y.size(),
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    SetRate(state, p.x.size());
    proj_destroy(pj);
    proj_context_destroy(ctx);
}
BENCHMARK(BM_ProjTransGeneric)->Unit(benchmark::kMillisecond);

// Gauss–Krüger to ETRS89/UTM and back, one route per datum change and grid form: our
// transformation point by point (BM_UtmPoint) and through TransformMany in blocks of 1024
// (BM_UtmBatch), against PROJ's proj_trans_generic over the same pipeline and the same
// grid file (BM_ProjUtmPipeline), on the same points. Each route's points are a 256 × 256
// lattice over the area its datum change applies to — the grid's extent as PROJ reads it,
// or the Helmert transformation's area of use as PROJ's database gives it — within three
// degrees of the source strip's meridian. The set-up moves every point both ways, on our
// side and through PROJ, and the route is not measured (an error in the output) unless all
// of them are moved and the two agree to a millimetre: no refusal is ever timed.
enum class Shift {
    Beta,       // BETA2007.gsb as installed
    BetaTiff,   // the same grid in PROJ's GeoTIFF form, written from it in the set-up
    Helmert,    // the system's EPSG Helmert transformation
    StateGrid,  // an NTv2 grid of our own making over the Helmert transformation's area
    Choice,     // the finest of three grids that covers every point, chosen while moving them
};

struct RouteSpec {
    const char* label;
    mx::CoordSystem gk, utm;
    Shift shift;
};

const RouteSpec kRoutes[] = {
    {"DHDN3-UTM32/BETA2007.gsb", mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), Shift::Beta},
    {"DHDN3-UTM32/BETA2007.tif", mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), Shift::BetaTiff},
    {"DHDN3-UTM32/chosen-of-3", mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), Shift::Choice},
    {"42/83-4-UTM33/EPSG1775", mx::CoordSystem::Gk(4, mx::Datum::Pulkovo83), mx::CoordSystem::Utm(33),
     Shift::Helmert},
    {"PD/83-4-UTM32/EPSG15867", mx::CoordSystem::Gk(4, mx::Datum::Pd83), mx::CoordSystem::Utm(32), Shift::Helmert},
    {"RD/83-4-UTM33/NTv2", mx::CoordSystem::Gk(4, mx::Datum::Rd83), mx::CoordSystem::Utm(33), Shift::StateGrid},
};
constexpr int kRouteCount = sizeof(kRoutes) / sizeof(kRoutes[0]);

struct Box {
    double west, south, east, north;  // degrees
};

// The extent of a grid's nodes as PROJ reads the file.
bool ProjGridBox(const std::string& path, Box& box) {
    // PROJ tries the vertical grid readers first and says so.
    proj_log_level(nullptr, PJ_LOG_NONE);
    const PJ_GRID_INFO info = proj_grid_info(path.c_str());
    proj_log_level(nullptr, PJ_LOG_ERROR);
    if (info.n_lon < 2 || info.n_lat < 2) return false;
    constexpr double kDeg = 180.0 / M_PI;
    box = {info.lowerleft.lam * kDeg, info.lowerleft.phi * kDeg, info.upperright.lam * kDeg,
           info.upperright.phi * kDeg};
    return box.west < box.east && box.south < box.north;
}

std::string EllipsoidArgs(const mx::Ellipsoid& e) {
    return mx::FormatC("+a=%.17g +rf=%.17g", e.a, e.inverseFlattening);
}

// PROJ's pipeline of a route to UTM (backwards: PJ_INV), with `datumSteps` as its change.
std::string Pipeline(const RouteSpec& r, const std::string& datumSteps) {
    return mx::FormatC("+proj=pipeline +step +inv +proj=tmerc %s +lon_0=%.17g +x_0=%.17g +k=1 %s +step +proj=utm "
                       "+zone=%d +ellps=GRS80",
                       EllipsoidArgs(r.gk.Geodetic().ellipsoid).c_str(), r.gk.CentralMeridian(), r.gk.FalseEasting(),
                       datumSteps.c_str(), r.utm.zone);
}

std::string GridSteps(const std::string& path) { return "+step +proj=hgridshift +grids=" + path; }

std::string HelmertSteps(const mx::GeodeticSystem& s) {
    const mx::HelmertParameters& p = s.helmert;
    return mx::FormatC("+step +proj=push +v_3 +step +proj=cart %s +step +proj=helmert +x=%.17g +y=%.17g +z=%.17g "
                       "+rx=%.17g +ry=%.17g +rz=%.17g +s=%.17g +convention=position_vector +step +inv +proj=cart "
                       "+ellps=GRS80 +step +proj=pop +v_3",
                       EllipsoidArgs(s.ellipsoid).c_str(), p.tx, p.ty, p.tz, p.rx, p.ry, p.rz, p.ppm);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A subgrid over the box (degrees) widened by two nodes each side, nodes every `step`
// seconds, with a shift that varies gently around (north, west) seconds.
mx::test::SubgridSpec GridOver(const char* name, const Box& b, double step, double north, double west) {
    const double m = 2 * step;
    auto snap = [step](double seconds, bool up) {
        return (up ? std::ceil(seconds / step) : std::floor(seconds / step)) * step;
    };
    return {name, "NONE", snap(b.south * 3600 - m, false), snap(b.north * 3600 + m, true),
            -snap(b.east * 3600 + m, true), -snap(b.west * 3600 - m, false), step, step,
            [=](double latS, double lonW) {
                return std::pair<float, float>(static_cast<float>(north + 0.3 * std::sin(latS / 2e4)),
                                               static_cast<float>(west + 0.4 * std::cos(lonW / 1.5e4)));
            }};
}

// Writes `tif` from the NTv2 grid `gsb` in PROJ's GeoTIFF grid form (one IFD a subgrid,
// offsets in arc seconds, longitudes positive east, nodes as points, deflate); empty when
// done, GDAL's words otherwise.
std::string WriteGeoTiffGrid(const std::string& gsb, const std::string& tif) {
    const std::string script = mx::FormatC(R"PY(
from osgeo import gdal, osr
gdal.UseExceptions()
src = gdal.Open('%s')
names = [d[0] for d in src.GetSubDatasets()] or ['%s']
geo = osr.SpatialReference()
geo.ImportFromEPSG(4314)
for i, name in enumerate(names):
    ds = gdal.Open(name)
    md = ds.GetMetadata()
    opts = ['COMPRESS=DEFLATE', 'PREDICTOR=3', 'INTERLEAVE=BAND'] + (['APPEND_SUBDATASET=YES'] if i else [])
    out = gdal.GetDriverByName('GTiff').Create('%s', ds.RasterXSize, ds.RasterYSize, 2, gdal.GDT_Float32, options=opts)
    out.SetMetadataItem('AREA_OR_POINT', 'Point')
    out.SetGeoTransform(ds.GetGeoTransform())
    out.SetProjection(geo.ExportToWkt())
    out.SetMetadataItem('TYPE', 'HORIZONTAL_OFFSET')
    out.SetMetadataItem('grid_name', md.get('SUB_NAME', 'G%%d' %% i).strip())
    if md.get('PARENT', 'NONE').strip() != 'NONE': out.SetMetadataItem('parent_grid_name', md['PARENT'].strip())
    lat = out.GetRasterBand(1); lat.SetDescription('latitude_offset'); lat.SetUnitType('arc-second')
    lon = out.GetRasterBand(2); lon.SetDescription('longitude_offset'); lon.SetUnitType('arc-second')
    lon.SetMetadataItem('positive_value', 'east')
    lat.WriteArray(ds.GetRasterBand(1).ReadAsArray())
    lon.WriteArray(-ds.GetRasterBand(2).ReadAsArray())
    out = None
)PY",
                                           gsb.c_str(), gsb.c_str(), tif.c_str());
    WriteBytes(tif + ".py", script);
    std::string said;
    if (FILE* p = popen(("/usr/bin/python3 '" + tif + ".py' 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) said += buf;
        if (pclose(p) != 0 && said.empty()) said = "python3 failed";
    } else {
        said = "python3 could not be started";
    }
    return said;
}

// A route as measured: both transformations, PROJ's pipeline, the points on either side.
struct Route {
    std::string error;  // why it is not measured; empty when it is
    std::optional<mx::UtmTransform> there, back;
    std::string pipeline;
    Points gk, utm;
};

// PROJ over `in` (to UTM or back) into `out`; false when it refuses a point.
bool ProjMove(const std::string& pipeline, bool there, const Points& in, Points& out) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, pipeline.c_str());
    bool ok = pj != nullptr;
    out = in;
    if (ok) {
        proj_trans_generic(pj, there ? PJ_FWD : PJ_INV, out.x.data(), sizeof(double), out.x.size(), out.y.data(),
                           sizeof(double), out.y.size(), nullptr, 0, 0, nullptr, 0, 0);
        for (size_t i = 0; i < out.x.size() && ok; ++i) ok = std::isfinite(out.x[i]) && std::fabs(out.x[i]) < 1e30;
        proj_destroy(pj);
    }
    proj_context_destroy(ctx);
    return ok;
}

// Ours over `in` against PROJ's `expected`: empty when every point is moved and agrees to
// a millimetre, the reason otherwise.
std::string Agreement(const mx::UtmTransform& t, const Points& in, const Points& expected, const char* way) {
    Points out = in;
    const size_t moved = t.TransformMany(in.x.data(), in.y.data(), out.x.data(), out.y.data(), in.x.size());
    if (moved != in.x.size())
        return mx::FormatC("%s: point %zu of %zu refused: %s", way, moved + 1, in.x.size(),
                           t.RefusalText(in.x[moved], in.y[moved]).c_str());
    double worst = 0;
    for (size_t i = 0; i < in.x.size(); ++i)
        worst = std::max({worst, std::fabs(out.x[i] - expected.x[i]), std::fabs(out.y[i] - expected.y[i])});
    return worst <= 1e-3 ? std::string() : mx::FormatC("%s: %.3g m from PROJ's result", way, worst);
}

Route MakeRoute(const RouteSpec& spec) {
    Route r;
    const mx::GeodeticSystem& system = spec.gk.Geodetic();
    std::shared_ptr<const mx::DatumChange> there, back;
    std::string gridPath, why;
    Box area{};
    bool haveArea = false;
    auto byGrid = [&](const std::string& path) {
        gridPath = path;
        if (auto grid = mx::ShiftGrid::Open(path, why)) there = back = mx::ChangeByGrid(grid);
        haveArea = ProjGridBox(path, area);
    };
    switch (spec.shift) {
        case Shift::Beta:
            byGrid(mx::ShiftGrid::Locate("BETA2007.gsb"));
            break;
        case Shift::BetaTiff: {
            const std::string tif = Dir().File("BETA2007.tif");
            const std::string said = WriteGeoTiffGrid(mx::ShiftGrid::Locate("BETA2007.gsb"), tif);
            if (!said.empty()) return Route{"the GeoTIFF grid could not be written: " + said, {}, {}, {}, {}, {}};
            byGrid(tif);
            break;
        }
        case Shift::Helmert:
            there = back = mx::ChangeByHelmert(system.ellipsoid, system.helmert, &why);
            if (there && there->Area()) {
                const auto* a = there->Area();
                area = {a->west, a->south, a->east, a->north};
                haveArea = true;
            }
            break;
        case Shift::StateGrid: {
            // Over the state the system's Helmert transformation is defined for.
            const auto helmert = mx::ChangeByHelmert(system.ellipsoid, system.helmert, &why);
            if (!helmert || !helmert->Area()) break;
            const auto* a = helmert->Area();
            const std::string path = Dir().File("state.gsb");
            WriteBytes(path, mx::test::NtV2({GridOver("STATE", {a->west, a->south, a->east, a->north}, 60, 2.2, -3.1)},
                                            false));
            byGrid(path);
            break;
        }
        case Shift::Choice: {
            // Two state-sized grids finer than BeTA2007 inside it; the points lie in the
            // second, so the first is closed at the first point and BeTA2007 is passed over
            // as the coarser.
            const std::string beta = mx::ShiftGrid::Locate("BETA2007.gsb");
            const std::string north = Dir().File("north.gsb"), middle = Dir().File("middle.gsb");
            WriteBytes(north, mx::test::NtV2({GridOver("N", {8.5, 52.5, 11.5, 54.5}, 150, 2.3, -3.2)}, false));
            WriteBytes(middle, mx::test::NtV2({GridOver("M", {7.8, 49.5, 10.2, 51.6}, 180, 2.1, -2.9)}, false));
            std::vector<std::shared_ptr<const mx::ShiftGrid>> grids;
            for (const std::string& path : {north, middle, beta})
                if (auto g = mx::ShiftGrid::Open(path, why)) grids.push_back(g);
            if (grids.size() != 3) break;
            std::stable_sort(grids.begin(), grids.end(),
                             [](const auto& a, const auto& b) { return a->TopCellArea() < b->TopCellArea(); });
            there = std::make_shared<mx::ChoosingChange>(grids, system.label);
            back = std::make_shared<mx::ChoosingChange>(grids, system.label);
            gridPath = middle;
            haveArea = ProjGridBox(middle, area);
            break;
        }
    }
    if (!there) return Route{"no datum change: " + why, {}, {}, {}, {}, {}};
    if (!haveArea) return Route{"PROJ gives no area for the datum change", {}, {}, {}, {}, {}};
    r.there = mx::UtmTransform::WithChange(spec.gk, spec.utm, there, why);
    r.back = mx::UtmTransform::WithChange(spec.utm, spec.gk, back, why);
    if (!r.there || !r.back) return Route{"no transformation: " + why, {}, {}, {}, {}, {}};
    r.pipeline = Pipeline(spec, spec.shift == Shift::Helmert ? HelmertSteps(system) : GridSteps(gridPath));

    // The lattice, inset by a hundredth of the box each side, on the source datum.
    const double cm = spec.gk.CentralMeridian();
    const Box b{std::max(area.west, cm - 3), area.south, std::min(area.east, cm + 3), area.north};
    const double dx = (b.east - b.west) / 100, dy = (b.north - b.south) / 100;
    Points geo;
    constexpr int kSide = 256;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            geo.x.push_back(b.west + dx + (b.east - b.west - 2 * dx) * i / (kSide - 1));
            geo.y.push_back(b.south + dy + (b.north - b.south - 2 * dy) * j / (kSide - 1));
        }
    const std::string strip =
        mx::FormatC("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=tmerc %s +lon_0=%.17g "
                    "+x_0=%.17g +k=1",
                    EllipsoidArgs(system.ellipsoid).c_str(), cm, spec.gk.FalseEasting());
    if (!ProjMove(strip, true, geo, r.gk) || !ProjMove(r.pipeline, true, r.gk, r.utm))
        return Route{"PROJ refuses points of the lattice", {}, {}, {}, {}, {}};
    Points gkBack;
    if (!ProjMove(r.pipeline, false, r.utm, gkBack))
        return Route{"PROJ refuses points on the way back", {}, {}, {}, {}, {}};
    r.error = Agreement(*r.there, r.gk, r.utm, "to UTM");
    if (r.error.empty()) r.error = Agreement(*r.back, r.utm, gkBack, "back");
    if (r.error.empty() && spec.shift == Shift::Choice)
        for (const auto& change : {there, back}) {
            const auto& c = static_cast<const mx::ChoosingChange&>(*change);
            if (!c.Settled() || c.Name() != "middle.gsb") r.error = "the choice fell on " + c.Name();
        }
    return r;
}

const Route& RouteOf(int i) {
    static const std::vector<Route> all = [] {
        std::vector<Route> v;
        for (const RouteSpec& spec : kRoutes) v.push_back(MakeRoute(spec));
        return v;
    }();
    return all[i];
}

void BM_UtmPoint(benchmark::State& state, int route, bool there) {
    const Route& r = RouteOf(route);
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    const Points& p = there ? r.gk : r.utm;
    const mx::UtmTransform& t = there ? *r.there : *r.back;
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size(); ++i) {
            double e, n;
            if (t.Transform(p.x[i], p.y[i], e, n)) sink += e + n;
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}

void BM_UtmBatch(benchmark::State& state, int route, bool there) {
    const Route& r = RouteOf(route);
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    const Points& p = there ? r.gk : r.utm;
    const mx::UtmTransform& t = there ? *r.there : *r.back;
    constexpr size_t kBlock = 1024;
    std::vector<double> e(kBlock), n(kBlock);
    double sink = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < p.x.size(); i += kBlock) {
            const size_t count = std::min(kBlock, p.x.size() - i);
            t.TransformMany(p.x.data() + i, p.y.data() + i, e.data(), n.data(), count);
            sink += e[0] + n[count - 1];
        }
        benchmark::DoNotOptimize(sink);
    }
    SetRate(state, p.x.size());
}

void BM_ProjUtmPipeline(benchmark::State& state, int route, bool there) {
    const Route& r = RouteOf(route);
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    const Points& p = there ? r.gk : r.utm;
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, r.pipeline.c_str());
    std::vector<double> x = p.x, y = p.y;
    for (auto _ : state) {
        state.PauseTiming();
        x = p.x;
        y = p.y;
        state.ResumeTiming();
        proj_trans_generic(pj, there ? PJ_FWD : PJ_INV, x.data(), sizeof(double), x.size(), y.data(), sizeof(double),
                           y.size(), nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    SetRate(state, p.x.size());
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

// What a UTM run costs before its first point: the transformation with its datum grid.
// A batch makes one per job; the grid is read once per process and shared after that.
// Against the reading of BETA2007.gsb itself (what every job paid while each read the grid
// anew) and PROJ's own set-up of the same pipeline in a fresh context.
void BM_UtmTransformMake(benchmark::State& state) {
    std::string why;
    for (auto _ : state) {
        auto t = mx::UtmTransform::Make(mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), "", why);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_UtmTransformMake)->Unit(benchmark::kMicrosecond);

void BM_ReadGridFile(benchmark::State& state) {
    const std::string path = mx::ShiftGrid::Locate("BETA2007.gsb");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        std::vector<mx::ShiftGrid::Subgrid> subgrids;
        std::string why;
        benchmark::DoNotOptimize(mx::ReadNtv2Grid(fd, static_cast<unsigned long long>(st.st_size), subgrids, why));
        ::close(fd);
    }
}
BENCHMARK(BM_ReadGridFile)->Unit(benchmark::kMicrosecond);

void BM_ProjCreateUtmPipeline(benchmark::State& state) {
    const std::string pipeline = Pipeline(kRoutes[0], GridSteps("BETA2007.gsb"));
    for (auto _ : state) {
        PJ_CONTEXT* ctx = proj_context_create();
        PJ* pj = proj_create(ctx, pipeline.c_str());
        benchmark::DoNotOptimize(pj);
        if (pj) proj_destroy(pj);
        proj_context_destroy(ctx);
    }
}
BENCHMARK(BM_ProjCreateUtmPipeline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Named by route and direction: BM_UtmPoint/DHDN3-UTM32/BETA2007.gsb/toUtm.
    const std::pair<const char*, void (*)(benchmark::State&, int, bool)> kinds[] = {
        {"BM_UtmPoint", BM_UtmPoint}, {"BM_UtmBatch", BM_UtmBatch}, {"BM_ProjUtmPipeline", BM_ProjUtmPipeline}};
    for (const auto& [name, fn] : kinds)
        for (int r = 0; r < kRouteCount; ++r)
            for (bool there : {true, false})
                benchmark::RegisterBenchmark(
                    (std::string(name) + "/" + kRoutes[r].label + (there ? "/toUtm" : "/back")).c_str(), fn, r, there)
                    ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
