// AutoCAD DXF drawings in ASCII form.
//
// A drawing is read as a sequence of tags: a group-code line (an integer, blanks around it
// allowed) and a value line. A point is an X tag of group code 10 to 18 or of the extended
// data codes 1010/1011 whose value is a Rechtswert (seven digits before the decimal point,
// the first one the strip's digit) and the next tag of its partner code (20 to 28,
// 1020/1021) within the same entity or header variable. The two value lines of a moved
// point change, and where the point of an arc, circle, ellipse, text or block reference
// moves, its angles and direction vectors turn and its radii stretch as the transformation
// turns and stretches the plane there; every other byte is copied as read, line ends
// included.
#pragma once

#include <string>

#include "core/geo/Georeference.h"
#include "core/io/Problem.h"
#include "core/run/Job.h"

namespace mx {

// Result 0 strip found, 1 cannot be opened, 2 read error, 3 no coordinate before the end;
// the problem says why.
Outcome ProbeDxf(const std::string& path, const FormatParams& params, int& strip);

// What the coordinate system definition of the drawing's geographic location (its first
// GEODATA object that holds one) names, and the line of that definition (0 when there is
// none); Unknown for a drawing without one, or one that cannot be read.
NamedSystem DrawingSystemOf(const std::string& path, long* line = nullptr);

// Result 0 success, 1 a file cannot be opened, 2 read error or stopped by the user; the
// problem says why. Also 1: a point the transformation has no result for (outside the
// datum shift grid), an entity with source coordinates in an object coordinate system of
// its own, or a drawing where nothing moved that holds values of other systems (named
// with their number and first line).
// Values that look like a Rechtswert of the source strip but could not be moved (no
// partner within the entity, a partner that is not a number, a point that is not
// plausible) are left as they are; their number and the first line come back as a
// warning notice, as do those of values of other systems in a drawing that moved.
Outcome TransformDxf(TransformJob& job);

}  // namespace mx
