/*
 * Reads an image's position and coordinate system from GeoTIFF tags and writes them for a new
 * image. Both directions use a WorldFile, whose origin is the centre of the upper-left pixel,
 * while the written tie point is that pixel's outer corner. ReadGeoTiff collects the codes and the
 * grid, and NamedSystemOf turns the codes into a system. The two WriteGeoTiff overloads share
 * WritePixelGrid; the one for a CoordSystem passes 3-degree DHDN strips on to the one for a
 * meridian. RegisterGeoTiffTags has to run before a TIFF is opened.
 */
#include "formats/raster/GeoTiff.h"

#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>

#include <cmath>
#include <mutex>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

constexpr int kFirstDhdnStrip = 2, kLastDhdnStrip = 5;
// Only the base to which the strip number is added: strip 3 gives 31467.
constexpr int kDhdnCodeOfStripZero = 31464;

// On success `values` points into memory that libtiff owns: it must not be freed and is gone once
// the TIFF is closed.
bool ReadDoubles(TIFF* tif, ttag_t tag, uint16_t& count, double*& values) {
    count = 0;
    values = nullptr;
    return TIFFGetField(tif, tag, &count, &values) == 1 && values != nullptr;
}

}  // namespace

void RegisterGeoTiffTags() {
    static std::once_flag once;
    std::call_once(once, [] { XTIFFInitialize(); });
}

NamedSystem NamedSystemOf(const GeoTiffSource& geo) {
    if (geo.geographic) {
        NamedSystem named = IdentifyEpsg(geo.geographicCs);
        // A geographic model stays Geographic whatever its code names; when the code already says
        // so, its own explanation is kept.
        if (named.kind != NamedSystem::Kind::Geographic) {
            named.kind = NamedSystem::Kind::Geographic;
            named.why = Tr("longitude and latitude in degrees");
        }
        return named;
    }
    return IdentifyEpsg(geo.projectedCs);
}

int DhdnGkCode(int strip) {
    return strip >= kFirstDhdnStrip && strip <= kLastDhdnStrip ? kDhdnCodeOfStripZero + strip : 0;
}

GeoTiffSource ReadGeoTiff(TIFF* tif) {
    GeoTiffSource g;
    uint16_t scaleCount = 0, tieCount = 0, matrixCount = 0;
    double *scale = nullptr, *tie = nullptr, *matrix = nullptr;
    // One tie point is six numbers and a matrix sixteen. A shorter tag counts as absent, which
    // keeps the indexing below within bounds.
    const bool hasScale = ReadDoubles(tif, TIFFTAG_GEOPIXELSCALE, scaleCount, scale) && scaleCount >= 2;
    const bool hasTie = ReadDoubles(tif, TIFFTAG_GEOTIEPOINTS, tieCount, tie) && tieCount >= 6;
    const bool hasMatrix = ReadDoubles(tif, TIFFTAG_GEOTRANSMATRIX, matrixCount, matrix) && matrixCount >= 16;

    int rasterType = RasterPixelIsArea;
    if (GTIF* gtif = GTIFNew(tif)) {
        int size = 0;
        tagtype_t type;
        if (GTIFKeyInfo(gtif, GTModelTypeGeoKey, &size, &type) || GTIFKeyInfo(gtif, GTRasterTypeGeoKey, &size, &type) ||
            GTIFKeyInfo(gtif, ProjectedCSTypeGeoKey, &size, &type) ||
            GTIFKeyInfo(gtif, GeographicTypeGeoKey, &size, &type))
            g.hasGeoTiff = true;
        // `v` is shared by the four reads, so it is used only after its own read has returned 1.
        unsigned short v = 0;
        if (GTIFKeyGetSHORT(gtif, GTRasterTypeGeoKey, &v, 0, 1) == 1) rasterType = v;
        if (GTIFKeyGetSHORT(gtif, ProjectedCSTypeGeoKey, &v, 0, 1) == 1) g.projectedCs = v;
        if (GTIFKeyGetSHORT(gtif, GTModelTypeGeoKey, &v, 0, 1) == 1) g.geographic = v == ModelTypeGeographic;
        if (GTIFKeyGetSHORT(gtif, GeographicTypeGeoKey, &v, 0, 1) == 1) g.geographicCs = v;
        GTIFFree(gtif);
    }
    // Grid tags count even without any key.
    g.hasGeoTiff = g.hasGeoTiff || hasScale || hasTie || hasMatrix;
    if (!g.hasGeoTiff) return g;

    // Raster coordinates of the centre of the upper-left pixel: (0.5, 0.5) when a pixel
    // fills its cell, (0, 0) when the grid runs through the pixel centres.
    const double centre = rasterType == RasterPixelIsPoint ? 0.0 : 0.5;
    double px = 0, py = 0, x0 = 0, y0 = 0;
    if (hasScale && hasTie) {
        if (tieCount > 6) {
            g.why = Tr("the GeoTIFF tags hold several tie points (control points) instead of a pixel grid");
            return g;
        }
        px = scale[0];
        // The tag holds a positive height while rows run downwards on the map, hence the minus.
        py = -scale[1];
        // The tie point puts raster (tie[0], tie[1]) at map (tie[3], tie[4]). With raster (0, 0)
        // at 3500000, a pixel size of 10 and area pixels, x0 = 3500000 + 0.5 * 10 = 3500005.
        x0 = tie[3] + (centre - tie[0]) * px;
        y0 = tie[4] + (centre - tie[1]) * py;
    } else if (hasMatrix) {
        if (matrix[1] != 0.0 || matrix[4] != 0.0) {
            g.why = Tr("the GeoTIFF transformation turns the image (rotation terms)");
            return g;
        }
        // The matrix is stored row by row: 0 and 5 are the pixel sizes, 3 and 7 the offsets. The
        // height carries its sign already.
        px = matrix[0];
        py = matrix[5];
        x0 = matrix[3] + centre * px;
        y0 = matrix[7] + centre * py;
    } else {
        g.why = Tr("the GeoTIFF tags have no pixel grid (ModelPixelScale with ModelTiepoint, or ModelTransformation)");
        return g;
    }
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(x0) || !std::isfinite(y0) || px == 0.0 ||
        py == 0.0) {
        g.why = Tr("the GeoTIFF pixel grid has a pixel size of 0 or values that are not numbers");
        return g;
    }
    g.world = WorldFile{px, py, x0, y0};
    g.georeferenced = true;
    return g;
}

// 0 means that there is no code. Zone 33 gives 25833, or 5650 with the zone prefix.
int EtrsUtmCode(const CoordSystem& system) {
    if (!system.IsUtm() || (system.zone != 32 && system.zone != 33)) return 0;
    if (system.zonePrefix) return system.zone == 32 ? 4647 : 5650;
    return 25800 + system.zone;
}

namespace {

bool WritePixelGrid(TIFF* out, const WorldFile& world, std::string& why) {
    // The reverse of ReadGeoTiff: half a pixel leads from the centre to the corner, so 3500005 -
    // 10 / 2 = 3500000 and, with the negative height, 5599995 + 10 / 2 = 5600000.
    double scale[3] = {world.pixelSizeX, -world.pixelSizeY, 0.0};
    double tie[6] = {0.0, 0.0, 0.0, world.upperLeftX - world.pixelSizeX / 2, world.upperLeftY - world.pixelSizeY / 2,
                     0.0};
    if (TIFFSetField(out, TIFFTAG_GEOPIXELSCALE, 3, scale) != 1 ||
        TIFFSetField(out, TIFFTAG_GEOTIEPOINTS, 6, tie) != 1) {
        why = Tr("the GeoTIFF pixel grid cannot be set");
        return false;
    }
    return true;
}

}  // namespace

bool WriteGeoTiff(TIFF* out, const WorldFile& world, const CoordSystem& target, bool useEpsgCode, std::string& why) {
    // These strips can be described without an EPSG code; the systems below need one.
    if (target.IsGk() && target.datum == Datum::Dhdn && target.width == 3)
        return WriteGeoTiff(out, world, target.CentralMeridian(), useEpsgCode, why);
    // Looked up before a tag is set, so a system without a code leaves `out` untouched.
    const int code = target.IsGk() ? target.Epsg() : EtrsUtmCode(target);
    if (code == 0) {
        why = "there is no EPSG code for " + target.Name();
        return false;
    }
    if (!WritePixelGrid(out, world, why)) return false;
    GTIF* gtif = GTIFNew(out);
    if (!gtif) {
        why = "libgeotiff cannot write the keys";
        return false;
    }
    GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, code);
    // The keys reach the TIFF's tags only here, so this has to come before GTIFFree.
    const bool written = GTIFWriteKeys(gtif) != 0;
    GTIFFree(gtif);
    if (!written) why = "libgeotiff cannot write the keys";
    return written;
}

bool WriteGeoTiff(TIFF* out, const WorldFile& world, double meridian, bool useEpsgCode, std::string& why) {
    if (!WritePixelGrid(out, world, why)) return false;
    GTIF* gtif = GTIFNew(out);
    if (!gtif) {
        why = Tr("libgeotiff cannot write the keys");
        return false;
    }
    const int strip = static_cast<int>(std::lround(meridian / 3.0));
    // 0 when the caller wants no code or the strip lies outside 2 to 5; the projection is then
    // spelled out key by key.
    const int code = useEpsgCode ? DhdnGkCode(strip) : 0;
    GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
    if (code != 0) {
        GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, code);
    } else {
        const std::string name = FormatC("Gauss-Krueger Streifen %d (Bessel)", strip);
        GTIFKeySet(gtif, GTCitationGeoKey, TYPE_ASCII, 0, name.c_str());
        GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, KvUserDefined);
        GTIFKeySet(gtif, GeogGeodeticDatumGeoKey, TYPE_SHORT, 1, KvUserDefined);
        GTIFKeySet(gtif, GeogEllipsoidGeoKey, TYPE_SHORT, 1, Ellipse_Bessel_1841);
        GTIFKeySet(gtif, GeogPrimeMeridianGeoKey, TYPE_SHORT, 1, PM_Greenwich);
        GTIFKeySet(gtif, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
        GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, KvUserDefined);
        GTIFKeySet(gtif, ProjectionGeoKey, TYPE_SHORT, 1, KvUserDefined);
        GTIFKeySet(gtif, ProjCoordTransGeoKey, TYPE_SHORT, 1, CT_TransverseMercator);
        GTIFKeySet(gtif, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
        GTIFKeySet(gtif, ProjNatOriginLatGeoKey, TYPE_DOUBLE, 1, 0.0);
        GTIFKeySet(gtif, ProjNatOriginLongGeoKey, TYPE_DOUBLE, 1, meridian);
        GTIFKeySet(gtif, ProjScaleAtNatOriginGeoKey, TYPE_DOUBLE, 1, 1.0);
        // The strip number leads the easting: meridian 9 is strip 3 and gives 3500000.
        GTIFKeySet(gtif, ProjFalseEastingGeoKey, TYPE_DOUBLE, 1, strip * 1000000.0 + 500000.0);
        GTIFKeySet(gtif, ProjFalseNorthingGeoKey, TYPE_DOUBLE, 1, 0.0);
    }
    const bool written = GTIFWriteKeys(gtif) != 0;
    GTIFFree(gtif);
    if (!written) why = Tr("libgeotiff cannot write the keys");
    return written;
}

}  // namespace mx
