// What can be known before writing is checked before anything is written: a refused
// image leaves an existing target and its world file as they were.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <thread>

#include "core/io/Problem.h"
#include "core/run/Run.h"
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
    test::TempDir dir;
};

TEST_P(Refusals, LeaveTheTargetAsItWas) {
    const Refusal& c = GetParam();
    const std::string source = dir.File(c.jpeg ? "quelle.jpg" : "quelle.tif");
    const std::string target = dir.File(c.jpeg ? "ziel.jpg" : "ziel.tif");
    const char* ending = c.jpeg ? kJpegWorldEnding : kTiffWorldEnding;
    if (c.jpeg) {
        test::JpegSpec spec;
        spec.width = 60;
        spec.height = 40;
        test::WriteJpeg(source, spec);
    } else {
        TIFF* t = TIFFOpen(source.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 60u);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 40u);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.sampleFormat);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        std::vector<uint8_t> row(60u * c.samples * c.bits / 8, 77);
        for (uint32_t r = 0; r < 40; ++r) TIFFWriteScanline(t, row.data(), r, 0);
        TIFFClose(t);
    }
    if (c.world) test::WriteWorld(WorldFilePathFor(source, ending), c.px, c.py, c.x0, c.y0);
    // An earlier result under the target's names.
    test::WriteFileBytes(target, "an earlier image");
    test::WriteFileBytes(WorldFilePathFor(target, ending), "an earlier world file");
    RasterOptions raster;
    raster.memoryLimit = c.memoryLimit;
    EXPECT_EQ(Kept(test::RunTransform(c.jpeg ? TransformJpeg : TransformTiff, nullptr, source, target, 9.0, 12.0,
                                      raster)),
              1);
    EXPECT_NE(Reason().find(c.reason), std::string::npos) << Reason();
    EXPECT_EQ(test::ReadFileBytes(target), "an earlier image");
    EXPECT_EQ(test::ReadFileBytes(WorldFilePathFor(target, ending)), "an earlier world file");
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Two images moved side by side, as a batch does: each run keeps to its own options and
// reports its own figures. One is refused for its memory limit, the other, in exact mode
// on two threads, moves every pixel through the series.
TEST(RasterOptions, BelongToTheirRunAlone) {
    RegisterAllFormats();
    test::TempDir dir;
    test::TiffSpec spec;
    spec.width = 300;
    spec.height = 200;
    for (const char* name : {"a", "b"}) {
        test::WriteTiff(dir.File(std::string(name) + ".tif"), spec);
        test::WriteWorld(dir.File(std::string(name) + ".tfw"), 2.0, -2.0, kX0, kY0);
    }
    auto request = [&](const char* name) {
        RunRequest r;
        r.fileType = kFileTiff;
        r.source = dir.File(std::string(name) + ".tif");
        r.target = dir.File(std::string(name) + "-4.tif");
        r.stripFrom = 3;
        r.stripTo = 4;
        return r;
    };
    RunRequest small = request("a"), exact = request("b");
    small.raster.memoryLimit = 100 * 1024;  // less than the 180 kB of the target
    exact.raster.exact = true;
    exact.raster.threads = 2;
    for (int round = 0; round < 5; ++round) {
        RunResult refused, moved;
        test::RecordingHost hostA, hostB;
        std::thread side([&] { refused = ExecuteRun(small, hostA); });
        moved = ExecuteRun(exact, hostB);
        side.join();
        EXPECT_EQ(refused.status, RunStatus::Failed);
        EXPECT_NE(refused.problem.what.find("MB"), std::string::npos) << refused.problem.Text();
        EXPECT_EQ(refused.raster.memoryLimit, 100u * 1024);
        ASSERT_EQ(moved.status, RunStatus::Done) << moved.problem.Text();
        EXPECT_EQ(moved.raster.span, 0u);  // exact mode
        EXPECT_GT(moved.raster.mapped, 0u);
        EXPECT_EQ(moved.raster.exact, moved.raster.mapped);
        EXPECT_EQ(moved.raster.planExact, moved.raster.planMapped);
        EXPECT_GT(moved.raster.memoryLimit, 100u * 1024);
        EXPECT_GE(moved.raster.targetBytes, 300u * 200 * 3);
        EXPECT_GT(moved.raster.cells, 0u);
    }
    // Without options the same image is interpolated.
    test::RecordingHost host;
    const RunResult fast = ExecuteRun(request("b"), host);
    ASSERT_EQ(fast.status, RunStatus::Done);
    EXPECT_GT(fast.raster.span, 0u);
    EXPECT_LT(fast.raster.exact, fast.raster.mapped);
}

}  // namespace
}  // namespace mx
