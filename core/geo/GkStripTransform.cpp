/*
 * Derives the constants of one strip change from two central meridians and an ellipsoid, then
 * carries points across with them. The factories hand out an object only after Init() has accepted
 * the meridians, and from then on the constants in k_ are merely read. A single point goes through
 * PrepareRow() and then TransformInRow(), while TransformMany() gives whole blocks to
 * TransformLanes() and finishes the remainder point by point.
 */
#include "core/geo/GkStripTransform.h"

#include <cmath>

#include "core/geo/GkSeries.h"
#include "core/geo/GkStripLanes.h"

namespace mx {
namespace {

// Three degrees make about 1,000,000, so a meridian of 12 degrees gives a false easting of
// 4,000,000 + 500,000 = 4,500,000.
constexpr double kStripPrefix = 333333.3333333333;  // 1 000 000 / 3 per degree
constexpr double kFalseEasting = 500000.0;
constexpr double kRho = 0.017453292519944444;       // degrees to radians, pi to eleven places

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

GkStripTransform GkStripTransform::Reversed() const {
    GkStripTransform t;
    // The result needs no check: the difference only changes its sign, truncation toward zero
    // treats both signs alike, and a_ and b_ already hold the axes Init() settled on.
    t.Init(meridianTo_, meridianFrom_, a_, b_);
    return t;
}

bool GkStripTransform::Init(double meridianFrom, double meridianTo, double a, double b) {
    const double d = meridianFrom - meridianTo;
    // Written as a negation so that NaN is refused too; the bound keeps the cast to long defined.
    if (!(std::fabs(d) < 1e9)) return false;
    const long diff = static_cast<long>(d);  // truncates toward zero
    if (diff != 3 && diff != -3) return false;
    // One zero axis replaces both, so a single given axis is dropped as well.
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
    k_.ep2 = (a2_ - b2_) / b2_;
    n_ = (a - b) / (a + b);
    const double n = n_, n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
    // With equal axes n is 0, so alpha is simply the axis and the sine coefficients below vanish.
    k_.alpha = (a + b) / 2.0 * (1.0 + n2 / 4.0 + n4 / 64.0);
    k_.fp[0] = 3.0 * n / 2.0 - 27.0 * n3 / 32.0 + 269.0 * n5 / 512.0;
    k_.fp[1] = 21.0 * n2 / 16.0 - 55.0 * n4 / 32.0;
    k_.fp[2] = 151.0 * n3 / 96.0 - 417.0 * n5 / 128.0;
    k_.fp[3] = 1097.0 * n4 / 512.0;
    k_.ma[0] = -3.0 * n / 2.0 + 9.0 * n3 / 16.0 - 3.0 * n5 / 32.0;
    k_.ma[1] = 15.0 * n2 / 16.0 - 15.0 * n4 / 32.0;
    k_.ma[2] = -35.0 * n3 / 48.0 + 105.0 * n5 / 256.0;
    k_.ma[3] = 315.0 * n4 / 512.0;
    k_.nFactor = a2_ / b;
    k_.invNFactor = b / a2_;
    k_.invAlpha = 1.0 / k_.alpha;
    k_.falseEastingFrom = meridianFrom * kStripPrefix + kFalseEasting;
    k_.falseEastingTo = meridianTo * kStripPrefix + kFalseEasting;
    // Source minus target: from 9 to 12 degrees this is about -0.05236. Each meridian is converted
    // before subtracting; another order could change the last digit.
    k_.deltaLambda = meridianFrom * kRho - meridianTo * kRho;
    return true;
}

// The series themselves are written once, in core/GkSeries.h, for one point and for the
// several points side by side of TransformMany().
void GkStripTransform::PrepareRow(double hoch, GkRowTerms& row) const {
    // TransformLanes() multiplies by the same reciprocal; dividing by alpha here could round
    // differently and break the promise of identical results.
    const double y = hoch * k_.invAlpha;
    PrepareRowSeries(k_, y, std::sin(y), std::cos(y), row);
}

void GkStripTransform::TransformInRow(const GkRowTerms& row, double rechts, double& rechtsOut,
                                      double& hochOut) const {
    TransformInRowSeries(k_, row, rechts, rechtsOut, hochOut);
}

void GkStripTransform::Transform(double rechts, double hoch, double& rechtsOut, double& hochOut) const {
    GkRowTerms row;
    PrepareRow(hoch, row);
    TransformInRow(row, rechts, rechtsOut, hochOut);
}

bool GkStripTransform::TransformChecked(double rechts, double hoch, double& rechtsOut, double& hochOut) const {
    // A refusal here leaves the outputs untouched, whereas one after the transformation leaves the
    // implausible result in them.
    if (!IsPlausibleGk(rechts, hoch, meridianFrom_)) return false;
    Transform(rechts, hoch, rechtsOut, hochOut);
    return IsPlausibleGk(rechtsOut, hochOut, meridianTo_);
}

void GkStripTransform::TransformMany(const double* rechts, const double* hoch, double* rechtsOut, double* hochOut,
                                     std::size_t n) const {
    // Points of a table or a line rarely share a Hochwert, so each gets its own row
    // terms; four at a time where the processor allows.
    const std::size_t done = TransformLanes(k_, rechts, hoch, rechtsOut, hochOut, n);
    // With n = 10 and eight points done, this loop takes points 8 and 9; with none done it takes
    // them all.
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
    // Both ends count: for a meridian of 12 degrees the Rechtswert may run from 4,000,000 to
    // 5,000,000.
    return std::fabs(rechts - falseEasting) <= 500000.0 && hoch >= 0.0 && hoch <= 10000000.0;
}

}  // namespace mx
