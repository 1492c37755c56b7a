/*
 * Tests the SPRING FE net reader: the parsers for one coordinate or node field, the probe that
 * finds the strip a file is in, and the transformation that rewrites coordinates from one strip to
 * another. The fixture writes a source file into a temporary directory, runs the transformation
 * into a second file and keeps the outcome, so a test can compare bytes, record count and reason.
 * Expected records are built with the same column format as the file, not typed out. Parameterised
 * suites reuse the fixture for failing files and for probes, where a result of 0 means success and
 * 1 a refusal with a reason.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "formats/vector/SpringNet.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

struct CoordinateCase {
    const char* field;
    FieldRead read;
    // Compared only when `read` is Value; the zeros in the Blank and Invalid cases are fillers.
    double value;
};

// The suite has no name generator, so gtest numbers its tests by position: a case inserted in the
// middle renumbers those after it.
class FixedCoordinates : public ::testing::TestWithParam<CoordinateCase> {};

TEST_P(FixedCoordinates, ReadTheNumberAsWritten) {
    const CoordinateCase& c = GetParam();
    double value = -1;
    EXPECT_EQ(ParseFixedCoordinate(c.field, value), c.read) << '"' << c.field << '"';
    if (c.read == FieldRead::Value) {
        // Exact equality on doubles is meant: the parser must arrive at the same double as the
        // compiler does for the literal, without a rounding error from summing digits.
        EXPECT_EQ(value, c.value) << '"' << c.field << '"';
    }
}

// The rules behind the cases: a field is ten characters, blanks are dropped wherever they stand
// ("3 500 000 " is 3500000), and at most one point is allowed. A sign, a comma, an exponent or a
// line break inside the ten characters is Invalid, as is text that stops short of ten. A field of
// blanks is Blank, which callers treat differently from Invalid.
INSTANTIATE_TEST_SUITE_P(
    Fields, FixedCoordinates,
    ::testing::Values(CoordinateCase{"3500000.00", FieldRead::Value, 3500000.00},
                      CoordinateCase{"5612345.67", FieldRead::Value, 5612345.67},
                      CoordinateCase{" 3500000.5", FieldRead::Value, 3500000.5},
                      CoordinateCase{"3 500 000 ", FieldRead::Value, 3500000},
                      CoordinateCase{" 511527.72", FieldRead::Value, 511527.72},  // a UTM easting
                      CoordinateCase{"511527.72 ", FieldRead::Value, 511527.72},
                      CoordinateCase{"  511527.7", FieldRead::Value, 511527.7},
                      CoordinateCase{"350000.000", FieldRead::Value, 350000},
                      CoordinateCase{"   3500000", FieldRead::Value, 3500000},  // no point: a whole number
                      CoordinateCase{"3.5       ", FieldRead::Value, 3.5},
                      CoordinateCase{"5612345.679", FieldRead::Value, 5612345.67},  // ten characters only
                      CoordinateCase{"          ", FieldRead::Blank, 0},
                      CoordinateCase{"-3500000.0", FieldRead::Invalid, 0},
                      CoordinateCase{"3500000,00", FieldRead::Invalid, 0},
                      CoordinateCase{"3500.000.0", FieldRead::Invalid, 0},
                      CoordinateCase{"    .     ", FieldRead::Invalid, 0},
                      CoordinateCase{"3500000.0\n", FieldRead::Invalid, 0},
                      CoordinateCase{"35000e0.00", FieldRead::Invalid, 0},
                      CoordinateCase{"3500000.", FieldRead::Invalid, 0}));  // the line ends in the field

// Here the whole string is the field, so its length plays the part of the node width. Blanks
// between digits are dropped as in coordinates (" 1 2 3" is 123), but a tab, a sign, a point or a
// letter is Invalid. After Blank or Invalid the test makes no demand on `node`.
TEST(SpringNodeNumbers, StandAnywhereInTheirField) {
    long long node = -1;
    EXPECT_EQ(ParseNodeNumber("     1", node), FieldRead::Value);
    EXPECT_EQ(node, 1);
    EXPECT_EQ(ParseNodeNumber("1     ", node), FieldRead::Value);
    EXPECT_EQ(node, 1);
    EXPECT_EQ(ParseNodeNumber(" 1 2 3", node), FieldRead::Value);
    EXPECT_EQ(node, 123);
    EXPECT_EQ(ParseNodeNumber("9999999999", node), FieldRead::Value);  // ten digits do not wrap
    EXPECT_EQ(node, 9999999999LL);
    EXPECT_EQ(ParseNodeNumber("      ", node), FieldRead::Blank);
    for (const char* bad : {"    -1", "   1.0", "  12a ", "\t    1"})
        EXPECT_EQ(ParseNodeNumber(bad, node), FieldRead::Invalid) << bad;
}

// "%6ld%10.2lf%10.2lf" (with the node field `width` wide) for a record moved from
// strip 3 to strip 4.
std::string MovedRecord(long node, double rechts, double hoch, int width = 6) {
    // A coordinate with seven digits before the point fills its ten columns exactly (3500000.00),
    // so neighbouring fields touch. With width 6 a record is 6 + 10 + 10 = 26 characters; `%*ld`
    // takes the node width from the argument list and right-aligns the number.
    const auto m = Moved3To4(rechts, hoch);
    return FormatC("%*ld%10.2lf%10.2lf", width, node, m.first, m.second);
}

const char* const kHead = "SPRING Netz\nTitel: Testgebiet\nKnoten 7\nINUM 6\nELEM\n   1   2   3\n";

class SpringNetTest : public ::testing::Test {
protected:
    // The defaults 9 and 12 are the central meridians in degrees of strips 3 and 4 (meridian
    // divided by 3). They must agree with Moved3To4, which supplies the expected values. `count`
    // is reset here so that a second run in the same test starts from zero.
    Outcome Transform(const std::string& content, ProgressSink* owner = nullptr, double from = 9, double to = 12) {
        WriteFileBytes(source, content);
        count = 0;
        last = mx::test::RunTransform(mx::TransformSpringNet, owner, source, target, from, to, count);
        return last;
    }
    // The reason the last transformation gave.
    std::string Reason() const { return last.problem.Text(); }
    Outcome last;
    // Declared before `source` and `target`, whose initialisers call dir.File(); members are
    // initialised in order of declaration.
    TempDir dir;
    std::string source = dir.File("modell.net");
    std::string target = dir.File("neu.net");
    long count = 0;
};

// The three record lines hold one, two and three records to move, which makes the count 1 + 2 + 3
// = 6. A record with a blank node or a blank Rechtswert is neither changed nor counted, nor is the
// comment after the second line's records. "kurz" is too short for a record; from there on the
// bytes are copied, including a last line without a line end.
TEST_F(SpringNetTest, RewritesTheRecordsOfTheKoorSectionInPlace) {
    const std::string r1 = "     13500000.005600000.00";
    const std::string r2 = "2     3512345.675612345.67";  // left-aligned node number
    const std::string r3 = "    333520000.105630000.90";
    const std::string r4 = "    443530000.005640000.00";  // a fourth record stays as it is
    const std::string blankNode = "      3500000.005600000.00";
    const std::string blankRechts = "     7          5600000.00";
    const std::string tail = "ELEM 2\n   1   2   3\nEnde ohne Zeilenende";
    const std::string content = std::string(kHead) + "Koor\n" + r1 + "\n" + r1 + r2 + " # Kommentar\n" + r1 + r2 +
                                r3 + r4 + "\n" + blankNode + blankRechts + "\n" + "kurz\n" + tail;
    ASSERT_EQ(Transform(content), 0);
    const std::string m1 = MovedRecord(1, 3500000.00, 5600000.00);
    // The node number stood left-aligned in the source ("2     ") and is expected right-aligned: a
    // moved record is formatted anew as a whole, not patched in its coordinate columns.
    const std::string m2 = MovedRecord(2, 3512345.67, 5612345.67);
    const std::string m3 = MovedRecord(33, 3520000.10, 5630000.90);
    EXPECT_EQ(ReadFileBytes(target),
              std::string(std::string(kHead) + "Koor\n" + m1 + "\n" + m1 + m2 + " # Kommentar\n" + m1 + m2 + m3 + r4 +
                       "\n" + blankNode + blankRechts + "\n" + "kurz\n" + tail));
    EXPECT_EQ(count, 6);
    EXPECT_EQ(m1.size(), 26u);
}

TEST_F(SpringNetTest, TakesTheNodeWidthFromLineFour) {
    const std::string record = "       83500000.005600000.00";
    const std::string content = "a\nb\nc\nINUM 8\nKOOR\n" + record + "\n\n";
    ASSERT_EQ(Transform(content), 0);
    EXPECT_EQ(ReadFileBytes(target),
              std::string("a\nb\nc\nINUM 8\nKOOR\n" + MovedRecord(8, 3500000, 5600000, 8) + "\n\n"));
    EXPECT_EQ(count, 1);

    // A line 4 without INUM keeps the width 6: the same line then holds one record
    // whose node field is blank, and stays as it is.
    const std::string width6 = "a\nb\nc\nd\nKOOR\n" + record + "\n\n";
    ASSERT_EQ(Transform(width6), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(target), std::string(width6));
}

TEST_F(SpringNetTest, RefusesNodeWidthsOutsideOneToTen) {
    int strip = 0;
    for (const char* line4 : {"INUM 0", "INUM 11", "INUM -3", "INUM", "INUM x", "INUM 99999999999999999999"}) {
        // The record is a good one for width 6, so falling back to the default width would let the
        // run succeed. The refusal therefore has to come from INUM itself, be its number missing,
        // unreadable, out of range or too large for an integer type.
        const std::string content = std::string("a\nb\nc\n") + line4 + "\nKOOR\n     13500000.005600000.00\n\n";
        EXPECT_EQ(Transform(content), 1) << line4;
        EXPECT_NE(Reason().find("INUM"), std::string::npos) << line4 << ": " << Reason();
        EXPECT_EQ(ProbeSpringNet(source, {}, strip), 1) << line4;
    }
    // Ten is the upper limit and still accepted: nine blanks and the 1 make up the node field.
    ASSERT_EQ(Transform("a\nb\nc\nINUM 10\nKOOR\n         13500000.005600000.00\n\n"), 0);
    EXPECT_EQ(count, 1);
}

struct NetFailure {
    // Becomes part of the gtest test name, so it must be unique within the suite and consist of
    // letters, digits or underscores.
    const char* name;
    const char* content;
    long line;  // where the reason is reported
};

// Adds WithParamInterface to the fixture; TestWithParam would bring in a second ::testing::Test
// base.
class SpringNetFailures : public SpringNetTest, public ::testing::WithParamInterface<NetFailure> {};

TEST_P(SpringNetFailures, EndWithResultOneAndAReason) {
    RecordingHost host;
    EXPECT_EQ(Kept(Transform(GetParam().content, &host)), 1);
    EXPECT_NE(Reason().find(FormatC("line %ld:", GetParam().line)), std::string::npos) << Reason();
    // Phases that were begun must also be ended when the run fails.
    EXPECT_EQ(host.openPhases, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpringNetFailures,
    ::testing::Values(NetFailure{"Empty", "", 1}, NetFailure{"FourLines", "a\nb\nc\nd\n", 5},
                      NetFailure{"NoKoor", "a\nb\nc\nd\ne\nf\n", 7},
                      NetFailure{"KoorOnLineFour", "a\nb\nc\nKOOR\n     13500000.005600000.00\n", 6},
                      NetFailure{"SectionWithoutEnd", "a\nb\nc\nd\nKOOR\n     13500000.005600000.00\n", 7},
                      NetFailure{"MinusSign", "a\nb\nc\nd\nKOOR\n     1-500000.005600000.00\n\n", 6},
                      NetFailure{"Comma", "a\nb\nc\nd\nKOOR\n     13500000.005600000,00\n\n", 6},
                      NetFailure{"LetterInNode", "a\nb\nc\nd\nKOOR\n    x13500000.005600000.00\n\n", 6},
                      NetFailure{"NewlineInAField", "a\nb\nc\nd\nKOOR\n     13500000.005600000.0\n\n", 6},
                      NetFailure{"BinaryJunk", "\x01\x02\n\xff\n\n\n\x01koor\nKOOR\n\x7f\x7f\x7f\x7f\x7f\x7f\x7f"
                                               "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"
                                               "\x7f\x7f\x7f\n\n",
                                 7},
                      NetFailure{"RechtswertOfAnotherStrip", "a\nb\nc\nd\nKOOR\n     13500000.005600000.00"
                                                             "     29500000.005600000.00\n\n",
                                 6}),
    [](const ::testing::TestParamInfo<NetFailure>& info) { return info.param.name; });

// A node whose coordinates are not plausible in the source strip, or whose moved
// position is not plausible in the target strip, ends the run with its number and values.
TEST_F(SpringNetTest, RefusesImplausibleCoordinatesNamingNodeAndValues) {
    struct Case {
        const char* record;
        const char* problem;
    };
    // Node 7 already fails in the source strip, as 9500000 does not belong to strip 3. Node 8
    // passes there, 300 km west of the meridian, but lies still farther west of the meridian of
    // strip 4, so the check after the move refuses it.
    for (const Case& c : {Case{"     79500000.005600000.00", "node 7: Rechtswert 9500000, Hochwert 5600000 is not"},
                          Case{"     83200000.005600000.00", "node 8: Rechtswert 3200000, Hochwert 5600000 moves to"}}) {
        EXPECT_EQ(Transform(std::string("a\nb\nc\nd\nKOOR\n") + c.record + "\n\n"), 1) << c.record;
        EXPECT_NE(Reason().find(c.problem), std::string::npos) << Reason();
        EXPECT_NE(Reason().find(source + ", line 6:"), std::string::npos) << Reason();
        EXPECT_EQ(count, 0);
    }
}

// The lower-case "koor" is recognised as well. The record after the empty line is well formed but
// outside the section, so it stays as written.
TEST_F(SpringNetTest, AnEmptyLineAfterKoorEndsTheSectionAtOnce) {
    const std::string content = "a\nb\nc\nd\nkoor\n\n     13500000.005600000.00\n";
    ASSERT_EQ(Transform(content), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(target), std::string(content));
}

// Meridians 27 and 30 stand for strips 9 and 10, so 9500000 is a plausible source value here and
// the run gets as far as the field width check.
TEST_F(SpringNetTest, RefusesACoordinateThatWouldOutgrowItsField) {
    // Strip 10 has Rechtswerte of eight digits before the point: eleven characters that
    // would push the Hochwert out of its columns.
    ASSERT_EQ(Transform("a\nb\nc\nd\nKOOR\n     19500000.005600000.00\n\n", nullptr, 27, 30), 1);
    EXPECT_NE(Reason().find("do not fit"), std::string::npos) << Reason();
}

TEST_F(SpringNetTest, ShowsTwoPhasesThatContinueTheLineCount) {
    RecordingHost host;
    const std::string content = "a\nb\nc\nd\ne\nKOOR\n     13500000.005600000.00\n     23500000.005600000.00\n"
                                "\nrest 1\nrest 2\n";
    ASSERT_EQ(Transform(content, &host), 0);
    ASSERT_EQ(host.phases.size(), 2u);
    EXPECT_EQ(host.phases[0].title, "SPRING FE net file");
    EXPECT_EQ(host.phases[0].message, "Transformation...");
    // The file has eleven lines, and the total is one more. The second phase uses the same total
    // and goes on at 9 after 8, so the display does not jump back to zero.
    EXPECT_EQ(host.phases[0].total, 12);
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{6, 7, 8}));
    EXPECT_EQ(host.phases[1].title, "SPRING FE net file");
    EXPECT_EQ(host.phases[1].message, "Copying the remaining data...");
    EXPECT_EQ(host.phases[1].total, 12);
    EXPECT_EQ(host.phases[1].positions, (std::vector<long>{9, 10}));
    EXPECT_TRUE(host.phases[0].ended && host.phases[1].ended);
}

struct NetProbe {
    const char* name;
    const char* content;
    int result;
    int strip;
};

class SpringNetProbe : public SpringNetTest, public ::testing::WithParamInterface<NetProbe> {};

// `strip` is compared only on success; the zeros in the failing cases are fillers.
TEST_P(SpringNetProbe, FindsTheFirstCompleteRecord) {
    WriteFileBytes(source, GetParam().content);
    int strip = -1;
    EXPECT_EQ(ProbeSpringNet(source, {}, strip), GetParam().result);
    if (GetParam().result == 0) {
        EXPECT_EQ(strip, GetParam().strip);
    }
}

// The strip is the leading digit of the Rechtswert. "SkipsBlankRecords" passes over a blank node,
// a blank Rechtswert and a blank Hochwert before 4500000.00 gives strip 4, while an invalid field
// stops the search. Unlike the transformation, the probe accepts a section that the file's end
// cuts off.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpringNetProbe,
    ::testing::Values(
        NetProbe{"First", "a\nb\nc\nd\nKOOR\n     13500000.005600000.00\n", 0, 3},
        NetProbe{"SkipsBlankRecords",
                 "a\nb\nc\nd\nKOOR\n      3500000.005600000.00     2          5600000.00\n"
                 "     34500000.00          \n     44500000.005600000.00\n",
                 0, 4},
        NetProbe{"InvalidBeforeAPoint", "a\nb\nc\nd\nKOOR\n     1-500000.005600000.00\n", 1, 0},
        NetProbe{"SectionEndsFirst", "a\nb\nc\nd\nKOOR\nENDE\n     13500000.005600000.00\n", 1, 0},
        NetProbe{"NoKoor", "a\nb\nc\nd\ne\n", 1, 0}, NetProbe{"ShortFile", "a\nb\nc\n", 1, 0}),
    [](const ::testing::TestParamInfo<NetProbe>& info) { return info.param.name; });

// Long files are read in blocks of 256 KiB: a KOOR line standing across the end of the
// first block, or starting right after it, is read whole and counted in its place; the
// last line of the file may lack its line end.
TEST_F(SpringNetTest, LinesAcrossTheEndOfABlockAreReadWhole) {
    constexpr size_t kBlock = 1 << 18;
    const std::string record = "     13500000.005600000.00";
    const std::string moved = MovedRecord(1, 3500000.00, 5600000.00);
    for (const std::string eol : {"\n", "\r\n"}) {
        // Shift 0 starts the line exactly at the new block. Shift 30 cuts it four bytes into its
        // second 26-byte record. Shift -1 leaves the last byte of the previous line end as the
        // first byte of the new block, which for "\r\n" parts the two characters.
        for (long shift : {0L, 30L, -1L}) {
            // Adding 1 keeps the number from going negative: 231, for example, means "\r\n" with
            // shift 30.
            SCOPED_TRACE(eol.size() * 100 + static_cast<size_t>(shift + 1));
            // Line 5 is KOOR; line `boundary` starts `shift` bytes before the end of the block.
            const long boundary = 3000;
            const size_t lineLength = 3 * record.size() + eol.size();
            // The bytes before line `boundary` but those of the first line's text.
            const size_t before = 12 + 5 * eol.size() + static_cast<size_t>(boundary - 6) * lineLength;
            // The first line is padded to bring `boundary` into place. For "\n" and shift 0,
            // `before` is 12 + 5 + 2994 * 79 = 236543, leaving 262144 - 236543 = 25601 characters.
            // Shift -1 wraps as size_t, but the unsigned subtraction still adds one.
            const size_t first = kBlock - static_cast<size_t>(shift) - before;
            std::string content = std::string(first, 'a') + eol + "b" + eol + "c" + eol + "INUM 6" + eol + "KOOR" + eol;
            std::string expected = content;
            for (long line = 6; line < boundary + 100; ++line) {
                content += record + record + record + eol;
                expected += moved + moved + moved + eol;
            }
            ASSERT_EQ(Transform(content + eol + "Rest ohne Zeilenende"), 0);
            // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of more than
            // 256 KiB.
            EXPECT_TRUE(ReadFileBytes(target) == expected + eol + "Rest ohne Zeilenende");
            EXPECT_EQ(count, 3 * (boundary + 100 - 6));

            // A bad record on the line right after the end of the block, and on the last
            // line, which has no line end.
            std::string bad = content;
            // `first + before` is where line `boundary` starts; ten characters before the end of
            // its third record is the first digit of that record's Hochwert.
            bad.replace(first + before + 3 * record.size() - 10, 1, "x");
            EXPECT_EQ(Transform(bad + eol), 1);
            EXPECT_NE(Reason().find(FormatC("line %ld: invalid character in a Hochwert", boundary)),
                      std::string::npos)
                << Reason();
            EXPECT_EQ(Transform(content + "     1350000x.005600000.00"), 1);
            EXPECT_NE(Reason().find(FormatC("line %ld: invalid character in a Rechtswert", boundary + 100)),
                      std::string::npos)
                << Reason();
        }
    }
}

}  // namespace
