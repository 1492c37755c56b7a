/*
 * Runs TransformJpeg on small JPEG images with world files and checks the written image, its world
 * file, the reported phases and the refusals. The fixture keeps source, target, host and raster
 * options in a temporary directory: a test sets the options, then Run writes both inputs and hands
 * over to RunExisting, while tests that prepare their own source call RunExisting directly.
 * Expected positions come from ComputeTargetGrid, and expected segments are read back from the
 * source, so these checks compare two results instead of fixed numbers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "formats/raster/Jpeg.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/WorldFile.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/TestSupport.h"

namespace mx {
namespace {

using test::Kept;
using test::KeptNotices;
using test::Reason;

// The leading 3 of the easting is the strip number, matching the 9 degree meridian passed in
// RunExisting. The negative row step makes rows run south: column 79 lies at 3560001 + 79 * 2 =
// 3560159, row 59 at 5700001 - 59 * 2 = 5699883.
constexpr double kX0 = 3560001.0, kY0 = 5700001.0, kPx = 2.0, kPy = -2.0;

class JpegTransform : public ::testing::Test {
protected:
    Outcome Run(const test::JpegSpec& spec, const std::string& targetName = "ziel.jpg") {
        test::WriteJpeg(source, spec);
        test::WriteWorld(dir.File("quelle.jgw"), kPx, kPy, kX0, kY0);
        return RunExisting(targetName);
    }
    // Needs the source already on disk. It reads the raster member at the time of the call, so
    // limits and thread counts must be set before it.
    Outcome RunExisting(const std::string& targetName = "ziel.jpg") {
        target = dir.File(targetName);
        return Kept(mx::test::RunTransform(mx::TransformJpeg, &host, source, target, 9.0, 12.0, raster));
    }

    // Must stay declared before source, whose initializer calls dir.File; members are initialized
    // in declaration order.
    test::TempDir dir;
    std::string source = dir.File("quelle.jpg");
    std::string target;
    test::RecordingHost host;
    RasterOptions raster;  // the run's: threads, exact mode, memory limit
};

TEST_F(JpegTransform, ColourImageMovesWithDensityQualityAndWorldFile) {
    test::JpegSpec spec;
    spec.width = 80;
    spec.height = 60;
    // One flat colour, chosen by sample index alone, so the check at the centre does not depend on
    // exactly which source pixel lands there.
    spec.pixel = [](uint32_t, uint32_t, uint32_t s) -> uint8_t { return s == 0 ? 200 : s == 1 ? 40 : 10; };
    ASSERT_EQ(Run(spec), 0) << Reason();

    std::vector<std::string> phases;
    for (const auto& p : host.phases) {
        EXPECT_EQ(p.title, "Bitmap");
        EXPECT_TRUE(p.ended);
        phases.push_back(p.message);
    }
    EXPECT_EQ(phases,
              (std::vector<std::string>{"Preparing...", "Initializing...", "Transforming...", "Writing..."}));
    EXPECT_EQ(host.phases[2].total, 60);
    EXPECT_EQ(host.phases[2].positions.size(), 60u);

    TargetGrid grid;
    // The grid takes rows before columns, hence 60, 80 for an image 80 wide and 60 high.
    ASSERT_EQ(ComputeTargetGrid(test::Strips(3, 4), kX0, kPx, kY0, kPy, 60, 80, grid), 0);
    WorldFile w;
    ASSERT_EQ(ReadWorldFile(dir.File("ziel.jgw"), w), 0);
    EXPECT_EQ(w.pixelSizeX, kPx);
    EXPECT_EQ(w.pixelSizeY, kPy);
    // 5e-7 is half a unit in the sixth decimal place, so a coordinate rounded to six decimals
    // still passes.
    EXPECT_NEAR(w.upperLeftX, grid.minX, 5e-7);
    EXPECT_NEAR(w.upperLeftY, grid.maxY, 5e-7);

    test::JpegImage out;
    ASSERT_TRUE(test::ReadJpeg(target, out));
    EXPECT_EQ(out.raster.width, static_cast<uint32_t>(grid.columns));
    EXPECT_EQ(out.raster.height, static_cast<uint32_t>(grid.rows));
    EXPECT_EQ(out.raster.samples, 3u);
    EXPECT_EQ(out.densityUnit, 1);
    EXPECT_EQ(out.xDensity, 300);
    EXPECT_EQ(out.yDensity, 300);
    EXPECT_TRUE(out.baseline);
    EXPECT_EQ(out.lumaQuant, std::vector<int>(64, 1));  // quality 100
    // The middle carries the image, the upper-left corner stays white.
    const auto& mid = out.raster;
    // The colour has gone through lossy encoding twice, in the source and in the target, so a few
    // levels of deviation are accepted.
    EXPECT_NEAR(mid.Byte(mid.width / 2, mid.height / 2, 0), 200, 6);
    EXPECT_NEAR(mid.Byte(mid.width / 2, mid.height / 2, 1), 40, 6);
    EXPECT_GE(mid.Byte(0, 0, 0), 245);
    EXPECT_GE(mid.Byte(0, 0, 1), 245);
    EXPECT_GE(mid.Byte(0, 0, 2), 245);
}

TEST_F(JpegTransform, GreyscaleStaysGreyscale) {
    test::JpegSpec spec;
    spec.components = 1;
    // Unit 2 means dots per centimetre. The two densities differ so that swapping the axes or
    // falling back to one value would show.
    spec.densityUnit = 2;
    spec.xDensity = 118;
    spec.yDensity = 59;
    ASSERT_EQ(Run(spec), 0) << Reason();
    test::JpegImage out;
    ASSERT_TRUE(test::ReadJpeg(target, out));
    EXPECT_EQ(out.raster.samples, 1u);
    EXPECT_EQ(out.densityUnit, 2);
    EXPECT_EQ(out.xDensity, 118);
    EXPECT_EQ(out.yDensity, 59);
}

TEST_F(JpegTransform, SameResultWithOneOrSeveralThreads) {
    test::JpegSpec spec;
    spec.width = 500;
    spec.height = 700;
    std::string reference;
    for (int threads : {1, 2, 3}) {
        raster.threads = threads;
        ASSERT_EQ(Run(spec, "ziel" + std::to_string(threads) + ".jpg"), 0) << Reason();
        const std::string bytes = test::ReadFileBytes(target);
        // The single-threaded pass supplies the reference, and the later passes must match it byte
        // for byte. EXPECT_TRUE keeps a mismatch from printing whole binary files.
        if (reference.empty()) reference = bytes;
        EXPECT_TRUE(bytes == reference) << threads << " threads";
    }
}

TEST_F(JpegTransform, MissingWorldFileWritesNothing) {
    test::JpegSpec spec;
    source = dir.File("luftbild.jpeg");
    test::WriteJpeg(source, spec);
    test::WriteWorld(dir.File("luftbild.jgx"), kPx, kPy, kX0, kY0);  // no world file of any form
    EXPECT_EQ(RunExisting(), 1);
    ASSERT_EQ(KeptNotices().size(), 1u);
    EXPECT_EQ(KeptNotices()[0].text, "Die 'world'-Datei konnte nicht geöffnet werden ?!");
    EXPECT_FALSE(test::FileExists(target));
    EXPECT_FALSE(test::FileExists(dir.File("ziel.jgw")));
    EXPECT_EQ(host.openPhases, 0);
}

TEST_F(JpegTransform, DamagedSourcesAndFailedWritesEndWithResultOne) {
    test::JpegSpec spec;
    spec.width = 64;
    spec.height = 64;
    test::WriteJpeg(source, spec);
    test::WriteWorld(dir.File("quelle.jgw"), kPx, kPy, kX0, kY0);
    // Taken before the loop overwrites the source; the truncated cases are cut from it, and the
    // write test below restores it.
    const std::string whole = test::ReadFileBytes(source);
    struct Case {
        std::string bytes;
        const char* what;
    };
    const std::vector<Case> cases = {{"", "empty"},
                                     {"II*\0 not a jpeg", "wrong magic"},
                                     {whole.substr(0, 100), "header cut short"},
                                     {whole.substr(0, whole.size() * 2 / 3), "pixel data cut short"}};
    for (const Case& c : cases) {
        // Only the image bytes change; the valid world file stays in place, so it cannot be the
        // cause of the failure.
        test::WriteFileBytes(source, c.bytes);
        EXPECT_EQ(RunExisting(), 1) << c.what;
        EXPECT_NE(Reason(), "") << c.what;
        EXPECT_EQ(host.openPhases, 0) << c.what;
    }
    // A target that cannot take the data.
    test::WriteFileBytes(source, whole);
    target = "/dev/full";
    // On Linux /dev/full can be opened but every write fails for lack of space, which exercises
    // the error path of the output. The null host also covers a run without progress reporting.
    EXPECT_EQ(Kept(mx::test::RunTransform(mx::TransformJpeg, nullptr, source, "/dev/full", 9.0, 12.0)), 1);
    EXPECT_NE(Reason().find("/dev/full"), std::string::npos) << Reason();
}

TEST_F(JpegTransform, TargetsBeyondTheMemoryLimitAreRefused) {
    test::JpegSpec spec;
    spec.width = 400;
    spec.height = 300;
    // 400 * 300 pixels * 3 samples make 360000 bytes against a limit of 204800.
    raster.memoryLimit = 200 * 1024;  // less than the 360 kB of the target
    EXPECT_EQ(Run(spec), 1);
    EXPECT_NE(Reason().find("MB"), std::string::npos) << Reason();
    EXPECT_EQ(host.openPhases, 0);
}

// The source's APPn and COM segments (Exif, ICC profile in two pieces, XMP, Photoshop,
// comments) reach the target in their order; the JFIF header is the encoder's own.
struct SegmentCase {
    const char* name;
    std::function<void(const std::string& path)> write;
};

std::vector<std::pair<int, std::string>> CopiedSegments(const std::string& path) {
    std::vector<std::pair<int, std::string>> kept;
    for (const auto& s : test::JpegSegments(path)) {
        const bool app = s.first >= 0xE0 && s.first <= 0xEF;
        // The explicit length 5 keeps the terminating zero in the compared prefix. An APP0 segment
        // with another identifier is still kept, as is COM (0xFE).
        if ((app || s.first == 0xFE) && !(s.first == 0xE0 && s.second.rfind(std::string("JFIF\0", 5), 0) == 0))
            kept.push_back(s);
    }
    return kept;
}

class JpegSegments : public JpegTransform, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(JpegSegments, ApplicationSegmentsAndCommentsAreCopied) {
    GetParam().write(source);
    test::WriteWorld(dir.File("quelle.jgw"), kPx, kPy, kX0, kY0);
    const auto expected = CopiedSegments(source);
    // Guards against a source without segments, where comparing two empty lists would prove
    // nothing.
    ASSERT_GE(expected.size(), 2u);
    ASSERT_EQ(RunExisting(), 0) << Reason();
    EXPECT_TRUE(CopiedSegments(target) == expected);
    size_t jfif = 0;
    // Each match adds 1, so a source JFIF header copied beside the encoder's own would give 2.
    for (const auto& s : test::JpegSegments(target)) jfif += s.first == 0xE0 && s.second.rfind("JFIF", 0) == 0;
    EXPECT_EQ(jfif, 1u);
    test::JpegImage out;
    ASSERT_TRUE(test::ReadJpeg(target, out));
    EXPECT_GT(out.raster.width, 40u);
}

const SegmentCase kSegmentCases[] = {
    {"Libjpeg",
     [](const std::string& path) {
         test::JpegSpec spec;
         const std::string icc(300, '\x07');
         // Lengths are given because the zeros inside would otherwise end the strings. The ICC
         // pieces carry their number and the total, 1 of 2 and 2 of 2, after the identifier. The
         // second 0xE1 segment follows them, so a copy grouped by marker would break the expected
         // order.
         spec.segments = {{0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)},
                          {0xE2, std::string("ICC_PROFILE\0\x01\x02", 14) + icc},
                          {0xE2, std::string("ICC_PROFILE\0\x02\x02", 14) + icc.substr(0, 100)},
                          {0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41)},
                          {0xED, "Photoshop 3.0"},
                          {0xFE, "Luftbild 1957, Blatt 4711"}};
         test::WriteJpeg(path, spec);
     }},
    {"Gdal",
     [](const std::string& path) {
         const std::string out = test::RunCommand(
             "/usr/bin/python3 -c \"from osgeo import gdal; m = gdal.GetDriverByName('MEM').Create('', 48, 40, 3); "
             "m.SetMetadata({'EXIF_Make': 'Zeiss', 'EXIF_Model': 'RMK A 15/23'}); "
             "gdal.GetDriverByName('JPEG').CreateCopy('" + path + "', m, options=['COMMENT=Befliegung 1957'])\"");
         EXPECT_EQ(out, "");
         // Removes the side file GDAL may leave for metadata; the result is ignored because the
         // file need not exist.
         std::remove((path + ".aux.xml").c_str());
     }},
};

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Writers, JpegSegments, ::testing::ValuesIn(kSegmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mx
