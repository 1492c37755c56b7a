#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/geo/CoordSystem.h"
#include "core/geo/Transformation.h"
#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "formats/raster/Grid.h"
#include "tests/raster/DatumGridFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RecordingHost;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// A grid whose every value says where it stands: 1000 * row + column, rows from the top.
std::string PositionGrid(int columns, int rows, double xll, double yll, double cellsize, const std::string& eol = "\n",
                         const std::string& extraHeader = "NODATA_value -9999") {
    std::string s = FormatC("ncols %d", columns) + eol + FormatC("nrows %d", rows) + eol +
                    FormatC("xllcorner %.2f", xll) + eol + FormatC("yllcorner %.2f", yll) + eol +
                    FormatC("cellsize %g", cellsize) + eol;
    if (!extraHeader.empty()) s += extraHeader + eol;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) s += (c ? " " : "") + std::to_string(1000 * r + c);
        s += eol;
    }
    return s;
}

// A grid as a reader sees it: the header's values by lower-case keyword, and the values.
struct ReadGrid {
    std::vector<std::pair<std::string, double>> header;
    std::vector<std::string> values;
    double Get(const std::string& key) const {
        for (const auto& [k, v] : header)
            if (k == key) return v;
        return NAN;
    }
};

ReadGrid Parse(const std::string& text) {
    ReadGrid g;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        if (g.values.empty() && std::isalpha(static_cast<unsigned char>(token[0]))) {
            std::string key = token, value;
            in >> value;
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
            g.header.emplace_back(key, std::strtod(value.c_str(), nullptr));
        } else {
            g.values.push_back(token);
        }
    }
    return g;
}

Outcome Move(const CoordSystem& from, const CoordSystem& to, const std::string& source, const std::string& target,
             const std::string& datumGrid = "", ProgressSink* owner = nullptr) {
    std::string why;
    const std::optional<Transformation> t = Transformation::Make(from, to, datumGrid, why);
    if (!t) return Problem{source, 0, why};
    TransformJob job{*t, source, target, FormatParams(), owner, 0, {}, {}};
    return TransformGrid(job);
}

// ---- Against gdalwarp -------------------------------------------------------------------

struct WarpCase {
    const char* name;
    CoordSystem from, to;
    const char* fromSrs;
    const char* toSrs;
    double xll, yll;
    const char* datumGrid = "";  // "helmert" for the Helmert transformation of RD/83 and PD/83
};

class GridAgainstGdalwarp : public ::testing::TestWithParam<WarpCase> {};

// The grid moved by Meridiax and gdalwarp's nearest neighbour onto the same target grid
// (the header Meridiax wrote) hold the same values cell by cell. A cell may only differ
// where its centre, moved back by PROJ, lies within a hair of a source cell's border
// (the two programs then round the same point differently); those are counted.
TEST_P(GridAgainstGdalwarp, GiveTheSameCells) {
    const WarpCase& c = GetParam();
    if (mx::test::RunShellCommand("command -v gdalwarp >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no gdalwarp";
    TempDir dir;
    const std::string source = dir.File("dem.asc"), target = dir.File("out.asc");
    constexpr int kColumns = 160, kRows = 120;
    constexpr double kCell = 25;
    WriteFileBytes(source, PositionGrid(kColumns, kRows, c.xll, c.yll, kCell));
    ASSERT_EQ(mx::test::Kept(Move(c.from, c.to, source, target, c.datumGrid)), 0) << mx::test::Reason();
    const ReadGrid ours = Parse(ReadFileBytes(target));
    const double xll = ours.Get("xllcorner"), yll = ours.Get("yllcorner");
    const int columns = static_cast<int>(ours.Get("ncols")), rows = static_cast<int>(ours.Get("nrows"));
    ASSERT_EQ(ours.values.size(), static_cast<size_t>(columns) * rows);

    const std::string warp =
        FormatC("gdalwarp -q -overwrite -r near -et 0 -s_srs %s -t_srs %s -te %.17g %.17g %.17g %.17g -tr 25 25 "
                "-dstnodata -9999 -of GTiff '%s' '%s' && gdal_translate -q -of AAIGrid '%s' '%s'",
                c.fromSrs, c.toSrs, xll, yll, xll + columns * kCell, yll + rows * kCell, source.c_str(),
                dir.File("ref.tif").c_str(), dir.File("ref.tif").c_str(), dir.File("ref.asc").c_str());
    ASSERT_EQ(mx::test::RunShellCommand(warp + " 2>&1").exitCode, 0) << warp;
    const ReadGrid ref = Parse(ReadFileBytes(dir.File("ref.asc")));
    ASSERT_EQ(ref.values.size(), ours.values.size());

    PJ_CONTEXT* ctx = proj_context_create();
    PJ* back = proj_create_crs_to_crs(ctx, c.toSrs, c.fromSrs, nullptr);
    ASSERT_NE(back, nullptr);
    PJ* norm = proj_normalize_for_visualization(ctx, back);
    long differing = 0, nodata = 0;
    for (size_t k = 0; k < ours.values.size(); ++k) {
        if (ours.values[k] == "-9999") ++nodata;
        if (std::strtol(ours.values[k].c_str(), nullptr, 10) == std::strtol(ref.values[k].c_str(), nullptr, 10))
            continue;
        ++differing;
        const int i = static_cast<int>(k / columns), j = static_cast<int>(k % columns);
        PJ_COORD p = proj_coord(xll + (j + 0.5) * kCell, yll + (rows - i - 0.5) * kCell, 0, 0);
        p = proj_trans(norm, PJ_FWD, p);
        const double u = (p.xy.x - c.xll) / kCell, v = (c.yll + kRows * kCell - p.xy.y) / kCell;
        const double hair = std::min(std::fabs(u - std::round(u)), std::fabs(v - std::round(v)));
        EXPECT_LT(hair, 1e-6) << "cell " << i << "/" << j << ": " << ours.values[k] << " vs " << ref.values[k];
    }
    proj_destroy(norm);
    proj_destroy(back);
    proj_context_destroy(ctx);
    RecordProperty("cells", static_cast<int>(ours.values.size()));
    RecordProperty("differing_on_a_border", static_cast<int>(differing));
    // The source's cells, give or take the few that nearest neighbour takes twice or not at
    // all (and UTM's scale of 0.9996), and NODATA around them.
    EXPECT_NEAR(static_cast<double>(ours.values.size() - nodata), kColumns * kRows, kColumns * kRows * 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Grid, GridAgainstGdalwarp,
    ::testing::Values(
        WarpCase{"Strip3To4", CoordSystem::Gk(3), CoordSystem::Gk(4), "EPSG:31467", "EPSG:31468", 3500000, 5600000},
        WarpCase{"Strip4To3", CoordSystem::Gk(4), CoordSystem::Gk(3), "EPSG:31468", "EPSG:31467", 4410000, 5500000},
        WarpCase{"Strip3ToUtm32", CoordSystem::Gk(3), CoordSystem::Utm(32), "EPSG:31467", "EPSG:25832", 3500000,
                 5600000},
        WarpCase{"Strip4ToUtm32", CoordSystem::Gk(4), CoordSystem::Utm(32), "EPSG:31468", "EPSG:25832", 4450000,
                 5500000},
        WarpCase{"Strip4ToUtm32Prefixed", CoordSystem::Gk(4), CoordSystem::Utm(32, true), "EPSG:31468", "EPSG:4647",
                 4450000, 5500000},
        WarpCase{"Strip4ToUtm33", CoordSystem::Gk(4), CoordSystem::Utm(33), "EPSG:31468", "EPSG:25833", 4550000,
                 5700000},
        WarpCase{"Utm32ToStrip3", CoordSystem::Utm(32), CoordSystem::Gk(3), "EPSG:25832", "EPSG:31467", 480000,
                 5600000},
        WarpCase{"Utm32PrefixedToStrip4", CoordSystem::Utm(32, true), CoordSystem::Gk(4), "EPSG:4647", "EPSG:31468",
                 32650000, 5600000},
        WarpCase{"Utm32ToUtm33", CoordSystem::Utm(32), CoordSystem::Utm(33), "EPSG:25832", "EPSG:25833", 650000,
                 5600000},
        WarpCase{"Utm33ToUtm32", CoordSystem::Utm(33), CoordSystem::Utm(32), "EPSG:25833", "EPSG:25832", 330000,
                 5700000},
        // EPSG's Helmert transformations, which PROJ takes for these pairs within their areas.
        WarpCase{"Krass4ToUtm33", CoordSystem::Gk(4, Datum::Pulkovo83), CoordSystem::Utm(33), "EPSG:2398",
                 "EPSG:25833", 4550000, 5700000},
        WarpCase{"Utm33ToKrass4", CoordSystem::Utm(33), CoordSystem::Gk(4, Datum::Pulkovo83), "EPSG:25833",
                 "EPSG:2398", 330000, 5700000},
        // The grid's east border 300 m from the end of the area of use at 15.04 degrees.
        WarpCase{"Krass6Zone3ToUtm33AtTheEdgeOfTheArea", CoordSystem::Gk(3, Datum::Pulkovo83, 6),
                 CoordSystem::Utm(33), "EPSG:3835", "EPSG:25833", 3498500, 5650000},
        WarpCase{"Pd83Strip4ToUtm32", CoordSystem::Gk(4, Datum::Pd83), CoordSystem::Utm(32), "EPSG:3397",
                 "EPSG:25832", 4410000, 5620000, "helmert"}),
    [](const auto& info) { return std::string(info.param.name); });

// Grids moved by a Helmert transformation, the cells interpolated by the proven bound, are
// byte for byte those of moving every cell exactly, few of them moved exactly; so are those
// at the edge of the area of use, where the cells beyond it are not moved and the spans
// that reach beyond the edge are shortened to end inside it.
TEST(GridHelmert, InterpolatedGiveTheBytesOfTheCellByCellPath) {
    struct Case {
        CoordSystem from, to;
        const char* datumGrid;
        double xll, yll;
    } const cases[] = {
        {CoordSystem::Gk(4, Datum::Pulkovo83), CoordSystem::Utm(33), "", 4550000, 5700000},
        {CoordSystem::Utm(33), CoordSystem::Gk(4, Datum::Pulkovo83), "", 330000, 5700000},
        // The east border about 300 m from the end of the area at 15.04 degrees, and a grid
        // of UTM there moved back.
        {CoordSystem::Gk(3, Datum::Pulkovo83, 6), CoordSystem::Utm(33), "", 3499500, 5650000},
        {CoordSystem::Utm(33), CoordSystem::Gk(3, Datum::Pulkovo83, 6), "", 497000, 5650000},
        {CoordSystem::Gk(4, Datum::Rd83), CoordSystem::Utm(33), "helmert", 4550000, 5650000},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.Name() + " -> " + c.to.Name());
        WriteFileBytes(dir.File("dem.asc"), PositionGrid(300, 200, c.xll, c.yll, 10));
        std::string why;
        const std::optional<Transformation> t = Transformation::Make(c.from, c.to, c.datumGrid, why);
        ASSERT_TRUE(t) << why;
        std::string bytes[2];
        RasterFigures figures[2];
        for (int exact = 0; exact < 2; ++exact) {
            RasterOptions raster;
            raster.exact = exact == 1;
            const std::string target = dir.File("out" + std::to_string(exact) + ".asc");
            TransformJob job{*t, dir.File("dem.asc"), target, FormatParams(), nullptr, 0, raster, {}};
            ASSERT_EQ(mx::test::Kept(TransformGrid(job)), 0) << mx::test::Reason();
            bytes[exact] = ReadFileBytes(target);
            figures[exact] = job.rasterFigures;
        }
        EXPECT_GT(figures[0].span, 0u);
        EXPECT_LT(figures[0].exact, figures[0].mapped / 10);
        EXPECT_EQ(figures[1].exact, figures[1].mapped);
        EXPECT_TRUE(bytes[0] == bytes[1]);
    }
}

// gdalwarp's DHDN -> ETRS89 for the EPSG codes above is PROJ's through BeTA2007, as Meridiax's.
TEST(GridOracle, ProjChoosesBeta2007ForDhdnToEtrs89) {
    if (mx::test::RunShellCommand("command -v projinfo >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no projinfo";
    const std::string out = mx::test::CommandOutput("projinfo -s EPSG:31467 -t EPSG:25832 -o PROJ 2>&1");
    const size_t first = out.find("Operation No. 1"), second = out.find("Operation No. 2");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.substr(first, second - first).find("BETA2007"), std::string::npos) << out;
}

// ---- Round trip -------------------------------------------------------------------------

// Moved there and back, each cell holds the value of a source cell at most one cell from
// it, and the source's cells are all there but for a few the nearest-neighbour choice
// takes twice.
TEST(GridRoundTrip, EveryCellComesBackWithinOneCell) {
    struct Case {
        CoordSystem from, to;
        double xll, yll;
    };
    for (const Case& c : {Case{CoordSystem::Gk(3), CoordSystem::Gk(4), 3500000, 5600000},
                          Case{CoordSystem::Gk(4), CoordSystem::Utm(32), 4450000, 5500000}}) {
        TempDir dir;
        constexpr int kColumns = 120, kRows = 90;
        WriteFileBytes(dir.File("a.asc"), PositionGrid(kColumns, kRows, c.xll, c.yll, 10));
        ASSERT_EQ(Move(c.from, c.to, dir.File("a.asc"), dir.File("b.asc")), 0);
        ASSERT_EQ(Move(c.to, c.from, dir.File("b.asc"), dir.File("c.asc")), 0);
        const ReadGrid g = Parse(ReadFileBytes(dir.File("c.asc")));
        const int columns = static_cast<int>(g.Get("ncols")), rows = static_cast<int>(g.Get("nrows"));
        const double xll = g.Get("xllcorner"), yll = g.Get("yllcorner");
        ASSERT_EQ(g.values.size(), static_cast<size_t>(columns) * rows);
        size_t kept = 0;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const long v = std::strtol(g.values[static_cast<size_t>(i) * columns + j].c_str(), nullptr, 10);
                if (v == -9999) continue;
                ++kept;
                // Where the cell stands in the source grid, in cells.
                const double u = (xll + (j + 0.5) * 10 - c.xll) / 10 - 0.5;
                const double w = (c.yll + kRows * 10 - (yll + (rows - i - 0.5) * 10)) / 10 - 0.5;
                EXPECT_LE(std::fabs(v % 1000 - u), 1.0 + 1e-6) << i << "/" << j;
                EXPECT_LE(std::fabs(v / 1000 - w), 1.0 + 1e-6) << i << "/" << j;
            }
        EXPECT_NEAR(static_cast<double>(kept), kColumns * kRows, kColumns * kRows * 0.02);
    }
}

// ---- Layout -----------------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::string source;
    std::vector<std::string> headerStarts;  // each header line of the target begins so
    std::string eol;
    bool finalEol;
    std::string lead, separator, trail;  // of each data line
    int perLine;                         // values of a data line; 0: a whole row
};

class GridLayouts : public ::testing::TestWithParam<LayoutCase> {};

// The header keeps its keywords, their spelling, spacing and order, the corner's
// decimals and the line ends; a NODATA_value line is added in the header's style where
// there was none; the data lines keep their lead, separators, trail, wrapping and line
// ends, and every value is copied as written.
TEST_P(GridLayouts, KeepTheSourcesLayout) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.File("a.asc"), c.source);
    ASSERT_EQ(Move(CoordSystem::Gk(3), CoordSystem::Gk(4), dir.File("a.asc"), dir.File("b.asc")), 0);
    const std::string out = ReadFileBytes(dir.File("b.asc"));
    std::vector<std::string> lines;
    for (size_t p = 0; p < out.size();) {
        const size_t e = out.find('\n', p);
        lines.push_back(out.substr(p, e == std::string::npos ? std::string::npos : e + 1 - p));
        p = e == std::string::npos ? out.size() : e + 1;
    }
    ASSERT_GT(lines.size(), c.headerStarts.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        const std::string& l = lines[i];
        const std::string end = last && !c.finalEol ? "" : c.eol;
        ASSERT_GE(l.size(), end.size());
        EXPECT_EQ(l.substr(l.size() - end.size()), end) << i << ": " << l;
        if (end == "\n") {
            EXPECT_TRUE(l.size() < 2 || l[l.size() - 2] != '\r') << i;
        }
        if (i < c.headerStarts.size()) {
            EXPECT_EQ(l.substr(0, c.headerStarts[i].size()), c.headerStarts[i]) << l;
            continue;
        }
        std::istringstream in(l);
        std::vector<std::string> tokens;
        for (std::string t; in >> t;) tokens.push_back(t);
        std::string expected = c.lead;
        for (size_t k = 0; k < tokens.size(); ++k) expected += (k ? c.separator : "") + tokens[k];
        EXPECT_EQ(l, expected + c.trail + end) << i;
        if (c.perLine > 0) {
            EXPECT_LE(tokens.size(), static_cast<size_t>(c.perLine)) << l;
        }
    }
    // Every value is one of the source's, or NODATA.
    const ReadGrid from = Parse(c.source), to = Parse(out);
    double nodata = to.Get("nodata_value");
    for (const std::string& v : to.values) {
        if (std::strtod(v.c_str(), nullptr) == nodata) continue;
        EXPECT_NE(std::find(from.values.begin(), from.values.end(), v), from.values.end()) << v;
    }
    // A row of the target takes as many lines as one of the source.
    const auto columns = static_cast<size_t>(to.Get("ncols")), rows = static_cast<size_t>(to.Get("nrows"));
    const size_t linesPerRow = c.perLine > 0 ? (columns + c.perLine - 1) / c.perLine : 1;
    EXPECT_EQ(lines.size(), c.headerStarts.size() + rows * linesPerRow);
}

std::string Rows(int columns, int rows, const std::string& lead, const std::string& sep, const std::string& trail,
                 const std::string& eol, int perLine = 0, const char* format = "%d") {
    std::string s;
    int n = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const bool first = perLine ? n % perLine == 0 : c == 0;
            s += (first ? lead : sep) + FormatC(format, 10 * r + c);
            ++n;
            if (perLine ? (n % perLine == 0 || c + 1 == columns) : c + 1 == columns) s += trail + eol;
        }
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Grid, GridLayouts,
    ::testing::Values(
        LayoutCase{"UpperCaseAlignedCrLfWithoutNodata",
                   "NCOLS        30\r\nNROWS        20\r\nXLLCORNER    3500000\r\nYLLCORNER    5600000\r\n"
                   "CELLSIZE     25\r\n" + Rows(30, 20, "", " ", "", "\r\n"),
                   {"NCOLS        ", "NROWS        ", "XLLCORNER    ", "YLLCORNER    ", "CELLSIZE     25\r\n",
                    "NODATA_VALUE -9999\r\n"},
                   "\r\n", true, "", " ", "", 0},
        LayoutCase{"LowerCaseLfNoFinalNewline",
                   "ncols 30\nnrows 20\nxllcorner 3500000.25\nyllcorner 5600000.5\ncellsize 25\n" +
                       Rows(30, 20, "", " ", "", "\n").substr(0, Rows(30, 20, "", " ", "", "\n").size() - 1),
                   {"ncols ", "nrows ", "xllcorner 4287", "yllcorner 560", "cellsize 25\n", "nodata_value -9999\n"},
                   "\n", false, "", " ", "", 0},
        LayoutCase{"MixedCaseTabsLeadAndTrail",
                   "ncols\t30\nnrows\t20\nxllcorner\t3500000\nyllcorner\t5600000\ncellsize\t25\nNODATA_value\t-1\n" +
                       Rows(30, 20, "  ", "\t", " ", "\n", 0, "%d.50"),
                   {"ncols\t", "nrows\t", "xllcorner\t", "yllcorner\t", "cellsize\t25\n", "NODATA_value\t-1\n"},
                   "\n", true, "  ", "\t", " ", 0},
        LayoutCase{"WrappedRowsCentreKeywords",
                   "ncols 30\r\nnrows 20\r\nxllcenter 3500012.5\r\nyllcenter 5600012.5\r\ncellsize 25\r\n"
                   "NODATA_value -9999\r\n" + Rows(30, 20, "", " ", "", "\r\n", 7, "%de+00"),
                   {"ncols ", "nrows ", "xllcenter 4287", "yllcenter 560", "cellsize 25\r\n", "NODATA_value -9999\r\n"},
                   "\r\n", true, "", " ", "", 7}),
    [](const auto& info) { return std::string(info.param.name); });

// The corner is written with the source's decimals, and the cells are where that header
// puts them: the lower-left corner lies within a cell of the moved source outline.
TEST(GridHeader, CornerKeepsTheSourcesDecimals) {
    struct Case {
        const char* x;
        const char* y;
        int decimals;
    };
    for (const Case& c : {Case{"3500000", "5600000", 0}, Case{"3500000.4", "5600000.6", 1},
                          Case{"3500000.125", "5600000", 3}, Case{"3.5D+06", "5.6d+06", 3}}) {
        TempDir dir;
        WriteFileBytes(dir.File("a.asc"), std::string("ncols 4\nnrows 3\nxllcorner ") + c.x + "\nyllcorner " + c.y +
                                              "\ncellsize 25\n1 2 3 4\n5 6 7 8\n9 10 11 12\n");
        ASSERT_EQ(Move(CoordSystem::Gk(3), CoordSystem::Gk(4), dir.File("a.asc"), dir.File("b.asc")), 0) << c.x;
        const std::string out = ReadFileBytes(dir.File("b.asc"));
        const size_t at = out.find("xllcorner ") + 10;
        const std::string value = out.substr(at, out.find('\n', at) - at);
        const size_t dot = value.find('.');
        EXPECT_EQ(dot == std::string::npos ? 0 : static_cast<int>(value.size() - dot - 1), c.decimals) << value;
        const mx::test::ProjStrips proj(3, 4);
        std::string x = c.x;
        std::replace(x.begin(), x.end(), 'D', 'E');
        const auto corner = proj(std::strtod(x.c_str(), nullptr), 5600000);
        EXPECT_NEAR(std::strtod(value.c_str(), nullptr), corner.first, 25.0 * 1.1) << value;
    }
}

// ---- Refusals ---------------------------------------------------------------------------

struct Refusal {
    const char* name;
    std::string content;
    const char* problem;  // part of the reason
};

class GridRefusals : public ::testing::TestWithParam<Refusal> {};

// A header that gives no grid of the source system, and data that do not fit it, fail
// without a value written.
TEST_P(GridRefusals, FailWithTheReasonAndWriteNothing) {
    const Refusal& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.File("a.asc"), c.content);
    RecordingHost host;
    const Outcome o = Move(CoordSystem::Gk(3), CoordSystem::Gk(4), dir.File("a.asc"), dir.File("b.asc"), "", &host);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(ReadFileBytes(dir.File("b.asc")), "");
    EXPECT_EQ(host.openPhases, 0);
    EXPECT_NE(o.problem.Text().find(c.problem), std::string::npos) << o.problem.Text();
    EXPECT_NE(o.problem.Text().find(dir.File("a.asc")), std::string::npos) << o.problem.Text();
}

const std::string kHead = "ncols 2\nnrows 2\nxllcorner 3500000\nyllcorner 5600000\ncellsize 25\n";

INSTANTIATE_TEST_SUITE_P(
    Grid, GridRefusals,
    ::testing::Values(
        Refusal{"NaN", "ncols 1\nnrows 1\nxllcorner nan\nyllcorner 5600000\ncellsize 1\n7\n", "Rechtswert nan"},
        Refusal{"Infinite", "ncols 1\nnrows 1\nxllcorner 3500000\nyllcorner -inf\ncellsize 1\n7\n", "Hochwert -inf"},
        Refusal{"Huge", "ncols 1\nnrows 1\nxllcorner 1e300\nyllcorner 5600000\ncellsize 1\n7\n", "Rechtswert 1e+300"},
        Refusal{"OtherStrip", "ncols 1\nnrows 1\nxllcorner 5500000\nyllcorner 5600000\ncellsize 1\n7\n",
                "Rechtswert 5500000"},
        Refusal{"FarCorner", "ncols 2\nnrows 1\nxllcorner 3500000\nyllcorner 5600000\ncellsize 1e6\n7 8\n",
                "Rechtswert 5500000"},
        Refusal{"CentreThenCorner", "ncols 1\nnrows 1\nxllcenter 3500000\nyllcorner 5600000\ncellsize 1\n7\n",
                "centre"},
        Refusal{"NoCellsize", "ncols 1\nnrows 1\nxllcorner 3500000\nyllcorner 5600000\n7\n", "cellsize"},
        Refusal{"NoCorner", "ncols 1\nnrows 1\nyllcorner 5600000\ncellsize 1\n7\n", "xllcorner"},
        Refusal{"NoNumber", "ncols 1\nnrows 1\nxllcorner abc\nyllcorner 1\ncellsize 1\n7\n", "xllcorner"},
        Refusal{"ZeroColumns", "ncols 0\nnrows 1\nxllcorner 3500000\nyllcorner 5600000\ncellsize 1\n", "ncols"},
        Refusal{"NegativeCellsize", "ncols 1\nnrows 1\nxllcorner 3500000\nyllcorner 5600000\ncellsize -5\n7\n",
                "cell size"},
        Refusal{"HeaderClaimsTooMuch", "ncols 100000\nnrows 100000\nxllcorner 3500000\nyllcorner 5600000\ncellsize 1\n7\n",
                "more than the data section can hold"},
        Refusal{"TooFewValues", kHead + "1 2\n3 \n", "row 2"},
        Refusal{"NotANumber", kHead + "1 2\n3 x4\n", "\"x4\" is no number"},
        Refusal{"TooManyValues", kHead + "1 2\n3 4\n5\n", "more than the 2 x 2 values"},
        Refusal{"Empty", "", "ncols"},
        Refusal{"Binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "ncols"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GridProgress, OnePhaseWithAStepPerTargetRow) {
    TempDir dir;
    WriteFileBytes(dir.File("a.asc"), PositionGrid(8, 6, 3500000, 5600000, 10));
    RecordingHost host;
    ASSERT_EQ(Move(CoordSystem::Gk(3), CoordSystem::Gk(4), dir.File("a.asc"), dir.File("b.asc"), "", &host), 0);
    const ReadGrid g = Parse(ReadFileBytes(dir.File("b.asc")));
    ASSERT_EQ(host.phases.size(), 1u);
    EXPECT_EQ(host.phases[0].title, "ARC/INFO raster data");
    EXPECT_EQ(host.phases[0].message, "Transforming...");
    EXPECT_EQ(host.phases[0].total, static_cast<long>(g.Get("nrows")));
    EXPECT_EQ(host.phases[0].positions.size(), static_cast<size_t>(g.Get("nrows")));
    EXPECT_TRUE(host.phases[0].ended);
    EXPECT_EQ(host.openPhases, 0);
}

TEST(GridFiles, MissingSourceCreatesNoTarget) {
    TempDir dir;
    EXPECT_EQ(Move(CoordSystem::Gk(3), CoordSystem::Gk(4), dir.File("missing.asc"), dir.File("b.asc")), 1);
    EXPECT_FALSE(FileExists(dir.File("b.asc")));
}

// ---- Datum grids that do not cover every cell ----------------------------------------

// A datum grid that covers the source but not every corner of the target's cells: the
// cells outside the moved source need no shift and get NODATA. One with a gap inside the
// source fails naming the cell and the grid, and writes nothing.
TEST(GridCover, CellsInsideTheSourceMustHaveAShift) {
    TempDir dir;
    constexpr double kXll = 4450000, kYll = 5500000, kSize = 4000;
    WriteFileBytes(dir.File("a.asc"), PositionGrid(80, 80, kXll, kYll, kSize / 80));
    const std::array<double, 4> e = mx::test::StripExtent(4, kXll, kYll, kSize, kSize);
    const double margin = 0.3 / 3600;  // less than a tenth of a cell of the 50 m grid
    WriteFileBytes(dir.File("tight.gsb"), mx::test::ZeroShiftGrid({{e[0] - margin, e[1] - margin, e[2] + margin, e[3] + margin}}, 0.5));
    ASSERT_EQ(Move(CoordSystem::Gk(4), CoordSystem::Utm(32), dir.File("a.asc"), dir.File("b.asc"), dir.File("tight.gsb")),
              0);
    const ReadGrid g = Parse(ReadFileBytes(dir.File("b.asc")));
    ASSERT_FALSE(g.values.empty());
    EXPECT_EQ(g.values.front(), "-9999");  // the corners of the turned grid lie outside
    EXPECT_EQ(g.values.back(), "-9999");

    // Four subgrids around a hole in the middle of the source.
    const double midX = 0.5 * (e[0] + e[2]), midY = 0.5 * (e[1] + e[3]), h = 0.003, o = 0.01;
    WriteFileBytes(dir.File("gap.gsb"), mx::test::ZeroShiftGrid({{e[0] - o, e[1] - o, midX - h, e[3] + o},
                                                       {midX + h, e[1] - o, e[2] + o, e[3] + o},
                                                       {midX - h, e[1] - o, midX + h, midY - h},
                                                       {midX - h, midY + h, midX + h, e[3] + o}},
                                                      0.5));
    const Outcome gap =
        Move(CoordSystem::Gk(4), CoordSystem::Utm(32), dir.File("a.asc"), dir.File("c.asc"), dir.File("gap.gsb"));
    const std::string why = gap.problem.Text();
    EXPECT_EQ(gap.result, 1);
    EXPECT_NE(why.find("gap.gsb"), std::string::npos) << why;
    EXPECT_NE(why.find("row "), std::string::npos) << why;
    EXPECT_NE(why.find("moved back"), std::string::npos) << why;
    EXPECT_EQ(ReadFileBytes(dir.File("c.asc")), "");
}

// ---- Probe ------------------------------------------------------------------------------

// The strip from the corner's keyword wherever it stands, else from the third line; with
// the northing a plain UTM easting too.
TEST(GridProbe, ReadsTheStripFromTheCorner) {
    TempDir dir;
    const std::string path = dir.File("g.asc");
    struct Case {
        const char* content;
        int result, strip;
    };
    for (const Case& c : {Case{"ncols 1\nnrows 1\nxllcorner 3512345.6\nyllcorner 1\n", 0, 3},
                          Case{"ncols 1\nnrows 1\nxllcenter 3512345.6\nyllcenter 5600000\n", 0, 3},
                          Case{"ncols 1\nnrows 1\nxllcorner 567890.1\nyllcorner 5678901.2\n", 0,
                               kProbedUtmZoneUnknown},
                          Case{"ncols 1\nnrows 1\nxllcenter 32567890.1\nyllcenter 5678901.2\n", 0, 32},
                          Case{"ncols 1\nnrows 1\nxllcorner 567890.1\nyllcorner 78901.2\n", 0, 0},
                          Case{"ncols 1\nnrows 1\nxllcorner 567890.1\n", 0, 0},
                          Case{"ncols 1\nnrows 1\nxllcorner 4.5D+06\n", 0, 4},
                          Case{"ncols 1\nnrows 1\ncellsize 25\nXLLCORNER 4512345\nyllcorner 5600000\n", 0, 4},
                          Case{"ncols 1\nnrows 1\nlowleft_x 3512345\nlowleft_y 5600000\n", 0, 3},
                          Case{"ncols 1\nnrows 1\nxllcorner\n", 1, 0}, Case{"ncols 1\nnrows 1\n", 1, 0},
                          Case{"", 1, 0}}) {
        WriteFileBytes(path, c.content);
        int strip = -1;
        const Outcome probe = ProbeGrid(path, {}, strip);
        EXPECT_EQ(probe, c.result) << c.content;
        if (c.result == 0) {
            EXPECT_EQ(strip, c.strip) << c.content;
        } else {
            // A header that gives no strip says why, naming the file and the line.
            EXPECT_EQ(probe.problem.file, path) << c.content;
            EXPECT_GT(probe.problem.line, 0) << c.content;
            EXPECT_FALSE(probe.problem.what.empty()) << c.content;
        }
    }
    int strip = -1;
    const Outcome missing = ProbeGrid(dir.File("missing.asc"), {}, strip);
    EXPECT_EQ(missing.problem.Text(), dir.File("missing.asc") + ": cannot be opened (No such file or directory)");
}

}  // namespace
