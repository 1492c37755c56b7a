// A horizontal datum shift grid, such as BeTA2007 (DHDN to ETRS89 for all of Germany) or a
// state's own grid, held in memory. Two file forms are read, told apart by their first
// bytes: NTv2 (.gsb) and PROJ's GeoTIFF grids of horizontal offsets (.tif, as proj-data
// ships them; ShiftGridTiff.cpp).
//
// What it computes: the shift of a latitude/longitude by bilinear interpolation between
// the four nodes around it, in the finest subgrid that contains the point, exactly as
// PROJ's hgridshift does: the same choice of subgrid, the shifts rounded to single
// precision in radians as PROJ keeps them, the same weights; the inverse by PROJ's
// fixed-point iteration to 1e-12 radians. The results agree with PROJ's to far below
// 0.1 mm (tests/core/UtmTransformTest.cpp, tests/core/ShiftGridTest.cpp). The grid is read
// once, by this code, because a per-point lookup through PROJ costs more than the whole
// rest of the transformation.
//
// A file is read header first: the overview, then each subgrid's header, whose extent,
// increments and node count must be numbers that make a grid of at least 2 × 2 nodes and
// fit in the file, before its nodes are read; nothing is read that the headers do not
// promise, and a file much longer than they say is refused.
//
// A point outside every subgrid, or whose interpolation touches a node without a value
// (NaN), has no shift: the lookups then return false and the caller must refuse the point
// (there is no fallback to another method). MissAt() tells which.
//
// A grid is constant once read: any number of threads may use one at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mx {

class ShiftGrid {
public:
    // Reads the grid `nameOrPath` (Locate()). Nothing, with the reason in `why` (naming the
    // file), when it is not there, is not a file, or is neither an NTv2 nor a GeoTIFF grid.
    static std::shared_ptr<const ShiftGrid> Open(const std::string& nameOrPath, std::string& why);

    // Where the grid `nameOrPath` is: a name with a '/' is a path; a name without one is
    // the entry of that name in the current folder when there is one, otherwise the file
    // of that name in PROJ's data folders (PROJ_DATA, the user's folder, the installed data,
    // where Debian's proj-data puts BETA2007.gsb). Empty when there is none.
    static std::string Locate(const std::string& nameOrPath);

    // The file name without its folder ("BETA2007.gsb"), for messages.
    const std::string& Name() const { return name_; }
    const std::string& Path() const { return path_; }

    // Longitudes and latitudes in radians, east positive. Forward: source datum to target
    // datum (DHDN to ETRS89 for BeTA2007); Inverse: back. False where there is no shift.
    bool Forward(double lon, double lat, double& lonOut, double& latOut) const;
    bool Inverse(double lon, double lat, double& lonOut, double& latOut) const;

    // Why Forward() (or Inverse(), `inverse`) has no result at (lon, lat): outside every
    // subgrid, in a gap between the top-level subgrids (within their common outline), or on
    // a node without a usable shift. Covered when it has one.
    enum class Miss { Covered, Outside, Gap, NoShift };
    Miss MissAt(double lon, double lat, bool inverse) const;

    // Whether every point at which `other` has a forward shift has one here too, as far as
    // a look at the nodes here under `other`'s outline proves it: one top-level subgrid
    // holds that outline with a cell to spare, none of its finer subgrids meets it, and its
    // nodes there all have values. False when it cannot be proved so.
    bool CoversWhereShifts(const ShiftGrid& other) const;

    // A box (radians: west, south, east, north) in which Inverse() is proved to have a
    // result at every point, from the nodes alone: the grid has one subgrid, every node has
    // a value, the box keeps farther from the subgrid's edges than the largest shift (so
    // the iteration never leaves it), and the shift's slopes are small enough that the
    // iteration's steps fall below its bound well within its ten steps. False when the
    // grid gives no such proof.
    bool InverseSureBox(double (&box)[4]) const;

    // The outline of the top-level subgrids, degrees (west, south, east, north), for messages.
    std::string CoverText() const;

    // The node spacing of the coarsest top-level subgrid, in square radians (longitude
    // spacing times latitude spacing): what tells a finer grid from a coarser one.
    double TopCellArea() const;

    // How the shift changes across the grid, for bounds on curves through it. Within a
    // cell the interpolated shift is bilinear, so each of its partial derivatives (radians
    // of shift per radian of longitude or latitude) lies between the node differences of
    // the cell's two edges along that direction; `spread[i][j]` is the largest minus the
    // smallest such difference of shift i (0 longitude, 1 latitude) along j (0 longitude,
    // 1 latitude), `largest` the largest of their magnitudes, and
    // `south`/`north` the latitudes (radians) of the cells looked at. Only the cells that
    // meet the box (west, south, east, north; radians) or lie within one cell of it
    // count. Only for a grid of one subgrid, whose shift is continuous everywhere, with a
    // value at every node looked at: false otherwise, and when the box is not a box of
    // numbers.
    struct Slopes {
        double spread[2][2] = {{0, 0}, {0, 0}};
        double largest = 0;
        double south = 0, north = 0;
    };
    bool SlopesOf(double west, double south, double east, double north, Slopes& out) const;

    // One subgrid as a reader delivers it: the extent of its nodes (radians, east
    // positive), the node spacing, at least 2 × 2 nodes from the south-west, west to east,
    // two floats each: the longitude shift (east positive) and the latitude shift, radians.
    // `parent`: the index of the subgrid it refines among those read before it, -1 for a
    // top-level one.
    struct Subgrid {
        double west = 0, south = 0, east = 0, north = 0, resX = 0, resY = 0;
        int width = 0, height = 0;
        std::vector<float> shifts;
        int parent = -1;
        std::vector<int> children;
    };

private:
    const Subgrid* Find(double lon, double lat) const;
    static int Interpolate(const Subgrid& g, double tLam, double tPhi, double& dLam, double& dPhi);
    Miss InverseOf(double lon, double lat, double& lonOut, double& latOut) const;
    Miss MissOfPoint(double lon, double lat) const;

    std::string name_, path_;
    std::vector<Subgrid> subgrids_;
    std::vector<int> roots_;
    double outline_[4] = {0, 0, 0, 0};  // west, south, east, north of the top-level subgrids
};

// The readers of the two file forms (ShiftGrid.cpp, ShiftGridTiff.cpp): the subgrids of the
// open regular file `fd` of `size` bytes, in the file's order; false with the reason (no
// file name: the caller adds it) in `why`.
bool ReadNtv2Grid(int fd, unsigned long long size, std::vector<ShiftGrid::Subgrid>& out, std::string& why);
bool ReadTiffGrid(int fd, const std::string& path, unsigned long long size, std::vector<ShiftGrid::Subgrid>& out,
                  std::string& why);

}  // namespace mx
