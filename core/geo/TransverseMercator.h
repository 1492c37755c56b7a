// The transverse Mercator projection of an ellipsoid to the accuracy of a few nanometres,
// for the ETRS89/UTM transformation (Gauss–Krüger on Bessel and UTM on GRS80 alike).
//
// What it computes: L. Krüger's series in the third flattening n, taken to n^6 (as given
// by C.F.F. Karney, "Transverse Mercator with an accuracy of a few nanometers", J. Geodesy
// 85 (2011), eqs. 35 and 36): geodetic latitude to conformal latitude and back by
// trigonometric series (after König and Weise), the spherical transverse Mercator of the
// conformal sphere, and the complex series between that and the ellipsoidal projection,
// summed by Clenshaw's recurrence. This is the method of PROJ's own tmerc and utm
// ("Poder/Engsager"); within ±4,000 km of the central meridian its truncation error is
// below 5 nm, so the two agree to far better than 0.1 mm
// (tests/core/UtmTransformTest.cpp compares them).
//
// The strip change between neighbouring Gauss–Krüger strips does not use this: it keeps
// its own series (GkStripTransform.h), whose results the program has always written.
//
// An object holds constants only: any number of threads may use one at once.
#pragma once

namespace mx {

// A point in latitude and longitude, with the sines and cosines that the projections use,
// so that one projection's inverse hands the next its forward without computing them anew.
struct GeoPoint {
    double lat, lon;    // radians; the longitude absolute
    double sLat, cLat;  // sin and cos of lat
    double sDl, cDl;    // sin and cos of lon minus the central meridian of the projection
                        // that made the point or is about to take it
};

class TransverseMercator {
public:
    // Ellipsoid by semi-major axis and inverse flattening; the central meridian in degrees,
    // the scale on it, the false easting and northing in metres.
    TransverseMercator(double a, double inverseFlattening, double centralMeridianDeg, double scale,
                       double falseEasting, double falseNorthing = 0.0);

    // Latitude and longitude in radians (the longitude absolute, not from the meridian).
    void Forward(double lat, double lon, double& easting, double& northing) const;
    void Inverse(double easting, double northing, double& lat, double& lon) const;

    // The same for N points at once (N = 1 or 4); several points side by side keep the
    // processor busy while each waits for its own series. Results identical to N calls
    // of the one-point form with N = 1.
    template <int N>
    void Forward(const GeoPoint* p, double* easting, double* northing) const;
    template <int N>
    void Inverse(const double* easting, const double* northing, GeoPoint* p) const;

    double CentralMeridian() const { return lon0_; }  // radians

private:
    double lon0_, x0_, y0_;
    double qn_, invQn_;                  // scale · rectifying radius, and its reciprocal
    double alpha_[6], beta_[6];          // conformal sphere to projection and back
    double toConformal_[6], toGeodetic_[6];
};

}  // namespace mx
