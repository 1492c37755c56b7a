#include "core/GkStripTransform.h"

#include <cmath>

#include "core/GkStripLanes.h"

namespace mx {
namespace {

constexpr double kStripPrefix = 333333.3333333333;  // 1 000 000 / 3 per degree
constexpr double kFalseEasting = 500000.0;
constexpr double kRho = 0.017453292519944444;       // degrees to radians, pi to eleven places

// sum c[k] * sin(2(k+1)x) for k = 0..3 by Clenshaw's recurrence, given sin x and cos x.
inline double SinSeries(const double c[4], double s, double cs) {
    const double sin2 = 2.0 * s * cs;
    const double cos2 = (cs - s) * (cs + s);
    const double m = 2.0 * cos2;
    double b1 = c[3];
    double b0 = c[2] + m * b1;
    const double b2 = b1;
    b1 = b0;
    b0 = c[1] + m * b1 - b2;
    const double b3 = b1;
    b1 = b0;
    b0 = c[0] + m * b1 - b3;
    return b0 * sin2;
}

// sin and cos of (x + d) from those of x, for |d| of at most a few hundredths of a
// radian: the addition theorem with Taylor series of sin d and cos d, exact to double
// precision there. The latitude corrections of the series stay far below that bound
// (a few thousandths of a radian), and this spares two sine/cosine evaluations a point.
inline void SinCosNear(double sx, double cx, double d, double& sOut, double& cOut) {
    constexpr double s3 = 1.0 / 6.0, s5 = 1.0 / 20.0, s7 = 1.0 / 42.0, s9 = 1.0 / 72.0;
    constexpr double c2 = 1.0 / 2.0, c4 = 1.0 / 12.0, c6 = 1.0 / 30.0, c8 = 1.0 / 56.0;
    const double d2 = d * d;
    const double sinD = d * (1.0 - d2 * s3 * (1.0 - d2 * s5 * (1.0 - d2 * s7 * (1.0 - d2 * s9))));
    const double cosD = 1.0 - d2 * c2 * (1.0 - d2 * c4 * (1.0 - d2 * c6 * (1.0 - d2 * c8)));
    sOut = sx * cosD + cx * sinD;
    cOut = cx * cosD - sx * sinD;
}

}  // namespace

std::optional<GkStripTransform> GkStripTransform::ForStrips(int stripFrom, int stripTo) {
    if (stripFrom < 1 || stripFrom > 10 || stripTo < 1 || stripTo > 10) return std::nullopt;
    if (stripTo != stripFrom + 1 && stripTo != stripFrom - 1) return std::nullopt;
    return ForMeridians(stripFrom * 3.0, stripTo * 3.0);
}

std::optional<GkStripTransform> GkStripTransform::ForMeridians(double meridianFrom, double meridianTo, double a,
                                                               double b) {
    GkStripTransform t;
    if (!t.Init(meridianFrom, meridianTo, a, b)) return std::nullopt;
    return t;
}

bool GkStripTransform::Init(double meridianFrom, double meridianTo, double a, double b) {
    const double d = meridianFrom - meridianTo;
    if (!(std::fabs(d) < 1e9)) return false;
    const long diff = static_cast<long>(d);  // truncates toward zero
    if (diff != 3 && diff != -3) return false;
    if (a == 0.0 || b == 0.0) {
        a = kBesselA;
        b = kBesselB;
    }
    a_ = a;
    b_ = b;
    meridianFrom_ = meridianFrom;
    meridianTo_ = meridianTo;
    a2_ = a * a;
    b2_ = b * b;
    ep2_ = (a2_ - b2_) / b2_;
    n_ = (a - b) / (a + b);
    const double n = n_, n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
    alpha_ = (a + b) / 2.0 * (1.0 + n2 / 4.0 + n4 / 64.0);
    fp_[0] = 3.0 * n / 2.0 - 27.0 * n3 / 32.0 + 269.0 * n5 / 512.0;
    fp_[1] = 21.0 * n2 / 16.0 - 55.0 * n4 / 32.0;
    fp_[2] = 151.0 * n3 / 96.0 - 417.0 * n5 / 128.0;
    fp_[3] = 1097.0 * n4 / 512.0;
    ma_[0] = -3.0 * n / 2.0 + 9.0 * n3 / 16.0 - 3.0 * n5 / 32.0;
    ma_[1] = 15.0 * n2 / 16.0 - 15.0 * n4 / 32.0;
    ma_[2] = -35.0 * n3 / 48.0 + 105.0 * n5 / 256.0;
    ma_[3] = 315.0 * n4 / 512.0;
    nFactor_ = a2_ / b;
    invNFactor_ = b / a2_;
    invAlpha_ = 1.0 / alpha_;
    falseEastingFrom_ = meridianFrom * kStripPrefix + kFalseEasting;
    falseEastingTo_ = meridianTo * kStripPrefix + kFalseEasting;
    deltaLambda_ = meridianFrom * kRho - meridianTo * kRho;
    return true;
}

namespace {
constexpr double k1_2 = 1.0 / 2.0, k1_6 = 1.0 / 6.0, k1_24 = 1.0 / 24.0, k1_120 = 1.0 / 120.0;
constexpr double k1_720 = 1.0 / 720.0, k1_5040 = 1.0 / 5040.0, k1_40320 = 1.0 / 40320.0;
}  // namespace

// Divisions by constants are written as multiplications by their reciprocals.
void GkStripTransform::PrepareRow(double hoch, GkRowTerms& row) const {
    // Footpoint latitude.
    const double y = hoch * invAlpha_;
    const double sy = std::sin(y), cy = std::cos(y);
    const double phiF = y + SinSeries(fp_, sy, cy);

    double sf, cf;
    SinCosNear(sy, cy, phiF - y, sf, cf);
    const double invCf = 1.0 / cf;
    const double tf = sf * invCf, tf2 = tf * tf, tf4 = tf2 * tf2, tf6 = tf4 * tf2;
    const double etaF2 = ep2_ * cf * cf, etaF4 = etaF2 * etaF2;

    row.phiF = phiF;
    row.sf = sf;
    row.cf = cf;
    row.invCf = invCf;
    row.tf = tf;
    // 1 / Nf, with Nf = a^2 / (b sqrt(1 + etaF^2)).
    row.invNf = std::sqrt(1.0 + etaF2) * invNFactor_;
    row.p2 = (-1.0 - etaF2) * k1_2;
    row.p4 = (5.0 + 3.0 * tf2 + 6.0 * etaF2 - 6.0 * tf2 * etaF2 - 3.0 * etaF4 - 9.0 * tf2 * etaF4) * k1_24;
    row.p6 = (-61.0 - 90.0 * tf2 - 45.0 * tf4 - 107.0 * etaF2 + 162.0 * tf2 * etaF2 + 45.0 * tf4 * etaF2) * k1_720;
    row.p8 = (1385.0 + 3633.0 * tf2 + 4095.0 * tf4 + 1575.0 * tf6) * k1_40320;
    row.q3 = (-1.0 - 2.0 * tf2 - etaF2) * k1_6;
    row.q5 = (5.0 + 28.0 * tf2 + 24.0 * tf4 + 6.0 * etaF2 + 8.0 * tf2 * etaF2) * k1_120;
    row.q7 = (-61.0 - 662.0 * tf2 - 1320.0 * tf4 - 720.0 * tf6) * k1_5040;
}

void GkStripTransform::TransformInRow(const GkRowTerms& row, double rechts, double& rechtsOut,
                                      double& hochOut) const {
    // Latitude and longitude difference from the inverse series in u = x / Nf.
    const double x = rechts - falseEastingFrom_;
    const double u = x * row.invNf, u2 = u * u;
    const double phi = row.phiF + row.tf * u2 * (row.p2 + u2 * (row.p4 + u2 * (row.p6 + u2 * row.p8)));
    const double l = u * (1.0 + u2 * (row.q3 + u2 * (row.q5 + u2 * row.q7))) * row.invCf + deltaLambda_;

    // Forward series at the latitude, N = a^2 / (b sqrt(1 + eta^2)).
    double s, c;
    SinCosNear(row.sf, row.cf, phi - row.phiF, s, c);
    const double t = s / c, t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double eta2 = ep2_ * c * c, eta4 = eta2 * eta2;
    const double nn = nFactor_ / std::sqrt(1.0 + eta2);
    const double cl = c * l, cl2 = cl * cl;

    const double r3 = (1.0 - t2 + eta2) * k1_6;
    const double r5 = (5.0 - 18.0 * t2 + t4 + 14.0 * eta2 - 58.0 * t2 * eta2) * k1_120;
    const double r7 = (61.0 - 479.0 * t2 + 179.0 * t4 - t6) * k1_5040;
    rechtsOut = nn * cl * (1.0 + cl2 * (r3 + cl2 * (r5 + cl2 * r7))) + falseEastingTo_;

    const double h4 = (5.0 - t2 + 9.0 * eta2 + 4.0 * eta4) * k1_24;
    const double h6 = (61.0 - 58.0 * t2 + t4 + 270.0 * eta2 - 330.0 * t2 * eta2) * k1_720;
    const double h8 = (1385.0 - 3111.0 * t2 + 543.0 * t4 - t6) * k1_40320;
    const double arc = alpha_ * (phi + SinSeries(ma_, s, c));
    hochOut = arc + t * nn * cl2 * (0.5 + cl2 * (h4 + cl2 * (h6 + cl2 * h8)));
}

void GkStripTransform::Transform(double rechts, double hoch, double& rechtsOut, double& hochOut) const {
    GkRowTerms row;
    PrepareRow(hoch, row);
    TransformInRow(row, rechts, rechtsOut, hochOut);
}

bool GkStripTransform::TransformChecked(double rechts, double hoch, double& rechtsOut, double& hochOut) const {
    if (!IsPlausibleGk(rechts, hoch, meridianFrom_)) return false;
    Transform(rechts, hoch, rechtsOut, hochOut);
    return IsPlausibleGk(rechtsOut, hochOut, meridianTo_);
}

void GkStripTransform::TransformMany(const double* rechts, const double* hoch, double* rechtsOut, double* hochOut,
                                     std::size_t n) const {
    // Points of a table or a line rarely share a Hochwert, so each gets its own row
    // terms; four at a time where the processor allows.
    const GkStripConstants k{ep2_,
                             nFactor_,
                             invNFactor_,
                             alpha_,
                             invAlpha_,
                             {fp_[0], fp_[1], fp_[2], fp_[3]},
                             {ma_[0], ma_[1], ma_[2], ma_[3]},
                             falseEastingFrom_,
                             falseEastingTo_,
                             deltaLambda_};
    const std::size_t done = TransformLanes(k, rechts, hoch, rechtsOut, hochOut, n);
    for (std::size_t i = done; i < n; ++i) {
        double r, h;
        Transform(rechts[i], hoch[i], r, h);
        rechtsOut[i] = r;
        hochOut[i] = h;
    }
}

bool IsPlausibleGk(double rechts, double hoch, double meridian) {
    if (!std::isfinite(rechts) || !std::isfinite(hoch) || !std::isfinite(meridian)) return false;
    const double falseEasting = meridian * kStripPrefix + kFalseEasting;
    return std::fabs(rechts - falseEasting) <= 500000.0 && hoch >= 0.0 && hoch <= 10000000.0;
}

}  // namespace mx
