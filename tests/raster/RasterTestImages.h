// Small images made in the tests (libtiff, libjpeg) and read back independently of
// the transformers.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mx::test {

struct TiffSpec {
    uint32_t width = 40, height = 30;
    uint16_t bits = 8, samples = 3, photometric = 2, planar = 1;
    uint16_t compression = 1;
    uint16_t fillOrder = 0;      // 0: no tag
    uint32_t rowsPerStrip = 0;   // 0: no tag
    uint32_t group4Options = 0;  // written for Group 4 sources when given
    bool resolution = true;
    std::string artist, host, software;
    uint32_t subfileType = UINT32_MAX;  // UINT32_MAX: no tag
    uint16_t resolutionUnit = 0;        // 0: no tag
    uint16_t orientation = 0;           // 0: no tag
    int pages = 1;
    // Sample s of pixel (column, row); for 1 bit the low bit.
    std::function<uint8_t(uint32_t c, uint32_t r, uint32_t s)> pixel = [](uint32_t c, uint32_t r, uint32_t s) {
        return static_cast<uint8_t>(c * 3 + r * 5 + s * 70);
    };
};

void WriteTiff(const std::string& path, const TiffSpec& spec);

struct Raster {
    uint32_t width = 0, height = 0, samples = 0, bits = 0;
    uint16_t photometric = 0;
    std::vector<std::vector<uint8_t>> rows;  // one scanline each
    uint8_t Byte(uint32_t c, uint32_t r, uint32_t s) const { return rows[r][c * samples + s]; }
    bool Bit(uint32_t c, uint32_t r) const { return (rows[r][c >> 3] >> (7 - (c & 7))) & 1; }
};

// Reads the first image with libtiff; false when it cannot.
bool ReadTiff(const std::string& path, Raster& out);
// An uncompressed 8-bit greyscale image in one strip whose directory has no
// RowsPerStrip (libtiff itself always writes one).
void WriteTiffWithoutRowsPerStrip(const std::string& path, uint32_t width, uint32_t height);
// The tag numbers of the first directory, as the tiffdump tool lists them.
std::set<int> TiffdumpTags(const std::string& path);
// tiffdump's whole listing.
std::string Tiffdump(const std::string& path);

struct JpegSpec {
    uint32_t width = 40, height = 30;
    int components = 3;
    int quality = 95;
    int densityUnit = 1, xDensity = 300, yDensity = 300;
    // Segments written after the library's headers: marker (0xE0 + n or 0xFE) and data.
    std::vector<std::pair<int, std::string>> segments;
    std::function<uint8_t(uint32_t c, uint32_t r, uint32_t s)> pixel = [](uint32_t c, uint32_t r, uint32_t s) {
        return static_cast<uint8_t>(c * 3 + r * 5 + s * 70);
    };
};

void WriteJpeg(const std::string& path, const JpegSpec& spec);

struct JpegImage {
    Raster raster;
    int densityUnit = 0, xDensity = 0, yDensity = 0;
    bool baseline = false;
    std::vector<int> lumaQuant;  // the first quantisation table
};

bool ReadJpeg(const std::string& path, JpegImage& out);

// The segments of a JPEG file before its image data, in file order: marker and data
// (without the length), read straight from the bytes.
std::vector<std::pair<int, std::string>> JpegSegments(const std::string& path);

// A world file of six lines.
void WriteWorld(const std::string& path, double px, double py, double x0, double y0);

// Output of a shell command (stdout and stderr).
std::string RunCommand(const std::string& command);

}  // namespace mx::test
