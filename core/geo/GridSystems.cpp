#include "core/geo/GridSystems.h"

#include <fcntl.h>
#include <proj.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

namespace {

std::string Folded(const std::string& s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool Starts(const std::string& s, const char* start) { return s.rfind(start, 0) == 0; }

constexpr int kEtrs89 = 4258;

// The ellipsoids a header's axes can name.
enum class Axes { None, Bessel, Krassowsky, Grs80, Other };

Axes AxesOf(double major, double minor) {
    if (major == 0 && minor == 0) return Axes::None;
    auto is = [&](double a, double b) { return std::fabs(major - a) <= 1e-3 && std::fabs(minor - b) <= 1e-2; };
    for (Datum d : {Datum::Dhdn, Datum::Pulkovo83}) {
        const Ellipsoid& e = SystemOf(d).ellipsoid;
        if (is(e.a, e.B())) return d == Datum::Dhdn ? Axes::Bessel : Axes::Krassowsky;
    }
    if (is(6378137.0, 6378137.0 * (1 - 1 / 298.257222101))) return Axes::Grs80;
    return Axes::Other;
}

std::string AxesText(Axes axes, double major, double minor) {
    switch (axes) {
    case Axes::None: return Tr("no ellipsoid");
    case Axes::Bessel: return "Bessel 1841";
    case Axes::Krassowsky: return "Krassowsky 1940";
    case Axes::Grs80: return "GRS80";
    case Axes::Other: break;
    }
    return FormatC(Tr("an ellipsoid of %.3f m and %.3f m"), major, minor);
}

// The system of a geographic CRS's EPSG code, among those the program moves.
std::optional<Datum> DatumOfEpsg(int code) {
    for (const GeodeticSystem& s : GeodeticSystems())
        if (s.geographicEpsg == code) return s.datum;
    return std::nullopt;
}

// A code as written ("4258"); 0 for anything else.
int CodeOf(const std::string& text) {
    long v = 0;
    return !text.empty() && text.size() <= 6 && ParseLong(text, v) && v > 0 ? static_cast<int>(v) : 0;
}

// The EPSG code a WKT's CRS carries as its ID; 0 for none (or a WKT PROJ cannot read).
int EpsgOfWkt(const std::string& wkt) {
    if (wkt.empty()) return 0;
    PJ_CONTEXT* ctx = proj_context_create();
    if (!ctx) return 0;
    proj_log_level(ctx, PJ_LOG_NONE);
    int code = 0;
    if (PJ* crs = proj_create(ctx, wkt.c_str())) {
        const char* authority = proj_get_id_auth_name(crs, 0);
        const char* id = proj_get_id_code(crs, 0);
        if (authority && id && std::strcmp(authority, "EPSG") == 0) code = CodeOf(id);
        proj_destroy(crs);
    }
    proj_context_destroy(ctx);
    return code;
}

// What the headers say, judged: the system they state (with a target of ETRS89), the
// ellipsoid of the source where they give it, and whether the target is another system.
struct HeaderSays {
    std::optional<Datum> datum;
    std::optional<Ellipsoid> from;  // the source's ellipsoid, when the header gives it
    bool fromOther = false;         // a source the program does not move
    bool toOther = false;           // a target that is not ETRS89
    bool toKnown = false;           // a target the header states as ETRS89
    std::string text;               // what it says, for the listing
};

HeaderSays Judge(const GridFileSystems& f) {
    HeaderSays out;
    if (f.tiff) {
        const int from = f.geodeticKey ? f.geodeticKey : EpsgOfWkt(f.interpolationWkt);
        int to = CodeOf(f.targetCode);
        if (!to) to = EpsgOfWkt(f.targetWkt);
        out.toKnown = to == kEtrs89;
        out.toOther = to != 0 && to != kEtrs89;
        if (const auto d = DatumOfEpsg(from)) {
            out.from = SystemOf(*d).ellipsoid;
            if (out.toKnown) out.datum = d;
        } else {
            out.fromOther = from != 0;
        }
        const std::string fromText = from ? FormatC("EPSG:%d", from) : std::string(Tr("no interpolation CRS"));
        const std::string toText = to ? FormatC("EPSG:%d", to) : std::string(Tr("no target CRS"));
        out.text = FormatC(Tr("GeoTIFF keys %s to %s"), fromText.c_str(), toText.c_str());
        return out;
    }
    const Axes from = AxesOf(f.majorFrom, f.minorFrom), to = AxesOf(f.majorTo, f.minorTo);
    out.toKnown = to == Axes::Grs80;
    out.toOther = to != Axes::None && to != Axes::Grs80;
    const std::string name = Folded(f.systemFrom);
    std::optional<Datum> named;  // the Bessel system SYSTEM_F begins with
    if (Starts(name, "dhdn")) named = Datum::Dhdn;
    else if (Starts(name, "rd83")) named = Datum::Rd83;
    else if (Starts(name, "pd83")) named = Datum::Pd83;
    if (from == Axes::Krassowsky) {
        out.from = SystemOf(Datum::Pulkovo83).ellipsoid;
        // SYSTEM_F naming a system on Bessel's ellipsoid contradicts the axes: no system.
        if (named) out.fromOther = true;
        else if (out.toKnown) out.datum = Datum::Pulkovo83;
    } else if (from == Axes::Bessel) {
        out.from = SystemOf(Datum::Dhdn).ellipsoid;
        if (named && out.toKnown) out.datum = named;
    } else if (from != Axes::None) {
        out.fromOther = true;
    }
    out.text = FormatC(Tr("header SYSTEM_F %s on %s to SYSTEM_T %s on %s"), f.systemFrom.c_str(),
                       AxesText(from, f.majorFrom, f.minorFrom).c_str(), f.systemTo.c_str(),
                       AxesText(to, f.majorTo, f.minorTo).c_str());
    return out;
}

}  // namespace

std::optional<Datum> DatumOfGridName(const std::string& fileName) {
    const std::string name = Folded(std::filesystem::path(fileName).filename().string());
    struct Known {
        const char* part;
        Datum datum;
    };
    static const Known kKnown[] = {
        {"beta2007", Datum::Dhdn}, {"bwta2017", Datum::Dhdn}, {"heta2010", Datum::Dhdn}, {"seta2016", Datum::Dhdn},
        {"bykanu", Datum::Dhdn},   {"ntv2sn", Datum::Rd83},   {"ntv2gridth", Datum::Pd83},
    };
    for (const Known& k : kKnown)
        if (name.find(k.part) != std::string::npos) return k.datum;
    return std::nullopt;
}

bool ReadGridSystems(const std::string& path, GridFileSystems& out, std::string& why) {
    // As ShiftGrid::Open: never a FIFO or a device, and only a regular file once open.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = FormatC(Tr("the grid file %s cannot be read: %s"), path.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = FormatC(Tr("the grid file %s cannot be read: %s"), path.c_str(), Tr("not a regular file"));
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = FormatC(Tr("the grid file %s cannot be read: %s"), path.c_str(), std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return false;
    }
    unsigned char magic[4] = {0, 0, 0, 0};
    const bool tiff = st.st_size >= 8 && ::pread(fd, magic, 4, 0) == 4 &&
                      ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                       (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43)));
    std::string what;
    const bool read = tiff ? ReadTiffSystems(fd, path, out, what)
                           : ReadNtv2Systems(fd, static_cast<unsigned long long>(st.st_size), out, what);
    ::close(fd);
    if (!read)
        why = tiff ? FormatC(Tr("the grid file %s is not a GeoTIFF grid of horizontal offsets: %s"), path.c_str(),
                             what.c_str())
                   : FormatC(Tr("the grid file %s is not an NTv2 grid: %s"), path.c_str(), what.c_str());
    return read;
}

GridSystem SystemOfGrid(const std::string& fileName, const GridFileSystems* file) {
    GridSystem out;
    const std::optional<Datum> byName = DatumOfGridName(fileName);
    const std::optional<HeaderSays> header = file ? std::optional<HeaderSays>(Judge(*file)) : std::nullopt;
    if (byName) {
        const GeodeticSystem& named = SystemOf(*byName);
        // An NTv2 header's SYSTEM_F is free text that publishers fill as they see fit (RD/83
        // is a realisation of DHDN, and a Saxon grid may well call its source so): beside a
        // name that tells the system it contradicts nothing; its ellipsoid axes do. A
        // GeoTIFF grid's keys are EPSG codes, and those count.
        const bool textDisagrees = header && header->datum && *header->datum != *byName &&
                                   (file->tiff || SystemOf(*header->datum).ellipsoid.a != named.ellipsoid.a);
        const bool contradicted =
            header && (header->fromOther || header->toOther || textDisagrees ||
                       (header->from && (header->from->a != named.ellipsoid.a ||
                                         header->from->inverseFlattening != named.ellipsoid.inverseFlattening)) ||
                       (file->tiff && file->geodeticKey && file->geodeticKey != named.geographicEpsg));
        if (contradicted) {
            out.known = GridSystem::Known::Contradicted;
            out.how = FormatC(Tr("its name says %s, its %s: used only when named"), named.label, header->text.c_str());
            return out;
        }
        out.datum = byName;
        out.known = GridSystem::Known::ByName;
        out.how = Tr("by its name");
        return out;
    }
    if (header && header->datum) {
        out.datum = header->datum;
        out.known = GridSystem::Known::ByHeader;
        out.how = FormatC(Tr("by its %s"), header->text.c_str());
        return out;
    }
    out.how = header ? FormatC(Tr("neither its name nor its %s tells the system"), header->text.c_str())
                     : std::string(Tr("its name does not tell the system"));
    return out;
}

}  // namespace mx
