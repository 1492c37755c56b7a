#include "core/geo/TransverseMercator.h"

#include <cmath>

namespace mx {
namespace {

constexpr double kDegree = 0.017453292519943295;  // pi / 180

// sum c[j] sin(2(j+1) x), j = 0..5, by Clenshaw's recurrence, from sin 2x and cos 2x; for
// N points side by side.
template <int N>
inline void SinSeries6(const double c[6], const double* sin2x, const double* cos2x, double* out) {
    double m[N], b1[N], b2[N];
    for (int k = 0; k < N; ++k) {
        m[k] = 2.0 * cos2x[k];
        b1[k] = b2[k] = 0.0;
    }
    for (int j = 5; j >= 0; --j)
        for (int k = 0; k < N; ++k) {
            const double b0 = c[j] + m[k] * b1[k] - b2[k];
            b2[k] = b1[k];
            b1[k] = b0;
        }
    for (int k = 0; k < N; ++k) out[k] = b1[k] * sin2x[k];
}

// The same sum for the complex argument z = 2(xi + i eta): sum c[j] sin((j+1) z), whose
// real part is sum c sin(2j xi) cosh(2j eta) and imaginary part sum c cos(2j xi) sinh(2j eta).
// Given sin 2xi, cos 2xi, sinh 2eta, cosh 2eta.
template <int N>
inline void ComplexSinSeries6(const double c[6], const double* s2, const double* c2, const double* sh2,
                              const double* ch2, double* re, double* im) {
    double mr[N], mi[N], b1r[N], b1i[N], b2r[N], b2i[N];
    for (int k = 0; k < N; ++k) {
        // 2 cos z.
        mr[k] = 2.0 * c2[k] * ch2[k];
        mi[k] = -2.0 * s2[k] * sh2[k];
        b1r[k] = b1i[k] = b2r[k] = b2i[k] = 0.0;
    }
    for (int j = 5; j >= 0; --j)
        for (int k = 0; k < N; ++k) {
            const double b0r = c[j] + (mr[k] * b1r[k] - mi[k] * b1i[k]) - b2r[k];
            const double b0i = (mr[k] * b1i[k] + mi[k] * b1r[k]) - b2i[k];
            b2r[k] = b1r[k];
            b2i[k] = b1i[k];
            b1r[k] = b0r;
            b1i[k] = b0i;
        }
    for (int k = 0; k < N; ++k) {
        // times sin z.
        const double sr = s2[k] * ch2[k], si = c2[k] * sh2[k];
        re[k] = b1r[k] * sr - b1i[k] * si;
        im[k] = b1r[k] * si + b1i[k] * sr;
    }
}

// sin d and cos d, and sinh d and cosh d, for |d| below a few hundredths: Taylor series,
// exact to double precision there. The corrections they are used for (conformal minus
// geodetic latitude, the series terms of the projection) stay below 0.004.
inline void SinCosSmall(double d, double& s, double& c) {
    const double d2 = d * d;
    s = d * (1.0 - d2 / 6.0 * (1.0 - d2 / 20.0 * (1.0 - d2 / 42.0 * (1.0 - d2 / 72.0))));
    c = 1.0 - d2 / 2.0 * (1.0 - d2 / 12.0 * (1.0 - d2 / 30.0 * (1.0 - d2 / 56.0)));
}

inline void SinhCoshSmall(double d, double& sh, double& ch) {
    const double d2 = d * d;
    sh = d * (1.0 + d2 / 6.0 * (1.0 + d2 / 20.0 * (1.0 + d2 / 42.0 * (1.0 + d2 / 72.0))));
    ch = 1.0 + d2 / 2.0 * (1.0 + d2 / 12.0 * (1.0 + d2 / 30.0 * (1.0 + d2 / 56.0)));
}

}  // namespace

TransverseMercator::TransverseMercator(double a, double inverseFlattening, double centralMeridianDeg, double scale,
                                       double falseEasting, double falseNorthing)
    : lon0_(centralMeridianDeg * kDegree), x0_(falseEasting), y0_(falseNorthing) {
    const double f = 1.0 / inverseFlattening;
    const double n = f / (2.0 - f);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    const double rectifying = a / (1.0 + n) * (1.0 + n2 / 4.0 + n4 / 64.0 + n6 / 256.0);
    qn_ = scale * rectifying;
    invQn_ = 1.0 / qn_;

    alpha_[0] = n / 2 - 2 * n2 / 3 + 5 * n3 / 16 + 41 * n4 / 180 - 127 * n5 / 288 + 7891 * n6 / 37800;
    alpha_[1] = 13 * n2 / 48 - 3 * n3 / 5 + 557 * n4 / 1440 + 281 * n5 / 630 - 1983433 * n6 / 1935360;
    alpha_[2] = 61 * n3 / 240 - 103 * n4 / 140 + 15061 * n5 / 26880 + 167603 * n6 / 181440;
    alpha_[3] = 49561 * n4 / 161280 - 179 * n5 / 168 + 6601661 * n6 / 7257600;
    alpha_[4] = 34729 * n5 / 80640 - 3418889 * n6 / 1995840;
    alpha_[5] = 212378941 * n6 / 319334400;

    beta_[0] = n / 2 - 2 * n2 / 3 + 37 * n3 / 96 - n4 / 360 - 81 * n5 / 512 + 96199 * n6 / 604800;
    beta_[1] = n2 / 48 + n3 / 15 - 437 * n4 / 1440 + 46 * n5 / 105 - 1118711 * n6 / 3870720;
    beta_[2] = 17 * n3 / 480 - 37 * n4 / 840 - 209 * n5 / 4480 + 5569 * n6 / 90720;
    beta_[3] = 4397 * n4 / 161280 - 11 * n5 / 504 - 830251 * n6 / 7257600;
    beta_[4] = 4583 * n5 / 161280 - 108847 * n6 / 3991680;
    beta_[5] = 20648693 * n6 / 638668800;

    toConformal_[0] = -2 * n + 2 * n2 / 3 + 4 * n3 / 3 - 82 * n4 / 45 + 32 * n5 / 45 + 4642 * n6 / 4725;
    toConformal_[1] = 5 * n2 / 3 - 16 * n3 / 15 - 13 * n4 / 9 + 904 * n5 / 315 - 1522 * n6 / 945;
    toConformal_[2] = -26 * n3 / 15 + 34 * n4 / 21 + 8 * n5 / 5 - 12686 * n6 / 2835;
    toConformal_[3] = 1237 * n4 / 630 - 12 * n5 / 5 - 24832 * n6 / 14175;
    toConformal_[4] = -734 * n5 / 315 + 109598 * n6 / 31185;
    toConformal_[5] = 444337 * n6 / 155925;

    toGeodetic_[0] = 2 * n - 2 * n2 / 3 - 2 * n3 + 116 * n4 / 45 + 26 * n5 / 45 - 2854 * n6 / 675;
    toGeodetic_[1] = 7 * n2 / 3 - 8 * n3 / 5 - 227 * n4 / 45 + 2704 * n5 / 315 + 2323 * n6 / 945;
    toGeodetic_[2] = 56 * n3 / 15 - 136 * n4 / 35 - 1262 * n5 / 105 + 73814 * n6 / 2835;
    toGeodetic_[3] = 4279 * n4 / 630 - 332 * n5 / 35 - 399572 * n6 / 14175;
    toGeodetic_[4] = 4174 * n5 / 315 - 144838 * n6 / 6237;
    toGeodetic_[5] = 601676 * n6 / 22275;
}

// The sines and cosines of the multiple angles come from those of the angles themselves
// (and the hyperbolic functions from one another): forwards a point costs one arc tangent
// and one logarithm, backwards one sine/cosine pair, one exponential and two arc tangents.
template <int N>
void TransverseMercator::Forward(const GeoPoint* p, double* easting, double* northing) const {
    double s2[N], c2[N], d[N], sChi[N], u[N], r2[N], q[N], cq[N];
    for (int k = 0; k < N; ++k) {
        s2[k] = 2.0 * p[k].sLat * p[k].cLat;
        c2[k] = (p[k].cLat - p[k].sLat) * (p[k].cLat + p[k].sLat);
    }
    // Conformal latitude chi = lat + d.
    SinSeries6<N>(toConformal_, s2, c2, d);
    double xiP[N], etaP[N], a2[N], b2[N], sh2[N], ch2[N];
    for (int k = 0; k < N; ++k) {
        double sD, cD;
        SinCosSmall(d[k], sD, cD);
        sChi[k] = p[k].sLat * cD + p[k].cLat * sD;
        const double cChi = p[k].cLat * cD - p[k].sLat * sD;
        // The spherical transverse Mercator of the conformal sphere: xi' = atan2(sin chi,
        // cos chi cos l), sinh eta' = q.
        u[k] = cChi * p[k].cDl;
        r2[k] = sChi[k] * sChi[k] + u[k] * u[k];
        q[k] = p[k].sDl * cChi / std::sqrt(r2[k]);
        cq[k] = std::sqrt(1.0 + q[k] * q[k]);
        a2[k] = 2.0 * sChi[k] * u[k] / r2[k];
        b2[k] = (u[k] - sChi[k]) * (u[k] + sChi[k]) / r2[k];
        sh2[k] = 2.0 * q[k] * cq[k];
        ch2[k] = 1.0 + 2.0 * q[k] * q[k];
    }
    for (int k = 0; k < N; ++k) {
        xiP[k] = std::atan2(sChi[k], u[k]);
        const double aq = std::fabs(q[k]);
        etaP[k] = std::copysign(std::log1p(aq + aq * aq / (1.0 + cq[k])), q[k]);  // asinh q
    }
    double dXi[N], dEta[N];
    ComplexSinSeries6<N>(alpha_, a2, b2, sh2, ch2, dXi, dEta);
    for (int k = 0; k < N; ++k) {
        easting[k] = qn_ * (etaP[k] + dEta[k]) + x0_;
        northing[k] = qn_ * (xiP[k] + dXi[k]) + y0_;
    }
}

template <int N>
void TransverseMercator::Inverse(const double* easting, const double* northing, GeoPoint* p) const {
    double sXi[N], cXi[N], shEta[N], chEta[N], s2[N], c2[N], sh2[N], ch2[N];
    for (int k = 0; k < N; ++k) {
        const double xi = (northing[k] - y0_) * invQn_;
        const double eta = (easting[k] - x0_) * invQn_;
        sXi[k] = std::sin(xi);
        cXi[k] = std::cos(xi);
        const double e = std::exp(eta), ie = 1.0 / e;
        shEta[k] = 0.5 * (e - ie);
        chEta[k] = 0.5 * (e + ie);
        s2[k] = 2.0 * sXi[k] * cXi[k];
        c2[k] = (cXi[k] - sXi[k]) * (cXi[k] + sXi[k]);
        sh2[k] = 2.0 * shEta[k] * chEta[k];
        ch2[k] = shEta[k] * shEta[k] + chEta[k] * chEta[k];
    }
    double dXi[N], dEta[N];
    ComplexSinSeries6<N>(beta_, s2, c2, sh2, ch2, dXi, dEta);
    double sXiP[N], h[N], inv[N], a2[N], b2[N];
    for (int k = 0; k < N; ++k) {
        // xi' = xi - dXi, eta' = eta - dEta.
        double s, c, sh, ch;
        SinCosSmall(dXi[k], s, c);
        SinhCoshSmall(dEta[k], sh, ch);
        sXiP[k] = sXi[k] * c - cXi[k] * s;
        const double cXiP = cXi[k] * c + sXi[k] * s;
        const double shEtaP = shEta[k] * ch - chEta[k] * sh;
        // The longitude from the meridian: tan l = sinh eta' / cos xi'.
        const double h2 = shEtaP * shEtaP + cXiP * cXiP;
        h[k] = std::sqrt(h2);
        p[k].sDl = shEtaP / h[k];
        p[k].cDl = cXiP / h[k];
        p[k].lon = std::atan2(shEtaP, cXiP);
        // Conformal latitude chi: tan chi = sin xi' / hypot(sinh eta', cos xi').
        inv[k] = 1.0 / (sXiP[k] * sXiP[k] + h2);
        a2[k] = 2.0 * sXiP[k] * h[k] * inv[k];
        b2[k] = (h2 - sXiP[k] * sXiP[k]) * inv[k];
    }
    double d[N];
    SinSeries6<N>(toGeodetic_, a2, b2, d);
    for (int k = 0; k < N; ++k) {
        const double r = std::sqrt(inv[k]);
        const double sChi = sXiP[k] * r, cChi = h[k] * r;
        p[k].lon += lon0_;
        p[k].lat = std::atan2(sXiP[k], h[k]) + d[k];
        double sD, cD;
        SinCosSmall(d[k], sD, cD);
        p[k].sLat = sChi * cD + cChi * sD;
        p[k].cLat = cChi * cD - sChi * sD;
    }
}

template void TransverseMercator::Forward<1>(const GeoPoint*, double*, double*) const;
template void TransverseMercator::Forward<4>(const GeoPoint*, double*, double*) const;
template void TransverseMercator::Inverse<1>(const double*, const double*, GeoPoint*) const;
template void TransverseMercator::Inverse<4>(const double*, const double*, GeoPoint*) const;

void TransverseMercator::Forward(double lat, double lon, double& easting, double& northing) const {
    GeoPoint p;
    p.lat = lat;
    p.lon = lon;
    p.sLat = std::sin(lat);
    p.cLat = std::cos(lat);
    p.sDl = std::sin(lon - lon0_);
    p.cDl = std::cos(lon - lon0_);
    Forward<1>(&p, &easting, &northing);
}

void TransverseMercator::Inverse(double easting, double northing, double& lat, double& lon) const {
    GeoPoint p;
    Inverse<1>(&easting, &northing, &p);
    lat = p.lat;
    lon = p.lon;
}

}  // namespace mx
