// Points in ARC/INFO Generate files for the batch program's tests, and PROJ's own
// operation between two EPSG systems as the oracle of their moves.
#pragma once

#include <proj.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace mx::test {

struct Point {
    double e, n;
};

// A Generate file of these points, numbered from 1, a millimetre's precision.
inline std::string Generate(const std::vector<Point>& points) {
    std::string out;
    char line[128];
    for (size_t i = 0; i < points.size(); ++i) {
        std::snprintf(line, sizeof line, "%zu %.3f %.3f\n", i + 1, points[i].e, points[i].n);
        out += line;
    }
    return out + "END\n";
}

// Every point of a Generate file, in order.
inline std::vector<Point> Points(const std::string& path) {
    std::istringstream in(ReadFileBytes(path));
    std::vector<Point> out;
    long id;
    Point p;
    while (in >> id >> p.e >> p.n) out.push_back(p);
    return out;
}

// The first point of a Generate file (0, 0 when it has none).
inline Point FirstPoint(const std::string& path) {
    std::istringstream in(ReadFileBytes(path));
    long id = 0;
    Point p{};
    in >> id >> p.e >> p.n;
    return p;
}

// PROJ between two systems ("EPSG:2398"), eastings (longitudes) first; false when PROJ has
// no operation or no finite answer, and with `helmert` also when the operation PROJ takes
// for the point is not one of EPSG's Helmert transformations.
inline bool ProjBetween(const std::string& from, const std::string& to, Point p, Point& out, bool helmert = false) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(ctx, from.c_str(), to.c_str(), nullptr);
    PJ* pj = raw ? proj_normalize_for_visualization(ctx, raw) : nullptr;
    bool ok = pj != nullptr;
    if (ok) {
        const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(p.e, p.n, 0, 0));
        out = {c.xy.x, c.xy.y};
        ok = std::isfinite(out.e) && std::isfinite(out.n);
        if (helmert) {
            PJ* used = proj_trans_get_last_used_operation(pj);
            const char* def = used ? proj_as_proj_string(ctx, used, PJ_PROJ_5, nullptr) : nullptr;
            ok = ok && def && std::string(def).find("helmert") != std::string::npos;
            if (used) proj_destroy(used);
        }
    }
    if (pj) proj_destroy(pj);
    if (raw) proj_destroy(raw);
    proj_context_destroy(ctx);
    return ok;
}

inline bool ProjBetween(int epsgFrom, int epsgTo, Point p, Point& out, bool helmert = false) {
    return ProjBetween("EPSG:" + std::to_string(epsgFrom), "EPSG:" + std::to_string(epsgTo), p, out, helmert);
}

}  // namespace mx::test
