// Moved images without holes: every target cell inside the image holds a source pixel
// near its moved-back centre, every source pixel sits in the cell nearest its moved
// centre (or gave it up to a later one), and thin lines stay connected.
#include <gtest/gtest.h>
#include <proj.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/geo/GkStripTransform.h"
#include "core/geo/Transformation.h"
#include "core/io/Problem.h"
#include "formats/raster/Jpeg.h"
#include "formats/raster/RasterMapping.h"
#include "formats/raster/TargetGrid.h"
#include "formats/raster/Tiff.h"
#include "formats/raster/WorldFile.h"
#include "tests/raster/DatumGridFiles.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/TestSupport.h"

namespace mx {
namespace {

using test::Kept;
using test::Reason;

// Where an image lies and where it goes: a sheet near the eastern edge of strip 3 (140 km
// east of the 9 degree meridian) moved east, and as far west as strip 2 is used (85 km
// out, 4.3 degrees from its meridian), and one across the meridian, each moved east and
// west.
struct Place {
    const char* name;
    double x0, y0;
    int to;
};

constexpr Place kPlaces[] = {{"edgeToStrip4", 3640000.0, 5900000.0, 4},
                             {"edgeToStrip2", 3585000.0, 5900000.0, 2},
                             {"middleToStrip4", 3499400.0, 5600000.0, 4},
                             {"middleToStrip2", 3499400.0, 5600000.0, 2}};
constexpr double kPixel = 2.0;

// One pixel kind: how a uniform image of it is written and what its pixels hold.
struct Kind {
    const char* name;
    bool jpeg;
    uint16_t bits, samples, photometric;
    uint32_t value;  // of every pixel: samples packed from the first (8-bit) or the sample itself
};

const Kind kKinds[] = {
    {"bilevel", false, 1, 1, PHOTOMETRIC_MINISWHITE, 1},
    {"palette1", false, 1, 1, PHOTOMETRIC_PALETTE, 1},
    {"palette2", false, 2, 1, PHOTOMETRIC_PALETTE, 1},
    {"palette4", false, 4, 1, PHOTOMETRIC_PALETTE, 1},
    {"palette8", false, 8, 1, PHOTOMETRIC_PALETTE, 1},
    {"grey8", false, 8, 1, PHOTOMETRIC_MINISBLACK, 90},
    {"grey16", false, 16, 1, PHOTOMETRIC_MINISBLACK, 1234},
    {"greyAlpha", false, 8, 2, PHOTOMETRIC_MINISBLACK, 0x5AFF},
    {"rgb", false, 8, 3, PHOTOMETRIC_RGB, 0x285AA0},
    {"rgba", false, 8, 4, PHOTOMETRIC_RGB, 0x285AA0FF},
    {"jpegGrey", true, 8, 1, PHOTOMETRIC_MINISBLACK, 90},
    {"jpegRgb", true, 8, 3, PHOTOMETRIC_RGB, 0x285AA0},
};

// Sample s of a packed value of `samples` 8-bit samples.
uint8_t SampleOf(uint32_t value, uint16_t samples, uint32_t s) {
    return static_cast<uint8_t>(value >> (8 * (samples - 1 - s)));
}

// A TIFF of one kind whose pixel (c, r) holds value(c, r); palettes have white at index
// 0, alpha is unassociated.
void WriteKindTiff(const std::string& path, const Kind& k, uint32_t width, uint32_t height,
                   const std::function<uint32_t(uint32_t, uint32_t)>& value) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (k.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> red(1u << k.bits, 20000), green(1u << k.bits, 30000), blue(1u << k.bits, 40000);
        red[0] = green[0] = blue[0] = 65535;
        TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (k.samples == 2 || k.samples == 4) {
        uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<uint8_t> row((static_cast<size_t>(width) * k.samples * k.bits + 7) / 8);
    for (uint32_t r = 0; r < height; ++r) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t c = 0; c < width; ++c) {
            const uint32_t v = value(c, r);
            if (k.bits < 8) {
                const size_t bit = static_cast<size_t>(c) * k.bits;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - k.bits - bit % 8));
            } else if (k.bits == 16) {
                const auto v16 = static_cast<uint16_t>(v);
                std::memcpy(&row[2 * c], &v16, 2);
            } else {
                for (uint32_t s = 0; s < k.samples; ++s) row[c * k.samples + s] = SampleOf(v, k.samples, s);
            }
        }
        ASSERT_GE(TIFFWriteScanline(t, row.data(), r, 0), 1);
    }
    TIFFClose(t);
}

// The value of target pixel (c, r), packed as the kind packs it.
uint32_t PixelValue(const test::Raster& t, const Kind& k, uint32_t c, uint32_t r) {
    if (k.bits < 8) {
        const size_t bit = static_cast<size_t>(c) * k.bits;
        return (t.rows[r][bit / 8] >> (8 - k.bits - bit % 8)) & ((1u << k.bits) - 1);
    }
    if (k.bits == 16) {
        uint16_t v = 0;
        std::memcpy(&v, &t.rows[r][2 * c], 2);
        return v;
    }
    uint32_t v = 0;
    for (uint32_t s = 0; s < k.samples; ++s) v = v << 8 | t.Byte(c, r, s);
    return v;
}

// Whether target pixel (c, r) shows the image's value (JPEG: within its coding error).
bool ShowsImage(const test::Raster& t, const Kind& k, uint32_t c, uint32_t r) {
    if (!k.jpeg) return PixelValue(t, k, c, r) == k.value;
    for (uint32_t s = 0; s < k.samples; ++s)
        if (std::abs(t.Byte(c, r, s) - SampleOf(k.value, k.samples, s)) > 12) return false;
    return true;
}

struct KindAndPlace {
    Kind kind;
    Place place;
};

std::vector<KindAndPlace> AllKindsAndPlaces() {
    std::vector<KindAndPlace> all;
    for (const Kind& k : kKinds)
        for (const Place& p : kPlaces) all.push_back({k, p});
    return all;
}

class UniformImages : public ::testing::TestWithParam<KindAndPlace> {
protected:
    test::TempDir dir;
};

// An image of this kind whose every pixel has the kind's value.
void WriteUniformImage(const std::string& source, const Kind& k, uint32_t width, uint32_t height) {
    if (k.jpeg) {
        test::JpegSpec spec;
        spec.width = width;
        spec.height = height;
        spec.components = k.samples;
        spec.pixel = [&k](uint32_t, uint32_t, uint32_t s) { return SampleOf(k.value, k.samples, s); };
        test::WriteJpeg(source, spec);
    } else {
        WriteKindTiff(source, k, width, height, [&k](uint32_t, uint32_t) { return k.value; });
    }
}

// No cell that is not the image's has four neighbours that are: no holes, whatever the
// kind of pixel.
TEST_P(UniformImages, HaveNoHoles) {
    const Kind& k = GetParam().kind;
    const Place& p = GetParam().place;
    const uint32_t width = 600, height = 400;
    const std::string source = dir.File(k.jpeg ? "quelle.jpg" : "quelle.tif");
    const std::string target = dir.File(k.jpeg ? "ziel.jpg" : "ziel.tif");
    test::Raster out;
    WriteUniformImage(source, k, width, height);
    test::WriteWorld(WorldFilePathFor(source, k.jpeg ? kJpegWorldEnding : kTiffWorldEnding), kPixel, -kPixel, p.x0,
                     p.y0);
    ASSERT_EQ(Kept(test::RunTransform(k.jpeg ? TransformJpeg : TransformTiff, nullptr, source, target, 9.0, p.to * 3.0)),
              0)
        << Reason();
    if (k.jpeg) {
        test::JpegImage image;
        ASSERT_TRUE(test::ReadJpeg(target, image));
        out = image.raster;
    } else {
        ASSERT_TRUE(test::ReadTiff(target, out));
    }
    ASSERT_GT(out.width, width);
    ASSERT_GT(out.height, height);
    size_t holes = 0, image = 0;
    for (uint32_t r = 1; r + 1 < out.height; ++r)
        for (uint32_t c = 1; c + 1 < out.width; ++c) {
            if (ShowsImage(out, k, c, r)) {
                ++image;
                continue;
            }
            if (ShowsImage(out, k, c - 1, r) && ShowsImage(out, k, c + 1, r) && ShowsImage(out, k, c, r - 1) &&
                ShowsImage(out, k, c, r + 1)) {
                ADD_FAILURE_AT(__FILE__, __LINE__) << "hole at " << c << ", " << r;
                if (++holes > 5) return;
            }
        }
    EXPECT_GT(image, size_t{width} * height * 99 / 100);
    // The cells outside the turned image stay background.
    EXPECT_FALSE(ShowsImage(out, k, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(KindsAndPlaces, UniformImages, ::testing::ValuesIn(AllKindsAndPlaces()),
                         [](const auto& info) {
                             return std::string(info.param.kind.name) + "_" + info.param.place.name;
                         });

// A move between two systems as PROJ computes it, for whole arrays of points: between
// strips, or to, from and between UTM zones through BeTA2007.
class ProjMove {
public:
    ProjMove(const CoordSystem& from, const CoordSystem& to) {
        ctx_ = proj_context_create();
        std::string def = "+proj=pipeline +step +inv " + Projection(from);
        if (from.IsGk() != to.IsGk())
            def += std::string(" +step ") + (from.IsGk() ? "" : "+inv ") + "+proj=hgridshift +grids=BETA2007.gsb";
        def += " +step " + Projection(to);
        pj_ = proj_create(ctx_, def.c_str());
    }
    ProjMove(int from, int to) : ProjMove(CoordSystem::Gk(from), CoordSystem::Gk(to)) {}
    ~ProjMove() {
        proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    bool Ok() const { return pj_ != nullptr; }
    void Move(std::vector<double>& x, std::vector<double>& y) const {
        proj_trans_generic(pj_, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double), y.size(),
                           nullptr, 0, 0, nullptr, 0, 0);
    }

private:
    static std::string Projection(const CoordSystem& s) {
        char def[200];
        if (s.IsGk())
            std::snprintf(def, sizeof def, "+proj=tmerc +ellps=bessel +lon_0=%d +x_0=%d +k=1", s.zone * 3,
                          s.zone * 1000000 + 500000);
        else
            std::snprintf(def, sizeof def, "+proj=tmerc +ellps=GRS80 +lon_0=%d +x_0=%.0f +k=0.9996",
                          s.zone * 6 - 183, s.FalseEasting());
        return def;
    }

    PJ_CONTEXT* ctx_ = nullptr;
    PJ* pj_ = nullptr;
};

// Whether the coordinate v (in pixels) lies within `tolerance` of a cell border k + 0.5.
bool NearBorder(double v, double tolerance) {
    return std::fabs(v - std::floor(v) - 0.5) < tolerance;
}

class CodedImages : public ::testing::TestWithParam<Place> {
protected:
    test::TempDir dir;
};

// Moves `source` to `target` from `from` to `to` (the datum shift grid BeTA2007).
// Moves `source` to `target` from one system to the other; the outcome is also kept for Reason().
Outcome RunMove(TransformFn transformer, const std::string& source, const std::string& target,
                const CoordSystem& from, const CoordSystem& to, const std::string& datumGrid = "",
                const RasterOptions& raster = RasterOptions(), RasterFigures* figures = nullptr) {
    std::string why;
    const auto t = Transformation::Make(from, to, datumGrid, why);
    if (!t) return Kept(Problem{source, 0, why});
    TransformJob job{*t, source, target, {}, nullptr, 0, raster, {}};
    Outcome out = Kept(transformer(job));
    if (figures) *figures = job.rasterFigures;
    return out;
}

// Column in red and the high half of blue, row in green and the low half.
uint32_t CodeOf(uint32_t c, uint32_t r) { return (c & 255) << 16 | (r & 255) << 8 | (c >> 8) << 4 | r >> 8; }
void DecodeOf(uint32_t v, uint32_t& c, uint32_t& r) {
    c = (v >> 16) | ((v >> 4) & 15) << 8;
    r = ((v >> 8) & 255) | (v & 15) << 8;
}

// An RGB image whose every pixel holds its own position, moved and checked cell by cell
// against PROJ: the cells inside the image hold a pixel within one pixel of the one
// nearest their moved-back centre, the cells outside hold the background, and every
// pixel lies in the cell nearest its moved centre unless a later pixel took that cell.
// Between systems of one meridian (strip 3 and UTM zone 32) the image hardly turns, and
// every cell may hold the pixel nearest its centre.
void CheckCodedImage(const test::TempDir& dir, const CoordSystem& from, const CoordSystem& to, double x0,
                     double y0) {
    const bool turns = from.CentralMeridian() != to.CentralMeridian();
    const struct {
        double x0, y0;
    } p{x0, y0};
    const uint32_t width = 600, height = 400;
    const Kind rgb = kKinds[8];
    ASSERT_STREQ(rgb.name, "rgb");
    const auto decode = DecodeOf;
    const std::string source = dir.File("quelle.tif"), target = dir.File("ziel.tif");
    WriteKindTiff(source, rgb, width, height, CodeOf);
    test::WriteWorld(WorldFilePathFor(source, kTiffWorldEnding), kPixel, -kPixel, p.x0, p.y0);
    ASSERT_EQ(RunMove(TransformTiff, source, target, from, to), 0) << Reason();
    WorldFile w;
    ASSERT_EQ(ReadWorldFile(WorldFilePathFor(target, kTiffWorldEnding), w), 0);
    test::Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    constexpr uint32_t kBackground = 0xFFFFFF;
    constexpr double kTolerance = 1e-3;  // pixels: PROJ and the series, the world file's decimals

    // Every cell's centre moved back.
    ProjMove back(to, from), forward(from, to);
    ASSERT_TRUE(back.Ok() && forward.Ok());
    std::vector<double> x, y;
    for (uint32_t r = 0; r < out.height; ++r)
        for (uint32_t c = 0; c < out.width; ++c) {
            x.push_back(w.upperLeftX + c * w.pixelSizeX);
            y.push_back(w.upperLeftY + r * w.pixelSizeY);
        }
    back.Move(x, y);
    size_t filled = 0;
    for (uint32_t r = 0, i = 0; r < out.height; ++r)
        for (uint32_t c = 0; c < out.width; ++c, ++i) {
            const double sc = (x[i] - p.x0) / kPixel, sr = (p.y0 - y[i]) / kPixel;
            const bool inside = sc > -0.5 + kTolerance && sc < width - 0.5 - kTolerance &&
                                sr > -0.5 + kTolerance && sr < height - 0.5 - kTolerance;
            const uint32_t v = PixelValue(out, rgb, c, r);
            if (v == kBackground) {
                ASSERT_FALSE(inside) << "background cell " << c << ", " << r << " lies inside the image";
                continue;
            }
            // A cell just outside may hold a pixel of the edge that landed in it.
            const double nc = std::clamp(std::floor(sc + 0.5), 0.0, width - 1.0);
            const double nr = std::clamp(std::floor(sr + 0.5), 0.0, height - 1.0);
            uint32_t pc = 0, pr = 0;
            decode(v, pc, pr);
            ASSERT_LE(std::fabs(pc - nc), 1.0) << "cell " << c << ", " << r;
            ASSERT_LE(std::fabs(pr - nr), 1.0) << "cell " << c << ", " << r;
            filled += pc != nc || pr != nr;
        }
    if (turns) {
        EXPECT_GT(filled, 0u);  // most cells hold the nearest pixel itself, but not all
    }

    // Every pixel moved forward.
    x.clear();
    y.clear();
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            x.push_back(p.x0 + c * kPixel);
            y.push_back(p.y0 - r * kPixel);
        }
    forward.Move(x, y);
    for (uint32_t r = 0, i = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c, ++i) {
            const double u = (x[i] - w.upperLeftX) / w.pixelSizeX, v = (w.upperLeftY - y[i]) / -w.pixelSizeY;
            if (NearBorder(u, kTolerance) || NearBorder(v, kTolerance)) continue;  // either cell would do
            const auto tc = static_cast<uint32_t>(std::floor(u + 0.5)), tr = static_cast<uint32_t>(std::floor(v + 0.5));
            ASSERT_LT(tc, out.width);
            ASSERT_LT(tr, out.height);
            uint32_t pc = 0, pr = 0;
            decode(PixelValue(out, rgb, tc, tr), pc, pr);
            ASSERT_TRUE((pr == r && pc == c) || pr > r || (pr == r && pc > c))
                << "pixel " << c << ", " << r << " should be in cell " << tc << ", " << tr << ", which holds " << pc
                << ", " << pr;
        }
}

TEST_P(CodedImages, PixelsSitWhereProjPutsThem) {
    const Place& p = GetParam();
    CheckCodedImage(dir, CoordSystem::Gk(3), CoordSystem::Gk(p.to), p.x0, p.y0);
}

INSTANTIATE_TEST_SUITE_P(Places, CodedImages, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Moves to, from and between UTM zones, each at a place of its own.
struct UtmPlace {
    const char* name;
    CoordSystem from, to;
    double x0, y0;
};

const UtmPlace kUtmPlaces[] = {
    {"gk3ToUtm32", CoordSystem::Gk(3), CoordSystem::Utm(32), 3640000.0, 5900000.0},
    {"gk3ToUtm32ZoneInFront", CoordSystem::Gk(3), CoordSystem::Utm(32, true), 3499400.0, 5600000.0},
    {"gk2ToUtm32", CoordSystem::Gk(2), CoordSystem::Utm(32), 2580000.0, 5500000.0},
    {"gk4ToUtm33", CoordSystem::Gk(4), CoordSystem::Utm(33), 4450000.0, 5700000.0},
    {"utm32ToGk3", CoordSystem::Utm(32), CoordSystem::Gk(3), 560000.0, 5700000.0},
    {"utm32ZoneInFrontToGk4", CoordSystem::Utm(32, true), CoordSystem::Gk(4), 32640000.0, 5800000.0},
    {"utm32ToUtm33", CoordSystem::Utm(32), CoordSystem::Utm(33), 700000.0, 5800000.0},
    {"utm33ToUtm32", CoordSystem::Utm(33), CoordSystem::Utm(32), 300000.0, 5600000.0},
};

class UtmCodedImages : public ::testing::TestWithParam<UtmPlace> {
protected:
    test::TempDir dir;
};

TEST_P(UtmCodedImages, PixelsSitWhereProjPutsThem) {
    const UtmPlace& p = GetParam();
    CheckCodedImage(dir, p.from, p.to, p.x0, p.y0);
}

INSTANTIATE_TEST_SUITE_P(Moves, UtmCodedImages, ::testing::ValuesIn(kUtmPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Uniform images moved to, from and between UTM zones, where they turn: no cell that is
// not the image's has four neighbours that are.
TEST(UtmUniformImages, HaveNoHoles) {
    const Kind kinds[] = {kKinds[0], kKinds[8], kKinds[11]};
    for (const Kind& k : kinds)
        for (const UtmPlace& p : kUtmPlaces) {
            if (p.from.CentralMeridian() == p.to.CentralMeridian()) continue;
            SCOPED_TRACE(std::string(k.name) + " " + p.name);
            test::TempDir dir;
            const uint32_t width = 500, height = 300;
            const std::string source = dir.File(k.jpeg ? "quelle.jpg" : "quelle.tif");
            const std::string target = dir.File(k.jpeg ? "ziel.jpg" : "ziel.tif");
            WriteUniformImage(source, k, width, height);
            test::WriteWorld(WorldFilePathFor(source, k.jpeg ? kJpegWorldEnding : kTiffWorldEnding), kPixel, -kPixel,
                             p.x0, p.y0);
            RasterFigures figures;
            ASSERT_EQ(RunMove(k.jpeg ? TransformJpeg : TransformTiff, source, target, p.from, p.to, "", {}, &figures), 0)
                << Reason();
            EXPECT_GT(figures.filled, 0u);
            test::Raster out;
            if (k.jpeg) {
                test::JpegImage image;
                ASSERT_TRUE(test::ReadJpeg(target, image));
                out = image.raster;
            } else {
                ASSERT_TRUE(test::ReadTiff(target, out));
            }
            size_t image = 0, holes = 0;
            for (uint32_t r = 1; r + 1 < out.height; ++r)
                for (uint32_t c = 1; c + 1 < out.width; ++c) {
                    if (ShowsImage(out, k, c, r)) {
                        ++image;
                    } else if (ShowsImage(out, k, c - 1, r) && ShowsImage(out, k, c + 1, r) &&
                               ShowsImage(out, k, c, r - 1) && ShowsImage(out, k, c, r + 1)) {
                        ADD_FAILURE() << "hole at " << c << ", " << r;
                        if (++holes > 5) return;
                    }
                }
            // UTM's scale of 0.9996 shrinks the image by about 0.1 % of its pixels.
            EXPECT_GT(image, size_t{width} * height * 98 / 100);
            EXPECT_FALSE(ShowsImage(out, k, 0, 0));
        }
}

// An image the datum shift grid does not cover (its lower part south of 47 degrees) is
// refused naming the grid and a point, before anything is written.
TEST(UtmImagesOutsideTheGrid, AreRefusedBeforeAnythingIsWritten) {
    test::TempDir dir;
    for (const bool jpeg : {false, true}) {
        const std::string source = dir.File(jpeg ? "sued.jpg" : "sued.tif");
        const std::string target = dir.File(jpeg ? "ziel.jpg" : "ziel.tif");
        if (jpeg) {
            test::JpegSpec spec;
            spec.width = 200;
            spec.height = 100;
            test::WriteJpeg(source, spec);
        } else {
            WriteKindTiff(source, kKinds[8], 200, 100, [](uint32_t, uint32_t) { return 0x102030u; });
        }
        // Rows from 5,220 km down to 5,200 km: about 46.9 to 47.1 degrees north.
        test::WriteWorld(WorldFilePathFor(source, jpeg ? kJpegWorldEnding : kTiffWorldEnding), 200.0, -200.0,
                         3500000.0, 5220000.0);
        EXPECT_EQ(RunMove(jpeg ? TransformJpeg : TransformTiff, source, target, CoordSystem::Gk(3),
                          CoordSystem::Utm(32)),
                  1);
        EXPECT_NE(Reason().find("BETA2007.gsb"), std::string::npos) << Reason();
        EXPECT_NE(Reason().find("Hochwert 52"), std::string::npos) << Reason();
        EXPECT_FALSE(test::FileExists(target));
        EXPECT_FALSE(test::FileExists(WorldFilePathFor(target, jpeg ? kJpegWorldEnding : kTiffWorldEnding)));
    }
}

// Every pixel the mapping uses must have a shift, in both modes. A datum grid that
// covers the image but not every corner of the turned target: the cells outside the
// image need none, and both modes give the same bytes. A grid of subgrids around a hole
// inside the image: refused naming the pixel and the grid, nothing written.
TEST(UtmImagesOnPartlyCoveringGrids, NeedAShiftForEveryPixel) {
    test::TempDir dir;
    const uint32_t width = 200, height = 200;
    const double x0 = 4450001.0, y0 = 5503999.0;  // upper-left pixel centre, 20 m pixels
    const std::string source = dir.File("gk.tif");
    WriteKindTiff(source, kKinds[8], width, height, CodeOf);
    test::WriteWorld(WorldFilePathFor(source, kTiffWorldEnding), 20.0, -20.0, x0, y0);
    const std::array<double, 4> e = test::StripExtent(4, x0 - 10, y0 + 10 - height * 20.0, width * 20.0, height * 20.0);
    const double margin = 0.3 / 3600;
    test::WriteFileBytes(dir.File("tight.gsb"),
                         test::ZeroShiftGrid({{e[0] - margin, e[1] - margin, e[2] + margin, e[3] + margin}}, 0.5));
    const double midX = 0.5 * (e[0] + e[2]), midY = 0.5 * (e[1] + e[3]), h = 0.003, o = 0.01;
    test::WriteFileBytes(dir.File("gap.gsb"), test::ZeroShiftGrid({{e[0] - o, e[1] - o, midX - h, e[3] + o},
                                                                   {midX + h, e[1] - o, e[2] + o, e[3] + o},
                                                                   {midX - h, e[1] - o, midX + h, midY - h},
                                                                   {midX - h, midY + h, midX + h, e[3] + o}},
                                                                  0.5));
    std::string images[2];
    for (int exact = 0; exact < 2; ++exact) {
        RasterOptions raster;
        raster.exact = exact == 1;
        const std::string target = dir.File("utm" + std::to_string(exact) + ".tif");
        EXPECT_EQ(RunMove(TransformTiff, source, target, CoordSystem::Gk(4), CoordSystem::Utm(32), dir.File("tight.gsb"),
                          raster),
                  0)
            << Reason();
        images[exact] = test::ReadFileBytes(target);
        const std::string refused = dir.File("gap" + std::to_string(exact) + ".tif");
        EXPECT_EQ(RunMove(TransformTiff, source, refused, CoordSystem::Gk(4), CoordSystem::Utm(32), dir.File("gap.gsb"),
                          raster),
                  1);
        EXPECT_NE(Reason().find("gap.gsb"), std::string::npos) << Reason();
        EXPECT_NE(Reason().find("pixel at"), std::string::npos) << Reason();
        EXPECT_FALSE(test::FileExists(refused) && !test::ReadFileBytes(refused).empty());
        EXPECT_FALSE(test::FileExists(WorldFilePathFor(refused, kTiffWorldEnding)));
    }
    EXPECT_FALSE(images[0].empty());
    EXPECT_EQ(images[0], images[1]);
}

// Strip 3 to UTM zone 32 and back: nearly every cell of the image holds the pixel that
// was there (a cell may take a neighbour where a pixel went to the next cell twice).
TEST(UtmRoundTrip, BringsThePixelsBack) {
    test::TempDir dir;
    const uint32_t width = 500, height = 300;
    const double x0 = 3570000.0, y0 = 5650000.0;
    const Kind rgb = kKinds[8];
    const std::string source = dir.File("gk.tif"), utm = dir.File("utm.tif"), back = dir.File("zurueck.tif");
    WriteKindTiff(source, rgb, width, height, CodeOf);
    test::WriteWorld(WorldFilePathFor(source, kTiffWorldEnding), kPixel, -kPixel, x0, y0);
    ASSERT_EQ(RunMove(TransformTiff, source, utm, CoordSystem::Gk(3), CoordSystem::Utm(32)), 0) << Reason();
    ASSERT_EQ(RunMove(TransformTiff, utm, back, CoordSystem::Utm(32), CoordSystem::Gk(3)), 0) << Reason();
    WorldFile w;
    ASSERT_EQ(ReadWorldFile(WorldFilePathFor(back, kTiffWorldEnding), w), 0);
    test::Raster out;
    ASSERT_TRUE(test::ReadTiff(back, out));
    // The grid of the result is the source's, shifted by whole cells up to rounding.
    const double dc = (x0 - w.upperLeftX) / kPixel, dr = (w.upperLeftY - y0) / kPixel;
    ASSERT_NEAR(dc, std::round(dc), 0.01);
    ASSERT_NEAR(dr, std::round(dr), 0.01);
    const auto oc = static_cast<int64_t>(std::lround(dc)), orow = static_cast<int64_t>(std::lround(dr));
    size_t same = 0;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c) {
            const int64_t tc = c + oc, tr = r + orow;
            ASSERT_TRUE(tc >= 0 && tr >= 0 && tc < out.width && tr < out.height);
            uint32_t pc = 0, pr = 0;
            DecodeOf(PixelValue(out, rgb, static_cast<uint32_t>(tc), static_cast<uint32_t>(tr)), pc, pr);
            ASSERT_LE(std::abs(static_cast<int64_t>(pc) - c), 1) << c << ", " << r;
            ASSERT_LE(std::abs(static_cast<int64_t>(pr) - r), 1) << c << ", " << r;
            same += pc == c && pr == r;
        }
    EXPECT_GT(same, size_t{width} * height * 95 / 100);
}

// The 8-connected pieces of the black cells of a 1-bit image (white-is-zero).
int BlackPieces(const test::Raster& t) {
    std::vector<int> piece(static_cast<size_t>(t.width) * t.height, -1);
    int pieces = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    for (uint32_t r = 0; r < t.height; ++r)
        for (uint32_t c = 0; c < t.width; ++c) {
            if (!t.Bit(c, r) || piece[r * t.width + c] >= 0) continue;
            stack.push_back({c, r});
            piece[r * t.width + c] = pieces;
            while (!stack.empty()) {
                const auto [sc, sr] = stack.back();
                stack.pop_back();
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int64_t nc = int64_t{sc} + dc, nr = int64_t{sr} + dr;
                        if (nc < 0 || nr < 0 || nc >= t.width || nr >= t.height) continue;
                        const size_t at = static_cast<size_t>(nr) * t.width + static_cast<size_t>(nc);
                        if (piece[at] >= 0 || !t.Bit(static_cast<uint32_t>(nc), static_cast<uint32_t>(nr))) continue;
                        piece[at] = pieces;
                        stack.push_back({static_cast<uint32_t>(nc), static_cast<uint32_t>(nr)});
                    }
            }
            ++pieces;
        }
    return pieces;
}

struct Line {
    const char* name;
    std::function<bool(uint32_t c, uint32_t r)> black;
};

struct LineAndPlace {
    Line line;
    Place place;
};

std::vector<LineAndPlace> AllLinesAndPlaces() {
    const Line lines[] = {{"horizontal", [](uint32_t, uint32_t r) { return r == 200; }},
                          {"vertical", [](uint32_t c, uint32_t) { return c == 301; }},
                          {"diagonal", [](uint32_t c, uint32_t r) { return c == r + 100; }},
                          {"steep", [](uint32_t c, uint32_t r) { return c == 150 + r / 3; }}};
    std::vector<LineAndPlace> all;
    for (const Line& l : lines)
        for (const Place& p : kPlaces) all.push_back({l, p});
    return all;
}

class OnePixelLines : public ::testing::TestWithParam<LineAndPlace> {
protected:
    test::TempDir dir;
};

TEST_P(OnePixelLines, StayOnePiece) {
    const LineAndPlace& lp = GetParam();
    const Kind bilevel = kKinds[0];
    const std::string source = dir.File("linie.tif"), target = dir.File("ziel.tif");
    WriteKindTiff(source, bilevel, 600, 400, [&lp](uint32_t c, uint32_t r) { return lp.line.black(c, r) ? 1u : 0u; });
    test::WriteWorld(WorldFilePathFor(source, kTiffWorldEnding), kPixel, -kPixel, lp.place.x0, lp.place.y0);
    ASSERT_EQ(Kept(test::RunTransform(TransformTiff, nullptr, source, target, 9.0, lp.place.to * 3.0)), 0)
        << Reason();
    test::Raster out;
    ASSERT_TRUE(test::ReadTiff(target, out));
    EXPECT_EQ(BlackPieces(out), 1);
}

INSTANTIATE_TEST_SUITE_P(LinesAndPlaces, OnePixelLines, ::testing::ValuesIn(AllLinesAndPlaces()),
                         [](const auto& info) {
                             return std::string(info.param.line.name) + "_" + info.param.place.name;
                         });

// The plan of the filling, exact and interpolated, over random places and pixel sizes
// (pixels up to twice as high as wide): the same cells take the same pixels.
TEST(FillPlans, ExactAndInterpolatedAgree) {
    std::mt19937_64 rng(2022);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    uint64_t cells = 0, filled = 0;
    for (int i = 0; i < 60; ++i) {
        const int from = 2 + static_cast<int>(rng() % 4);
        const int to = from == 2 ? 3 : from == 5 ? 4 : from + (rng() % 2 ? 1 : -1);
        // Images up to 72 km wide and 60 km high, where both strips are used: measured
        // towards the target, from 90 km behind the source meridian to 280 km in front.
        const double towards = to - from, width = 72000.0;
        const double low = towards > 0 ? -90000.0 : -90000.0 + width, high = towards > 0 ? 280000.0 - width : 280000.0;
        const double east = towards * (low + (high - low) * unit(rng));
        SourceRaster s;
        const GkStripTransform t = test::Strips(from, to);
        s.transform = &t;
        s.x0 = from * 1000000.0 + 500000.0 + east;
        s.y0 = 5260000.0 + 840000.0 * unit(rng);
        s.px = std::pow(10.0, -1.0 + 3.0 * unit(rng));
        s.py = -s.px * (unit(rng) < 0.6 ? 1.0 : 0.5 + 1.5 * unit(rng));
        s.width = 16 + static_cast<uint32_t>(rng() % 700);
        s.height = 1 + static_cast<uint32_t>(rng() % 300);
        TargetGrid grid;
        ASSERT_EQ(ComputeTargetGrid(t, s.x0, s.px, s.y0, s.py, s.height, s.width, grid), 0);
        FillPlan plans[2];
        for (int exact = 0; exact < 2; ++exact) {
            RasterFigures st;
            s.options.exact = exact == 1;
            s.figures = &st;
            ProgressPhase progress;
            std::string why;
            ASSERT_TRUE(PlanFill(s, grid, 0, plans[exact], progress, why)) << why;
            if (exact == 0) {
                EXPECT_EQ(st.filled, plans[0].Cells());
                cells += st.cells;
                filled += st.filled;
            }
        }
        // Runs may be cut differently; cell by cell the plans must be the same.
        std::vector<std::array<int64_t, 4>> named[2];
        for (int k = 0; k < 2; ++k) {
            for (uint32_t r = 0; r < s.height; ++r)
                for (const TargetRun* run = plans[k].begin(r); run != plans[k].end(r); ++run)
                    for (uint32_t n = 0; n < run->count; ++n)
                        named[k].push_back({run->row, run->targetColumn + n, r, run->column + n});
            std::sort(named[k].begin(), named[k].end());
        }
        ASSERT_EQ(plans[0].Cells(), named[0].size());
        ASSERT_TRUE(named[0] == named[1]) << "placement " << i << ": strip " << from << "->" << to << " x0 " << s.x0
                                          << " y0 " << s.y0 << " px " << s.px << " py " << s.py;
    }
    EXPECT_GT(filled, 0u);
    EXPECT_LT(filled, cells / 20);
}

class RandomImages : public ::testing::TestWithParam<Kind> {
protected:
    // Image i of this kind: random pixels from `seed`, placed by a world file; its path.
    std::string WriteImage(int i, uint32_t width, uint32_t height, uint64_t seed, double px, double py, double x0,
                           double y0) {
        const Kind& k = GetParam();
        auto value = [seed, &k](uint32_t c, uint32_t r) {
            const uint64_t h = (c * 0x9E3779B97F4A7C15ull) ^ (r * 0xC2B2AE3D27D4EB4Full) ^ seed;
            const uint32_t v = static_cast<uint32_t>((h >> 29) ^ (h >> 41));
            return k.bits * k.samples >= 32 ? v : v & ((1u << (k.bits * k.samples)) - 1);
        };
        const std::string source = dir.File("q" + std::to_string(i) + (k.jpeg ? ".jpg" : ".tif"));
        if (k.jpeg) {
            test::JpegSpec spec;
            spec.width = width;
            spec.height = height;
            spec.components = k.samples;
            spec.pixel = [&value, &k](uint32_t c, uint32_t r, uint32_t s) { return SampleOf(value(c, r), k.samples, s); };
            test::WriteJpeg(source, spec);
        } else {
            WriteKindTiff(source, k, width, height, value);
        }
        test::WriteWorld(WorldFilePathFor(source, k.jpeg ? kJpegWorldEnding : kTiffWorldEnding), px, py, x0, y0);
        return source;
    }

    // Image i moved by `move` (to a target path) in fast mode and in exact mode, with one
    // thread or two in turn: the two targets' bytes and the mapping's figures.
    using Move = std::function<Outcome(const std::string& target, const RasterOptions&, RasterFigures*)>;
    void MoveBothWays(int i, const Move& move, std::string bytes[2], RasterFigures stats[2]) {
        for (int exact = 0; exact < 2; ++exact) {
            RasterOptions raster;
            raster.exact = exact == 1;
            raster.threads = 1 + (i + exact) % 2;
            const std::string target = dir.File("z" + std::to_string(i) + "-" + std::to_string(exact) +
                                                (GetParam().jpeg ? ".jpg" : ".tif"));
            ASSERT_EQ(Kept(move(target, raster, &stats[exact])), 0) << Reason();
            bytes[exact] = test::ReadFileBytes(target);
        }
    }

    test::TempDir dir;
};

// Random values on random world files (strips 2 to 5 either way, pixels of 0.1 to 100 m,
// some higher than wide): exact and interpolated mapping write the same bytes, with one
// thread or two.
TEST_P(RandomImages, ExactAndFastGiveTheSameBytes) {
    const Kind& k = GetParam();
    std::mt19937_64 rng(77 + k.bits * 13 + k.samples * 5 + k.photometric + (k.jpeg ? 500 : 0));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 4; ++i) {
        const int from = 2 + static_cast<int>(rng() % 4);
        const int to = from == 2 ? 3 : from == 5 ? 4 : from + (rng() % 2 ? 1 : -1);
        const double px = std::pow(10.0, -1.0 + 3.0 * unit(rng));
        const double py = -px * (unit(rng) < 0.6 ? 1.0 : 0.5 + 1.5 * unit(rng));
        const uint32_t width = 40 + static_cast<uint32_t>(rng() % 400), height = 20 + static_cast<uint32_t>(rng() % 200);
        const double towards = to - from;
        const double east = towards * (-100000.0 + 240000.0 * unit(rng)) - towards * width * px / 2;
        const double x0 = from * 1000000.0 + 500000.0 + east, y0 = 5200000.0 + 900000.0 * unit(rng);
        const std::string source = WriteImage(i, width, height, rng(), px, py, x0, y0);
        std::string bytes[2];
        RasterFigures st[2];
        MoveBothWays(
            i,
            [&](const std::string& target, const RasterOptions& raster, RasterFigures* figures) {
                return test::RunTransform(k.jpeg ? TransformJpeg : TransformTiff, nullptr, source, target, from * 3.0,
                                          to * 3.0, raster, figures);
            },
            bytes, st);
        if (HasFatalFailure()) return;
        EXPECT_GT(st[0].span, 0u);
        EXPECT_GT(st[0].filled, 0u);
        EXPECT_EQ(st[1].exact, st[1].mapped);
        EXPECT_EQ(st[1].planExact, st[1].planMapped);
        EXPECT_TRUE(bytes[0] == bytes[1]) << k.name << " image " << i;
    }
}

// The same to, from and between UTM zones: random places near each move's place.
TEST_P(RandomImages, ExactAndFastGiveTheSameBytesToAndFromUtm) {
    const Kind& k = GetParam();
    std::mt19937_64 rng(91 + k.bits * 13 + k.samples * 5 + k.photometric + (k.jpeg ? 500 : 0));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 3; ++i) {
        const UtmPlace& place = kUtmPlaces[rng() % std::size(kUtmPlaces)];
        const double px = std::pow(10.0, -1.0 + 2.5 * unit(rng));
        const double py = -px * (unit(rng) < 0.6 ? 1.0 : 0.5 + 1.5 * unit(rng));
        const uint32_t width = 40 + static_cast<uint32_t>(rng() % 400), height = 20 + static_cast<uint32_t>(rng() % 200);
        const double x0 = place.x0 + 60000.0 * (unit(rng) - 0.5), y0 = place.y0 + 200000.0 * (unit(rng) - 0.5);
        const std::string source = WriteImage(i, width, height, rng(), px, py, x0, y0);
        std::string bytes[2];
        RasterFigures st[2];
        MoveBothWays(
            i,
            [&](const std::string& target, const RasterOptions& raster, RasterFigures* figures) {
                return RunMove(k.jpeg ? TransformJpeg : TransformTiff, source, target, place.from, place.to, "", raster,
                               figures);
            },
            bytes, st);
        if (HasFatalFailure()) return;
        EXPECT_GT(st[0].span, 0u);
        EXPECT_LT(st[0].exact, st[0].mapped / 4);
        EXPECT_EQ(st[1].exact, st[1].mapped);
        EXPECT_EQ(st[1].planExact, st[1].planMapped);
        EXPECT_TRUE(bytes[0] == bytes[1]) << k.name << " image " << i << " " << place.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RandomImages, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mx
