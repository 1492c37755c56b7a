// What can be known before writing is checked before anything is written: a refused
// image leaves an existing target and its world file as they were.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "core/io/Problem.h"
#include "formats/raster/Jpeg.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/Tiff.h"
#include "formats/raster/WorldFile.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/TestSupport.h"

namespace mx {
namespace {

using test::Kept;
using test::Reason;

// One image that has to be refused, with the reason expected for it. JPEG rows carry the TIFF
// fields too, but the test doesn't read them there.
struct Refusal {
    const char* name;
    bool jpeg;
    double px, py, x0, y0;     // of the source's world file
    bool world;                 // false: the source has none
    uint16_t bits, samples;     // of a TIFF source
    uint16_t sampleFormat;
    uint64_t memoryLimit;       // 0: the default
    // Ties the refusal to the intended check; result 1 alone would also come from some other
    // failure.
    const char* reason;         // part of the noted problem
};

constexpr double kX0 = 3560001.0, kY0 = 5700001.0;

// The rows start from a usable image and spoil one property each. The limit of 20,000 bytes is
// above the 60 * 40 * 3 = 7,200 bytes of source pixels, so the memory rows pass only if the check
// counts more than those.
const Refusal kRefusals[] = {
    {"tiffWithoutWorldFile", false, 2, -2, kX0, kY0, false, 8, 3, SAMPLEFORMAT_UINT, 0, "world file"},
    {"tiffPixelSizeZero", false, 0, -2, kX0, kY0, true, 8, 3, SAMPLEFORMAT_UINT, 0, "no usable target size"},
    {"tiffPositiveRowSize", false, 2, 2, kX0, kY0, true, 8, 3, SAMPLEFORMAT_UINT, 0, "empty target grid"},
    {"tiffOutsideTheStrip", false, 2, -2, 9560001.0, kY0, true, 8, 3, SAMPLEFORMAT_UINT, 0, "no Gauss-Krueger"},
    {"tiffFloatSamples", false, 2, -2, kX0, kY0, true, 32, 1, SAMPLEFORMAT_IEEEFP, 0, "unsupported pixel format"},
    {"tiffBeyondMemory", false, 2, -2, kX0, kY0, true, 8, 3, SAMPLEFORMAT_UINT, 20000, "memory"},
    {"jpegWithoutWorldFile", true, 2, -2, kX0, kY0, false, 8, 3, SAMPLEFORMAT_UINT, 0, "world file"},
    {"jpegPositiveRowSize", true, 2, 2, kX0, kY0, true, 8, 3, SAMPLEFORMAT_UINT, 0, "empty target grid"},
    {"jpegBeyondMemory", true, 2, -2, kX0, kY0, true, 8, 3, SAMPLEFORMAT_UINT, 20000, "memory"},
};

class Refusals : public ::testing::TestWithParam<Refusal> {
protected:
    // The limit would otherwise carry over into the following tests.
    void TearDown() override { SetRasterMemoryLimit(0); }
    test::TempDir dir;
};

TEST_P(Refusals, LeaveTheTargetAsItWas) {
    const Refusal& c = GetParam();
    const std::string source = dir.File(c.jpeg ? "quelle.jpg" : "quelle.tif");
    const std::string target = dir.File(c.jpeg ? "ziel.jpg" : "ziel.tif");
    // Source and target share the ending, so one choice serves both world files.
    const char* ending = c.jpeg ? kJpegWorldEnding : kTiffWorldEnding;
    if (c.jpeg) {
        test::JpegSpec spec;
        spec.width = 60;
        spec.height = 40;
        test::WriteJpeg(source, spec);
    } else {
        TIFF* t = TIFFOpen(source.c_str(), "w");
        ASSERT_NE(t, nullptr);
        // TIFFSetField takes variable arguments and can't convert them, so the value must already
        // have the type the tag expects; hence the `u`.
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 60u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 40u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.sampleFormat);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Bytes per row: 60 * 3 * 8 / 8 = 180 for RGB and 60 * 1 * 32 / 8 = 240 for the float row.
        // Nothing needs rounding up at these depths.
        std::vector<uint8_t> row(60u * c.samples * c.bits / 8, 77);
        for (uint32_t r = 0; r < 40; ++r) TIFFWriteScanline(t, row.data(), r, 0);
        // Closing writes the directory, without which the transform could not read the file.
        TIFFClose(t);
    }
    if (c.world) test::WriteWorld(WorldFilePathFor(source, ending), c.px, c.py, c.x0, c.y0);
    // An earlier result under the target's names.
    test::WriteFileBytes(target, "an earlier image");
    test::WriteFileBytes(WorldFilePathFor(target, ending), "an earlier world file");
    // Row value 0 leaves the default limit in force.
    if (c.memoryLimit) SetRasterMemoryLimit(c.memoryLimit);
    EXPECT_EQ(Kept(test::RunTransform(c.jpeg ? TransformJpeg : TransformTiff, nullptr, source, target, 9.0, 12.0)), 1);
    EXPECT_NE(Reason().find(c.reason), std::string::npos) << Reason();
    // Comparing the full contents shows that neither file was truncated, replaced or removed
    // before the refusal.
    EXPECT_EQ(test::ReadFileBytes(target), "an earlier image");
    EXPECT_EQ(test::ReadFileBytes(WorldFilePathFor(target, ending)), "an earlier world file");
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mx
