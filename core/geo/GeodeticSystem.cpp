/*
 * Keeps the table of datums and answers lookups in it: by datum, by typed name, and from datum,
 * width and strip to an EPSG code. The rows are built once, on first use, and not changed
 * afterwards, so references and pointers to them stay good while the program runs. The other
 * lookups reach the rows through GeodeticSystems().
 */
#include "core/geo/GeodeticSystem.h"

#include <algorithm>
#include <cctype>

namespace mx {

namespace {

// The ellipsoids as EPSG defines them (7004 Bessel 1841, 7024 Krassowsky 1940).
constexpr Ellipsoid kBessel{6377397.155, 299.1528128};
constexpr Ellipsoid kKrassowsky{6378245.0, 298.3};

std::vector<GeodeticSystem> MakeTable() {
    std::vector<GeodeticSystem> rows;
    // Strips 1 to 10 but a first code of 0: EPSG codes exist here for strips 2 to 5 alone, so
    // ProjectedEpsg() answers for DHDN before it reads these columns.
    rows.push_back({Datum::Dhdn, "dhdn", "DHDN", kBessel, 4314, 1, 10, 0, 0, 0, 0, {"BETA2007.gsb", "de_adv_BETA2007.tif"},
                    false, {}});
    rows.push_back({Datum::Pulkovo83, "42/83", "42/83", kKrassowsky, 4178, 3, 5, 2397, 2, 4, 3834, {}, true,
                    {24.9, -126.4, -93.2, -0.063, -0.247, -0.041, 1.01, 1775, 0.1}});
    rows.push_back({Datum::Rd83, "rd83", "RD/83", kBessel, 4745, 4, 5, 3398, 0, 0, 0,
                    {"NTv2_SN.gsb", "de_geosn_NTv2_SN.tif"}, true,
                    {612.4, 77.0, 440.2, -0.054, 0.057, -2.797, 2.55, 15868, 1.0}});
    rows.push_back({Datum::Pd83, "pd83", "PD/83", kBessel, 4746, 3, 4, 3396, 0, 0, 0,
                    {"NTv2gridTH.gsb", "de_tlbg_thueringen_NTv2gridTH.tif"}, true,
                    {599.4, 72.4, 419.2, -0.062, -0.022, -2.723, 6.46, 15867, 1.0}});
    return rows;
}

// Drops slashes and lowers letters, so "RD/83" and "rd83" compare equal. The cast matters because
// tolower is undefined for negative char values.
std::string Folded(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '/') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

const std::vector<GeodeticSystem>& GeodeticSystems() {
    static const std::vector<GeodeticSystem> rows = MakeTable();
    return rows;
}

const GeodeticSystem& SystemOf(Datum datum) {
    for (const GeodeticSystem& s : GeodeticSystems())
        if (s.datum == datum) return s;
    return GeodeticSystems().front();
}

const GeodeticSystem* FindGeodeticSystem(const std::string& name) {
    const std::string wanted = Folded(name);
    for (const GeodeticSystem& s : GeodeticSystems())
        if (wanted == Folded(s.key) || wanted == Folded(s.label)) return &s;
    return nullptr;
}

int ProjectedEpsg(Datum datum, int width, int strip) {
    const GeodeticSystem& s = SystemOf(datum);
    if (datum == Datum::Dhdn) return width == 3 && strip >= 2 && strip <= 5 ? 31464 + strip : 0;
    if (width == 3 && s.firstCode3 && strip >= s.firstStrip3 && strip <= s.lastStrip3)
        return s.firstCode3 + strip - s.firstStrip3;
    // Zone 3 of 42/83 gives 3834 + 3 - 2 = 3835.
    if (width == 6 && s.firstCode6 && strip >= s.firstZone6 && strip <= s.lastZone6)
        return s.firstCode6 + strip - s.firstZone6;
    return 0;
}

}  // namespace mx
