// The series of the strip transformation, written once for one point (T = double) and
// for several points side by side (T = a vector of doubles, see GkStripTransformLanes.cpp).
// Every lane goes through the same operations in the same order as the single point,
// each rounded the same way (no fused multiply-add), and takes its sine and cosine from
// the same library calls, so the results are identical to GkStripTransform::Transform().
//
// Internal to core: included by GkStripTransform.cpp (one point) and by
// GkStripTransformLanes.cpp, which is compiled for another instruction set; everything
// here has internal linkage, so the two never share a compiled copy.
#pragma once

#include <cmath>

#include "core/geo/GkStripLanes.h"
#include "core/geo/GkStripTransform.h"

namespace mx {

namespace {

// What T must offer besides + - * /: square root.
inline double LaneSqrt(double x) { return std::sqrt(x); }

// sum c[k] * sin(2(k+1)x) for k = 0..3 by Clenshaw's recurrence, given sin x and cos x.
template <class T>
inline T SinSeries(const double c[4], T s, T cs) {
    const T sin2 = 2.0 * s * cs;
    const T cos2 = (cs - s) * (cs + s);
    const T m = 2.0 * cos2;
    T b1 = c[3] + T{};
    T b0 = c[2] + m * b1;
    const T b2 = b1;
    b1 = b0;
    b0 = c[1] + m * b1 - b2;
    const T b3 = b1;
    b1 = b0;
    b0 = c[0] + m * b1 - b3;
    return b0 * sin2;
}

// sin and cos of (x + d) from those of x, for |d| of at most a few hundredths of a
// radian: the addition theorem with Taylor series of sin d and cos d, exact to double
// precision there. The latitude corrections of the series stay far below that bound
// (a few thousandths of a radian), and this spares two sine/cosine evaluations a point.
template <class T>
inline void SinCosNear(T sx, T cx, T d, T& sOut, T& cOut) {
    constexpr double s3 = 1.0 / 6.0, s5 = 1.0 / 20.0, s7 = 1.0 / 42.0, s9 = 1.0 / 72.0;
    constexpr double c2 = 1.0 / 2.0, c4 = 1.0 / 12.0, c6 = 1.0 / 30.0, c8 = 1.0 / 56.0;
    const T d2 = d * d;
    const T sinD = d * (1.0 - d2 * s3 * (1.0 - d2 * s5 * (1.0 - d2 * s7 * (1.0 - d2 * s9))));
    const T cosD = 1.0 - d2 * c2 * (1.0 - d2 * c4 * (1.0 - d2 * c6 * (1.0 - d2 * c8)));
    sOut = sx * cosD + cx * sinD;
    cOut = cx * cosD - sx * sinD;
}

constexpr double k1_2 = 1.0 / 2.0, k1_6 = 1.0 / 6.0, k1_24 = 1.0 / 24.0, k1_120 = 1.0 / 120.0;
constexpr double k1_720 = 1.0 / 720.0, k1_5040 = 1.0 / 5040.0, k1_40320 = 1.0 / 40320.0;

// The terms that depend on the Hochwert alone, for one point or several.
template <class T>
struct RowTerms {
    T phiF, sf, cf, invCf, tf, invNf;
    T p2, p4, p6, p8, q3, q5, q7;
};

// Divisions by constants are written as multiplications by their reciprocals.
// `sy`, `cy`: sin and cos of hoch * invAlpha.
template <class T, class Terms>
inline void PrepareRowSeries(const GkStripConstants& k, T y, T sy, T cy, Terms& row) {
    // Footpoint latitude.
    const T phiF = y + SinSeries(k.fp, sy, cy);

    T sf, cf;
    SinCosNear(sy, cy, phiF - y, sf, cf);
    const T invCf = 1.0 / cf;
    const T tf = sf * invCf, tf2 = tf * tf, tf4 = tf2 * tf2, tf6 = tf4 * tf2;
    const T etaF2 = k.ep2 * cf * cf, etaF4 = etaF2 * etaF2;

    row.phiF = phiF;
    row.sf = sf;
    row.cf = cf;
    row.invCf = invCf;
    row.tf = tf;
    // 1 / Nf, with Nf = a^2 / (b sqrt(1 + etaF^2)).
    row.invNf = LaneSqrt(1.0 + etaF2) * k.invNFactor;
    row.p2 = (-1.0 - etaF2) * k1_2;
    row.p4 = (5.0 + 3.0 * tf2 + 6.0 * etaF2 - 6.0 * tf2 * etaF2 - 3.0 * etaF4 - 9.0 * tf2 * etaF4) * k1_24;
    row.p6 = (-61.0 - 90.0 * tf2 - 45.0 * tf4 - 107.0 * etaF2 + 162.0 * tf2 * etaF2 + 45.0 * tf4 * etaF2) * k1_720;
    row.p8 = (1385.0 + 3633.0 * tf2 + 4095.0 * tf4 + 1575.0 * tf6) * k1_40320;
    row.q3 = (-1.0 - 2.0 * tf2 - etaF2) * k1_6;
    row.q5 = (5.0 + 28.0 * tf2 + 24.0 * tf4 + 6.0 * etaF2 + 8.0 * tf2 * etaF2) * k1_120;
    row.q7 = (-61.0 - 662.0 * tf2 - 1320.0 * tf4 - 720.0 * tf6) * k1_5040;
}

template <class T, class Terms>
inline void TransformInRowSeries(const GkStripConstants& k, const Terms& row, T rechts, T& rechtsOut, T& hochOut) {
    // Latitude and longitude difference from the inverse series in u = x / Nf.
    const T x = rechts - k.falseEastingFrom;
    const T u = x * row.invNf, u2 = u * u;
    const T phi = row.phiF + row.tf * u2 * (row.p2 + u2 * (row.p4 + u2 * (row.p6 + u2 * row.p8)));
    const T l = u * (1.0 + u2 * (row.q3 + u2 * (row.q5 + u2 * row.q7))) * row.invCf + k.deltaLambda;

    // Forward series at the latitude, N = a^2 / (b sqrt(1 + eta^2)).
    T s, c;
    SinCosNear(row.sf, row.cf, phi - row.phiF, s, c);
    const T t = s / c, t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const T eta2 = k.ep2 * c * c, eta4 = eta2 * eta2;
    const T nn = k.nFactor / LaneSqrt(1.0 + eta2);
    const T cl = c * l, cl2 = cl * cl;

    const T r3 = (1.0 - t2 + eta2) * k1_6;
    const T r5 = (5.0 - 18.0 * t2 + t4 + 14.0 * eta2 - 58.0 * t2 * eta2) * k1_120;
    const T r7 = (61.0 - 479.0 * t2 + 179.0 * t4 - t6) * k1_5040;
    rechtsOut = nn * cl * (1.0 + cl2 * (r3 + cl2 * (r5 + cl2 * r7))) + k.falseEastingTo;

    const T h4 = (5.0 - t2 + 9.0 * eta2 + 4.0 * eta4) * k1_24;
    const T h6 = (61.0 - 58.0 * t2 + t4 + 270.0 * eta2 - 330.0 * t2 * eta2) * k1_720;
    const T h8 = (1385.0 - 3111.0 * t2 + 543.0 * t4 - t6) * k1_40320;
    const T arc = k.alpha * (phi + SinSeries(k.ma, s, c));
    hochOut = arc + t * nn * cl2 * (0.5 + cl2 * (h4 + cl2 * (h6 + cl2 * h8)));
}

}  // namespace
}  // namespace mx
