#include "formats/raster/Tiff.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/io/CNumber.h"
#include "core/geo/Transformation.h"
#include "core/io/Problem.h"
#include "core/io/TextFile.h"
#include "formats/raster/BitRow.h"
#include "formats/raster/GeoTiff.h"
#include "formats/raster/Painters.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/RasterPipeline.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/WorldFile.h"

namespace mx {

const char* const kTiffCompressionMessage = "Nicht unterstütztes Komprimierungsschema !";
const char* const kTiffUnsupportedImage = "Dieses TIFF-Bild kann Meridiax nicht transformieren.";
const char* const kTiffSupportedForms =
    "Unterstützt werden: 1 Bit schwarz-weiss, Farbpaletten mit 1, 2, 4 oder 8 Bit, 8 Bit Graustufen oder RGB\n"
    "(auch mit Alphakanal) und 16 Bit Graustufen.";

namespace {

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
    Bytes,     // 8 bits, one or three samples
    Palette8,  // 8-bit colour map indices
    Packed,    // 1, 2 or 4-bit colour map indices
    Whole,     // grey or RGB with alpha, 16-bit grey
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

// Rows per strip of a fax-coded target whose source names RowsPerStrip: about 64 KB of
// rows, at most the whole image. Group 4 (and two-dimensional Group 3) codes each row
// against the one above it within a strip; strips of one row code every row against
// white, which triples the file and the encoder's time.
uint32_t FaxStripRows(uint64_t rowBytes, uint32_t rows) {
    constexpr uint64_t kFaxStripBytes = 64 * 1024;
    return static_cast<uint32_t>(std::clamp<uint64_t>(kFaxStripBytes / std::max<uint64_t>(rowBytes, 1), 1,
                                                      std::max<uint32_t>(rows, 1)));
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
        why = WithLibraryText(FormatC(Tr("row %u of the image cannot be read"), row + 1), *messages);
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
                why = WithLibraryText(Tr("the image cannot be opened again for its colour planes"),
                                      planeMessages[s]);
                return false;
            }
            planes.push_back(t);
        }
        plane.reset(new (std::nothrow) uint8_t[std::max<tmsize_t>(TIFFScanlineSize(in), 1)]);
        if (!plane) {
            why = Tr("not enough memory for a source row");
            return false;
        }
        return true;
    }

    bool ReadRow(uint32_t row, uint8_t* buffer, std::string& why) override {
        const size_t n = planes.size();
        for (size_t s = 0; s < n; ++s) {
            if (TIFFReadScanline(planes[s], plane.get(), row, static_cast<uint16_t>(s)) < 0) {
                why = WithLibraryText(FormatC(Tr("row %u of colour plane %zu cannot be read"), row + 1, s + 1),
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
            why = Tr("the tile layout of the image is not readable");
            return false;
        }
        tile.reset(new (std::nothrow) uint8_t[tileBytes]);
        rows.reset(new (std::nothrow) uint8_t[std::max<uint64_t>(rowsBytes, 1)]());
        if (!tile || !rows) {
            why = Tr("not enough memory for a row of tiles");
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
                    why = WithLibraryText(FormatC(Tr("the tile at column %u, row %u cannot be read"), x + 1, y + 1),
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

// The refusal of a source the transformer cannot move, into `out`: the problem, and a
// message of what it has and what is supported.
void RefuseForm(Outcome& out, const std::string& source, const SourceForm& f, const std::string& detail) {
    out.Notify(std::string(kTiffUnsupportedImage) + "\n" + DescribeForm(f) + "\n" + kTiffSupportedForms, "Fehler",
               MessageKind::Error);
    out.Fail(source, 0, detail);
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
        why = FormatC(Tr("the image claims %u rows of %llu bytes, more than the file of %llu bytes holds"), height,
                      static_cast<unsigned long long>(rowBytes), static_cast<unsigned long long>(fileBytes));
        return false;
    }
    const bool ccitt = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
                       compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
    if (ccitt && height / 8 > fileBytes) {
        why = FormatC(Tr("the image claims %u rows, more than the %llu bytes of the file can code"), height,
                      static_cast<unsigned long long>(fileBytes));
        return false;
    }
    return true;
}

// The tags the target takes over from the source when the source has them, read and
// written by their type, as libtiff's tiffcp copies tags. The layout tags (size,
// samples, colour model, compression, strips) and the colour map and extra samples are
// the target's own.
enum class TagType { Short, Long, Rational, Text };
enum class TagWhen {
    Always,
    Fax3,       // only with Group 3 fax compression (the tag is the codec's)
    Fax4,       // only with Group 4
    Predictor,  // only when the target keeps a compression that has a predictor
};

struct CopiedTag {
    ttag_t tag;
    TagType type;
    TagWhen when;
    int64_t omitted;  // a value that is not copied; -1 for none
};

constexpr CopiedTag kCopiedTags[] = {
    {TIFFTAG_SUBFILETYPE, TagType::Long, TagWhen::Always, -1},
    {TIFFTAG_FILLORDER, TagType::Short, TagWhen::Always, -1},
    {TIFFTAG_XRESOLUTION, TagType::Rational, TagWhen::Always, -1},
    {TIFFTAG_YRESOLUTION, TagType::Rational, TagWhen::Always, -1},
    {TIFFTAG_RESOLUTIONUNIT, TagType::Short, TagWhen::Always, -1},
    {TIFFTAG_GROUP3OPTIONS, TagType::Long, TagWhen::Fax3, -1},
    {TIFFTAG_GROUP4OPTIONS, TagType::Long, TagWhen::Fax4, -1},
    {TIFFTAG_PREDICTOR, TagType::Short, TagWhen::Predictor, PREDICTOR_NONE},
    {TIFFTAG_ARTIST, TagType::Text, TagWhen::Always, -1},
    {TIFFTAG_HOSTCOMPUTER, TagType::Text, TagWhen::Always, -1},
};

template <class T>
void CopyValue(TIFF* in, TIFF* out, const CopiedTag& t) {
    T value{};
    if (TIFFGetField(in, t.tag, &value) != 1) return;
    if constexpr (std::is_integral_v<T>) {
        if (t.omitted >= 0 && static_cast<int64_t>(value) == t.omitted) return;
    }
    TIFFSetField(out, t.tag, value);
}

void CopyTag(TIFF* in, TIFF* out, const CopiedTag& t) {
    switch (t.type) {
        case TagType::Short: CopyValue<uint16_t>(in, out, t); break;
        case TagType::Long: CopyValue<uint32_t>(in, out, t); break;
        case TagType::Rational: CopyValue<float>(in, out, t); break;
        case TagType::Text: CopyValue<const char*>(in, out, t); break;
    }
}

// TIFF for the raster pipeline: libtiff reads the source (strips, planes or tiles) and
// writes the target in strips, samples together, keeping what it can of the source's
// encoding and tags.
class TiffFormat : public RasterFormat {
public:
    explicit TiffFormat(const Transformation& transform) : transform_(transform) {}
    ~TiffFormat() override {
        if (out_) TIFFClose(out_);
        if (in_) TIFFClose(in_);
    }
    const char* WorldEnding() const override { return kTiffWorldEnding; }
    bool OpenSource(const std::string& path, RasterLayout& layout) override;
    bool ReadPlacement(const std::string& path, WorldFile& world) override;
    bool CheckSource(const std::string& path) override;
    bool CreateTarget(const std::string& path, const TargetGrid& grid, const WorldFile& world) override;
    bool FillBackground(TargetImage& image, ProgressSink* owner) override;
    RowReader& Reader() override { return *reader_; }
    PixelPainter& Painter(TargetImage& image) override;
    bool WriteTarget(TargetImage& image, ProgressSink* owner) override;

private:
    void ReadForm();
    bool CheckForm();
    bool ReadColourMap();
    bool PrepareReader();
    void SetTargetTags(const TargetGrid& grid);
    std::vector<uint8_t> BackgroundPixel() const;

    const Transformation& transform_;
    TIFF* in_ = nullptr;
    TIFF* out_ = nullptr;
    TiffMessages inMessages_, outMessages_;
    std::string source_, target_;
    SourceForm form_;
    uint16_t sourcePlanar_ = PLANARCONFIG_CONTIG;
    bool formatOk_ = false;
    GeoTiffSource geo_;
    uint64_t layoutBytes_ = 0;  // of a source row as its pixels need it
    RasterLayout layout_;
    uint32_t tileWidth_ = 0, tileLength_ = 0;
    uint16_t *mapRed_ = nullptr, *mapGreen_ = nullptr, *mapBlue_ = nullptr;
    uint8_t paletteWhite_ = 0;
    int32_t columns_ = 0;
    ScanlineReader scanlines_;
    PlaneReader planes_;
    TileReader tiles_;
    RowReader* reader_ = &scanlines_;
    BilevelPainter bilevel_;
    PackedPainter packed_;
    std::unique_ptr<BytePainter> bytes_;
};

bool TiffFormat::OpenSource(const std::string& path, RasterLayout& layout) {
    source_ = path;
    in_ = OpenTiff(path, "rm", inMessages_);
    if (!in_) {
        outcome.Fail(path, 0, WithLibraryText(Tr("cannot be opened as a TIFF image"), inMessages_));
        return false;
    }
    form_.photometric = ReadTag<uint16_t>(in_, TIFFTAG_PHOTOMETRIC);
    const auto width = ReadTag<uint32_t>(in_, TIFFTAG_IMAGEWIDTH);
    const auto height = ReadTag<uint32_t>(in_, TIFFTAG_IMAGELENGTH);
    const auto bits = ReadTag<uint16_t>(in_, TIFFTAG_BITSPERSAMPLE);
    if (!width.present || !height.present || !bits.present) {
        outcome.Fail(path, 0, Tr("the image has no ImageWidth, ImageLength or BitsPerSample tag"));
        return false;
    }
    form_.width = width.value;
    form_.height = height.value;
    form_.bits = bits.value;
    ReadForm();
    layout_.width = form_.width;
    layout_.height = form_.height;
    layout_.pixelBits = form_.pixelBits;
    layoutBytes_ = (static_cast<uint64_t>(form_.width) * form_.pixelBits + 7) / 8;
    layout_.rowBytes = static_cast<size_t>(std::max<uint64_t>(TIFFScanlineSize64(in_), layoutBytes_));
    layout = layout_;
    return true;
}

// SamplesPerPixel, PlanarConfiguration and SampleFormat take their TIFF defaults (1, 1
// and unsigned) when the source has no such tag.
void TiffFormat::ReadForm() {
    TIFFGetFieldDefaulted(in_, TIFFTAG_SAMPLESPERPIXEL, &form_.samples);
    TIFFGetFieldDefaulted(in_, TIFFTAG_PLANARCONFIG, &form_.planar);
    TIFFGetFieldDefaulted(in_, TIFFTAG_SAMPLEFORMAT, &form_.sampleFormat);
    sourcePlanar_ = form_.planar;
    if (form_.samples == 1) form_.planar = PLANARCONFIG_CONTIG;  // one sample has no planes
    const auto compression = ReadTag<uint16_t>(in_, TIFFTAG_COMPRESSION);
    form_.compressionPresent = compression.present;
    form_.compression = compression.present ? compression.value : COMPRESSION_NONE;
    form_.tiled = TIFFIsTiled(in_) != 0;
    if (form_.photometric.present && form_.photometric.value == PHOTOMETRIC_YCBCR &&
        form_.compression == COMPRESSION_JPEG && form_.samples == 3 &&
        TIFFSetField(in_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1) {
        // libtiff's JPEG codec converts to RGB itself.
        form_.photometric.value = PHOTOMETRIC_RGB;
    }
    formatOk_ = ClassifyForm(form_);
    form_.pixelBits = static_cast<uint64_t>(form_.samples) * form_.bits;
}

// A world file beside the image comes first; without one, the image's own GeoTIFF tags
// place it.
bool TiffFormat::ReadPlacement(const std::string& path, WorldFile& world) {
    geo_ = ReadGeoTiff(in_);
    // The keys are evidence: a run from another system than they name is refused.
    const std::string contradiction =
        ContradictionText(Evidence::GeoTiffKeys, NamedSystemOf(geo_), transform_.From(), transform_.Strip() != nullptr);
    if (!contradiction.empty()) {
        outcome.Fail(path, 0, contradiction);
        return false;
    }
    const std::string worldPath = FindWorldFile(path, kTiffWorldEnding);
    if (!FileOpens(worldPath) && geo_.georeferenced) {
        world = geo_.world;
        return true;
    }
    if (!FileOpens(worldPath) && geo_.hasGeoTiff && !geo_.georeferenced) {
        // The image's own georeference is what cannot be used: say so, not that a world
        // file is missing.
        outcome.Fail(path, 0,
                     Tr("the image's own GeoTIFF georeference cannot be used: ") + geo_.why +
                         Tr("; only images whose pixel rows run east-west are moved (give the image a world file "
                            "of such a grid, or warp it onto one first)"));
        return false;
    }
    outcome.Take(ReadWorldFile(worldPath, world));
    return outcome.Ok();
}

bool TiffFormat::CheckSource(const std::string& path) {
    // Rows stored in another order than from the top left, as the Orientation tag says:
    // programs disagree whether the world file describes the stored or the shown image,
    // so such an image is not moved.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(in_, TIFFTAG_ORIENTATION, &orientation) == 1 && orientation != ORIENTATION_TOPLEFT) {
        outcome.Fail(path, 0,
                     FormatC(Tr("the image is stored with TIFF Orientation %u, not from the top left (1); viewers "
                                "and GIS programs do not place such an image alike against its world file. Store "
                                "it from the top left first"),
                             static_cast<unsigned>(orientation)));
        return false;
    }
    // A header that claims more pixels than memory could ever hold is refused before any
    // work is done.
    std::string why;
    const uint64_t sourceRowBits = static_cast<uint64_t>(form_.width) * form_.samples * (formatOk_ ? form_.bits : 1);
    if (!PlausibleRasterSize(form_.height, (sourceRowBits + 7) / 8, RasterMemoryLimit(options), why) ||
        !ClaimedSizeFits(in_, form_.height, (sourceRowBits + 7) / 8, why)) {
        outcome.Fail(path, 0, why);
        return false;
    }
    return CheckForm() && ReadColourMap() && PrepareReader();
}

// Refuses pixel kinds, compressions and tile layouts it cannot read.
bool TiffFormat::CheckForm() {
    if (!formatOk_) {
        RefuseForm(outcome, source_, form_,
                   FormatC(Tr("unsupported pixel format (%u bits per sample, sample format %u, %u samples, "
                              "photometric %d, planar %u)"),
                           form_.bits, form_.sampleFormat, form_.samples,
                           form_.photometric.present ? static_cast<int>(form_.photometric.value) : -1,
                           sourcePlanar_));
        return false;
    }
    if (TIFFIsCODECConfigured(form_.compression) != 1) {
        const std::string name = CompressionName(form_.compression);
        outcome.Fail(source_, 0, FormatC(Tr("compression %s cannot be decoded by libtiff"), name.c_str()));
        outcome.Notify(std::string(kTiffCompressionMessage) + "\n" +
                        FormatC("Das Bild ist mit dem Verfahren Nr. %s komprimiert, das libtiff nicht lesen kann.",
                                name.c_str()),
                    "Fehler", MessageKind::Error);
        return false;
    }
    if (form_.tiled) {
        TIFFGetField(in_, TIFFTAG_TILEWIDTH, &tileWidth_);
        TIFFGetField(in_, TIFFTAG_TILELENGTH, &tileLength_);
        if (tileWidth_ == 0 || tileLength_ == 0 || (static_cast<uint64_t>(tileWidth_) * form_.pixelBits) % 8 != 0) {
            outcome.Fail(source_, 0,
                         FormatC(Tr("the tiles of %u x %u pixels do not start on whole bytes"), tileWidth_,
                                 tileLength_));
            outcome.Notify(std::string(kTiffUnsupportedImage) + "\n" +
                            FormatC("Das Bild ist in Kacheln von %u x %u Pixeln gespeichert, die nicht auf ganzen "
                                    "Bytes beginnen.",
                                    tileWidth_, tileLength_),
                        "Fehler", MessageKind::Error);
            return false;
        }
    }
    return true;
}

// The colour map of a palette image, and the index whose colour is closest to white.
bool TiffFormat::ReadColourMap() {
    if (form_.kind != PixelKind::Palette8 && form_.kind != PixelKind::Packed) return true;
    if (TIFFGetField(in_, TIFFTAG_COLORMAP, &mapRed_, &mapGreen_, &mapBlue_) != 1 || !mapRed_ || !mapGreen_ ||
        !mapBlue_) {
        RefuseForm(outcome, source_, form_, Tr("a palette image without a colour map"));
        return false;
    }
    paletteWhite_ = IndexNearestWhite(mapRed_, mapGreen_, mapBlue_, 1u << form_.bits);
    return true;
}

// Scanlines as they are, planes interleaved, or tiles a row of them at a time.
bool TiffFormat::PrepareReader() {
    std::string why;
    scanlines_.tif = in_;
    scanlines_.messages = &inMessages_;
    if (form_.tiled) {
        tiles_.tif = in_;
        tiles_.messages = &inMessages_;
        tiles_.width = form_.width;
        tiles_.height = form_.height;
        tiles_.tileWidth = tileWidth_;
        tiles_.tileLength = tileLength_;
        tiles_.planes = form_.planar == PLANARCONFIG_SEPARATE ? form_.samples : 1;
        tiles_.pixelBits = form_.pixelBits;
        tiles_.rowBytes = layout_.rowBytes;
        reader_ = &tiles_;
        if (!tiles_.Allocate(why)) {
            outcome.Fail(source_, 0, why);
            return false;
        }
    } else if (form_.planar == PLANARCONFIG_SEPARATE) {
        planes_.messages = &inMessages_;
        planes_.width = form_.width;
        reader_ = &planes_;
        if (!planes_.Open(in_, source_, form_.samples, why)) {
            outcome.Fail(source_, 0, why);
            return false;
        }
    }
    return true;
}

bool TiffFormat::CreateTarget(const std::string& path, const TargetGrid& grid, const WorldFile& world) {
    target_ = path;
    columns_ = grid.columns;
    out_ = OpenTiff(path, "w", outMessages_);
    if (!out_) {
        outcome.Fail(path, 0, WithLibraryText(Tr("cannot be created"), outMessages_));
        return false;
    }
    SetTargetTags(grid);
    if (geo_.hasGeoTiff) {
        std::string why;
        // A source named by its EPSG code gets its target named the same way.
        const int code = geo_.projectedCs;
        const bool namedCode = DhdnGkCode(code - 31464) != 0 || code == 25832 || code == 25833 || code == 4647 ||
                               code == 5650;
        const bool written = transform_.Strip() && transform_.To().datum == Datum::Dhdn
                                 ? WriteGeoTiff(out_, world, transform_.Strip()->MeridianTo(), namedCode, why)
                                 : WriteGeoTiff(out_, world, transform_.To(), namedCode, why);
        if (!written) {
            outcome.Fail(path, 0, why);
            return false;
        }
    }
    // libtiff buffers a whole strip before writing it; a target of one huge strip (the
    // default layout when the source names no RowsPerStrip) is written through a
    // smaller buffer instead, so that the image is held in memory only once.
    constexpr tmsize_t kWriteBuffer = 1 << 20;
    if (TIFFStripSize64(out_) > static_cast<uint64_t>(kWriteBuffer)) TIFFWriteBufferSetup(out_, nullptr, kWriteBuffer);
    return true;
}

// The layout of the target, the tags it copies, its colour map and extra samples.
void TiffFormat::SetTargetTags(const TargetGrid& grid) {
    // The source's compression when libtiff can write it, LZW otherwise.
    const bool keepCompression = TargetKeepsCompression(form_.compression);
    const uint16_t scheme = keepCompression ? form_.compression : COMPRESSION_LZW;
    TIFFSetField(out_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(grid.columns));
    TIFFSetField(out_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(grid.rows));
    TIFFSetField(out_, TIFFTAG_BITSPERSAMPLE, form_.bits);
    TIFFSetField(out_, TIFFTAG_SAMPLESPERPIXEL, form_.samples);
    TIFFSetField(out_, TIFFTAG_PHOTOMETRIC, form_.photometric.value);
    // Samples stored in planes are written together.
    TIFFSetField(out_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (form_.compressionPresent || !keepCompression) TIFFSetField(out_, TIFFTAG_COMPRESSION, scheme);
    const bool fax = scheme == COMPRESSION_CCITTFAX3 || scheme == COMPRESSION_CCITTFAX4;
    if (NamesRowsPerStrip(source_))
        TIFFSetField(out_, TIFFTAG_ROWSPERSTRIP,
                     fax ? FaxStripRows((static_cast<uint64_t>(grid.columns) * form_.pixelBits + 7) / 8,
                                        static_cast<uint32_t>(grid.rows))
                         : 1u);
    // A tiled source has no strips to follow: its target gets strips of libtiff's usual size.
    else if (form_.tiled) TIFFSetField(out_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out_, 0));
    for (const CopiedTag& t : kCopiedTags) {
        const bool copied = t.when == TagWhen::Always ||
                            (t.when == TagWhen::Fax3 && form_.compression == COMPRESSION_CCITTFAX3) ||
                            (t.when == TagWhen::Fax4 && form_.compression == COMPRESSION_CCITTFAX4) ||
                            (t.when == TagWhen::Predictor && keepCompression && UsesPredictor(scheme));
        if (copied) CopyTag(in_, out_, t);
    }
    if (form_.kind == PixelKind::Palette8 || form_.kind == PixelKind::Packed)
        TIFFSetField(out_, TIFFTAG_COLORMAP, mapRed_, mapGreen_, mapBlue_);
    uint16_t extraCount = 0;
    uint16_t* extraSamples = nullptr;
    if (TIFFGetField(in_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraSamples) == 1 && extraCount > 0)
        TIFFSetField(out_, TIFFTAG_EXTRASAMPLES, extraCount, extraSamples);
}

// One pixel of the white of each pixel kind (but 1 bit), repeated over the row.
std::vector<uint8_t> TiffFormat::BackgroundPixel() const {
    switch (form_.kind) {
        case PixelKind::Palette8: return {paletteWhite_};
        case PixelKind::Packed: {
            uint8_t byte = 0;
            for (unsigned shift = 0; shift < 8; shift += form_.bits)
                byte = static_cast<uint8_t>(byte | paletteWhite_ << shift);
            return {byte};
        }
        case PixelKind::Whole: {
            if (form_.bits == 16) return {0xFF, 0xFF};
            // Transparent white; white is 0 in a white-is-zero grey image.
            std::vector<uint8_t> pixel(form_.samples, 0xFF);
            if (form_.photometric.value == PHOTOMETRIC_MINISWHITE) pixel[0] = 0;
            pixel.back() = 0;
            return pixel;
        }
        default: return {0xFF};
    }
}

// 1 bit: white-is-zero needs nothing; black-is-zero sets the bits of every cell.
bool TiffFormat::FillBackground(TargetImage& image, ProgressSink* owner) {
    if (form_.kind != PixelKind::Bilevel) return FillWithPixel(image, BackgroundPixel(), owner);
    if (form_.photometric.value != PHOTOMETRIC_MINISBLACK) return true;
    const auto columns = static_cast<uint32_t>(columns_);
    ProgressPhase fill(owner, kRasterProgressTitle, TrMark("Initializing..."), image.Rows());
    for (uint32_t r = 0; r < image.Rows(); ++r) {
        if (!fill.Update(r)) return false;
        uint8_t* row = image.Row(r);
        std::memset(row, 0xFF, columns / 8);
        if (columns % 8) row[columns / 8] |= static_cast<uint8_t>(0xFF00u >> (columns % 8));
    }
    return true;
}

PixelPainter& TiffFormat::Painter(TargetImage& image) {
    switch (form_.kind) {
        case PixelKind::Bilevel:
            bilevel_.target = &image;
            bilevel_.blackIsZero = form_.photometric.value == PHOTOMETRIC_MINISBLACK;
            bilevel_.drawsNothing = form_.photometric.value == PHOTOMETRIC_RGB;
            return bilevel_;
        case PixelKind::Packed:
            packed_.target = &image;
            packed_.bits = form_.bits;
            return packed_;
        default:
            bytes_ = std::make_unique<BytePainter>(image, std::max<size_t>(form_.pixelBits / 8, 1),
                                                   static_cast<size_t>(layoutBytes_));
            return *bytes_;
    }
}

bool TiffFormat::WriteTarget(TargetImage& image, ProgressSink*) {
    for (uint32_t r = 0; r < image.Rows(); ++r) {
        if (TIFFWriteScanline(out_, image.Row(r), r, 0) < 1) {
            outcome.Fail(target_, 0,
                        WithLibraryText(FormatC(Tr("row %u of the image cannot be written"), r + 1), outMessages_));
            return false;
        }
    }
    if (TIFFFlush(out_) != 1) {
        outcome.Fail(target_, 0, WithLibraryText(Tr("the image could not be written completely"), outMessages_));
        return false;
    }
    return true;
}

// The GeoTIFF tags of a TIFF image; false when it cannot be opened.
bool GeoTiffOf(const std::string& path, GeoTiffSource& geo) {
    TiffMessages messages;
    TIFF* tif = OpenTiff(path, "rm", messages);
    if (!tif) return false;
    geo = ReadGeoTiff(tif);
    TIFFClose(tif);
    return true;
}

}  // namespace

// The strip of a TIFF image from the upper-left corner that its world file gives (or,
// without one, its GeoTIFF tags). The system the keys name answers where the corner lies
// in it; a system that is not moved is no source.
Outcome ProbeTiff(const std::string& path, int& strip) {
    GeoTiffSource geo;
    const bool tags = GeoTiffOf(path, geo);
    WorldFile world;
    if (!FileOpens(FindWorldFile(path, kTiffWorldEnding)) && tags && geo.georeferenced) {
        world = geo.world;
    } else {
        Outcome read = ProbeWorldFile(path, strip);
        if (!read.Ok()) return read;
        if (!ReadWorldFile(FindWorldFile(path, kTiffWorldEnding), world).Ok()) return read;
    }
    const NamedSystem named = tags ? NamedSystemOf(geo) : NamedSystem();
    if (named.kind == NamedSystem::Kind::Moved && IsPlausibleIn(named.system, world.upperLeftX, world.upperLeftY)) {
        strip = ProbedCodeOf(named.system);
        return Outcome();
    }
    if (named.kind == NamedSystem::Kind::Geographic || named.kind == NamedSystem::Kind::Other)
        return Problem{path, 0, ContradictionText(Evidence::GeoTiffKeys, named, CoordSystem())};
    strip = ProbedStripOf(world.upperLeftX, world.upperLeftY);
    return Outcome();
}

Outcome ProbeTiff(const std::string& path, const FormatParams&, int& strip) { return ProbeTiff(path, strip); }

Outcome OutlineTiff(const Transformation& transform, const std::string& source, const FormatParams&) {
    TiffFormat format(transform);
    return MoveRasterOutline(transform, source, format);
}

Outcome TransformTiff(TransformJob& job) {
    TiffFormat format(job.transform);
    return TransformRaster(job, format);
}

}  // namespace mx
