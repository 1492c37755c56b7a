#include "formats/raster/Png.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "core/io/TextFile.h"
#include "core/io/Translate.h"
#include "formats/raster/Painters.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/RasterPipeline.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/WorldFile.h"

namespace mx {
namespace {

// libpng's last error of one image; its warnings stay silent.
struct PngMessages {
    char text[256] = "";
};

[[noreturn]] void PngErrorExit(png_structp png, png_const_charp message) {
    auto* m = static_cast<PngMessages*>(png_get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Runs library calls on `png`; false when they ended in an error. The calls must not
// leave objects with destructors between here and the library.
template <class Call>
bool Guarded(png_structp png, Call&& call) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    call();
    return true;
}

// Both images and both codecs of one call; released on every way out.
struct PngSession {
    FILE* in = nullptr;
    FILE* out = nullptr;
    png_structp r = nullptr;
    png_infop ri = nullptr, re = nullptr;
    png_structp w = nullptr;
    png_infop wi = nullptr;
    PngMessages rMessages, wMessages;

    ~PngSession() {
        if (w) png_destroy_write_struct(&w, wi ? &wi : nullptr);
        if (r) png_destroy_read_struct(&r, ri ? &ri : nullptr, re ? &re : nullptr);
        if (out) std::fclose(out);
        if (in) std::fclose(in);
    }
};

// Rows in file order; an interlaced image is decoded whole at its first row, since its
// passes spread every row over the file.
struct PngReader : RowReader {
    PngSession* s = nullptr;
    bool interlaced = false;
    size_t rowBytes = 0;
    uint32_t height = 0;
    std::vector<uint8_t> whole;

    bool ReadRow(uint32_t row, uint8_t* buffer, std::string& why) override {
        if (interlaced) {
            if (row == 0 && !DecodeWhole(why)) return false;
            std::memcpy(buffer, whole.data() + static_cast<size_t>(row) * rowBytes, rowBytes);
            return true;
        }
        if (!Guarded(s->r, [&] { png_read_row(s->r, buffer, nullptr); })) {
            why = FormatC(Tr("row %u cannot be decoded: %s"), row + 1, s->rMessages.text);
            return false;
        }
        return true;
    }

private:
    bool DecodeWhole(std::string& why) {
        std::vector<png_bytep> rows;
        try {
            whole.assign(static_cast<size_t>(height) * rowBytes, 0);
            rows.resize(height);
        } catch (const std::bad_alloc&) {
            why = Tr("not enough memory for the interlaced source image");
            return false;
        }
        for (uint32_t i = 0; i < height; ++i) rows[i] = whole.data() + static_cast<size_t>(i) * rowBytes;
        if (!Guarded(s->r, [&] { png_read_image(s->r, rows.data()); })) {
            why = FormatC(Tr("the interlaced image cannot be decoded: %s"), s->rMessages.text);
            return false;
        }
        return true;
    }
};

enum class PngKind {
    Bilevel,  // 1-bit grey: only black pixels are drawn
    Packed,   // 2 or 4-bit grey, 1, 2 or 4-bit palette indices: every pixel moved
    Bytes,    // whole bytes per pixel: 8-bit palette, grey, grey and alpha, RGB, RGBA, 8 or 16 bits
};

// The chunks that say nothing about where the pixels lie, from the source's header
// (`from`, read by `r`) onto the target's: palette and transparency, colour space and
// gamma, significant bits, background, histogram, physical pixel size, suggested
// palettes, time, texts, calibration, Exif, and unknown chunks marked safe to copy. An
// image offset on a page (oFFs) is left out: it no longer fits the moved image.
void CopyChunks(png_structp r, png_infop from, png_structp w, png_infop to) {
    const png_uint_32 valid = png_get_valid(r, from, ~png_uint_32{0});
    if (valid & PNG_INFO_PLTE) {
        png_colorp palette = nullptr;
        int n = 0;
        if (png_get_PLTE(r, from, &palette, &n)) png_set_PLTE(w, to, palette, n);
    }
    if (valid & PNG_INFO_tRNS) {
        png_bytep alpha = nullptr;
        int n = 0;
        png_color_16p colour = nullptr;
        if (png_get_tRNS(r, from, &alpha, &n, &colour)) png_set_tRNS(w, to, alpha, n, colour);
    }
    if (valid & PNG_INFO_gAMA) {
        png_fixed_point g = 0;
        if (png_get_gAMA_fixed(r, from, &g)) png_set_gAMA_fixed(w, to, g);
    }
    if (valid & PNG_INFO_cHRM) {
        png_fixed_point v[8] = {};
        if (png_get_cHRM_fixed(r, from, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]))
            png_set_cHRM_fixed(w, to, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    }
    if (valid & PNG_INFO_sRGB) {
        int intent = 0;
        if (png_get_sRGB(r, from, &intent)) png_set_sRGB(w, to, intent);
    }
    if (valid & PNG_INFO_iCCP) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(r, from, &name, &compression, &profile, &length))
            png_set_iCCP(w, to, name, compression, profile, length);
    }
    if (valid & PNG_INFO_sBIT) {
        png_color_8p bits = nullptr;
        if (png_get_sBIT(r, from, &bits)) png_set_sBIT(w, to, bits);
    }
    if (valid & PNG_INFO_bKGD) {
        png_color_16p background = nullptr;
        if (png_get_bKGD(r, from, &background)) png_set_bKGD(w, to, background);
    }
    if (valid & PNG_INFO_hIST) {
        png_uint_16p histogram = nullptr;
        if (png_get_hIST(r, from, &histogram)) png_set_hIST(w, to, histogram);
    }
    if (valid & PNG_INFO_pHYs) {
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_pHYs(r, from, &x, &y, &unit)) png_set_pHYs(w, to, x, y, unit);
    }
    if (valid & PNG_INFO_sCAL) {
        int unit = 0;
        png_charp width = nullptr, height = nullptr;
        if (png_get_sCAL_s(r, from, &unit, &width, &height)) png_set_sCAL_s(w, to, unit, width, height);
    }
    if (valid & PNG_INFO_pCAL) {
        png_charp purpose = nullptr, units = nullptr;
        png_int_32 x0 = 0, x1 = 0;
        int type = 0, count = 0;
        png_charpp params = nullptr;
        if (png_get_pCAL(r, from, &purpose, &x0, &x1, &type, &count, &units, &params))
            png_set_pCAL(w, to, purpose, x0, x1, type, count, units, params);
    }
    if (valid & PNG_INFO_eXIf) {
        png_uint_32 n = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(r, from, &n, &exif)) png_set_eXIf_1(w, to, n, exif);
    }
    if (valid & PNG_INFO_tIME) {
        png_timep time = nullptr;
        if (png_get_tIME(r, from, &time)) png_set_tIME(w, to, time);
    }
    png_sPLT_tp palettes = nullptr;
    if (const int n = png_get_sPLT(r, from, &palettes); n > 0) png_set_sPLT(w, to, palettes, n);
    png_textp text = nullptr;
    int texts = 0;
    if (png_get_text(r, from, &text, &texts) > 0) png_set_text(w, to, text, texts);
    png_unknown_chunkp unknown = nullptr;
    if (const int n = png_get_unknown_chunks(r, from, &unknown); n > 0) png_set_unknown_chunks(w, to, unknown, n);
}

// PNG for the raster pipeline, through libpng; the target has the source's bit depth,
// colour type and chunks, written without interlacing.
class PngFormat : public RasterFormat {
public:
    const char* WorldEnding() const override { return kPngWorldEnding; }
    bool OpenSource(const std::string& path, RasterLayout& layout) override;
    bool CreateTarget(const std::string& path, const TargetGrid& grid, const WorldFile& world) override;
    bool FillBackground(TargetImage& image, ProgressSink* owner) override {
        return FillWithPixel(image, BackgroundPixel(), owner);
    }
    RowReader& Reader() override { return reader_; }
    PixelPainter& Painter(TargetImage& image) override;
    bool WriteTarget(TargetImage& image, ProgressSink* owner) override;

private:
    bool ClaimedSizeFits();
    std::vector<uint8_t> BackgroundPixel() const;
    uint8_t PaletteWhite() const;

    PngSession s_;
    PngReader reader_;
    BilevelPainter bilevel_;
    PackedPainter packed_;
    std::unique_ptr<BytePainter> bytes_;
    std::string source_, target_;
    png_uint_32 width_ = 0, height_ = 0;
    int bitDepth_ = 0, colourType_ = 0, interlace_ = 0;
    uint32_t pixelBits_ = 0;
    size_t rowBytes_ = 0;
    PngKind kind_ = PngKind::Bytes;
};

bool PngFormat::OpenSource(const std::string& path, RasterLayout& layout) {
    source_ = path;
    s_.in = OpenForReading(path);
    if (!s_.in) return Fail(path, Tr("cannot be opened"));
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, s_.in) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return Fail(path, Tr("not a PNG image (its first eight bytes are not the PNG signature)"));
    s_.r = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s_.rMessages, PngErrorExit, PngWarning);
    if (!s_.r) return Fail(path, Tr("not enough memory for the PNG codecs"));
    s_.ri = png_create_info_struct(s_.r);
    s_.re = png_create_info_struct(s_.r);
    if (!s_.ri || !s_.re) return Fail(path, Tr("not enough memory for the PNG codecs"));
    if (!Guarded(s_.r, [&] {
            png_init_io(s_.r, s_.in);
            png_set_sig_bytes(s_.r, sizeof signature);
            // Unknown chunks that PNG allows to copy into a changed image are kept.
            png_set_keep_unknown_chunks(s_.r, PNG_HANDLE_CHUNK_IF_SAFE, nullptr, 0);
            png_read_info(s_.r, s_.ri);
            png_get_IHDR(s_.r, s_.ri, &width_, &height_, &bitDepth_, &colourType_, &interlace_, nullptr, nullptr);
            if (interlace_ != PNG_INTERLACE_NONE) png_set_interlace_handling(s_.r);
            png_read_update_info(s_.r, s_.ri);
            rowBytes_ = png_get_rowbytes(s_.r, s_.ri);
            pixelBits_ = static_cast<uint32_t>(bitDepth_) * png_get_channels(s_.r, s_.ri);
        }))
        return Fail(path, std::string(Tr("not a readable PNG image: ")) + s_.rMessages.text);
    if (!ClaimedSizeFits()) return false;
    if (colourType_ == PNG_COLOR_TYPE_GRAY && bitDepth_ == 1) kind_ = PngKind::Bilevel;
    else if (bitDepth_ < 8) kind_ = PngKind::Packed;
    else kind_ = PngKind::Bytes;
    layout.width = width_;
    layout.height = height_;
    layout.pixelBits = pixelBits_;
    layout.rowBytes = rowBytes_;
    reader_.s = &s_;
    reader_.interlaced = interlace_ != PNG_INTERLACE_NONE;
    reader_.rowBytes = rowBytes_;
    reader_.height = height_;
    return true;
}

// The claimed size, before anything is set up for it: the target must fit the memory
// limit (an interlaced source is held whole besides), and deflate packs no more than
// 1032 bytes into one, so the file must be large enough for the rows it claims.
bool PngFormat::ClaimedSizeFits() {
    std::string why;
    const uint64_t limit = RasterMemoryLimit(options);
    if (!PlausibleRasterSize(height_, rowBytes_, limit, why)) return Fail(source_, why);
    if (interlace_ != PNG_INTERLACE_NONE && !TargetFitsMemory(height_, 2 * static_cast<uint64_t>(rowBytes_), limit, why))
        return Fail(source_, why);
    struct stat st {};
    if (fstat(fileno(s_.in), &st) == 0 && st.st_size > 0) {
        const uint64_t raw = static_cast<uint64_t>(height_) * (rowBytes_ + 1);
        if (raw / 1032 > static_cast<uint64_t>(st.st_size))
            return Fail(source_, FormatC(Tr("the image claims %u x %u pixels, more than the %lld bytes of the file "
                                            "can code"),
                                         static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                                         static_cast<long long>(st.st_size)));
    }
    return true;
}

bool PngFormat::CreateTarget(const std::string& path, const TargetGrid& grid, const WorldFile&) {
    target_ = path;
    s_.out = std::fopen(path.c_str(), "wb");
    if (!s_.out) return Fail(path, FormatC(Tr("cannot be created (%s)"), std::strerror(errno)));
    s_.w = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s_.wMessages, PngErrorExit, PngWarning);
    if (!s_.w) return Fail(path, Tr("not enough memory for the PNG codecs"));
    s_.wi = png_create_info_struct(s_.w);
    if (!s_.wi) return Fail(path, Tr("not enough memory for the PNG codecs"));
    if (!Guarded(s_.w, [&] {
            png_init_io(s_.w, s_.out);
            png_set_IHDR(s_.w, s_.wi, static_cast<png_uint_32>(grid.columns), static_cast<png_uint_32>(grid.rows),
                         bitDepth_, colourType_, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
            CopyChunks(s_.r, s_.ri, s_.w, s_.wi);
        }))
        return Fail(path, std::string(Tr("the PNG image cannot be started: ")) + s_.wMessages.text);
    return true;
}

// The palette entry a target cell that no pixel reaches shows: the one closest to white
// among the fully transparent entries when there are such, else among all (the lowest
// of equals).
uint8_t PngFormat::PaletteWhite() const {
    png_colorp palette = nullptr;
    int entries = 0;
    png_get_PLTE(s_.r, s_.ri, &palette, &entries);
    png_bytep alpha = nullptr;
    int alphas = 0;
    png_color_16p colour = nullptr;
    if (!(png_get_valid(s_.r, s_.ri, PNG_INFO_tRNS) && png_get_tRNS(s_.r, s_.ri, &alpha, &alphas, &colour)))
        alphas = 0;
    auto transparent = [&](int i) { return i < alphas && alpha[i] == 0; };
    bool anyTransparent = false;
    for (int i = 0; i < entries; ++i) anyTransparent = anyTransparent || transparent(i);
    int best = 0;
    double bestDistance = 1e300;
    for (int i = 0; i < entries; ++i) {
        if (anyTransparent && !transparent(i)) continue;
        const double dr = 255.0 - palette[i].red, dg = 255.0 - palette[i].green, db = 255.0 - palette[i].blue;
        const double d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

// White, transparent where the image has an alpha channel; for a palette the entry of
// PaletteWhite(). One pixel, or one byte of packed pixels.
std::vector<uint8_t> PngFormat::BackgroundPixel() const {
    if (colourType_ == PNG_COLOR_TYPE_PALETTE) {
        const uint8_t index = PaletteWhite();
        if (bitDepth_ == 8) return {index};
        uint8_t byte = 0;
        for (int shift = 0; shift < 8; shift += bitDepth_) byte = static_cast<uint8_t>(byte | index << shift);
        return {byte};
    }
    if (bitDepth_ < 8) return {0xFF};
    std::vector<uint8_t> pixel(pixelBits_ / 8, 0xFF);
    if (colourType_ & PNG_COLOR_MASK_ALPHA) std::fill(pixel.end() - bitDepth_ / 8, pixel.end(), uint8_t{0});
    return pixel;
}

PixelPainter& PngFormat::Painter(TargetImage& image) {
    switch (kind_) {
        case PngKind::Bilevel:
            bilevel_.target = &image;
            bilevel_.blackIsZero = true;  // grey 0 is black
            return bilevel_;
        case PngKind::Packed:
            packed_.target = &image;
            packed_.bits = static_cast<unsigned>(bitDepth_);
            return packed_;
        default:
            bytes_ = std::make_unique<BytePainter>(image, pixelBits_ / 8, rowBytes_);
            return *bytes_;
    }
}

bool PngFormat::WriteTarget(TargetImage& image, ProgressSink* owner) {
    // The source's end, with the chunks after its image data, which go after the
    // target's.
    if (!Guarded(s_.r, [&] { png_read_end(s_.r, s_.re); }))
        return Fail(source_, std::string(Tr("the PNG data does not end properly: ")) + s_.rMessages.text);
    if (!Guarded(s_.w, [&] { png_write_info(s_.w, s_.wi); }))
        return Fail(target_, std::string(Tr("the PNG image cannot be started: ")) + s_.wMessages.text);
    ProgressPhase write(owner, kRasterProgressTitle, TrMark("Writing..."), image.Rows());
    for (uint32_t r = 0; r < image.Rows(); ++r) {
        if (!write.Update(r)) return Fail(target_, Tr("stopped by the user"));
        if (!Guarded(s_.w, [&] { png_write_row(s_.w, image.Row(r)); }))
            return Fail(target_, FormatC(Tr("row %u cannot be written: %s"), r + 1, s_.wMessages.text));
    }
    if (!Guarded(s_.w, [&] {
            CopyChunks(s_.r, s_.re, s_.w, s_.wi);
            png_write_end(s_.w, s_.wi);
        }))
        return Fail(target_, std::string(Tr("the PNG image cannot be finished: ")) + s_.wMessages.text);
    const int flushed = std::fflush(s_.out);
    const int closed = std::fclose(s_.out);
    s_.out = nullptr;
    if (flushed != 0 || closed != 0) return Fail(target_, Tr("the image could not be written completely"));
    return true;
}

}  // namespace

Outcome OutlinePng(const Transformation& transform, const std::string& source, const FormatParams&) {
    PngFormat format;
    return MoveRasterOutline(transform, source, format);
}

Outcome TransformPng(TransformJob& job) {
    PngFormat format;
    return TransformRaster(job, format);
}

}  // namespace mx
