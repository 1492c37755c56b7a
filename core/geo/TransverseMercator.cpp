#include "core/geo/TransverseMercator.h"

#include <cmath>

namespace mx {
namespace {

constexpr double kDegree = 0.017453292519943295;  // pi / 180

// sum c[k] sin(2(k+1) x), k = 0..5, by Clenshaw's recurrence, from sin 2x and cos 2x.
inline double SinSeries6(const double c[6], double sin2x, double cos2x) {
    const double m = 2.0 * cos2x;
    double b1 = 0.0, b2 = 0.0;
    for (int k = 5; k >= 0; --k) {
        const double b0 = c[k] + m * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return b1 * sin2x;
}

// The same sum for the complex argument z = 2(xi + i eta): sum c[k] sin((k+1) z), whose
// real part is sum c sin(2j xi) cosh(2j eta) and imaginary part sum c cos(2j xi) sinh(2j eta).
inline void ComplexSinSeries6(const double c[6], double xi, double eta, double& re, double& im) {
    const double s2 = std::sin(2.0 * xi), c2 = std::cos(2.0 * xi);
    const double e2 = std::exp(2.0 * eta), inv = 1.0 / e2;
    const double sh2 = 0.5 * (e2 - inv), ch2 = 0.5 * (e2 + inv);
    // sin z and 2 cos z.
    const double sr = s2 * ch2, si = c2 * sh2;
    const double mr = 2.0 * c2 * ch2, mi = -2.0 * s2 * sh2;
    double b1r = 0.0, b1i = 0.0, b2r = 0.0, b2i = 0.0;
    for (int k = 5; k >= 0; --k) {
        const double b0r = c[k] + (mr * b1r - mi * b1i) - b2r;
        const double b0i = (mr * b1i + mi * b1r) - b2i;
        b2r = b1r;
        b2i = b1i;
        b1r = b0r;
        b1i = b0i;
    }
    re = b1r * sr - b1i * si;
    im = b1r * si + b1i * sr;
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

void TransverseMercator::Forward(double lat, double lon, double& easting, double& northing) const {
    const double chi = lat + SinSeries6(toConformal_, std::sin(2.0 * lat), std::cos(2.0 * lat));
    const double sChi = std::sin(chi), cChi = std::cos(chi);
    const double dl = lon - lon0_;
    const double sL = std::sin(dl), cL = std::cos(dl);
    // The spherical transverse Mercator of the conformal sphere.
    const double xiP = std::atan2(sChi, cChi * cL);
    const double etaP = std::asinh(sL * cChi / std::hypot(sChi, cChi * cL));
    double dXi, dEta;
    ComplexSinSeries6(alpha_, xiP, etaP, dXi, dEta);
    easting = qn_ * (etaP + dEta) + x0_;
    northing = qn_ * (xiP + dXi) + y0_;
}

void TransverseMercator::Inverse(double easting, double northing, double& lat, double& lon) const {
    const double xi = (northing - y0_) * invQn_;
    const double eta = (easting - x0_) * invQn_;
    double dXi, dEta;
    ComplexSinSeries6(beta_, xi, eta, dXi, dEta);
    const double xiP = xi - dXi, etaP = eta - dEta;
    const double sXi = std::sin(xiP), cXi = std::cos(xiP), shEta = std::sinh(etaP);
    const double chi = std::atan2(sXi, std::hypot(shEta, cXi));
    lon = lon0_ + std::atan2(shEta, cXi);
    lat = chi + SinSeries6(toGeodetic_, std::sin(2.0 * chi), std::cos(2.0 * chi));
}

}  // namespace mx
