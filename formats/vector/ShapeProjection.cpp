/*
 * Checks with PROJ that a projection definition describes one Gauss-Krueger strip on the Bessel
 * ellipsoid and produces the ESRI WKT of another strip, or writes the WKT of a system straight
 * from its EPSG entry. The first way parses the text, tests type, method, ellipsoid, unit and zone
 * in turn, then assembles the target from the source's geodetic system and axes. A failed step
 * puts its reason in `why` and returns early; `ok` becomes true only as the last step. Each public
 * call makes its own PROJ context and declares it before the objects made with it, so that it is
 * destroyed after them.
 */
#include "formats/vector/ShapeProjection.h"

#include <proj.h>
#include <proj_experimental.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

// Radians per degree. It turns PROJ's SI angles back into degrees and serves as the unit factor
// when the target conversion is created.
constexpr double kDegree = 0.0174532925199433;
// The Bessel 1841 ellipsoid as projection definitions give it.
constexpr double kBesselSemiMajor = 6377397.155;
constexpr double kBesselInverseFlattening = 299.1528128;

// The deleters let PROJ's C objects be released at every early return; unique_ptr does not call
// them for a null pointer.
struct ContextDeleter {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct ObjectDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};
struct ListDeleter {
    void operator()(PJ_OBJ_LIST* l) const { proj_list_destroy(l); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using Object = std::unique_ptr<PJ, ObjectDeleter>;
using ObjectList = std::unique_ptr<PJ_OBJ_LIST, ListDeleter>;

// Trailing NUL bytes go as well as white space. A text of nothing but a byte order mark and blanks
// comes back empty, which ReadCrs takes as no definition.
std::string Trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    // A UTF-8 byte order mark, as some editors write one.
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) b = 3;
    while (b < e && IsScanSpace(s[b])) ++b;
    while (e > b && (IsScanSpace(s[e - 1]) || s[e - 1] == '\0')) --e;
    return s.substr(b, e - b);
}

Object ReadCrs(PJ_CONTEXT* ctx, const std::string& definition) {
    const std::string text = Trimmed(definition);
    if (text.empty()) return nullptr;
    // Lenient parsing, so that WKT with small deviations from the standard is still accepted.
    const char* const options[] = {"STRICT=NO", nullptr};
    PROJ_STRING_LIST warnings = nullptr, errors = nullptr;
    Object crs(proj_create_from_wkt(ctx, text.c_str(), options, &warnings, &errors));
    proj_string_list_destroy(warnings);
    proj_string_list_destroy(errors);
    // Text that is not WKT gets a second chance as any other form PROJ understands, such as
    // "EPSG:31467" or a PROJ string.
    if (!crs) crs.reset(proj_create(ctx, text.c_str()));
    // WKT with a TOWGS84 clause is read as a bound CRS around the real one. Without unwrapping it,
    // the caller's test for a projected CRS would refuse it.
    if (crs && proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) crs.reset(proj_get_source_crs(ctx, crs.get()));
    return crs;
}

// The parameters of a transverse Mercator zone, angles in degrees, lengths in metres.
struct ZoneParameters {
    // NAN marks a parameter that the definition did not give. Comparisons with it are false, so
    // IsZoneOf refuses an incomplete zone.
    double latitudeOfOrigin = NAN, centralMeridian = NAN, scale = NAN, falseEasting = NAN, falseNorthing = NAN;
};

// Fills `z` from the CRS's conversion, or returns false with the reason in `why`. The method is
// recognised by its EPSG code; its name only serves the message.
bool ReadZone(PJ_CONTEXT* ctx, PJ* crs, ZoneParameters& z, std::string& why) {
    Object op(proj_crs_get_coordoperation(ctx, crs));
    if (!op) {
        why = Tr("not a map projection");
        return false;
    }
    const char* methodName = nullptr;
    const char* methodAuthority = nullptr;
    const char* methodCode = nullptr;
    if (!proj_coordoperation_get_method_info(ctx, op.get(), &methodName, &methodAuthority, &methodCode) ||
        !methodAuthority || std::strcmp(methodAuthority, "EPSG") != 0 || !methodCode ||
        std::strcmp(methodCode, "9807") != 0) {
        why = FormatC(Tr("projection %s instead of Transverse Mercator"), methodName ? methodName : Tr("unknown"));
        return false;
    }
    const int n = proj_coordoperation_get_param_count(ctx, op.get());
    for (int i = 0; i < n; ++i) {
        const char *name = nullptr, *auth = nullptr, *code = nullptr, *valueString = nullptr;
        const char *unitName = nullptr, *unitAuth = nullptr, *unitCode = nullptr, *unitCategory = nullptr;
        double value = 0, factor = 1;
        if (!proj_coordoperation_get_param(ctx, op.get(), i, &name, &auth, &code, &value, &valueString, &factor,
                                           &unitName, &unitAuth, &unitCode, &unitCategory) ||
            !code)
            continue;
        // value * factor is in SI units, so angles arrive in radians. A meridian of 10 gon gives
        // 0.15708 rad, and divided by kDegree 9 degrees.
        const std::string c = code;
        if (c == "8801") z.latitudeOfOrigin = value * factor / kDegree;
        else if (c == "8802") z.centralMeridian = value * factor / kDegree;
        else if (c == "8805") z.scale = value * factor;
        else if (c == "8806") z.falseEasting = value * factor;
        else if (c == "8807") z.falseNorthing = value * factor;
    }
    return true;
}

// Compares the ellipsoid's size and shape, not the datum. The tolerances absorb rounding in the
// definition, while WGS 84, whose semi-major axis is about 740 m longer, fails.
bool IsBessel(PJ_CONTEXT* ctx, PJ* crs) {
    Object ellipsoid(proj_get_ellipsoid(ctx, crs));
    double a = 0, b = 0, invf = 0;
    int computed = 0;
    if (!ellipsoid || !proj_ellipsoid_get_parameters(ctx, ellipsoid.get(), &a, &b, &computed, &invf)) return false;
    return std::fabs(a - kBesselSemiMajor) < 0.01 && std::fabs(invf - kBesselInverseFlattening) < 1e-5;
}

// Both horizontal axes must have a factor to the metre of 1; a CRS with fewer than two axes is
// refused.
bool InMetres(PJ_CONTEXT* ctx, PJ* crs) {
    Object cs(proj_crs_get_coordinate_system(ctx, crs));
    if (!cs || proj_cs_get_axis_count(ctx, cs.get()) < 2) return false;
    for (int i = 0; i < 2; ++i) {
        double factor = 0;
        if (!proj_cs_get_axis_info(ctx, cs.get(), i, nullptr, nullptr, nullptr, &factor, nullptr, nullptr, nullptr) ||
            std::fabs(factor - 1.0) > 1e-12)
            return false;
    }
    return true;
}

// The strip number leads the easting: strip 3 gives 3500000.
double FalseEastingOf(int strip) { return strip * 1000000.0 + 500000.0; }

// For strip 3 this asks for a central meridian of 9 degrees and a false easting of 3500000 m, with
// origin latitude 0, scale 1 and false northing 0.
bool IsZoneOf(const ZoneParameters& z, int strip) {
    return std::fabs(z.latitudeOfOrigin) < 1e-9 && std::fabs(z.centralMeridian - 3.0 * strip) < 1e-9 &&
           std::fabs(z.scale - 1.0) < 1e-12 && std::fabs(z.falseEasting - FalseEastingOf(strip)) < 1e-3 &&
           std::fabs(z.falseNorthing) < 1e-3;
}

// The EPSG entry that the definition names: its own identifier, or a candidate that
// PROJ matches with full confidence (an EPSG name with equal parameters).
Object EpsgEntryOf(PJ_CONTEXT* ctx, PJ* crs) {
    // An EPSG identifier settles the matter: when the database lacks that code the result is null,
    // and no search by parameters follows.
    const char* auth = proj_get_id_auth_name(crs, 0);
    const char* code = proj_get_id_code(crs, 0);
    if (auth && code && std::strcmp(auth, "EPSG") == 0)
        return Object(proj_create_from_database(ctx, "EPSG", code, PJ_CATEGORY_CRS, false, nullptr));
    // PROJ returns the confidences as a separate array parallel to the list, so it needs its own
    // release below.
    int* confidence = nullptr;
    ObjectList candidates(proj_identify(ctx, crs, "EPSG", nullptr, &confidence));
    Object found;
    if (candidates && confidence) {
        for (int i = 0; i < proj_list_get_count(candidates.get()); ++i) {
            if (confidence[i] < 100) continue;
            found.reset(proj_list_get(ctx, candidates.get(), i));
            break;
        }
    }
    proj_int_list_destroy(confidence);
    return found;
}

// The source's name with its zone number changed, where the name ends in it;
// otherwise a name in the EPSG style.
std::string TargetName(const std::string& sourceName, const std::string& geodeticName, int from, int to) {
    const std::string f = std::to_string(from);
    // From 3 to 4, "Zone_3" becomes "Zone_4". A digit before the match means a longer number:
    // "Zone_13" does not end in zone 3 and gets the EPSG-style name. The size test guarantees that
    // there is a character before the match.
    if (sourceName.size() > f.size() && sourceName.compare(sourceName.size() - f.size(), f.size(), f) == 0) {
        const char before = sourceName[sourceName.size() - f.size() - 1];
        if (before < '0' || before > '9') return sourceName.substr(0, sourceName.size() - f.size()) + std::to_string(to);
    }
    return geodeticName + " / 3-degree Gauss-Kruger zone " + std::to_string(to);
}

std::string EsriWkt(PJ_CONTEXT* ctx, PJ* crs) {
    const char* const options[] = {"MULTILINE=NO", nullptr};
    // The string belongs to `crs`, hence the copy. An empty result tells the callers that PROJ
    // could not write it.
    const char* wkt = proj_as_wkt(ctx, crs, PJ_WKT1_ESRI, options);
    return wkt ? wkt : std::string();
}

}  // namespace

TargetProjection MoveProjection(const std::string& definition, int stripFrom, int stripTo) {
    TargetProjection out;
    Context ctx(proj_context_create());
    if (!ctx) {
        out.why = Tr("PROJ cannot be started");
        return out;
    }
    // PROJ would otherwise print its own messages; callers get the reason through `why`.
    proj_log_level(ctx.get(), PJ_LOG_NONE);
    Object crs = ReadCrs(ctx.get(), definition);
    if (!crs) {
        out.why = Tr("no projection description that PROJ can read");
        return out;
    }
    if (proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) {
        out.why = Tr("not a projected coordinate system");
        return out;
    }
    ZoneParameters zone;
    if (!ReadZone(ctx.get(), crs.get(), zone, out.why)) return out;
    if (!IsBessel(ctx.get(), crs.get())) {
        out.why = Tr("ellipsoid not Bessel 1841");
        return out;
    }
    if (!InMetres(ctx.get(), crs.get())) {
        out.why = Tr("unit not metre");
        return out;
    }
    if (!IsZoneOf(zone, stripFrom)) {
        out.why = FormatC(Tr("central meridian %g°, false easting %.3f m, scale %g"), zone.centralMeridian,
                          zone.falseEasting, zone.scale);
        return out;
    }

    // The target keeps the source's datum and axes; a source known to EPSG lends its
    // entry's, so that the target is found as the neighbouring entry.
    Object sourceEntry = EpsgEntryOf(ctx.get(), crs.get());
    // A borrowed pointer: `sourceEntry` or `crs` stays the owner and must outlive its use.
    PJ* model = sourceEntry ? sourceEntry.get() : crs.get();
    Object geodetic(proj_crs_get_geodetic_crs(ctx.get(), model));
    Object cs(proj_crs_get_coordinate_system(ctx.get(), model));
    // Latitude 0, scale 1 and false northing 0 can be fixed here because IsZoneOf has just
    // confirmed them for the source. Strip 4 gets meridian 12 degrees and false easting 4500000 m.
    Object conversion(proj_create_conversion_transverse_mercator(ctx.get(), 0.0, 3.0 * stripTo, 1.0,
                                                                 FalseEastingOf(stripTo), 0.0, "degree", kDegree,
                                                                 "metre", 1.0));
    if (!geodetic || !cs || !conversion) {
        out.why = Tr("PROJ cannot form the target strip");
        return out;
    }
    const char* modelName = proj_get_name(model);
    const char* geodeticName = proj_get_name(geodetic.get());
    // The name matters beyond display, since EpsgEntryOf relies on it to match the target with
    // full confidence.
    const std::string name =
        TargetName(modelName ? modelName : "", geodeticName ? geodeticName : "unknown", stripFrom, stripTo);
    Object target(proj_create_projected_crs(ctx.get(), name.c_str(), geodetic.get(), conversion.get(), cs.get()));
    if (!target) {
        out.why = Tr("PROJ cannot form the target strip");
        return out;
    }
    if (sourceEntry) {
        // The new CRS carries no identifier, so this goes through the search. The entry replaces
        // it only if both are equivalent; otherwise the assembled CRS is written and no EPSG code
        // is set.
        Object targetEntry = EpsgEntryOf(ctx.get(), target.get());
        if (targetEntry && proj_is_equivalent_to(targetEntry.get(), target.get(), PJ_COMP_EQUIVALENT)) {
            const char* code = proj_get_id_code(targetEntry.get(), 0);
            out.epsgCode = code ? code : "";
            target = std::move(targetEntry);
        }
    }
    out.wkt = EsriWkt(ctx.get(), target.get());
    if (out.wkt.empty()) {
        out.why = Tr("PROJ cannot write the target strip as ESRI WKT");
        return out;
    }
    out.ok = true;
    return out;
}

// Takes the definition from PROJ's database alone, without looking at any source projection. A
// system whose Epsg() is 0 has no entry and is refused before PROJ is started.
TargetProjection ProjectionOf(const CoordSystem& system) {
    TargetProjection out;
    const int code = system.Epsg();
    if (code == 0) {
        out.why = FormatC(Tr("no EPSG entry for %s"), system.Name().c_str());
        return out;
    }
    Context ctx(proj_context_create());
    if (!ctx) {
        out.why = Tr("PROJ cannot be started");
        return out;
    }
    proj_log_level(ctx.get(), PJ_LOG_NONE);
    const std::string id = std::to_string(code);
    Object crs(proj_create_from_database(ctx.get(), "EPSG", id.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
    // With no entry found `wkt` stays empty, so the test below covers both a missing entry and one
    // that cannot be written as ESRI WKT.
    if (crs) out.wkt = EsriWkt(ctx.get(), crs.get());
    if (out.wkt.empty()) {
        out.why = FormatC(Tr("EPSG %s is missing from the database of PROJ"), id.c_str());
        return out;
    }
    out.epsgCode = id;
    out.ok = true;
    return out;
}

}  // namespace mx
