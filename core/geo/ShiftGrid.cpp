/*
 * Reads an NTv2 file into a tree of subgrids and shifts points by the nodes around them. Open()
 * finds the file, settles its byte order and turns each subgrid into radians with east positive,
 * its nodes stored from west to east. The subgrids lie in one vector, and roots_ and the children
 * lists refer to them by index. Forward() and Inverse() let Find() pick the subgrid and
 * Interpolate() blend its four nodes; Inverse() repeats this until the estimate settles.
 * SlopesOf() measures how the stored shifts differ from node to node.
 */
#include "core/geo/ShiftGrid.h"

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

#include <proj.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace mx {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSecondToRadian = (kPi / 180.0) / 3600.0;
constexpr double kDegree = kPi / 180.0;
constexpr int kRecord = 16;  // an NTv2 header record: 8 bytes of key, 8 of value
// The overview header and each subgrid header have this length: 11 records of 16 bytes, 176 in
// all.
constexpr int kHeaderRecords = 11;

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Byte order of the file: NTv2 files are written in either; the record count of the
// overview header (11) tells which.
struct Reader {
    // Only a reference, so the string must outlive the reader.
    const std::string& bytes;
    bool swap = false;

    // Get() and KeyIs() do no bounds check of their own; callers ask here first for the whole
    // range they are about to read.
    bool Has(size_t offset, size_t n) const { return offset + n <= bytes.size(); }
    // Copies through a byte array because the offset need not be aligned for T, and because the
    // bytes can be reversed there before they become a value.
    template <class T>
    T Get(size_t offset) const {
        unsigned char b[sizeof(T)];
        std::memcpy(b, bytes.data() + offset, sizeof(T));
        if (swap)
            for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v;
    }
    // Compares only as many characters as `key` has, so padding after the name in the file does
    // not matter.
    bool KeyIs(size_t record, const char* key) const {
        return std::strncmp(bytes.data() + record, key, std::strlen(key)) == 0;
    }
};

}  // namespace

std::string ShiftGrid::Locate(const std::string& nameOrPath) {
    if (nameOrPath.empty()) return std::string();
    if (nameOrPath.find('/') != std::string::npos) return IsFile(nameOrPath) ? nameOrPath : std::string();
    // PROJ's search path: PROJ_DATA (or PROJ_LIB), the user's folder, the installed data.
    const PJ_INFO info = proj_info();
    std::istringstream paths(info.searchpath ? info.searchpath : "");
    std::string dir;
    // The folders are tried in PROJ's order and the first regular file of that name wins.
    while (std::getline(paths, dir, ':')) {
        // An empty entry would otherwise turn the name into a path at the root folder.
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + nameOrPath;
        if (IsFile(candidate)) return candidate;
    }
    return std::string();
}

std::shared_ptr<const ShiftGrid> ShiftGrid::Open(const std::string& nameOrPath, std::string& why) {
    const std::string path = Locate(nameOrPath);
    if (path.empty()) {
        why = nameOrPath.find('/') != std::string::npos
                  ? FormatC(Tr("the grid file %s does not exist"), nameOrPath.c_str())
                  : FormatC(Tr("the grid %s is not installed (not found in PROJ's data folders)"), nameOrPath.c_str());
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream neither good nor at its end.
    if (!in.good() && !in.eof()) {
        why = FormatC(Tr("the grid file %s cannot be read"), path.c_str());
        return nullptr;
    }
    auto grid = std::make_shared<ShiftGrid>();
    grid->path_ = path;
    const size_t slash = path.find_last_of('/');
    grid->name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    // Sets the reason and yields the null result in one step, so each check below can simply
    // return it.
    const auto bad = [&](const std::string& what) {
        why = FormatC(Tr("the grid file %s is not an NTv2 grid: %s"), path.c_str(), what.c_str());
        return nullptr;
    };

    Reader r{bytes};
    if (!r.Has(0, kHeaderRecords * kRecord) || !r.KeyIs(0, "NUM_OREC")) return bad(Tr("no NTv2 header"));
    // The first try assumes the machine's own byte order. In the other order 11 reads as
    // 184549376, so the bytes are swapped and the count is tested again; if it still is not 11,
    // neither order fits.
    if (r.Get<int32_t>(8) != kHeaderRecords) r.swap = true;
    if (r.Get<int32_t>(8) != kHeaderRecords) return bad(Tr("unexpected header length"));
    if (!r.KeyIs(3 * kRecord, "GS_TYPE") || std::strncmp(bytes.data() + 3 * kRecord + 8, "SECONDS", 7) != 0)
        return bad(Tr("only shifts in seconds are supported"));
    // Record 2, counted from 0, has its value at byte 40. The limit below stops a damaged count
    // before the loop relies on it.
    const int32_t count = r.Get<int32_t>(2 * kRecord + 8);
    if (count <= 0 || count > 100000) return bad(Tr("unexpected number of subgrids"));

    // Keys are the raw eight bytes, padding included, so a parent's name must match byte for byte.
    std::map<std::string, int> byName;
    size_t at = kHeaderRecords * kRecord;
    for (int32_t s = 0; s < count; ++s) {
        if (!r.Has(at, kHeaderRecords * kRecord) || !r.KeyIs(at, "SUB_NAME")) return bad(Tr("subgrid header missing"));
        // Keeps the start of this header, since `at` moves on to the nodes while fields are still
        // read relative to it.
        const size_t header = at;
        const auto value = [&](int record) { return r.Get<double>(header + record * kRecord + 8); };
        Subgrid g;
        // Latitudes and longitudes in seconds; longitudes positive west.
        g.south = value(4) * kSecondToRadian;
        g.north = value(5) * kSecondToRadian;
        // The sign change makes east positive: a limit at 15 degrees east stands in the file as
        // -54000 seconds and becomes +54000 before the conversion.
        g.east = -value(6) * kSecondToRadian;
        g.west = -value(7) * kSecondToRadian;
        g.resY = value(8) * kSecondToRadian;
        g.resX = value(9) * kSecondToRadian;
        // Negating the whole condition also refuses NaN in any field. The lower limit on the
        // spacings keeps the divisions below away from zero.
        if (!(std::fabs(g.west) <= 4 * kPi && std::fabs(g.east) <= 4 * kPi && std::fabs(g.north) <= kPi &&
              std::fabs(g.south) <= kPi && g.west < g.east && g.south < g.north && g.resX > 1e-10 && g.resY > 1e-10))
            return bad(Tr("inconsistent extent"));
        // Adding 0.5 before the cut to int rounds the number of intervals, and the 1 turns
        // intervals into nodes: 10 intervals give 11.5, hence 11 nodes.
        g.width = static_cast<int>(std::fabs((g.east - g.west) / g.resX + 0.5) + 1);
        g.height = static_cast<int>(std::fabs((g.north - g.south) / g.resY + 0.5) + 1);
        const uint32_t nodes = r.Get<uint32_t>(header + 10 * kRecord + 8);
        // Multiplied in 64 bits, so that a large product cannot wrap round and match by accident.
        if (static_cast<uint64_t>(g.width) * g.height != nodes) return bad(Tr("node count does not match the extent"));
        at += kHeaderRecords * kRecord;
        // Comes before the shifts are allocated, so a count larger than the file can hold does not
        // claim memory.
        if (!r.Has(at, static_cast<size_t>(nodes) * 16)) return bad(Tr("truncated"));
        // Nodes run from the south-east corner westwards, row by row northwards: four
        // floats each (latitude shift, longitude shift, and their accuracies), seconds.
        g.shifts.resize(static_cast<size_t>(nodes) * 2);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                // Mirrors the column: in a row five nodes wide, x = 0 in the west reads the file's
                // column 4.
                const size_t node = at + 16 * (static_cast<size_t>(y) * g.width + (g.width - 1 - x));
                const float latS = r.Get<float>(node), lonS = r.Get<float>(node + 4);
                float* out = &g.shifts[2 * (static_cast<size_t>(y) * g.width + x)];
                // Longitude goes first in memory although latitude is first in the file, and its
                // sign turns because the file counts west as positive. The rounding to float
                // happens after the conversion to radians; rounding earlier would give other last
                // digits.
                out[0] = -static_cast<float>(lonS * kSecondToRadian);
                out[1] = static_cast<float>(latS * kSecondToRadian);
            }
        at += static_cast<size_t>(nodes) * 16;

        const std::string subName(bytes.data() + header + 8, 8);
        const std::string parent(bytes.data() + header + kRecord + 8, 8);
        const int index = static_cast<int>(grid->subgrids_.size());
        grid->subgrids_.push_back(std::move(g));
        // Only subgrids already read can be found, so a child has a higher index than its parent
        // and the tree has no cycles. One whose parent has not come before it becomes a root.
        // Links are indices because the vector may move its elements as it grows.
        const auto p = byName.find(parent);
        if (p == byName.end())
            grid->roots_.push_back(index);
        else
            grid->subgrids_[p->second].children.push_back(index);
        byName[subName] = index;
    }
    return grid;
}

namespace {

// Edges count as inside. A longitude beyond an edge is moved by one full turn at most: for an
// extent of 170 to 190 degrees, -175 becomes 185 and lies inside.
bool InExtent(double lon, double lat, double west, double south, double east, double north) {
    if (!(lat >= south && lat <= north)) return false;
    if (lon < west)
        lon += 2 * kPi;
    else if (lon > east)
        lon -= 2 * kPi;
    return lon >= west && lon <= east;
}

}  // namespace

const ShiftGrid::Subgrid* ShiftGrid::Find(double lon, double lat) const {
    // Roots are tried in file order and the first that holds the point decides; later ones are not
    // compared.
    for (int root : roots_) {
        const Subgrid* g = &subgrids_[root];
        if (!InExtent(lon, lat, g->west, g->south, g->east, g->north)) continue;
        // The finest subgrid that holds the point.
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (int c : g->children) {
                const Subgrid& child = subgrids_[c];
                if (InExtent(lon, lat, child.west, child.south, child.east, child.north)) {
                    g = &child;
                    deeper = true;
                    // The loop still walks the old subgrid's children while g already points to
                    // the child, so it has to stop here; the next round starts on the child's own
                    // list.
                    break;
                }
            }
        }
        return g;
    }
    return nullptr;
}

// (tLam, tPhi): the point from the subgrid's south-west corner, radians.
bool ShiftGrid::Interpolate(const Subgrid& g, double tLam, double tPhi, double& dLam, double& dPhi) {
    constexpr double kEdge = 1e-11;  // a point this close past the last node still counts
    // From here on the unit is one cell: 2.25 means a quarter of the way from node 2 to node 3.
    tLam /= g.resX;
    tPhi /= g.resY;
    if (!std::isfinite(tLam) || !std::isfinite(tPhi)) return false;
    // The clamp keeps the conversion to int in range for points far away; the bounds tests below
    // then refuse them.
    int ix = static_cast<int>(std::lround(std::floor(std::fmax(std::fmin(tLam, 1e9), -1e9))));
    int iy = static_cast<int>(std::lround(std::floor(std::fmax(std::fmin(tPhi, 1e9), -1e9))));
    double fx = tLam - ix, fy = tPhi - iy;
    // Rounding may put a point on the west edge just before node 0. At -1e-12 the floor is -1 and
    // fx is nearly 1, so it is taken as node 0 exactly; anything farther out is refused.
    if (ix < 0) {
        if (ix != -1 || fx <= 1 - kEdge) return false;
        ix = 0;
        fx = 0;
    } else if (ix + 1 >= g.width) {
        // A point on the last column has no neighbour to the east. With five columns, 4.0 gives ix
        // = 4 and fx = 0, which becomes ix = 3 and fx = 1: the same node, reached from its western
        // cell.
        if (ix + 1 != g.width || fx >= kEdge) return false;
        --ix;
        fx = 1;
    }
    // The rows follow the same rule at the south and north edges.
    if (iy < 0) {
        if (iy != -1 || fy <= 1 - kEdge) return false;
        iy = 0;
        fy = 0;
    } else if (iy + 1 >= g.height) {
        if (iy + 1 != g.height || fy >= kEdge) return false;
        --iy;
        fy = 1;
    }
    const float* p00 = &g.shifts[2 * (static_cast<size_t>(iy) * g.width + ix)];
    const float* p10 = p00 + 2;
    const float* p01 = p00 + 2 * static_cast<size_t>(g.width);
    const float* p11 = p01 + 2;
    // The weights add up to 1. With fx = 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375 and 0.125,
    // in the order m00, m10, m01, m11.
    const double m00 = (1 - fx) * (1 - fy), m10 = fx * (1 - fy), m01 = (1 - fx) * fy, m11 = fx * fy;
    dLam = m00 * p00[0] + m10 * p10[0] + m01 * p01[0] + m11 * p11[0];
    dPhi = m00 * p00[1] + m10 * p10[1] + m01 * p01[1] + m11 * p11[1];
    return true;
}

bool ShiftGrid::Forward(double lon, double lat, double& lonOut, double& latOut) const {
    const Subgrid* g = Find(lon, lat);
    double dLam, dPhi;
    // The outputs stay untouched when there is no subgrid or no shift for the point.
    if (!g || !Interpolate(*g, lon - g->west, lat - g->south, dLam, dPhi)) return false;
    lonOut = lon + dLam;
    latOut = lat + dPhi;
    return true;
}

bool ShiftGrid::Inverse(double lon, double lat, double& lonOut, double& latOut) const {
    // The point p whose forward shift lands on (lon, lat): p = q - shift(p), iterated from
    // p = q - shift(q) until the step is below 1e-12 radians (6 micrometres).
    const Subgrid* g = Find(lon, lat);
    if (!g) return false;
    // b is the given point and t the running estimate, both measured from the current subgrid's
    // south-west corner.
    double bLam = lon - g->west, bPhi = lat - g->south;
    double dLam, dPhi;
    if (!Interpolate(*g, bLam, bPhi, dLam, dPhi)) return false;
    double tLam = bLam - dLam, tPhi = bPhi - dPhi;
    for (int i = 0; i < 10; ++i) {
        if (!Interpolate(*g, tLam, tPhi, dLam, dPhi)) {
            // The estimate left this subgrid: go on in the one that holds it.
            const double pLam = tLam + g->west, pPhi = tPhi + g->south;
            const Subgrid* other = Find(pLam, pPhi);
            // If the search returns the subgrid that has just failed, another round would fail the
            // same way.
            if (!other || other == g) return false;
            g = other;
            // A new subgrid has a new corner, so the estimate and the given point are both
            // measured afresh; mixing the two corners would spoil the difference below. The change
            // uses up one of the ten rounds.
            tLam = pLam - g->west;
            tPhi = pPhi - g->south;
            bLam = lon - g->west;
            bPhi = lat - g->south;
            continue;
        }
        // How far the estimate, once shifted forward, misses the given point. Subtracting it sets
        // t to b minus the shift at the old t.
        const double difLam = tLam + dLam - bLam, difPhi = tPhi + dPhi - bPhi;
        tLam -= difLam;
        tPhi -= difPhi;
        // Compares squares, 1e-24 being 1e-12 squared. The last correction has already been
        // applied to the result.
        if (difLam * difLam + difPhi * difPhi <= 1e-24) {
            lonOut = tLam + g->west;
            latOut = tPhi + g->south;
            return true;
        }
    }
    // Ten rounds without settling count as failure, and the outputs stay unwritten.
    return false;
}

bool ShiftGrid::SlopesOf(double west, double south, double east, double north, Slopes& out) const {
    out = Slopes();
    if (subgrids_.size() != 1 || roots_.size() != 1) return false;
    const Subgrid& g = subgrids_[0];
    // A difference needs two nodes in each direction.
    if (g.width < 2 || g.height < 2) return false;
    // The negated form also refuses a box with NaN in it.
    if (!(west <= east && south <= north)) return false;
    // The node columns and rows of the cells within one cell of the box.
    auto nodeIndex = [](double v, int last) {
        return static_cast<int>(std::clamp(std::floor(v), 0.0, static_cast<double>(last)));
    };
    // The -1 and +2 add one cell on each side. A box from column 3.4 to 5.6 touches cells 3 to 5;
    // floor(2.4) and floor(7.6) give nodes 2 to 7, which bound cells 2 to 6.
    const int x0 = nodeIndex((west - g.west) / g.resX - 1, g.width - 1);
    const int x1 = nodeIndex((east - g.west) / g.resX + 2, g.width - 1);
    const int y0 = nodeIndex((south - g.south) / g.resY - 1, g.height - 1);
    const int y1 = nodeIndex((north - g.south) / g.resY + 2, g.height - 1);
    double lo[2][2], hi[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            // Starting from infinities lets the first difference set both limits, and shows
            // afterwards whether there was one at all.
            lo[i][j] = INFINITY;
            hi[i][j] = -INFINITY;
        }
    auto add = [&](int i, int j, double d) {
        lo[i][j] = std::min(lo[i][j], d);
        hi[i][j] = std::max(hi[i][j], d);
    };
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float* p = &g.shifts[2 * (static_cast<size_t>(y) * g.width + x)];
            for (int i = 0; i < 2; ++i) {
                // Each node is paired with its eastern and northern neighbours, and only inside
                // the chosen range, so an edge is counted once.
                if (x + 1 <= x1) add(i, 0, (static_cast<double>(p[2 + i]) - p[i]) / g.resX);
                if (y + 1 <= y1) add(i, 1, (static_cast<double>(p[2 * g.width + i]) - p[i]) / g.resY);
            }
        }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            // Still infinite when the clamped range is a single column or row, as for a box far
            // outside the grid; there is then no slope to report.
            if (!(std::isfinite(lo[i][j]) && std::isfinite(hi[i][j]))) return false;
            out.spread[i][j] = hi[i][j] - lo[i][j];
            out.largest = std::max({out.largest, std::fabs(lo[i][j]), std::fabs(hi[i][j])});
        }
    // These are the latitudes of the outer node rows used, not those of the box asked for.
    out.south = g.south + y0 * g.resY;
    out.north = g.south + y1 * g.resY;
    return true;
}

std::string ShiftGrid::CoverText() const {
    std::string out;
    for (int root : roots_) {
        const Subgrid& g = subgrids_[root];
        char buf[128];
        // A translation must keep the order of the arguments: the separator as text, then four
        // numbers. The separator is empty before the first root, and text beyond the buffer is cut
        // off.
        std::snprintf(buf, sizeof buf, Tr("%s%.4g to %.4g degrees east, %.4g to %.4g degrees north"),
                      out.empty() ? "" : "; ", g.west / kDegree, g.east / kDegree, g.south / kDegree,
                      g.north / kDegree);
        out += buf;
    }
    return out;
}

}  // namespace mx
