// Gauss–Krüger strip-to-strip transformation (3-degree strips).
//
// InitStripTransform() prepares one process-wide state for a run; TransformPoint()
// then moves coordinate pairs from the source to the target strip. TransformPoint()
// only reads the state, so several threads may call it at once between two
// InitStripTransform() calls.
#pragma once

namespace mx {

constexpr double kBesselA = 6377397.15508;
constexpr double kBesselB = 6356078.9629;

// The terms of the transformation that depend on the Hochwert alone (the footpoint
// latitude and the coefficients of the inverse series). Points of one Hochwert, such as
// the pixels of an image row, share them.
struct GkRowTerms {
    double phiF, sf, cf, invCf, tf, invNf;
    double p2, p4, p6, p8, q3, q5, q7;
};

// The transformation state of one run. Copyable, allocation free.
class GkStripTransform {
public:
    // 0 on success; 1 when the meridians are not one strip apart (the truncated
    // difference is neither 3 nor -3), leaving the state exactly as it was.
    int Init(double meridianFrom, double meridianTo, double a, double b);

    // Moves (rechts, hoch) to the target strip. Must follow a successful Init().
    void Transform(double rechts, double hoch, double& rechtsOut, double& hochOut) const;

    // Transform() split in two: PrepareRow() once per Hochwert, then TransformInRow() for
    // each Rechtswert of that Hochwert. The results are identical to Transform()'s.
    void PrepareRow(double hoch, GkRowTerms& row) const;
    void TransformInRow(const GkRowTerms& row, double rechts, double& rechtsOut, double& hochOut) const;

    double MeridianFrom() const { return meridianFrom_; }
    double MeridianTo() const { return meridianTo_; }

private:
    double a_ = 0, b_ = 0;
    double meridianFrom_ = 0, meridianTo_ = 0;
    double a2_ = 0, b2_ = 0;
    double ep2_ = 0;      // second eccentricity squared
    double n_ = 0;        // third flattening
    double alpha_ = 0;    // meridian-arc factor
    double nFactor_ = 0;     // a² / b, the numerator of the radius of curvature
    double invNFactor_ = 0;  // b / a²
    double invAlpha_ = 0;
    // Footpoint (inverse) and meridian-arc (forward) coefficients of sin 2y .. sin 8y.
    double fp_[4] = {0, 0, 0, 0};
    double ma_[4] = {0, 0, 0, 0};
    double falseEastingFrom_ = 0, falseEastingTo_ = 0;
    double deltaLambda_ = 0;
};

// The process-wide state used by every format transformer.
GkStripTransform& StripTransform();

}  // namespace mx

// The run's entry points, on the process-wide state.
int InitStripTransform(double meridianFrom, double meridianTo, double a, double b);
// Always returns 0; the results come through the two output parameters, Rechtswert first.
int TransformPoint(double rechts, double hoch, double& rechtsOut, double& hochOut);
