// Images whose headers or world files claim what cannot be: refused before any work,
// with nothing written beside the (empty) target, above all no world file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <string>

#include "core/geo/GkStripTransform.h"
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

constexpr double kX0 = 3560001.0, kY0 = 5700001.0, kPx = 2.0, kPy = -2.0;

class ClaimedSize : public ::testing::Test {
protected:
    // Far more than the test images need, far less than their claims.

    // Transforms the source (strip 3 to 4) and expects a refusal whose reason holds
    // `reason`, and (when refused before the work) no target world file.
    void ExpectRefused(bool jpeg, const std::string& reason, const std::string& what, bool beforeWork = true) {
        const std::string source = dir.File(jpeg ? "quelle.jpg" : "quelle.tif");
        const std::string target = dir.File(jpeg ? "ziel.jpg" : "ziel.tif");
        const Outcome rc =
            Kept(test::RunTransform(jpeg ? TransformJpeg : TransformTiff, nullptr, source, target, 9.0, 12.0, raster));
        EXPECT_EQ(rc, 1) << what;
        EXPECT_NE(Reason().find(reason), std::string::npos) << what << ": " << Reason();
        if (beforeWork) {
            EXPECT_FALSE(test::FileExists(WorldFilePathFor(target, jpeg ? kJpegWorldEnding : kTiffWorldEnding)))
                << what;
        }
    }

    test::TempDir dir;
    // Far more than the test images need, far less than their claims.
    RasterOptions raster{0, false, uint64_t{64} << 30};
};

// A small TIFF whose header is then patched to claim another size.
struct TiffClaim {
    const char* name;
    uint16_t bits, samples, photometric, compression;
    uint32_t width, height;  // claimed
    const char* reason;
    uint64_t memoryLimit = uint64_t{64} << 30;
};

class TiffClaims : public ClaimedSize, public ::testing::WithParamInterface<TiffClaim> {};

TEST_P(TiffClaims, AreRefusedBeforeAnythingIsWritten) {
    const TiffClaim& c = GetParam();
    test::TiffSpec spec;
    spec.width = 80;
    spec.height = 64;
    spec.bits = c.bits;
    spec.samples = c.samples;
    spec.photometric = c.photometric;
    spec.compression = c.compression;
    spec.pixel = [](uint32_t col, uint32_t row, uint32_t) -> uint8_t { return (col + row) % 5 == 0; };
    const std::string source = dir.File("quelle.tif");
    test::WriteTiff(source, spec);
    TIFF* t = TIFFOpen(source.c_str(), "r+");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.height);
    TIFFRewriteDirectory(t);
    TIFFClose(t);
    test::WriteWorld(dir.File("quelle.tfw"), kPx, kPy, kX0, kY0);
    raster.memoryLimit = c.memoryLimit;
    ExpectRefused(false, c.reason, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, TiffClaims,
    ::testing::Values(
        // Uncompressed: the file holds every pixel, or the claim is false.
        TiffClaim{"rgbWide", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 2147483647u, 64, "MB"},
        TiffClaim{"rgbLong", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 80, 20000000u, "file"},
        TiffClaim{"greyLong", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 80, 2000000u, "file"},
        TiffClaim{"bilevelLong", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 80, 200000u, "file"},
        // Group 4: every row takes a bit at least; a wide claim exceeds the memory limit.
        TiffClaim{"group4Long", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 80, 20000000u, "file"},
        TiffClaim{"group4Wide", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 2147483647u, 64, "MB",
                  uint64_t{1} << 30}),
    [](const auto& info) { return std::string(info.param.name); });

// World files that place the image where no strip coordinate is, or move it out of
// the target strip.
struct WorldClaim {
    const char* name;
    double x0, y0, px, py;
    const char* reason = "Gauss-Krueger";
};

class WorldClaims : public ClaimedSize, public ::testing::WithParamInterface<std::tuple<WorldClaim, bool>> {};

TEST_P(WorldClaims, AreRefusedBeforeAnythingIsWritten) {
    const WorldClaim& w = std::get<0>(GetParam());
    const bool jpeg = std::get<1>(GetParam());
    if (jpeg) {
        test::JpegSpec spec;
        test::WriteJpeg(dir.File("quelle.jpg"), spec);
        test::WriteWorld(dir.File("quelle.jgw"), w.px, w.py, w.x0, w.y0);
    } else {
        test::TiffSpec spec;
        test::WriteTiff(dir.File("quelle.tif"), spec);
        test::WriteWorld(dir.File("quelle.tfw"), w.px, w.py, w.x0, w.y0);
    }
    ExpectRefused(jpeg, w.reason, w.name);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, WorldClaims,
    ::testing::Combine(::testing::Values(WorldClaim{"notANumber", std::nan(""), kY0, kPx, kPy, "finite"},
                                         WorldClaim{"huge", 1e300, kY0, kPx, kPy},
                                         WorldClaim{"eightDigits", 35000000.0, kY0, kPx, kPy},
                                         WorldClaim{"otherStrip", 4560001.0, kY0, kPx, kPy},
                                         WorldClaim{"southOfTheEquator", kX0, -5000.0, kPx, kPy},
                                         WorldClaim{"pixelsReachOutOfTheStrip", kX0, kY0, 20000.0, -2.0}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Jpeg" : "Tiff");
    });

// The moved image outside the target strip: 480 km east of strip 3's meridian is
// within strip 3's 500 km, but moving it to strip 2 puts it 680 km from that meridian.
TEST_F(ClaimedSize, MovedCornersOutsideTheTargetStripAreRefused) {
    test::TiffSpec spec;
    test::WriteTiff(dir.File("quelle.tif"), spec);
    test::WriteWorld(dir.File("quelle.tfw"), kPx, kPy, 3980000.0, kY0);
    EXPECT_EQ(Kept(test::RunTransform(TransformTiff, nullptr, dir.File("quelle.tif"), dir.File("ziel.tif"), 9.0, 6.0,
                                      raster)),
              1);
    EXPECT_NE(Reason().find("outside"), std::string::npos) << Reason();
    EXPECT_FALSE(test::FileExists(dir.File("ziel.tfw")));
}

// A target beyond the memory limit is refused before its world file is written.
TEST_F(ClaimedSize, TargetsBeyondTheMemoryLimitLeaveNoWorldFile) {
    for (bool jpeg : {false, true}) {
        if (jpeg) {
            test::JpegSpec spec;
            spec.width = 400;
            spec.height = 300;
            test::WriteJpeg(dir.File("quelle.jpg"), spec);
            test::WriteWorld(dir.File("quelle.jgw"), kPx, kPy, kX0, kY0);
        } else {
            test::TiffSpec spec;
            spec.width = 400;
            spec.height = 300;
            test::WriteTiff(dir.File("quelle.tif"), spec);
            test::WriteWorld(dir.File("quelle.tfw"), kPx, kPy, kX0, kY0);
        }
        // The source fits (the rough check before the grid), its slightly larger target not.
        raster.memoryLimit = 400 * 300 * 3 + 1000;
        ExpectRefused(jpeg, "MB", jpeg ? "jpeg" : "tiff");
    }
}

// Patches the size in the frame header (SOF) of a JPEG.
void PatchJpegSize(std::string& bytes, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        const auto m = static_cast<uint8_t>(bytes[i + 1]);
        if (static_cast<uint8_t>(bytes[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) {
            bytes[i + 5] = static_cast<char>(height >> 8);
            bytes[i + 6] = static_cast<char>(height & 0xFF);
            bytes[i + 7] = static_cast<char>(width >> 8);
            bytes[i + 8] = static_cast<char>(width & 0xFF);
            return;
        }
    }
    FAIL() << "no frame header";
}

struct JpegDamage {
    const char* name;
    void (*damage)(std::string& bytes);
    const char* reason;
    bool beforeWork;  // found in the header, before anything is written
};

class JpegDamages : public ClaimedSize, public ::testing::WithParamInterface<JpegDamage> {};

TEST_P(JpegDamages, EndTheRunAsAFailure) {
    test::JpegSpec spec;
    spec.width = 64;
    spec.height = 48;
    const std::string source = dir.File("quelle.jpg");
    test::WriteJpeg(source, spec);
    std::string bytes = test::ReadFileBytes(source);
    GetParam().damage(bytes);
    test::WriteFileBytes(source, bytes);
    test::WriteWorld(dir.File("quelle.jgw"), kPx, kPy, kX0, kY0);
    ExpectRefused(true, GetParam().reason, GetParam().name, GetParam().beforeWork);
}

INSTANTIATE_TEST_SUITE_P(
    Data, JpegDamages,
    ::testing::Values(
        // A few hundred bytes cannot code 30000 x 30000 pixels.
        JpegDamage{"claims30000Squared", [](std::string& b) { PatchJpegSize(b, 30000, 30000); }, "blocks", true},
        // Bytes between two header markers: "extraneous bytes".
        JpegDamage{"extraneousBytes", [](std::string& b) { b.insert(2, std::string("\x12\x34\x56", 3)); },
                   "Corrupt", true},
        // The data segment ends early at a restart marker nobody asked for.
        JpegDamage{"markerInTheData",
                   [](std::string& b) {
                       b[b.size() * 2 / 3] = static_cast<char>(0xFF);
                       b[b.size() * 2 / 3 + 1] = static_cast<char>(0xD3);
                   },
                   "Corrupt", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mx
