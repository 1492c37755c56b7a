// How a transformation turns and stretches a small figure around a point: the angle by
// which every direction turns (the difference of the two systems' grid convergence
// there) and the factor by which every length changes (the ratio of the two systems'
// scale there). Both are taken from the transformation itself, from the points one metre
// east, west, north and south of the point, so that they hold for the strip change and
// the move through a datum shift grid alike.
#pragma once

namespace mx {

class Transformation;

struct LocalFrame {
    double turnDegrees = 0;  // counter-clockwise, as drawings measure angles
    double scale = 1;        // target length / source length
};

// The frame at (easting, northing) of the source system; false when the transformation
// has no result for one of the points around it.
bool LocalFrameAt(const Transformation& t, double easting, double northing, LocalFrame& frame);

}  // namespace mx
