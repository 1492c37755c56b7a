/*
 * Checks the ASCII grid transformation and its probe on small grids written to a temporary folder.
 * GridTest::Transform writes the source, moves it from central meridian 9 to 12 and keeps the
 * outcome, from which Reason takes its text. The tests then compare the bytes of the target with
 * literals and with MovedCorner, which works out the expected corner through GkStripTransform. The
 * two parameterised suites feed in headers that must fail, one expecting an empty target and the
 * other the lines copied before the failure.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/geo/CoordSystem.h"
#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "formats/raster/Grid.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RecordingHost;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// The corner lines the transformer must write for a corner moved from strip 3 to 4.
std::string MovedCorner(double rechts, double hoch) {
    // Strips are three degrees apart, so meridians 9 and 12 stand for strips 3 and 4.
    const GkStripTransform t = *GkStripTransform::ForMeridians(9, 12, kBesselA, kBesselB);
    double r, h;
    t.Transform(rechts, hoch, r, h);
    // Adding 0.5 before the cast rounds to the nearest metre: 428000.6 becomes 428001.1 and is cut
    // to 428001. The cast cuts towards zero, so this holds for positive coordinates, which the
    // callers here use.
    return FormatC("xllcorner %ld\r\nyllcorner %ld\r\n", static_cast<long>(r + 0.5), static_cast<long>(h + 0.5));
}

class GridTest : public ::testing::Test {
protected:
    // Passing a RecordingHost as owner lets a test look at the progress phases; without one the
    // run gets a null sink. The outcome is also stored, because Reason reads it after the call.
    Outcome Transform(const std::string& content, ProgressSink* owner = nullptr) {
        WriteFileBytes(source, content);
        last = mx::test::RunTransform(mx::TransformGrid, owner, source, target, 9.0, 12.0);
        return last;
    }
    // The reason the last transformation gave.
    std::string Reason() const { return last.problem.Text(); }
    Outcome last;
    // Must stay declared before source and target, since their initialisers call dir.File and
    // members are initialised in order of declaration.
    TempDir dir;
    std::string source = dir.File("dem.asc");
    std::string target = dir.File("out.asc");
};

TEST_F(GridTest, MovesOnlyTheLowerLeftCorner) {
    // The same string is expected at the end of the target, so the cells must come through
    // unchanged and no line end may be added after the last row.
    const std::string data = "cellsize 25\r\nNODATA_value -9999\r\n1 2 3 4\r\n5 6 -9999 8";  // no final newline
    ASSERT_EQ(Transform("ncols 4\r\nnrows 2\r\nxllcorner 3500000.4\r\nyllcorner 5600000.6\r\n" + data), 0);
    EXPECT_EQ(ReadFileBytes(target), "ncols 4\r\nnrows 2\r\n" + MovedCorner(3500000.4, 5600000.6) + data);
    // Strip 3's central meridian lies some 210 km west of strip 4's.
    EXPECT_NE(MovedCorner(3500000.4, 5600000.6).find("xllcorner 428"), std::string::npos);
}

TEST_F(GridTest, ReadsTheCornerByPositionWhateverTheKeyword) {
    struct Case {
        const char* x;
        const char* y;
    };
    // The three cases give the same corner through foreign keywords, through capitals with extra
    // blanks, and through D exponents, where 3.5D+06 is 3500000. The target is the same for each:
    // lower-case xllcorner and yllcorner, with CRLF in place of the bare LF.
    for (const Case& c : {Case{"lowleft_x 3500000", "lowleft_y 5600000"},
                          Case{"XLLCORNER   3500000", "YLLCORNER   5600000"},
                          Case{"xllcorner 3.5D+06", "yllcorner 5.6d+06"}}) {
        ASSERT_EQ(Transform(std::string("ncols 1\nnrows 1\n") + c.x + "\n" + c.y + "\n"), 0) << c.x;
        EXPECT_EQ(ReadFileBytes(target), "ncols 1\r\nnrows 1\r\n" + MovedCorner(3500000, 5600000)) << c.x;
    }
}

// The centre of the lower-left cell is moved as the centre and written back as one.
TEST_F(GridTest, CentreKeywordsMoveTheCentreOfTheLowerLeftCell) {
    struct Case {
        const char* x;
        const char* y;
    };
    const std::string data = "cellsize 25\nNODATA_value -9999\n1 2\n";
    for (const Case& c : {Case{"xllcenter", "yllcenter"}, Case{"XLLCENTER", "YLLCenter"}}) {
        ASSERT_EQ(Transform(std::string("ncols 2\nnrows 1\n") + c.x + " 3500012.5\n" + c.y + " 5600012.5\n" + data), 0)
            << c.x;
        const std::string out = ReadFileBytes(target);
        const std::vector<std::string> lines = mx::test::SplitLines(out);
        ASSERT_GE(lines.size(), 4u);
        long cx = 0, cy = 0;
        // sscanf stops after the digits and would accept a fraction behind them. Formatting the
        // number again and comparing the whole line below proves that it holds whole metres, the
        // lower-case keyword and a CRLF.
        ASSERT_EQ(std::sscanf(lines[2].c_str(), "xllcenter %ld", &cx), 1) << lines[2];
        ASSERT_EQ(std::sscanf(lines[3].c_str(), "yllcenter %ld", &cy), 1) << lines[3];
        EXPECT_EQ(lines[2], FormatC("xllcenter %ld\r\n", cx));
        EXPECT_EQ(lines[3], FormatC("yllcenter %ld\r\n", cy));
        const std::string rest = "cellsize 25\r\nNODATA_value -9999\r\n1 2\r\n";
        ASSERT_GE(out.size(), rest.size());
        EXPECT_EQ(out.substr(out.size() - rest.size()), rest);

        // PROJ puts the centre within the whole-metre rounding of what was written...
        const mx::test::ProjStrips proj(3, 4);
        ASSERT_TRUE(proj.ok());
        const auto centre = proj(3500012.5, 5600012.5);
        // Rounding to whole metres can shift the value by 0.5; the extra millimetre allows for
        // differences between PROJ and the transformation under test.
        EXPECT_NEAR(cx, centre.first, 0.5 + 1e-3);
        EXPECT_NEAR(cy, centre.second, 0.5 + 1e-3);
        // ...and the cells land where the corner version of the same grid puts them: half
        // a cell from its corner, give or take the rounding and the turn between strips.
        ASSERT_EQ(Transform("ncols 2\nnrows 1\nxllcorner 3500000\nyllcorner 5600000\n" + data), 0);
        long kx = 0, ky = 0;
        const std::vector<std::string> corner = mx::test::SplitLines(ReadFileBytes(target));
        ASSERT_EQ(std::sscanf(corner[2].c_str(), "xllcorner %ld", &kx), 1);
        ASSERT_EQ(std::sscanf(corner[3].c_str(), "yllcorner %ld", &ky), 1);
        // Half of the 25 m cell is 12.5. Both numbers were rounded by up to 0.5 each, which uses
        // 1.0 of the tolerance and leaves 0.5 for the turn of the grid.
        EXPECT_NEAR(cx - 12.5, kx, 1.5);
        EXPECT_NEAR(cy - 12.5, ky, 1.5);
    }
}

TEST_F(GridTest, ProbeReadsTheCentreLikeTheCorner) {
    WriteFileBytes(source, "ncols 1\nnrows 1\nxllcenter 3512345.6\nyllcenter 5600000\n");
    int strip = 0;
    EXPECT_EQ(ProbeGrid(source, {}, strip), 0);
    // The leading 3 of 3512345.6 gives the strip.
    EXPECT_EQ(strip, 3);
}

struct HeaderRefusal {
    const char* name;
    const char* x;
    const char* y;
    const char* problem;  // part of the reason noted
};

// GridTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class GridHeaderRefusals : public GridTest, public ::testing::WithParamInterface<HeaderRefusal> {};

// A corner that does not give a plausible coordinate, and a header that mixes corner and
// centre, fail before any header line is written.
TEST_P(GridHeaderRefusals, FailBeforeTheHeaderIsWritten) {
    const HeaderRefusal& c = GetParam();
    const std::string content = std::string("ncols 1\nnrows 1\n") + c.x + "\n" + c.y + "\ncellsize 1\n7\n";
    RecordingHost host;
    EXPECT_EQ(Transform(content, &host), 1);
    // Unlike in GridFailures, not even the ncols and nrows lines may reach the target.
    EXPECT_EQ(ReadFileBytes(target), "");
    EXPECT_EQ(host.openPhases, 0);
    EXPECT_EQ(ReadFileBytes(source), content);
    EXPECT_NE(Reason().find(c.problem), std::string::npos) << Reason();
    EXPECT_NE(Reason().find(source), std::string::npos) << Reason();
}

// Each case spoils one thing and names the text its reason must contain. OtherStrip has a
// well-formed value, but its leading 5 does not fit a run that starts in strip 3. The last two mix
// the keywords in both orders, once in capitals.
INSTANTIATE_TEST_SUITE_P(
    Grid, GridHeaderRefusals,
    ::testing::Values(HeaderRefusal{"NaN", "xllcorner nan", "yllcorner 5600000", "Rechtswert nan"},
                      HeaderRefusal{"Infinite", "xllcorner 3500000", "yllcorner -inf", "Hochwert -inf"},
                      HeaderRefusal{"Huge", "xllcorner 1e300", "yllcorner 5600000", "Rechtswert 1e+300"},
                      HeaderRefusal{"EightDigits", "xllcorner 35000000", "yllcorner 5600000", "Rechtswert 35000000"},
                      HeaderRefusal{"OtherStrip", "xllcorner 5500000", "yllcorner 5600000", "Rechtswert 5500000"},
                      HeaderRefusal{"NegativeHochwert", "xllcorner 3500000", "yllcorner -1", "Hochwert -1"},
                      HeaderRefusal{"CentreThenCorner", "xllcenter 3500000", "yllcorner 5600000", "centre"},
                      HeaderRefusal{"CornerThenCentre", "xllcorner 3500000", "YLLCENTER 5600000", "centre"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GridTest, ReportsBothPhases) {
    RecordingHost host;
    ASSERT_EQ(Transform("ncols 2\nnrows 3\nxllcorner 3500000\nyllcorner 5600000\ncellsize 10\n1 2\n3 4\n5 6\n", &host),
              0);
    ASSERT_EQ(host.phases.size(), 2u);
    EXPECT_EQ(host.phases[0].title, "ARC/INFO-Rasterdaten");
    EXPECT_EQ(host.phases[0].message, "Transformieren...");
    EXPECT_EQ(host.phases[0].total, 6);
    // The first phase ends at 4 although its total is 6, so the positions are compared as a full
    // list.
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{0, 1, 2, 3, 4}));
    EXPECT_EQ(host.phases[1].message, "Datenbereich kopieren...");
    // The total equals nrows, 3, although four lines follow the corner when cellsize is counted.
    EXPECT_EQ(host.phases[1].total, 3);
    EXPECT_EQ(host.phases[1].positions, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_TRUE(host.phases[1].ended);
}

struct GridFailure {
    const char* name;
    std::string content;
    // What the target must hold after the failure, with line ends already turned into CRLF.
    std::string kept;
};

class GridFailures : public GridTest, public ::testing::WithParamInterface<GridFailure> {};

TEST_P(GridFailures, FailAndKeepTheLinesCopiedSoFar) {
    RecordingHost host;
    EXPECT_EQ(Transform(GetParam().content, &host), 1);
    EXPECT_EQ(ReadFileBytes(target), GetParam().kept);
    EXPECT_EQ(host.openPhases, 0);
    EXPECT_EQ(ReadFileBytes(source), GetParam().content);
}

// In ThreeLines the xllcorner line is valid but is not written, because the yllcorner line is
// missing. Binary passes its length, 10, so that the two trailing NUL bytes belong to the input;
// its first two lines are copied as text before the third fails.
INSTANTIATE_TEST_SUITE_P(
    Grid, GridFailures,
    ::testing::Values(GridFailure{"Empty", "", ""},
                      GridFailure{"ThreeLines", "ncols 1\nnrows 1\nxllcorner 3500000\n", "ncols 1\r\nnrows 1\r\n"},
                      GridFailure{"NoNumber", "ncols 1\nnrows 1\nxllcorner abc\nyllcorner 1\n", "ncols 1\r\nnrows 1\r\n"},
                      GridFailure{"ShortLine", "ncols 1\nnrows 1\nxll 35\nyllcorner 1\n", "ncols 1\r\nnrows 1\r\n"},
                      GridFailure{"Binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "\x89PNG\r\n\x1a\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cell data may be absent altogether: the corner is moved and nothing follows it.
TEST_F(GridTest, FourHeaderLinesAloneAreAGrid) {
    ASSERT_EQ(Transform("ncols 1\nnrows 1\nxllcorner 3500000\nyllcorner 5600000\n"), 0);
    EXPECT_EQ(ReadFileBytes(target), "ncols 1\r\nnrows 1\r\n" + MovedCorner(3500000, 5600000));
}

TEST_F(GridTest, MissingSourceCreatesNoTarget) {
    EXPECT_EQ(mx::test::RunTransform(mx::TransformGrid, nullptr, dir.File("missing.asc"), target, 9, 12), 1);
    EXPECT_FALSE(FileExists(target));
}

// The strip from the third line; with the fourth line's northing a plain UTM easting too.
TEST(GridProbe, ReadsTheStripFromTheThirdLine) {
    TempDir dir;
    const std::string path = dir.File("g.asc");
    struct Case {
        const char* content;
        int result, strip;
    };
    // An easting of 567890.1 has no zone digits, so the northing decides: 5678901.2 gives
    // kProbedUtmZoneUnknown, while 78901.2 or a missing fourth line gives 0 with a successful
    // result. In 32567890.1 the leading 32 is returned. A third line that is missing or has no
    // number makes the probe fail.
    for (const Case& c : {Case{"ncols 1\nnrows 1\nxllcorner 3512345.6\nyllcorner 1\n", 0, 3},
                          Case{"ncols 1\nnrows 1\nxllcorner 567890.1\nyllcorner 5678901.2\n", 0,
                               kProbedUtmZoneUnknown},
                          Case{"ncols 1\nnrows 1\nxllcenter 32567890.1\nyllcenter 5678901.2\n", 0, 32},
                          Case{"ncols 1\nnrows 1\nxllcorner 567890.1\nyllcorner 78901.2\n", 0, 0},
                          Case{"ncols 1\nnrows 1\nxllcorner 567890.1\n", 0, 0},
                          Case{"ncols 1\nnrows 1\nxllcorner 4.5D+06\n", 0, 4},
                          Case{"ncols 1\nnrows 1\nxllcorner\n", 1, 0}, Case{"ncols 1\nnrows 1\n", 1, 0},
                          Case{"", 1, 0}}) {
        WriteFileBytes(path, c.content);
        // Starting at -1 shows that the probe itself wrote the strip, also where 0 is expected.
        // After a failure the value is not checked.
        int strip = -1;
        EXPECT_EQ(ProbeGrid(path, {}, strip), c.result) << c.content;
        if (c.result == 0) {
            EXPECT_EQ(strip, c.strip) << c.content;
        }
    }
}

}  // namespace
