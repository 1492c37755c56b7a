/*
 * Reads a coordinate system definition or an EPSG code with PROJ, decides whether it is a system
 * the program moves, and words the refusal when it contradicts the run. Texts and codes both end
 * in FromCrs(), which unwraps the system, has Classify() judge it by its numbers and then lets a
 * known EPSG code overrule that. Input that cannot be read comes back as kind Unknown, not as an
 * error. Each identification works in a PROJ context of its own, so no state is shared between
 * calls.
 */
#include "core/geo/Georeference.h"

#include <proj.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

constexpr double kDegree = 0.0174532925199433;

// The context must outlive the objects made in it: declare it before them, so that it is destroyed
// last.
struct ContextDeleter {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct ObjectDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using Object = std::unique_ptr<PJ, ObjectDeleter>;

// Strips a UTF-8 byte order mark and blanks in front, and blanks and NUL bytes behind. Without
// this a mark would hide the "<" by which IdentifyDrawingDefinition() knows XML.
std::string Trimmed(const std::string& s) {
    size_t b = s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0, e = s.size();
    while (b < e && IsScanSpace(s[b])) ++b;
    while (e > b && (IsScanSpace(s[e - 1]) || s[e - 1] == '\0')) --e;
    return s.substr(b, e - b);
}

// The parameters of a transverse Mercator projection, degrees and metres.
struct Tm {
    // A parameter the definition lacks stays NaN. Near() is false for NaN, so such a projection
    // cannot match by accident.
    double lat0 = NAN, lon0 = NAN, k = NAN, x0 = NAN, y0 = NAN;
};

bool Near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// What a projected system is; `named.system` and kind Moved when it is one of the program's.
void Classify(PJ_CONTEXT* ctx, PJ* crs, NamedSystem& named) {
    // Other is set first, so each early return below leaves a valid answer; only a complete match
    // turns it into Moved.
    named.kind = NamedSystem::Kind::Other;
    Object op(proj_crs_get_coordoperation(ctx, crs));
    const char *method = nullptr, *auth = nullptr, *code = nullptr;
    if (!op || !proj_coordoperation_get_method_info(ctx, op.get(), &method, &auth, &code)) {
        named.why = Tr("no map projection PROJ can read");
        return;
    }
    // Method 9807 is EPSG's transverse Mercator, the projection behind both Gauss–Krüger and UTM.
    if (!auth || std::strcmp(auth, "EPSG") != 0 || !code || std::strcmp(code, "9807") != 0) {
        named.why = FormatC(Tr("projection %s"), method ? method : Tr("unknown"));
        return;
    }
    Tm tm;
    const int n = proj_coordoperation_get_param_count(ctx, op.get());
    for (int i = 0; i < n; ++i) {
        const char *name = nullptr, *pAuth = nullptr, *pCode = nullptr, *valueString = nullptr;
        const char *unitName = nullptr, *unitAuth = nullptr, *unitCode = nullptr, *unitCategory = nullptr;
        double value = 0, factor = 1;
        if (!proj_coordoperation_get_param(ctx, op.get(), i, &name, &pAuth, &pCode, &value, &valueString, &factor,
                                           &unitName, &unitAuth, &unitCode, &unitCategory) ||
            !pCode)
            continue;
        const std::string c = pCode;
        // The factor brings the value to radians or metres, whatever unit the definition uses;
        // angles then go back to degrees. A meridian of 9 degrees becomes 9 * 0.01745... / kDegree
        // = 9.
        if (c == "8801") tm.lat0 = value * factor / kDegree;
        else if (c == "8802") tm.lon0 = value * factor / kDegree;
        else if (c == "8805") tm.k = value * factor;
        else if (c == "8806") tm.x0 = value * factor;
        else if (c == "8807") tm.y0 = value * factor;
    }
    // Set before the checks, so that whichever of them fails, the message can show the numbers.
    // For a Moved system Text() does not use it.
    named.why = FormatC(Tr("central meridian %g°, false easting %.3f m, scale %g"), tm.lon0, tm.x0, tm.k);
    // The axes in metres.
    Object cs(proj_crs_get_coordinate_system(ctx, crs));
    // Two axes are enough: easting and northing. A system in feet stops here even if its other
    // parameters fit.
    for (int i = 0; cs && i < 2; ++i) {
        double unit = 0;
        if (!proj_cs_get_axis_info(ctx, cs.get(), i, nullptr, nullptr, nullptr, &unit, nullptr, nullptr, nullptr) ||
            !Near(unit, 1.0, 1e-12)) {
            named.why += Tr(", unit not metre");
            return;
        }
    }
    Object ellipsoid(proj_get_ellipsoid(ctx, crs));
    double a = 0, b = 0, invf = 0;
    int computed = 0;
    if (!ellipsoid || !proj_ellipsoid_get_parameters(ctx, ellipsoid.get(), &a, &b, &computed, &invf)) return;
    // The systems matched below have their origin on the equator and no false northing. A southern
    // UTM zone with 10000000 m is therefore not matched here.
    if (!Near(tm.lat0, 0.0, 1e-9) || !Near(tm.y0, 0.0, 1e-3)) return;
    const bool bessel = Near(a, 6377397.155, 0.01) && Near(invf, 299.1528128, 1e-5);
    const bool krassowsky = Near(a, 6378245.0, 0.01) && Near(invf, 298.3, 1e-6);
    if (krassowsky && Near(tm.k, 1.0, 1e-12)) {  // 42/83 without its EPSG name
        for (int width : {3, 6}) {
            // A meridian of 9° fits strip 3 (9 / 3) and zone 2 ((9 + 3) / 6) alike, so the false
            // easting has to tell them apart. Rounding only proposes a number: 12° proposes zone
            // 3, whose meridian is 15°, and the comparison below rejects it.
            const int strip = static_cast<int>(std::lround(width == 3 ? tm.lon0 / 3.0 : (tm.lon0 + 3.0) / 6.0));
            const CoordSystem s = CoordSystem::Gk(strip, Datum::Pulkovo83, width);
            if (s.Epsg() != 0 && Near(tm.lon0, s.CentralMeridian(), 1e-9) && Near(tm.x0, s.FalseEasting(), 1e-3)) {
                named.kind = NamedSystem::Kind::Moved;
                named.system = s;
            }
        }
        return;
    }
    // GRS 1980 (ETRS89) or WGS 84: their axes differ by a tenth of a millimetre.
    const bool grs80 = Near(a, 6378137.0, 0.01) && Near(invf, 298.257222101, 1e-6);
    const bool wgs84 = Near(a, 6378137.0, 0.01) && Near(invf, 298.257223563, 1e-6);
    if (bessel && Near(tm.k, 1.0, 1e-12)) {
        // Meridian 9° gives strip 3, which must then have the false easting 3500000. The same
        // meridian with 2500000 or 500000 remains Other. The numbers cannot tell the datum;
        // FromCrs() settles it by the EPSG code where there is one.
        const int strip = static_cast<int>(std::lround(tm.lon0 / 3.0));
        if (strip >= 1 && strip <= 10 && Near(tm.lon0, 3.0 * strip, 1e-9) &&
            Near(tm.x0, strip * 1000000.0 + 500000.0, 1e-3)) {
            named.kind = NamedSystem::Kind::Moved;
            named.system = CoordSystem::Gk(strip);
        }
        return;
    }
    if ((grs80 || wgs84) && Near(tm.k, 0.9996, 1e-12)) {
        // Meridian 9° gives (9 + 183) / 6 = zone 32, and 32 * 6 - 183 = 9 confirms it. The false
        // easting is then 500000, or 32500000 with the zone in front, which the second argument of
        // Utm() records.
        const int zone = static_cast<int>(std::lround((tm.lon0 + 183.0) / 6.0));
        if (zone < 1 || zone > 60 || !Near(tm.lon0, zone * 6.0 - 183.0, 1e-9)) return;
        if (Near(tm.x0, 500000.0, 1e-3) || Near(tm.x0, zone * 1000000.0 + 500000.0, 1e-3)) {
            named.kind = NamedSystem::Kind::Moved;
            named.system = CoordSystem::Utm(zone, !Near(tm.x0, 500000.0, 1e-3));
        }
    }
}

// The EPSG code of a system: its own identifier, or the one entry PROJ identifies it with
// full confidence (an EPSG name with the same parameters); 0 otherwise.
int EpsgCodeOf(PJ_CONTEXT* ctx, PJ* crs) {
    const char* auth = proj_get_id_auth_name(crs, 0);
    const char* id = proj_get_id_code(crs, 0);
    if (auth && id && std::strcmp(auth, "EPSG") == 0) return std::atoi(id);
    int* confidence = nullptr;
    PJ_OBJ_LIST* candidates = proj_identify(ctx, crs, "EPSG", nullptr, &confidence);
    // 0 until a match is found, its code after one, -1 from the second on. As -1 is not 0, a third
    // match cannot bring a code back, and the return turns it into 0.
    int code = 0;
    for (int i = 0; candidates && i < proj_list_get_count(candidates); ++i) {
        if (confidence[i] != 100) continue;
        Object c(proj_list_get(ctx, candidates, i));
        const char* cid = c ? proj_get_id_code(c.get(), 0) : nullptr;
        if (cid) code = code == 0 ? std::atoi(cid) : -1;  // two of full confidence: none
    }
    proj_int_list_destroy(confidence);
    if (candidates) proj_list_destroy(candidates);
    return code > 0 ? code : 0;
}

NamedSystem FromCrs(PJ_CONTEXT* ctx, Object crs) {
    NamedSystem named;
    if (!crs) return named;
    // A bound system wraps the real one together with a transformation to another datum; a
    // compound one adds heights to it. The order lets a compound system inside a bound one be
    // unwrapped too; part 0 is the horizontal one.
    if (proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) crs.reset(proj_get_source_crs(ctx, crs.get()));
    if (crs && proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS) crs.reset(proj_crs_get_sub_crs(ctx, crs.get(), 0));
    if (!crs) return named;
    const char* name = proj_get_name(crs.get());
    named.name = name ? name : "";
    switch (proj_get_type(crs.get())) {
        case PJ_TYPE_PROJECTED_CRS:
            Classify(ctx, crs.get(), named);
            // The EPSG entry tells the datum where the parameters do not (DHDN, RD/83 and
            // PD/83 strips are the same projection on the same ellipsoid).
            if (named.kind == NamedSystem::Kind::Moved || named.kind == NamedSystem::Kind::Other)
                if (auto s = SystemOfEpsg(EpsgCodeOf(ctx, crs.get()))) {
                    // Overrules Classify() in both directions: a Bessel strip 4 with code 3398
                    // becomes RD/83, and a system the numbers did not match becomes Moved if its
                    // code is known.
                    named.kind = NamedSystem::Kind::Moved;
                    named.system = *s;
                }
            break;
        case PJ_TYPE_GEOGRAPHIC_2D_CRS:
        case PJ_TYPE_GEOGRAPHIC_3D_CRS:
            named.kind = NamedSystem::Kind::Geographic;
            named.why = Tr("longitude and latitude in degrees");
            break;
        default:
            named.kind = NamedSystem::Kind::Other;
            named.why = Tr("not a map projection");
    }
    return named;
}

// Logging is off because unreadable definitions are an ordinary case here, reported through the
// kind Unknown.
Context NewContext() {
    Context ctx(proj_context_create());
    if (ctx) proj_log_level(ctx.get(), PJ_LOG_NONE);
    return ctx;
}

}  // namespace

// Without a name the description stands alone, without brackets.
std::string NamedSystem::Text() const {
    const std::string what = kind == Kind::Moved ? system.Name() : why;
    if (name.empty()) return what;
    return name + " (" + what + ")";
}

NamedSystem IdentifySystem(const std::string& definition) {
    const std::string text = Trimmed(definition);
    Context ctx = NewContext();
    if (text.empty() || !ctx) return NamedSystem();
    // Lets PROJ accept WKT that departs from the strict grammar.
    const char* const options[] = {"STRICT=NO", nullptr};
    PROJ_STRING_LIST warnings = nullptr, errors = nullptr;
    Object crs(proj_create_from_wkt(ctx.get(), text.c_str(), options, &warnings, &errors));
    proj_string_list_destroy(warnings);
    proj_string_list_destroy(errors);
    // Takes what is not WKT, such as PROJ strings and "EPSG:31467". This call can also yield
    // things that are no coordinate system, an ellipsoid or an operation, hence the check after
    // it.
    if (!crs) crs.reset(proj_create(ctx.get(), text.c_str()));
    if (crs && !proj_is_crs(crs.get())) crs.reset();
    return FromCrs(ctx.get(), std::move(crs));
}

NamedSystem IdentifyEpsg(int code) {
    Context ctx = NewContext();
    // EpsgAliasOf() returns 0 when it finds no code, which ends here as Unknown.
    if (code <= 0 || code == 32767 || !ctx) return NamedSystem();
    const std::string id = std::to_string(code);
    return FromCrs(ctx.get(), Object(proj_create_from_database(ctx.get(), "EPSG", id.c_str(), PJ_CATEGORY_CRS, 0,
                                                               nullptr)));
}

namespace {

// The EPSG code of the coordinate system an XML definition names: the id of an
// <Alias ... type="CoordinateSystem"> whose <Namespace> is "EPSG Code"; 0 when none.
int EpsgAliasOf(const std::string& xml) {
    for (size_t at = xml.find("<Alias"); at != std::string::npos; at = xml.find("<Alias", at + 1)) {
        const size_t tagEnd = xml.find('>', at);
        const size_t close = xml.find("</Alias>", at);
        // No later alias could be complete either, since both searches run to the end of the text.
        if (tagEnd == std::string::npos || close == std::string::npos) return 0;
        const std::string tag = xml.substr(at, tagEnd - at), body = xml.substr(tagEnd, close - tagEnd);
        // The type is looked for in the tag and the namespace in the body. The search for "<Alias"
        // would also stop at an enclosing "<Aliases>", which is passed over when its tag lacks the
        // type.
        if (tag.find("CoordinateSystem") == std::string::npos || body.find("EPSG Code") == std::string::npos)
            continue;
        const size_t id = tag.find("id=");
        if (id == std::string::npos || id + 4 >= tag.size()) continue;
        long code = 0;
        const char* p = tag.c_str() + id + 4;  // after id="
        // The upper limit also keeps the cast to int from overflowing.
        if (ScanLong(p, code) && code > 0 && code < 1000000) return static_cast<int>(code);
    }
    return 0;
}

}  // namespace

NamedSystem IdentifyDrawingDefinition(const std::string& definition) {
    const std::string text = Trimmed(definition);
    if (text.empty()) return NamedSystem();
    if (text[0] == '<') return IdentifyEpsg(EpsgAliasOf(text));
    return IdentifySystem(text);
}

// The kind is tested first because `system` holds a mere default value for the other kinds.
bool Agrees(const NamedSystem& named, const CoordSystem& from) {
    return named.kind == NamedSystem::Kind::Moved && named.system == from;
}

std::string ContradictionText(Evidence evidence, const NamedSystem& named, const CoordSystem& from,
                              bool stripChange) {
    switch (named.kind) {
        case NamedSystem::Kind::Unknown:
            return std::string();
        case NamedSystem::Kind::Moved:
            if (named.system == from) return std::string();
            // DHDN strip 4 against RD/83 strip 4 passes, both being on Bessel; against 42/83 strip
            // 4 the axes differ (6377397.155 and 6378245), so the contradiction stands. The width
            // is compared too, as a strip and a zone may share a number.
            if (stripChange && named.system.IsGk() && from.IsGk() && named.system.zone == from.zone &&
                named.system.width == from.width &&
                named.system.Geodetic().ellipsoid.a == from.Geodetic().ellipsoid.a)
                return std::string();
            return FormatC(evidence == Evidence::GeoTiffKeys ? Tr("the GeoTIFF keys say %s, but the run moves from %s")
                           : evidence == Evidence::ProjectionFile
                               ? Tr("the projection file says %s, but the run moves from %s")
                               : Tr("the drawing's geographic location (GEODATA) says %s, but the run moves from %s"),
                           named.Text().c_str(), from.Name().c_str());
        // Geographic and Other: no choice of source system could agree with these, so the text
        // says what can be moved instead of naming the run's system.
        default:
            return FormatC(evidence == Evidence::GeoTiffKeys
                               ? Tr("the GeoTIFF keys describe %s, a system that is not moved (Gauss-Krueger strips "
                                    "with the strip in front of the Rechtswert and ETRS89/UTM zones only)")
                           : evidence == Evidence::ProjectionFile
                               ? Tr("the projection file describes %s, a system that is not moved (Gauss-Krueger "
                                    "strips with the strip in front of the Rechtswert and ETRS89/UTM zones only)")
                               : Tr("the drawing's geographic location (GEODATA) describes %s, a system that is not "
                                    "moved (Gauss-Krueger strips with the strip in front of the Rechtswert and "
                                    "ETRS89/UTM zones only)"),
                           named.Text().c_str());
    }
}

}  // namespace mx
