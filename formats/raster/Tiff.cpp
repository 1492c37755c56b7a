#include "formats/raster/Tiff.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/CNumber.h"
#include "core/GkStripTransform.h"
#include "core/Messages.h"
#include "core/Problem.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/WorldFile.h"

namespace mx {

const char* const kTiffFormatMessage =
    "Meridiax unterstützt in der vorliegenden Version nur Einzelbilder-Dateien mit der\n"
    "Farbtiefe 1 Bit (schwarz-weiss) oder 8 Bit (\"echte\" RGB/Graustufen)";
const char* const kTiffCompressionMessage = "Nicht unterstütztes Komprimierungsschema !";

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

struct TiffReader : RowReader {
    TIFF* tif = nullptr;
    TiffMessages* messages = nullptr;
    bool ReadRow(uint32_t row, uint8_t* buffer, std::string& why) override {
        if (TIFFReadScanline(tif, buffer, row, 0) >= 0) return true;
        why = WithLibraryText(FormatC("row %u of the image cannot be read", row + 1), *messages);
        return false;
    }
};

// 1 bit: only black source pixels are drawn; white-is-zero sets bits, black-is-zero
// clears them.
struct BilevelPainter : PixelPainter {
    TargetImage* target = nullptr;
    bool blackIsZero = false;
    bool drawsNothing = false;  // RGB photometric with 1 bit

    uint32_t NextDrawing(const uint8_t* row, uint32_t c, uint32_t end) const override {
        if (drawsNothing) return end;
        const uint8_t white = blackIsZero ? 0xFF : 0x00;
        while (c < end) {
            if ((c & 7) == 0) {
                while (c + 8 <= end && row[c >> 3] == white) c += 8;
                if (c >= end) break;
            }
            const bool bit = (row[c >> 3] >> (7 - (c & 7))) & 1;
            if (bit != blackIsZero) return c;
            ++c;
        }
        return end;
    }

    void Paint(const uint8_t*, uint32_t, int32_t tr, int32_t tc) override {
        uint8_t& byte = target->Row(static_cast<uint32_t>(tr))[static_cast<uint32_t>(tc) >> 3];
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (tc & 7));
        if (blackIsZero) byte &= static_cast<uint8_t>(~mask);
        else byte |= mask;
    }
};

// Everything between opening and closing both images.
int TransformOpenTiff(const TransformJob& job, TIFF* in, TIFF* out, TiffMessages& inMessages,
                      TiffMessages& outMessages) {
    ProgressSink* owner = job.owner;
    const std::string& source = job.source;
    const std::string& target = job.target;
    const auto photometric = ReadTag<uint16_t>(in, TIFFTAG_PHOTOMETRIC);
    const auto xResolution = ReadTag<float>(in, TIFFTAG_XRESOLUTION);
    const auto yResolution = ReadTag<float>(in, TIFFTAG_YRESOLUTION);
    if (!xResolution.present || !yResolution.present) {
        NoteProblem(source, 0, "the image has no XResolution or YResolution tag");
        return 1;
    }
    const auto width = ReadTag<uint32_t>(in, TIFFTAG_IMAGEWIDTH);
    const auto height = ReadTag<uint32_t>(in, TIFFTAG_IMAGELENGTH);
    const auto bits = ReadTag<uint16_t>(in, TIFFTAG_BITSPERSAMPLE);
    if (!width.present || !height.present || !bits.present) {
        NoteProblem(source, 0, "the image has no ImageWidth, ImageLength or BitsPerSample tag");
        return 1;
    }

    WorldFile world;
    if (ReadWorldFile(WorldFilePathFor(source, kTiffWorldEnding), world) != 0) return 1;

    // SamplesPerPixel and PlanarConfiguration take their TIFF defaults (1 and 1) when
    // the source has no such tag.
    uint16_t samples = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar);
    const bool bilevel = bits.value == 1;
    const bool formatOk = (bits.value == 1 || bits.value == 8) && (samples == 1 || samples == 3) &&
                          photometric.present && photometric.value <= PHOTOMETRIC_RGB &&
                          planar == PLANARCONFIG_CONTIG;

    // A header that claims more pixels than memory could ever hold is refused before
    // any work is done.
    std::string why;
    const uint64_t sourceRowBits = static_cast<uint64_t>(width.value) * samples * (formatOk ? bits.value : 1);
    if (!PlausibleRasterSize(height.value, (sourceRowBits + 7) / 8, why)) {
        NoteProblem(source, 0, why);
        return 1;
    }

    TargetGrid grid;
    if (ComputeTargetGrid(job.transform, world.upperLeftX, world.pixelSizeX, world.upperLeftY, world.pixelSizeY, height.value,
                          width.value, grid, &why) != 0) {
        NoteProblem(source, 0, why);
        return 1;
    }
    WorldFile targetWorld{world.pixelSizeX, world.pixelSizeY, grid.minX, grid.maxY};
    WriteWorldFile(WorldFilePathFor(target, kTiffWorldEnding), targetWorld);

    if (!formatOk) {
        NoteProblem(source, 0,
                    FormatC("unsupported pixel format (%u bits per sample, %u samples, photometric %d, planar %u)",
                            bits.value, samples, photometric.present ? static_cast<int>(photometric.value) : -1,
                            planar));
        ShowMessage(kTiffFormatMessage, "Fehler", MessageKind::Error);
        return 1;
    }
    if (grid.columns < 1 || grid.rows < 1) {
        NoteProblem(source, 0, "the world file gives an empty target grid (a positive y pixel size?)");
        return 1;
    }

    const uint64_t rows = static_cast<uint32_t>(grid.rows);
    const uint64_t columns = static_cast<uint32_t>(grid.columns);
    const uint64_t targetRowBytes = bilevel ? (columns * samples + 7) / 8 : columns * samples;
    TargetImage image;
    {
        ProgressPhase prepare(owner, kTitle, "Vorbereiten...", grid.rows);
        if (!image.Allocate(static_cast<uint32_t>(rows), targetRowBytes, why)) {
            NoteProblem(source, 0, why);
            return 1;
        }
        for (uint32_t r = 0; r < image.Rows(); ++r) prepare.Update(r);
    }

    if (bilevel && photometric.value == PHOTOMETRIC_MINISBLACK) {
        ProgressPhase fill(owner, kTitle, "Iinitialisieren...", grid.rows);
        for (uint32_t r = 0; r < image.Rows(); ++r) {
            fill.Update(r);
            uint8_t* row = image.Row(r);
            std::memset(row, 0xFF, columns / 8);
            if (columns % 8) row[columns / 8] |= static_cast<uint8_t>(0xFF00u >> (columns % 8));
        }
    } else if (!bilevel) {
        ProgressPhase fill(owner, kTitle, "Initialisieren...", grid.rows);
        for (uint32_t r = 0; r < image.Rows(); ++r) {
            fill.Update(r);
            std::memset(image.Row(r), 0xFF, image.RowBytes());
        }
    }

    SourceRaster raster;
    raster.transform = &job.transform;
    raster.x0 = world.upperLeftX;
    raster.px = world.pixelSizeX;
    raster.y0 = world.upperLeftY;
    raster.py = world.pixelSizeY;
    raster.width = width.value;
    raster.height = height.value;
    const uint64_t layoutBytes = bilevel ? (sourceRowBits + 7) / 8 : static_cast<uint64_t>(width.value) * samples;
    raster.rowBytes = static_cast<size_t>(std::max<uint64_t>(TIFFScanlineSize64(in), layoutBytes));

    TiffReader reader;
    reader.tif = in;
    reader.messages = &inMessages;
    BilevelPainter bilevelPainter;
    bilevelPainter.target = &image;
    bilevelPainter.blackIsZero = photometric.value == PHOTOMETRIC_MINISBLACK;
    bilevelPainter.drawsNothing = photometric.value == PHOTOMETRIC_RGB;
    BytePainter bytePainter(image, samples, static_cast<size_t>(layoutBytes), 3);
    {
        ProgressPhase move(owner, kTitle, "Transformieren...", height.value);
        PixelPainter& painter = bilevel ? static_cast<PixelPainter&>(bilevelPainter) : bytePainter;
        if (!MoveRaster(raster, grid, reader, painter, move, why)) {
            NoteProblem(source, 0, why);
            return 1;
        }
    }

    const auto subfileType = ReadTag<uint32_t>(in, TIFFTAG_SUBFILETYPE);
    const auto compression = ReadTag<uint16_t>(in, TIFFTAG_COMPRESSION);
    const auto fillOrder = ReadTag<uint16_t>(in, TIFFTAG_FILLORDER);
    const bool rowsPerStrip = NamesRowsPerStrip(source);
    // The fax options exist only with their own compression.
    const auto group3 = compression.value == COMPRESSION_CCITTFAX3 ? ReadTag<uint32_t>(in, TIFFTAG_GROUP3OPTIONS)
                                                                   : Tag<uint32_t>();
    const auto group4 = compression.value == COMPRESSION_CCITTFAX4 ? ReadTag<uint32_t>(in, TIFFTAG_GROUP4OPTIONS)
                                                                   : Tag<uint32_t>();
    const auto artist = ReadTag<const char*>(in, TIFFTAG_ARTIST);
    const auto host = ReadTag<const char*>(in, TIFFTAG_HOSTCOMPUTER);

    if (subfileType.present) TIFFSetField(out, TIFFTAG_SUBFILETYPE, subfileType.value);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(columns));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits.value);
    if (compression.present) TIFFSetField(out, TIFFTAG_COMPRESSION, compression.value);
    const uint16_t scheme = compression.present ? compression.value : COMPRESSION_NONE;
    if (scheme != COMPRESSION_NONE && scheme != COMPRESSION_CCITTFAX3 && scheme != COMPRESSION_CCITTFAX4) {
        NoteProblem(source, 0, FormatC("compression %u is not supported (only none, CCITT Group 3 and 4)", scheme));
        ShowMessage(kTiffCompressionMessage, "Fehler", MessageKind::Error);
        return 1;
    }
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric.value);
    if (fillOrder.present) TIFFSetField(out, TIFFTAG_FILLORDER, fillOrder.value);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (rowsPerStrip) TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1u);
    TIFFSetField(out, TIFFTAG_XRESOLUTION, xResolution.value);
    TIFFSetField(out, TIFFTAG_YRESOLUTION, yResolution.value);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar);
    if (group3.present) TIFFSetField(out, TIFFTAG_GROUP3OPTIONS, group3.value);
    if (group4.present) TIFFSetField(out, TIFFTAG_GROUP4OPTIONS, group4.value);
    if (artist.present) TIFFSetField(out, TIFFTAG_ARTIST, artist.value);
    if (host.present) TIFFSetField(out, TIFFTAG_HOSTCOMPUTER, host.value);

    // libtiff buffers a whole strip before writing it; a target of one huge strip (the
    // default layout when the source names no RowsPerStrip) is written through a
    // smaller buffer instead, so that the image is held in memory only once.
    constexpr tmsize_t kWriteBuffer = 1 << 20;
    if (TIFFStripSize64(out) > static_cast<uint64_t>(kWriteBuffer)) TIFFWriteBufferSetup(out, nullptr, kWriteBuffer);
    for (uint32_t r = 0; r < image.Rows(); ++r) {
        if (TIFFWriteScanline(out, image.Row(r), r, 0) < 1) {
            NoteProblem(target, 0, WithLibraryText(FormatC("row %u of the image cannot be written", r + 1), outMessages));
            return 1;
        }
    }
    return 0;
}

}  // namespace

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
