#include "formats/raster/Tiff.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"
#include "core/run/Messages.h"
#include "core/io/Problem.h"
#include "core/io/TextFile.h"
#include "formats/raster/GeoTiff.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/WorldFile.h"

namespace mx {

const char* const kTiffCompressionMessage = "Nicht unterstütztes Komprimierungsschema !";
const char* const kTiffUnsupportedImage = "Dieses TIFF-Bild kann Meridiax nicht transformieren.";
const char* const kTiffSupportedForms =
    "Unterstützt werden: 1 Bit schwarz-weiss, Farbpaletten mit 1, 2, 4 oder 8 Bit, 8 Bit Graustufen oder RGB\n"
    "(auch mit Alphakanal) und 16 Bit Graustufen.";

namespace {

constexpr const char* kTitle = "Bitmap";

// libtiff's own messages of one open image: the last error is kept for the reason of a
// failure, warnings (unknown tags and the like) are dropped.
struct TiffMessages {
    std::string lastError;
};

int KeepError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* m = static_cast<TiffMessages*>(user);
    m->lastError = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* OpenTiff(const std::string& path, const char* mode, TiffMessages& messages) {
    RegisterGeoTiffTags();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, &messages);
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

std::string WithLibraryText(const std::string& what, const TiffMessages& m) {
    return m.lastError.empty() ? what : what + " (" + m.lastError + ")";
}

// An optional tag of the source: its value and whether it is there.
template <class T>
struct Tag {
    bool present = false;
    T value{};
};

template <class T>
Tag<T> ReadTag(TIFF* tif, ttag_t tag) {
    Tag<T> t;
    t.present = TIFFGetField(tif, tag, &t.value) == 1;
    return t;
}

// Whether the source's first directory holds RowsPerStrip. The image itself is read with
// libtiff's strip chopping, which streams large uncompressed strips a few rows at a time
// but reports a RowsPerStrip of its own; so the tag is looked up in an unchopped view.
bool NamesRowsPerStrip(const std::string& path) {
    TiffMessages ignored;
    TIFF* tif = OpenTiff(path, "rmc", ignored);
    if (!tif) return false;
    uint32_t rows = 0;
    const bool present = TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows) == 1;
    TIFFClose(tif);
    return present;
}

bool FileOpens(const std::string& path) {
    if (path.empty()) return false;
    FILE* f = OpenForReading(path);
    if (!f) return false;
    std::fclose(f);
    return true;
}

// ---------------------------------------------------------------------------------
// What the source is, and whether it can be moved.

enum class PixelKind {
    Bilevel,   // 1 bit: only black pixels are drawn
    Bytes,     // 8 bits, one or three samples: three bytes per pixel are copied
    Palette8,  // 8-bit colour map indices
    Packed,    // 1, 2 or 4-bit colour map indices
    Whole,     // every byte of the pixel is copied: grey or RGB with alpha, 16-bit grey
};

struct SourceForm {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 1, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
    Tag<uint16_t> photometric;
    uint16_t compression = COMPRESSION_NONE;
    bool compressionPresent = false;
    bool tiled = false;
    PixelKind kind = PixelKind::Bytes;
    uint64_t pixelBits = 0;   // bits of one pixel in a source row
};

const char* PhotometricName(int p) {
    switch (p) {
        case PHOTOMETRIC_MINISWHITE: return "Graustufen (weiss ist null)";
        case PHOTOMETRIC_MINISBLACK: return "Graustufen";
        case PHOTOMETRIC_RGB: return "RGB";
        case PHOTOMETRIC_PALETTE: return "Farbpalette";
        case PHOTOMETRIC_MASK: return "Transparenzmaske";
        case PHOTOMETRIC_SEPARATED: return "CMYK (Separation)";
        case PHOTOMETRIC_YCBCR: return "YCbCr";
        case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
        case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
        case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
        case PHOTOMETRIC_LOGL: return "LogL";
        case PHOTOMETRIC_LOGLUV: return "LogLuv";
        default: return nullptr;
    }
}

const char* SampleFormatName(int f) {
    switch (f) {
        case SAMPLEFORMAT_UINT: return "ganzzahlig ohne Vorzeichen";
        case SAMPLEFORMAT_INT: return "ganzzahlig mit Vorzeichen";
        case SAMPLEFORMAT_IEEEFP: return "Gleitkomma";
        case SAMPLEFORMAT_COMPLEXINT: return "komplex ganzzahlig";
        case SAMPLEFORMAT_COMPLEXIEEEFP: return "komplex Gleitkomma";
        default: return "unbekannt";
    }
}

// What the image has, in the words of the refusal.
std::string DescribeForm(const SourceForm& f) {
    std::string text = FormatC("Das Bild hat %u Bit je Abtastwert (%s), %u Abtastwert%s je Pixel", f.bits,
                               SampleFormatName(f.sampleFormat), f.samples, f.samples == 1 ? "" : "e");
    if (!f.photometric.present) {
        text += ", keine Farbinterpretation (PhotometricInterpretation)";
    } else if (const char* name = PhotometricName(f.photometric.value)) {
        text += FormatC(", Farbmodell %s", name);
    } else {
        text += FormatC(", Farbmodell Nr. %u", f.photometric.value);
    }
    if (f.planar == PLANARCONFIG_SEPARATE) text += ", getrennte Farbebenen";
    return text + ".";
}

bool IsGrey(const SourceForm& f) {
    return f.photometric.present &&
           (f.photometric.value == PHOTOMETRIC_MINISWHITE || f.photometric.value == PHOTOMETRIC_MINISBLACK);
}

// Sorts the source into one of the pixel kinds; false when it is none of them.
bool ClassifyForm(SourceForm& f) {
    const uint16_t p = f.photometric.present ? f.photometric.value : 0xFFFF;
    // The forms moved since the first version, whatever their SampleFormat.
    if ((f.bits == 1 || f.bits == 8) && (f.samples == 1 || f.samples == 3) && f.photometric.present &&
        p <= PHOTOMETRIC_RGB && (f.planar == PLANARCONFIG_CONTIG || (f.bits == 8 && f.samples == 3))) {
        f.kind = f.bits == 1 ? PixelKind::Bilevel : PixelKind::Bytes;
        return true;
    }
    const bool unsignedSamples = f.sampleFormat == SAMPLEFORMAT_UINT;
    if (p == PHOTOMETRIC_PALETTE && f.samples == 1 && unsignedSamples &&
        (f.bits == 1 || f.bits == 2 || f.bits == 4 || f.bits == 8)) {
        f.kind = f.bits == 8 ? PixelKind::Palette8 : PixelKind::Packed;
        return true;
    }
    if (f.bits == 8 && unsignedSamples &&
        ((f.samples == 2 && IsGrey(f)) || (f.samples == 4 && p == PHOTOMETRIC_RGB))) {
        f.kind = PixelKind::Whole;
        return true;
    }
    if (f.bits == 16 && f.samples == 1 && unsignedSamples && IsGrey(f)) {
        f.kind = PixelKind::Whole;
        return true;
    }
    return false;
}

// Compressions the target keeps when the source has them; any other readable one is
// written as LZW.
bool TargetKeepsCompression(uint16_t scheme) {
    switch (scheme) {
        case COMPRESSION_NONE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_LZW:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_ZSTD:
        case COMPRESSION_LZMA:
            return TIFFIsCODECConfigured(scheme) == 1;
        default:
            return false;
    }
}

bool UsesPredictor(uint16_t scheme) {
    return scheme == COMPRESSION_LZW || scheme == COMPRESSION_ADOBE_DEFLATE || scheme == COMPRESSION_DEFLATE ||
           scheme == COMPRESSION_ZSTD || scheme == COMPRESSION_LZMA;
}

std::string CompressionName(uint16_t scheme) {
    const TIFFCodec* codec = TIFFFindCODEC(scheme);
    if (codec && codec->name) return FormatC("%u (%s)", scheme, codec->name);
    return FormatC("%u", scheme);
}

// ---------------------------------------------------------------------------------
// Reading the source rows.

// Rows stored in strips with the samples of a pixel together, or with one sample.
struct ScanlineReader : RowReader {
    TIFF* tif = nullptr;
    TiffMessages* messages = nullptr;
    bool ReadRow(uint32_t row, uint8_t* buffer, std::string& why) override {
        if (TIFFReadScanline(tif, buffer, row, 0) >= 0) return true;
        why = WithLibraryText(FormatC("row %u of the image cannot be read", row + 1), *messages);
        return false;
    }
};

// 8-bit samples stored in strips, one plane per sample: each plane has a handle of its
// own, so that each is decoded straight through; the rows are interleaved.
struct PlaneReader : RowReader {
    std::vector<TIFF*> planes;  // plane 0 is the source's own handle, the others are closed here
    std::vector<TiffMessages> planeMessages;
    TiffMessages* messages = nullptr;  // of the source's own handle
    std::unique_ptr<uint8_t[]> plane;
    uint32_t width = 0;

    ~PlaneReader() override {
        for (size_t s = 1; s < planes.size(); ++s) TIFFClose(planes[s]);
    }

    bool Open(TIFF* in, const std::string& path, uint16_t samples, std::string& why) {
        planeMessages.resize(samples);
        planes.push_back(in);
        for (uint16_t s = 1; s < samples; ++s) {
            TIFF* t = OpenTiff(path, "rm", planeMessages[s]);
            if (!t) {
                why = WithLibraryText("the image cannot be opened again for its colour planes", planeMessages[s]);
                return false;
            }
            planes.push_back(t);
        }
        plane.reset(new (std::nothrow) uint8_t[std::max<tmsize_t>(TIFFScanlineSize(in), 1)]);
        if (!plane) {
            why = "not enough memory for a source row";
            return false;
        }
        return true;
    }

    bool ReadRow(uint32_t row, uint8_t* buffer, std::string& why) override {
        const size_t n = planes.size();
        for (size_t s = 0; s < n; ++s) {
            if (TIFFReadScanline(planes[s], plane.get(), row, static_cast<uint16_t>(s)) < 0) {
                why = WithLibraryText(FormatC("row %u of colour plane %zu cannot be read", row + 1, s + 1),
                                      s == 0 ? *messages : planeMessages[s]);
                return false;
            }
            for (uint32_t c = 0; c < width; ++c) buffer[c * n + s] = plane[c];
        }
        return true;
    }
};

// Tiled sources: one row of tiles (all planes) is decoded at a time into rows of the
// whole image width, from which the rows are handed on.
struct TileReader : RowReader {
    TIFF* tif = nullptr;
    TiffMessages* messages = nullptr;
    uint32_t width = 0, height = 0, tileWidth = 0, tileLength = 0;
    uint16_t planes = 1;       // 1, or the samples of a separately stored image
    uint64_t pixelBits = 0;    // of an interleaved pixel in the delivered rows
    size_t rowBytes = 0;       // of a delivered row
    std::unique_ptr<uint8_t[]> tile, rows;
    uint32_t loadedTileRow = UINT32_MAX;

    bool Allocate(std::string& why) {
        const uint64_t tileBytes = TIFFTileSize64(tif);
        uint64_t rowsBytes = 0;
        if (tileBytes == 0 || !MultiplyChecked(rowBytes, tileLength, rowsBytes) || rowsBytes > SIZE_MAX / 2) {
            why = "the tile layout of the image is not readable";
            return false;
        }
        tile.reset(new (std::nothrow) uint8_t[tileBytes]);
        rows.reset(new (std::nothrow) uint8_t[std::max<uint64_t>(rowsBytes, 1)]());
        if (!tile || !rows) {
            why = "not enough memory for a row of tiles";
            return false;
        }
        return true;
    }

    bool LoadTileRow(uint32_t tileRow, std::string& why) {
        const uint32_t y = tileRow * tileLength;
        const size_t tileRowBytes = static_cast<size_t>(TIFFTileRowSize64(tif));
        for (uint16_t s = 0; s < planes; ++s) {
            for (uint32_t x = 0; x < width; x += tileWidth) {
                if (TIFFReadTile(tif, tile.get(), x, y, 0, s) < 0) {
                    why = WithLibraryText(FormatC("the tile at column %u, row %u cannot be read", x + 1, y + 1),
                                          *messages);
                    return false;
                }
                const uint32_t lines = std::min(tileLength, height - y);
                if (planes == 1) {
                    // Tile widths are multiples of 16 pixels, so every tile starts on a byte.
                    const size_t offset = static_cast<size_t>(static_cast<uint64_t>(x) * pixelBits / 8);
                    const size_t n = std::min(tileRowBytes, rowBytes - offset);
                    for (uint32_t i = 0; i < lines; ++i)
                        std::memcpy(rows.get() + i * rowBytes + offset, tile.get() + i * tileRowBytes, n);
                } else {
                    const uint32_t columns = std::min(tileWidth, width - x);
                    for (uint32_t i = 0; i < lines; ++i) {
                        uint8_t* out = rows.get() + i * rowBytes + static_cast<size_t>(x) * planes + s;
                        const uint8_t* in = tile.get() + i * tileRowBytes;
                        for (uint32_t c = 0; c < columns; ++c) out[c * planes] = in[c];
                    }
                }
            }
        }
        loadedTileRow = tileRow;
        return true;
    }

    bool ReadRow(uint32_t row, uint8_t* buffer, std::string& why) override {
        const uint32_t tileRow = row / tileLength;
        if (tileRow != loadedTileRow && !LoadTileRow(tileRow, why)) return false;
        std::memcpy(buffer, rows.get() + static_cast<size_t>(row % tileLength) * rowBytes, rowBytes);
        return true;
    }
};

// ---------------------------------------------------------------------------------
// Drawing the source pixels.

// The first column in [c, end) of a row of 1-bit pixels (packed from the most significant
// bit) whose bit, inverted where `flip` has ones, is set; end when there is none. Whole
// 64-bit words are looked at while they lie inside [c, end).
uint32_t FindSetBit(const uint8_t* row, uint32_t c, uint32_t end, uint64_t flip) {
    while (end - c >= 64) {
        uint64_t word;
        std::memcpy(&word, row + (c >> 3), sizeof word);
        word = (__builtin_bswap64(word) ^ flip) << (c & 7);  // bit c is now the highest
        if (word) return c + static_cast<uint32_t>(__builtin_clzll(word));
        c += 64 - (c & 7);
    }
    const uint8_t flipByte = static_cast<uint8_t>(flip);
    for (; c < end; ++c)
        if ((((row[c >> 3] ^ flipByte) >> (7 - (c & 7))) & 1) != 0) return c;
    return end;
}

// Sets (or clears) the bits [first, first + count) of a row of 1-bit pixels.
void SetBitRange(uint8_t* row, uint32_t first, uint32_t count, bool set) {
    uint32_t b = first;
    const uint32_t e = first + count;
    auto apply = [set](uint8_t& byte, uint8_t mask) {
        byte = set ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    };
    if ((b & 7) != 0 || e - b < 8) {
        const uint32_t n = std::min(8 - (b & 7), e - b);
        apply(row[b >> 3], static_cast<uint8_t>((0xFFu >> (b & 7)) & ~(0xFFu >> ((b & 7) + n))));
        b += n;
    }
    if (e - b >= 8) {
        const uint32_t bytes = (e - b) >> 3;
        std::memset(row + (b >> 3), set ? 0xFF : 0x00, bytes);
        b += bytes << 3;
    }
    if (b < e) apply(row[b >> 3], static_cast<uint8_t>(~(0xFFu >> (e - b))));
}

// 1 bit: only black source pixels are drawn; white-is-zero sets bits, black-is-zero
// clears them.
struct BilevelPainter : PixelPainter {
    TargetImage* target = nullptr;
    bool blackIsZero = false;
    bool drawsNothing = false;  // RGB photometric with 1 bit

    // Ones where a drawing pixel has a zero bit.
    uint64_t Flip() const { return blackIsZero ? ~uint64_t{0} : 0; }

    uint32_t NextDrawing(const uint8_t* row, uint32_t c, uint32_t end) const override {
        if (drawsNothing) return end;
        return FindSetBit(row, c, end, Flip());
    }

    uint32_t DrawingEnd(const uint8_t* row, uint32_t c, uint32_t end) const override {
        return FindSetBit(row, c, end, ~Flip());
    }

    void Paint(const uint8_t*, uint32_t, int32_t tr, int32_t tc) override {
        uint8_t& byte = target->Row(static_cast<uint32_t>(tr))[static_cast<uint32_t>(tc) >> 3];
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (tc & 7));
        if (blackIsZero) byte &= static_cast<uint8_t>(~mask);
        else byte |= mask;
    }

    // Every drawing pixel sets its bit to the same value.
    bool OrderFree() const override { return true; }

    // Every pixel of a run draws: its cells are one stretch of bits.
    void PaintRun(const uint8_t*, const TargetRun& run) override {
        if (run.count == 0) return;
        SetBitRange(target->Row(static_cast<uint32_t>(run.row)), static_cast<uint32_t>(run.targetColumn), run.count,
                    !blackIsZero);
    }
};

// Colour map indices of 1, 2 or 4 bits, packed from the most significant bit: every
// pixel is moved with its index.
struct PackedPainter : PixelPainter {
    TargetImage* target = nullptr;
    unsigned bits = 4;

    uint32_t NextDrawing(const uint8_t*, uint32_t c, uint32_t) const override { return c; }
    uint32_t DrawingEnd(const uint8_t*, uint32_t, uint32_t end) const override { return end; }

    void Paint(const uint8_t* row, uint32_t c, int32_t tr, int32_t tc) override {
        Copy(row, c, target->Row(static_cast<uint32_t>(tr)), static_cast<uint32_t>(tc));
    }

    // The cells of a run are different ones: each index is copied in turn.
    void PaintRun(const uint8_t* row, const TargetRun& run) override {
        uint8_t* to = target->Row(static_cast<uint32_t>(run.row));
        const auto first = static_cast<uint32_t>(run.targetColumn);
        for (uint32_t k = 0; k < run.count; ++k) Copy(row, run.column + k, to, first + k);
    }

private:
    void Copy(const uint8_t* row, uint32_t c, uint8_t* to, uint32_t column) const {
        const unsigned perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        const unsigned fromShift = 8 - bits * (c % perByte + 1);
        const unsigned index = (row[c / perByte] >> fromShift) & mask;
        const unsigned toShift = 8 - bits * (column % perByte + 1);
        uint8_t& byte = to[column / perByte];
        byte = static_cast<uint8_t>((byte & ~(mask << toShift)) | (index << toShift));
    }
};

// The index of the colour map entry closest to white (the lowest of equals).
uint8_t IndexNearestWhite(const uint16_t* r, const uint16_t* g, const uint16_t* b, unsigned entries) {
    uint8_t best = 0;
    double bestDistance = 1e300;
    for (unsigned i = 0; i < entries; ++i) {
        const double dr = 65535.0 - r[i], dg = 65535.0 - g[i], db = 65535.0 - b[i];
        const double d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<uint8_t>(i);
        }
    }
    return best;
}

// Shows the refusal of a source the transformer cannot move: what it has, and what is
// supported.
void RefuseForm(const std::string& source, const SourceForm& f, const std::string& detail) {
    NoteProblem(source, 0, detail);
    ShowMessage(std::string(kTiffUnsupportedImage) + "\n" + DescribeForm(f) + "\n" + kTiffSupportedForms, "Fehler",
                MessageKind::Error);
}

// The background of the target: the white of each pixel kind. False when the user asked
// to stop.
bool FillBackground(ProgressSink* owner, TargetImage& image, const SourceForm& f, uint64_t columns,
                    uint8_t paletteWhite) {
    if (f.kind == PixelKind::Bilevel) {
        if (f.photometric.value != PHOTOMETRIC_MINISBLACK) return true;  // zero bits are white
        ProgressPhase fill(owner, kTitle, "Iinitialisieren...", image.Rows());
        for (uint32_t r = 0; r < image.Rows(); ++r) {
            if (!fill.Update(r)) return false;
            uint8_t* row = image.Row(r);
            std::memset(row, 0xFF, columns / 8);
            if (columns % 8) row[columns / 8] |= static_cast<uint8_t>(0xFF00u >> (columns % 8));
        }
        return true;
    }
    // One pixel of background, repeated over the row.
    std::vector<uint8_t> pixel;
    switch (f.kind) {
        case PixelKind::Palette8: pixel = {paletteWhite}; break;
        case PixelKind::Packed: {
            uint8_t byte = 0;
            for (unsigned shift = 0; shift < 8; shift += f.bits)
                byte = static_cast<uint8_t>(byte | paletteWhite << shift);
            pixel = {byte};
            break;
        }
        case PixelKind::Whole:
            if (f.bits == 16) {
                pixel = {0xFF, 0xFF};
            } else {
                // Transparent white; white is 0 in a white-is-zero grey image.
                pixel.assign(f.samples, 0xFF);
                if (f.photometric.value == PHOTOMETRIC_MINISWHITE) pixel[0] = 0;
                pixel.back() = 0;
            }
            break;
        default: pixel = {0xFF}; break;
    }
    ProgressPhase fill(owner, kTitle, "Initialisieren...", image.Rows());
    for (uint32_t r = 0; r < image.Rows(); ++r) {
        if (!fill.Update(r)) return false;
        uint8_t* row = image.Row(r);
        if (pixel.size() == 1) {
            std::memset(row, pixel[0], image.RowBytes());
        } else {
            for (size_t p = 0; p + pixel.size() <= image.RowBytes(); p += pixel.size())
                std::memcpy(row + p, pixel.data(), pixel.size());
        }
    }
    return true;
}

// Whether the file can hold the image its header claims: uncompressed, every pixel is in
// the file; with a CCITT compression every row takes at least one bit.
bool ClaimedSizeFits(TIFF* in, uint32_t height, uint64_t rowBytes, std::string& why) {
    struct stat st {};
    if (fstat(TIFFFileno(in), &st) != 0 || st.st_size <= 0) return true;
    const auto fileBytes = static_cast<uint64_t>(st.st_size);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    uint64_t needed = 0;
    if (compression == COMPRESSION_NONE) {
        if (MultiplyChecked(height, rowBytes, needed) && needed <= fileBytes) return true;
        why = FormatC("the image claims %u rows of %llu bytes, more than the file of %llu bytes holds", height,
                      static_cast<unsigned long long>(rowBytes), static_cast<unsigned long long>(fileBytes));
        return false;
    }
    const bool ccitt = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                       compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    if (ccitt && height / 8 > fileBytes) {
        why = FormatC("the image claims %u rows, more than the %llu bytes of the file can code", height,
                      static_cast<unsigned long long>(fileBytes));
        return false;
    }
    return true;
}

// Everything between opening and closing both images.
int TransformOpenTiff(const TransformJob& job, TIFF* in, TIFF* out, TiffMessages& inMessages,
                      TiffMessages& outMessages) {
    ProgressSink* owner = job.owner;
    const std::string& source = job.source;
    const std::string& target = job.target;
    SourceForm form;
    form.photometric = ReadTag<uint16_t>(in, TIFFTAG_PHOTOMETRIC);
    const auto xResolution = ReadTag<float>(in, TIFFTAG_XRESOLUTION);
    const auto yResolution = ReadTag<float>(in, TIFFTAG_YRESOLUTION);
    const auto resolutionUnit = ReadTag<uint16_t>(in, TIFFTAG_RESOLUTIONUNIT);
    const auto width = ReadTag<uint32_t>(in, TIFFTAG_IMAGEWIDTH);
    const auto height = ReadTag<uint32_t>(in, TIFFTAG_IMAGELENGTH);
    const auto bits = ReadTag<uint16_t>(in, TIFFTAG_BITSPERSAMPLE);
    if (!width.present || !height.present || !bits.present) {
        NoteProblem(source, 0, "the image has no ImageWidth, ImageLength or BitsPerSample tag");
        return 1;
    }
    form.width = width.value;
    form.height = height.value;
    form.bits = bits.value;

    // A world file beside the image comes first; without one, the image's own GeoTIFF
    // tags place it.
    const GeoTiffSource geo = ReadGeoTiff(in);
    const std::string worldPath = FindWorldFile(source, kTiffWorldEnding);
    WorldFile world;
    if (!FileOpens(worldPath) && geo.georeferenced) {
        world = geo.world;
    } else if (ReadWorldFile(worldPath, world) != 0) {
        if (geo.hasGeoTiff && !geo.georeferenced)
            NoteProblem(source, 0, "no world file, and the GeoTIFF tags cannot be used: " + geo.why);
        return 1;
    }

    // SamplesPerPixel, PlanarConfiguration and SampleFormat take their TIFF defaults
    // (1, 1 and unsigned) when the source has no such tag.
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &form.samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &form.planar);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLEFORMAT, &form.sampleFormat);
    const uint16_t sourcePlanar = form.planar;
    if (form.samples == 1) form.planar = PLANARCONFIG_CONTIG;  // one sample has no planes
    const auto compression = ReadTag<uint16_t>(in, TIFFTAG_COMPRESSION);
    form.compressionPresent = compression.present;
    form.compression = compression.present ? compression.value : COMPRESSION_NONE;
    form.tiled = TIFFIsTiled(in) != 0;
    if (form.photometric.present && form.photometric.value == PHOTOMETRIC_YCBCR &&
        form.compression == COMPRESSION_JPEG && form.samples == 3 &&
        TIFFSetField(in, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1) {
        // libtiff's JPEG codec converts to RGB itself.
        form.photometric.value = PHOTOMETRIC_RGB;
    }
    const bool decodable = TIFFIsCODECConfigured(form.compression) == 1;
    const bool formatOk = ClassifyForm(form);

    // A header that claims more pixels than memory could ever hold is refused before
    // any work is done.
    std::string why;
    const uint64_t sourceRowBits = static_cast<uint64_t>(form.width) * form.samples * (formatOk ? form.bits : 1);
    if (!PlausibleRasterSize(form.height, (sourceRowBits + 7) / 8, why) ||
        !ClaimedSizeFits(in, form.height, (sourceRowBits + 7) / 8, why)) {
        NoteProblem(source, 0, why);
        return 1;
    }

    TargetGrid grid;
    if (ComputeTargetGrid(job.transform, world.upperLeftX, world.pixelSizeX, world.upperLeftY, world.pixelSizeY,
                          form.height, form.width, grid, &why) != 0) {
        NoteProblem(source, 0, why);
        return 1;
    }
    if (formatOk && grid.columns >= 1 && grid.rows >= 1) {
        const uint64_t rowBits = static_cast<uint64_t>(grid.columns) * form.samples * form.bits;
        if (!TargetFitsMemory(static_cast<uint32_t>(grid.rows), (rowBits + 7) / 8, why)) {
            NoteProblem(source, 0, why);
            return 1;
        }
    }
    WorldFile targetWorld{world.pixelSizeX, world.pixelSizeY, grid.minX, grid.maxY};
    WriteWorldFile(WorldFilePathFor(target, kTiffWorldEnding), targetWorld);

    if (!formatOk) {
        RefuseForm(source, form,
                   FormatC("unsupported pixel format (%u bits per sample, sample format %u, %u samples, photometric "
                           "%d, planar %u)",
                           form.bits, form.sampleFormat, form.samples,
                           form.photometric.present ? static_cast<int>(form.photometric.value) : -1, sourcePlanar));
        return 1;
    }
    if (!decodable) {
        NoteProblem(source, 0,
                    FormatC("compression %s cannot be decoded by libtiff", CompressionName(form.compression).c_str()));
        ShowMessage(std::string(kTiffCompressionMessage) + "\n" +
                        FormatC("Das Bild ist mit dem Verfahren Nr. %s komprimiert, das libtiff nicht lesen kann.",
                                CompressionName(form.compression).c_str()),
                    "Fehler", MessageKind::Error);
        return 1;
    }
    uint32_t tileWidth = 0, tileLength = 0;
    form.pixelBits = static_cast<uint64_t>(form.samples) * form.bits;
    if (form.tiled) {
        TIFFGetField(in, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(in, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0 || (static_cast<uint64_t>(tileWidth) * form.pixelBits) % 8 != 0) {
            NoteProblem(source, 0, FormatC("the tiles of %u x %u pixels do not start on whole bytes", tileWidth,
                                           tileLength));
            ShowMessage(std::string(kTiffUnsupportedImage) + "\n" +
                            FormatC("Das Bild ist in Kacheln von %u x %u Pixeln gespeichert, die nicht auf ganzen "
                                    "Bytes beginnen.",
                                    tileWidth, tileLength),
                        "Fehler", MessageKind::Error);
            return 1;
        }
    }
    if (grid.columns < 1 || grid.rows < 1) {
        NoteProblem(source, 0, "the world file gives an empty target grid (a positive y pixel size?)");
        return 1;
    }

    // The colour map, and the index whose colour is closest to white.
    uint16_t *mapRed = nullptr, *mapGreen = nullptr, *mapBlue = nullptr;
    uint8_t paletteWhite = 0;
    const bool palette = form.kind == PixelKind::Palette8 || form.kind == PixelKind::Packed;
    if (palette) {
        if (TIFFGetField(in, TIFFTAG_COLORMAP, &mapRed, &mapGreen, &mapBlue) != 1 || !mapRed || !mapGreen ||
            !mapBlue) {
            RefuseForm(source, form, "a palette image without a colour map");
            return 1;
        }
        paletteWhite = IndexNearestWhite(mapRed, mapGreen, mapBlue, 1u << form.bits);
    }

    const uint64_t rows = static_cast<uint32_t>(grid.rows);
    const uint64_t columns = static_cast<uint32_t>(grid.columns);
    const uint64_t targetRowBytes = (columns * form.pixelBits + 7) / 8;
    TargetImage image;
    {
        ProgressPhase prepare(owner, kTitle, "Vorbereiten...", grid.rows);
        if (!image.Allocate(static_cast<uint32_t>(rows), targetRowBytes, why)) {
            NoteProblem(source, 0, why);
            return 1;
        }
        for (uint32_t r = 0; r < image.Rows(); ++r) prepare.Update(r);
    }
    if (!FillBackground(owner, image, form, columns, paletteWhite)) {
        NoteProblem(source, 0, "stopped by the user");
        return 1;
    }

    SourceRaster raster;
    raster.transform = &job.transform;
    raster.x0 = world.upperLeftX;
    raster.px = world.pixelSizeX;
    raster.y0 = world.upperLeftY;
    raster.py = world.pixelSizeY;
    raster.width = form.width;
    raster.height = form.height;
    const uint64_t layoutBytes = (sourceRowBits + 7) / 8;
    raster.rowBytes = static_cast<size_t>(std::max<uint64_t>(TIFFScanlineSize64(in), layoutBytes));

    ScanlineReader scanlines;
    scanlines.tif = in;
    scanlines.messages = &inMessages;
    PlaneReader planes;
    TileReader tiles;
    RowReader* reader = &scanlines;
    if (form.tiled) {
        tiles.tif = in;
        tiles.messages = &inMessages;
        tiles.width = form.width;
        tiles.height = form.height;
        tiles.tileWidth = tileWidth;
        tiles.tileLength = tileLength;
        tiles.planes = form.planar == PLANARCONFIG_SEPARATE ? form.samples : 1;
        tiles.pixelBits = form.pixelBits;
        tiles.rowBytes = raster.rowBytes;
        if (!tiles.Allocate(why)) {
            NoteProblem(source, 0, why);
            return 1;
        }
        reader = &tiles;
    } else if (form.planar == PLANARCONFIG_SEPARATE) {
        planes.messages = &inMessages;
        planes.width = form.width;
        if (!planes.Open(in, source, form.samples, why)) {
            NoteProblem(source, 0, why);
            return 1;
        }
        reader = &planes;
    }

    BilevelPainter bilevelPainter;
    bilevelPainter.target = &image;
    bilevelPainter.blackIsZero = form.photometric.value == PHOTOMETRIC_MINISBLACK;
    bilevelPainter.drawsNothing = form.photometric.value == PHOTOMETRIC_RGB;
    PackedPainter packedPainter;
    packedPainter.target = &image;
    packedPainter.bits = form.bits;
    const size_t pixelBytes = static_cast<size_t>(form.pixelBits / 8);
    // Three bytes for the first forms (for greyscale the pixel and its two right
    // neighbours), the whole pixel for the others.
    BytePainter bytePainter(image, form.samples, static_cast<size_t>(layoutBytes), 3);
    BytePainter wholePainter(image, std::max<size_t>(pixelBytes, 1), static_cast<size_t>(layoutBytes), pixelBytes);
    PixelPainter* painter = &wholePainter;
    if (form.kind == PixelKind::Bilevel) painter = &bilevelPainter;
    else if (form.kind == PixelKind::Bytes) painter = &bytePainter;
    else if (form.kind == PixelKind::Packed) painter = &packedPainter;
    {
        ProgressPhase move(owner, kTitle, "Transformieren...", form.height);
        if (!MoveRaster(raster, grid, *reader, *painter, move, why)) {
            NoteProblem(source, 0, why);
            return 1;
        }
    }

    const auto subfileType = ReadTag<uint32_t>(in, TIFFTAG_SUBFILETYPE);
    const auto fillOrder = ReadTag<uint16_t>(in, TIFFTAG_FILLORDER);
    const bool rowsPerStrip = NamesRowsPerStrip(source);
    // The fax options exist only with their own compression.
    const auto group3 = form.compression == COMPRESSION_CCITTFAX3 ? ReadTag<uint32_t>(in, TIFFTAG_GROUP3OPTIONS)
                                                                  : Tag<uint32_t>();
    const auto group4 = form.compression == COMPRESSION_CCITTFAX4 ? ReadTag<uint32_t>(in, TIFFTAG_GROUP4OPTIONS)
                                                                  : Tag<uint32_t>();
    const auto predictor = ReadTag<uint16_t>(in, TIFFTAG_PREDICTOR);
    const auto artist = ReadTag<const char*>(in, TIFFTAG_ARTIST);
    const auto host = ReadTag<const char*>(in, TIFFTAG_HOSTCOMPUTER);
    uint16_t extraCount = 0;
    uint16_t* extraSamples = nullptr;
    const bool extra = TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extraSamples) == 1 && extraCount > 0;

    // The source's compression when libtiff can write it, LZW otherwise.
    const bool keepCompression = TargetKeepsCompression(form.compression);
    const uint16_t scheme = keepCompression ? form.compression : COMPRESSION_LZW;

    if (subfileType.present) TIFFSetField(out, TIFFTAG_SUBFILETYPE, subfileType.value);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(columns));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, form.bits);
    if (form.compressionPresent || !keepCompression) TIFFSetField(out, TIFFTAG_COMPRESSION, scheme);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, form.photometric.value);
    if (fillOrder.present) TIFFSetField(out, TIFFTAG_FILLORDER, fillOrder.value);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, form.samples);
    if (rowsPerStrip) TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1u);
    // A tiled source has no strips to follow: its target gets strips of libtiff's usual size.
    else if (form.tiled) TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    if (xResolution.present) TIFFSetField(out, TIFFTAG_XRESOLUTION, xResolution.value);
    if (yResolution.present) TIFFSetField(out, TIFFTAG_YRESOLUTION, yResolution.value);
    if (resolutionUnit.present) TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, resolutionUnit.value);
    // Samples stored in planes are written together.
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (group3.present) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, group3.value);
    if (group4.present) TIFFSetField(out, TIFFTAG_GROUP4OPTIONS, group4.value);
    if (keepCompression && UsesPredictor(scheme) && predictor.present && predictor.value != PREDICTOR_NONE)
        TIFFSetField(out, TIFFTAG_PREDICTOR, predictor.value);
    if (palette) TIFFSetField(out, TIFFTAG_COLORMAP, mapRed, mapGreen, mapBlue);
    if (extra) TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extraSamples);
    if (artist.present) TIFFSetField(out, TIFFTAG_ARTIST, artist.value);
    if (host.present) TIFFSetField(out, TIFFTAG_HOSTCOMPUTER, host.value);
    if (geo.hasGeoTiff) {
        const bool namedDhdnCode = DhdnGkCode(static_cast<int>(geo.projectedCs) - 31464) != 0;
        if (!WriteGeoTiff(out, targetWorld, job.transform.MeridianTo(), namedDhdnCode, why)) {
            NoteProblem(target, 0, why);
            return 1;
        }
    }

    // libtiff buffers a whole strip before writing it; a target of one huge strip (the
    // default layout when the source names no RowsPerStrip) is written through a
    // smaller buffer instead, so that the image is held in memory only once.
    constexpr tmsize_t kWriteBuffer = 1 << 20;
    if (TIFFStripSize64(out) > static_cast<uint64_t>(kWriteBuffer)) TIFFWriteBufferSetup(out, nullptr, kWriteBuffer);
    for (uint32_t r = 0; r < image.Rows(); ++r) {
        if (TIFFWriteScanline(out, image.Row(r), r, 0) < 1) {
            NoteProblem(target, 0,
                        WithLibraryText(FormatC("row %u of the image cannot be written", r + 1), outMessages));
            return 1;
        }
    }
    return 0;
}

// The strip of a TIFF image: from its world file when there is one, else from its
// GeoTIFF tags.
int ProbeFromGeoTiff(const std::string& path, int& strip, bool& found) {
    found = false;
    TiffMessages messages;
    TIFF* tif = OpenTiff(path, "rm", messages);
    if (!tif) return 1;
    const GeoTiffSource geo = ReadGeoTiff(tif);
    TIFFClose(tif);
    if (!geo.georeferenced) return 1;
    found = true;
    strip = StripOfRechtswert(geo.world.upperLeftX);
    return 0;
}

}  // namespace

int ProbeTiff(const std::string& path, int& strip) {
    if (!FileOpens(FindWorldFile(path, kTiffWorldEnding))) {
        bool found = false;
        if (ProbeFromGeoTiff(path, strip, found) == 0 && found) return 0;
    }
    return ProbeWorldFile(path, strip);
}

int ProbeTiff(const std::string& path, const FormatParams&, int& strip) { return ProbeTiff(path, strip); }

int TransformTiff(TransformJob& job) {
    const std::string& source = job.source;
    const std::string& target = job.target;
    TiffMessages inMessages, outMessages;
    TIFF* in = OpenTiff(source, "rm", inMessages);
    if (!in) {
        NoteProblem(source, 0, WithLibraryText("cannot be opened as a TIFF image", inMessages));
        return 1;
    }
    TIFF* out = OpenTiff(target, "w", outMessages);
    if (!out) {
        NoteProblem(target, 0, WithLibraryText("cannot be created", outMessages));
        TIFFClose(in);
        return 1;
    }
    int result = TransformOpenTiff(job, in, out, inMessages, outMessages);
    if (result == 0 && TIFFFlush(out) != 1) {
        NoteProblem(target, 0, WithLibraryText("the image could not be written completely", outMessages));
        result = 1;
    }
    TIFFClose(out);
    TIFFClose(in);
    return result;
}

}  // namespace mx
