#include "formats/raster/Jpeg.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// libjpeg's header needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/WorldFile.h"

namespace mx {
namespace {

constexpr const char* kTitle = "Bitmap";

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

int Fail(const std::string& file, const std::string& why) {
    NoteProblem(file, 0, why);
    return 1;
}

}  // namespace

int TransformJpeg(TransformJob& job) {
    ProgressSink* owner = job.owner;
    const std::string& source = job.source;
    const std::string& target = job.target;
    JpegSession s;
    s.in = std::fopen(source.c_str(), "rb");
    if (!s.in) return Fail(source, "cannot be opened");
    s.out = std::fopen(target.c_str(), "wb");
    if (!s.out) return Fail(target, "cannot be created");

    s.d.err = InitError(s.dError);
    s.c.err = InitError(s.cError);
    if (!Guarded(s.dError, [&] { jpeg_create_decompress(&s.d); }))
        return Fail(source, std::string("JPEG decoder: ") + s.dError.message);
    s.dCreated = true;
    if (!Guarded(s.cError, [&] { jpeg_create_compress(&s.c); }))
        return Fail(target, std::string("JPEG encoder: ") + s.cError.message);
    s.cCreated = true;
    if (!Guarded(s.cError, [&] { jpeg_stdio_dest(&s.c, s.out); }) ||
        !Guarded(s.dError, [&] { jpeg_stdio_src(&s.d, s.in); }))
        return Fail(source, "not enough memory for the JPEG codecs");

    s.dError.corruptIsFatal = true;
    s.dError.endIsFatal = true;
    if (!Guarded(s.dError, [&] {
            jpeg_save_markers(&s.d, JPEG_COM, 0xFFFF);
            for (int n = 0; n < 16; ++n) jpeg_save_markers(&s.d, JPEG_APP0 + n, 0xFFFF);
            jpeg_read_header(&s.d, TRUE);
            jpeg_calc_output_dimensions(&s.d);
        }))
        return Fail(source, std::string("not a readable JPEG image: ") + s.dError.message);

    // The claimed size, before the decoder sets up buffers for it: every 8 x 8 block of
    // every component takes at least one bit of Huffman-coded data (arithmetic coding
    // can pack blocks far tighter; it is only held to a much looser bound), and the
    // target must fit the memory limit.
    std::string why;
    {
        const uint32_t width = s.d.output_width;
        const uint32_t height = s.d.output_height;
        if (!PlausibleRasterSize(height, static_cast<uint64_t>(width) * static_cast<uint64_t>(s.d.output_components),
                                 why))
            return Fail(source, why);
        uint64_t blocks = 0;
        for (int ci = 0; ci < s.d.num_components; ++ci)
            blocks += static_cast<uint64_t>(s.d.comp_info[ci].width_in_blocks) * s.d.comp_info[ci].height_in_blocks;
        struct stat st {};
        if (fstat(fileno(s.in), &st) == 0 && st.st_size > 0) {
            const uint64_t bits = static_cast<uint64_t>(st.st_size) * 8u;
            const uint64_t perBit = s.d.arith_code ? 4096u : 1u;
            if (blocks / perBit > bits)
                return Fail(source, FormatC("the image claims %u x %u pixels (%llu blocks), more than the %lld bytes of "
                                            "the file can code",
                                            width, height, static_cast<unsigned long long>(blocks),
                                            static_cast<long long>(st.st_size)));
        }
        // The decoder's own buffers (a progressive image keeps all its coefficients)
        // stay within the same limit.
        s.d.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(RasterMemoryLimit(), LONG_MAX));
    }
    if (!Guarded(s.dError, [&] { jpeg_start_decompress(&s.d); }))
        return Fail(source, std::string("not a readable JPEG image: ") + s.dError.message);

    WorldFile world;
    if (ReadWorldFile(FindWorldFile(source, kJpegWorldEnding), world) != 0) return 1;

    const uint32_t width = s.d.output_width;
    const uint32_t height = s.d.output_height;
    const size_t n = static_cast<size_t>(s.d.output_components);

    TargetGrid grid;
    if (ComputeTargetGrid(job.transform, world.upperLeftX, world.pixelSizeX, world.upperLeftY, world.pixelSizeY,
                          height, width, grid, &why) != 0)
        return Fail(source, why);
    if (grid.columns >= 1 && grid.rows >= 1 &&
        !TargetFitsMemory(static_cast<uint32_t>(grid.rows), static_cast<uint64_t>(grid.columns) * n, why))
        return Fail(source, why);
    WriteWorldFile(WorldFilePathFor(target, kJpegWorldEnding), WorldFile{world.pixelSizeX, world.pixelSizeY,
                                                                        grid.minX, grid.maxY});
    if (grid.columns < 1 || grid.rows < 1)
        return Fail(source, "the world file gives an empty target grid (a positive y pixel size?)");

    const auto columns = static_cast<uint32_t>(grid.columns);
    const auto rows = static_cast<uint32_t>(grid.rows);
    s.c.image_width = columns;
    s.c.image_height = rows;
    s.c.input_components = s.d.output_components;
    s.c.in_color_space = s.d.out_color_space;
    if (!Guarded(s.cError, [&] {
            jpeg_set_defaults(&s.c);
            jpeg_set_quality(&s.c, 100, TRUE);
            s.c.data_precision = s.d.data_precision;
            s.c.density_unit = s.d.density_unit;
            s.c.X_density = s.d.X_density;
            s.c.Y_density = s.d.Y_density;
            jpeg_start_compress(&s.c, TRUE);
            for (jpeg_saved_marker_ptr m = s.d.marker_list; m; m = m->next)
                if (CopiesSegment(m)) jpeg_write_marker(&s.c, m->marker, m->data, m->data_length);
        }))
        return Fail(target, std::string("the JPEG image cannot be started: ") + s.cError.message);

    TargetImage image;
    {
        ProgressPhase prepare(owner, kTitle, "Vorbereiten...", rows);
        if (!image.Allocate(rows, static_cast<uint64_t>(columns) * n, why)) return Fail(source, why);
        for (uint32_t r = 0; r < rows; ++r) prepare.Update(r);
    }
    {
        // White background: the first three bytes of every pixel (all of them for one
        // or three components; a fourth component stays 0).
        ProgressPhase fill(owner, kTitle, "Initialisieren...", rows);
        for (uint32_t r = 0; r < rows; ++r) {
            fill.Update(r);
            uint8_t* row = image.Row(r);
            if (n <= 3) {
                std::memset(row, 0xFF, image.RowBytes());
            } else {
                for (size_t p = 0; p < image.RowBytes(); p += n) std::memset(row + p, 0xFF, 3);
            }
        }
    }
    {
        SourceRaster raster;
        raster.transform = &job.transform;
        raster.x0 = world.upperLeftX;
        raster.px = world.pixelSizeX;
        raster.y0 = world.upperLeftY;
        raster.py = world.pixelSizeY;
        raster.width = width;
        raster.height = height;
        raster.rowBytes = static_cast<size_t>(width) * n;
        JpegReader reader;
        reader.s = &s;
        // Three bytes per pixel as a rule (for greyscale the pixel and its two right
        // neighbours); four-component pixels are copied whole.
        BytePainter painter(image, n, raster.rowBytes, n > 3 ? n : 3);
        ProgressPhase move(owner, kTitle, "Transformieren...", height);
        if (!MoveRaster(raster, grid, reader, painter, move, why)) return Fail(source, why);
    }

    ProgressPhase write(owner, kTitle, "Schreiben...", rows);
    for (uint32_t r = 0; r < rows; ++r) {
        if (!write.Update(r)) return Fail(target, "stopped by the user");
        JSAMPROW row[1] = {image.Row(r)};
        if (!Guarded(s.cError, [&] { jpeg_write_scanlines(&s.c, row, 1); }))
            return Fail(target, FormatC("row %u cannot be written: %s", r + 1, s.cError.message));
    }
    if (!Guarded(s.cError, [&] { jpeg_finish_compress(&s.c); }))
        return Fail(target, std::string("the JPEG image cannot be finished: ") + s.cError.message);
    const int closed = std::fclose(s.out);
    s.out = nullptr;
    if (closed != 0) return Fail(target, "the image could not be written completely");
    s.dError.endIsFatal = false;
    if (!Guarded(s.dError, [&] { jpeg_finish_decompress(&s.d); }))
        return Fail(source, std::string("the JPEG data does not end properly: ") + s.dError.message);
    return 0;
}

}  // namespace mx
