#include "formats/raster/Jpeg.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cerrno>
#include <cstring>

// libjpeg's header needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <memory>

#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "core/io/Translate.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/RasterPipeline.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/WorldFile.h"

namespace mx {
namespace {

// An error manager whose fatal errors return to the transformer instead of ending the
// program, and whose warnings stay silent. While a source is decoded, every warning
// about corrupt data counts as fatal (libjpeg would go on with grey blocks and guesses):
// a damaged or truncated image is not moved as if it were whole. Only once every row has
// been read, a missing end marker is let pass.
struct JpegError {
    jpeg_error_mgr mgr;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    bool corruptIsFatal = false;
    bool endIsFatal = false;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

// Whether a warning says the data is damaged: libjpeg words all of these "Corrupt JPEG
// data", besides a premature end and broken scan parameters.
bool IsCorruptData(j_common_ptr cinfo) {
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_PROGRESSION) return true;
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    return std::strncmp(text, "Corrupt JPEG data", 17) == 0;
}

void EmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* e = reinterpret_cast<JpegError*>(cinfo->err);
    ++cinfo->err->num_warnings;
    if (!e->corruptIsFatal || !IsCorruptData(cinfo)) return;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF && !e->endIsFatal) return;
    ErrorExit(cinfo);
}

void OutputNothing(j_common_ptr) {}

jpeg_error_mgr* InitError(JpegError& e) {
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = ErrorExit;
    e.mgr.emit_message = EmitMessage;
    e.mgr.output_message = OutputNothing;
    e.message[0] = '\0';
    return &e.mgr;
}

// Runs one library call; false when it ended in a fatal error. The call must not leave
// objects with destructors between here and the library.
template <class Call>
bool Guarded(JpegError& e, Call&& call) {
    if (setjmp(e.jump) != 0) return false;
    call();
    return true;
}

// Both images and both codecs of one call; released on every way out.
struct JpegSession {
    FILE* in = nullptr;
    FILE* out = nullptr;
    jpeg_decompress_struct d{};
    jpeg_compress_struct c{};
    JpegError dError, cError;
    bool dCreated = false, cCreated = false;

    ~JpegSession() {
        if (cCreated) jpeg_destroy_compress(&c);
        if (dCreated) jpeg_destroy_decompress(&d);
        if (out) std::fclose(out);
        if (in) std::fclose(in);
    }
};

struct JpegReader : RowReader {
    JpegSession* s = nullptr;
    bool ReadRow(uint32_t row, uint8_t* buffer, std::string& why) override {
        JSAMPROW rows[1] = {buffer};
        JDIMENSION got = 0;
        if (!Guarded(s->dError, [&] { got = jpeg_read_scanlines(&s->d, rows, 1); })) {
            why = FormatC("row %u cannot be decoded: %s", row + 1, s->dError.message);
            return false;
        }
        if (got != 1) {
            why = FormatC("row %u cannot be decoded", row + 1);
            return false;
        }
        return true;
    }
};

// The APPn and COM segments of the source that the target carries too: all but the
// JFIF header and the Adobe colour-transform segment, which the encoder writes itself
// as its own settings require.
bool CopiesSegment(const jpeg_saved_marker_ptr m) {
    auto startsWith = [m](const char* tag, unsigned n) {
        return m->data_length >= n && std::memcmp(m->data, tag, n) == 0;
    };
    if (m->marker == JPEG_APP0 && startsWith("JFIF", 5)) return false;
    if (m->marker == JPEG_APP0 + 14 && startsWith("Adobe", 5)) return false;
    return true;
}


// JPEG for the raster pipeline: libjpeg's decoder and encoder through its stdio source
// and destination managers; the target has the source's components and colour space.
class JpegFormat : public RasterFormat {
public:
    // `headerOnly`: OpenSource() reads the header and no more (the size of the image for its
    // outline); the decoder is not started, which for a progressive image reads all of it.
    explicit JpegFormat(bool headerOnly = false) : headerOnly_(headerOnly) {}
    const char* WorldEnding() const override { return kJpegWorldEnding; }
    bool OpenSource(const std::string& path, RasterLayout& layout) override;
    bool CreateTarget(const std::string& path, const TargetGrid& grid, const WorldFile& world) override;
    // White: the first three bytes of every pixel (all of them for one or three
    // components; a fourth component stays 0).
    bool FillBackground(TargetImage& image, ProgressSink* owner) override {
        std::vector<uint8_t> pixel(components_, 0);
        std::fill(pixel.begin(), pixel.begin() + std::min<size_t>(components_, 3), uint8_t{0xFF});
        return FillWithPixel(image, pixel, owner);
    }
    RowReader& Reader() override { return reader_; }
    PixelPainter& Painter(TargetImage& image) override {
        painter_ = std::make_unique<BytePainter>(image, components_, static_cast<size_t>(width_) * components_);
        return *painter_;
    }
    bool WriteTarget(TargetImage& image, ProgressSink* owner) override;

private:
    bool ClaimedSizeFits();

    JpegSession s_;
    JpegReader reader_;
    std::unique_ptr<BytePainter> painter_;
    std::string source_, target_;
    uint32_t width_ = 0;
    size_t components_ = 0;
    bool headerOnly_ = false;
};

bool JpegFormat::OpenSource(const std::string& path, RasterLayout& layout) {
    source_ = path;
    s_.in = std::fopen(path.c_str(), "rb");
    if (!s_.in) return Fail(path, Tr("cannot be opened"));
    s_.d.err = InitError(s_.dError);
    if (!Guarded(s_.dError, [&] { jpeg_create_decompress(&s_.d); }))
        return Fail(path, std::string(Tr("JPEG decoder: ")) + s_.dError.message);
    s_.dCreated = true;
    if (!Guarded(s_.dError, [&] { jpeg_stdio_src(&s_.d, s_.in); }))
        return Fail(path, Tr("not enough memory for the JPEG codecs"));
    s_.dError.corruptIsFatal = true;
    s_.dError.endIsFatal = true;
    if (!Guarded(s_.dError, [&] {
            jpeg_save_markers(&s_.d, JPEG_COM, 0xFFFF);
            for (int n = 0; n < 16; ++n) jpeg_save_markers(&s_.d, JPEG_APP0 + n, 0xFFFF);
            jpeg_read_header(&s_.d, TRUE);
            jpeg_calc_output_dimensions(&s_.d);
        }))
        return Fail(path, std::string(Tr("not a readable JPEG image: ")) + s_.dError.message);
    if (!ClaimedSizeFits()) return false;
    if (headerOnly_) {
        layout.width = s_.d.output_width;
        layout.height = s_.d.output_height;
        return true;
    }
    if (!Guarded(s_.dError, [&] { jpeg_start_decompress(&s_.d); }))
        return Fail(path, std::string(Tr("not a readable JPEG image: ")) + s_.dError.message);
    width_ = s_.d.output_width;
    components_ = static_cast<size_t>(s_.d.output_components);
    layout.width = width_;
    layout.height = s_.d.output_height;
    layout.pixelBits = 8u * components_;
    layout.rowBytes = static_cast<size_t>(width_) * components_;
    reader_.s = &s_;
    return true;
}

// The claimed size, before the decoder sets up buffers for it: every 8 x 8 block of
// every component takes at least one bit of Huffman-coded data (arithmetic coding can
// pack blocks far tighter; it is only held to a much looser bound), and the target must
// fit the memory limit.
bool JpegFormat::ClaimedSizeFits() {
    const uint32_t width = s_.d.output_width;
    const uint32_t height = s_.d.output_height;
    std::string why;
    if (!PlausibleRasterSize(height, static_cast<uint64_t>(width) * static_cast<uint64_t>(s_.d.output_components),
                             RasterMemoryLimit(options), why))
        return Fail(source_, why);
    uint64_t blocks = 0;
    for (int ci = 0; ci < s_.d.num_components; ++ci)
        blocks += static_cast<uint64_t>(s_.d.comp_info[ci].width_in_blocks) * s_.d.comp_info[ci].height_in_blocks;
    struct stat st {};
    if (fstat(fileno(s_.in), &st) == 0 && st.st_size > 0) {
        const uint64_t bits = static_cast<uint64_t>(st.st_size) * 8u;
        const uint64_t perBit = s_.d.arith_code ? 4096u : 1u;
        if (blocks / perBit > bits)
            return Fail(source_, FormatC(Tr("the image claims %u x %u pixels (%llu blocks), more than the %lld "
                                            "bytes of the file can code"),
                                         width, height, static_cast<unsigned long long>(blocks),
                                         static_cast<long long>(st.st_size)));
    }
    // The decoder's own buffers (a progressive image keeps all its coefficients) stay
    // within the same limit.
    s_.d.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(RasterMemoryLimit(options), LONG_MAX));
    return true;
}

// Quality 100, baseline; the source's sample precision, density and segments.
bool JpegFormat::CreateTarget(const std::string& path, const TargetGrid& grid, const WorldFile&) {
    target_ = path;
    s_.out = std::fopen(path.c_str(), "wb");
    if (!s_.out) return Fail(path, FormatC(Tr("cannot be created (%s)"), std::strerror(errno)));
    s_.c.err = InitError(s_.cError);
    if (!Guarded(s_.cError, [&] { jpeg_create_compress(&s_.c); }))
        return Fail(path, std::string(Tr("JPEG encoder: ")) + s_.cError.message);
    s_.cCreated = true;
    if (!Guarded(s_.cError, [&] { jpeg_stdio_dest(&s_.c, s_.out); }))
        return Fail(source_, Tr("not enough memory for the JPEG codecs"));
    s_.c.image_width = static_cast<JDIMENSION>(grid.columns);
    s_.c.image_height = static_cast<JDIMENSION>(grid.rows);
    s_.c.input_components = s_.d.output_components;
    s_.c.in_color_space = s_.d.out_color_space;
    if (!Guarded(s_.cError, [&] {
            jpeg_set_defaults(&s_.c);
            jpeg_set_quality(&s_.c, 100, TRUE);
            s_.c.data_precision = s_.d.data_precision;
            s_.c.density_unit = s_.d.density_unit;
            s_.c.X_density = s_.d.X_density;
            s_.c.Y_density = s_.d.Y_density;
            jpeg_start_compress(&s_.c, TRUE);
            for (jpeg_saved_marker_ptr m = s_.d.marker_list; m; m = m->next)
                if (CopiesSegment(m)) jpeg_write_marker(&s_.c, m->marker, m->data, m->data_length);
        }))
        return Fail(path, std::string(Tr("the JPEG image cannot be started: ")) + s_.cError.message);
    return true;
}

bool JpegFormat::WriteTarget(TargetImage& image, ProgressSink* owner) {
    ProgressPhase write(owner, kRasterProgressTitle, TrMark("Writing..."), image.Rows());
    for (uint32_t r = 0; r < image.Rows(); ++r) {
        if (!write.Update(r)) return Fail(target_, Tr("stopped by the user"));
        JSAMPROW row[1] = {image.Row(r)};
        if (!Guarded(s_.cError, [&] { jpeg_write_scanlines(&s_.c, row, 1); }))
            return Fail(target_, FormatC(Tr("row %u cannot be written: %s"), r + 1, s_.cError.message));
    }
    if (!Guarded(s_.cError, [&] { jpeg_finish_compress(&s_.c); }))
        return Fail(target_, std::string(Tr("the JPEG image cannot be finished: ")) + s_.cError.message);
    const int closed = std::fclose(s_.out);
    s_.out = nullptr;
    if (closed != 0) return Fail(target_, Tr("the image could not be written completely"));
    s_.dError.endIsFatal = false;
    if (!Guarded(s_.dError, [&] { jpeg_finish_decompress(&s_.d); }))
        return Fail(source_, std::string(Tr("the JPEG data does not end properly: ")) + s_.dError.message);
    return true;
}

}  // namespace

Outcome OutlineJpeg(const Transformation& transform, const std::string& source, const FormatParams&) {
    JpegFormat format(true);
    return MoveRasterOutline(transform, source, format);
}

Outcome TransformJpeg(TransformJob& job) {
    JpegFormat format;
    return TransformRaster(job, format);
}

}  // namespace mx
