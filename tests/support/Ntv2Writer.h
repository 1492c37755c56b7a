// NTv2 grid files (.gsb) of a test's own making: the overview header, each subgrid's
// header and nodes, the END record, in either byte order, as the format lays them out.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mx::test {

struct SubgridSpec {
    std::string name, parent;
    double south, north, east, west, latInc, lonInc;  // seconds; longitudes positive west
    std::function<std::pair<float, float>(double latS, double lonW)> shift;  // seconds
};

template <class T>
inline void Put(std::string& out, T v, bool bigEndian) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if (bigEndian)
        for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    out.append(reinterpret_cast<char*>(b), sizeof(T));
}

inline void Key(std::string& out, const char* key) {
    char k[8];
    std::memset(k, ' ', 8);
    std::memcpy(k, key, std::strlen(key));
    out.append(k, 8);
}

inline void Text(std::string& out, const char* key, const std::string& value) {
    Key(out, key);
    std::string v = value;
    v.resize(8, ' ');
    out += v;
}

template <class T>
inline void Number(std::string& out, const char* key, T v, bool big) {
    Key(out, key);
    Put(out, v, big);
    if (sizeof(T) == 4) Put(out, int32_t{0}, big);
}

// The systems an overview header names: by default BeTA2007's, DHDN90 on Bessel 1841 to
// ETRS89 on GRS80.
struct Ntv2Systems {
    std::string from = "DHDN90", to = "ETRS89";
    double majorF = 6377397.155, minorF = 6356078.963, majorT = 6378137.0, minorT = 6356752.314;
};
// Krassowsky 1940's axes, as the eastern states' grids from 42/83 give them.
inline Ntv2Systems KrassowskyToGrs80(const std::string& from = "S42/83") {
    Ntv2Systems s;
    s.from = from;
    s.majorF = 6378245.0;
    s.minorF = 6356863.019;
    return s;
}

inline std::string NtV2(const std::vector<SubgridSpec>& subs, bool big, const Ntv2Systems& systems = Ntv2Systems()) {
    std::string out;
    Number(out, "NUM_OREC", int32_t{11}, big);
    Number(out, "NUM_SREC", int32_t{11}, big);
    Number(out, "NUM_FILE", static_cast<int32_t>(subs.size()), big);
    Text(out, "GS_TYPE", "SECONDS");
    Text(out, "VERSION", "NTv2.0");
    Text(out, "SYSTEM_F", systems.from);
    Text(out, "SYSTEM_T", systems.to);
    Number(out, "MAJOR_F", systems.majorF, big);
    Number(out, "MINOR_F", systems.minorF, big);
    Number(out, "MAJOR_T", systems.majorT, big);
    Number(out, "MINOR_T", systems.minorT, big);
    for (const SubgridSpec& s : subs) {
        const int cols = static_cast<int>(std::lround((s.west - s.east) / s.lonInc)) + 1;
        const int rows = static_cast<int>(std::lround((s.north - s.south) / s.latInc)) + 1;
        Text(out, "SUB_NAME", s.name);
        Text(out, "PARENT", s.parent);
        Text(out, "CREATED", "01-01-24");
        Text(out, "UPDATED", "01-01-24");
        Number(out, "S_LAT", s.south, big);
        Number(out, "N_LAT", s.north, big);
        Number(out, "E_LONG", s.east, big);
        Number(out, "W_LONG", s.west, big);
        Number(out, "LAT_INC", s.latInc, big);
        Number(out, "LONG_INC", s.lonInc, big);
        Number(out, "GS_COUNT", static_cast<int32_t>(rows * cols), big);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x) {  // from the east
                const auto [dLat, dLon] = s.shift(s.south + y * s.latInc, s.east + x * s.lonInc);
                Put(out, dLat, big);
                Put(out, dLon, big);
                Put(out, 0.01f, big);
                Put(out, 0.01f, big);
            }
    }
    Key(out, "END");
    Put(out, 0.0, big);
    return out;
}

// A shift of about `a` seconds north and `b` seconds west (as NTv2 counts, positive west)
// that varies gently, by a few tenths, with the node's latitude and longitude (seconds).
inline std::pair<float, float> WavyShift(double a, double b, double latS, double lonW) {
    return {static_cast<float>(a + 0.3 * std::sin(latS / 20000.0)),
            static_cast<float>(-b + 0.4 * std::cos(lonW / 15000.0))};
}

// A subgrid over [west, east] × [south, north] degrees with nodes every `step` seconds,
// whose shift is WavyShift(a, b).
inline SubgridSpec WavySubgrid(const char* name, const char* parent, double west, double east, double south,
                               double north, double step, double a, double b) {
    return SubgridSpec{name, parent, south * 3600, north * 3600, -east * 3600, -west * 3600, step, step,
                       [=](double latS, double lonW) { return WavyShift(a, b, latS, lonW); }};
}

// The same with the shift of about 2″ north and 3″ west, a grid of its own.
inline SubgridSpec GentleSubgrid(const char* name, double west, double east, double south, double north,
                                 double step) {
    return WavySubgrid(name, "NONE", west, east, south, north, step, 2, 3);
}

// PROJ_DATA pointed at a test's folder of grids for the life of the object, then put back.
class ScopedProjData {
public:
    explicit ScopedProjData(const std::string& folder) {
        const char* before = std::getenv("PROJ_DATA");
        had_ = before != nullptr;
        if (had_) kept_ = before;
        setenv("PROJ_DATA", folder.c_str(), 1);
    }
    ~ScopedProjData() { had_ ? setenv("PROJ_DATA", kept_.c_str(), 1) : unsetenv("PROJ_DATA"); }
    ScopedProjData(const ScopedProjData&) = delete;
    ScopedProjData& operator=(const ScopedProjData&) = delete;

private:
    std::string kept_;
    bool had_ = false;
};

}  // namespace mx::test
