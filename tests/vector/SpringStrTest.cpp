/*
 * Tests the SPRING structure file reader, whose coordinates stand in blocks opened by a header
 * line such as "    1| p |" or "l-kontur". Depending on the block, a line holds one point in fixed
 * columns, two such points, or two numbers parted by a semicolon. The fixture writes a source
 * file, runs the transformation from strip 3 to strip 4 and keeps outcome and count; tests then
 * compare the target or look for the line number in the reason. The first four lines of a file are
 * a head that is copied without being examined, which is why the test contents begin with four
 * filler lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "formats/vector/SpringStr.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// A point moved from strip 3 to strip 4 as a fixed-width line writes it.
std::string Fixed(double rechts, double hoch) {
    // The point takes up 2 * 10 columns, the same as in the source, so text before and after it
    // keeps its place.
    const auto m = Moved3To4(rechts, hoch);
    return FormatC("%10.2f%10.2f", m.first, m.second);
}

std::string Semicolon(double rechts, double hoch) {
    const auto m = Moved3To4(rechts, hoch);
    // `%f` writes six decimals and no padding: 3540000 in the source comes back with a decimal
    // part, and blanks before a number are lost.
    return FormatC("%f;%f", m.first, m.second);
}

const char* const kHead = "SPRING Struktur\n    1| p | in Zeile 2 kein Block\n      3500000.005600000.00\nKopf 4\n";

class SpringStrTest : public ::testing::Test {
protected:
    Outcome Transform(const std::string& content, ProgressSink* owner = nullptr) {
        WriteFileBytes(source, content);
        count = 0;
        last = mx::test::RunTransform(mx::TransformSpringStr, owner, source, target, 9, 12, count);
        return last;
    }
    // The reason the last transformation gave.
    std::string Reason() const { return last.problem.Text(); }
    Outcome last;
    // Has to come before `source` and `target`, which are initialised from it.
    TempDir dir;
    std::string source = dir.File("modell.str");
    std::string target = dir.File("neu.str");
    long count = 0;
};

TEST_F(SpringStrTest, RewritesTheCoordinateLinesOfEveryKindOfBlock) {
    // What ends a block differs in the output: an empty line stays, a line of three blanks in the
    // semicolon block and the END after k-kontur come out as empty lines, and the long blank line
    // after the p-kontur point is left out. The K2 line ends its block itself, since its second
    // Rechtswert is blank; the next line is therefore read as a header again. Headers are
    // case-sensitive: the points after "L-KONTUR" and "| P |" are not moved.
    const std::string in = std::string(kHead) +
                           "    1| p | Brunnen\n"
                           "Pkt1  3500000.005600000.00 Kommentar\n"
                           "\n"
                           "freier Text 3500000.00\n"
                           "l-kontur Hauptgraben\n"
                           "K1    3510000.005610000.003511000.005611000.00 ende\n"
                           "K2    3512000.005612000.00          \n"
                           "    2| gp | Pegel\n"
                           "3500000.00;5600000.00;12.5;Pegel\n"
                           "  3501000.5;  5601000.5 ohne Semikolon\n"
                           "   \n"
                           "p-kontur\n"
                           "      3520000.005620000.00\n"
                           "                              \n"
                           "k-kontur x\n"
                           "END\n"
                           "    3| l |\n"
                           "X     3530000.005630000.00\n"
                           "\n"
                           "    4| gl |\n"
                           "3540000;5640000\n"
                           "\n"
                           "    5| gf |\n"
                           "\n"
                           "    6| f |\n"
                           "\n"
                           "L-KONTUR\n"
                           "      3500000.005600000.00\n"
                           "    7| P |\n"
                           "      3500000.005600000.00\n"
                           "Ende";
    // In a semicolon line, text from the second semicolon on is kept (";12.5;Pegel"), but text
    // that follows the second number without one is dropped (" ohne Semikolon").
    const std::string out = std::string(kHead) +
                            "    1| p | Brunnen\n"
                            "Pkt1  " + Fixed(3500000, 5600000) + " Kommentar\n"
                            "\n"
                            "freier Text 3500000.00\n"
                            "l-kontur Hauptgraben\n"
                            "K1    " + Fixed(3510000, 5610000) + Fixed(3511000, 5611000) + " ende\n"
                            "K2    " + Fixed(3512000, 5612000) + "          \n"
                            "    2| gp | Pegel\n" +
                            Semicolon(3500000, 5600000) + ";12.5;Pegel\n" +
                            Semicolon(3501000.5, 5601000.5) + "\n"
                            "\n"
                            "p-kontur\n"
                            "      " + Fixed(3520000, 5620000) + "\n"
                            "k-kontur x\n"
                            "\n"
                            "    3| l |\n"
                            "X     " + Fixed(3530000, 5630000) + "\n"
                            "\n"
                            "    4| gl |\n" +
                            Semicolon(3540000, 5640000) + "\n"
                            "\n"
                            "    5| gf |\n"
                            "\n"
                            "    6| f |\n"
                            "\n"
                            "L-KONTUR\n"
                            "      3500000.005600000.00\n"
                            "    7| P |\n"
                            "      3500000.005600000.00\n"
                            "Ende";
    ASSERT_EQ(Transform(in), 0);
    EXPECT_EQ(ReadFileBytes(target), std::string(out));
    // Points are counted, not lines: Pkt1 1, K1 2, K2 1, the gp block 2, and one each for
    // p-kontur, l and gl make 9.
    EXPECT_EQ(count, 9);
}

// Four lines are the least the transformation accepts, and the last may lack its line end. With
// nothing after the head the file is copied as it is.
TEST_F(SpringStrTest, CopiesAFileOfFourLines) {
    const std::string content = "1\n    1| p |\n      3500000.005600000.00\n4";
    ASSERT_EQ(Transform(content), 0);
    EXPECT_EQ(ReadFileBytes(target), std::string(content));
    EXPECT_EQ(count, 0);
}

TEST_F(SpringStrTest, ReportsOnePositionPerLineReadAfterTheHead) {
    RecordingHost host;
    ASSERT_EQ(Transform("1\n2\n3\n4\n    1| p |\n      3500000.005600000.00\n\n", &host), 0);
    ASSERT_EQ(host.phases.size(), 1u);
    EXPECT_EQ(host.phases[0].title, "SPRING structure/contour file");
    EXPECT_EQ(host.phases[0].message, "Transformation...");
    EXPECT_EQ(host.phases[0].total, 4);  // seven lines, plus one, minus the four of the head
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_TRUE(host.phases[0].ended);
}

struct StrFailure {
    const char* name;
    const char* block;  // after the four lines of the head
    long line;
};

// WithParamInterface is used because the fixture already derives from ::testing::Test.
class SpringStrFailures : public SpringStrTest, public ::testing::WithParamInterface<StrFailure> {};

TEST_P(SpringStrFailures, EndWithResultOneAndAReason) {
    RecordingHost host;
    EXPECT_EQ(Transform(std::string("1\n2\n3\n4\n") + GetParam().block, &host), 1);
    EXPECT_NE(Reason().find(FormatC("line %ld:", GetParam().line)), std::string::npos) << Reason();
    EXPECT_EQ(host.openPhases, 0);
}

// A fixed line ends a block only if it is blank across its point fields; a blank Rechtswert
// followed by text is an error, and so is a blank line too short to hold the fields
// ("ShortBlankLine"). In two-point blocks the second point may be blank, but it may not be missing
// or half filled. Blanks may stand before a number in a semicolon line but not between the first
// number and the semicolon. "nan" and 1e300 are refused along with coordinates of the wrong strip,
// before or after the move.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpringStrFailures,
    ::testing::Values(
        StrFailure{"EndsInsideABlock", "    1| p |\n      3500000.005600000.00\n", 7},
        StrFailure{"LetterInRechtswert", "    1| p |\n      35000x0.005600000.00\n\n", 6},
        StrFailure{"BlankHochwert", "    1| f |\n      3500000.00          \n\n", 6},
        StrFailure{"BlankRechtswertThenText", "p-kontur\n                5600000.00\n\n", 6},
        StrFailure{"LineTooShortForItsFields", "    1| l |\n      3500000.00\n\n", 6},
        StrFailure{"ShortBlankLine", "    1| l |\n          \n\n", 6},
        StrFailure{"SecondRechtswertInvalid", "l-kontur\n      3500000.005600000.003x00000.005600000.00\n\n", 6},
        StrFailure{"SecondRechtswertBlankThenText",
                   "k-kontur\n      3500000.005600000.00          5600000.00\n\n", 6},
        StrFailure{"SecondHochwertBlank", "k-kontur\n      3500000.005600000.003500000.00          \n\n", 6},
        StrFailure{"TwoPointLineEndingAfterTheFirst", "l-kontur\n      3500000.005600000.00\n\n", 6},
        StrFailure{"SemicolonLineWithOneNumber", "    1| gp |\n3500000.00;\n\n", 6},
        StrFailure{"BlankBeforeTheSemicolon", "    1| gl |\n3500000.00 ;5600000.00\n\n", 6},
        StrFailure{"SemicolonLineOfText", "    1| gf |\nEnde der Liste\n\n", 6},
        StrFailure{"SemicolonBlockWithoutEnd", "    1| gf |\n3500000;5600000\n", 7},
        StrFailure{"FixedRechtswertOfAnotherStrip", "    1| p |\n      3500000.005600000.00\n      9500000.005600000.00\n\n",
                   7},
        StrFailure{"SecondPointMovesOutOfTheTargetStrip",
                   "l-kontur\n      3500000.005600000.003000001.005600000.00\n\n", 6},
        StrFailure{"SemicolonNaN", "    1| gp |\nnan;5600000\n\n", 6},
        StrFailure{"SemicolonHuge", "    1| gl |\n3500000;1e300\n\n", 6}),
    [](const ::testing::TestParamInfo<StrFailure>& info) { return info.param.name; });

TEST_F(SpringStrTest, AnImplausiblePointIsNamedWithItsValues) {
    EXPECT_EQ(Transform("1\n2\n3\n4\n    1| gp |\n3500000;5600000\n3500000;inf\n\n"), 1);
    EXPECT_NE(Reason().find(source + ", line 7: Rechtswert 3500000, Hochwert inf is not a plausible"),
              std::string::npos)
        << Reason();
}

TEST_F(SpringStrTest, ThreeLinesAreTooFewAndNothingIsRecognisedInTheHead) {
    // One line fewer than the head needs; an empty file is refused the same way.
    EXPECT_EQ(Transform("1\n2\n3"), 1);
    EXPECT_EQ(Transform(""), 1);
}

struct StrProbe {
    const char* name;
    const char* content;
    int result;
    int strip;
};

class SpringStrProbe : public SpringStrTest, public ::testing::WithParamInterface<StrProbe> {};

// `strip` starts at -1, which no case expects, so a probe that reports success without setting it
// fails the test.
TEST_P(SpringStrProbe, FindsTheFirstPointOfABlock) {
    WriteFileBytes(source, GetParam().content);
    int strip = -1;
    EXPECT_EQ(ProbeSpringStr(source, {}, strip), GetParam().result);
    if (GetParam().result == 0) {
        EXPECT_EQ(strip, GetParam().strip);
    }
}

// The probe goes on to the next block when one ends without a point, as after END or a blank line,
// but gives up at the first point it cannot read. It reports whichever strip the Rechtswert begins
// with, 2500000 giving 2. "TooShort" has the four lines that the transformation would copy, yet
// the probe returns 1 because there is no point to take a strip from.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpringStrProbe,
    ::testing::Values(
        StrProbe{"OnePointBlock", "1\n2\n3\n4\nText\n    1| p |\nP     3500000.005600000.00\n", 0, 3},
        StrProbe{"TwoPointBlock", "1\n2\n3\n4\nk-kontur\n      4500000.005600000.00\n", 0, 4},
        StrProbe{"SemicolonBlock", "1\n2\n3\n4\n    1| gl |\n 2500000.0;5600000.0\n", 0, 2},
        StrProbe{"AfterAnEmptyBlock",
                 "1\n2\n3\n4\np-kontur\nEND\n    1| gp |\n\n    2| f |\n      3500000.005600000.00\n", 0, 3},
        StrProbe{"AfterABlankEnd", "1\n2\n3\n4\np-kontur\n                         \n    2| f |\n"
                                   "      4500000.005600000.00\n",
                 0, 4},
        StrProbe{"HeadIsNotExamined", "    1| p |\n      3500000.005600000.00\n3\n4\n", 1, 0},
        StrProbe{"InvalidFirstPoint", "1\n2\n3\n4\n    1| p |\n      -500000.005600000.00\n", 1, 0},
        StrProbe{"SemicolonText", "1\n2\n3\n4\n    1| gp |\nText\n", 1, 0},
        StrProbe{"SemicolonOneNumber", "1\n2\n3\n4\n    1| gp |\n3500000\n", 1, 0},
        StrProbe{"NoBlock", "1\n2\n3\n4\n5\n6\n", 1, 0}, StrProbe{"TooShort", "1\n2\n3\n4\n", 1, 0}),
    [](const ::testing::TestParamInfo<StrProbe>& info) { return info.param.name; });

}  // namespace
