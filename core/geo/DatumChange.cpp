#include "core/geo/DatumChange.h"

#include <proj.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class GridChange final : public DatumChange {
public:
    explicit GridChange(std::shared_ptr<const ShiftGrid> grid) : grid_(std::move(grid)) {}
    bool Forward(double lon, double lat, double& lonOut, double& latOut) const override {
        if (grid_->Forward(lon, lat, lonOut, latOut)) return true;
        NoteMiss();
        return false;
    }
    bool Inverse(double lon, double lat, double& lonOut, double& latOut) const override {
        if (grid_->Inverse(lon, lat, lonOut, latOut)) return true;
        NoteMiss();
        return false;
    }
    std::string Name() const override { return grid_->Name(); }
    std::string CoverText() const override { return grid_->CoverText(); }
    const ShiftGrid* Grid() const override { return grid_.get(); }

private:
    std::shared_ptr<const ShiftGrid> grid_;
};

constexpr double kGrs80A = 6378137.0, kGrs80InvF = 298.257222101;
constexpr double kArcSecond = 3.14159265358979323846 / (180.0 * 3600.0);

struct Geocentric {
    double a, e2, ep2, b;
    explicit Geocentric(double axis, double inverseFlattening) : a(axis) {
        const double f = 1.0 / inverseFlattening;
        e2 = f * (2.0 - f);
        b = a * (1.0 - f);
        ep2 = e2 / (1.0 - e2);
    }
    void ToCartesian(double lon, double lat, double& x, double& y, double& z) const {
        double sLat, cLat, sLon, cLon;
        sincos(lat, &sLat, &cLat);
        sincos(lon, &sLon, &cLon);
        const double n = a / std::sqrt(1.0 - e2 * sLat * sLat);
        x = n * cLat * cLon;
        y = n * cLat * sLon;
        z = n * (1.0 - e2) * sLat;
    }
    // Bowring's formula, then one step of the fixed-point iteration: below a micrometre
    // for points within kilometres of the ellipsoid. Tangents instead of angles, so that
    // only the two results cost an arc tangent.
    void ToGeographic(double x, double y, double z, double& lon, double& lat) const {
        lon = std::atan2(y, x);
        const double p = std::sqrt(x * x + y * y);
        const double u = z * a, v = p * b;  // tan(theta) = u / v
        const double r = 1.0 / std::sqrt(u * u + v * v);
        const double st = u * r, ct = v * r;
        const double num = z + ep2 * b * st * st * st, den = p - e2 * a * ct * ct * ct;
        const double s = num / std::sqrt(num * num + den * den);
        const double n = a / std::sqrt(1.0 - e2 * s * s);
        lat = std::atan2(z + e2 * n * s, p);
    }
};

constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The area of use PROJ's database gives for EPSG operation `epsg`; read once per code.
bool AreaOfUseOf(int epsg, DatumChange::AreaOfUse& out, std::string& why) {
    static std::mutex mutex;
    static std::map<int, DatumChange::AreaOfUse> known;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = known.find(epsg); it != known.end()) {
        out = it->second;
        return true;
    }
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* op = ctx ? proj_create_from_database(ctx, "EPSG", std::to_string(epsg).c_str(),
                                             PJ_CATEGORY_COORDINATE_OPERATION, 0, nullptr)
                 : nullptr;
    const char* name = nullptr;
    double w = 0, s = 0, e = 0, n = 0;
    const bool ok = op && proj_get_area_of_use(ctx, op, &w, &s, &e, &n, &name) && w > -1000 && w <= e && s <= n;
    if (ok) {
        out = DatumChange::AreaOfUse{name ? name : "", w, s, e, n};
        known.emplace(epsg, out);
    } else {
        why = FormatC(Tr("PROJ's database gives no area of use for the transformation EPSG:%d"), epsg);
    }
    if (op) proj_destroy(op);
    if (ctx) proj_context_destroy(ctx);
    return ok;
}

class HelmertChange final : public DatumChange {
public:
    HelmertChange(const Ellipsoid& from, const HelmertParameters& p, const AreaOfUse& area)
        : from_(from.a, from.inverseFlattening), to_(kGrs80A, kGrs80InvF), p_(p), area_(area) {
        west_ = area.west * kDegree;
        south_ = area.south * kDegree;
        east_ = area.east * kDegree;
        north_ = area.north * kDegree;
        rx_ = p.rx * kArcSecond;
        ry_ = p.ry * kArcSecond;
        rz_ = p.rz * kArcSecond;
        scale_ = 1.0 + p.ppm * 1e-6;
    }
    bool Forward(double lon, double lat, double& lonOut, double& latOut) const override {
        if (!std::isfinite(lon) || !std::isfinite(lat)) return false;
        double x, y, z;
        from_.ToCartesian(lon, lat, x, y, z);
        // Position vector convention: X' = T + scale · R · X with the small-angle R.
        const double xo = p_.tx + scale_ * (x - rz_ * y + ry_ * z);
        const double yo = p_.ty + scale_ * (rz_ * x + y - rx_ * z);
        const double zo = p_.tz + scale_ * (-ry_ * x + rx_ * y + z);
        to_.ToGeographic(xo, yo, zo, lonOut, latOut);
        return std::isfinite(lonOut) && std::isfinite(latOut) && Inside(lon, lat);
    }
    bool Inverse(double lon, double lat, double& lonOut, double& latOut) const override {
        if (!std::isfinite(lon) || !std::isfinite(lat)) return false;
        double x, y, z;
        to_.ToCartesian(lon, lat, x, y, z);
        x = (x - p_.tx) / scale_;
        y = (y - p_.ty) / scale_;
        z = (z - p_.tz) / scale_;
        // The transposed rotation.
        const double xo = x + rz_ * y - ry_ * z;
        const double yo = -rz_ * x + y + rx_ * z;
        const double zo = ry_ * x - rx_ * y + z;
        from_.ToGeographic(xo, yo, zo, lonOut, latOut);
        return std::isfinite(lonOut) && std::isfinite(latOut) && Inside(lonOut, latOut);
    }
    // Forwards the area of use is judged on the point given: no need to compute the move.
    bool Covers(double lon, double lat, bool inverse) const override {
        if (inverse) return DatumChange::Covers(lon, lat, inverse);
        return std::isfinite(lon) && std::isfinite(lat) && Inside(lon, lat);
    }
    std::string Name() const override { return FormatC(Tr("EPSG:%d (Helmert)"), p_.epsg); }
    std::string CoverText() const override {
        return FormatC(Tr("accuracy %.1f m; area of use %.6g to %.6g degrees east and %.6g to %.6g degrees north (%s)"),
                       p_.accuracy, area_.west, area_.east, area_.south, area_.north, area_.name.c_str());
    }
    const AreaOfUse* Area() const override { return &area_; }

    // The slopes of the shift (dl, dp) = S(l, p) - (l, p), l longitude, p latitude, from
    // the parameters and the two ellipsoids.
    //
    // To first order in the small quantities — the translation T = (tx, ty, tz), the
    // rotation w = (rx, ry, rz), the scale s, the differences da and df of the ellipsoids'
    // axes and flattenings — a point at height 0 is moved by Molodensky's differential
    // formulas applied to its geocentric shift dX = T + s X + w x X (X on the source
    // ellipsoid; e^2, a its eccentricity and axis, W^2 = 1 - e^2 sin^2 p, N = a / W and
    // M = a (1 - e^2) / W^3 its radii of curvature). Projected on the east and north
    // directions, w x X gives rz N cos p - N (1 - e^2) sin p A(l) and N (1 - e^2 sin^2 p) C(l),
    // s X gives 0 and -s N e^2 sin p cos p, so
    //   dl = rz - (1 - e^2) tan p A(l) + B(l) W / (a cos p)
    //   dp = C(l) W^4 / (1 - e^2) - s e^2 sin p cos p W^2 / (1 - e^2)
    //        + (tz cos p - sin p D(l)) / M + sin p cos p Q(p),
    //   Q = (N / M) e^2 da / a + (1 / (1 - f) + (N / M) (1 - f)) df,
    // A = rx cos l + ry sin l and C = rx sin l - ry cos l of amplitude rho = |(rx, ry)|,
    // B = ty cos l - tx sin l and D = tx cos l + ty sin l of amplitude |(tx, ty)|: every
    // derivative in l of A, B, C, D stays within its amplitude. With c = cos p, t = tan p
    // at the most northern latitude (c the least, t the largest), k = e^2 / (1 - e^2),
    // R = (|(tx, ty)| + |tz|) / (a (1 - e^2)) (1 / M and W / a are at most 1 / (a (1 - e^2))),
    // sigma = |s| k and Q0 = k |da| / a + (1 / (1 - f) + (1 - f)) |df| / (1 - e^2) >= |Q|,
    // the factors' derivatives are bounded by
    //   (W / (a c))'  = (1 - e^2) t / (a c W)                  <= t / (a c)
    //   (W / (a c))'' = (1 - e^2) / (a W) ((1 + 2 t^2) / c + e^2 sin^2 p / (c W^2))
    //                                                          <= (1 + 2 t^2 + 0.007) / (a c)
    //   tan'' = 2 t / c^2;  (W^4)' <= 2 e^2, (W^4)'' <= 4.1 e^2
    //   (sin p cos p W^2)' <= 1 + e^2, '' <= 2 + 4 e^2;  (W^3)' <= 1.5 e^2, '' <= 3.1 e^2
    //   (sin p / M)', (cos p / M)' <= (1 + 1.5 e^2) / (a (1 - e^2)), '' <= (1 + 6.1 e^2) / ...
    //   (sin p cos p Q)' <= (1 + e^2) Q0, '' <= (2 + 3 e^2) Q0
    // and with them the first derivatives (DD_ij: shift i along j, 0 longitude, 1 latitude)
    //   |DD_00| <= rho t + R / c                    |DD_01| <= rho / c^2 + R t / c
    //   |DD_10| <= rho (1 + k) + R                  |DD_11| <= 2 e^2 rho (1 + k) + sigma (1 + e^2)
    //                                                          + R (1 + 1.5 e^2) + (1 + e^2) Q0
    // and the second, d/dl and d/dp of each:
    //   DD_00: rho t + R / c,  rho / c^2 + R t / c
    //   DD_01: rho / c^2 + R t / c,  2 rho t / c^2 + R (1 + 2 t^2 + 0.007) / c
    //   DD_10: rho (1 + k) + R,  2 e^2 rho (1 + k) + R (1 + 1.5 e^2)
    //   DD_11: 2 e^2 rho (1 + k) + R (1 + 1.5 e^2),
    //          4.1 e^2 rho (1 + k) + sigma (2 + 4 e^2) + R (1 + 6.1 e^2) + (2 + 3 e^2) Q0.
    // Along a way of g metres on the ground the longitude changes by at most g / (N c) <=
    // g / (a c) and the latitude by g / M <= g / (a (1 - e^2)): the spread of DD_ij is at
    // most its d/dl bound times the first plus its d/dp bound times the second.
    // Backwards the change is the Helmert transformation X = R^T (X' - T) / (1 + s) from
    // GRS80, of the same form with parameters larger by at most a thousandth: the bounds
    // take the larger e^2, the smaller axis and the parameters a thousandth larger, so
    // they hold both ways. The terms of second order in the small quantities, each below
    // q = R + rho + |rz| + |s| + Q0 (about 4e-5 here) times the first-order ones, are
    // covered by 10 q^2 / c^3 added to every bound and a factor 1.1 on all.
    bool SmoothSlopes(double maxLatitude, double metres, ShiftGrid::Slopes& out) const override {
        out = ShiftGrid::Slopes();
        if (!(maxLatitude >= 0.0 && maxLatitude <= 80.0 * kDegree && metres >= 0.0 && metres <= 1e5)) return false;
        const double e2 = std::max(from_.e2, to_.e2), a = std::min(from_.a, to_.a);
        const double f1 = 1.0 - from_.b / from_.a, f2 = 1.0 - to_.b / to_.a;
        constexpr double kLarger = 1.001;
        const double rho = std::hypot(rx_, ry_) * kLarger, rz = std::fabs(rz_) * kLarger;
        const double s = std::fabs(scale_ - 1.0) * kLarger;
        const double r = (std::hypot(p_.tx, p_.ty) + std::fabs(p_.tz)) * kLarger / (a * (1.0 - e2));
        const double k = e2 / (1.0 - e2), sigma = s * k;
        const double f = std::max(f1, f2);
        const double q0 = k * std::fabs(from_.a - to_.a) / a + (1.0 / (1.0 - f) + 1.0) * std::fabs(f1 - f2) / (1.0 - e2);
        const double c = std::cos(maxLatitude), t = std::tan(maxLatitude);
        const double q = r + rho + rz + s + q0;
        const double second = 10.0 * q * q / (c * c * c);
        auto bound = [second](double v) { return 1.1 * (v + second); };
        const double dd[2][2] = {
            {rho * t + r / c, rho / (c * c) + r * t / c},
            {rho * (1 + k) + r, 2 * e2 * rho * (1 + k) + sigma * (1 + e2) + r * (1 + 1.5 * e2) + (1 + e2) * q0}};
        // d/dl and d/dp of each DD_ij.
        const double d2[2][2][2] = {
            {{rho * t + r / c, rho / (c * c) + r * t / c},
             {rho / (c * c) + r * t / c, 2 * rho * t / (c * c) + r * (1 + 2 * t * t + 0.007) / c}},
            {{rho * (1 + k) + r, 2 * e2 * rho * (1 + k) + r * (1 + 1.5 * e2)},
             {2 * e2 * rho * (1 + k) + r * (1 + 1.5 * e2),
              4.1 * e2 * rho * (1 + k) + sigma * (2 + 4 * e2) + r * (1 + 6.1 * e2) + (2 + 3 * e2) * q0}}};
        const double alongLon = metres / (a * c), alongLat = metres / (a * (1.0 - e2));
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                out.largest = std::max(out.largest, bound(dd[i][j]));
                out.spread[i][j] = bound(d2[i][j][0]) * alongLon + bound(d2[i][j][1]) * alongLat;
            }
        out.south = -maxLatitude;
        out.north = maxLatitude;
        return true;
    }

private:
    // Within the area of use, edges included; noted as a miss otherwise.
    bool Inside(double lon, double lat) const {
        if (lon >= west_ && lon <= east_ && lat >= south_ && lat <= north_) return true;
        NoteMiss();
        return false;
    }

    Geocentric from_, to_;
    HelmertParameters p_;
    AreaOfUse area_;
    double rx_, ry_, rz_, scale_;
    double west_, south_, east_, north_;  // radians
};

}  // namespace

std::shared_ptr<const DatumChange> ChangeByGrid(std::shared_ptr<const ShiftGrid> grid) {
    return std::make_shared<GridChange>(std::move(grid));
}

std::shared_ptr<const DatumChange> ChangeByHelmert(const Ellipsoid& from, const HelmertParameters& p,
                                                   std::string* why) {
    DatumChange::AreaOfUse area;
    std::string reason;
    if (!AreaOfUseOf(p.epsg, area, reason)) {
        if (why) *why = reason;
        return nullptr;
    }
    return std::make_shared<HelmertChange>(from, p, area);
}

std::shared_ptr<const DatumChange> OpenDatumChange(const GeodeticSystem& system, const std::string& grid,
                                                   std::string& why) {
    if (Lower(grid) == "helmert") {
        if (system.hasHelmert) return ChangeByHelmert(system.ellipsoid, system.helmert, &why);
        why = FormatC(Tr("EPSG has no Helmert transformation from %s to ETRS89 for the program; name a grid"),
                      system.label);
        return nullptr;
    }
    if (!grid.empty()) {
        auto shifts = ShiftGrid::Open(grid, why);
        return shifts ? ChangeByGrid(std::move(shifts)) : nullptr;
    }
    if (system.grids.empty()) return ChangeByHelmert(system.ellipsoid, system.helmert, &why);
    for (const std::string& name : system.grids)
        if (!ShiftGrid::Locate(name).empty()) {
            auto shifts = ShiftGrid::Open(name, why);
            return shifts ? ChangeByGrid(std::move(shifts)) : nullptr;
        }
    if (system.datum == Datum::Dhdn) {
        // As always: the nationwide grid's own message when it is missing.
        auto shifts = ShiftGrid::Open(system.grids.front(), why);
        return shifts ? ChangeByGrid(std::move(shifts)) : nullptr;
    }
    why = system.hasHelmert
              ? FormatC(Tr("the datum shift grid %s of %s is not installed: put it into PROJ's data folder or name "
                           "it with --grid, or choose EPSG's Helmert transformation (accuracy %.0f m) with --grid "
                           "helmert"),
                        system.grids.front().c_str(), system.label, system.helmert.accuracy)
              : FormatC(Tr("the datum shift grid %s of %s is not installed"), system.grids.front().c_str(),
                        system.label);
    return nullptr;
}

}  // namespace mx
