/*
 * Checks how world files, the short texts of six numbers that place an image on the map, are read,
 * written, named and found. Nearly every test makes its input in a TempDir and hands the Outcome
 * of the call to Kept, which stores it so that KeptNotices and Reason can be asked about it. They
 * show the latest kept call, so their checks have to come before the next Kept. Three
 * parameterised suites run tables of cases through one body: layouts that must give the same
 * values, forms compared with GDAL, and image names probed for their strip.
 */
#include <gtest/gtest.h>

#include "core/io/CNumber.h"
#include "core/run/Formats.h"
#include "core/io/Problem.h"
#include "formats/raster/WorldFile.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/TestSupport.h"

namespace mx {
namespace {

using test::Kept;
using test::KeptNotices;
using test::Reason;

using test::TempDir;

struct ReadCase {
    const char* name;
    const char* text;
};

class WorldFileReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WorldFileReads, FourOfTheSixValuesAreUsedWhateverTheLayout) {
    TempDir dir;
    const std::string path = dir.File("karte.tfw");
    test::WriteFileBytes(path, GetParam().text);
    WorldFile w;
    ASSERT_EQ(Kept(ReadWorldFile(path, w)), 0);
    EXPECT_EQ(w.pixelSizeX, 2.0);
    EXPECT_EQ(w.pixelSizeY, -2.0);
    EXPECT_EQ(w.upperLeftX, 3500001.0);
    EXPECT_EQ(w.upperLeftY, 5600001.0);
    EXPECT_TRUE(KeptNotices().empty());
}

// The case name becomes part of the test's name, where gtest accepts only letters, digits and
// underscores and needs each name to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WorldFileReads,
    ::testing::Values(ReadCase{"SixLines", "2.0\n0.0\n0.0\n-2.0\n3500001.0\n5600001.0\n"},
                      ReadCase{"CrLfNoFinalLineEnd", "2.0\r\n0.0\r\n0.0\r\n-2.0\r\n3500001.0\r\n5600001.0"},
                      ReadCase{"OneLine", "2.0 0.0 0.0 -2.0 3500001.0 5600001.0\n"},
                      ReadCase{"RotationIgnored", "2.0\n0.25\n-0.5\n-2.0\n3500001.0\n5600001.0\n"},
                      ReadCase{"TrailingTextIgnored", "2\n0\n0\n-2\n3.500001e6\n5600001\nmore text\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorldFile, FewerThanSixNumbersOrTextIsRefusedWithAMessage) {
    // In order: five numbers, an empty file, a word in a rotation place and "nan" as the fifth
    // number. The third case shows that a value which is otherwise ignored must still be a number,
    // the fourth that a spelling strtod would accept is refused here.
    for (const char* text : {"2.0\n0.0\n0.0\n-2.0\n3500001.0\n", "", "2.0\n0.0\nabc\n-2.0\n3500001.0\n5600001.0\n",
                             "2.0\n0.0\n0.0\n-2.0\nnan\n5600001.0\n"}) {
        TempDir dir;
        const std::string path = dir.File("karte.tfw");
        test::WriteFileBytes(path, text);
        WorldFile w;
        EXPECT_EQ(Kept(ReadWorldFile(path, w)), 1) << text;
        // Fatal on purpose: with no notice kept, the index 0 below would reach past the end of the
        // list.
        ASSERT_EQ(KeptNotices().size(), 1u) << text;
        EXPECT_EQ(KeptNotices()[0].text, kWorldFileContentError);
        EXPECT_EQ(KeptNotices()[0].caption, "Fehler");
        EXPECT_NE(Reason().find("karte.tfw"), std::string::npos);
    }
}

TEST(WorldFile, MissingFileShowsTheOpenErrorBox) {
    TempDir dir;
    WorldFile w;
    // The folder exists and only the file is absent, so the failure comes from opening it and not
    // from its content, which has a message of its own.
    EXPECT_EQ(Kept(ReadWorldFile(dir.File("none.tfw"), w)), 1);
    ASSERT_EQ(KeptNotices().size(), 1u);
    EXPECT_EQ(KeptNotices()[0].text, "Die 'world'-Datei konnte nicht geöffnet werden ?!");
    EXPECT_EQ(KeptNotices()[0].caption, "Fehler");
    EXPECT_EQ(KeptNotices()[0].kind, MessageKind::Error);
}

TEST(WorldFile, WritesSixDecimalsZeroRotationAndCrLf) {
    TempDir dir;
    const std::string path = dir.File("out.tfw");
    // Only the first four members are given. The others keep their defaults, and the bytes
    // expected below show what those mean for writing: a decimal point and CR LF.
    EXPECT_EQ(Kept(WriteWorldFile(path, WorldFile{2.0, -2.0, 4499998.5, 5600000.25})), 0);
    EXPECT_EQ(test::ReadFileBytes(path),
              "2.000000\r\n0.000000\r\n0.000000\r\n-2.000000\r\n4499998.500000\r\n5600000.250000\r\n");
    WorldFile back;
    ASSERT_EQ(Kept(ReadWorldFile(path, back)), 0);
    // Comparing exactly is right here, since .5 survives both the six decimals of the text and the
    // conversion to double.
    EXPECT_EQ(back.upperLeftX, 4499998.5);
}

// The world file of a moved image keeps the line end of the one it came from.
TEST(WorldFile, TheWrittenFileKeepsTheLineEndOfTheFileRead) {
    TempDir dir;
    for (const std::string eol : {"\n", "\r\n"}) {
        // The last number has no line end, so the style can be learnt only from the five line ends
        // before it. The written file ends its sixth line as well.
        test::WriteFileBytes(dir.File("in.tfw"),
                             "2" + eol + "0" + eol + "0" + eol + "-2" + eol + "3500001" + eol + "5600001");
        WorldFile w;
        ASSERT_EQ(Kept(ReadWorldFile(dir.File("in.tfw"), w)), 0);
        ASSERT_EQ(Kept(WriteWorldFile(dir.File("out.tfw"), w)), 0);
        EXPECT_EQ(test::ReadFileBytes(dir.File("out.tfw")), "2.000000" + eol + "0.000000" + eol + "0.000000" + eol +
                                                                "-2.000000" + eol + "3500001.000000" + eol +
                                                                "5600001.000000" + eol);
    }
}

// The forms world files come in, each read as GDAL reads it (gdalinfo on an image beside
// it is the oracle) and written back for the moved image in the same form: the decimal
// separator and the line end kept, six decimals.
struct FormCase {
    const char* name;
    const char* text;
    const char* written;  // the file written from what was read
};

// One comma anywhere sets the separator for all six numbers written: in commaOnlyInTheCorner the
// plain 2 comes back as 2,000000. Ten decimals are cut to six, and an exponent is written out, so
// 3,476512345e6 becomes 3476512,345000.
const FormCase kForms[] = {
    {"pointLf", "2.5\n0\n0\n-2.5\n3476512.345\n5600001.5\n",
     "2.500000\n0.000000\n0.000000\n-2.500000\n3476512.345000\n5600001.500000\n"},
    {"commaCrLf", "2,5\r\n0,0\r\n0,0\r\n-2,5\r\n3476512,345\r\n5600001,5\r\n",
     "2,500000\r\n0,000000\r\n0,000000\r\n-2,500000\r\n3476512,345000\r\n5600001,500000\r\n"},
    {"commaOnlyInTheCorner", "2\n0\n0\n-2\n3476512,345\n5600001,5\n",
     "2,000000\n0,000000\n0,000000\n-2,000000\n3476512,345000\n5600001,500000\n"},
    {"commaTenDecimals", "2,0000000000\n0,0000000000\n0,0000000000\n-2,0000000000\n3476512,3450000000\n"
                         "5600001,5000000000\n",
     "2,000000\n0,000000\n0,000000\n-2,000000\n3476512,345000\n5600001,500000\n"},
    {"commaExponent", "2,5E+00\n0\n0\n-2,5\n3,476512345e6\n5600001,5\n",
     "2,500000\n0,000000\n0,000000\n-2,500000\n3476512,345000\n5600001,500000\n"},
};

class WorldFileForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(WorldFileForms, ReadAsGdalReadsThemAndWrittenBackInTheirForm) {
    const FormCase& f = GetParam();
    TempDir dir;
    // The base name must match that of plan.png created below, because GDAL looks for the world
    // file by the image's name.
    test::WriteFileBytes(dir.File("plan.pgw"), f.text);
    WorldFile w;
    ASSERT_EQ(Kept(ReadWorldFile(dir.File("plan.pgw"), w)), 0) << Reason();
    // GDAL's geotransform starts at the outer corner of the upper left pixel, a world file at that
    // pixel's centre, so the script adds half a pixel before printing. For pointLf GDAL holds
    // 3476512.345 - 1.25 = 3476511.095 as its origin, and adding 2.5 / 2 gives 3476512.345 again.
    const std::string gdal = test::RunCommand(
        "/usr/bin/python3 -c \"from osgeo import gdal; m = gdal.GetDriverByName('MEM').Create('', 4, 3); "
        "gdal.GetDriverByName('PNG').CreateCopy('" + dir.File("plan.png") + "', m); "
        "g = gdal.Open('" + dir.File("plan.png") + "').GetGeoTransform(); "
        "print('%.6f %.6f %.6f %.6f' % (g[1], g[5], g[0] + g[1] / 2, g[3] + g[5] / 2))\"");
    // Both sides are text of six decimals, which keeps rounding in the last bits of the half pixel
    // sum from mattering. The final newline matches the one Python's print adds.
    EXPECT_EQ(gdal, FormatC("%.6f %.6f %.6f %.6f\n", w.pixelSizeX, w.pixelSizeY, w.upperLeftX, w.upperLeftY));
    // The same object that was read is written, as it carries the separator and line end along
    // with the numbers.
    ASSERT_EQ(Kept(WriteWorldFile(dir.File("ziel.pgw"), w)), 0);
    EXPECT_EQ(test::ReadFileBytes(dir.File("ziel.pgw")), f.written);
}

INSTANTIATE_TEST_SUITE_P(Forms, WorldFileForms, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Numbers with thousands separators, which GDAL reads only up to the second separator
// (3,476,512.345 as 3.476), are refused with the number named.
TEST(WorldFile, ThousandsSeparatorsAreRefused) {
    // The last case has just one comma and one point, so it is the mix of both signs that is
    // refused there and not a repeated one.
    for (const char* corner : {"3,476,512.345", "3.476.512,345", "3476,512.345"}) {
        TempDir dir;
        test::WriteFileBytes(dir.File("plan.pgw"), std::string("2\n0\n0\n-2\n") + corner + "\n5600001\n");
        WorldFile w;
        EXPECT_EQ(Kept(ReadWorldFile(dir.File("plan.pgw"), w)), 1) << corner;
        // The corner is the fifth value after 2, 0, 0 and -2, and the reason must quote it as it
        // stands in the file, for example "number 5 (3.476.512,345)".
        EXPECT_NE(Reason().find(std::string("number 5 (") + corner + ")"), std::string::npos) << Reason();
        ASSERT_EQ(KeptNotices().size(), 1u);
        EXPECT_EQ(KeptNotices()[0].text, kWorldFileContentError);
    }
}

// An image beside no world file lies nowhere: a world file that cannot be written fails.
TEST(WorldFile, UncreatableFileFailsWithTheReason) {
    // A missing parent folder makes creation fail for every user, root included, which a folder
    // without write permission would not.
    EXPECT_EQ(Kept(WriteWorldFile("/nonexistent-dir/x.tfw", WorldFile{1, -1, 0, 0})), 1);
    ASSERT_EQ(KeptNotices().size(), 1u);
    EXPECT_EQ(KeptNotices()[0].text, "Die 'world'-Datei konnte nicht erzeugt werden !");
    EXPECT_EQ(KeptNotices()[0].kind, MessageKind::Error);
    EXPECT_NE(Reason().find("No such file or directory"), std::string::npos) << Reason();
}

TEST(WorldFile, TargetNameReplacesTheExtensionInItsLetterCase) {
    EXPECT_EQ(WorldFilePathFor("karte.tif", kTiffWorldEnding), "karte.tfw");
    EXPECT_EQ(WorldFilePathFor("KARTE.JPG", kJpegWorldEnding), "KARTE.JGW");
    EXPECT_EQ(WorldFilePathFor("karte4.tiff", kTiffWorldEnding), "karte4.tfw");
    EXPECT_EQ(WorldFilePathFor("luftbild.jpeg", kJpegWorldEnding), "luftbild.jgw");
    // Without an extension there is no letter case to follow, and the ending is added in lower
    // case.
    EXPECT_EQ(WorldFilePathFor("d/ohne", kTiffWorldEnding), "d/ohne.tfw");
    // The dot in the folder name must not be taken for the start of an extension, which would cut
    // the path down to "v1".
    EXPECT_EQ(WorldFilePathFor("v1.0/ab", kTiffWorldEnding), "v1.0/ab.tfw");
}

// A source's world file is found as GDAL finds it: any letter case, and the forms
// .tifw/.tiffw/.jpgw/.wld.
TEST(WorldFile, SourceWorldFileInAnyFormAndLetterCase) {
    // All cases share this folder, and KARTE.TFW and karte.TFW lie in it together, so the test
    // relies on a file system that tells letter case apart.
    TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"KARTE.TIF", "KARTE.TFW"}, {"karte.tif", "karte.TFW"}, {"luft.tiff", "luft.tiffw"},
        {"luft2.tif", "luft2.wld"}, {"FOTO.JPG", "FOTO.JGW"}, {"foto2.jpg", "foto2.jpgw"}};
    for (const auto& [image, world] : cases) {
        test::WriteFileBytes(dir.File(world), "2\n0\n0\n-2\n3500000\n5600000\n");
        // The ending is picked by a j anywhere in the image name, so a TIFF case added to the
        // table must not have that letter in its name.
        const char* ending = std::string(image).find('J') != std::string::npos ||
                                     std::string(image).find('j') != std::string::npos
                                 ? kJpegWorldEnding
                                 : kTiffWorldEnding;
        EXPECT_EQ(FindWorldFile(dir.File(image), ending), dir.File(world)) << image;
    }
    // When nothing is found the result is the usual name for the image and not an empty string.
    EXPECT_EQ(FindWorldFile(dir.File("none.tif"), kTiffWorldEnding), dir.File("none.tfw"));
}

struct ProbeCase {
    const char* image;
    const char* world;  // nullptr: the probe refuses the name without looking for a file
    double upperLeftX;
    // A negative value means the probe must fail, and the strip it leaves is then not looked at.
    // An expected strip of 0 is a success.
    int strip;
};

class WorldFileProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(WorldFileProbe, StripOfTheUpperLeftCorner) {
    const ProbeCase& p = GetParam();
    TempDir dir;
    if (p.world)
        test::WriteFileBytes(dir.File(p.world), "2\n0\n0\n-2\n" + std::to_string(p.upperLeftX) + "\n5600001\n");
    // Starts at a value no successful case expects, so a probe that reports success without
    // setting the strip is noticed.
    int strip = -1;
    const Outcome rc = Kept(ProbeWorldFile(dir.File(p.image), strip));
    if (p.strip < 0) {
        EXPECT_EQ(rc, 1);
    } else {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(strip, p.strip);
    }
}

// The digits before the last six give the strip: 4400000 gives 4, 32512345.5 gives 32. Five
// digits, as in 99999, give 0 and still succeed. The plan.png pair shows that the world file must
// suit the image type: beside plan.tfw the probe fails, beside plan.pgw it finds strip 3.
INSTANTIATE_TEST_SUITE_P(Names, WorldFileProbe,
                         ::testing::Values(ProbeCase{"karte.tif", "karte.tfw", 3512345.5, 3},
                                           ProbeCase{"KARTE.TIF", "KARTE.tfw", 4400000.0, 4},
                                           ProbeCase{"KARTE.TIF", "KARTE.TFW", 4400000.0, 4},
                                           ProbeCase{"bild.jpg", "bild.jgw", 3512345.5, 3},
                                           ProbeCase{"BILD.JPG", "BILD.jgw", 2600000.0, 2},
                                           ProbeCase{"FOTO.JPG", "FOTO.JGW", 2600000.0, 2},
                                           ProbeCase{"plan.tiff", "plan.tfw", 3500000.0, 3},
                                           ProbeCase{"plan.jpeg", "plan.jgw", 3500000.0, 3},
                                           ProbeCase{"plan.Tif", "plan.tfw", 3500000.0, 3},
                                           ProbeCase{"plan.png", "plan.tfw", 3500000.0, -1},
                                           ProbeCase{"plan.png", "plan.pgw", 3500000.0, 3},
                                           ProbeCase{"SCAN.PNG", "SCAN.pngw", 4500000.0, 4},
                                           ProbeCase{"scan.png", "scan.wld", 2500000.0, 2},
                                           // Six digits: a UTM easting whose zone the user gives.
                                           ProbeCase{"klein.tif", "klein.tfw", 999999.0, kProbedUtmZoneUnknown},
                                           ProbeCase{"utm.jpg", "utm.jgw", 512345.5, kProbedUtmZoneUnknown},
                                           ProbeCase{"utm.tif", "utm.tfw", 32512345.5, 32},
                                           ProbeCase{"lokal.tif", "lokal.tfw", 99999.0, 0}));

TEST(WorldFile, RegistryNamesTheFilesTheTransformersUse) {
    RegisterAllFormats();
    const FormatHandler* tiff = FindFormat(kFileTiff);
    const FormatHandler* jpeg = FindFormat(kFileJpeg);
    // Checks the handlers and their functions before the calls below, which would otherwise go
    // through a null pointer or an empty function.
    ASSERT_TRUE(tiff && tiff->extraReads && tiff->extraWrites);
    ASSERT_TRUE(jpeg && jpeg->extraReads && jpeg->extraWrites);
    FormatParams p;
    // No file is created for these names, so the results come from the path alone. Each list must
    // hold exactly one name, in the image's folder and letter case.
    EXPECT_EQ(tiff->extraReads("a/karte.tif", p), std::vector<std::string>{"a/karte.tfw"});
    EXPECT_EQ(tiff->extraWrites("b/KARTE4.TIF", p), std::vector<std::string>{"b/KARTE4.TFW"});
    EXPECT_EQ(jpeg->extraReads("luftbild.jpeg", p), std::vector<std::string>{"luftbild.jgw"});
    EXPECT_EQ(jpeg->extraWrites("x.JPG", p), std::vector<std::string>{"x.JGW"});
    EXPECT_EQ(tiff->extraWrites("ohne", p), std::vector<std::string>{"ohne.tfw"});
}

}  // namespace
}  // namespace mx
