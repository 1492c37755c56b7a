#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CNumber.h"
#include "core/Problem.h"
#include "formats/vector/Dxf.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// A drawing as AutoCAD writes it (abridged), with the points that must move: the
// drawing extents of the header, a line's two ends, a circle's centre, the three
// vertices of a polyline and a text's insertion and alignment points. The insertion
// base (0.0, one digit before the point), the heights and the radius stay.
const char* const kDrawing =
    "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n"
    "  9\n$INSBASE\n 10\n0.0\n 20\n0.0\n 30\n0.0\n"
    "  9\n$EXTMIN\n 10\n3512000.125\n 20\n5612000.250\n 30\n0.0\n"
    "  9\n$EXTMAX\n 10\n3513500.500\n 20\n5613800.750\n 30\n12.5\n"
    "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n"
    "  0\nLINE\n  5\n2F\n330\n1F\n100\nAcDbEntity\n  8\nStrassen\n100\nAcDbLine\n"
    " 10\n3512345.678\n 20\n5612345.678\n 30\n0.0\n 11\n3512400.000\n 21\n5612500.000\n 31\n0.0\n"
    "  0\nCIRCLE\n  5\n30\n100\nAcDbEntity\n  8\nBrunnen\n100\nAcDbCircle\n"
    " 10\n3512500.5\n 20\n5612600.25\n 30\n101.5\n 40\n2.5\n"
    "  0\nLWPOLYLINE\n  5\n31\n100\nAcDbEntity\n  8\nFlurgrenze\n100\nAcDbPolyline\n 90\n3\n 70\n1\n 43\n0.0\n"
    " 10\n3512000.0\n 20\n5612000.0\n 10\n3512100.0\n 20\n5612010.0\n 10\n3512100.5\n 20\n5612100.5\n"
    "  0\nTEXT\n  5\n32\n100\nAcDbEntity\n  8\nBeschriftung\n100\nAcDbText\n"
    " 10\n3512050.0\n 20\n5612050.0\n 30\n0.0\n 40\n2.5\n  1\nFlurst\xc3\xbc"
    "ck 12/3\n 50\n0.0\n 72\n1\n 11\n3512060.0\n 21\n5612055.0\n 31\n0.0\n"
    "100\nAcDbText\n 73\n2\n"
    "  0\nENDSEC\n  0\nEOF";  // AutoCAD ends without a line feed

struct DrawingPoint {
    const char* x;
    const char* y;
};
const std::vector<DrawingPoint> kDrawingPoints = {
    {"3512000.125", "5612000.250"}, {"3513500.500", "5613800.750"}, {"3512345.678", "5612345.678"},
    {"3512400.000", "5612500.000"}, {"3512500.5", "5612600.25"},    {"3512000.0", "5612000.0"},
    {"3512100.0", "5612010.0"},     {"3512100.5", "5612100.5"},     {"3512050.0", "5612050.0"},
    {"3512060.0", "5612055.0"}};

size_t IndexOfLine(const std::vector<std::string>& lines, const std::string& line) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return lines.size();
}

class DxfTest : public ::testing::Test {
protected:
    int Transform(const std::string& content, ProgressSink* owner = nullptr, double from = 9, double to = 12) {
        WriteFileBytes(source, content);
        count = 0;
        return mx::test::RunTransform(mx::TransformDxf, owner, source, target, from, to, count);
    }
    TempDir dir;
    std::string source = dir.File("plan.dxf");
    std::string target = dir.File("out.dxf");
    long count = 0;
};

TEST_F(DxfTest, DrawingKeepsEverythingButTheRecognisedPoints) {
    const std::string original = WithCrLf(kDrawing);
    ASSERT_EQ(Transform(original), 0);
    EXPECT_EQ(count, static_cast<long>(kDrawingPoints.size()));

    const std::vector<std::string> in = SplitLines(original);
    const std::vector<std::string> out = SplitLines(ReadFileBytes(target));
    ASSERT_EQ(out.size(), in.size());
    std::vector<bool> moved(in.size(), false);
    const ProjStrips proj(3, 4);
    ASSERT_TRUE(proj.ok());
    for (const DrawingPoint& p : kDrawingPoints) {
        const size_t ix = IndexOfLine(in, std::string(p.x) + "\r\n");
        const size_t iy = IndexOfLine(in, std::string(p.y) + "\r\n");
        ASSERT_LT(ix, in.size()) << p.x;
        ASSERT_LT(iy, in.size()) << p.y;
        moved[ix] = moved[iy] = true;
        double x = 0, y = 0;
        ParseDouble(p.x, x);
        ParseDouble(p.y, y);
        const auto mine = Moved3To4(x, y);
        EXPECT_EQ(out[ix], FormatC("%lf\r\n", mine.first)) << p.x;
        EXPECT_EQ(out[iy], FormatC("%lf\r\n", mine.second)) << p.y;
        const auto theirs = proj(x, y);
        EXPECT_NEAR(mine.first, theirs.first, 0.001) << p.x;
        EXPECT_NEAR(mine.second, theirs.second, 0.001) << p.y;
    }
    for (size_t i = 0; i < in.size(); ++i)
        if (!moved[i]) {
            EXPECT_EQ(out[i], in[i]) << "line " << i + 1;
        }
    EXPECT_EQ(out.back(), "EOF");

    // The moved points begin with the digit of strip 4: a second run from strip 3
    // finds nothing to move and copies its source byte for byte.
    const std::string once = ReadFileBytes(target);
    ASSERT_EQ(Transform(once), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(target), once);
}

struct PairCase {
    const char* name;
    const char* lines;  // the pairs between a POINT header and the end of the file
    bool moved;
};

class DxfPairs : public DxfTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(DxfPairs, AreRecognisedByTheirLookAlone) {
    const PairCase& c = GetParam();
    const std::string content = std::string("  0\nPOINT\n") + c.lines + "  0\nEOF\n";
    ASSERT_EQ(Transform(content), 0);
    EXPECT_EQ(count, c.moved ? 1 : 0);
    if (!c.moved) {
        EXPECT_EQ(ReadFileBytes(target), WithCrLf(content));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, DxfPairs,
    ::testing::Values(PairCase{"Codes10And20", " 10\n3512345.678\n 20\n5612345.678\n", true},
                      PairCase{"Codes11And21", " 11\n3512345.678\n 21\n5612345.678\n", true},
                      PairCase{"Codes10And21", " 10\n3512345.678\n 21\n5612345.678\n", true},
                      PairCase{"YValueNotChecked", " 10\n3512345.678\n 20\n-612345.67\n", true},
                      PairCase{"TrailingTextIgnored", " 10 x\n3512345.678abc\n 20\n5612345.678 m\n", true},
                      PairCase{"CodesWithoutBlank", "10\n3512345.678\n20\n5612345.678\n", false},
                      PairCase{"OtherStrip", " 10\n4512345.678\n 20\n5612345.678\n", false},
                      PairCase{"NoDecimalPoint", " 10\n3512345\n 20\n5612345.678\n", false},
                      PairCase{"SixDigits", " 10\n351234.5\n 20\n5612345.678\n", false},
                      PairCase{"LeadingBlank", " 10\n 3512345.67\n 20\n5612345.678\n", false},
                      PairCase{"YWithSixDigits", " 10\n3512345.678\n 20\n561234.5\n", false},
                      PairCase{"FurtherPointCodes", " 12\n3512345.678\n 22\n5612345.678\n", false},
                      PairCase{"HeightAfterX", " 10\n3512345.678\n 30\n0.0\n 20\n5612345.678\n", false},
                      PairCase{"TwoXPairs", " 10\n3512345.678\n 11\n3512345.678\n 21\n5612345.678\n", false},
                      PairCase{"YNotANumber", " 10\n3512345.678\n 20\nabcdefg.678\n", false}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

TEST_F(DxfTest, TwoDigitStripsMatchNoValue) {
    const std::string content = " 10\n1012345.678\n 20\n5612345.678\n";
    ASSERT_EQ(Transform(content, nullptr, 30, 27), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(target), WithCrLf(content));
}

TEST_F(DxfTest, CopiesWhatIsLeftWhenTheFileEndsInsideAPair) {
    for (const char* tail : {" 10\n3512345.678", " 10\n3512345.678\n 20", " 10\n3512345.678\n 20\n",
                             " 10\n3512345.678\n 30\n0.0", "  0"}) {
        const std::string content = std::string("  0\nPOINT\n") + tail;
        ASSERT_EQ(Transform(content), 0) << tail;
        EXPECT_EQ(ReadFileBytes(target), WithCrLf(content)) << tail;
        EXPECT_EQ(count, 0);
    }
}

TEST_F(DxfTest, ReadsAMegabyteLineWholeWithoutShiftingThePairs) {
    const std::string text(1 << 20, 'x');
    const std::string content = "  0\nTEXT\n  1\n" + text + "\n 10\n3512345.678\n 20\n5612345.678\n  0\nEOF\n";
    ASSERT_EQ(Transform(content), 0);
    EXPECT_EQ(count, 1);
    const std::string out = ReadFileBytes(target);
    const std::string head = WithCrLf("  0\nTEXT\n  1\n" + text + "\n");
    EXPECT_EQ(out.compare(0, head.size(), head), 0);
    const auto moved = Moved3To4(3512345.678, 5612345.678);
    EXPECT_NE(out.find(FormatC(" 10\r\n%lf\r\n 20\r\n%lf\r\n", moved.first, moved.second)), std::string::npos);
}

TEST_F(DxfTest, ReportsProgressByCharactersWritten) {
    RecordingHost host;
    // Lines ending in LF alone grow by their CR on the way out: the position stays
    // within the source's length all the same.
    const std::string content = std::string(kDrawing) + "\n";
    ASSERT_EQ(Transform(content, &host), 0);
    ASSERT_EQ(host.phases.size(), 1u);
    const auto& phase = host.phases[0];
    EXPECT_EQ(phase.title, "AutoCAD-DXF");
    EXPECT_EQ(phase.message, "Transformieren...");
    EXPECT_EQ(phase.total, static_cast<long>(content.size()));
    EXPECT_TRUE(phase.ended);
    ASSERT_FALSE(phase.positions.empty());
    EXPECT_EQ(phase.positions.front(), 5);  // "  0\r\n"
    for (size_t i = 1; i < phase.positions.size(); ++i) EXPECT_GE(phase.positions[i], phase.positions[i - 1]);
    EXPECT_EQ(phase.positions.back(), phase.total);
}

TEST_F(DxfTest, HandsOnOnlyPositionsThatMoveTheBar) {
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "  0\r\nPOINT\r\n 10\r\n3512345.678\r\n 20\r\n5612345.678\r\n";
    RecordingHost host;
    ASSERT_EQ(Transform(content, &host), 0);
    EXPECT_EQ(count, 20000);
    ASSERT_EQ(host.phases.size(), 1u);
    const auto& positions = host.phases[0].positions;
    const ProgressScale scale = ProgressScale::ForTotal(static_cast<long>(content.size()));
    ASSERT_GT(scale.divisor, 1);
    ASSERT_FALSE(positions.empty());
    EXPECT_LE(static_cast<long>(positions.size()), scale.range);
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GT(scale.Scaled(positions[i]), scale.Scaled(positions[i - 1]));
    EXPECT_LE(positions.back(), static_cast<long>(content.size()));
    EXPECT_GT(positions.back(), static_cast<long>(content.size()) - 100);
}

TEST_F(DxfTest, FailsWithoutCreatingATargetWhenTheSourceCannotBeOpened) {
    EXPECT_EQ(mx::test::RunTransform(mx::TransformDxf, nullptr, dir.File("missing.dxf"), target, 9, 12, count), 1);
    EXPECT_FALSE(FileExists(target));
    WriteFileBytes(source, "  0\nEOF\n");
    EXPECT_EQ(mx::test::RunTransform(mx::TransformDxf, nullptr, source, dir.File("no/such/dir/out.dxf"), 9, 12, count), 1);
}

TEST_F(DxfTest, RefusesTheBinaryForm) {
    const std::string binary = std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + std::string("\x00\x0a\x00\n\r", 5);
    ClearProblem();
    EXPECT_EQ(Transform(binary), 1);
    EXPECT_FALSE(FileExists(target));
    EXPECT_NE(LastProblem().find("binary"), std::string::npos);
    int strip = 0;
    EXPECT_NE(ProbeDxf(source, {}, strip), 0);
}

TEST_F(DxfTest, CopiesOtherBinaryContentAsText) {
    // Not a drawing at all: nothing is recognised, and the bytes go through the text
    // rules (NUL bytes and lone CRs kept, LF written as CR LF).
    const std::string junk("\x01\x00\xff\r\x7f\n\x00 10\n", 11);
    ASSERT_EQ(Transform(junk), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(target), WithCrLf(junk));
}

struct ProbeCase {
    const char* name;
    const char* content;
    int result;
    int strip;
};

class DxfProbe : public DxfTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(DxfProbe, FindsTheStripOfTheFirstPoint) {
    const ProbeCase& c = GetParam();
    WriteFileBytes(source, c.content);
    int strip = -1;
    EXPECT_EQ(ProbeDxf(source, {}, strip), c.result);
    if (c.result == 0) {
        EXPECT_EQ(strip, c.strip);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Probe, DxfProbe,
    ::testing::Values(ProbeCase{"Strip3", " 10\n3512345.678\n 20\n5612345.678\n", 0, 3},
                      ProbeCase{"AnyStrip", "  0\nLINE\n 11\n4512345.678\n 21\n5612345.678\n", 0, 4},
                      ProbeCase{"DrawingHeader", "  9\n$EXTMIN\n 10\n2512345.678\n 20\n5612345.678\n", 0, 2},
                      ProbeCase{"SkipsTheSuccessor",
                                " 10\n3512345.678\n 30\n0.0\n 10\n4512345.678\n 20\n5612345.678\n", 0, 4},
                      ProbeCase{"NoPoint", "  0\nSECTION\n  0\nEOF\n", 3, 0},
                      ProbeCase{"XWithoutY", " 10\n3512345.678\n", 3, 0}, ProbeCase{"Empty", "", 3, 0}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

TEST_F(DxfTest, ProbeOfAMissingFileIsOne) {
    int strip = 0;
    EXPECT_EQ(ProbeDxf(dir.File("missing.dxf"), {}, strip), 1);
}

}  // namespace
