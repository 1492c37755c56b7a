/*
 * Runs the batch program on small TIFF and JPEG images made in a temporary folder and judges the
 * result mainly by the world file it writes beside the target. kWorld places the source images in
 * strip 3, and UpperLeftX reads the new position back as one number, which is compared with the
 * range of the wanted strip or zone. The pixels of the targets are not looked at. The last two
 * tests cover runs that must fail: a world file that is missing, a damaged image, and a target
 * that would replace the source's world file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/raster/RasterTestImages.h"
#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::RunCliGerman;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// The six values of a world file in their fixed order: pixel width, two rotation terms, pixel
// height (negative because rows run downwards), then Rechtswert and Hochwert of the upper-left
// pixel centre. With 2.0 per pixel, a 30 x 20 image covers 60 by 40 metres. The Rechtswert 3560001
// begins with 3, which lets a run find the strip without --from.
const char* const kWorld = "2.0\r\n0.0\r\n0.0\r\n-2.0\r\n3560001.0\r\n5700001.0\r\n";

// Sets just the size; everything else about the image comes from the defaults of TiffSpec.
void WriteRgbTiff(const std::string& path, uint32_t w, uint32_t h) {
    mx::test::TiffSpec spec;
    spec.width = w;
    spec.height = h;
    mx::test::WriteTiff(path, spec);
}

void WriteGreyJpeg(const std::string& path, uint32_t w, uint32_t h) {
    mx::test::JpegSpec spec;
    spec.width = w;
    spec.height = h;
    // One component makes the JPEG a grey image.
    spec.components = 1;
    mx::test::WriteJpeg(path, spec);
}

// The Rechtswert of the upper-left pixel centre in a world file written by the program.
double UpperLeftX(const std::string& worldFile) {
    // Starts with zeros, so a file that is missing, too short or not numeric gives 0. That lies
    // below every lower bound used in the tests and fails them without a separate check.
    double v[6] = {0, 0, 0, 0, 0, 0};
    FILE* f = std::fopen(worldFile.c_str(), "r");
    if (!f) return 0;
    // The %lf conversion skips white space including line ends, so CRLF and LF files read alike.
    for (double& x : v)
        if (std::fscanf(f, "%lf", &x) != 1) break;
    std::fclose(f);
    // The fifth value; the sixth would be the Hochwert.
    return v[4];
}

TEST(RasterCli, TiffAndItsWorldFileMoveToTheNextStrip) {
    TempDir dir;
    WriteRgbTiff(dir.File("karte.tif"), 30, 20);
    WriteFileBytes(dir.File("karte.tfw"), kWorld);
    auto probe = RunCli({"probe", dir.File("karte.tif")});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    // No --from and no options: the strip comes from the world file, found by the image's name
    // with the extension tfw.
    EXPECT_EQ(probe.out, "3\n");

    auto r = RunCliGerman({"transform", "--to", "4", dir.File("karte.tif"), dir.File("neu.tif")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen.\n");
    EXPECT_TRUE(FileExists(dir.File("neu.tif")));
    const double x = UpperLeftX(dir.File("neu.tfw"));
    // The leading digit of a Rechtswert is the strip number, so strip 4 means between 4000000 and
    // 5000000.
    EXPECT_GT(x, 4000000.0);
    EXPECT_LT(x, 5000000.0);
    // The source's world file must come through the run unchanged, down to its line ends.
    EXPECT_EQ(ReadFileBytes(dir.File("karte.tfw")), kWorld);

    // The moved image probes as strip 4.
    probe = RunCli({"probe", dir.File("neu.tif")});
    EXPECT_EQ(probe.out, "4\n");
}

// TIFF and JPEG to UTM zone 32 (plain and with the zone in front) and back to strip 3.
TEST(RasterCli, ImagesMoveToUtmAndBack) {
    struct Case {
        const char* file;
        std::vector<std::string> options;
        const char* world;
        // Strip 3 and UTM zone 32 share the central meridian 9 degrees east, and both give it
        // 500000. The Rechtswert 3560001 lies 60001 metres east of it, so the UTM value comes out
        // near 560000, or near 32560000 with the zone in front.
        double minX, maxX;  // of the target world file's upper-left pixel centre
    } const cases[] = {
        {"karte.tif", {"--from", "3", "--to", "utm32"}, ".tfw", 500000.0, 600000.0},
        {"karte.tif", {"--from", "3", "--to", "utm32", "--zone-prefix"}, ".tfw", 32500000.0, 32600000.0},
        {"luft.jpg", {"--from", "3", "--to", "utm32"}, ".jgw", 500000.0, 600000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        // Splits at the first dot: karte.tif gives karte and .tif. The base is needed for the
        // world file's name, the extension for the names of both targets.
        const std::string base = std::string(c.file).substr(0, std::string(c.file).find('.'));
        const std::string ext = std::string(c.file).substr(std::string(c.file).find('.'));
        if (ext == ".tif") WriteRgbTiff(dir.File(c.file), 30, 20);
        else WriteGreyJpeg(dir.File(c.file), 30, 20);
        WriteFileBytes(dir.File(base + c.world), kWorld);
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File(c.file));
        args.push_back(dir.File("utm" + ext));
        auto r = RunCliGerman(args);
        // Ends the test at once, since without the target the way back has nothing to read.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Transformation abgeschlossen.\n");
        const double x = UpperLeftX(dir.File(std::string("utm") + c.world));
        EXPECT_GT(x, c.minX);
        EXPECT_LT(x, c.maxX);
        // Back: the world file's corner within a pixel of where it was.
        const bool prefix = c.minX > 1e7;
        // The way back is called the same for all rows: --zone-prefix is not repeated, so the
        // program has to recognise values such as 32560000 by itself. The flag prefix only adds a
        // hint to the failure message.
        r = RunCli({"transform", "--from", "utm32", "--to", "3", dir.File("utm" + ext), dir.File("back" + ext)});
        ASSERT_EQ(r.exitCode, 0) << r.err << (prefix ? " (zone in front)" : "");
        EXPECT_NEAR(UpperLeftX(dir.File(std::string("back") + c.world)), 3560001.0, 4.0);
    }
}

// Goes the other way, from strip 3 to strip 2, and with a grey JPEG, whose world file ends in jgw.
TEST(RasterCli, JpegAndItsWorldFileMoveToTheNextStrip) {
    TempDir dir;
    WriteGreyJpeg(dir.File("luft.jpg"), 30, 20);
    WriteFileBytes(dir.File("luft.jgw"), kWorld);
    auto r = RunCliGerman({"transform", "--to", "2", dir.File("luft.jpg"), dir.File("luft2.jpg")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen.\n");
    const double x = UpperLeftX(dir.File("luft2.jgw"));
    EXPECT_GT(x, 2000000.0);
    EXPECT_LT(x, 3000000.0);
}

TEST(RasterCli, MissingWorldFileAndDamagedImagesFail) {
    TempDir dir;
    WriteRgbTiff(dir.File("ohne.tif"), 10, 10);
    // The strip is given with --from, as there is no world file to take it from. The message must
    // name the file that was looked for, ohne.tfw, and not just the image.
    auto r = RunCli({"transform", "--from", "3", "--to", "4", dir.File("ohne.tif"), dir.File("ziel.tif")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Die 'world'-Datei konnte nicht geöffnet werden ?!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ohne.tfw"), std::string::npos) << r.err;

    // The world file of this image is good, so the failure has to come from the image itself. The
    // space after \xE0 also ends the hex escape; a letter a in its place would be read as one more
    // digit.
    WriteFileBytes(dir.File("kaputt.jpg"), "\xFF\xD8\xFF\xE0 and then nothing useful");
    WriteFileBytes(dir.File("kaputt.jgw"), kWorld);
    r = RunCli({"transform", "--to", "4", dir.File("kaputt.jpg"), dir.File("ziel.jpg")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("kaputt.jpg"), std::string::npos) << r.err;
}

// karte.tfw is an input of this very run, so writing the image there would destroy it. The check
// on its bytes matters as much as the exit code.
TEST(RasterCli, RefusesATargetThatWouldOverwriteTheSourceWorldFile) {
    TempDir dir;
    WriteRgbTiff(dir.File("karte.tif"), 10, 10);
    WriteFileBytes(dir.File("karte.tfw"), kWorld);
    // The target's name is the source's world file.
    auto r = RunCli({"transform", "--type", "tiff", "--to", "4", dir.File("karte.tif"), dir.File("karte.tfw")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.File("karte.tfw")), kWorld);
}

}  // namespace
