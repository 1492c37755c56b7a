// PNG images with world files: moved like the TIFF image of the same pixels (whose
// placement of pixels is checked against PROJ elsewhere), every pixel format kept, the
// chunks that do not depend on the geometry carried over, and the refusals. Images are
// written with GDAL; targets are read with GDAL and straight from the PNG chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/geo/Transformation.h"
#include "core/io/Problem.h"
#include "core/run/Formats.h"
#include "formats/raster/Png.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/Tiff.h"
#include "formats/raster/WorldFile.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/TestSupport.h"

namespace mx {
namespace {

using test::Kept;
using test::Reason;

std::string Quote(const std::string& s) { return "'" + s + "'"; }
std::string Python(const std::string& code) { return test::RunCommand("/usr/bin/python3 -c \"" + code + "\""); }
std::string Chunks(const std::string& png) {
    return test::RunCommand("/usr/bin/python3 " MX_TEST_DATA_DIR "/png_chunks.py " + Quote(png));
}

// stem.png (world file .wld) and stem.tif (.tfw) with the same pixels.
void MakeImages(const std::string& stem, const std::string& args) {
    const std::string out =
        test::RunCommand("/usr/bin/python3 " MX_TEST_DATA_DIR "/make_png.py " + Quote(stem) + " " + args);
    ASSERT_EQ(out, "") << args;
}

Outcome Move(TransformFn transformer, const std::string& source, const std::string& target,
             const CoordSystem& to) {
    std::string why;
    const auto t = Transformation::Make(CoordSystem::Gk(3), to, "", why);
    if (!t) return Kept(Problem{source, 0, why});
    TransformJob job{*t, source, target, {}, nullptr, 0, {}, {}};
    return Kept(transformer(job));
}

// "same" when GDAL reads the same size, geotransform and pixels from both images;
// `scale` and `background` relate the first's values to the second's: a cell of value v
// in the second is expected as v * scale in the first, the second's background
// (`secondBackground`, -1: none) as `background`.
std::string CompareWithGdal(const std::string& a, const std::string& b, int scale = 1, int secondBackground = -1,
                            int background = -1) {
    return Python(
        "from osgeo import gdal; import numpy as np; A = gdal.Open('" + a + "'); B = gdal.Open('" + b +
        "'); x = A.ReadAsArray().astype(np.int64); y = B.ReadAsArray().astype(np.int64) * " + std::to_string(scale) +
        "; bg = " + std::to_string(secondBackground) + "; y = np.where(B.ReadAsArray() == bg, " +
        std::to_string(background) +
        ", y) if bg >= 0 else y; ga = A.GetGeoTransform(); gb = B.GetGeoTransform(); "
        "print('size', x.shape, y.shape) if x.shape != y.shape else "
        "print('geotransform', ga, gb) if max(abs(p - q) for p, q in zip(ga, gb)) > 1e-6 else "
        "print('same' if (x == y).all() else 'differ in %d cells' % (x != y).sum())");
}

struct FormCase {
    const char* name;
    const char* args;  // of make_png.py
    bool alsoTiff;     // the TIFF path takes the same pixels
};

const FormCase kForms[] = {
    {"rgb", "60 45 Byte '(c*3+r*5)%256' '(c*7)%256' '(r*11+40)%256'", true},
    {"rgba", "60 45 Byte '(c*3)%256' '(r*5)%256' '90' '128+c%100' --alpha", true},
    {"grey", "60 45 Byte '(c*3+r*5)%250'", true},
    {"greyAlpha", "60 45 Byte '(c*3+r*5)%250' '100+r' --alpha", true},
    {"grey16", "60 45 UInt16 'c*900+r*7'", true},
    {"palette8", "60 45 Byte '(c+2*r)%199' --palette 200", true},
    {"palette4", "60 45 Byte '(c+r)%15' --nbits 4 --palette 16", true},
    {"palette2", "61 45 Byte '(c+r)%3' --nbits 2 --palette 4", true},
    {"palette1", "61 45 Byte '((c//3+r//2)%3==0)*1' --nbits 1 --palette 2", true},
    {"bilevel", "61 45 Byte '((c//3+r//2)%4!=0)*1' --nbits 1", true},
};

class PngForms : public ::testing::TestWithParam<FormCase> {
protected:
    test::TempDir dir;
};

// Each form, strip 3 to 4 and to UTM zone 32: the same target as the TIFF path's, the
// source's bit depth and colour type, not interlaced.
TEST_P(PngForms, MoveLikeTheTiffOfTheSamePixels) {
    const FormCase& f = GetParam();
    const std::string stem = dir.File("quelle");
    MakeImages(stem, f.args);
    ASSERT_EQ(std::rename((stem + ".wld").c_str(), (stem + ".pgw").c_str()), 0);
    const std::string header = Chunks(stem + ".png").substr(0, Chunks(stem + ".png").find('\n'));
    for (const CoordSystem& to : {CoordSystem::Gk(4), CoordSystem::Utm(32)}) {
        SCOPED_TRACE(to.Name());
        const std::string png = dir.File("ziel.png"), tif = dir.File("ziel.tif");
        ASSERT_EQ(Move(TransformPng, stem + ".png", png, to), 0) << Reason();
        ASSERT_EQ(Move(TransformTiff, stem + ".tif", tif, to), 0) << Reason();
        ASSERT_TRUE(test::FileExists(dir.File("ziel.pgw")));
        EXPECT_EQ(CompareWithGdal(png, tif), "same\n");
        const std::string chunks = Chunks(png);
        const std::string expected = header.substr(header.find(" depth="));
        EXPECT_NE(chunks.find(expected), std::string::npos) << chunks << " / " << expected;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PngForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Forms the TIFF path has no counterpart for, against the 8-bit move of the same values:
// 16 bits per sample (each value times 257), grey of 2 and 4 bits (background the
// highest value instead of 255), and an interlaced source (written without interlacing).
struct DerivedCase {
    const char* name;
    const char* args;      // the form
    const char* args8;     // the same values in 8 bits
    int scale, background;  // of the form's values and background against the 8-bit one's
};

const DerivedCase kDerived[] = {
    {"rgb16", "60 45 UInt16 '257*((c*3+r*5)%256)' '257*((c*7)%256)' '257*((r*11)%256)'",
     "60 45 Byte '(c*3+r*5)%256' '(c*7)%256' '(r*11)%256'", 257, -1},
    {"rgba16", "60 45 UInt16 '257*((c*3)%256)' '257*((r*5)%256)' '0' '257*(128+c%100)'",
     "60 45 Byte '(c*3)%256' '(r*5)%256' '0' '128+c%100'", 257, -1},
    {"greyAlpha16", "60 45 UInt16 '257*(c%250)' '257*(100+r)'", "60 45 Byte 'c%250' '100+r'", 257, -1},
    {"grey4", "60 45 Byte '(c+r)%15' --nbits 4", "60 45 Byte '(c+r)%15'", 1, 15},
    {"grey2", "61 45 Byte '(c+r)%3' --nbits 2", "61 45 Byte '(c+r)%3'", 1, 3},
};

class PngDerivedForms : public ::testing::TestWithParam<DerivedCase> {
protected:
    test::TempDir dir;
};

TEST_P(PngDerivedForms, MoveLikeTheirEightBitValues) {
    const DerivedCase& d = GetParam();
    MakeImages(dir.File("form"), std::string(d.args) + " --no-tiff");
    MakeImages(dir.File("acht"), std::string(d.args8) + " --no-tiff");
    for (const CoordSystem& to : {CoordSystem::Gk(4), CoordSystem::Utm(32)}) {
        SCOPED_TRACE(to.Name());
        ASSERT_EQ(Move(TransformPng, dir.File("form.png"), dir.File("ziel_form.png"), to), 0) << Reason();
        ASSERT_EQ(Move(TransformPng, dir.File("acht.png"), dir.File("ziel_acht.png"), to), 0) << Reason();
        EXPECT_EQ(CompareWithGdal(dir.File("ziel_form.png"), dir.File("ziel_acht.png"), d.scale,
                                  d.background >= 0 ? 255 : -1, d.background),
                  "same\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PngDerivedForms, ::testing::ValuesIn(kDerived),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngInterlaced, MovesLikeTheSameImageNotInterlaced) {
    test::TempDir dir;
    MakeImages(dir.File("quelle"), "70 50 Byte '(c*3+r*5)%256' '(c*7)%256' '(r*11)%256' --no-tiff");
    const std::string made = test::RunCommand("convert " + Quote(dir.File("quelle.png")) + " -interlace PNG PNG24:" +
                                              Quote(dir.File("zeilen.png")));
    ASSERT_EQ(made, "");
    ASSERT_NE(Chunks(dir.File("zeilen.png")).find("interlace=1"), std::string::npos);
    test::WriteFileBytes(dir.File("zeilen.pgw"), test::ReadFileBytes(dir.File("quelle.wld")));
    ASSERT_EQ(Move(TransformPng, dir.File("zeilen.png"), dir.File("a.png"), CoordSystem::Gk(4)), 0) << Reason();
    ASSERT_EQ(Move(TransformPng, dir.File("quelle.png"), dir.File("b.png"), CoordSystem::Gk(4)), 0) << Reason();
    EXPECT_NE(Chunks(dir.File("a.png")).find("interlace=0"), std::string::npos);
    EXPECT_EQ(CompareWithGdal(dir.File("a.png"), dir.File("b.png")), "same\n");
}

// The ancillary chunks of the source, before and after its image data, are the target's
// but for those that depend on the geometry: the offset on a page (oFFs) and unknown
// chunks not marked safe to copy.
struct ChunkCase {
    const char* name;
    std::vector<std::string> before, after;
};

std::string Hex(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string Compressed(const std::string& text) {
    return Python("import zlib,sys; sys.stdout.write(zlib.compress(b'" + text + "').hex())");
}

std::vector<ChunkCase> ChunkCases() {
    const std::string z = Compressed("Stadtplan 1:5000, Blatt 12");
    const std::string icc = Python(
        "import zlib,sys; sys.stdout.write(zlib.compress(open('/usr/share/color/icc/ghostscript/a98.icc','rb').read()).hex())");
    return {
        {"colourAndText",
         {"gAMA=" + Hex(Bytes("\x00\x00\xb1\x8f")), "sRGB=00",
          "pHYs=" + Hex(Bytes("\x00\x00\x2e\x23\x00\x00\x2e\x23\x01")),
          "cHRM=00007a26000080840000fa00000080e8000075300000ea6000003a9800001770",
          "tEXt=" + Hex(Bytes("Title\0Stadtplan Dresden")),
          "zTXt=" + Hex(Bytes("Comment\0\0")) + z,
          "iTXt=" + Hex(Bytes("Description\0\0\0de\0Beschreibung\0Blatt 12 \xc3\xbc")),
          "tIME=07e70102030405", "bKGD=00ff00ff00ff", "prVt=" + Hex("kept"), "prVT=" + Hex("dropped"),
          "oFFs=" + Hex(Bytes("\x00\x00\x00\x10\x00\x00\x00\x20\x00"))},
         {"tEXt=" + Hex(Bytes("Author\0Vermessungsamt")), "prVt=" + Hex("after")}},
        {"profile", {"iCCP=" + Hex(Bytes("Adobe RGB\0\0")) + icc}, {}},
    };
}

TEST(PngChunks, ThoseThatDoNotDependOnTheGeometryAreKept) {
    for (const ChunkCase& c : ChunkCases()) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        MakeImages(dir.File("quelle"), "40 30 Byte 'c*5' 'r*7' '50' --no-tiff");
        std::string add;
        for (const std::string& b : c.before) add += " --add-before-idat " + b;
        for (const std::string& a : c.after) add += " --add-after-idat " + a;
        ASSERT_EQ(test::RunCommand("/usr/bin/python3 " MX_TEST_DATA_DIR "/png_chunks.py " +
                                   Quote(dir.File("quelle.png")) + add),
                  "");
        ASSERT_EQ(Move(TransformPng, dir.File("quelle.png"), dir.File("ziel.png"), CoordSystem::Gk(4)), 0)
            << Reason();
        std::string source = Chunks(dir.File("quelle.png")), target = Chunks(dir.File("ziel.png"));
        source = source.substr(source.find('\n') + 1);
        target = target.substr(target.find('\n') + 1);
        // What the source has without the two that must go.
        std::string expected;
        for (size_t at = 0; at < source.size();) {
            const size_t end = source.find('\n', at);
            const std::string line = source.substr(at, end - at + 1);
            if (line.rfind("prVT ", 0) != 0 && line.rfind("oFFs ", 0) != 0) expected += line;
            at = end + 1;
        }
        EXPECT_EQ(target, expected);
        EXPECT_NE(expected.find(c.before.size() > 2 ? "zTXt" : "iCCP"), std::string::npos);
    }
}

// The world file is found under each name GDAL looks for; the target's is .pgw.
TEST(PngWorldFiles, AreFoundUnderEveryName) {
    for (const char* name : {"quelle.pgw", "quelle.PGW", "quelle.pngw", "quelle.wld"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        MakeImages(dir.File("quelle"), "30 20 Byte 'c*5' --no-tiff");
        ASSERT_EQ(std::rename(dir.File("quelle.wld").c_str(), dir.File(name).c_str()), 0);
        ASSERT_EQ(Move(TransformPng, dir.File("quelle.png"), dir.File("ZIEL.PNG"), CoordSystem::Gk(4)), 0)
            << Reason();
        EXPECT_TRUE(test::FileExists(dir.File("ZIEL.PGW")));
        int strip = 0;
        ASSERT_EQ(Kept(ProbeWorldFile(dir.File("ZIEL.PNG"), strip)), 0) << Reason();
        EXPECT_EQ(strip, 4);
    }
}

// A world file with decimal commas places the image as the one with points does; the
// target's keeps the commas, and GDAL reads the same grid from both targets.
TEST(PngWorldFiles, WithDecimalCommasPlaceTheImageAsWithPoints) {
    test::TempDir dir;
    MakeImages(dir.File("punkt"), "30 20 Byte 'c*5' --no-tiff");
    MakeImages(dir.File("komma"), "30 20 Byte 'c*5' --no-tiff");
    test::WriteFileBytes(dir.File("punkt.pgw"), "2.5\r\n0\r\n0\r\n-2.5\r\n3476512.345\r\n5600001.5\r\n");
    test::WriteFileBytes(dir.File("komma.pgw"), "2,5\r\n0\r\n0\r\n-2,5\r\n3476512,345\r\n5600001,5\r\n");
    for (const char* stem : {"punkt", "komma"})
        ASSERT_EQ(Move(TransformPng, dir.File(std::string(stem) + ".png"), dir.File(std::string(stem) + "4.png"),
                       CoordSystem::Gk(4)),
                  0)
            << Reason();
    std::string comma = test::ReadFileBytes(dir.File("komma4.pgw"));
    EXPECT_EQ(comma.find('.'), std::string::npos) << comma;
    std::replace(comma.begin(), comma.end(), ',', '.');
    EXPECT_EQ(comma, test::ReadFileBytes(dir.File("punkt4.pgw")));
    EXPECT_EQ(CompareWithGdal(dir.File("komma4.png"), dir.File("punkt4.png")), "same\n");
}

// Sources that cannot be moved: refused with a reason.
struct RefusalCase {
    const char* name;
    const char* python;  // changes the file p (the PNG of 40 x 30 RGB) or removes its world file w
    const char* reason;
};

const RefusalCase kRefusals[] = {
    {"noWorldFile", "import os; os.remove(w)", "world file cannot be opened"},
    {"notPng", "open(p,'wb').write(b'GIF89a' + bytes(100))", "not a PNG image"},
    {"truncated", "d = open(p,'rb').read(); open(p,'wb').write(d[:len(d)//2])", "cannot be decoded"},
    {"damagedData", "d = bytearray(open(p,'rb').read()); i = d.find(b'IDAT') + 40; d[i] ^= 0xff; "
                    "open(p,'wb').write(bytes(d))", "cannot be decoded"},
    {"hugeClaim", "import struct, zlib; d = bytearray(open(p,'rb').read()); d[16:24] = struct.pack('>II', 900000, "
                  "900000); d[29:33] = struct.pack('>I', zlib.crc32(bytes(d[12:29]))); open(p,'wb').write(bytes(d))",
     "claims"},
};

class PngRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PngRefusals, NameTheReason) {
    const RefusalCase& r = GetParam();
    test::TempDir dir;
    MakeImages(dir.File("quelle"), "40 30 Byte 'c*5' 'r*7' '50' --no-tiff");
    ASSERT_EQ(std::rename(dir.File("quelle.wld").c_str(), dir.File("quelle.pgw").c_str()), 0);
    ASSERT_EQ(Python(std::string("p = '") + dir.File("quelle.png") + "'; w = '" + dir.File("quelle.pgw") + "'; " +
                     r.python),
              "");
    EXPECT_EQ(Move(TransformPng, dir.File("quelle.png"), dir.File("ziel.png"), CoordSystem::Gk(4)), 1);
    EXPECT_NE(Reason().find(r.reason), std::string::npos) << Reason();
}

INSTANTIATE_TEST_SUITE_P(Sources, PngRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngRegistry, ListsTheTypeWithItsWorldFiles) {
    RegisterAllFormats();
    const FormatHandler* png = FindFormatByExtension(".PNG");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->type, kFilePng);
    EXPECT_TRUE(png->selectable);
    EXPECT_EQ(std::string(png->openFilter), "Portable Network Graphics (*.png)|*.png");
    FormatParams p;
    EXPECT_EQ(png->extraWrites("b/PLAN4.PNG", p), std::vector<std::string>{"b/PLAN4.PGW"});
    EXPECT_EQ(png->extraReads("a/plan.png", p), std::vector<std::string>{"a/plan.pgw"});
}

}  // namespace
}  // namespace mx
