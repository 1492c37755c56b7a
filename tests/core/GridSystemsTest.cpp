// The system a grid shifts from, by its name or by what its headers say (the NTv2
// overview's ellipsoid axes and SYSTEM_F, a GeoTIFF grid's interpolation and target CRS),
// never by a guess: a table of headers as files write them, and the system a run may
// choose the grid for. The WKT texts are PROJ's own for the EPSG codes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/geo/GridSystems.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::Datum;
using mx::GridFileSystems;
using Known = mx::GridSystem::Known;

GridFileSystems Ntv2(const char* from, double majorF, double minorF, double majorT = 6378137.0,
                     double minorT = 6356752.314) {
    GridFileSystems f;
    f.systemFrom = from;
    f.systemTo = "ETRS89";
    f.majorFrom = majorF;
    f.minorFrom = minorF;
    f.majorTo = majorT;
    f.minorTo = minorT;
    return f;
}
GridFileSystems Bessel(const char* from) { return Ntv2(from, 6377397.155, 6356078.963); }
GridFileSystems Krassowsky(const char* from) { return Ntv2(from, 6378245.0, 6356863.019); }

GridFileSystems Tiff(int key, const char* target, const std::string& interpolationWkt = "",
                     const std::string& targetWkt = "") {
    GridFileSystems f;
    f.tiff = true;
    f.geodeticKey = key;
    f.targetCode = target;
    f.interpolationWkt = interpolationWkt;
    f.targetWkt = targetWkt;
    return f;
}

std::string Wkt(int code) { return mx::test::CommandOutput("projinfo -q -o WKT2:2019 EPSG:" + std::to_string(code)); }

TEST(GridSystems, TheNameComesFirstAndTheHeaderTellsOnlyWhatItStates) {
    struct Case {
        const char* name;
        std::optional<GridFileSystems> file;
        Known known;
        std::optional<Datum> datum;
    };
    const Case cases[] = {
        // BeTA2007's own header agrees with its name.
        {"BETA2007.gsb", Bessel("DHDN90"), Known::ByName, Datum::Dhdn},
        {"BETA2007.gsb", std::nullopt, Known::ByName, Datum::Dhdn},
        // Krassowsky to GRS80 is 42/83 whatever SYSTEM_F says, unless it names a Bessel system.
        {"brb.gsb", Krassowsky("S42/83"), Known::ByHeader, Datum::Pulkovo83},
        {"brb.gsb", Krassowsky(""), Known::ByHeader, Datum::Pulkovo83},
        {"brb.gsb", Krassowsky("DHDN"), Known::Not, std::nullopt},
        {"brb.gsb", Ntv2("S42/83", 6378245.0, 6356863.019, 6377397.155, 6356078.963), Known::Not, std::nullopt},
        // Bessel: SYSTEM_F decides where it begins with the system's name.
        {"own.gsb", Bessel("DHDN90"), Known::ByHeader, Datum::Dhdn},
        {"own.gsb", Bessel("dhdn"), Known::ByHeader, Datum::Dhdn},
        {"own.gsb", Bessel("RD/83"), Known::ByHeader, Datum::Rd83},
        {"own.gsb", Bessel("PD83"), Known::ByHeader, Datum::Pd83},
        {"own.gsb", Bessel("LOKAL"), Known::Not, std::nullopt},
        {"own.gsb", Bessel("RD"), Known::Not, std::nullopt},
        {"own.gsb", Bessel("CH1903"), Known::Not, std::nullopt},
        // No axes: nothing is known of the ellipsoids, SYSTEM_F alone decides nothing.
        {"own.gsb", Ntv2("DHDN90", 0, 0, 0, 0), Known::Not, std::nullopt},
        // SYSTEM_F naming another system of the same ellipsoid is the publisher's word, not a
        // contradiction: the name decides (RD/83 is a realisation of DHDN).
        {"NTv2_SN.gsb", Bessel("DHDN90"), Known::ByName, Datum::Rd83},
        // A header that contradicts the name: another ellipsoid, the way back from ETRS89.
        {"NTv2gridTH.gsb", Krassowsky("PD83"), Known::Contradicted, std::nullopt},
        {"NTv2_SN.gsb", Bessel("RD83"), Known::ByName, Datum::Rd83},
        {"NTv2_SN.gsb", Bessel("LOKAL"), Known::ByName, Datum::Rd83},
        {"BWTA2017.gsb", Krassowsky("S42/83"), Known::Contradicted, std::nullopt},
        {"BETA2007.gsb", Ntv2("ETRS89", 6378137.0, 6356752.314, 6377397.155, 6356078.963), Known::Contradicted,
         std::nullopt},
        // GeoTIFF: the interpolation CRS's code, with ETRS89 as the target.
        {"grid.tif", Tiff(4178, "4258"), Known::ByHeader, Datum::Pulkovo83},
        {"grid.tif", Tiff(4745, "4258"), Known::ByHeader, Datum::Rd83},
        {"grid.tif", Tiff(4746, "4258"), Known::ByHeader, Datum::Pd83},
        {"grid.tif", Tiff(4314, "4258"), Known::ByHeader, Datum::Dhdn},
        {"grid.tif", Tiff(4178, ""), Known::Not, std::nullopt},
        {"grid.tif", Tiff(4178, "4326"), Known::Not, std::nullopt},
        {"ntf_r93.tif", Tiff(4275, "4171"), Known::Not, std::nullopt},
        {"grid.tif", Tiff(0, "", Wkt(4746), Wkt(4258)), Known::ByHeader, Datum::Pd83},
        {"grid.tif", Tiff(0, "4258", Wkt(4178)), Known::ByHeader, Datum::Pulkovo83},
        {"de_geosn_NTv2_SN.tif", Tiff(4745, "4258"), Known::ByName, Datum::Rd83},
        {"de_geosn_NTv2_SN.tif", Tiff(4745, ""), Known::ByName, Datum::Rd83},
        {"de_geosn_NTv2_SN.tif", Tiff(4314, "4258"), Known::Contradicted, std::nullopt},
        {"de_adv_BETA2007.tif", Tiff(4314, "4326"), Known::Contradicted, std::nullopt},
        {"unknown.gsb", std::nullopt, Known::Not, std::nullopt},
    };
    for (const Case& c : cases) {
        const mx::GridSystem s = mx::SystemOfGrid(c.name, c.file ? &*c.file : nullptr);
        const std::string what = std::string(c.name) + " " +
                                 (c.file ? (c.file->tiff ? std::to_string(c.file->geodeticKey) : c.file->systemFrom) : "");
        EXPECT_EQ(static_cast<int>(s.known), static_cast<int>(c.known)) << what << ": " << s.how;
        EXPECT_EQ(s.datum, c.datum) << what << ": " << s.how;
    }
}

}  // namespace
