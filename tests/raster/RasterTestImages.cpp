/*
 * Makes the images and world files that raster tests feed in, and reads results back for
 * comparison. The writers go through libtiff and libjpeg, except for one TIFF put together byte by
 * byte so that a tag can be left out. Two readers decode pixels into rows, while the tag and
 * segment listings look at the file's structure without decoding it. The writers return nothing
 * and quit quietly when the target cannot be opened, so a test learns of it only from the file.
 * Calls share no state but the files on disk.
 */
#include "tests/raster/RasterTestImages.h"

#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <sstream>

#include <jpeglib.h>

namespace mx::test {

void WriteTiff(const std::string& path, const TiffSpec& spec) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return;
    for (int page = 0; page < spec.pages; ++page) {
        // UINT32_MAX stands for "leave the tag out", because 0 is a valid subfile type.
        if (spec.subfileType != UINT32_MAX) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, spec.subfileType);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, spec.planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression);
        // libtiff knows this tag only once the Group 4 codec is chosen, so it has to follow the
        // compression.
        if (spec.compression == COMPRESSION_CCITTFAX4 && spec.group4Options)
            TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, spec.group4Options);
        if (spec.fillOrder) TIFFSetField(tif, TIFFTAG_FILLORDER, spec.fillOrder);
        if (spec.rowsPerStrip) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.rowsPerStrip);
        if (spec.resolution) {
            // The two values differ so that an exchange of x and y shows up.
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, 254.0f);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, 127.0f);
        }
        if (spec.resolutionUnit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, spec.resolutionUnit);
        if (spec.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, spec.orientation);
        if (!spec.artist.empty()) TIFFSetField(tif, TIFFTAG_ARTIST, spec.artist.c_str());
        if (!spec.host.empty()) TIFFSetField(tif, TIFFTAG_HOSTCOMPUTER, spec.host.c_str());
        if (!spec.software.empty()) TIFFSetField(tif, TIFFTAG_SOFTWARE, spec.software.c_str());
        if (spec.photometric == PHOTOMETRIC_PALETTE) {
            // One entry per possible pixel value, 16 for 4 bits. libtiff copies the three
            // channels, so the map may go out of scope before the directory is written.
            const size_t n = size_t(1) << spec.bits;
            std::vector<uint16_t> map(n, 0);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        // Separate planes are written one after the other with one sample per pixel; contiguous
        // data is a single plane with interleaved samples. One of plane and s is therefore always
        // 0, and their sum is the sample index.
        const uint32_t planes = spec.planar == PLANARCONFIG_SEPARATE ? spec.samples : 1;
        const uint32_t perRow = spec.planar == PLANARCONFIG_SEPARATE ? 1 : spec.samples;
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t r = 0; r < spec.height; ++r) {
                // Rows are padded to whole bytes: 61 pixels of 1 bit take (61 + 7) / 8 = 8 bytes.
                std::vector<uint8_t> row((static_cast<size_t>(spec.width) * perRow * spec.bits + 7) / 8, 0);
                for (uint32_t c = 0; c < spec.width; ++c)
                    for (uint32_t s = 0; s < perRow; ++s) {
                        const uint8_t v = spec.pixel(c, r, plane + s);
                        // Samples are packed from the high bit down. At 4 bits, column 3 of a grey
                        // row starts at bit 12: byte 1, shift 4 - 12 % 8 = 0, the low half.
                        const size_t bit = (static_cast<size_t>(c) * perRow + s) * spec.bits;
                        if (spec.bits == 8) row[bit / 8] = v;
                        else if (spec.bits == 1) row[bit / 8] |= static_cast<uint8_t>((v & 1) << (7 - bit % 8));
                        else if (spec.bits == 4) row[bit / 8] |= static_cast<uint8_t>((v & 15) << (4 - bit % 8));
                    }
                TIFFWriteScanline(tif, row.data(), r, static_cast<uint16_t>(plane));
            }
        // Ends this page and starts an empty directory, which is why each pass sets all tags
        // again.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
}

// Reads the first directory only, and of separate planes only the first. Rows keep the packing of
// the file, so 1-bit pixels stay eight to a byte. On a failed row the result is false and out is
// partly filled.
bool ReadTiff(const std::string& path, Raster& out) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    // libtiff writes 16 bits through these pointers, so the variables must have exactly that
    // width.
    uint16_t bits = 0, samples = 1, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    out.bits = bits;
    out.samples = samples;
    out.photometric = photometric;
    out.rows.assign(out.height, std::vector<uint8_t>(static_cast<size_t>(TIFFScanlineSize64(tif))));
    bool ok = true;
    for (uint32_t r = 0; r < out.height && ok; ++r) ok = TIFFReadScanline(tif, out.rows[r].data(), r, 0) >= 0;
    TIFFClose(tif);
    return ok;
}

// Lays out a little-endian file as header, pixels, directory, resolutions. Tag 278 (RowsPerStrip)
// is left out, and the one strip holds the whole image. Width and height must fit 16 bits, as they
// are stored as SHORT.
void WriteTiffWithoutRowsPerStrip(const std::string& path, uint32_t width, uint32_t height) {
    std::string f = "II*";
    // Appended by itself, since a string literal with a NUL inside would be cut off there.
    f += '\0';
    auto u16 = [&](uint32_t v) { f += static_cast<char>(v & 0xFF), f += static_cast<char>((v >> 8) & 0xFF); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const uint32_t pixels = width * height;
    const uint32_t ifd = 8 + pixels;
    // Must equal the number of tag calls below, because the offset of the resolutions is computed
    // from it.
    const uint16_t entries = 10;
    // For 10 x 10 pixels the directory starts at 108 and the resolutions at 108 + 2 + 120 + 4 =
    // 234.
    const uint32_t rationals = ifd + 2 + entries * 12 + 4;
    u32(ifd);
    for (uint32_t i = 0; i < pixels; ++i) f += static_cast<char>(i % 251);
    u16(entries);
    // The value field is four bytes wide; a SHORT sits in the first two, and the rest is padding.
    auto shortTag = [&](uint16_t tag, uint16_t v) { u16(tag), u16(3), u32(1), u16(v), u16(0); };
    auto longTag = [&](uint16_t tag, uint16_t type, uint32_t v) { u16(tag), u16(type), u32(1), u32(v); };
    shortTag(256, static_cast<uint16_t>(width));
    shortTag(257, static_cast<uint16_t>(height));
    shortTag(258, 8);
    shortTag(259, 1);
    shortTag(262, 1);
    longTag(273, 4, 8);
    shortTag(277, 1);
    longTag(279, 4, pixels);
    // A RATIONAL does not fit the value field, so the entry holds the offset of its eight bytes.
    longTag(282, 5, rationals);
    longTag(283, 5, rationals + 8);
    u32(0);
    u32(300), u32(1), u32(300), u32(1);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
}

// Error output is merged into the result and the exit status is dropped; if the command cannot be
// started the result is empty.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string Tiffdump(const std::string& path) { return RunCommand("tiffdump '" + path + "'"); }

std::set<int> TiffdumpTags(const std::string& path) {
    // Lines like "ImageWidth (256) SHORT (3) 1<61>"; only the first directory.
    std::set<int> tags;
    std::istringstream in(Tiffdump(path));
    std::string line;
    int directories = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Directory ", 0) == 0 && ++directories > 1) break;
        // In "ImageWidth (256)" open is 10 and close 15, so three characters from 12 on give 256.
        // Text that is no number makes stoi throw, and the line is skipped.
        const size_t open = line.find(" (");
        const size_t close = line.find(')', open);
        if (open == std::string::npos || close == std::string::npos || line.rfind("Directory", 0) == 0) continue;
        try {
            tags.insert(std::stoi(line.substr(open + 2, close - open - 2)));
        } catch (...) {
        }
    }
    return tags;
}

void WriteJpeg(const std::string& path, const JpegSpec& spec) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = spec.width;
    c.image_height = spec.height;
    c.input_components = spec.components;
    c.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs the input colour space, and resets quality and density, so those are set afterwards.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, spec.quality, TRUE);
    c.density_unit = static_cast<UINT8>(spec.densityUnit);
    c.X_density = static_cast<UINT16>(spec.xDensity);
    c.Y_density = static_cast<UINT16>(spec.yDensity);
    jpeg_start_compress(&c, TRUE);
    // Extra markers are accepted only between the start of compression and the first row.
    for (const auto& [marker, data] : spec.segments)
        jpeg_write_marker(&c, marker, reinterpret_cast<const JOCTET*>(data.data()), static_cast<unsigned>(data.size()));
    std::vector<uint8_t> row(static_cast<size_t>(spec.width) * spec.components);
    for (uint32_t r = 0; r < spec.height; ++r) {
        for (uint32_t x = 0; x < spec.width; ++x)
            for (int s = 0; s < spec.components; ++s) row[x * spec.components + s] = spec.pixel(x, r, s);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

namespace {
// mgr must stay the first member: libjpeg hands back a pointer to it, which is cast to the whole
// struct.
struct ReadError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// libjpeg requires that its error exit does not return, hence the jump.
void ReadErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<ReadError*>(c->err)->jump, 1); }
}  // namespace

bool ReadJpeg(const std::string& path, JpegImage& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct d;
    ReadError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ReadErrorExit;
    jpeg_create_decompress(&d);
    // Fatal errors in the calls below land here. The jump runs no destructors, so no local object
    // that owns memory may be alive during those calls. The image may then be partly filled.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        std::fclose(f);
        return false;
    }
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    out.densityUnit = d.density_unit;
    out.xDensity = d.X_density;
    out.yDensity = d.Y_density;
    out.baseline = !d.progressive_mode && !d.arith_code;
    out.lumaQuant.clear();
    if (d.quant_tbl_ptrs[0])
        for (int i = 0; i < DCTSIZE2; ++i) out.lumaQuant.push_back(d.quant_tbl_ptrs[0]->quantval[i]);
    // The output size and component count are valid only after this call.
    jpeg_start_decompress(&d);
    Raster& r = out.raster;
    r.width = d.output_width;
    r.height = d.output_height;
    r.samples = static_cast<uint32_t>(d.output_components);
    r.bits = 8;
    r.rows.assign(r.height, std::vector<uint8_t>(static_cast<size_t>(r.width) * r.samples));
    for (uint32_t y = 0; y < r.height; ++y) {
        JSAMPROW p = r.rows[y].data();
        jpeg_read_scanlines(&d, &p, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return true;
}

// Lists the segments before the first scan in file order, duplicates included, without marker and
// length bytes. A malformed segment ends the walk, and those found so far are returned.
std::vector<std::pair<int, std::string>> JpegSegments(const std::string& path) {
    std::vector<std::pair<int, std::string>> segments;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return segments;
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    size_t at = 2;  // after SOI
    while (at + 4 <= bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF) {
        const int marker = static_cast<uint8_t>(bytes[at + 1]);
        // Big-endian, and it counts its own two bytes but not the marker: a length of 16 means 14
        // bytes of data and the next marker 18 bytes on.
        const size_t length = static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]);
        if (marker == 0xDA || length < 2 || at + 2 + length > bytes.size()) break;  // start of scan
        segments.emplace_back(marker, bytes.substr(at + 4, length - 2));
        at += 2 + length;
    }
    return segments;
}

// Writes pixel width, two zero rotations, pixel height and the origin, one per line. Values go out
// unchecked, so a NaN or 1e300 reaches the reader under test.
void WriteWorld(const std::string& path, double px, double py, double x0, double y0) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%.6f\n0.0\n0.0\n%.6f\n%.6f\n%.6f\n", px, py, x0, y0);
    std::fclose(f);
}

}  // namespace mx::test
