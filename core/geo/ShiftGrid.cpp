#include "core/geo/ShiftGrid.h"

#include "core/geo/GridSystems.h"

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

#include <fcntl.h>
#include <proj.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

namespace mx {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSecondToRadian = (kPi / 180.0) / 3600.0;
constexpr double kDegree = kPi / 180.0;
constexpr size_t kRecord = 16;  // an NTv2 header record: 8 bytes of key, 8 of value
constexpr size_t kHeaderRecords = 11;
constexpr size_t kHeaderBytes = kHeaderRecords * kRecord;
constexpr size_t kNodeBytes = 16;  // four floats: latitude and longitude shift, their accuracies
// What may follow the last subgrid: the END record and some padding. A file longer than
// that is not the grid its headers describe.
constexpr unsigned long long kMaxTrailer = 1 << 20;
// Nodes per direction, and in all: far beyond any real grid (BeTA2007 has 6,000 nodes,
// Canada's national grid with its 114 subgrids 1.2 million), small enough for int.
constexpr double kMaxNodesPerSide = 1e7;
constexpr unsigned long long kMaxNodes = 1ull << 28;

bool PRead(int fd, void* out, size_t n, unsigned long long offset) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<unsigned long long>(got);
    }
    return true;
}

// The records of one NTv2 header (overview or subgrid) in the file's byte order: NTv2
// files are written in either; the record count of the overview header (11) tells which.
struct Header {
    char bytes[kHeaderBytes];
    bool swap = false;

    template <class T>
    T Value(size_t record) const {
        unsigned char b[sizeof(T)];
        std::memcpy(b, bytes + record * kRecord + 8, sizeof(T));
        if (swap)
            for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
        T v;
        std::memcpy(&v, b, sizeof(T));
        return v;
    }
    // The key of a record, without the blanks or NULs that pad it to 8 bytes.
    std::string Key(size_t record) const { return Trimmed(bytes + record * kRecord, 8); }
    std::string Text(size_t record) const { return Trimmed(bytes + record * kRecord + 8, 8); }
    static std::string Trimmed(const char* p, size_t n) {
        std::string s(p, n);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        return s;
    }
};

// The first of `keys` that a header does not have where it should, or null.
const char* WrongKey(const Header& h, std::initializer_list<const char*> keys) {
    size_t record = 0;
    for (const char* key : keys) {
        if (h.Key(record) != key) return key;
        ++record;
    }
    return nullptr;
}

// The overview header of an NTv2 file, its byte order found from its record count.
bool ReadOverview(int fd, unsigned long long size, Header& overview, std::string& why) {
    if (size < kHeaderBytes || !PRead(fd, overview.bytes, kHeaderBytes, 0) || overview.Key(0) != "NUM_OREC") {
        why = Tr("no NTv2 header");
        return false;
    }
    if (overview.Value<int32_t>(0) != static_cast<int32_t>(kHeaderRecords)) overview.swap = true;
    if (overview.Value<int32_t>(0) != static_cast<int32_t>(kHeaderRecords)) {
        why = Tr("unexpected header length");
        return false;
    }
    return true;
}

std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

bool ReadNtv2Grid(int fd, unsigned long long size, std::vector<ShiftGrid::Subgrid>& out, std::string& why) {
    out.clear();
    Header overview;
    if (!ReadOverview(fd, size, overview, why)) return false;
    if (const char* key = WrongKey(overview, {"NUM_OREC", "NUM_SREC", "NUM_FILE", "GS_TYPE"})) {
        why = FormatC(Tr("the overview header has no record %s where NTv2 puts it"), key);
        return false;
    }
    if (overview.Value<int32_t>(1) != static_cast<int32_t>(kHeaderRecords)) {
        why = Tr("unexpected subgrid header length");
        return false;
    }
    if (overview.Text(3).substr(0, 7) != "SECONDS") {
        why = Tr("only shifts in seconds are supported");
        return false;
    }
    // Each subgrid takes at least its header and 2 x 2 nodes.
    const int32_t count = overview.Value<int32_t>(2);
    if (count <= 0 || static_cast<unsigned long long>(count) > (size - kHeaderBytes) / (kHeaderBytes + 4 * kNodeBytes)) {
        why = FormatC(Tr("unexpected number of subgrids (%ld in a file of %llu bytes)"), static_cast<long>(count), size);
        return false;
    }

    std::map<std::string, int> byName;
    unsigned long long at = kHeaderBytes;
    std::vector<char> nodes;
    for (int32_t s = 0; s < count; ++s) {
        Header h;
        h.swap = overview.swap;
        if (size - at < kHeaderBytes || !PRead(fd, h.bytes, kHeaderBytes, at)) {
            why = Tr("truncated");
            return false;
        }
        if (const char* key = WrongKey(h, {"SUB_NAME", "PARENT", "CREATED", "UPDATED", "S_LAT", "N_LAT", "E_LONG",
                                           "W_LONG", "LAT_INC", "LONG_INC", "GS_COUNT"})) {
            why = FormatC(Tr("subgrid %d has no record %s where NTv2 puts it"), static_cast<int>(s + 1), key);
            return false;
        }
        const std::string name = h.Text(0), parent = h.Text(1);
        // Latitudes and longitudes in seconds; longitudes positive west.
        const double south = h.Value<double>(4), north = h.Value<double>(5);
        const double east = h.Value<double>(6), west = h.Value<double>(7);
        const double latInc = h.Value<double>(8), lonInc = h.Value<double>(9);
        const auto bad = [&](const char* what) {
            why = FormatC(Tr("subgrid %s: %s"), Printable(name).c_str(), what);
            return false;
        };
        if (!(std::fabs(south) <= 90 * 3600.0 && std::fabs(north) <= 90 * 3600.0 && std::fabs(east) <= 720 * 3600.0 &&
              std::fabs(west) <= 720 * 3600.0 && south < north && east < west))
            return bad(Tr("inconsistent extent"));
        if (!(latInc > 0 && lonInc > 0 && latInc <= north - south && lonInc <= west - east))
            return bad(Tr("the node spacing is not a positive number within the extent"));
        // The node counts as PROJ takes them from the extent and the spacing.
        const double columns = std::floor(std::fabs((west - east) / lonInc + 0.5)) + 1;
        const double rows = std::floor(std::fabs((north - south) / latInc + 0.5)) + 1;
        if (!(columns >= 2 && rows >= 2 && columns <= kMaxNodesPerSide && rows <= kMaxNodesPerSide &&
              columns * rows <= static_cast<double>(kMaxNodes)))
            return bad(Tr("the extent and the node spacing do not give a grid of at least 2 x 2 nodes"));
        const int32_t gsCount = h.Value<int32_t>(10);
        if (gsCount <= 0 || static_cast<double>(gsCount) != columns * rows)
            return bad(Tr("node count does not match the extent"));
        at += kHeaderBytes;
        const unsigned long long bytes = static_cast<unsigned long long>(gsCount) * kNodeBytes;
        if (size - at < bytes) return bad(Tr("truncated"));
        int parentIndex = -1;
        if (parent != "NONE") {
            const auto p = byName.find(parent);
            if (p == byName.end()) {
                why = FormatC(Tr("subgrid %s names the parent %s, which is not a subgrid before it"),
                              Printable(name).c_str(), Printable(parent).c_str());
                return false;
            }
            parentIndex = p->second;
        }

        ShiftGrid::Subgrid g;
        g.south = south * kSecondToRadian;
        g.north = north * kSecondToRadian;
        g.east = -east * kSecondToRadian;
        g.west = -west * kSecondToRadian;
        g.resY = latInc * kSecondToRadian;
        g.resX = lonInc * kSecondToRadian;
        g.width = static_cast<int>(columns);
        g.height = static_cast<int>(rows);
        g.parent = parentIndex;
        nodes.resize(bytes);
        if (!PRead(fd, nodes.data(), nodes.size(), at)) return bad(Tr("truncated"));
        // Nodes run from the south-east corner westwards, row by row northwards: four
        // floats each (latitude shift, longitude shift, and their accuracies), seconds.
        g.shifts.resize(static_cast<size_t>(gsCount) * 2);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const char* node = nodes.data() + kNodeBytes * (static_cast<size_t>(y) * g.width + (g.width - 1 - x));
                float v[2];
                for (int k = 0; k < 2; ++k) {
                    unsigned char b[4];
                    std::memcpy(b, node + 4 * k, 4);
                    if (h.swap) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
                    std::memcpy(&v[k], b, 4);
                }
                float* o = &g.shifts[2 * (static_cast<size_t>(y) * g.width + x)];
                o[0] = -static_cast<float>(v[1] * kSecondToRadian);
                o[1] = static_cast<float>(v[0] * kSecondToRadian);
            }
        at += bytes;
        byName[name] = static_cast<int>(out.size());
        out.push_back(std::move(g));
    }
    if (size - at > kMaxTrailer) {
        why = FormatC(Tr("the file is %llu bytes longer than its headers say"), size - at);
        return false;
    }
    return true;
}

bool ReadNtv2Systems(int fd, unsigned long long size, GridFileSystems& out, std::string& why) {
    out = GridFileSystems();
    Header overview;
    if (!ReadOverview(fd, size, overview, why)) return false;
    // The records after GS_TYPE, by their keys.
    for (size_t record = 4; record < kHeaderRecords; ++record) {
        const std::string key = overview.Key(record);
        double* axis = key == "MAJOR_F"   ? &out.majorFrom
                       : key == "MINOR_F" ? &out.minorFrom
                       : key == "MAJOR_T" ? &out.majorTo
                       : key == "MINOR_T" ? &out.minorTo
                                          : nullptr;
        if (axis) {
            const double v = overview.Value<double>(record);
            *axis = std::isfinite(v) ? v : 0.0;
        } else if (key == "SYSTEM_F") {
            out.systemFrom = Printable(overview.Text(record));
        } else if (key == "SYSTEM_T") {
            out.systemTo = Printable(overview.Text(record));
        }
    }
    return true;
}

namespace {

// Whether (lon, lat) lies in the extent, or within `margin` of it.
bool InExtent(double lon, double lat, double west, double south, double east, double north, double margin = 0) {
    if (!(lat + margin >= south && lat - margin <= north)) return false;
    if (lon + margin < west)
        lon += 2 * kPi;
    else if (lon - margin > east)
        lon -= 2 * kPi;
    return lon + margin >= west && lon - margin <= east;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file descriptor that closes itself.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string ShiftGrid::Locate(const std::string& nameOrPath) {
    if (nameOrPath.empty()) return std::string();
    if (nameOrPath.find('/') != std::string::npos || Exists(nameOrPath))
        return Exists(nameOrPath) ? nameOrPath : std::string();
    // PROJ's search path: PROJ_DATA (or PROJ_LIB), the user's folder, the installed data.
    // proj_info() rebuilds it in storage of its own, so the runs of a batch ask one at a time.
    std::string searchPath;
    {
        static std::mutex infoLock;
        std::lock_guard<std::mutex> hold(infoLock);
        const PJ_INFO info = proj_info();
        searchPath = info.searchpath ? info.searchpath : "";
    }
    std::istringstream paths(searchPath);
    std::string dir;
    while (std::getline(paths, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + nameOrPath;
        if (IsFile(candidate)) return candidate;
    }
    return std::string();
}

namespace {

// A grid file as it was when it was read: the same file (device and inode) under the same
// name, of the same size and modification time.
struct GridKey {
    std::string path;
    dev_t device;
    ino_t inode;
    unsigned long long size;
    long long seconds, nanoseconds;
    bool operator==(const GridKey& o) const {
        return path == o.path && device == o.device && inode == o.inode && size == o.size &&
               seconds == o.seconds && nanoseconds == o.nanoseconds;
    }
};

// The grids the process has read, so that the runs of a batch (and every run of the
// desktop program) read and check a grid file once. A few files at most: the newest are
// kept, and a file that changed is read again under its new key.
class GridCache {
public:
    std::shared_ptr<const ShiftGrid> Find(const GridKey& key) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& e : entries_)
            if (e.first == key) return e.second;
        return nullptr;
    }
    void Keep(const GridKey& key, std::shared_ptr<const ShiftGrid> grid) {
        std::lock_guard<std::mutex> hold(lock_);
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [&](const auto& e) { return e.first.path == key.path; }),
                       entries_.end());
        if (entries_.size() >= kKept) entries_.erase(entries_.begin());
        entries_.emplace_back(key, std::move(grid));
    }

private:
    static constexpr size_t kKept = 4;
    std::mutex lock_;
    std::vector<std::pair<GridKey, std::shared_ptr<const ShiftGrid>>> entries_;
};

GridCache& OpenedGrids() {
    static GridCache cache;
    return cache;
}

}  // namespace

std::shared_ptr<const ShiftGrid> ShiftGrid::Open(const std::string& nameOrPath, std::string& why) {
    const std::string path = Locate(nameOrPath);
    if (path.empty()) {
        why = nameOrPath.find('/') != std::string::npos
                  ? FormatC(Tr("the grid file %s does not exist"), nameOrPath.c_str())
                  : FormatC(Tr("the grid %s is not installed (not found in PROJ's data folders)"), nameOrPath.c_str());
        return nullptr;
    }
    // What the name is, before anything is opened: a FIFO is never opened (it would wait
    // for a writer), a folder gets its own words.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = FormatC(Tr("the grid file %s cannot be read: %s"), path.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        why = FormatC(Tr("the grid file %s is a folder, not a grid file"), path.c_str());
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        why = FormatC(Tr("the grid file %s is not a regular file (a FIFO, a device or a socket), not a grid file"),
                      path.c_str());
        return nullptr;
    }
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        why = FormatC(Tr("the grid file %s cannot be read: %s"), path.c_str(), std::strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        why = FormatC(Tr("the grid file %s is not a regular file (a FIFO, a device or a socket), not a grid file"),
                      path.c_str());
        return nullptr;
    }
    const auto size = static_cast<unsigned long long>(st.st_size);
    const GridKey key{path, st.st_dev, st.st_ino, size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (std::shared_ptr<const ShiftGrid> known = OpenedGrids().Find(key)) return known;
    unsigned char magic[4] = {0, 0, 0, 0};
    const bool tiff = size >= 8 && PRead(file.fd, magic, 4, 0) &&
                      ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                       (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)));

    auto grid = std::make_shared<ShiftGrid>();
    std::string what;
    bool read = false;
    try {
        read = tiff ? ReadTiffGrid(file.fd, path, size, grid->subgrids_, what)
                    : ReadNtv2Grid(file.fd, size, grid->subgrids_, what);
    } catch (const std::bad_alloc&) {
        // Nodes the headers promise and the file holds, but more than the memory takes.
        grid->subgrids_.clear();
        why = FormatC(Tr("the grid file %s is too large to be held in memory"), path.c_str());
        return nullptr;
    }
    if (!read) {
        why = tiff ? FormatC(Tr("the grid file %s is not a GeoTIFF grid of horizontal offsets: %s"), path.c_str(),
                             what.c_str())
                   : FormatC(Tr("the grid file %s is not an NTv2 grid: %s"), path.c_str(), what.c_str());
        return nullptr;
    }
    grid->path_ = path;
    const size_t slash = path.find_last_of('/');
    grid->name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    double* o = grid->outline_;
    o[0] = o[1] = INFINITY;
    o[2] = o[3] = -INFINITY;
    for (size_t i = 0; i < grid->subgrids_.size(); ++i) {
        Subgrid& g = grid->subgrids_[i];
        if (g.parent < 0) {
            grid->roots_.push_back(static_cast<int>(i));
            o[0] = std::min(o[0], g.west);
            o[1] = std::min(o[1], g.south);
            o[2] = std::max(o[2], g.east);
            o[3] = std::max(o[3], g.north);
        } else {
            grid->subgrids_[static_cast<size_t>(g.parent)].children.push_back(static_cast<int>(i));
        }
    }
    OpenedGrids().Keep(key, grid);
    return grid;
}

const ShiftGrid::Subgrid* ShiftGrid::Find(double lon, double lat) const {
    for (int root : roots_) {
        const Subgrid* g = &subgrids_[root];
        if (!InExtent(lon, lat, g->west, g->south, g->east, g->north)) continue;
        // The finest subgrid that holds the point.
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (int c : g->children) {
                // As PROJ: a point on a child's edge, within a hundred-thousandth of its
                // cells, belongs to the child.
                const Subgrid& child = subgrids_[c];
                if (InExtent(lon, lat, child.west, child.south, child.east, child.north,
                             (child.resX + child.resY) * 1e-5)) {
                    g = &child;
                    deeper = true;
                    break;
                }
            }
        }
        return g;
    }
    return nullptr;
}

namespace {

// What Interpolate() found.
enum : int { kShifted = 0, kOffGrid = 1, kNoValue = 2 };

}  // namespace

// (tLam, tPhi): the point from the subgrid's south-west corner, radians. kNoValue when a
// node of the cell has no value (NaN; infinities too), so the shift is not a number.
int ShiftGrid::Interpolate(const Subgrid& g, double tLam, double tPhi, double& dLam, double& dPhi) {
    constexpr double kEdge = 1e-11;  // a point this close past the last node still counts
    tLam /= g.resX;
    tPhi /= g.resY;
    if (!std::isfinite(tLam) || !std::isfinite(tPhi)) return kOffGrid;
    int ix = static_cast<int>(std::lround(std::floor(std::fmax(std::fmin(tLam, 1e9), -1e9))));
    int iy = static_cast<int>(std::lround(std::floor(std::fmax(std::fmin(tPhi, 1e9), -1e9))));
    double fx = tLam - ix, fy = tPhi - iy;
    if (ix < 0) {
        if (ix != -1 || fx <= 1 - kEdge) return kOffGrid;
        ix = 0;
        fx = 0;
    } else if (ix + 1 >= g.width) {
        if (ix + 1 != g.width || fx >= kEdge) return kOffGrid;
        --ix;
        fx = 1;
    }
    if (iy < 0) {
        if (iy != -1 || fy <= 1 - kEdge) return kOffGrid;
        iy = 0;
        fy = 0;
    } else if (iy + 1 >= g.height) {
        if (iy + 1 != g.height || fy >= kEdge) return kOffGrid;
        --iy;
        fy = 1;
    }
    // 0 <= ix <= width - 2 and 0 <= iy <= height - 2 here: every subgrid has 2 x 2 nodes.
    const float* p00 = &g.shifts[2 * (static_cast<size_t>(iy) * g.width + ix)];
    const float* p10 = p00 + 2;
    const float* p01 = p00 + 2 * static_cast<size_t>(g.width);
    const float* p11 = p01 + 2;
    const double m00 = (1 - fx) * (1 - fy), m10 = fx * (1 - fy), m01 = (1 - fx) * fy, m11 = fx * fy;
    dLam = m00 * p00[0] + m10 * p10[0] + m01 * p01[0] + m11 * p11[0];
    dPhi = m00 * p00[1] + m10 * p10[1] + m01 * p01[1] + m11 * p11[1];
    // A NaN node makes the sum NaN even where its weight is 0; so does an infinite one.
    return std::isfinite(dLam + dPhi) ? kShifted : kNoValue;
}

bool ShiftGrid::Forward(double lon, double lat, double& lonOut, double& latOut) const {
    const Subgrid* g = Find(lon, lat);
    double dLam, dPhi;
    if (!g || Interpolate(*g, lon - g->west, lat - g->south, dLam, dPhi) != kShifted) return false;
    lonOut = lon + dLam;
    latOut = lat + dPhi;
    return true;
}

bool ShiftGrid::Inverse(double lon, double lat, double& lonOut, double& latOut) const {
    return InverseOf(lon, lat, lonOut, latOut) == Miss::Covered;
}

ShiftGrid::Miss ShiftGrid::MissOfPoint(double lon, double lat) const {
    if (InExtent(lon, lat, outline_[0], outline_[1], outline_[2], outline_[3])) return Miss::Gap;
    return Miss::Outside;
}

ShiftGrid::Miss ShiftGrid::InverseOf(double lon, double lat, double& lonOut, double& latOut) const {
    // The point p whose forward shift lands on (lon, lat): p = q - shift(p), iterated from
    // p = q - shift(q) until the step is below 1e-12 radians (6 micrometres).
    const Subgrid* g = Find(lon, lat);
    if (!g) return MissOfPoint(lon, lat);
    double bLam = lon - g->west, bPhi = lat - g->south;
    double dLam, dPhi;
    const int first = Interpolate(*g, bLam, bPhi, dLam, dPhi);
    if (first != kShifted) return first == kNoValue ? Miss::NoShift : Miss::Outside;
    double tLam = bLam - dLam, tPhi = bPhi - dPhi;
    for (int i = 0; i < 10; ++i) {
        const int r = Interpolate(*g, tLam, tPhi, dLam, dPhi);
        if (r == kNoValue) return Miss::NoShift;
        if (r != kShifted) {
            // The estimate left this subgrid: go on in the one that holds it.
            const double pLam = tLam + g->west, pPhi = tPhi + g->south;
            const Subgrid* other = Find(pLam, pPhi);
            if (!other) return MissOfPoint(pLam, pPhi);
            if (other == g) return Miss::Outside;
            g = other;
            tLam = pLam - g->west;
            tPhi = pPhi - g->south;
            bLam = lon - g->west;
            bPhi = lat - g->south;
            continue;
        }
        const double difLam = tLam + dLam - bLam, difPhi = tPhi + dPhi - bPhi;
        tLam -= difLam;
        tPhi -= difPhi;
        if (difLam * difLam + difPhi * difPhi <= 1e-24) {
            lonOut = tLam + g->west;
            latOut = tPhi + g->south;
            return Miss::Covered;
        }
    }
    return Miss::Outside;  // no convergence: PROJ has no result either
}

ShiftGrid::Miss ShiftGrid::MissAt(double lon, double lat, bool inverse) const {
    double a, b;
    if (inverse) return InverseOf(lon, lat, a, b);
    const Subgrid* g = Find(lon, lat);
    if (!g) return MissOfPoint(lon, lat);
    switch (Interpolate(*g, lon - g->west, lat - g->south, a, b)) {
    case kShifted: return Miss::Covered;
    case kNoValue: return Miss::NoShift;
    default: return Miss::Outside;
    }
}

bool ShiftGrid::SlopesOf(double west, double south, double east, double north, Slopes& out) const {
    out = Slopes();
    if (subgrids_.size() != 1 || roots_.size() != 1) return false;
    const Subgrid& g = subgrids_[0];
    if (g.width < 2 || g.height < 2) return false;
    if (!(west <= east && south <= north)) return false;
    // The node columns and rows of the cells within one cell of the box.
    auto nodeIndex = [](double v, int last) {
        return static_cast<int>(std::clamp(std::floor(v), 0.0, static_cast<double>(last)));
    };
    const int x0 = nodeIndex((west - g.west) / g.resX - 1, g.width - 1);
    const int x1 = nodeIndex((east - g.west) / g.resX + 2, g.width - 1);
    const int y0 = nodeIndex((south - g.south) / g.resY - 1, g.height - 1);
    const int y1 = nodeIndex((north - g.south) / g.resY + 2, g.height - 1);
    double lo[2][2], hi[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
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
            // min and max pass over a NaN: a node without a value ends the bound here.
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
            for (int i = 0; i < 2; ++i) {
                if (x + 1 <= x1) add(i, 0, (static_cast<double>(p[2 + i]) - p[i]) / g.resX);
                if (y + 1 <= y1) add(i, 1, (static_cast<double>(p[2 * g.width + i]) - p[i]) / g.resY);
            }
        }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            if (!(std::isfinite(lo[i][j]) && std::isfinite(hi[i][j]))) return false;
            out.spread[i][j] = hi[i][j] - lo[i][j];
            out.largest = std::max({out.largest, std::fabs(lo[i][j]), std::fabs(hi[i][j])});
        }
    out.south = g.south + y0 * g.resY;
    out.north = g.south + y1 * g.resY;
    return true;
}

bool ShiftGrid::CoversWhereShifts(const ShiftGrid& other) const {
    const double west = other.outline_[0], south = other.outline_[1], east = other.outline_[2],
                 north = other.outline_[3];
    if (!(west <= east && south <= north)) return false;
    auto meets = [&](const Subgrid& g, double mx, double my) {
        return g.west - mx <= east && g.east + mx >= west && g.south - my <= north && g.north + my >= south;
    };
    const Subgrid* holder = nullptr;
    for (int root : roots_) {
        const Subgrid& g = subgrids_[root];
        if (!meets(g, g.resX, g.resY)) continue;
        // Another top-level subgrid near the outline could be the one a point is found in.
        if (holder) return false;
        if (!(g.west + g.resX <= west && g.east - g.resX >= east && g.south + g.resY <= south &&
              g.north - g.resY >= north))
            return false;
        holder = &g;
    }
    if (!holder) return false;
    // Every point there is then found in the holder itself (a finer subgrid that meets the
    // outline is left to the lookups), and its nodes within a cell of the outline have values.
    const Subgrid& g = *holder;
    for (int c : g.children)
        if (meets(subgrids_[c], subgrids_[c].resX, subgrids_[c].resY)) return false;
    auto index = [](double v, int last) {
        return static_cast<int>(std::clamp(std::floor(v), 0.0, static_cast<double>(last)));
    };
    const int x0 = index((west - g.west) / g.resX - 1, g.width - 1), x1 = index((east - g.west) / g.resX + 2, g.width - 1);
    const int y0 = index((south - g.south) / g.resY - 1, g.height - 1),
              y1 = index((north - g.south) / g.resY + 2, g.height - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float* p = &g.shifts[2 * (static_cast<size_t>(y) * g.width + x)];
            if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
        }
    return true;
}

bool ShiftGrid::InverseSureBox(double (&box)[4]) const {
    if (subgrids_.size() != 1) return false;
    const Subgrid& g = subgrids_[0];
    // SlopesOf also proves that every node has a value.
    Slopes slopes;
    if (!SlopesOf(g.west, g.south, g.east, g.north, slopes)) return false;
    double lam = 0, phi = 0;
    for (size_t i = 0; i + 1 < g.shifts.size(); i += 2) {
        lam = std::max(lam, std::fabs(static_cast<double>(g.shifts[i])));
        phi = std::max(phi, std::fabs(static_cast<double>(g.shifts[i + 1])));
    }
    // Every estimate is the point minus an interpolated shift, a weighted mean of nodes:
    // within (lam, phi) of it. Each step of the iteration is the difference of the shifts
    // at the last two estimates, at most 2 · largest times the step before (in the larger
    // of the two coordinates), the first at most 2 · largest · max(lam, phi): the tenth
    // must be below 1e-12 radians, the bound, with room for the rounding of the sums.
    const double rate = 2.0 * slopes.largest;
    double step = rate * std::max(lam, phi);
    for (int i = 1; i < 10; ++i) step *= rate;
    if (!(step + 1e-14 <= 0.5e-12)) return false;
    constexpr double kMargin = 1e-9;
    box[0] = g.west + lam + kMargin;
    box[1] = g.south + phi + kMargin;
    box[2] = g.east - lam - kMargin;
    box[3] = g.north - phi - kMargin;
    return box[0] < box[2] && box[1] < box[3];
}

double ShiftGrid::TopCellArea() const {
    double area = 0.0;
    for (int root : roots_) area = std::max(area, subgrids_[root].resX * subgrids_[root].resY);
    return area;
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
