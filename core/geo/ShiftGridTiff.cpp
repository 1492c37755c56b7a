// PROJ's GeoTIFF grids of horizontal offsets, read with libtiff as PROJ reads them: every
// full-resolution directory (IFD) is a subgrid; the GDAL metadata (tag 42112) says
// TYPE=HORIZONTAL_OFFSET and which samples hold the latitude_offset and longitude_offset
// (the first and the second when no DESCRIPTION says otherwise), their UNITTYPE (arc-second
// when absent, or degree, or radian), the longitude offset's positive_value (east when
// absent, or west as in NTv2), SCALE and OFFSET of integer samples; GDAL_NODATA (tag
// 42113) marks nodes without a value. ModelTiepoint and ModelPixelScale place the nodes,
// in degrees; PixelIsArea (GTRasterTypeGeoKey) moves them half a pixel into the cell.
// A subgrid belongs under the one its parent_grid_name names when that holds it, and
// otherwise under the finest subgrid before it whose extent holds it.
#include "core/geo/ShiftGrid.h"

#include "core/geo/GridSystems.h"

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mx {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr ttag_t kPixelScaleTag = 33550, kTiepointTag = 33922, kGeoKeysTag = 34735;
constexpr ttag_t kGdalMetadataTag = 42112, kGdalNoDataTag = 42113;
constexpr int kRasterTypeKey = 1025, kPixelIsArea = 1;
constexpr int kGeodeticCrsKey = 2048, kUserDefined = 32767;  // GeodeticCRSGeoKey (GeographicTypeGeoKey)
// Nodes in all: far beyond any real grid (Canada's national grid has 1.2 million).
constexpr unsigned long long kMaxNodes = 1ull << 26;
// Deflate packs no better than about 1:1032.
constexpr unsigned long long kMaxPacking = 1100;

// Set once, in OpenTiff(), to the tag extender that was installed before ours, or left null when
// there was none.
TIFFExtendProc previousExtender = nullptr;

// libtiff calls this for the TIFFs the process opens, not just for grids. The field table fixes
// what TIFFGetField() hands back: the first three tags pass a count, which a read count of -1
// makes a uint16_t, and then the array; the two text tags pass the string alone. The calls below
// must keep to those argument lists.
void AddGridTags(TIFF* tif) {
    // As libgeotiff registers the first three, so that either registration serves both.
    static const TIFFFieldInfo kTags[] = {
        {kPixelScaleTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoPixelScale")},
        {kTiepointTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoTiePoints")},
        {kGeoKeysTag, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectory")},
        {kGdalMetadataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
        {kGdalNoDataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")},
    };
    TIFFMergeFieldInfo(tif, kTags, sizeof kTags / sizeof kTags[0]);
    // The extender is a single hook for the whole process, so the earlier one is called on from
    // here; without that, the tags another library registers would no longer be known.
    if (previousExtender) previousExtender(tif);
}

// `user` is the caller's `libraryError`. A later error overwrites an earlier one, and text beyond
// 511 characters is cut. Returning 1 tells libtiff that the message is dealt with, so it does not
// go on to the global handler.
int KeepError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    *static_cast<std::string*>(user) = text;
    return 1;
}
int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One GDAL metadata item: <Item name="N" sample="S" role="R">value</Item>.
struct Item {
    std::string name, value;
    // -1 stands for an item without a sample number, one that describes the whole grid;
    // ItemValue() looks it up by the same -1.
    int sample = -1;
};

// The blank before the name keeps a longer attribute name that merely ends in `name` from
// matching. The value comes back still escaped, and empty when the attribute is absent or its
// closing quote is missing. In `<Item name="SCALE" sample="1"`, "sample" gives "1".
std::string Attribute(const std::string& tag, const char* name) {
    const std::string key = std::string(" ") + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) return std::string();
    const size_t end = tag.find('"', at + key.size());
    return end == std::string::npos ? std::string() : tag.substr(at + key.size(), end - at - key.size());
}

// One pass from left to right takes off exactly one level of escaping: "&amp;quot;" becomes
// "&quot;", and only a second call makes it a quote. An '&' that starts none of the five entities
// is kept as it stands.
std::string Unescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            static const std::pair<const char*, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool done = false;
            for (const auto& [entity, c] : kEntities)
                if (s.compare(i, std::strlen(entity), entity) == 0) {
                    out += c;
                    // One less than the entity's length, because the loop's own ++i takes the last
                    // step.
                    i += std::strlen(entity) - 1;
                    done = true;
                    break;
                }
            if (done) continue;
        }
        out += s[i];
    }
    return out;
}

// A plain text scan for <Item ...> elements, not an XML parser. Null text gives no items, and text
// that breaks off inside an item ends the scan with the items found up to there.
std::vector<Item> Items(const char* xml) {
    std::vector<Item> items;
    if (!xml) return items;
    const std::string s(xml);
    for (size_t at = s.find("<Item"); at != std::string::npos; at = s.find("<Item", at + 5)) {
        const size_t close = s.find('>', at);
        if (close == std::string::npos) break;
        const std::string tag = s.substr(at, close - at);
        Item item;
        item.name = Attribute(tag, "name");
        const std::string sample = Attribute(tag, "sample");
        // At most five digits reach std::stoi, so it can neither throw nor overflow; that is
        // enough for any sample index, as TIFF counts samples in 16 bits.
        if (!sample.empty() && sample.size() < 6 && sample.find_first_not_of("0123456789") == std::string::npos)
            item.sample = std::stoi(sample);
        // A self-closed item ends in '/' and keeps an empty value. Looking for its </Item> would
        // find the end of a later item and swallow what lies between.
        if (tag.empty() || tag.back() != '/') {
            const size_t end = s.find("</Item>", close);
            if (end == std::string::npos) break;
            item.value = Unescaped(s.substr(close + 1, end - close - 1));
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The value of the item `name` of `sample` (-1: of the whole grid); `fallback` when absent.
std::string ItemValue(const std::vector<Item>& items, const char* name, int sample, const std::string& fallback) {
    // The first match wins when an item is repeated. An item that is there but empty returns the
    // empty text, not `fallback`.
    for (const Item& i : items)
        if (i.name == name && i.sample == sample) return i.value;
    return fallback;
}

// The whole text must be a number, apart from white space around it. strtod also accepts "nan" and
// "inf", so a caller that needs a finite value has to check for that itself.
bool ParseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    while (end && (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t')) ++end;
    return end && *end == '\0';
}

// Radians per unit of an offset sample.
bool UnitFactor(const std::string& unit, double& factor) {
    // The unit must match exactly. One arc-second is about 4.848e-6 radians. For an unknown unit
    // `factor` is left untouched and must not be used.
    if (unit == "arc-second") factor = kPi / 180.0 / 3600.0;
    else if (unit == "degree") factor = kPi / 180.0;
    else if (unit == "radian") factor = 1.0;
    else return false;
    return true;
}

// Closes the TIFF on every way out of the readers, and with it the copied descriptor. It has to be
// declared after `libraryError`, so that it is destroyed first and the error handler still has its
// string while the TIFF closes.
struct Closer {
    TIFF* tif;
    ~Closer() {
        if (tif) TIFFClose(tif);
    }
};

// The samples `wanted` (two) of one directory as doubles, in storage order: rows from the
// north, columns from the west, two values per node.
bool ReadSamples(TIFF* tif, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits, uint16_t format,
                 const int wanted[2], unsigned long long fileSize, std::vector<double>& out, std::string& why) {
    // 2 or 4: ReadTiffGrid() lets only 16- and 32-bit samples get this far.
    const uint16_t bytes = bits / 8;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    // Format and width are folded into one case number: 132 for a 32-bit float, 2016 for a signed
    // 16-bit integer, 1032 for an unsigned 32-bit one, which is the default. libtiff has already
    // put the bytes in the machine's order; memcpy avoids reading through a misaligned pointer.
    auto value = [&](const unsigned char* p) -> double {
        switch (format == SAMPLEFORMAT_IEEEFP ? 100 + bits : format * 1000 + bits) {
        case 132: { float f; std::memcpy(&f, p, 4); return f; }
        case SAMPLEFORMAT_INT * 1000 + 16: { int16_t v; std::memcpy(&v, p, 2); return v; }
        case SAMPLEFORMAT_UINT * 1000 + 16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case SAMPLEFORMAT_INT * 1000 + 32: { int32_t v; std::memcpy(&v, p, 4); return v; }
        default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        }
    };
    const bool tiled = TIFFIsTiled(tif);
    // A strip is handled as a block as wide as the grid, so one pair of loops below serves both
    // strips and tiles.
    uint32_t blockW = width, blockH = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockH);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &blockH);
        // An absent ROWSPERSTRIP defaults to 2^32 - 1, meaning one strip for everything. Cutting
        // it to the height keeps the size check below meaningful and y0 + blockH from wrapping
        // round.
        if (blockH > height) blockH = height;
    }
    // With a zero step the block loops below would never advance.
    if (blockW == 0 || blockH == 0) {
        why = Tr("the TIFF blocks have no size");
        return false;
    }
    const tmsize_t blockSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    // With separate planes a block holds one sample per pixel; otherwise it holds all samples of
    // each pixel side by side.
    const uint16_t perBlock = separate ? 1 : samples;
    // What the blocks hold unpacked, at most, against what their pixels need.
    const uint32_t blocks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) {
        why = Tr("the TIFF data cannot be read");
        return false;
    }
    unsigned long long packed = 0;
    // No block can be longer than the file, so a larger count is taken as the file's size.
    for (uint32_t i = 0; i < blocks; ++i) packed += std::min<unsigned long long>(counts[i], fileSize);
    // Done before the nodes are allocated, so that a small file with a huge header cannot ask for
    // the memory. For example 1000 x 1000 nodes of two 4-byte samples are 8,000,000 bytes and need
    // at least 8,000,000 / 1100 = 7272 packed bytes.
    if (static_cast<unsigned long long>(width) * height * samples * bytes / kMaxPacking > packed) {
        why = Tr("more nodes than the file can hold");
        return false;
    }
    // The offsets computed below assume full blocks of blockW x blockH pixels. This ties libtiff's
    // own block size, which is what `block` is allocated with, to that assumption.
    if (blockSize <= 0 ||
        static_cast<unsigned long long>(blockSize) < static_cast<unsigned long long>(blockW) * blockH * perBlock * bytes) {
        why = Tr("the TIFF blocks are smaller than their pixels");
        return false;
    }
    out.assign(static_cast<size_t>(width) * height * 2, 0.0);
    std::vector<unsigned char> block(static_cast<size_t>(blockSize));
    for (uint16_t plane = 0; plane < (separate ? samples : 1); ++plane) {
        // Planes that hold neither offset, such as accuracies, are not even unpacked.
        if (separate && plane != wanted[0] && plane != wanted[1]) continue;
        for (uint32_t y0 = 0; y0 < height; y0 += blockH)
            for (uint32_t x0 = 0; x0 < width; x0 += blockW) {
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane), block.data(), blockSize)
                          : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane), block.data(), blockSize);
                if (got < 0) {
                    why = Tr("the TIFF data cannot be read");
                    return false;
                }
                // Tiles at the east and south edges are padded beyond the grid, and the padding is
                // left out here. With 300 columns and tiles of 256, the second tile supplies only
                // 44 columns.
                for (uint32_t y = y0; y < std::min(height, y0 + blockH); ++y)
                    for (uint32_t x = x0; x < std::min(width, x0 + blockW); ++x)
                        for (uint16_t s = 0; s < perBlock; ++s) {
                            const int sample = separate ? plane : s;
                            const int k = sample == wanted[0] ? 0 : sample == wanted[1] ? 1 : -1;
                            if (k < 0) continue;
                            // Rows in a block are blockW pixels apart, even where fewer of them
                            // are used. In a tile 256 wide with two 4-byte samples, row 1, column
                            // 2, sample 1 starts at ((256 + 2) * 2 + 1) * 4 = 2068.
                            const size_t in = ((static_cast<size_t>(y - y0) * blockW + (x - x0)) * perBlock + s) * bytes;
                            // A block may unpack to less than blockSize, as a short last strip
                            // does. A node beyond what was delivered is an error; otherwise it
                            // would get bytes left over from the block before.
                            if (in + bytes > static_cast<size_t>(got)) {
                                why = Tr("the TIFF data cannot be read");
                                return false;
                            }
                            out[(static_cast<size_t>(y) * width + x) * 2 + k] = value(block.data() + in);
                        }
            }
    }
    return true;
}

// The tolerance is a hundred-thousandth of the outer cell, so edges that coincide but for rounding
// still count as inside. Two subgrids of equal extent therefore contain each other, and the later
// one in the file is placed under the earlier.
bool Contains(const ShiftGrid::Subgrid& outer, const ShiftGrid::Subgrid& inner) {
    const double tx = outer.resX * 1e-5, ty = outer.resY * 1e-5;
    return inner.west >= outer.west - tx && inner.east <= outer.east + tx && inner.south >= outer.south - ty &&
           inner.north <= outer.north + ty;
}

// The TIFF file open on `fd` (a copy of it, closed with the TIFF), its first directory read;
// null with the reason in `why`. `libraryError` must outlive the TIFF.
TIFF* OpenTiff(int fd, const std::string& path, std::string& libraryError, std::string& why) {
    static std::once_flag once;
    // Installing the extender twice would make AddGridTags() its own predecessor, and it would
    // call itself without end.
    std::call_once(once, [] { previousExtender = TIFFSetTagExtender(AddGridTags); });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        why = Tr("the TIFF file cannot be opened");
        return nullptr;
    }
    // The handlers belong to this one TIFF, so files opened at the same time on other threads do
    // not mix their messages.
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &libraryError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
    // TIFFClose() closes the descriptor it was given; with a copy, the caller's `fd` stays open.
    // The "m" in the mode turns memory mapping off, so a file cut short while it is open gives a
    // read error instead of a bus error.
    const int own = ::dup(fd);
    TIFF* tif = own >= 0 ? TIFFFdOpenExt(own, path.c_str(), "rm", options) : nullptr;
    TIFFOpenOptionsFree(options);
    if (!tif) {
        // A failed open does not close the descriptor, so the copy is closed here.
        if (own >= 0) ::close(own);
        why = libraryError.empty() ? std::string(Tr("the TIFF file cannot be opened"))
                                   : FormatC("%s (%s)", Tr("the TIFF file cannot be opened"), libraryError.c_str());
    }
    return tif;
}

}  // namespace

// Looks at the first directory only and reads no nodes. `out` is reset at the start, so after a
// failure it holds nothing from an earlier call.
bool ReadTiffSystems(int fd, const std::string& path, GridFileSystems& out, std::string& why) {
    out = GridFileSystems();
    out.tiff = true;
    std::string libraryError;
    TIFF* tif = OpenTiff(fd, path, libraryError, why);
    if (!tif) return false;
    Closer closer{tif};
    char* xml = nullptr;
    TIFFGetField(tif, kGdalMetadataTag, &xml);
    const std::vector<Item> items = Items(xml);
    const std::string type = ItemValue(items, "TYPE", -1, "");
    if (type != "HORIZONTAL_OFFSET") {
        why = type.empty() ? Tr("the GDAL metadata do not say TYPE=HORIZONTAL_OFFSET")
                           : FormatC(Tr("the grid is of TYPE=%s, not HORIZONTAL_OFFSET"), type.c_str());
        return false;
    }
    uint16_t keyCount = 0;
    uint16_t* keys = nullptr;
    // The key directory is rows of four shorts: a header whose last value is the number of keys,
    // then id, location, count and value for each key. Location 0 means that the value itself
    // stands in the row. Both the array's length and the promised number bound the loop: 12 shorts
    // that promise five keys yield only k = 1 and 2. A user-defined system has no code to report.
    if (TIFFGetField(tif, kGeoKeysTag, &keyCount, &keys) && keyCount >= 4)
        for (size_t k = 1; 4 * k + 3 < keyCount && k <= keys[3]; ++k)
            if (keys[4 * k] == kGeodeticCrsKey && keys[4 * k + 1] == 0 && keys[4 * k + 3] != kUserDefined)
                out.geodeticKey = keys[4 * k + 3];
    // GDAL escapes an item's value for XML before it writes the XML, and so unescapes it
    // twice: a WKT's quotes come as "&amp;quot;".
    out.interpolationWkt = Unescaped(ItemValue(items, "interpolation_crs_wkt", -1, ""));
    out.targetCode = ItemValue(items, "target_crs_epsg_code", -1, "");
    out.targetWkt = Unescaped(ItemValue(items, "target_crs_wkt", -1, ""));
    return true;
}

// Each directory goes through the same steps: metadata, size and sample type, units, placement,
// nodes, and then its parent among the subgrids already in `out`. On failure `out` may still hold
// the subgrids read before the bad one, so it is of use only when this returns true.
bool ReadTiffGrid(int fd, const std::string& path, unsigned long long size, std::vector<ShiftGrid::Subgrid>& out,
                  std::string& why) {
    out.clear();
    std::string libraryError;
    TIFF* tif = OpenTiff(fd, path, libraryError, why);
    if (!tif) return false;
    Closer closer{tif};

    std::map<std::string, int> byName;
    unsigned long long nodesInAll = 0;
    bool first = true;
    int directory = 0;
    do {
        // Skipped directories are counted too, so the number in a message is the directory's
        // position in the file, from 1.
        ++directory;
        uint32_t subfile = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile);
        // In a do-while loop `continue` still evaluates the condition, which is what moves on to
        // the next directory.
        if (subfile & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) continue;  // overviews and masks
        const auto bad = [&](const std::string& what) {
            why = FormatC(Tr("subgrid %d: %s"), directory, what.c_str());
            return false;
        };
        char* xml = nullptr;
        TIFFGetField(tif, kGdalMetadataTag, &xml);
        // Items() copies the text, which matters because `xml` belongs to libtiff and does not
        // outlast the move to the next directory.
        const std::vector<Item> items = Items(xml);
        const std::string type = ItemValue(items, "TYPE", -1, "");
        // The first subgrid must state its type; later ones may leave it out but may not
        // contradict it.
        if (first ? type != "HORIZONTAL_OFFSET" : !type.empty() && type != "HORIZONTAL_OFFSET")
            return bad(type.empty() ? Tr("the GDAL metadata do not say TYPE=HORIZONTAL_OFFSET")
                                    : FormatC(Tr("the grid is of TYPE=%s, not HORIZONTAL_OFFSET"), type.c_str()));
        first = false;

        uint32_t width = 0, height = 0;
        uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
        if (width < 2 || height < 2) return bad(Tr("fewer than 2 x 2 nodes"));
        const unsigned long long nodes = static_cast<unsigned long long>(width) * height;
        nodesInAll += nodes;
        // The limit of 2^26 nodes, with at least two each way, also keeps width and height well
        // within int. The comparison with `size` is a rough first one, at a byte per node;
        // ReadSamples() makes the closer one with the real sample sizes.
        if (nodes > kMaxNodes || nodesInAll > kMaxNodes || nodes / kMaxPacking > size)
            return bad(Tr("more nodes than the file can hold"));
        if (samples < 2) return bad(Tr("fewer than two samples per node"));
        const bool typeOk = (format == SAMPLEFORMAT_IEEEFP && bits == 32) ||
                            ((format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_UINT) && (bits == 16 || bits == 32));
        if (!typeOk) return bad(Tr("the samples are neither 32-bit floating point nor 16- or 32-bit integers"));

        // Descriptions override the usual order, so a file with the longitude first gives 1 and 0.
        // If only one offset is described and it sits on the other's default place, both end up on
        // the same sample and the grid is refused.
        int latSample = 0, lonSample = 1;
        for (int s = 0; s < samples; ++s) {
            const std::string d = ItemValue(items, "DESCRIPTION", s, "");
            if (d == "latitude_offset") latSample = s;
            if (d == "longitude_offset") lonSample = s;
        }
        if (latSample == lonSample) return bad(Tr("the latitude and longitude offsets are the same sample"));
        double latFactor, lonFactor;
        const std::string latUnit = ItemValue(items, "UNITTYPE", latSample, "arc-second");
        const std::string lonUnit = ItemValue(items, "UNITTYPE", lonSample, "arc-second");
        if (!UnitFactor(latUnit, latFactor) || !UnitFactor(lonUnit, lonFactor))
            return bad(FormatC(Tr("the offsets are in %s, not in arc-second, degree or radian"),
                               (UnitFactor(latUnit, latFactor) ? lonUnit : latUnit).c_str()));
        const std::string positive = ItemValue(items, "positive_value", lonSample, "east");
        if (positive != "east" && positive != "west")
            return bad(FormatC(Tr("the longitude offsets are positive %s, neither east nor west"), positive.c_str()));
        // Subgrid shifts are positive to the east, so the sign goes into the factor: 3.6
        // arc-seconds positive west become -0.001 degrees, about -1.745e-5 radians.
        if (positive == "west") lonFactor = -lonFactor;
        // Index 0 is the latitude and 1 the longitude here, the order of `wanted` and of the raw
        // samples, but the reverse of the order in Subgrid::shifts.
        double scale[2] = {1, 1}, offset[2] = {0, 0};
        const int which[2] = {latSample, lonSample};
        for (int k = 0; k < 2; ++k) {
            const std::string sc = ItemValue(items, "SCALE", which[k], ""), of = ItemValue(items, "OFFSET", which[k], "");
            if ((!sc.empty() && !ParseNumber(sc, scale[k])) || (!of.empty() && !ParseNumber(of, offset[k])) ||
                !std::isfinite(scale[k]) || !std::isfinite(offset[k]))
                return bad(Tr("a SCALE or OFFSET of the offsets is not a number"));
        }
        char* noDataText = nullptr;
        double noData = NAN;
        // A GDAL_NODATA text that is not a number counts as none.
        const bool hasNoData = TIFFGetField(tif, kGdalNoDataTag, &noDataText) && noDataText &&
                               ParseNumber(noDataText, noData);

        uint16_t scaleCount = 0, tieCount = 0, keyCount = 0;
        double *pixelScale = nullptr, *tie = nullptr;
        uint16_t* keys = nullptr;
        // The scale gives the spacing in x and y; a tiepoint is six numbers, a raster position
        // (three) and the place it stands for (three). Only the first tiepoint is used.
        if (!TIFFGetField(tif, kPixelScaleTag, &scaleCount, &pixelScale) || scaleCount < 2 ||
            !TIFFGetField(tif, kTiepointTag, &tieCount, &tie) || tieCount < 6)
            return bad(Tr("no ModelTiepoint and ModelPixelScale place the nodes"));
        int rasterType = 0;
        if (TIFFGetField(tif, kGeoKeysTag, &keyCount, &keys) && keyCount >= 4)
            for (size_t k = 1; 4 * k + 3 < keyCount && k <= keys[3]; ++k)
                if (keys[4 * k] == kRasterTypeKey && keys[4 * k + 1] == 0) rasterType = keys[4 * k + 3];
        const double sx = pixelScale[0], sy = pixelScale[1];
        // Raster rows count southwards, hence the plus for the north edge. With the tiepoint (0,
        // 0, 0, 5, 56, 0) and a spacing of 0.1 the first node is at 5 E 56 N; for PixelIsArea it
        // moves to 5.05 E 55.95 N.
        double west = tie[3] - tie[0] * sx, north = tie[4] + tie[1] * sy;
        if (rasterType == kPixelIsArea) {
            west += sx / 2;
            north -= sy / 2;
        }
        // The extent runs from node to node, so n nodes span n - 1 spacings.
        const double east = west + (width - 1.0) * sx, south = north - (height - 1.0) * sy;
        // Written as the negation of what must hold, so that a NaN, for which every comparison is
        // false, is refused too.
        if (!(sx > 0 && sy > 0 && std::isfinite(west) && std::isfinite(north) && std::fabs(west) <= 720 &&
              std::fabs(east) <= 720 && std::fabs(north) <= 90 && std::fabs(south) <= 90))
            return bad(Tr("the nodes are not placed on longitudes and latitudes in degrees"));

        std::vector<double> raw;
        std::string what;
        const int wanted[2] = {latSample, lonSample};
        if (!ReadSamples(tif, width, height, samples, bits, format, wanted, size, raw, what)) return bad(what);

        ShiftGrid::Subgrid g;
        g.west = west * kPi / 180;
        g.east = east * kPi / 180;
        g.north = north * kPi / 180;
        g.south = south * kPi / 180;
        g.resX = sx * kPi / 180;
        g.resY = sy * kPi / 180;
        g.width = static_cast<int>(width);
        g.height = static_cast<int>(height);
        g.shifts.resize(static_cast<size_t>(nodes) * 2);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                // The file's rows start in the north and a Subgrid's in the south, so the rows are
                // turned over: with three rows, y = 0 takes raw row 2.
                const double* node = &raw[(static_cast<size_t>(height - 1 - y) * width + x) * 2];
                const double lat = node[0], lon = node[1];
                float* o = &g.shifts[2 * (static_cast<size_t>(y) * width + x)];
                // The mark is compared with the stored value, before SCALE and OFFSET. One missing
                // offset makes the whole node unusable. A NaN mark equals nothing, but a NaN
                // sample stays NaN through the arithmetic below.
                if (hasNoData && (lat == noData || lon == noData)) {
                    o[0] = o[1] = NAN;
                    continue;
                }
                // OFFSET and SCALE are applied in the sample's own unit and the conversion to
                // radians comes last. The calculation is in double and is rounded to single
                // precision once.
                o[0] = static_cast<float>((offset[1] + scale[1] * lon) * lonFactor);
                o[1] = static_cast<float>((offset[0] + scale[0] * lat) * latFactor);
            }

        // Its place among the subgrids before it.
        const std::string name = ItemValue(items, "grid_name", -1, "");
        const std::string parentName = ItemValue(items, "parent_grid_name", -1, "");
        const int index = static_cast<int>(out.size());
        int parent = -1;
        // The name is only a hint: a parent that comes later in the file, is unknown or does not
        // hold this subgrid is passed over for the search by extent. A parent thus always has a
        // smaller index than its child, which rules out cycles.
        if (!parentName.empty()) {
            const auto p = byName.find(parentName);
            if (p != byName.end() && Contains(out[static_cast<size_t>(p->second)], g)) parent = p->second;
        }
        if (parent < 0) {
            // The finest earlier subgrid that holds this one.
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i].parent < 0 && Contains(out[i], g)) {
                    parent = static_cast<int>(i);
                    // Starts at the first top-level subgrid that holds this one and steps down to
                    // a child that also holds it until there is none. If A holds B and B holds the
                    // new subgrid, `parent` goes from A to B and stops there.
                    for (bool deeper = true; deeper;) {
                        deeper = false;
                        for (int c : out[static_cast<size_t>(parent)].children)
                            if (Contains(out[static_cast<size_t>(c)], g)) {
                                parent = c;
                                deeper = true;
                                break;
                            }
                    }
                    break;
                }
        }
        g.parent = parent;
        // The descent above relies on these lists, so they must be up to date before the next
        // directory is placed.
        if (parent >= 0) out[static_cast<size_t>(parent)].children.push_back(index);
        // When a name is repeated, the first subgrid keeps it.
        if (!name.empty() && !byName.count(name)) byName[name] = index;
        out.push_back(std::move(g));
    } while (TIFFReadDirectory(tif));
    // Reached when every directory was an overview or a mask.
    if (out.empty()) {
        why = Tr("no subgrid");
        return false;
    }
    // The children were noted while reading; ShiftGrid::Open notes them again from `parent`.
    for (ShiftGrid::Subgrid& g : out) g.children.clear();
    return true;
}

}  // namespace mx
