// Grids for the desktop program's tests of the grid choice: a folder of installed grids and
// one of the user's, of our own making, and PROJ's move over a grid as the oracle.
#pragma once

#include <proj.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/Ntv2Writer.h"
#include "tests/support/TestSupport.h"

namespace mx::apptest {

// Below `dir`: "installiert", the nationwide BETA2007 (coarse), where PROJ looks for its
// grids while the object lives, and "eigene", the user's folder, with Baden-Württemberg's
// BWTA2017 (finer).
struct InstalledAndOwnGrids {
    explicit InstalledAndOwnGrids(const mx::test::TempDir& dir)
        : installed(dir.File("installiert")), own(dir.File("eigene")), projData(Written(installed, own)) {}

    std::string installed, own;
    mx::test::ScopedProjData projData;

private:
    static const std::string& Written(const std::string& installed, const std::string& own) {
        std::filesystem::create_directories(installed);
        std::filesystem::create_directories(own);
        const auto sub = mx::test::GentleSubgrid;
        mx::test::WriteFileBytes(installed + "/BETA2007.gsb", mx::test::NtV2({sub("ALL", 5, 16, 46, 56, 1800)}, false));
        mx::test::WriteFileBytes(own + "/BWTA2017.gsb", mx::test::NtV2({sub("BW", 7.5, 10.5, 47.5, 49.8, 300)}, false));
        return installed;
    }
};

// A longitude and latitude (degrees) in the Gauss–Krüger system `tmerc` (a PROJ string),
// rounded to the millimetre as a Generate file holds it.
inline void InGk(const std::string& tmerc, double lon, double lat, double& x, double& y) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* gk = proj_create(ctx, tmerc.c_str());
    const PJ_COORD p =
        gk ? proj_trans(gk, PJ_FWD, proj_coord(lon * M_PI / 180, lat * M_PI / 180, 0, 0)) : proj_coord(NAN, NAN, 0, 0);
    if (gk) proj_destroy(gk);
    proj_context_destroy(ctx);
    x = std::round(p.xy.x * 1000) / 1000;
    y = std::round(p.xy.y * 1000) / 1000;
}

// How far the first point of the Generate file `moved` lies from PROJ's move of (x, y) out
// of `tmerc` over `grid` to UTM `zone`; infinite when the file holds no point or PROJ cannot
// make the pipeline.
inline double OffProj(const std::string& moved, const std::string& tmerc, const std::string& grid, int zone, double x,
                      double y) {
    std::istringstream written(mx::test::ReadFileBytes(moved));
    long id = 0;
    double e = 0, n = 0;
    if (!(written >> id >> e >> n)) return HUGE_VAL;
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, ("+proj=pipeline +step +inv " + tmerc + " +step +proj=hgridshift +grids=" + grid +
                               " +step +proj=utm +zone=" + std::to_string(zone) + " +ellps=GRS80")
                                  .c_str());
    const PJ_COORD want = pj ? proj_trans(pj, PJ_FWD, proj_coord(x, y, 0, 0)) : proj_coord(NAN, NAN, 0, 0);
    if (pj) proj_destroy(pj);
    proj_context_destroy(ctx);
    return std::isfinite(want.xy.x) ? std::hypot(e - want.xy.x, n - want.xy.y) : HUGE_VAL;
}

constexpr const char* kStrip3 = "+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1";

}  // namespace mx::apptest
