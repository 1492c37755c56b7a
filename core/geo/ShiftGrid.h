// A horizontal datum shift grid in the NTv2 format (.gsb), such as BeTA2007 (DHDN to
// ETRS89 for all of Germany) or a state's own grid, held in memory.
//
// What it computes: the shift of a latitude/longitude by bilinear interpolation between
// the four nodes around it, in the finest subgrid that contains the point, exactly as
// PROJ's hgridshift does: the same choice of subgrid, the shifts rounded to single
// precision in radians as PROJ keeps them, the same weights; the inverse by PROJ's
// fixed-point iteration to 1e-12 radians. The results agree with PROJ's to far below
// 0.1 mm (tests/core/UtmTransformTest.cpp). The grid is read once, by this code, because a
// per-point lookup through PROJ costs more than the whole rest of the transformation.
//
// A point outside every subgrid has no shift: the lookups then return false and the
// caller must refuse the point (there is no fallback to another method).
//
// A grid is constant once read: any number of threads may use one at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mx {

class ShiftGrid {
public:
    // Reads the grid `nameOrPath`: a path when it contains a '/', otherwise a file name looked
    // up in PROJ's search path for its data files (where Debian's proj-data puts
    // BETA2007.gsb). Nothing, with the reason in `why`, when it is not there or not NTv2.
    static std::shared_ptr<const ShiftGrid> Open(const std::string& nameOrPath, std::string& why);

    // The full path of a grid file by the rule above; empty when there is none.
    static std::string Locate(const std::string& nameOrPath);

    // The file name without its folder ("BETA2007.gsb"), for messages.
    const std::string& Name() const { return name_; }
    const std::string& Path() const { return path_; }

    // Longitudes and latitudes in radians, east positive. Forward: source datum to target
    // datum (DHDN to ETRS89 for BeTA2007); Inverse: back. False outside the grid.
    bool Forward(double lon, double lat, double& lonOut, double& latOut) const;
    bool Inverse(double lon, double lat, double& lonOut, double& latOut) const;

    // The outline of the top-level subgrids, degrees (west, south, east, north), for messages.
    std::string CoverText() const;

    // How the shift changes across the grid, for bounds on curves through it. Within a
    // cell the interpolated shift is bilinear, so each of its partial derivatives (radians
    // of shift per radian of longitude or latitude) lies between the node differences of
    // the cell's two edges along that direction; `spread[i][j]` is the largest minus the
    // smallest such difference of shift i (0 longitude, 1 latitude) along j (0 longitude,
    // 1 latitude), `largest` the largest of their magnitudes, and
    // `south`/`north` the latitudes (radians) of the cells looked at. Only the cells that
    // meet the box (west, south, east, north; radians) or lie within one cell of it
    // count. Only for a grid of one subgrid, whose shift is continuous everywhere: false
    // otherwise, and when the box is not a box of numbers.
    struct Slopes {
        double spread[2][2] = {{0, 0}, {0, 0}};
        double largest = 0;
        double south = 0, north = 0;
    };
    bool SlopesOf(double west, double south, double east, double north, Slopes& out) const;

private:
    struct Subgrid {
        double west, south, east, north, resX, resY;
        int width, height;
        std::vector<float> shifts;  // per node from the south-west, west to east: lon, lat (radians)
        std::vector<int> children;
    };

    const Subgrid* Find(double lon, double lat) const;
    static bool Interpolate(const Subgrid& g, double tLam, double tPhi, double& dLam, double& dPhi);

    std::string name_, path_;
    std::vector<Subgrid> subgrids_;
    std::vector<int> roots_;
};

}  // namespace mx
