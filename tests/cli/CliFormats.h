// One small usable source per file type, with the options the batch program needs for
// it, for tests that run every format through the batch program.
#pragma once

#include <gtest/gtest.h>
#include <shapefil.h>

#include <string>
#include <vector>

#include "tests/raster/RasterTestImages.h"
#include "tests/support/TestSupport.h"

namespace mx::test {

// A small RGB TIFF and a greyscale JPEG with world files of strip 3.
inline void WriteTiffAndWorld(const std::string& image, const std::string& world) {
    mx::test::TiffSpec spec;
    spec.width = 8;
    spec.height = 4;
    mx::test::WriteTiff(image, spec);
    // The Rechtswert 3560001.0 puts the image in strip 3; the image data itself carries no
    // position here.
    mx::test::WriteWorld(world, 2.0, -2.0, 3560001.0, 5700001.0);
}

inline void WriteJpegAndWorld(const std::string& image, const std::string& world) {
    mx::test::JpegSpec spec;
    spec.width = 16;
    spec.height = 8;
    // One component makes the JPEG greyscale.
    spec.components = 1;
    mx::test::WriteJpeg(image, spec);
    mx::test::WriteWorld(world, 2.0, -2.0, 3560001.0, 5700001.0);
}

// Returns void because ASSERT_NE needs that in the function that uses it.
inline void WriteTable(const std::string& path) {
    DBFHandle h = DBFCreate(path.c_str());
    ASSERT_NE(h, nullptr);
    // Width 12 with 2 decimals holds 3567890.12, which takes 10 characters.
    DBFAddField(h, "RW", FTDouble, 12, 2);
    DBFAddField(h, "HW", FTDouble, 12, 2);
    // Writing to record 0 of an empty table appends that record; the next call fills the second
    // field of the same row.
    DBFWriteDoubleAttribute(h, 0, 0, 3567890.12);
    DBFWriteDoubleAttribute(h, 0, 1, 5678901.23);
    DBFClose(h);
}

// One usable source per file type, with the options the batch program needs for it.
struct Format {
    const char* name;
    const char* source;
    // Empty where the file name is enough. Ascii has to name its type and column layout.
    std::vector<std::string> options;
    // Takes the folder besides the source path because the image formats put a world file next to
    // the image; the other entries ignore it. The lambdas capture nothing, so they convert to this
    // plain pointer.
    void (*make)(const TempDir& dir, const std::string& source);
};

inline const Format kFormats[] = {
    {"Dbf", "brunnen.dbf", {}, [](const TempDir&, const std::string& s) { WriteTable(s); }},
    {"Ascii", "punkte.csv", {"--type", "ascii", "--delimited", ";", "--columns", "1,2"},
     [](const TempDir&, const std::string& s) { WriteFileBytes(s, "3500000.00;5600000.00\n"); }},
    {"Tiff", "karte.tif", {},
     [](const TempDir& d, const std::string& s) {
         // The world file shares the stem of the image, karte.tif with karte.tfw, so a change of
         // the source name must be made here too.
         WriteTiffAndWorld(s, d.File("karte.tfw"));
     }},
    {"Jpeg", "grey.jpg", {},
     [](const TempDir& d, const std::string& s) {
         WriteJpegAndWorld(s, d.File("grey.jgw"));
     }},
    {"Dxf", "plan.dxf", {},
     [](const TempDir&, const std::string& s) {
         WriteFileBytes(s, "  0\r\nPOINT\r\n 10\r\n3512345.678\r\n 20\r\n5612345.678\r\n  0\r\nEOF");
     }},
    {"Shape", "flur.shp", {}, [](const TempDir&, const std::string& s) { WritePointShapefile(s, {{3500000, 5600000}}); }},
    {"Grid", "hoehe.asc", {},
     [](const TempDir&, const std::string& s) {
         WriteFileBytes(s, "ncols 2\nnrows 2\nxllcorner 3500000\nyllcorner 5600000\ncellsize 10\n1 2\n3 4\n");
     }},
    {"Generate", "punkte.gen", {},
     [](const TempDir&, const std::string& s) { WriteFileBytes(s, "1 3500000.0 5600000.0\nEND\n"); }},
    {"SpringNet", "m.net", {},
     [](const TempDir&, const std::string& s) {
         // The fields touch each other: after INUM 6 the number takes six columns, so "
         // 13500000.005600000.00" is point 1 at 3500000.00 / 5600000.00.
         WriteFileBytes(s, "SPRING\nNetz\n2\nINUM 6\nKOOR\n     13500000.005600000.00     23500100.005600000.00\n\n");
     }},
    {"SpringStr", "m.str", {},
     [](const TempDir&, const std::string& s) { WriteFileBytes(s, "1\n2\n3\n4\n    1| p |\n      3500000.005600000.00\n\n"); }},
};

}  // namespace mx::test
