/*
 * Runs the TIFF strip transformer end to end on small generated images and checks what it leaves
 * behind: pixels, tags, world file, messages and progress phases. The fixture writes a source
 * image with its world file into a temporary directory, runs the transformation and remembers the
 * target path, from which the tests read everything back. Expected positions come from
 * transforming single points separately and comparing them with the target's world file. Results
 * pass through Kept before a test asks Reason or KeptNotices about the run. Tests that need a
 * damaged, patched or incomplete source skip the fixture's Run and call the transformer
 * themselves.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <fstream>

#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "formats/raster/RasterMapping.h"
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
using test::TiffSpec;

// A point moved from strip 3 to strip 4.
void Moved(double rechts, double hoch, double& r, double& h) { test::Strips(3, 4).Transform(rechts, hoch, r, h); }

// World file values of the sources: centre of the upper left pixel, then the pixel size. kPy is
// negative because rows run southwards, so row 10 lies at kY0 - 20.
constexpr double kX0 = 3560001.0, kY0 = 5700001.0, kPx = 2.0, kPy = -2.0;

// The value part ("1<254>") of a tag's line in tiffdump's listing, empty when absent.
std::string TagValue(const std::string& dump, const std::string& tag) {
    // The leading line break ties the match to the start of a line, and the trailing blank to the
    // whole tag label.
    const size_t at = dump.find("\n" + tag + " ");
    if (at == std::string::npos) return "";
    const size_t end = dump.find('\n', at + 1);
    const std::string line = dump.substr(at + 1, end - at - 1);
    // Cuts after the last blank of the line, so "Compression (259) SHORT (3) 1<4>" gives "1<4>". A
    // value that itself contains blanks would lose its front part; text tags are therefore
    // searched for in the dump directly.
    return line.substr(line.rfind(' ') + 1);
}

// Googletest builds a new fixture for each test, so directory, host and options start afresh
// there. Within one test they persist over several calls of Run: the source is overwritten, target
// names the latest output, and a changed raster option stays in force.
class TiffTransform : public ::testing::Test {
protected:
    // Writes the source with its world file and transforms it from strip 3 to 4.
    Outcome Run(const TiffSpec& spec, const std::string& targetName = "ziel.tif") {
        test::WriteTiff(source, spec);
        // The transformer is handed only the image paths, so the world file must share the
        // source's base name to be found.
        test::WriteWorld(dir.File("quelle.tfw"), kPx, kPy, kX0, kY0);
        target = dir.File(targetName);
        // 9.0 and 12.0 are the central meridians of strips 3 and 4, at three degrees per strip.
        // They must agree with the strips in Moved, or the expected positions no longer belong to
        // the run.
        return Kept(mx::test::RunTransform(mx::TransformTiff, &host, source, target, 9.0, 12.0, raster));
    }

    WorldFile TargetWorld() {
        WorldFile w;
        // The path is derived from target, so this is only meaningful after a run has set it.
        EXPECT_EQ(ReadWorldFile(WorldFilePathFor(target, kTiffWorldEnding), w), 0);
        return w;
    }

    // Checks as well as collects: every recorded phase must carry the title and must have been
    // ended, also when the run was refused. The messages come back in the order the phases were
    // recorded.
    std::vector<std::string> PhaseMessages() const {
        std::vector<std::string> m;
        for (const auto& p : host.phases) {
            EXPECT_EQ(p.title, "Bitmap");
            EXPECT_TRUE(p.ended);
            m.push_back(p.message);
        }
        return m;
    }

    // Must stay declared before source, whose initialiser calls dir.File; members are initialised
    // in order of declaration.
    test::TempDir dir;
    std::string source = dir.File("quelle.tif");
    std::string target;
    test::RecordingHost host;
    RasterOptions raster;  // the run's: threads, exact mode, memory limit
};

// Each pixel of an RGB source carries its own position (red = column, green = row,
// blue = 128), so every coloured target cell says which source pixel landed there; the
// cell must lie where TransformPoint puts that pixel, by the target's world file.
TEST_F(TiffTransform, RgbPixelsLandWhereTheirCoordinatesGo) {
    TiffSpec spec;
    spec.width = 120;
    spec.height = 90;
    // Column and row must fit a byte, so the image may not grow past 256 either way without
    // positions becoming ambiguous. Blue is 128 throughout, which keeps source pixels distinct
    // from the white background even where red or green is 255.
    spec.pixel = [](uint32_t c, uint32_t r, uint32_t s) -> uint8_t { return s == 0 ? c : s == 1 ? r : 128; };
    ASSERT_EQ(Run(spec), 0) << Reason();
    EXPECT_EQ(PhaseMessages(), (std::vector<std::string>{"Preparing...", "Initializing...", "Transforming..."}));
    const WorldFile w = TargetWorld();
    EXPECT_EQ(w.pixelSizeX, kPx);
    EXPECT_EQ(w.pixelSizeY, kPy);

    Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    // The rectangle is turned by the change of strip, so the upright extent around it is larger
    // than the source.
    EXPECT_GT(out.width, spec.width);
    EXPECT_GT(out.height, spec.height);
    std::vector<bool> seen(spec.width * spec.height, false);
    size_t white = 0;
    for (uint32_t r = 0; r < out.height; ++r)
        for (uint32_t c = 0; c < out.width; ++c) {
            if (out.Byte(c, r, 2) == 255 && out.Byte(c, r, 0) == 255 && out.Byte(c, r, 1) == 255) {
                ++white;
                continue;
            }
            ASSERT_EQ(out.Byte(c, r, 2), 128);
            const uint32_t sc = out.Byte(c, r, 0), sr = out.Byte(c, r, 1);
            ASSERT_LT(sc, spec.width);
            ASSERT_LT(sr, spec.height);
            // Several target cells may show the same source pixel; the flag counts it once.
            seen[sr * spec.width + sc] = true;
            double x = 0, y = 0;
            Moved(kX0 + sc * kPx, kY0 + sr * kPy, x, y);
            // The grid has one column and row more than the extent, so cells drift by up
            // to about a pixel and a half towards the far edges.
            EXPECT_LT(std::fabs(x - (w.upperLeftX + c * kPx)), 2.0 * kPx);
            // kPy is negative, hence the sign change: the tolerance is 4.0, two pixels, as for x.
            EXPECT_LT(std::fabs(y - (w.upperLeftY + r * kPy)), 2.0 * -kPy);
        }
    size_t shown = 0;
    for (bool s : seen) shown += s;
    // Integer arithmetic: of 120 * 90 = 10800 source pixels more than 10476 must appear. A few may
    // be lost when the nearest-pixel grid passes them over.
    EXPECT_GT(shown, seen.size() * 97 / 100);
    EXPECT_GT(white, 0u);  // the corners outside the turned image stay white
}

// The source also carries a software and an orientation tag; 305 and 274 are missing from the
// expected set, so these two must be dropped. Comparing whole sets makes an additional tag fail as
// surely as a missing one.
TEST_F(TiffTransform, CopiesExactlyTheListedTags) {
    TiffSpec spec;
    spec.artist = "Vermessungsamt";
    spec.host = "plotter";
    spec.software = "scanner 1.0";
    spec.subfileType = 0;
    spec.resolutionUnit = RESUNIT_CENTIMETER;
    spec.orientation = ORIENTATION_TOPLEFT;
    spec.rowsPerStrip = 7;
    // The second page must not reach the target. tiffdump counts directories from 0, so a copied
    // page would be listed as "Directory 1".
    spec.pages = 2;
    ASSERT_EQ(Run(spec), 0) << Reason();
    // SubfileType, width, length, bits, compression, photometric, strip offsets, samples,
    // rows per strip, strip byte counts, resolutions, planar configuration, resolution
    // unit, artist, host.
    EXPECT_EQ(test::TiffdumpTags(target),
              (std::set<int>{254, 256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296, 315, 316}))
        << test::Tiffdump(target);
    const std::string dump = test::Tiffdump(target);
    // The source has 7 rows per strip; the uncompressed target is laid out with one.
    EXPECT_EQ(TagValue(dump, "RowsPerStrip (278)"), "1<1>") << dump;
    // The two resolutions differ, so exchanging X and Y would be noticed.
    EXPECT_EQ(TagValue(dump, "XResolution (282)"), "1<254>") << dump;
    EXPECT_EQ(TagValue(dump, "YResolution (283)"), "1<127>") << dump;
    EXPECT_EQ(TagValue(dump, "ResolutionUnit (296)"), "1<3>") << dump;
    EXPECT_NE(dump.find("Vermessungsamt"), std::string::npos);
    // Only the first image of a multi-image source.
    EXPECT_EQ(dump.find("Directory 1"), std::string::npos) << dump;
}

// Black lines in a Group 4 image, white-is-zero or black-is-zero, with fill order 2:
// the target keeps the compression, options and fill order, and its black pixels lie on
// the lines between the moved end points.
struct BilevelCase {
    // Becomes the suffix of the test name, so it must be unique and limited to letters and digits.
    const char* name;
    uint16_t photometric;
    uint16_t compression;
    // 0 leaves out the check of the FillOrder tag.
    uint16_t fillOrder;
};

// Adds WithParamInterface rather than TestWithParam, which would bring in a second ::testing::Test
// base beside the fixture's.
class BilevelTransform : public TiffTransform, public ::testing::WithParamInterface<BilevelCase> {};

TEST_P(BilevelTransform, BlackLinesLandBetweenTheirMovedEnds) {
    const BilevelCase& p = GetParam();
    struct Line {
        uint32_t c0, r0, c1, r1;
    };
    // One horizontal and one vertical line, crossing at column 150, row 40. Both ends are
    // inclusive.
    const std::vector<Line> lines = {{20, 40, 180, 40}, {150, 10, 150, 110}};
    TiffSpec spec;
    spec.width = 200;
    spec.height = 120;
    spec.bits = 1;
    spec.samples = 1;
    spec.photometric = p.photometric;
    spec.compression = p.compression;
    spec.fillOrder = p.fillOrder;
    // The option has the value 2, which is looked for in tag 293 below.
    spec.group4Options = p.compression == COMPRESSION_CCITTFAX4 ? GROUP4OPT_UNCOMPRESSED : 0;
    auto black = [lines](uint32_t c, uint32_t r) {
        for (const Line& l : lines)
            if (c >= l.c0 && c <= l.c1 && r >= l.r0 && r <= l.r1) return true;
        return false;
    };
    // The bit value that means black: 1 when white is zero, 0 when black is zero. The comparison
    // in the pixel function turns "is black" into that bit, so with black as zero a line pixel
    // gives true == false, that is 0, and the background gives 1.
    const bool blackBit = p.photometric == PHOTOMETRIC_MINISWHITE;
    spec.pixel = [&](uint32_t c, uint32_t r, uint32_t) -> uint8_t { return black(c, r) == blackBit; };
    ASSERT_EQ(Run(spec), 0) << Reason();

    // The phase "Initializing..." is expected only where white is the bit 1; with white as zero
    // the run goes straight from preparing to transforming.
    if (p.photometric == PHOTOMETRIC_MINISBLACK)
        EXPECT_EQ(PhaseMessages(), (std::vector<std::string>{"Preparing...", "Initializing...", "Transforming..."}));
    else
        EXPECT_EQ(PhaseMessages(), (std::vector<std::string>{"Preparing...", "Transforming..."}));

    const std::string dump = test::Tiffdump(target);
    EXPECT_EQ(TagValue(dump, "Compression (259)"), "1<" + std::to_string(p.compression) + ">") << dump;
    if (p.compression == COMPRESSION_CCITTFAX4) {
        // Compares the rest of the line instead of using TagValue, so that the type LONG is
        // checked along with the value.
        const size_t at = dump.find("(293)");
        ASSERT_NE(at, std::string::npos) << dump;
        EXPECT_EQ(dump.substr(at, dump.find('\n', at) - at), "(293) LONG (4) 1<2>");
    }
    if (p.fillOrder) {
        EXPECT_EQ(TagValue(dump, "FillOrder (266)"), "1<" + std::to_string(p.fillOrder) + ">") << dump;
    }

    Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    const WorldFile w = TargetWorld();
    struct Segment {
        double x0, y0, x1, y1;
    };
    std::vector<Segment> moved;
    for (const Line& l : lines) {
        Segment s{};
        Moved(kX0 + l.c0 * kPx, kY0 + l.r0 * kPy, s.x0, s.y0);
        Moved(kX0 + l.c1 * kPx, kY0 + l.r1 * kPy, s.x1, s.y1);
        moved.push_back(s);
    }
    auto distance = [](const Segment& s, double x, double y) {
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        // Projects the point onto the line through both ends; clamping t to 0..1 measures to the
        // nearer end for points beyond it. For a segment from (0,0) to (10,0) and the point
        // (12,3), t is 1.2, becomes 1, and the distance is hypot(2,3), about 3.6. The ends must
        // differ, or the division is by zero.
        double t = ((x - s.x0) * dx + (y - s.y0) * dy) / (dx * dx + dy * dy);
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(x - (s.x0 + t * dx), y - (s.y0 + t * dy));
    };
    size_t blackCells = 0;
    // Two flags per line: 2 * i for its start, 2 * i + 1 for its end. Without them a shortened
    // line would pass, since its remaining cells still lie on the segment.
    std::vector<bool> endsHit(moved.size() * 2, false);
    for (uint32_t r = 0; r < out.height; ++r)
        for (uint32_t c = 0; c < out.width; ++c) {
            if (out.Bit(c, r) != blackBit) continue;
            ++blackCells;
            const double x = w.upperLeftX + c * kPx, y = w.upperLeftY + r * kPy;
            double nearest = 1e9;
            for (size_t i = 0; i < moved.size(); ++i) {
                nearest = std::min(nearest, distance(moved[i], x, y));
                if (std::hypot(x - moved[i].x0, y - moved[i].y0) < 2.5 * kPx) endsHit[2 * i] = true;
                if (std::hypot(x - moved[i].x1, y - moved[i].y1) < 2.5 * kPx) endsHit[2 * i + 1] = true;
            }
            EXPECT_LT(nearest, 2.0 * kPx) << "black cell " << c << "," << r << " off the moved lines";
        }
    for (bool hit : endsHit) EXPECT_TRUE(hit);
    // The horizontal line has 180 - 20 + 1 = 161 pixels, the vertical one 110 - 10 + 1 = 101, and
    // the crossing pixel belongs to both: 261 in all.
    const size_t sourceBlack = 161 + 101 - 1;
    // At least 234 cells must be black. Pixels may merge into one cell, which lowers the count,
    // but the lines must not thicken beyond the 261 source pixels.
    EXPECT_GE(blackCells, sourceBlack * 9 / 10);
    EXPECT_LE(blackCells, sourceBlack);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BilevelTransform,
    ::testing::Values(BilevelCase{"WhiteIsZeroGroup4FillOrder2", PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 2},
                      BilevelCase{"BlackIsZeroGroup3", PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX3, 0},
                      BilevelCase{"BlackIsZeroUncompressed", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes its own source because this one comes from a separate helper. It also runs without a host
// and without raster options.
TEST_F(TiffTransform, WithoutRowsPerStripTheTargetKeepsLibtiffsLayout) {
    test::WriteTiffWithoutRowsPerStrip(source, 300, 120);  // large enough for libtiff to chop it
    test::WriteWorld(dir.File("quelle.tfw"), kPx, kPy, kX0, kY0);
    target = dir.File("ziel.tif");
    ASSERT_EQ(Kept(mx::test::RunTransform(mx::TransformTiff, nullptr, source, target, 9.0, 12.0)), 0) << Reason();
    const std::string dump = test::Tiffdump(target);
    // Only one row per strip is ruled out, the layout given to uncompressed sources that name the
    // tag; the actual number is left to libtiff. TagValue returns an empty string for an absent
    // tag, which meets this check too.
    EXPECT_NE(TagValue(dump, "RowsPerStrip (278)"), "1<1>") << dump;
    Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    EXPECT_EQ(out.samples, 1u);
    EXPECT_GT(out.height, 120u);
}

// Fax-coded targets of sources that name RowsPerStrip get strips of about 64 KB of rows
// (Group 4 codes each row against the one above it within a strip), uncompressed ones a
// row per strip; the pixels are the same either way.
TEST_F(TiffTransform, FaxTargetsGetStripsOfAbout64KilobytesWithTheSamePixels) {
    TiffSpec spec;
    spec.width = 4000;
    spec.height = 300;
    spec.bits = 1;
    spec.samples = 1;
    spec.photometric = PHOTOMETRIC_MINISWHITE;
    spec.rowsPerStrip = 1;
    // Each row has three black pixels in every 21 columns, and the pattern shifts three columns to
    // the left every second row. Rows thus differ from those above, which exercises the row-to-row
    // coding of Group 4.
    spec.pixel = [](uint32_t c, uint32_t r, uint32_t) -> uint8_t { return (c / 3 + r / 2) % 7 == 0; };
    // Index 0 holds the fax-coded result, index 1 the uncompressed one; the comparison with
    // COMPRESSION_NONE supplies the index.
    Raster moved[2];
    for (const uint16_t compression : {uint16_t{COMPRESSION_CCITTFAX4}, uint16_t{COMPRESSION_NONE}}) {
        spec.compression = compression;
        ASSERT_EQ(Run(spec, compression == COMPRESSION_NONE ? "roh.tif" : "fax.tif"), 0) << Reason();
        Raster& out = moved[compression == COMPRESSION_NONE];
        ASSERT_TRUE(test::ReadTiff(target, out));
        const std::string rows = TagValue(test::Tiffdump(target), "RowsPerStrip (278)");
        // Bytes per row are rounded up, rows per strip rounded down. A target 4100 pixels wide has
        // 513 bytes per row and so 127 rows per strip.
        const uint32_t expected = compression == COMPRESSION_NONE ? 1u : 65536u / ((out.width + 7) / 8);
        EXPECT_EQ(rows, "1<" + std::to_string(expected) + ">");
    }
    EXPECT_GT(moved[0].height, 300u);
    // Compares decoded rows, so the differing strip layout and compression play no part.
    EXPECT_EQ(moved[0].rows, moved[1].rows);
}

TEST_F(TiffTransform, GreyscaleBackgroundIs255AndPixelsKeepTheirValues) {
    TiffSpec spec;
    spec.samples = 1;
    spec.photometric = PHOTOMETRIC_MINISWHITE;
    // A constant image leaves just two permitted bytes in the target, 7 and the background 255.
    // Blending at the edges would produce a third value and fail.
    spec.pixel = [](uint32_t, uint32_t, uint32_t) -> uint8_t { return 7; };
    ASSERT_EQ(Run(spec), 0) << Reason();
    Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    EXPECT_EQ(out.samples, 1u);
    EXPECT_EQ(out.photometric, PHOTOMETRIC_MINISWHITE);
    size_t seven = 0, background = 0;
    for (uint32_t r = 0; r < out.height; ++r)
        for (uint32_t c = 0; c < out.width; ++c) {
            const uint8_t v = out.Byte(c, r, 0);
            EXPECT_TRUE(v == 7 || v == 255);
            (v == 7 ? seven : background)++;
        }
    // Every source pixel must be matched by at least one cell: gaps inside the moved image would
    // be filled with background and lower this count.
    EXPECT_GE(seven, spec.width * spec.height);
    EXPECT_GT(background, 0u);
}

TEST_F(TiffTransform, SameResultWithOneOrSeveralThreads) {
    TiffSpec spec;
    spec.width = 700;
    spec.height = 900;  // several blocks of rows
    // The cast keeps the value modulo 256: column 100, row 20, sample 1 gives 961, stored as 193.
    // Neighbouring pixels differ, so a row block written to the wrong place changes the file.
    spec.pixel = [](uint32_t c, uint32_t r, uint32_t s) -> uint8_t { return static_cast<uint8_t>(c * 7 + r * 13 + s); };
    std::string reference;
    // The single-threaded run comes first and supplies the reference for the other two.
    for (int threads : {1, 2, 3}) {
        raster.threads = threads;
        ASSERT_EQ(Run(spec, "ziel" + std::to_string(threads) + ".tif"), 0) << Reason();
        const std::string bytes = test::ReadFileBytes(target);
        if (reference.empty()) reference = bytes;
        // Whole files are compared, tags and strip order included. EXPECT_TRUE keeps a failure
        // from printing both files.
        EXPECT_TRUE(bytes == reference) << threads << " threads";
    }
}

// Resolution tags are optional: the target has those of the source, and its unit.
struct ResolutionCase {
    const char* name;
    bool resolution;
    // 0 stands for no unit: the case WithoutUnit expects no tag 296.
    uint16_t unit;
    std::set<int> tags;  // of the resolution tags, those the target has
};

class TiffResolution : public TiffTransform, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(TiffResolution, TargetHasTheSourcesResolutionTags) {
    TiffSpec spec;
    spec.resolution = GetParam().resolution;
    spec.resolutionUnit = GetParam().unit;
    ASSERT_EQ(Run(spec), 0) << Reason();
    std::set<int> tags;
    // The other tags of the target are ignored here; 282 and 283 are the X and Y resolution, 296
    // their unit.
    for (int t : test::TiffdumpTags(target))
        if (t == 282 || t == 283 || t == 296) tags.insert(t);
    EXPECT_EQ(tags, GetParam().tags) << test::Tiffdump(target);
    Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    EXPECT_GT(out.width, spec.width);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TiffResolution,
    ::testing::Values(ResolutionCase{"None", false, 0, {}}, ResolutionCase{"UnitOnly", false, RESUNIT_INCH, {296}},
                      ResolutionCase{"WithoutUnit", true, 0, {282, 283}},
                      ResolutionCase{"WithUnit", true, RESUNIT_CENTIMETER, {282, 283, 296}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pixel layout the transformer must refuse. For planar, 1 means samples stored together and 2
// separate planes, as in the TIFF tag.
struct RefusedFormat {
    const char* name;
    uint16_t bits, samples, photometric, planar;
    const char* has;  // what the message says the image has
};

class TiffRefusedFormat : public TiffTransform, public ::testing::WithParamInterface<RefusedFormat> {};

// Refused before anything is written: no image, no world file.
TEST_P(TiffRefusedFormat, FormatMessageBeforeAnythingIsWritten) {
    TiffSpec spec;
    spec.bits = GetParam().bits;
    spec.samples = GetParam().samples;
    spec.photometric = GetParam().photometric;
    spec.planar = GetParam().planar;
    EXPECT_EQ(Run(spec), 1);
    // Has to be an ASSERT, because the following lines index the first notice. It also demands
    // that the refusal is reported once and not repeated.
    ASSERT_EQ(KeptNotices().size(), 1u);
    // Three parts separated by line breaks: the refusal, what this image has, and the forms that
    // are supported.
    EXPECT_EQ(KeptNotices()[0].text, std::string(kTiffUnsupportedImage) + "\n" + GetParam().has + "\n" +
                                             kTiffSupportedForms);
    EXPECT_EQ(KeptNotices()[0].caption, "Fehler");
    EXPECT_FALSE(test::FileExists(dir.File("ziel.tfw")));
    EXPECT_FALSE(test::FileExists(target));
}

// Besides the refusal itself the cases cover the wording: "1 Abtastwert" against "4 Abtastwerte",
// and the extra clause about separate planes.
INSTANTIATE_TEST_SUITE_P(
    Formats, TiffRefusedFormat,
    ::testing::Values(
        RefusedFormat{"FourBit", 4, 1, PHOTOMETRIC_MINISBLACK, 1,
                      "Das Bild hat 4 Bit je Abtastwert (ganzzahlig ohne Vorzeichen), 1 Abtastwert je Pixel, "
                      "Farbmodell Graustufen."},
        RefusedFormat{"FourSamples", 8, 4, PHOTOMETRIC_SEPARATED, 1,
                      "Das Bild hat 8 Bit je Abtastwert (ganzzahlig ohne Vorzeichen), 4 Abtastwerte je Pixel, "
                      "Farbmodell CMYK (Separation)."},
        RefusedFormat{"SeparatePlanesOfBits", 1, 3, PHOTOMETRIC_RGB, 2,
                      "Das Bild hat 1 Bit je Abtastwert (ganzzahlig ohne Vorzeichen), 3 Abtastwerte je Pixel, "
                      "Farbmodell RGB, getrennte Farbebenen."}),
    [](const auto& info) { return std::string(info.param.name); });

// Images stored in planes, one sample or three, and an 8-bit palette image written by
// libtiff: they move like the same pixels stored together.
TEST_F(TiffTransform, PlanesAndPalettesMoveLikeContiguousImages) {
    // Takes the spec by value and returns the decoded rows. Afterwards target names the file just
    // written, so a dump of it must come before the next call.
    auto bytes = [&](TiffSpec spec, const char* name) {
        EXPECT_EQ(Run(spec, name), 0) << Reason();
        Raster out;
        EXPECT_TRUE(test::ReadTiff(target, out));
        return out.rows;
    };
    TiffSpec rgb;
    const auto contiguous = bytes(rgb, "zk.tif");
    rgb.planar = PLANARCONFIG_SEPARATE;
    EXPECT_TRUE(bytes(rgb, "zs.tif") == contiguous);
    // Separate planes in the source still give a target with its samples stored together, value 1.
    EXPECT_EQ(TagValue(test::Tiffdump(target), "PlanarConfig (284)"), "1<1>");

    TiffSpec grey;
    grey.samples = 1;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    const auto greyContiguous = bytes(grey, "gk.tif");
    grey.planar = PLANARCONFIG_SEPARATE;
    EXPECT_TRUE(bytes(grey, "gs.tif") == greyContiguous);

    // The helper's colour map is all black: index 0 is the nearest to white, so the
    // background is 0 and every moved pixel keeps its index.
    TiffSpec palette;
    palette.samples = 1;
    palette.photometric = PHOTOMETRIC_PALETTE;
    // Yields indices 1 to 200 and never 0, so a 0 in the target can only be background. Column
    // 150, row 60 gives 1 + 210 % 200 = 11.
    palette.pixel = [](uint32_t c, uint32_t r, uint32_t) -> uint8_t { return static_cast<uint8_t>(1 + (c + r) % 200); };
    const auto indices = bytes(palette, "p.tif");
    size_t zero = 0;
    for (const auto& row : indices)
        for (uint8_t v : row) zero += v == 0;
    EXPECT_GT(zero, 0u);
    EXPECT_NE(test::Tiffdump(target).find("Colormap (320)"), std::string::npos);
}

// A compression libtiff cannot decode is refused before any pixel is moved, naming it.
TEST_F(TiffTransform, UndecodableCompressionIsRefusedByNumber) {
    constexpr uint16_t kJpeg2000 = 34712;
    // Precondition: with a libtiff that has this codec the source would not be refused for the
    // reason tested here.
    ASSERT_EQ(TIFFIsCODECConfigured(kJpeg2000), 0);
    TiffSpec spec;
    test::WriteTiff(source, spec);
    // Overwrite the Compression entry of the little-endian directory.
    std::string bytes = test::ReadFileBytes(source);
    // Reads two bytes, low one first. The conversion to uint8_t is needed because char may be
    // signed, and a byte from 0x80 upwards would otherwise spread its sign into the upper bits.
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory.
    const size_t ifd = uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]) << 16 | uint8_t(bytes[7]) << 24;
    bool patched = false;
    for (size_t e = 0; e < u16(ifd); ++e) {
        // The directory starts with a two-byte entry count, followed by entries of 12 bytes: tag,
        // type, count and, 8 bytes in, the value. Entry 4 therefore begins at ifd + 50.
        const size_t at = ifd + 2 + e * 12;
        if (u16(at) != TIFFTAG_COMPRESSION) continue;
        // 34712 is 0x8798, so 0x98 is stored first and 0x87 after it. A two-byte value occupies
        // the front of the four-byte value field.
        bytes[at + 8] = static_cast<char>(kJpeg2000 & 0xFF);
        bytes[at + 9] = static_cast<char>(kJpeg2000 >> 8);
        patched = true;
    }
    ASSERT_TRUE(patched);
    test::WriteFileBytes(source, bytes);
    test::WriteWorld(dir.File("quelle.tfw"), kPx, kPy, kX0, kY0);
    target = dir.File("ziel.tif");
    EXPECT_EQ(Kept(mx::test::RunTransform(mx::TransformTiff, &host, source, target, 9.0, 12.0)), 1);
    ASSERT_EQ(KeptNotices().size(), 1u);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The text after it must name the number, as must the reason.
    EXPECT_EQ(KeptNotices()[0].text.rfind("Nicht unterstütztes Komprimierungsschema !\n", 0), 0u);
    EXPECT_NE(KeptNotices()[0].text.find("34712"), std::string::npos) << KeptNotices()[0].text;
    EXPECT_NE(Reason().find("34712"), std::string::npos);
    for (const std::string& m : PhaseMessages()) EXPECT_NE(m, "Transforming...");
}

TEST_F(TiffTransform, MissingWorldFileShowsTheBox) {
    TiffSpec spec;
    test::WriteTiff(dir.File("karte.tiff"), spec);
    test::WriteWorld(dir.File("karte.tfx"), kPx, kPy, kX0, kY0);  // no world file of any form
    EXPECT_EQ(Kept(mx::test::RunTransform(mx::TransformTiff, nullptr, dir.File("karte.tiff"), dir.File("ziel.tif"), 9, 12)), 1);
    ASSERT_EQ(KeptNotices().size(), 1u);
    EXPECT_EQ(KeptNotices()[0].text, "Die 'world'-Datei konnte nicht geöffnet werden ?!");
    EXPECT_FALSE(test::FileExists(dir.File("ziel.tfw")));
}

// Damaged sources end the transformer with a reason and without a crash.
TEST_F(TiffTransform, DamagedSourcesFailCleanly) {
    TiffSpec spec;
    spec.width = 64;
    spec.height = 64;
    test::WriteTiff(source, spec);
    test::WriteWorld(dir.File("quelle.tfw"), kPx, kPy, kX0, kY0);
    const std::string whole = test::ReadFileBytes(source);

    // Replaces the source and expects a failed run with a reason that is not empty; "what" names
    // the damage when an expectation fails.
    auto attempt = [&](const std::string& bytes, const char* what) {
        test::WriteFileBytes(source, bytes);
        EXPECT_EQ(Kept(mx::test::RunTransform(mx::TransformTiff, nullptr, source, dir.File("ziel.tif"), 9, 12)), 1) << what;
        EXPECT_NE(Reason(), "") << what;
    };
    attempt("GIF89a not a tiff at all", "wrong magic");
    attempt("", "empty");
    attempt(whole.substr(0, whole.size() * 2 / 3), "truncated");
    // Group 4 data overwritten with garbage.
    {
        TiffSpec fax;
        fax.width = 64;
        fax.height = 64;
        fax.bits = 1;
        fax.samples = 1;
        fax.photometric = PHOTOMETRIC_MINISWHITE;
        fax.compression = COMPRESSION_CCITTFAX4;
        fax.pixel = [](uint32_t c, uint32_t r, uint32_t) -> uint8_t { return (c * r) % 3 == 0; };
        test::WriteTiff(source, fax);
        std::string bytes = test::ReadFileBytes(source);
        // Starts at byte 8 to leave the header intact, so the file is still recognised as TIFF and
        // the damage is met later.
        for (size_t i = 8; i < 60 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x00);
        attempt(bytes, "damaged Group 4 data");
    }
    // A header that claims 1,000,000 x 1,000,000 RGB pixels.
    {
        TiffSpec huge;
        huge.width = 1;
        huge.height = 1;
        test::WriteTiff(source, huge);
        // Changes only the directory of a one-pixel file; no pixel data is added. The file must be
        // closed before the transformer opens it.
        TIFF* t = TIFFOpen(source.c_str(), "r+");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1000000u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1000000u);
        TIFFRewriteDirectory(t);
        TIFFClose(t);
        EXPECT_EQ(Kept(mx::test::RunTransform(mx::TransformTiff, nullptr, source, dir.File("ziel.tif"), 9, 12)), 1);
        // The reason must speak of megabytes: the claimed size has to be refused as too large, not
        // end in some read error. At three bytes per pixel it would come to 3,000,000 MB.
        EXPECT_NE(Reason().find("MB"), std::string::npos) << Reason();
    }
}

// Has an independent reader confirm that image and world file belong together. Needs the system's
// Python with the GDAL bindings.
TEST_F(TiffTransform, GdalReadsTheGeoreference) {
    TiffSpec spec;
    ASSERT_EQ(Run(spec), 0) << Reason();
    const WorldFile w = TargetWorld();
    const std::string out = test::RunCommand(
        "/usr/bin/python3 -c \"from osgeo import gdal; d = gdal.Open('" + target +
        "'); print('%.3f %.3f %.3f %.3f %d %d' % (d.GetGeoTransform()[0], d.GetGeoTransform()[1], "
        "d.GetGeoTransform()[3], d.GetGeoTransform()[5], d.RasterXSize, d.RasterYSize))\"");
    Raster r;
    ASSERT_TRUE(test::ReadTiff(target, r));
    // GDAL gives the outer corner: half a pixel beyond the world file's pixel centre.
    char expected[256];
    // Half a pixel is 1.0 here: the corner lies 1.0 west of the centre and, as kPy is negative,
    // 1.0 north of it. The closing line break matches the one Python's print appends.
    std::snprintf(expected, sizeof expected, "%.3f %.3f %.3f %.3f %u %u\n", w.upperLeftX - kPx / 2, kPx,
                  w.upperLeftY - kPy / 2, kPy, r.width, r.height);
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace mx
