// Datum shift grids made for tests: NTv2 files of zero shifts whose subgrids cover what a
// test asks for, and where a Gauss-Krueger rectangle lies in degrees.
#pragma once

#include <proj.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mx::test {

// An NTv2 grid of zero shifts, of one or more top-level subgrids, each given by its
// west, south, east and north edges in degrees (east positive) and spaced in seconds.
inline std::string ZeroShiftGrid(const std::vector<std::array<double, 4>>& subgrids, double spacing) {
    std::string out;
    auto key = [&out](const char* k) {
        char b[8];
        std::memset(b, ' ', 8);
        std::memcpy(b, k, std::strlen(k));
        out.append(b, 8);
    };
    auto text = [&](const char* k, std::string v) {
        key(k);
        v.resize(8, ' ');
        out += v;
    };
    auto put = [&out](auto v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto integer = [&](const char* k, int32_t v) {
        key(k);
        put(v);
        put(int32_t{0});
    };
    auto real = [&](const char* k, double v) {
        key(k);
        put(v);
    };
    integer("NUM_OREC", 11);
    integer("NUM_SREC", 11);
    integer("NUM_FILE", static_cast<int32_t>(subgrids.size()));
    text("GS_TYPE", "SECONDS");
    text("VERSION", "NTv2.0");
    text("SYSTEM_F", "DHDN90");
    text("SYSTEM_T", "ETRS89");
    real("MAJOR_F", 6377397.155);
    real("MINOR_F", 6356078.963);
    real("MAJOR_T", 6378137.0);
    real("MINOR_T", 6356752.314);
    int n = 0;
    for (const auto& g : subgrids) {
        const double west = std::floor(g[0] * 3600 / spacing) * spacing, east = std::ceil(g[2] * 3600 / spacing) * spacing;
        const double south = std::floor(g[1] * 3600 / spacing) * spacing, north = std::ceil(g[3] * 3600 / spacing) * spacing;
        const int cols = static_cast<int>(std::lround((east - west) / spacing)) + 1;
        const int rows = static_cast<int>(std::lround((north - south) / spacing)) + 1;
        text("SUB_NAME", "PART" + std::to_string(n++));
        text("PARENT", "NONE");
        text("CREATED", "01-01-24");
        text("UPDATED", "01-01-24");
        real("S_LAT", south);
        real("N_LAT", north);
        real("E_LONG", -east);
        real("W_LONG", -west);
        real("LAT_INC", spacing);
        real("LONG_INC", spacing);
        integer("GS_COUNT", rows * cols);
        for (int k = 0; k < rows * cols * 4; ++k) put(0.0f);
    }
    key("END");
    put(0.0);
    return out;
}

// Where a rectangle of strip `strip` lies, in degrees (by PROJ): its outline's west,
// south, east and north.
inline std::array<double, 4> StripExtent(int strip, double xll, double yll, double width, double height) {
    PJ_CONTEXT* ctx = proj_context_create();
    const std::string def = "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=" + std::to_string(3 * strip) +
                            " +x_0=" + std::to_string(strip * 1000000 + 500000) +
                            " +step +proj=unitconvert +xy_in=rad +xy_out=deg";
    PJ* p = proj_create(ctx, def.c_str());
    std::array<double, 4> e = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int k = 0; k <= 400; ++k) {
        const double t = k / 400.0;
        const double xs[4] = {xll + t * width, xll + t * width, xll, xll + width};
        const double ys[4] = {yll, yll + height, yll + t * height, yll + t * height};
        for (int s = 0; s < 4; ++s) {
            const PJ_COORD c = proj_trans(p, PJ_FWD, proj_coord(xs[s], ys[s], 0, 0));
            e = {std::min(e[0], c.xy.x), std::min(e[1], c.xy.y), std::max(e[2], c.xy.x), std::max(e[3], c.xy.y)};
        }
    }
    proj_destroy(p);
    proj_context_destroy(ctx);
    return e;
}

}  // namespace mx::test
