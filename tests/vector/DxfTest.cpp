#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/geo/LocalFrame.h"
#include "core/geo/Transformation.h"
#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "core/io/Translate.h"
#include "formats/vector/Dxf.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// A moved coordinate as the drawing gets it: rounded to the decimals its source value was
// written with (after the point, up to an exponent), at least to the millimetre.
std::string AsWritten(double moved, const std::string& source) {
    int decimals = 0;
    const size_t dot = source.find('.');
    if (dot != std::string::npos)
        while (dot + 1 + decimals < source.size() && std::isdigit(static_cast<unsigned char>(source[dot + 1 + decimals])))
            ++decimals;
    return FormatC("%.*f", std::min(17, std::max(3, decimals)), moved);
}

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

// The coordinates are kept as text, just as they stand in the drawing, so that their lines can be
// found before the numbers are parsed.
struct DrawingPoint {
    const char* x;
    const char* y;
};
// One entry for each point that moves, since the size of the list is compared with the reported
// count. Each text must occur on one line only, because the search takes the first match.
const std::vector<DrawingPoint> kDrawingPoints = {
    {"3512000.125", "5612000.250"}, {"3513500.500", "5613800.750"}, {"3512345.678", "5612345.678"},
    {"3512400.000", "5612500.000"}, {"3512500.5", "5612600.25"},    {"3512000.0", "5612000.0"},
    {"3512100.0", "5612010.0"},     {"3512100.5", "5612100.5"},     {"3512050.0", "5612050.0"},
    {"3512060.0", "5612055.0"}};

size_t IndexOfLine(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return lines.size();
}

// The warning's texts are checked as the desktop program shows them, in German.
struct GermanTexts {
    // The message language is a global setting, so it stays German for whatever runs while this
    // object exists.
    GermanTexts() { SetMessageLanguage(MessageLanguage::German); }
    // Sets English in every case and does not restore an earlier choice. As a destructor it also
    // runs when an ASSERT leaves the test early.
    ~GermanTexts() { SetMessageLanguage(MessageLanguage::English); }
};

class DxfTest : public ::testing::Test {
protected:
    // The defaults are central meridians in degrees: 9 / 3 = strip 3 and 12 / 3 = strip 4. Because
    // the source file is overwritten, a test can feed an earlier output back in as new content.
    Outcome Transform(const std::string& content, ProgressSink* owner = nullptr, double from = 9, double to = 12) {
        WriteFileBytes(source, content);
        // Cleared so that a count left by the previous run can't satisfy a check.
        count = 0;
        last = mx::test::RunTransform(mx::TransformDxf, owner, source, target, from, to, count);
        return last;
    }
    // The reason the last transformation gave.
    std::string Reason() const { return last.problem.Text(); }
    Outcome last;
    // Must come before source and target, whose initializers use it.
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
        // The circle's radius (the line after its centre's height) and the text's
        // rotation stretch and turn with their point.
        if (std::string(p.x) == "3512500.5" || std::string(p.x) == "3512050.0") {
            const Transformation t(Strips(3, 4));
            LocalFrame frame;
            ASSERT_TRUE(LocalFrameAt(t, x, y, frame));
            const bool circle = std::string(p.x) == "3512500.5";
            const size_t at = IndexOfLine(in, circle ? " 40\r\n" : " 50\r\n", iy);
            ASSERT_LT(at + 1, in.size());
            moved[at + 1] = true;
            EXPECT_EQ(out[at + 1], circle ? FormatC("%.4f\r\n", 2.5 * frame.scale)
                                          : FormatC("%.9f\r\n", 360 + frame.turnDegrees));
        }
        EXPECT_EQ(out[ix], AsWritten(mine.first, p.x) + "\r\n") << p.x;
        EXPECT_EQ(out[iy], AsWritten(mine.second, p.y) + "\r\n") << p.y;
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
    // finds nothing to move and is refused, naming what it found.
    const std::string once = ReadFileBytes(target);
    ASSERT_EQ(Transform(once), 1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(Reason().find("no value of strip 3; 10 values look like strip 4 (the first on line 20)"),
              std::string::npos)
        << Reason();
}

// The line end of a line of SplitLines(): "\r\n", "\n" or none.
std::string LineEnd(const std::string& line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) return "\r\n";
    return !line.empty() && line.back() == '\n' ? "\n" : "";
}

// Checks a target against its source: the value lines of the points `moved` (1-based line
// numbers of X and Y values) hold the point moved from strip 3 to 4 (within a millimetre
// of PROJ, rounded to the source's decimals or the millimetre); every other line is
// copied byte for byte.
void ExpectMovedOnly(const std::string& source, const std::string& target,
                     const std::vector<std::pair<int, int>>& moved) {
    const std::vector<std::string> in = SplitLines(source);
    const std::vector<std::string> out = SplitLines(target);
    ASSERT_EQ(out.size(), in.size());
    const ProjStrips proj(3, 4);
    ASSERT_TRUE(proj.ok());
    std::vector<bool> changed(in.size(), false);
    for (const auto& [xLine, yLine] : moved) {
        const size_t ix = static_cast<size_t>(xLine - 1), iy = static_cast<size_t>(yLine - 1);
        ASSERT_LT(ix, in.size());
        ASSERT_LT(iy, in.size());
        changed[ix] = changed[iy] = true;
        double x = 0, y = 0, xOut = 0, yOut = 0;
        ASSERT_TRUE(ParseDouble(in[ix], x)) << in[ix];
        ASSERT_TRUE(ParseDouble(in[iy], y)) << in[iy];
        ASSERT_TRUE(ParseDouble(out[ix], xOut)) << out[ix];
        ASSERT_TRUE(ParseDouble(out[iy], yOut)) << out[iy];
        const auto theirs = proj(x, y);
        EXPECT_NEAR(xOut, theirs.first, 0.001) << "line " << xLine;
        EXPECT_NEAR(yOut, theirs.second, 0.001) << "line " << yLine;
        const auto mine = Moved3To4(x, y);
        EXPECT_EQ(out[ix], AsWritten(mine.first, in[ix]) + LineEnd(in[ix])) << "line " << xLine;
        EXPECT_EQ(out[iy], AsWritten(mine.second, in[iy]) + LineEnd(in[iy])) << "line " << yLine;
    }
    for (size_t i = 0; i < in.size(); ++i)
        if (!changed[i]) {
            EXPECT_EQ(out[i], in[i]) << "line " << i + 1;
        }
}

// The warning of a run that left values of the source strip: their number and the
// first line.
void ExpectNotMovedWarning(const std::vector<Notice>& notices, long notMoved, long firstLine) {
    if (notMoved == 0) {
        // The text after << is evaluated only when the expectation fails, so front() is not called
        // on an empty list.
        EXPECT_TRUE(notices.empty()) << notices.front().text;
        return;
    }
    ASSERT_EQ(notices.size(), 1u);
    const Notice& m = notices.front();
    EXPECT_EQ(m.caption, "Warnung");
    EXPECT_EQ(m.kind, MessageKind::Warning);
    // rfind with position 0 tests for a beginning: the text has to start with the number, as in "1
    // Rechtswert". The ending is left open, so the plural fits too.
    EXPECT_EQ(m.text.rfind(FormatC("%ld Rechtswert", notMoved), 0), 0u) << m.text;
    EXPECT_NE(m.text.find(FormatC("Zeile %ld", firstLine)), std::string::npos) << m.text;
}

struct PointCase {
    const char* name;
    const char* lines;  // the tags after a POINT header ("  0", "POINT": lines 1 and 2)
    std::vector<std::pair<int, int>> moved;  // X and Y value lines, counted in `lines` from 1
    long notMoved;                           // values of strip 3 under an X code left as they are
    int firstNotMoved;                       // counted in `lines` from 1
    // What a refusal names when the drawing holds points of another strip and none of
    // strip 3; null when the run succeeds.
    const char* refusal = nullptr;
};

class DxfPoints : public DxfTest, public ::testing::WithParamInterface<PointCase> {
protected:
    // Created with the fixture and so in force before the test body runs, because the warning is
    // searched for German words.
    GermanTexts german;
};

TEST_P(DxfPoints, MoveWithTheirPartnerOrAreReported) {
    const PointCase& c = GetParam();
    const std::string content = std::string("  0\nPOINT\n") + c.lines + "  0\nEOF\n";
    std::vector<std::pair<int, int>> moved;
    for (const auto& [x, y] : c.moved) moved.emplace_back(x + 2, y + 2);
    if (c.refusal) {
        EXPECT_EQ(Transform(content), 1);
        EXPECT_NE(Reason().find(c.refusal), std::string::npos) << Reason();
        return;
    }
    {
        ASSERT_EQ(Transform(content), 0);
        EXPECT_EQ(count, static_cast<long>(c.moved.size()));
        ExpectMovedOnly(content, ReadFileBytes(target), moved);
        ExpectNotMovedWarning(last.notices, c.notMoved, c.firstNotMoved + 2);
    }
    // A second run on the output moves nothing again: one that finds the moved points
    // of strip 4 and none of strip 3 is refused, naming them, and leaves the target.
    const std::string once = ReadFileBytes(target);
    if (c.moved.empty()) {
        ASSERT_EQ(Transform(once), 0);
    } else {
        ASSERT_EQ(Transform(once), 1);
        EXPECT_NE(Reason().find(FormatC("Streifen 4 (%s Zeile %d)", c.moved.size() == 1 ? "in" : "erster in",
                                        c.moved.front().first + 2)),
                  std::string::npos)
            << Reason();
    }
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(target), once);
}

// Codes 1010 and 1011 hold positions, with Y ten codes higher, and must move. Codes 1012 and 1013
// hold a displacement and a direction, small numbers that don't look like a Rechtswert and stay.
const char* const kXData =
    "1001\nVERMESSUNG\n1010\n3512345.678\n1020\n5612345.678\n1030\n0.0\n"
    "1011\n3512400.5\n1021\n5612400.5\n1031\n0.0\n"
    "1012\n12.5\n1022\n-7.25\n1032\n0.0\n1013\n0.7071068\n1023\n0.7071068\n1033\n0.0\n";

INSTANTIATE_TEST_SUITE_P(
    Tags, DxfPoints,
    ::testing::Values(
        PointCase{"Codes10And20", " 10\n3512345.678\n 20\n5612345.678\n", {{2, 4}}, 0, 0},
        PointCase{"Codes11And21", " 11\n3512345.678\n 21\n5612345.678\n", {{2, 4}}, 0, 0},
        PointCase{"FurtherPointCodes",
                  " 12\n3512345.678\n 22\n5612345.678\n 13\n3512346.0\n 23\n5612346.0\n"
                  " 14\n3512347.0\n 24\n5612347.0\n 15\n3512348.0\n 25\n5612348.0\n"
                  " 16\n3512349.0\n 26\n5612349.0\n 17\n3512350.0\n 27\n5612350.0\n"
                  " 18\n3512351.0\n 28\n5612351.0\n",
                  {{2, 4}, {6, 8}, {10, 12}, {14, 16}, {18, 20}, {22, 24}, {26, 28}}, 0, 0},
        PointCase{"CodesWithoutBlank", "10\n3512345.678\n20\n5612345.678\n", {{2, 4}}, 0, 0},
        PointCase{"CodesRightAligned", "   10\n3512345.678\n   20\n5612345.678\n", {{2, 4}}, 0, 0},
        PointCase{"CodesWithLeadingZero", "010\n3512345.678\n020\n5612345.678\n", {{2, 4}}, 0, 0},
        PointCase{"CodesWithTrailingBlank", "10 \n3512345.678\n20 \n5612345.678\n", {{2, 4}}, 0, 0},
        PointCase{"NoDecimalPoint", " 10\n3512345\n 20\n5612345\n", {{2, 4}}, 0, 0},
        PointCase{"BlanksAroundValues", " 10\n  3512345.67 \n 20\n\t5612345.678  \n", {{2, 4}}, 0, 0},
        PointCase{"YOfAnyLength", " 10\n3512345.678\n 20\n5612345.5\n", {{2, 4}}, 0, 0},
        PointCase{"HeightBetween", " 10\n3512345.678\n 30\n0.0\n 20\n5612345.678\n", {{2, 6}}, 0, 0},
        PointCase{"OldLineOrder", " 10\n3512345.678\n 11\n3512400.0\n 20\n5612345.678\n 21\n5612500.0\n",
                  {{2, 6}, {4, 8}}, 0, 0},
        PointCase{"RepeatedVertices", " 10\n3512000.0\n 20\n5612000.0\n 10\n3512100.0\n 20\n5612010.0\n",
                  {{2, 4}, {6, 8}}, 0, 0},
        PointCase{"LocalPointFirst", " 10\n0.0\n 10\n3512345.0\n 20\n0.0\n 20\n5612345.0\n", {{4, 8}}, 0, 0},
        PointCase{"ExtendedData", kXData, {{4, 6}, {10, 12}}, 0, 0},
        PointCase{"HeightLooksLikeARechtswert", " 10\n3512345.678\n 20\n5612345.678\n 30\n3512345.0\n", {{2, 4}},
                  0, 0},
        PointCase{"OtherStrip", " 10\n4512345.678\n 20\n5612345.678\n", {}, 0, 0,
                  "Streifen 3; 1 Wert sieht aus wie Streifen 4 (in Zeile 4)"},
        // A six-digit easting beside a seven-digit northing is a UTM coordinate.
        PointCase{"SixDigits", " 10\n351234.5\n 20\n5612345.678\n", {}, 0, 0,
                  "1 Wert sieht aus wie UTM (sechsstellige Ostwerte) (in Zeile 4)"},
        PointCase{"EightDigits", " 10\n35123456.5\n 20\n5612345.678\n", {}, 0, 0},
        PointCase{"NotAGroupCode", " 10 x\n3512345.678\n 20\n5612345.678\n", {}, 0, 0},
        PointCase{"WrongPartner", " 10\n3512345.678\n 21\n5612345.678\n", {}, 1, 2},
        PointCase{"TextAfterTheValue", " 10\n3512345.678abc\n 20\n5612345.678\n", {}, 1, 2},
        PointCase{"YNotANumber", " 10\n3512345.678\n 20\nabcdefg.678\n", {}, 1, 2},
        PointCase{"NegativeHochwert", " 10\n3512345.678\n 20\n-612345.67\n", {}, 1, 2},
        PointCase{"HochwertBeyondThePole", " 10\n3512345.678\n 20\n15612345.67\n", {}, 1, 2},
        // 500 km west of the meridian of strip 3 is some 700 km from that of strip 4.
        PointCase{"ResultOutsideTheTargetStrip", " 10\n3000000.0\n 20\n5612345.0\n", {}, 1, 2},
        PointCase{"NoPartnerBeforeTheNextEntity", " 10\n3512345.678\n  0\nPOINT\n 20\n5612345.678\n", {}, 1, 2},
        PointCase{"TwoXOneY", " 10\n3512345.678\n 11\n3512345.678\n 21\n5612345.678\n", {{4, 6}}, 1, 2},
        PointCase{"HeaderVariables", "  9\n$EXTMIN\n 10\n3512000.0\n  9\n$EXTMAX\n 20\n5612000.0\n", {}, 1, 4}),
    [](const ::testing::TestParamInfo<PointCase>& info) { return info.param.name; });

// Drawings of the entities whose corners and definition points lie in codes 10 to 18.
struct EntityCase {
    // Written into the drawing as the entity type and also used for the test's name.
    const char* name;
    // Within an entity each code may appear once, because the test finds the Y of a point by its
    // code alone.
    std::vector<std::string> points;  // the point tags "code X Y [Z]" of one entity, in file order
};

// Writes an entity: the tags of `points` ("11 3512010 5612000 11.5" gives codes 11, 21, 31)
// after a head with handle and layer, optionally in the order of older writers (all X,
// then all Y, then all Z).
std::string Entity(const std::string& type, const std::vector<std::string>& points, bool grouped) {
    std::string head = "  0\n" + type + "\n  5\n2A\n100\nAcDbEntity\n  8\nDGM\n";
    std::vector<std::string> xs, ys, zs;
    for (const std::string& p : points) {
        // The buffers are one larger than the widths in the sscanf format, to leave room for the
        // closing NUL. z starts empty for points without a height.
        char code[8], x[32], y[32], z[32] = "";
        // n is 4 for a point with a Z and 3 without, and it decides below whether a Z tag is
        // written.
        const int n = std::sscanf(p.c_str(), "%7s %31s %31s %31s", code, x, y, z);
        const int c = std::atoi(code);
        xs.push_back(FormatC("%3d\n%s\n", c, x));
        // Y has the code of X plus 10 and Z plus 20, so a point under 11 is written with 11, 21
        // and 31.
        ys.push_back(FormatC("%3d\n%s\n", c + 10, y));
        // An empty string holds the place of a missing Z, so that index i means the same point in
        // all three lists.
        zs.push_back(n == 4 ? FormatC("%3d\n%s\n", c + 20, z) : std::string());
    }
    std::string body;
    // Grouped gives 10, 11, 12, then 20, 21, 22, and so on, so a reader must hold several X values
    // before the first Y arrives. Otherwise each point is complete before the next begins.
    if (grouped) {
        for (auto* list : {&xs, &ys, &zs})
            for (const auto& t : *list) body += t;
    } else {
        for (size_t i = 0; i < points.size(); ++i) body += xs[i] + ys[i] + zs[i];
    }
    return head + body;
}

// Combines four entities with both orders of tags, which makes eight tests.
class DxfEntities : public DxfTest, public ::testing::WithParamInterface<std::tuple<EntityCase, bool>> {};

TEST_P(DxfEntities, MoveEveryPointAndKeepTheirShape) {
    const EntityCase& c = std::get<0>(GetParam());
    const bool grouped = std::get<1>(GetParam());
    // Three entities side by side, 150 km east of the central meridian, where the scale
    // changes most between the strips.
    std::string content = "  0\nSECTION\n  2\nENTITIES\n";
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> shifted;
        for (const std::string& p : c.points) {
            char code[8];
            double x = 0, y = 0;
            char z[32] = "";
            const int n = std::sscanf(p.c_str(), "%7s %lf %lf %31s", code, &x, &y, z);
            shifted.push_back(FormatC("%s %.3f %.3f %s", code, x + 150000 + 40 * i, y + 25 * i, n == 4 ? z : ""));
        }
        content += Entity(c.name, shifted, grouped);
    }
    content += "  0\nENDSEC\n  0\nEOF\n";

    // The X and Y value lines of every point, found in the text the test wrote.
    const std::vector<std::string> lines = SplitLines(content);
    std::vector<std::pair<int, int>> moved;
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        const int code = std::atoi(lines[i].c_str());
        if (code < 10 || code > 18) continue;
        for (size_t j = i + 2; j + 1 < lines.size(); j += 2)
            if (std::atoi(lines[j].c_str()) == code + 10) {
                moved.emplace_back(static_cast<int>(i + 2), static_cast<int>(j + 2));
                break;
            }
    }
    ASSERT_EQ(moved.size(), 3 * c.points.size());

    ASSERT_EQ(Transform(content), 0);
    EXPECT_EQ(count, static_cast<long>(moved.size()));
    const std::string out = ReadFileBytes(target);
    ExpectMovedOnly(content, out, moved);
    EXPECT_TRUE(last.notices.empty());

    // The distances between the points of an entity change by the scale of the strips
    // alone (far less than a thousandth), not by the hundreds of kilometres of a torn face.
    const std::vector<std::string> outLines = SplitLines(out);
    auto at = [](const std::vector<std::string>& l, int line) {
        double v = 0;
        ParseDouble(l[static_cast<size_t>(line - 1)], v);
        return v;
    };
    const size_t perEntity = c.points.size();
    for (size_t e = 0; e < 3; ++e)
        for (size_t i = e * perEntity; i < (e + 1) * perEntity; ++i)
            for (size_t j = i + 1; j < (e + 1) * perEntity; ++j) {
                const double before = std::hypot(at(lines, moved[i].first) - at(lines, moved[j].first),
                                                 at(lines, moved[i].second) - at(lines, moved[j].second));
                const double after = std::hypot(at(outLines, moved[i].first) - at(outLines, moved[j].first),
                                                at(outLines, moved[i].second) - at(outLines, moved[j].second));
                if (before > 0) {
                    // Besides the scale, each end may be rounded to the millimetre its
                    // source value was written to.
                    const double rounding = 2 * std::hypot(0.0005, 0.0005) / before;
                    EXPECT_NEAR(after / before, 1.0, 1e-3 + rounding) << c.name << " points " << i << ", " << j;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, DxfEntities,
    ::testing::Combine(
        ::testing::Values(
            EntityCase{"3DFACE",
                       {"10 3512000.0 5612000.0 101.25", "11 3512010.0 5612000.0 101.5",
                        "12 3512010.0 5612010.0 102.0", "13 3512000.0 5612010.0 101.75"}},
            EntityCase{"SOLID",
                       {"10 3512000.5 5612000.5 0.0", "11 3512020.5 5612000.5 0.0", "12 3512000.5 5612005.5 0.0",
                        "13 3512020.5 5612005.5 0.0"}},
            EntityCase{"TRACE", {"10 3512000 5612000", "11 3512030 5612000", "12 3512000 5612001",
                                 "13 3512030 5612001"}},
            EntityCase{"DIMENSION",
                       {"10 3512050.0 5612020.0 0.0", "11 3512025.0 5612020.0 0.0", "12 3512000.0 5612000.0 0.0",
                        "13 3512000.0 5612000.0 0.0", "14 3512050.0 5612000.0 0.0", "15 3512060.0 5612040.0 0.0",
                        "16 3512070.0 5612045.0 0.0"}}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<EntityCase, bool>>& info) {
        // A type that begins with a digit is named Face3D, and grouped tags add OldOrder, so the
        // second variant of 3DFACE is called Face3DOldOrder.
        return std::string(std::get<0>(info.param).name[0] == '3' ? "Face3D" : std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "OldOrder" : "");
    });

TEST_F(DxfTest, PartnerFarAwayIsLeftAndReported) {
    const GermanTexts german;
    // The Y of a point comes a few tags after its X, or not at all: a partner beyond the
    // lookahead is not waited for.
    for (const int between : {10, 5000}) {
        std::string content = "  0\nPOINT\n 10\n3512345.678\n";
        for (int i = 0; i < between; ++i) content += "1000\nKommentar\n";
        content += " 20\n5612345.678\n  0\nEOF\n";
        ASSERT_EQ(Transform(content), 0);
        const std::vector<std::pair<int, int>> moved = {{4, 2 * between + 6}};
        if (between < 100) {
            EXPECT_EQ(count, 1);
            ExpectMovedOnly(content, ReadFileBytes(target), moved);
            ExpectNotMovedWarning(last.notices, 0, 0);
        } else {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(ReadFileBytes(target), content);
            ExpectNotMovedWarning(last.notices, 1, 4);
        }
    }
}

TEST_F(DxfTest, LinesEndingsAreKeptAroundMovedValues) {
    // Lines of both endings in one file, a moved point across the two, and a drawing
    // that ends right after a moved Hochwert.
    const std::string content = "  0\r\nPOINT\n 10\r\n3512345.678\n 20\n5612345.678\r\n  0\nPOINT\r\n"
                                " 10\n3512000.0\r\n 20\r\n5612000.0";
    ASSERT_EQ(Transform(content), 0);
    EXPECT_EQ(count, 2);
    // Line feeds alone become CR LF whether a line is moved or copied. The last value had no line
    // end and gets none.
    ExpectMovedOnly(content, ReadFileBytes(target), {{4, 6}, {10, 12}});
}

// A moved coordinate keeps the decimals its source value had, at least the millimetre's,
// rounded (printf's "%.*f" of the moved value).
TEST_F(DxfTest, MovedValuesKeepTheirDecimalsRounded) {
    struct Case {
        const char* x;
        const char* y;
        int decimals;
    } const cases[] = {
        {"3512345", "5612345", 3},  // whole metres: the millimetre
        {"3512345.6", "5612345.67", 3},
        {"3512345.6789", "5612345.6789", 4},
        {"3512345.12345678", "5612345.87654321", 8},
        {"  3512345.1234567 ", "5612345.1234567", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const std::string content = std::string("  0\nPOINT\n 10\n") + c.x + "\n 20\n" + c.y + "\n  0\nEOF\n";
        ASSERT_EQ(Transform(content), 0) << Reason();
        double x = 0, y = 0;
        ASSERT_TRUE(ParseDouble(c.x, x));
        ASSERT_TRUE(ParseDouble(c.y, y));
        const auto moved = Moved3To4(x, y);
        EXPECT_EQ(ReadFileBytes(target), FormatC("  0\nPOINT\n 10\n%.*f\n 20\n%.*f\n  0\nEOF\n", c.decimals,
                                                 moved.first, c.decimals, moved.second));
    }
}

TEST_F(DxfTest, LargeDrawingMovesEveryPointAcrossItsReadingBlocks) {
    // Several megabytes, so that points in the old order (10, 11, 20, 21) and long text
    // values stand on every boundary of the blocks the file is read and written in; line
    // ends of both kinds.
    std::string content = "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n";
    std::vector<std::pair<int, int>> moved;
    // Four lines have been written so far, and add keeps the count in step with the text.
    int line = 4;
    // Writes one tag and returns the line number of its value, which is what the pairs in moved
    // are made of.
    auto add = [&](const std::string& code, const std::string& value, bool crlf) {
        content += code + (crlf ? "\r\n" : "\n") + value + (crlf ? "\r\n" : "\n");
        line += 2;
        return line;
    };
    for (int i = 0; i < 30000; ++i) {
        // One entity in seven is written with LF alone.
        const bool crlf = i % 7 != 3;
        add("  0", "LINE", crlf);
        // Texts of 0 to 96 characters give the entities different lengths, so the points fall on
        // ever different offsets within the reading blocks.
        add("  1", std::string(static_cast<size_t>(i % 97), 'T'), crlf);
        // The factors are small enough to keep the values recognisable: the largest x1 is 3500000
        // + 7.25 * 29999 = 3717492.75, still seven digits beginning with 3.
        const std::string x1 = FormatC("%.3f", 3500000.0 + 7.25 * i), x2 = FormatC("%.2f", 3510000.0 + 3.5 * i);
        const std::string y1 = FormatC("%.3f", 5600000.0 + 11.125 * i), y2 = FormatC("%.1f", 5610000.0 + 2.5 * i);
        if (i % 2 == 0) {
            // The variables of one declaration are initialized from left to right, so the tags
            // land in the file in the order written here. The same calls as arguments of one
            // function would have no fixed order.
            const int a = add(" 10", x1, crlf), b = add(" 20", y1, crlf);
            add(" 30", "0.0", crlf);
            const int c = add(" 11", x2, crlf), d = add(" 21", y2, crlf);
            moved.emplace_back(a, b);
            moved.emplace_back(c, d);
        } else {
            const int a = add(" 10", x1, crlf), c = add(" 11", x2, crlf);
            // The last Y has the opposite line ending, so both kinds also meet inside a point.
            const int b = add(" 20", y1, crlf), d = add(" 21", y2, !crlf);
            moved.emplace_back(a, b);
            moved.emplace_back(c, d);
        }
    }
    content += "  0\r\nENDSEC\r\n  0\r\nEOF\r\n";
    // Guards the purpose of the test: below 3 MiB (3145728 bytes) the drawing might cross too few
    // block boundaries.
    ASSERT_GT(content.size(), 3u << 20);
    ASSERT_EQ(Transform(content), 0);
    // 30000 lines with two ends each make 60000 points.
    EXPECT_EQ(count, static_cast<long>(moved.size()));
    ExpectMovedOnly(content, ReadFileBytes(target), moved);
    EXPECT_TRUE(last.notices.empty());
}

TEST_F(DxfTest, TwoDigitStripsMatchNoValue) {
    // A Rechtswert of strip 1 is no value of strip 10: nothing moves, and the run says
    // what the drawing holds instead.
    const std::string content = " 10\n1012345.678\n 20\n5612345.678\n";
    ASSERT_EQ(Transform(content, nullptr, 30, 27), 1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(Reason().find("no value of strip 10; 1 value looks like strip 1 (on line 2)"), std::string::npos)
        << Reason();
}

TEST_F(DxfTest, CopiesWhatIsLeftWhenTheFileEndsInsideAPair) {
    for (const char* tail : {" 10\n3512345.678", " 10\n3512345.678\n 20", " 10\n3512345.678\n 20\n",
                             " 10\n3512345.678\n 30\n0.0", "  0"}) {
        const std::string content = std::string("  0\nPOINT\n") + tail;
        ASSERT_EQ(Transform(content), 0) << tail;
        EXPECT_EQ(ReadFileBytes(target), content) << tail;
        EXPECT_EQ(count, 0);
    }
}

TEST_F(DxfTest, ReadsAMegabyteLineWholeWithoutShiftingThePairs) {
    const std::string text(1 << 20, 'x');
    const std::string content = "  0\nTEXT\n  1\n" + text + "\n 10\n3512345.678\n 20\n5612345.678\n  0\nEOF\n";
    ASSERT_EQ(Transform(content), 0);
    EXPECT_EQ(count, 1);
    const std::string out = ReadFileBytes(target);
    const std::string head = "  0\nTEXT\n  1\n" + text + "\n";
    EXPECT_EQ(out.compare(0, head.size(), head), 0);
    const auto moved = Moved3To4(3512345.678, 5612345.678);
    EXPECT_NE(out.find(FormatC(" 10\n%.3f\n 20\n%.3f\n", moved.first, moved.second)), std::string::npos);
}

TEST_F(DxfTest, ReportsProgressByCharactersWritten) {
    RecordingHost host;
    const std::string content = std::string(kDrawing) + "\n";
    ASSERT_EQ(Transform(content, &host), 0);
    ASSERT_EQ(host.phases.size(), 1u);
    const auto& phase = host.phases[0];
    EXPECT_EQ(phase.title, "AutoCAD DXF");
    EXPECT_EQ(phase.message, "Transforming...");
    EXPECT_EQ(phase.total, static_cast<long>(content.size()));
    EXPECT_TRUE(phase.ended);
    ASSERT_FALSE(phase.positions.empty());
    EXPECT_EQ(phase.positions.front(), 4);  // "  0\n"
    for (size_t i = 1; i < phase.positions.size(); ++i) EXPECT_GE(phase.positions[i], phase.positions[i - 1]);
    EXPECT_EQ(phase.positions.back(), phase.total);
}

TEST_F(DxfTest, HandsOnOnlyPositionsThatMoveTheBar) {
    std::string content;
    // One POINT takes 48 bytes, so the drawing has 960000, enough for many positions to fall on
    // the same step of the bar.
    for (int i = 0; i < 20000; ++i) content += "  0\r\nPOINT\r\n 10\r\n3512345.678\r\n 20\r\n5612345.678\r\n";
    RecordingHost host;
    ASSERT_EQ(Transform(content, &host), 0);
    EXPECT_EQ(count, 20000);
    ASSERT_EQ(host.phases.size(), 1u);
    const auto& positions = host.phases[0].positions;
    const ProgressScale scale = ProgressScale::ForTotal(static_cast<long>(content.size()));
    // With a divisor of 1 every position would be a step of its own and the checks below would
    // prove nothing.
    ASSERT_GT(scale.divisor, 1);
    ASSERT_FALSE(positions.empty());
    EXPECT_LE(static_cast<long>(positions.size()), scale.range);
    // Compares the scaled values: two positions that show the same step of the bar must not both
    // be handed on.
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GT(scale.Scaled(positions[i]), scale.Scaled(positions[i - 1]));
    EXPECT_LE(positions.back(), static_cast<long>(content.size()));
    // The last position may fall short of the total, as the remaining lines need not move the bar
    // by a full step.
    EXPECT_GT(positions.back(), static_cast<long>(content.size()) - 100);
}

// A progress window whose user presses stop once it has shown a few positions.
class StoppingHost : public RecordingHost {
public:
    // The check for an empty list comes first because back() needs an element, and the question
    // may be asked before a phase has begun.
    bool StopRequested() override { return !phases.empty() && phases.back().positions.size() >= 3; }
};

TEST_F(DxfTest, StopsWhenTheUserAsks) {
    std::string content;
    for (int i = 0; i < 20000; ++i) content += "  0\r\nPOINT\r\n 10\r\n3512345.678\r\n 20\r\n5612345.678\r\n";
    StoppingHost host;
    EXPECT_NE(Transform(content, &host), 0);
    // Points had been processed before the stop, but a run that was broken off must not report any
    // as moved.
    EXPECT_EQ(count, 0);
    EXPECT_NE(Reason().find("stopped"), std::string::npos) << Reason();
    ASSERT_EQ(host.phases.size(), 1u);
    // The progress window has to be closed on this way out too.
    EXPECT_TRUE(host.phases[0].ended);
    // Exactly three positions show that the wish to stop is obeyed before another one is sent.
    EXPECT_EQ(host.phases[0].positions.size(), 3u);
    EXPECT_TRUE(last.notices.empty());
}

TEST_F(DxfTest, FailsWithoutCreatingATargetWhenTheSourceCannotBeOpened) {
    // Calls RunTransform directly because the fixture's Transform would first create the source
    // file.
    EXPECT_EQ(mx::test::RunTransform(mx::TransformDxf, nullptr, dir.File("missing.dxf"), target, 9, 12, count), 1);
    EXPECT_FALSE(FileExists(target));
    WriteFileBytes(source, "  0\nEOF\n");
    // Here the source is valid and the folder of the target does not exist, which gives the same
    // result, 1.
    EXPECT_EQ(mx::test::RunTransform(mx::TransformDxf, nullptr, source, dir.File("no/such/dir/out.dxf"), 9, 12, count), 1);
}

TEST_F(DxfTest, AFullDiskFailsTheRunInsteadOfReportingSuccess) {
    // On Linux every write to this device fails for lack of space. Other systems may not have it,
    // and there the test is skipped.
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Several reading blocks, so that the writer fails while the reader is still going.
    std::string content;
    for (int i = 0; i < 40000; ++i) content += "  0\r\nPOINT\r\n 10\r\n3512345.678\r\n 20\r\n5612345.678\r\n";
    WriteFileBytes(source, content);
    last = mx::test::RunTransform(mx::TransformDxf, nullptr, source, "/dev/full", 9, 12, count);
    // A failed write gives 2, as distinct from the 1 for files that can't be opened.
    EXPECT_EQ(last, 2);
    // The text in brackets is the system's own message for a full disk, so the reason has to reach
    // the caller from the write that failed.
    EXPECT_NE(Reason().find("could not be written completely (No space left on device)"), std::string::npos)
        << Reason();
    EXPECT_TRUE(last.notices.empty());
}

TEST_F(DxfTest, RefusesTheBinaryForm) {
    // The lengths 22 and 5 are given because both texts contain NUL bytes, at which a plain
    // conversion from a char pointer would stop.
    const std::string binary = std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + std::string("\x00\x0a\x00\n\r", 5);
    EXPECT_EQ(Transform(binary), 1);
    // The form is recognised before a target is created, so a refusal leaves no empty file behind.
    EXPECT_FALSE(FileExists(target));
    EXPECT_NE(Reason().find("binary"), std::string::npos);
    int strip = 0;
    EXPECT_NE(ProbeDxf(source, {}, strip), 0);
}

TEST_F(DxfTest, CopiesOtherBinaryContentAsText) {
    // Not a drawing at all: nothing is recognised, and the bytes go through the text
    // rules (NUL bytes and lone CRs kept, LF written as CR LF).
    const std::string junk("\x01\x00\xff\r\x7f\n\x00 10\n", 11);
    ASSERT_EQ(Transform(junk), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(target), junk);
}

// One file content with the expected result: 0 when a point was found and 3 when there was none.
struct ProbeCase {
    const char* name;
    const char* content;
    int result;
    // Compared only when the result is 0. The 0 in the other cases merely fills the place.
    int strip;
};

class DxfProbe : public DxfTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(DxfProbe, FindsTheStripOfTheFirstPoint) {
    const ProbeCase& c = GetParam();
    WriteFileBytes(source, c.content);
    // -1 is no strip, so a probe that reports success without setting the number would be noticed.
    int strip = -1;
    EXPECT_EQ(ProbeDxf(source, {}, strip), c.result);
    if (c.result == 0) {
        EXPECT_EQ(strip, c.strip);
    }
}

// Unlike the transformation, the probe looks for no particular strip: the first complete point
// decides by its leading digit, so 4512345.678 gives 4. In PartnerAfterOtherTags the first X
// belongs to strip 3 and the second to strip 4. The Y that follows completes the first one, so the
// answer is 3. An X whose Y is missing, implausible or in the next entity does not count.
INSTANTIATE_TEST_SUITE_P(
    Probe, DxfProbe,
    ::testing::Values(ProbeCase{"Strip3", " 10\n3512345.678\n 20\n5612345.678\n", 0, 3},
                      ProbeCase{"AnyStrip", "  0\nLINE\n 11\n4512345.678\n 21\n5612345.678\n", 0, 4},
                      ProbeCase{"DrawingHeader", "  9\n$EXTMIN\n 10\n2512345.678\n 20\n5612345.678\n", 0, 2},
                      ProbeCase{"PartnerAfterOtherTags",
                                " 10\n3512345.678\n 30\n0.0\n 10\n4512345.678\n 20\n5612345.678\n", 0, 3},
                      ProbeCase{"CodesWithoutBlank", "0\nLINE\n10\n2512345\n20\n5612345\n", 0, 2},
                      ProbeCase{"CodesWithLeadingZero", "000\nLINE\n010\n 4512345.5 \n020\n5612345.5\n", 0, 4},
                      ProbeCase{"FaceCorner", "  0\n3DFACE\n 12\n3512345.5\n 22\n5612345.5\n", 0, 3},
                      ProbeCase{"ExtendedData", "1010\n2512345.5\n1020\n5612345.5\n", 0, 2},
                      ProbeCase{"SkipsLocalPoints",
                                " 10\n0.0\n 20\n0.0\n 10\n12.5\n 20\n-3.0\n 10\n3512345.5\n 20\n5612345.5\n", 0, 3},
                      ProbeCase{"PartnerInTheNextEntity", " 10\n3512345.678\n  0\nLINE\n 20\n5612345.678\n", 3, 0},
                      ProbeCase{"HochwertNotPlausible", " 10\n3512345.678\n 20\n-5612345.678\n", 3, 0},
                      ProbeCase{"NoPoint", "  0\nSECTION\n  0\nEOF\n", 3, 0},
                      ProbeCase{"XWithoutY", " 10\n3512345.678\n", 3, 0}, ProbeCase{"Empty", "", 3, 0}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

TEST_F(DxfTest, ProbeOfAMissingFileIsOne) {
    int strip = 0;
    // A file that can't be opened gives 1, while an empty one that can gives 3, so callers can
    // tell the two apart.
    EXPECT_EQ(ProbeDxf(dir.File("missing.dxf"), {}, strip), 1);
}

}  // namespace
