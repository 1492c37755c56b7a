// TIFF images as GIS programs write them (made here with GDAL): palettes, alpha, 16-bit
// grey, tiles, separate planes, the usual compressions and GeoTIFF georeference.
#include <gtest/gtest.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "core/geo/GkStripTransform.h"
#include "core/geo/Transformation.h"
#include "core/io/Problem.h"
#include "formats/raster/GeoTiff.h"
#include "formats/raster/Tiff.h"
#include "formats/raster/WorldFile.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/TestSupport.h"

namespace mx {
namespace {

using test::Kept;
using test::KeptNotices;
using test::Reason;

using test::Raster;

// The source grid these tests share: world-file values, so kX0/kY0 is the centre of the upper-left
// pixel, and kPy is negative because rows run south. A GeoTIFF grid starts at the outer corner
// instead, half a pixel away: 3560001 - 1 = 3560000 and 5700001 + 1 = 5700002.
constexpr double kX0 = 3560001.0, kY0 = 5700001.0, kPx = 2.0, kPy = -2.0;

struct GdalImage {
    GdalImage(uint32_t w, uint32_t h, std::string t, std::vector<std::string> b, std::vector<std::string> o = {},
              int white = -1)
        : width(w), height(h), type(std::move(t)), bands(std::move(b)), options(std::move(o)), paletteWhite(white) {}
    uint32_t width, height;
    std::string type;                  // Byte, UInt16, Float32
    std::vector<std::string> bands;    // one numpy expression of c and r per band
    std::vector<std::string> options;  // GDAL creation options
    int paletteWhite;                  // >= 0: a colour map with white at this index
    bool geo = false;                  // a GeoTIFF grid at x0/y0 (outer corner half a pixel off)
    double x0 = kX0, y0 = kY0;
    std::string srs;
    bool pixelIsPoint = false;
};

// Single quotes keep the shell from interpreting the parentheses, * and % of the band expressions.
// The string itself must not contain a single quote.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool MakeImage(const std::string& path, const GdalImage& g) {
    std::string cmd = "/usr/bin/python3 " MX_TEST_DATA_DIR "/make_tiff.py " + Quote(path) + " " +
                      std::to_string(g.width) + " " + std::to_string(g.height) + " " + g.type;
    for (const std::string& b : g.bands) cmd += " " + Quote(b);
    for (const std::string& o : g.options) cmd += " --co " + Quote(o);
    if (g.paletteWhite >= 0) cmd += " --palette " + std::to_string(g.paletteWhite);
    if (g.geo) {
        char grid[200];
        std::snprintf(grid, sizeof grid, " --geo %.6f %.6f %.6f %.6f", g.x0 - kPx / 2, kPx, g.y0 - kPy / 2, kPy);
        cmd += grid;
        if (g.pixelIsPoint) cmd += " --point";
    }
    if (!g.srs.empty()) cmd += " --srs " + Quote(g.srs);
    const std::string out = test::RunCommand(cmd);
    EXPECT_EQ(out, "") << cmd;
    return test::FileExists(path);
}

// The value part ("1<5>") of a tag's line in tiffdump's listing, empty when absent.
std::string TagValue(const std::string& dump, const std::string& tag) {
    // The line break in front and the blank behind make the whole name match at the start of a
    // line, so a longer tag name ending alike is not found.
    const size_t at = dump.find("\n" + tag + " ");
    if (at == std::string::npos) return "";
    // The search starts behind the line break matched above; otherwise it would find that same one
    // and the line would be empty.
    const size_t end = dump.find('\n', at + 1);
    const std::string line = dump.substr(at + 1, end - at - 1);
    // Keeps what follows the last blank. A single value comes out whole; of a list such as 3<8 8
    // 8> just "8>" is left, so this suits single values, and TagLine suits lists.
    return line.substr(line.rfind(' ') + 1);
}

// The whole line of a tag, for values that tiffdump lists at length (the colour map).
std::string TagLine(const std::string& dump, const std::string& tag) {
    // Finds the line as TagValue does. Comparing source and target by this also covers a tag that
    // both lack, as both sides are then empty.
    const size_t at = dump.find("\n" + tag + " ");
    if (at == std::string::npos) return "";
    return dump.substr(at + 1, dump.find('\n', at + 1) - at - 1);
}

// The code stands in double quotes for the shell, so it must use single quotes for its own strings
// and do without $ and backquotes. The result includes stderr, so an exception makes the
// comparison with the expected text fail.
std::string Python(const std::string& code) { return test::RunCommand("/usr/bin/python3 -c \"" + code + "\""); }

// Each test gets a fresh fixture and with it a directory of its own, so the file names repeated
// between tests do not meet.
class TiffForms : public ::testing::Test {
protected:
    // Transforms `path` from strip 3 to 4 into `out`, with a world file beside the
    // source unless `world` is false.
    Outcome Move(const std::string& path, const std::string& out, bool world = true) {
        // With `world` false an existing world file stays where it is and is not replaced; the
        // GeoTIFF test relies on this to supply its own.
        if (world) test::WriteWorld(WorldFilePathFor(path, kTiffWorldEnding), kPx, kPy, kX0, kY0);
        // 9 and 12 are the central meridians of strips 3 and 4, three degrees per strip number.
        // Tests read Reason() and KeptNotices() after this call to see why a move failed.
        return Kept(mx::test::RunTransform(mx::TransformTiff, nullptr, path, out, 9.0, 12.0));
    }

    // A world file that cannot be read fails the test without ending it, because gtest's ASSERT
    // macros need a void function; the caller then goes on with a default WorldFile.
    WorldFile TargetWorld(const std::string& out) {
        WorldFile w;
        EXPECT_EQ(ReadWorldFile(WorldFilePathFor(out, kTiffWorldEnding), w), 0);
        return w;
    }

    test::TempDir dir;
};

// Which source pixel a target cell shows: false for background; fails the test for a
// value that no source pixel has.
using Decode = std::function<bool(const Raster& t, uint32_t c, uint32_t r, uint32_t& sc, uint32_t& sr)>;

// The image's bands write each pixel's own column and row into its value, and decode reverses
// exactly that. Whoever changes the bands or the size of a case must change its decode too.
struct PositionCase {
    const char* name;
    GdalImage image;
    Decode decode;
    const char* compression;  // tiffdump value of the target's Compression tag
    const char* predictor;    // of its Predictor tag, "" for none
};

// Reads one-sample 16-bit rows: column 3 lies in bytes 6 and 7. memcpy avoids a misaligned read
// from the byte vector, and libtiff delivers the samples in the machine's byte order.
uint16_t Sample16(const Raster& t, uint32_t c, uint32_t r) {
    uint16_t v = 0;
    std::memcpy(&v, &t.rows[r][2 * c], 2);
    return v;
}

// Reverses the bands "c", "r", "128" and, with alpha, "200": red is the source column and green
// the source row. With alpha, background is told by alpha 0; without it by white, which no source
// pixel can be since its blue is 128.
bool DecodeRgb(const Raster& t, uint32_t c, uint32_t r, uint32_t& sc, uint32_t& sr) {
    const bool alpha = t.samples == 4;
    if (alpha && t.Byte(c, r, 3) == 0) {
        // The bitwise AND of the three bytes is 255 just when each of them is 255.
        EXPECT_EQ(t.Byte(c, r, 0) & t.Byte(c, r, 1) & t.Byte(c, r, 2), 255) << "transparent background is white";
        return false;
    }
    if (!alpha && t.Byte(c, r, 0) == 255 && t.Byte(c, r, 1) == 255 && t.Byte(c, r, 2) == 255) return false;
    // The constant samples catch mixed-up channels: a swapped plane or a wrongly undone predictor
    // would put something other than 128 or 200 here.
    EXPECT_EQ(t.Byte(c, r, 2), 128);
    if (alpha) {
        EXPECT_EQ(t.Byte(c, r, 3), 200);
    }
    sc = t.Byte(c, r, 0);
    sr = t.Byte(c, r, 1);
    return true;
}

// 16 x 15 images whose every pixel has its own value r * 16 + c.
bool DecodeIndex(uint32_t v, uint32_t background, uint32_t& sc, uint32_t& sr) {
    // Example: 37 gives column 37 % 16 = 5 and row 37 / 16 = 2. The check for background comes
    // first, because 250 would otherwise decode to row 15, which the image does not have.
    if (v == background) return false;
    sc = v % 16;
    sr = v / 16;
    return true;
}

// One-byte indices need the small 16 x 15 images to give each pixel its own value; the others
// spread column and row over several samples or 16 bits and can be 120 x 90. The last two entries
// expect the source's compression and predictor to carry over, also from tiles and separate
// planes.
const PositionCase kPositionCases[] = {
    {"Palette8Lzw",
     {16, 15, "Byte", {"r*16+c"}, {"COMPRESS=LZW"}, 250},
     [](const Raster& t, uint32_t c, uint32_t r, uint32_t& sc, uint32_t& sr) {
         return DecodeIndex(t.Byte(c, r, 0), 250, sc, sr);
     },
     "1<5>",
     ""},
    {"Grey16DeflatePredictor",
     {120, 90, "UInt16", {"c*256+r"}, {"COMPRESS=DEFLATE", "PREDICTOR=2"}},
     [](const Raster& t, uint32_t c, uint32_t r, uint32_t& sc, uint32_t& sr) {
         // The column is in the high byte and the row in the low one. The largest source value is
         // 119 * 256 + 89 = 30553, so 65535 can be nothing but background.
         const uint16_t v = Sample16(t, c, r);
         if (v == 65535) return false;
         sc = v >> 8;
         sr = v & 255;
         return true;
     },
     "1<8>",
     "1<2>"},
    {"RgbaZstd",
     {120, 90, "Byte", {"c", "r", "128", "200"}, {"COMPRESS=ZSTD", "ALPHA=YES"}},
     DecodeRgb,
     "1<50000>",
     ""},
    {"GreyAlphaPackBits",
     {16, 15, "Byte", {"r*16+c", "200"}, {"COMPRESS=PACKBITS", "ALPHA=YES"}},
     [](const Raster& t, uint32_t c, uint32_t r, uint32_t& sc, uint32_t& sr) {
         // Grey alone cannot tell background here, so alpha decides; the grey value under it must
         // still be white.
         if (t.Byte(c, r, 1) == 0) {
             EXPECT_EQ(t.Byte(c, r, 0), 255);
             return false;
         }
         EXPECT_EQ(t.Byte(c, r, 1), 200);
         // 1000 lies outside a byte and so never matches: alpha has already sorted out the
         // background, and every index counts as a source pixel.
         return DecodeIndex(t.Byte(c, r, 0), 1000, sc, sr);
     },
     "1<32773>",
     ""},
    {"TiledLzwPredictorRgb",
     {120,
      90,
      "Byte",
      {"c", "r", "128"},
      {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=16", "COMPRESS=LZW", "PREDICTOR=2"}},
     DecodeRgb,
     "1<5>",
     "1<2>"},
    {"BandInterleavedLzmaRgb",
     {120, 90, "Byte", {"c", "r", "128"}, {"INTERLEAVE=BAND", "COMPRESS=LZMA"}},
     DecodeRgb,
     "1<34925>",
     ""},
    {"TiledBandInterleavedRgba",
     {120,
      90,
      "Byte",
      {"c", "r", "128", "200"},
      {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "INTERLEAVE=BAND", "ALPHA=YES"}},
     DecodeRgb,
     "1<1>",
     ""},
    {"TiledPalette8",
     {16, 15, "Byte", {"r*16+c"}, {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"}, 250},
     [](const Raster& t, uint32_t c, uint32_t r, uint32_t& sc, uint32_t& sr) {
         return DecodeIndex(t.Byte(c, r, 0), 250, sc, sr);
     },
     "1<8>",
     ""},
};

class TiffPixelPositions : public TiffForms, public ::testing::WithParamInterface<PositionCase> {};

// Every non-background target cell shows a source pixel, and lies where the strip
// transformation and the written world file put that pixel.
TEST_P(TiffPixelPositions, PixelsLandWhereTheirCoordinatesGo) {
    // Works backwards from the target: decode names the source pixel a cell shows, the strip
    // transformation says where that pixel belongs, and the target's world file says where the
    // cell lies. The two positions must agree.
    const PositionCase& p = GetParam();
    const std::string source = dir.File("quelle.tif"), target = dir.File("ziel.tif");
    ASSERT_TRUE(MakeImage(source, p.image));
    ASSERT_EQ(Move(source, target), 0) << Reason();
    EXPECT_TRUE(KeptNotices().empty());
    const WorldFile w = TargetWorld(target);

    Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    const uint32_t width = p.image.width, height = p.image.height;
    // Larger on both axes, because the strip change turns the outline and the grid has a row and a
    // column to spare.
    EXPECT_GT(out.width, width);
    EXPECT_GT(out.height, height);
    // One flag per source pixel, row by row: pixel (sc, sr) is at sr * width + sc.
    std::vector<bool> seen(width * height, false);
    size_t background = 0;
    for (uint32_t r = 0; r < out.height; ++r)
        for (uint32_t c = 0; c < out.width; ++c) {
            uint32_t sc = 0, sr = 0;
            if (!p.decode(out, c, r, sc, sr)) {
                ++background;
                continue;
            }
            // These must end the test, not just fail it: a wrong value would otherwise index past
            // the end of `seen`.
            ASSERT_LT(sc, width);
            ASSERT_LT(sr, height);
            seen[sr * width + sc] = true;
            double x = 0, y = 0;
            // Computed from the source's world-file values, independently of the grid the
            // transformer used.
            test::Strips(3, 4).Transform(kX0 + sc * kPx, kY0 + sr * kPy, x, y);
            // Allows less than two pixels, 4 m, between the pixel's true position and the centre
            // of the cell showing it.
            EXPECT_LT(std::fabs(x - (w.upperLeftX + c * kPx)), 2.0 * kPx) << c << "," << r;
            // kPy is negative; the sign turns the limit into +4 m, without which no distance could
            // pass.
            EXPECT_LT(std::fabs(y - (w.upperLeftY + r * kPy)), 2.0 * -kPy) << c << "," << r;
        }
    size_t shown = 0;
    for (bool s : seen) shown += s;
    // Not every source pixel must show, since two may fall on the same target cell. For 120 x 90
    // pixels more than 10044 of 10800 are required, for 16 x 15 more than 223 of 240.
    EXPECT_GT(shown, seen.size() * 93 / 100);
    // The turned outline leaves corners that no source pixel covers. Without background cells the
    // background branch of decode would go untested.
    EXPECT_GT(background, 0u);

    const std::string dump = test::Tiffdump(target), sourceDump = test::Tiffdump(source);
    EXPECT_EQ(TagValue(dump, "Compression (259)"), p.compression) << dump;
    EXPECT_EQ(TagValue(dump, "Predictor (317)"), p.predictor) << dump;
    // Whatever the source's layout, the target is written in strips with its samples interleaved:
    // no tile tag, but a RowsPerStrip.
    EXPECT_EQ(TagValue(dump, "PlanarConfig (284)"), "1<1>") << dump;
    EXPECT_EQ(TagValue(dump, "TileWidth (322)"), "") << dump;
    EXPECT_NE(TagValue(dump, "RowsPerStrip (278)"), "") << dump;
    // Compared with the source's own tag, so the kind of alpha has to survive; for images without
    // alpha both sides are empty.
    EXPECT_EQ(TagValue(dump, "ExtraSamples (338)"), TagValue(sourceDump, "ExtraSamples (338)")) << dump;
    EXPECT_EQ(TagLine(dump, "Colormap (320)"), TagLine(sourceDump, "Colormap (320)"));
    // GDAL writes no resolution tags; the target has none either.
    EXPECT_EQ(TagValue(dump, "XResolution (282)"), "") << dump;
}

// The case names become part of the test names, so gtest needs them unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Forms, TiffPixelPositions, ::testing::ValuesIn(kPositionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same pixels stored in another way must give the same target pixels.
struct SameOutputCase {
    const char* name;
    GdalImage image, reference;
};

// Works on a copy, so the shared constants stay as they are, and replaces the options instead of
// adding to them.
GdalImage WithOptions(GdalImage g, std::vector<std::string> options) {
    g.options = std::move(options);
    return g;
}

// The three palette images put white at the highest index their depth can hold: 15, 3 and 1. Here
// the pixels use 0 to 14, so 15 appears in the target as background alone. They must stay above
// the table that copies them, because objects in one source file are initialised in order of
// definition.
const GdalImage kIndices4{40, 30, "Byte", {"(r*3+c)%15"}, {}, 15};
const GdalImage kIndices2{40, 30, "Byte", {"(r+2*c)%3"}, {}, 3};
// One bit leaves no index free: white is 1, which the pattern uses as well, so background and
// source pixels share that value.
const GdalImage kIndices1{40, 30, "Byte", {"(r//3+c//5)%2"}, {}, 1};
// The modulo keeps the samples within a byte: column 37 gives 259 % 256 = 3 in red.
const GdalImage kRgb{120, 90, "Byte", {"(c*7)%256", "(r*5)%256", "(c+r)%256"}, {}};

// The tile sizes do not divide the image sizes (120 / 48 and 90 / 32, for instance), so the right
// and bottom tiles are partly padding and reading them is tested too.
const SameOutputCase kSameOutputCases[] = {
    {"Palette4AsPalette8", WithOptions(kIndices4, {"NBITS=4", "COMPRESS=LZW"}), kIndices4},
    {"Palette2AsPalette8", WithOptions(kIndices2, {"NBITS=2"}), kIndices2},
    {"Palette1AsPalette8", WithOptions(kIndices1, {"NBITS=1", "PHOTOMETRIC=PALETTE"}), kIndices1},
    {"TiledPalette4AsPalette8",
     WithOptions(kIndices4, {"NBITS=4", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=PACKBITS"}),
     kIndices4},
    {"TiledLzwAsStriped", WithOptions(kRgb, {"TILED=YES", "BLOCKXSIZE=48", "BLOCKYSIZE=32", "COMPRESS=LZW"}),
     WithOptions(kRgb, {"COMPRESS=LZW"})},
    {"BandInterleavedAsPixelInterleaved", WithOptions(kRgb, {"INTERLEAVE=BAND", "COMPRESS=DEFLATE"}), kRgb},
};

// Target pixels as plain values: indices unpacked, samples as they are.
std::vector<uint32_t> Values(const Raster& t) {
    // Flattens an image to one number per sample, so that a target with 4, 2 or 1 bits can be
    // compared with its 8-bit reference.
    std::vector<uint32_t> v;
    for (uint32_t r = 0; r < t.height; ++r)
        for (uint32_t c = 0; c < t.width * t.samples; ++c) {
            if (t.bits == 8) {
                v.push_back(t.rows[r][c]);
            } else {
                // The first sample sits in the highest bits of a byte. With 4 bits, sample 3
                // starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half. With 2 bits, sample
                // 5 starts at bit 10: byte 1, shift 4. Samples of 1, 2 or 4 bits never cross a
                // byte boundary.
                const uint32_t bit = c * t.bits;
                v.push_back((t.rows[r][bit / 8] >> (8 - t.bits - bit % 8)) & ((1u << t.bits) - 1));
            }
        }
    return v;
}

class TiffSameOutput : public TiffForms, public ::testing::WithParamInterface<SameOutputCase> {};

// Moves both files with the same world-file values, so any difference in the targets comes from
// how the pixels were stored.
TEST_P(TiffSameOutput, TargetPixelsEqualTheReferences) {
    const SameOutputCase& p = GetParam();
    const std::string a = dir.File("a.tif"), b = dir.File("b.tif");
    ASSERT_TRUE(MakeImage(a, p.image));
    ASSERT_TRUE(MakeImage(b, p.reference));
    ASSERT_EQ(Move(a, dir.File("za.tif")), 0) << Reason();
    ASSERT_EQ(Move(b, dir.File("zb.tif")), 0) << Reason();
    Raster ra, rb;
    ASSERT_TRUE(test::ReadTiff(dir.File("za.tif"), ra));
    ASSERT_TRUE(test::ReadTiff(dir.File("zb.tif"), rb));
    // Sizes first: Values drops the row breaks, so images of different shape could otherwise yield
    // equal lists.
    ASSERT_EQ(ra.width, rb.width);
    ASSERT_EQ(ra.height, rb.height);
    ASSERT_EQ(ra.samples, rb.samples);
    const std::vector<uint32_t> va = Values(ra), vb = Values(rb);
    EXPECT_TRUE(va == vb);
    // Both show the background (the index nearest white) and pixels of the source.
    EXPECT_EQ(std::set<uint32_t>(va.begin(), va.end()), std::set<uint32_t>(vb.begin(), vb.end()));
    const std::string dump = test::Tiffdump(dir.File("za.tif"));
    // Depth and colour map are compared with the image's own source, not the reference: a 4-bit
    // palette must stay 4-bit although its reference has 8.
    EXPECT_EQ(TagValue(dump, "BitsPerSample (258)"), TagValue(test::Tiffdump(a), "BitsPerSample (258)")) << dump;
    EXPECT_EQ(TagLine(dump, "Colormap (320)"), TagLine(test::Tiffdump(a), "Colormap (320)"));
    const WorldFile wa = TargetWorld(dir.File("za.tif")), wb = TargetWorld(dir.File("zb.tif"));
    // Exact equality is meant here, as the storage form has no influence on the coordinates.
    EXPECT_EQ(wa.upperLeftX, wb.upperLeftX);
    EXPECT_EQ(wa.upperLeftY, wb.upperLeftY);
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffSameOutput, ::testing::ValuesIn(kSameOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A JPEG-compressed YCbCr orthophoto: libtiff cannot write that compression, so the
// target is RGB in LZW; its colours are the source's.
TEST_F(TiffForms, JpegCompressedYCbCrBecomesLzwRgb) {
    const std::string source = dir.File("ortho.tif"), target = dir.File("ziel.tif");
    // One flat colour over the whole image leaves JPEG no edges to blur, so the target's colours
    // can be held to a few levels.
    GdalImage g{64, 48, "Byte", {"200", "60", "30"}, {"COMPRESS=JPEG", "PHOTOMETRIC=YCBCR", "JPEG_QUALITY=95"}};
    ASSERT_TRUE(MakeImage(source, g));
    // Makes sure the source really is YCbCr (6); otherwise the RGB check below (2) would prove no
    // conversion.
    ASSERT_EQ(TagValue(test::Tiffdump(source), "Photometric (262)"), "1<6>");
    ASSERT_EQ(Move(source, target), 0) << Reason();
    const std::string dump = test::Tiffdump(target);
    EXPECT_EQ(TagValue(dump, "Compression (259)"), "1<5>") << dump;
    EXPECT_EQ(TagValue(dump, "Photometric (262)"), "1<2>") << dump;
    Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    size_t coloured = 0;
    for (uint32_t r = 0; r < out.height; ++r)
        for (uint32_t c = 0; c < out.width; ++c) {
            // White is background; the source's 200, 60, 30 is far enough from it that JPEG loss
            // cannot confuse them.
            if (out.Byte(c, r, 0) == 255 && out.Byte(c, r, 1) == 255 && out.Byte(c, r, 2) == 255) continue;
            ++coloured;
            EXPECT_NEAR(out.Byte(c, r, 0), 200, 6);
            EXPECT_NEAR(out.Byte(c, r, 1), 60, 6);
            EXPECT_NEAR(out.Byte(c, r, 2), 30, 6);
        }
    // Counts target cells, not distinct source pixels: at least 2918 for the 3072 pixels of the
    // source.
    EXPECT_GE(coloured, 64u * 48u * 95 / 100);
}

// Damaged tiled and compressed sources end with result 1 and a reason, never a crash.
TEST_F(TiffForms, DamagedTiledAndCompressedSourcesFailCleanly) {
    struct Damage {
        const char* name;
        std::vector<std::string> options;
        const char* reason;  // part of the noted problem
    };
    // The three layouts are read in different ways, by tile, by row and by row of a separate
    // plane, and the noted problem must name the unit that could not be read.
    for (const Damage& d : {Damage{"tiled", {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "COMPRESS=LZW"}, "tile"},
                            Damage{"striped", {"COMPRESS=DEFLATE"}, "row"},
                            Damage{"planes", {"INTERLEAVE=BAND", "COMPRESS=LZW"}, "row"}}) {
        const std::string source = dir.File(std::string(d.name) + ".tif");
        ASSERT_TRUE(MakeImage(source, GdalImage(200, 150, "Byte", {"(c*r)%251", "c", "r"}, d.options)));
        const std::string whole = test::ReadFileBytes(source);
        // GDAL puts the directory first and the image data after it: cut the data short.
        test::WriteFileBytes(source, whole.substr(0, whole.size() / 2));
        // The result must be 1 and not 0: half an image must not pass for a finished target.
        EXPECT_EQ(Move(source, dir.File("ziel.tif")), 1) << d.name;
        EXPECT_NE(Reason().find(d.reason), std::string::npos) << d.name << ": " << Reason();
        // Garbage in the middle of the data: decoded or refused, but handled.
        std::string garbage = whole;
        // Starts from the undamaged bytes, not the shortened file. Up to 400 bytes from the middle
        // on are replaced while the length stays the same; the second condition keeps the loop
        // inside a smaller file.
        for (size_t i = whole.size() / 2; i < whole.size() / 2 + 400 && i < whole.size(); ++i) garbage[i] = '\xA5';
        test::WriteFileBytes(source, garbage);
        // Either result is accepted, since some codecs decode garbage without noticing, but a
        // refusal has to come with a reason.
        const Outcome rc = Move(source, dir.File("ziel.tif"));
        EXPECT_TRUE(rc == 0 || (rc == 1 && !Reason().empty())) << d.name;
    }
}

// GeoTIFF: the grid of a source without world file comes from its tags, and the target
// gets the keys of the target strip.
struct GeoCase {
    const char* name;
    std::string srs;
    bool pixelIsPoint;
    std::vector<std::string> targetSrs;  // fragments of the target's PROJ string (GDAL)
    const char* listgeo;                 // a line listgeo must show for the target
};

// Strip 3 spelled out by its parameters instead of an EPSG code, so the target's keys have to be
// spelled out as well, with meridian 12 and false easting 4500000.
const char* const kUserTm = "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel +units=m +no_defs";

// The blank at the end of a fragment closes the number, so "+lon_0=12 " does not match a longer
// one such as 120.
const GeoCase kGeoCases[] = {
    {"Epsg31467",
     "EPSG:31467",
     false,
     {"+lon_0=12 ", "+x_0=4500000 ", "+ellps=bessel"},
     "ProjectedCSTypeGeoKey (Short,1): Code-31468 (DHDN / 3-degree Gauss-Kruger zone 4)"},
    {"Epsg31467PixelIsPoint",
     "EPSG:31467",
     true,
     {"+lon_0=12 ", "+x_0=4500000 "},
     "ProjectedCSTypeGeoKey (Short,1): Code-31468 (DHDN / 3-degree Gauss-Kruger zone 4)"},
    {"UserDefinedBesselTm",
     kUserTm,
     false,
     {"+proj=tmerc ", "+lon_0=12 ", "+x_0=4500000 ", "+ellps=bessel", "+k=1 "},
     "ProjNatOriginLongGeoKey (Double,1): 12"},
};

class TiffGeo : public TiffForms, public ::testing::WithParamInterface<GeoCase> {};

TEST_P(TiffGeo, WithoutWorldFileLikeWithOneAndTargetKeysForTheTargetStrip) {
    const GeoCase& p = GetParam();
    // Two files with the same pixels: `plain` gets its position from a world file, `geo` from its
    // tags. Equal targets show that both ways lead to the same grid.
    GdalImage image{120, 90, "Byte", {"c", "r", "128"}, {"COMPRESS=LZW"}};
    const std::string plain = dir.File("plain.tif"), geo = dir.File("geo.tif");
    ASSERT_TRUE(MakeImage(plain, image));
    image.geo = true;
    image.srs = p.srs;
    image.pixelIsPoint = p.pixelIsPoint;
    ASSERT_TRUE(MakeImage(geo, image));
    // Confirms the source carries the point setting; without it the case would merely repeat the
    // one before.
    if (p.pixelIsPoint) {
        ASSERT_NE(test::RunCommand("listgeo " + Quote(geo)).find("RasterPixelIsPoint"), std::string::npos);
    }

    int strip = 0;
    ASSERT_EQ(Kept(ProbeTiff(geo, strip)), 0) << Reason();
    EXPECT_EQ(strip, 3);
    EXPECT_EQ(test::RunCommand(MX_BINARY_DIR "/meridiax-cli probe " + Quote(geo)), "3\n");
    ASSERT_EQ(Move(plain, dir.File("zplain.tif")), 0) << Reason();
    ASSERT_EQ(Move(geo, dir.File("zgeo.tif"), false), 0) << Reason();
    // Has to come before the world file is written further down: it shows that the move above
    // could use nothing but the tags.
    EXPECT_FALSE(test::FileExists(dir.File("geo.tfw")));
    Raster a, b;
    ASSERT_TRUE(test::ReadTiff(dir.File("zplain.tif"), a));
    ASSERT_TRUE(test::ReadTiff(dir.File("zgeo.tif"), b));
    EXPECT_TRUE(a.rows == b.rows);
    const WorldFile wa = TargetWorld(dir.File("zplain.tif")), w = TargetWorld(dir.File("zgeo.tif"));
    // A small tolerance instead of equality, because the tag position passes through the outer
    // corner and back by half a pixel.
    EXPECT_NEAR(w.upperLeftX, wa.upperLeftX, 1e-6);
    EXPECT_NEAR(w.upperLeftY, wa.upperLeftY, 1e-6);

    // GDAL: the target strip's projection, the corner of the world file.
    const std::string info = Python("from osgeo import gdal, osr; d = gdal.Open('" + dir.File("zgeo.tif") +
                                    "'); t = d.GetGeoTransform(); s = d.GetSpatialRef(); "
                                    "print('%.4f %.4f %.4f %.4f' % (t[0], t[1], t[3], t[5])); "
                                    "print(s.ExportToProj4() + ' ')");
    char corner[200];
    // The world file names the centre of the upper-left pixel and GDAL its outer corner, so half a
    // pixel is taken off: 1 m west and, as kPy is negative, 1 m north.
    std::snprintf(corner, sizeof corner, "%.4f %.4f %.4f %.4f\n", w.upperLeftX - kPx / 2, kPx, w.upperLeftY - kPy / 2,
                  kPy);
    // Compares the first printed line, line break included; the second holds the PROJ string. The
    // script adds a blank to that string so that fragments ending in one also match its last
    // parameter.
    EXPECT_EQ(info.substr(0, info.find('\n') + 1), corner) << info;
    for (const std::string& fragment : p.targetSrs) EXPECT_NE(info.find(fragment), std::string::npos) << info;
    const std::string listgeo = test::RunCommand("listgeo " + Quote(dir.File("zgeo.tif")));
    EXPECT_NE(listgeo.find(p.listgeo), std::string::npos) << listgeo;
    // Expected for the point source too: the target states area whatever the source stated.
    EXPECT_NE(listgeo.find("RasterPixelIsArea"), std::string::npos) << listgeo;

    // A GeoTIFF source with a world file: moved by the world file, keys written likewise.
    test::WriteWorld(dir.File("geo.tfw"), kPx, kPy, kX0, kY0);
    // `world` is false because the world file has just been written; its values match the tags,
    // and the target must still receive its keys.
    ASSERT_EQ(Move(geo, dir.File("zgeo2.tif"), false), 0) << Reason();
    EXPECT_NE(test::RunCommand("listgeo " + Quote(dir.File("zgeo2.tif"))).find(p.listgeo), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Keys, TiffGeo, ::testing::ValuesIn(kGeoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A GeoTIFF moved to UTM gets the ETRS89/UTM zone's EPSG code (the one with the zone in
// front when the eastings carry it), and moved back the DHDN strip's; GDAL and listgeo
// read them, and the GeoTIFF grid is the world file's.
TEST_F(TiffForms, GeoTiffKeysOfUtmTargets) {
    GdalImage image{120, 90, "Byte", {"c", "r", "128"}, {"COMPRESS=LZW"}};
    image.geo = true;
    image.srs = "EPSG:31467";
    const std::string geo = dir.File("geo.tif");
    ASSERT_TRUE(MakeImage(geo, image));
    struct Case {
        const char* name;
        std::string source;
        CoordSystem from, to;
        int epsg;
        double minEasting;  // the target's world file starts east of this
    } const cases[] = {
        {"plain", geo, CoordSystem::Gk(3), CoordSystem::Utm(32), 25832, 500000.0},
        {"zone in front", geo, CoordSystem::Gk(3), CoordSystem::Utm(32, true), 4647, 32500000.0},
        {"zone 33", geo, CoordSystem::Gk(3), CoordSystem::Utm(33), 25833, 0.0},
        {"back to strip 3", dir.File("z-plain.tif"), CoordSystem::Utm(32), CoordSystem::Gk(3), 31467, 3500000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File(std::string("z-") + (c.to.IsGk() ? "back" : c.name) + ".tif");
        std::string why;
        const auto t = Transformation::Make(c.from, c.to, "", why);
        ASSERT_TRUE(t) << why;
        TransformJob job{*t, c.source, std::string(out), {}, nullptr, 0, {}, {}};
        ASSERT_EQ(TransformTiff(job), 0);
        const WorldFile w = TargetWorld(out);
        EXPECT_GT(w.upperLeftX, c.minEasting);
        EXPECT_LT(w.upperLeftX, c.minEasting + 1000000.0);
        const std::string info = Python("from osgeo import gdal; d = gdal.Open('" + out +
                                        "'); t = d.GetGeoTransform(); s = d.GetSpatialRef(); "
                                        "print('%.4f %.4f %s' % (t[0], t[3], s.GetAuthorityCode(None)))");
        char expected[200];
        std::snprintf(expected, sizeof expected, "%.4f %.4f %d\n", w.upperLeftX - kPx / 2, w.upperLeftY - kPy / 2,
                      c.epsg);
        EXPECT_EQ(info, expected);
        const std::string listgeo = test::RunCommand("listgeo " + Quote(out));
        EXPECT_NE(listgeo.find("ProjectedCSTypeGeoKey (Short,1): Code-" + std::to_string(c.epsg)), std::string::npos)
            << listgeo;
    }
}

// A GeoTIFF of the other Gauss–Krüger systems moved to a strip of its own system or to UTM
// gets the target's EPSG code, and one moved from UTM the strip's of the system named; GDAL
// reads the code.
TEST_F(TiffForms, GeoTiffKeysOfTheOtherSystemsTargets) {
    GdalImage image{60, 40, "Byte", {"c", "r", "128"}, {}};
    image.geo = true;
    image.srs = "EPSG:2397";
    image.x0 = 3580001.0;  // within the areas of use of the Helmert transformations of 42/83 and PD/83
    const std::string geo = dir.File("krass.tif");
    ASSERT_TRUE(MakeImage(geo, image));
    struct Case {
        const char* name;
        std::string source;
        CoordSystem from, to;
        int epsg;
    } const cases[] = {
        {"4283-strip4", geo, CoordSystem::Gk(3, Datum::Pulkovo83), CoordSystem::Gk(4, Datum::Pulkovo83), 2398},
        {"utm32", geo, CoordSystem::Gk(3, Datum::Pulkovo83), CoordSystem::Utm(32), 25832},
        {"pd83-strip3", dir.File("k-utm32.tif"), CoordSystem::Utm(32), CoordSystem::Gk(3, Datum::Pd83), 3396},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File(std::string("k-") + c.name + ".tif");
        std::string why;
        const auto t = Transformation::Make(c.from, c.to, c.to.datum == Datum::Pd83 ? "helmert" : "", why);
        ASSERT_TRUE(t) << why;
        TransformJob job{*t, c.source, std::string(out), {}, nullptr, 0, {}, {}};
        ASSERT_EQ(TransformTiff(job), 0);
        const std::string code = Python("from osgeo import gdal; print(gdal.Open('" + out +
                                        "').GetSpatialRef().GetAuthorityCode(None))");
        EXPECT_EQ(code, std::to_string(c.epsg) + "\n");
    }
}

// A ModelTransformation places the image as well when it does not turn it; one that
// turns it is not used, and the problem says why.
TEST_F(TiffForms, ModelTransformationWithoutRotationPlacesTheImage) {
    auto writeWithMatrix = [&](const std::string& path, double rotation) {
        test::TiffSpec spec;
        spec.width = 60;
        spec.height = 40;
        test::WriteTiff(path, spec);
        RegisterGeoTiffTags();
        TIFF* t = TIFFOpen(path.c_str(), "r+");
        ASSERT_NE(t, nullptr);
        // Outer corner of the upper-left pixel, half a pixel from its centre.
        double m[16] = {kPx, rotation, 0, kX0 - kPx / 2, rotation, kPy, 0, kY0 - kPy / 2, 0, 0, 0, 0, 0, 0, 0, 1};
        ASSERT_EQ(TIFFSetField(t, TIFFTAG_GEOTRANSMATRIX, 16, m), 1);
        TIFFRewriteDirectory(t);
        TIFFClose(t);
    };
    const std::string matrix = dir.File("matrix.tif"), world = dir.File("world.tif");
    writeWithMatrix(matrix, 0.0);
    test::TiffSpec spec;
    spec.width = 60;
    spec.height = 40;
    test::WriteTiff(world, spec);
    ASSERT_EQ(Move(world, dir.File("zworld.tif")), 0) << Reason();
    ASSERT_EQ(Move(matrix, dir.File("zmatrix.tif"), false), 0) << Reason();
    Raster a, b;
    ASSERT_TRUE(test::ReadTiff(dir.File("zworld.tif"), a));
    ASSERT_TRUE(test::ReadTiff(dir.File("zmatrix.tif"), b));
    EXPECT_TRUE(a.rows == b.rows);
    EXPECT_NEAR(TargetWorld(dir.File("zmatrix.tif")).upperLeftX, TargetWorld(dir.File("zworld.tif")).upperLeftX, 1e-6);

    const std::string turned = dir.File("turned.tif");
    writeWithMatrix(turned, 0.01);
    EXPECT_EQ(Move(turned, dir.File("zturned.tif"), false), 1);
    EXPECT_NE(Reason().find("rotation"), std::string::npos) << Reason();
    // The image's own georeference is named, not a world file the user never had.
    EXPECT_NE(Reason().find("own GeoTIFF georeference"), std::string::npos) << Reason();
    for (const Notice& n : KeptNotices()) EXPECT_NE(n.text, kWorldFileOpenError);
    int strip = 0;
    EXPECT_EQ(Kept(ProbeTiff(turned, strip)), 1);
}

// An image stored in another order than from the top left (the Orientation tag, set
// with libtiff's tiffset) is refused with the reason; from the top left, said or not, it
// is moved.
TEST_F(TiffForms, OrientationOtherThanTopLeftIsRefused) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string source = dir.File("o" + std::to_string(orientation) + ".tif");
        const std::string target = dir.File("z" + std::to_string(orientation) + ".tif");
        test::TiffSpec spec;
        spec.width = 30;
        spec.height = 20;
        test::WriteTiff(source, spec);
        EXPECT_EQ(test::RunCommand("tiffset -s 274 " + std::to_string(orientation) + " " + Quote(source) + " 2>&1"),
                  "");
        EXPECT_EQ(TagValue(test::Tiffdump(source), "Orientation"), "1<" + std::to_string(orientation) + ">")
            << test::Tiffdump(source);
        const Outcome o = Move(source, target);
        if (orientation == 1) {
            EXPECT_EQ(o, 0) << Reason();
            continue;
        }
        EXPECT_EQ(o, 1) << orientation;
        EXPECT_NE(Reason().find("Orientation " + std::to_string(orientation)), std::string::npos) << Reason();
        EXPECT_FALSE(test::FileExists(target) && !test::ReadFileBytes(target).empty()) << orientation;
    }
}

TEST_F(TiffForms, ImageWithoutWorldFileOrGeoTiffIsRefusedWithTheWorldFileBox) {
    const std::string source = dir.File("plain.tif");
    ASSERT_TRUE(MakeImage(source, GdalImage{20, 20, "Byte", {"c"}, {}}));
    int strip = 0;
    EXPECT_EQ(Kept(ProbeTiff(source, strip)), 1);
    EXPECT_EQ(Move(source, dir.File("ziel.tif"), false), 1);
    // Ends the test if there is no notice, because back() on an empty list is undefined.
    ASSERT_FALSE(KeptNotices().empty());
    EXPECT_EQ(KeptNotices().back().text, kWorldFileOpenError);
}

// Forms that stay unsupported: a German box that names what the image has.
struct RefusalCase {
    const char* name;
    GdalImage image;
    const char* has;
};

// Each text is the part of the message that describes the image itself: sample depth and type,
// samples per pixel or colour model.
const RefusalCase kRefusals[] = {
    {"Float32Grey", {20, 20, "Float32", {"c*0.5"}, {}}, "32 Bit je Abtastwert (Gleitkomma), 1 Abtastwert je Pixel"},
    {"Rgb16", {20, 20, "UInt16", {"c", "r", "c+r"}, {"PHOTOMETRIC=RGB"}},
     "16 Bit je Abtastwert (ganzzahlig ohne Vorzeichen), 3 Abtastwerte je Pixel, Farbmodell RGB"},
    {"Cmyk", {20, 20, "Byte", {"c", "r", "c", "r"}, {"PHOTOMETRIC=CMYK"}}, "Farbmodell CMYK (Separation)"},
};

class TiffRefusal : public TiffForms, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TiffRefusal, GermanMessageNamesWhatTheImageHas) {
    const std::string source = dir.File("quelle.tif");
    ASSERT_TRUE(MakeImage(source, GetParam().image));
    // Move supplies a valid world file, so the refusal can come from the image's form alone.
    EXPECT_EQ(Move(source, dir.File("ziel.tif")), 1);
    ASSERT_EQ(KeptNotices().size(), 1u);
    const std::string& text = KeptNotices()[0].text;
    EXPECT_EQ(KeptNotices()[0].caption, "Fehler");
    // rfind with position 0 can match at the start only, so the message must begin with this text;
    // the description and the list of supported forms may follow anywhere.
    EXPECT_EQ(text.rfind(kTiffUnsupportedImage, 0), 0u) << text;
    EXPECT_NE(text.find(GetParam().has), std::string::npos) << text;
    EXPECT_NE(text.find(kTiffSupportedForms), std::string::npos) << text;
    EXPECT_NE(Reason(), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, TiffRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The batch program writes the refusal to stderr.
TEST_F(TiffForms, BatchProgramPrintsTheRefusal) {
    const std::string source = dir.File("quelle.tif");
    ASSERT_TRUE(MakeImage(source, GdalImage{20, 20, "Float32", {"c*0.5"}, {}}));
    // Written by hand because the program is started directly and not through Move; without it the
    // missing position could be the reason for the refusal.
    test::WriteWorld(dir.File("quelle.tfw"), kPx, kPy, kX0, kY0);
    const std::string out = test::RunCommand(std::string(MX_BINARY_DIR "/meridiax-cli transform --type tiff ") +
                                             Quote(source) + " " + Quote(dir.File("ziel.tif")) + " --to 4 2>&1");
    EXPECT_NE(out.find(kTiffUnsupportedImage), std::string::npos) << out;
    EXPECT_NE(out.find("32 Bit je Abtastwert (Gleitkomma)"), std::string::npos) << out;
}

}  // namespace
}  // namespace mx
