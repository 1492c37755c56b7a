/*
 * Tests the text-table transformer from single numbers up to whole files. Number parsing and
 * formatting are checked first, as the later tests build their expected text on the same rounding
 * rules. The file tests then write a source into a temporary folder, run the transformer from
 * meridian 9 to 12 (strip 3 to 4) through RunFixed or RunDelimited, and compare the target byte
 * for byte with text built from Moved(). Both runners keep the outcome, so Reason() speaks of the
 * latest kept call and has to be read before the next one. Failing runs are also checked for what
 * they leave in the target.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "formats/table/AsciiTable.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::Kept;
using mx::test::ReadFileBytes;
using mx::test::Reason;
using mx::test::RecordingHost;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// ---------------------------------------------------------------- numbers in and out

struct ParseCase {
    const char* text;
    // Both positions count from 0 and both belong to the field: "ab 3512345.67 cd" with 3 to 12
    // covers the ten characters of the number.
    int first, last;
    char decimal;
    // 0 when a number was read, 1 when the field holds none; the failing cases then expect 0 in
    // `value`.
    int result;
    double value;
};

class ParseAsciiNumberCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAsciiNumberCases, ReadsDigitsSignAndDecimalCharacterOnly) {
    const ParseCase& c = GetParam();
    // Starts at a value that no case expects, so a failing parse must really set the result to 0
    // and a parse that leaves it alone is noticed.
    double value = 42;
    EXPECT_EQ(mx::ParseAsciiNumber(c.text, c.first, c.last, c.decimal, value), c.result) << c.text;
    // Compared exactly, not within a tolerance: the parser has to return the very double that the
    // compiler makes of the literal.
    EXPECT_EQ(value, c.value) << c.text;
}

// `last` may lie beyond the text, as in the case with 0 to 40: reading ends with the string. A
// `first` beyond the line or the text is a failure instead, even when digits stand before it, as
// in "123" with 5 to 7.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseAsciiNumberCases,
    ::testing::Values(ParseCase{"3.512.345,67", 0, 11, ',', 0, 3512345.67},   // thousands separators skipped
                      ParseCase{" 12a34 ", 0, 6, '.', 0, 1234},                // letters skipped
                      ParseCase{"\"+5612345.89\"", 0, 12, '.', 0, 5612345.89}, // quotes and plus skipped
                      ParseCase{"12-.5", 0, 4, '.', 0, -12.5},                 // '-' anywhere before the decimal
                      ParseCase{"1.5-", 0, 3, '.', 0, 1.5},                    // ... but not after it
                      ParseCase{"1.2.3", 0, 4, '.', 0, 1.23},                  // a second decimal is skipped
                      ParseCase{"1,5", 0, 2, '.', 0, 15},                      // the other decimal is skipped
                      ParseCase{"ab 3512345.67 cd", 3, 12, '.', 0, 3512345.67},
                      ParseCase{"12\n34", 0, 4, '.', 0, 12},                   // stops at the line end
                      ParseCase{"12\n", 3, 5, '.', 1, 0},                      // line end before the field
                      ParseCase{"123", 5, 7, '.', 1, 0},                       // text ends before the field
                      ParseCase{"123", 2, 1, '.', 1, 0},                       // first after last
                      ParseCase{" - , ", 0, 4, ',', 1, 0},                     // no digit
                      ParseCase{"", 0, 0, '.', 1, 0},
                      // More digits than a quick sum can hold exactly: still the nearest double.
                      ParseCase{"0.0000000000000000000001234", 0, 40, '.', 0, 1.234e-22},
                      ParseCase{"1234567890123456789012,5", 0, 23, ',', 0, 1234567890123456789012.5}));

struct FormatCase {
    double value;
    // 0 and -1 both round to a whole number but differ in the text: 0 keeps the decimal character
    // at the end ("3512346."), -1 leaves it out ("3512346").
    int decimals;
    char decimal;
    const char* text;
};

class FormatAsciiNumberCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatAsciiNumberCases, RoundsToTheDecimals) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(mx::FormatAsciiNumber(c.value, c.decimals, c.decimal), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatAsciiNumberCases,
                         ::testing::Values(FormatCase{3512345.678, 2, '.', "3512345.68"},
                                           FormatCase{3512345.674, 2, ',', "3512345,67"},
                                           FormatCase{3512345.67, 2, '.', "3512345.67"},
                                           FormatCase{5612345.999, 1, '.', "5612346.0"},
                                           FormatCase{476447.2241, 3, '.', "476447.224"},
                                           FormatCase{3512345.7, 0, '.', "3512346."},
                                           FormatCase{3512345.5, -1, '.', "3512346"},
                                           FormatCase{3512345.4, -1, '.', "3512345"},
                                           FormatCase{0.05, 4, '.', "0.0500"},
                                           FormatCase{0, 2, ',', "0,00"},
                                           FormatCase{-12.345678, 3, ',', "-12,346"},
                                           FormatCase{1e22, 2, '.', "10000000000000000000000.00"},
                                           FormatCase{12, 3, '.', "12.000"}));

// Rounded exactly as printf rounds the binary value: checked against snprintf on many
// values, on and next to the halves of the last decimal too.
TEST(FormatAsciiNumber, RoundsAsPrintfDoes) {
    // A fixed seed gives the same values in each run, so a failure can be repeated. The product
    // wraps modulo 2^64, which is well defined for unsigned numbers.
    unsigned long long state = 99;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 53 bits, as many as a double holds exactly; divided by 2^53 they give a
        // value from 0 up to but not including 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 300000; ++i) {
        // The remainders by 9, 4 and 5 share no factor, so each combination of decimals, variant
        // and sign comes up within 180 steps. The size depends on the decimals, as 3 divides 9:
        // values up to 1e12 meet 0, 3 and 6 decimals, those up to 1e7 the others.
        const int decimals = i % 9;
        double v = (i % 3 ? 1e7 : 1e12) * next();
        // With 2 decimals 12.3478 becomes 1234.78, then 1234.5, then 12.345. Most such halves have
        // no exact binary form, so the right direction depends on the stored value and not on the
        // decimal digits one sees.
        if (i % 4 == 1) v = (std::floor(v * std::pow(10, decimals)) + 0.5) / std::pow(10, decimals);  // near a half
        if (i % 4 == 2) v = std::nextafter(v, 0);
        if (i % 5 == 0) v = -v;
        char expected[96];
        std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
        std::string text = expected;
        // printf writes no point for 0 decimals, while FormatAsciiNumber ends the number with the
        // decimal character, so it is added here rather than replaced.
        if (decimals == 0) text += ',';
        else text[text.find('.')] = ',';
        // ASSERT ends the loop at the first difference; EXPECT could print hundreds of thousands
        // of failures.
        ASSERT_EQ(mx::FormatAsciiNumber(v, decimals, ','), text) << expected;
    }
}

// ---------------------------------------------------------------- helpers

// The expected text of a moved coordinate: rounded to `decimals`, as printf rounds.
std::string Rounded(double v, int decimals) { return mx::FormatC("%.*f", decimals, v); }

// Gives the expected position in strip 4 of a point in strip 3. The state behind the two calls is
// shared by the whole test program, so it is set up again on each call and no test depends on what
// ran before. The meridians must stay the same as those in RunFixed and RunDelimited.
void Moved(double r, double h, double& r2, double& h2) {
    InitStripTransform(9.0, 12.0, mx::kBesselA, mx::kBesselB);
    TransformPoint(r, h, r2, h2);
}

// `dir` has to stay the first member: members are initialised in the order of their declaration,
// and both paths are built from it. The folder goes away with the object, so the target must be
// read before that.
struct AsciiFiles {
    TempDir dir;
    std::string source = dir.File("in.txt");
    std::string target = dir.File("out.txt");
};

// Runs a fixed-width table. Columns count from 1, lengths are in characters, and `lFrom` is the
// first data line, also from 1, so the lines before it are copied as they are. The parameters come
// as start and length in pairs, unlike those of ProbeAsciiFixed, which takes both starts first.
mx::Outcome RunFixed(const AsciiFiles& f, const std::string& content, int rFrom, int rLen, int hFrom, int hLen,
                     int lFrom, long& count, char decimal = '.', mx::ProgressSink* owner = nullptr) {
    WriteFileBytes(f.source, content);
    mx::AsciiSettings p;
    // -1 in place of a separator selects fixed columns.
    p.icSep = -1;
    p.icDez = decimal;
    p.rFrom = rFrom;
    p.hFrom = hFrom;
    p.rLen = rLen;
    p.hLen = hLen;
    p.lFrom = lFrom;
    return Kept(mx::test::RunTransform(mx::TransformAscii, owner, f.source, f.target, 9.0, 12.0, count, p));
}

// In a delimited table `rFrom` and `hFrom` are field numbers from 1, not columns, and the two
// lengths keep their defaults.
mx::FormatParams Delimited(char sep, char decimal, int rFrom, int hFrom, int lFrom) {
    mx::AsciiSettings p;
    p.icSep = sep;
    p.icDez = decimal;
    p.rFrom = rFrom;
    p.hFrom = hFrom;
    p.lFrom = lFrom;
    return p;
}

// Writes the content as the source and runs it with the settings of Delimited(). Source and target
// are rewritten on each call, so one AsciiFiles can serve several runs in a test.
mx::Outcome RunDelimited(const AsciiFiles& f, const std::string& content, char sep, char decimal, int rFrom,
                         int hFrom, int lFrom, long& count, mx::ProgressSink* owner = nullptr) {
    WriteFileBytes(f.source, content);
    return Kept(mx::test::RunTransform(mx::TransformAscii, owner, f.source, f.target, 9.0, 12.0, count,
                                       Delimited(sep, decimal, rFrom, hFrom, lFrom)));
}

// ---------------------------------------------------------------- fixed width

TEST(AsciiFixed, ReplacesOnlyTheTwoFieldsAndCopiesTheHeader) {
    AsciiFiles f;
    // Not 0 on purpose: the run must set the count to the points it moved, not add to what it
    // finds.
    long count = 7;
    // The two data lines differ in their ends, one a bare line feed, the other further text and CR
    // LF, to show that each line keeps its own.
    const std::string input = "RW         HW\n3512345.67 5612345.89\n3512345.67 5612345.89 rest\r\n";
    ASSERT_EQ(RunFixed(f, input, 1, 10, 12, 10, 2, count), 0) << Reason();
    EXPECT_EQ(count, 2);
    double r2, h2;
    Moved(3512345.67, 5612345.89, r2, h2);
    const std::string line = Rounded(r2, 2) + " " + Rounded(h2, 2);
    EXPECT_EQ(ReadFileBytes(f.target), "RW         HW\n" + line + "\n" + line + " rest\r\n");
    EXPECT_EQ(ReadFileBytes(f.source), input);
}

// The seven integer digits come first, then the decimal character, and what is left of the field
// becomes decimals: 7 characters leave no room for the comma (-1), 8 hold just the comma (0), 9
// give one decimal and 12 give 12 - 7 - 1 = 4.
TEST(AsciiFixed, FieldLengthSetsTheDecimals) {
    // The Rechtswert field holds as much of "3512345,67" as its length allows.
    const struct {
        int length;
        double read;
        int decimals;
    } cases[] = {{7, 3512345, -1}, {8, 3512345, 0}, {9, 3512345.6, 1}, {12, 3512345.67, 4}};
    for (const auto& c : cases) {
        AsciiFiles f;
        long count = 0;
        const std::string field = std::string("3512345,67").substr(0, static_cast<size_t>(c.length));
        // Only the length 12 is longer than the ten characters of the number and gets blanks,
        // which the four decimals then overwrite.
        const std::string padded = field + std::string(static_cast<size_t>(c.length) - field.size(), ' ');
        // The bar stands in column length + 1, so the Hochwert starts at length + 2.
        ASSERT_EQ(RunFixed(f, padded + "|5612345,89|x\n", 1, c.length, c.length + 2, 10, 1, count, ','), 0)
            << c.length << ": " << Reason();
        double r2, h2;
        Moved(c.read, 5612345.89, r2, h2);
        std::string r = c.decimals < 0 ? std::to_string(std::lround(r2))
                                       : c.decimals == 0 ? std::to_string(std::lround(r2)) + "."
                                                         : Rounded(r2, c.decimals);
        std::string expected = r + "|" + Rounded(h2, 2) + "|x\n";
        // Turns the points of both numbers into commas at once, which works as the rest of the
        // line contains no point.
        for (char& ch : expected)
            if (ch == '.') ch = ',';
        EXPECT_EQ(ReadFileBytes(f.target), expected) << c.length;
    }
}

TEST(AsciiFixed, AShorterValueTakesMoreDecimalsAndALongerOneEndsTheRun) {
    // Gauss-Krueger to UTM takes a digit from the Rechtswert, UTM to Gauss-Krueger adds one.
    const auto fixed = [](int rLen, int hFrom, int hLen, int lFrom) {
        mx::AsciiSettings p;
        p.icSep = -1;
        p.icDez = '.';
        p.rFrom = 1;
        p.rLen = rLen;
        p.hFrom = hFrom;
        p.hLen = hLen;
        p.lFrom = lFrom;
        return mx::FormatParams(p);
    };
    {
        // A six-digit easting fills its field with one decimal more and keeps the column
        // after it in place.
        AsciiFiles f;
        // The field of 10 characters held seven digits, the point and two decimals. The new
        // easting has six digits, so three decimals fit: 6 + 1 + 3 = 10.
        WriteFileBytes(f.source, "3500000.00|5700000.00|X\n");
        long count = 0;
        ASSERT_EQ(Kept(mx::test::RunBetween(mx::TransformAscii, f.source, f.target, mx::CoordSystem::Gk(3),
                                            mx::CoordSystem::Utm(32), count, fixed(10, 12, 10, 1))),
                  0)
            << Reason();
        std::string why;
        const auto t = mx::Transformation::Make(mx::CoordSystem::Gk(3), mx::CoordSystem::Utm(32), "", why);
        ASSERT_TRUE(t) << why;
        double r2, h2;
        ASSERT_TRUE(t->Transform(3500000.0, 5700000.0, r2, h2));
        // The three decimals expected below hold only for a value of six digits, so this is made
        // sure first.
        ASSERT_LT(r2, 1000000.0);
        EXPECT_EQ(ReadFileBytes(f.target), Rounded(r2, 3) + "|" + Rounded(h2, 2) + "|X\n");
    }
    {
        // Six characters cannot hold the seven integer digits of the moved Rechtswert: no
        // cut-off number is written.
        AsciiFiles f;
        WriteFileBytes(f.source, "head\n500000 5700000\n");
        long count = 0;
        EXPECT_EQ(Kept(mx::test::RunBetween(mx::TransformAscii, f.source, f.target, mx::CoordSystem::Utm(32),
                                            mx::CoordSystem::Gk(3), count, fixed(6, 8, 7, 2))),
                  1);
        EXPECT_NE(Reason().find("line 2: the new "), std::string::npos) << Reason();
        EXPECT_NE(Reason().find("does not fit its field of 6 characters"), std::string::npos) << Reason();
        EXPECT_EQ(ReadFileBytes(f.target), "head\n");
    }
}

struct FixedFailure {
    // Becomes part of the test's name through the lambda of the instantiation, so it has to be
    // unique there and made of letters, digits or underscores.
    const char* name;
    std::string content;
    int lFrom;
    const char* problem;
    // Header lines count too: with "h" and one good line before the bad one it is 2.
    size_t linesKept;  // lines in the target when the run ends
};

class AsciiFixedFailures : public ::testing::TestWithParam<FixedFailure> {};

TEST_P(AsciiFixedFailures, EndTheRunKeepingTheLinesBefore) {
    const FixedFailure& c = GetParam();
    AsciiFiles f;
    long count = 0;
    EXPECT_EQ(RunFixed(f, c.content, 1, 10, 12, 10, c.lFrom, count), 1);
    EXPECT_NE(Reason().find(c.problem), std::string::npos) << Reason();
    const std::string t = ReadFileBytes(f.target);
    size_t lines = 0;
    for (size_t at = t.find('\n'); at != std::string::npos; at = t.find('\n', at + 1)) ++lines;
    EXPECT_EQ(lines, c.linesKept) << t;
    // Either nothing was written or the last character is a line feed, so a failing line leaves no
    // beginning of itself behind.
    EXPECT_EQ(t.size(), t.empty() ? 0 : t.rfind('\n') + 1) << "a partial line was written";
    EXPECT_EQ(ReadFileBytes(f.source), c.content);
}

const std::string kFixedLine = "3512345.67 5612345.89\n";

// The fields are columns 1 to 10 and 12 to 21. In FieldIntoLineEnd the line has 18 characters, so
// the Hochwert is cut short and refused rather than read as far as it goes. Binary gives its
// length, 12, because the text contains null characters, and its literal is split after \x7f
// because the E would otherwise be read as another hex digit. In MovedBeyondTheTargetStrip the
// point lies 300 km west of its meridian; the next meridian is some 210 km further east, so the
// new Rechtswert falls below 4000000.
INSTANTIATE_TEST_SUITE_P(
    Table, AsciiFixedFailures,
    ::testing::Values(
        FixedFailure{"BlankDataLine", "h\n" + kFixedLine + "\n" + kFixedLine, 2, "line 3: the Rechtswert field", 2},
        FixedFailure{"BlankLastLine", kFixedLine + "\n", 1, "line 2:", 1},
        FixedFailure{"FieldIntoLineEnd", "3512345.67 5612345\n", 1,
                     "line 1: the Hochwert field (columns 12 to 21) reaches past", 0},
        FixedFailure{"NoDigits", "3512345.67 abcdefghij\n", 1, "line 1: no Hochwert in columns 12 to 21", 0},
        FixedFailure{"HeaderLongerThanFile", "a\nb\n", 4, "the file ends after 2 lines, before the first data line 4",
                     2},
        FixedFailure{"MacintoshLineEnds", kFixedLine + "3512345.67 5612345.89\r3512345.67 5612345.89\r", 1,
                     "line 2: the line holds a carriage return without a line feed", 1},
        FixedFailure{"Binary", std::string("\x7f" "ELF\0\x01\x02\xff\xfe\n\0\0", 12), 1, "line 1:", 0},
        // Points outside the strip the run moves from (3, Rechtswert 3000000 to 4000000)
        // or that leave the strip it moves to are no coordinates: the run ends at them.
        FixedFailure{"EightDigitRechtswert", kFixedLine + "35000000.0 5612345.89\n", 1,
                     "line 2: the source point (Rechtswert 35000000, Hochwert 5612345.89) is no Gauss-Krueger "
                     "coordinate of strip 3 (Rechtswert 3000000 to 4000000, Hochwert 0 to 10000000)",
                     1},
        FixedFailure{"RechtswertOfTheNextStrip", "4512345.67 5612345.89\n", 1, "line 1: the source point (Rechtswert 4512345.67,", 0},
        FixedFailure{"NegativeHochwert", "3512345.67 -5612345.8\n", 1, "Hochwert -5612345.8) is no Gauss-Krueger", 0},
        FixedFailure{"HochwertBeyondThePole", "3512345.67 12345678.9\n", 1, "Hochwert 12345678.9) is no Gauss-Krueger", 0},
        FixedFailure{"MovedBeyondTheTargetStrip", kFixedLine + kFixedLine + "3200000.00 5612345.89\n", 1,
                     "line 3: the transformed point (Rechtswert 3", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Columns 1 to 10 and 5 to 14 share six columns. The settings are checked before the target is
// opened, so a refused run does not even create it.
TEST(AsciiFixed, RefusesOverlappingFieldsBeforeTouchingTheTarget) {
    AsciiFiles f;
    long count = 0;
    EXPECT_EQ(RunFixed(f, kFixedLine, 1, 10, 5, 10, 1, count), 1);
    EXPECT_NE(Reason().find("overlap"), std::string::npos);
    EXPECT_FALSE(mx::test::FileExists(f.target));
}

TEST(AsciiFixed, HeaderOnlyFileSucceedsWithoutPoints) {
    AsciiFiles f;
    long count = 5;
    ASSERT_EQ(RunFixed(f, "a\nb", 1, 10, 12, 10, 3, count), 0) << Reason();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFileBytes(f.target), "a\nb");
}

TEST(AsciiFixed, LinesOfAnyLengthAreHandledWhole) {
    AsciiFiles f;
    long count = 0;
    const std::string filler(3000, 'x');
    // The 3000 characters of filler put the Rechtswert at column 3001; its ten characters and a
    // blank put the Hochwert at 3012.
    ASSERT_EQ(RunFixed(f, filler + "3512345.67 5612345.89 end\n", 3001, 10, 3012, 10, 1, count), 0)
        << Reason();
    double r2, h2;
    Moved(3512345.67, 5612345.89, r2, h2);
    EXPECT_EQ(ReadFileBytes(f.target), filler + Rounded(r2, 2) + " " + Rounded(h2, 2) + " end\n");
}

TEST(AsciiFixed, ProgressHasAHeaderPhaseAndADataPhase) {
    AsciiFiles f;
    RecordingHost host;
    long count = 0;
    ASSERT_EQ(RunFixed(f, "h1\nh2\n" + kFixedLine + kFixedLine + kFixedLine, 1, 10, 12, 10, 3, count, '.', &host), 0);
    ASSERT_EQ(host.phases.size(), 2u);
    EXPECT_EQ(host.phases[0].title, "ASCII table");
    EXPECT_EQ(host.phases[0].message, "Copying the lines to ignore...");
    // For fixed columns this is the number of header lines, lFrom - 1; the delimited form reports
    // lFrom itself.
    EXPECT_EQ(host.phases[0].total, 2);
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{0, 1}));
    EXPECT_EQ(host.phases[1].title, "ASCII table");
    EXPECT_EQ(host.phases[1].message, "Transformation...");
    EXPECT_EQ(host.phases[1].total, 4);  // data lines + 1
    // Positions count from 0, so the three data lines end at 2 and never reach the total of 4.
    EXPECT_EQ(host.phases[1].positions, (std::vector<long>{0, 1, 2}));
    EXPECT_TRUE(host.phases[1].ended);
    EXPECT_EQ(host.openPhases, 0);

    // A failure closes the open phase too.
    RecordingHost failing;
    EXPECT_EQ(RunFixed(f, "h1\n" + kFixedLine + "x\n", 1, 10, 12, 10, 2, count, '.', &failing), 1);
    EXPECT_EQ(failing.openPhases, 0);
    ASSERT_EQ(failing.phases.size(), 2u);
    EXPECT_TRUE(failing.phases[1].ended);
}

// The probe takes the strip from the leading digit of the Rechtswert, here 2. Its arguments after
// the decimal character are both starts, then both lengths, then the first data line: 1, 13, 10,
// 9, 2. The Hochwert of six integer digits is accepted here, while the delimited probe refuses it.
TEST(AsciiFixed, ProbeReadsTheFirstDataLine) {
    TempDir dir;
    const std::string path = dir.File("t.txt");
    WriteFileBytes(path, "header\n2512345.67  999999.99\n");
    int strip = 0;
    EXPECT_EQ(Kept(mx::ProbeAsciiFixed(path, strip, '.', 1, 13, 10, 9, 2)), 0) << Reason();
    EXPECT_EQ(strip, 2);
    // The same values delimited: the Hochwert is below 1 000 000, so no strip.
    EXPECT_EQ(Kept(mx::ProbeAsciiDelimited(path, strip, ' ', '.', 1, 3, 2)), 1);
    EXPECT_NE(Reason().find("at least 1000000"), std::string::npos);
    // Fewer lines than the first data line, an empty file.
    EXPECT_EQ(Kept(mx::ProbeAsciiFixed(path, strip, '.', 1, 13, 10, 9, 3)), 1);
    WriteFileBytes(path, "");
    EXPECT_EQ(Kept(mx::ProbeAsciiFixed(path, strip, '.', 1, 13, 10, 9, 1)), 1);
    EXPECT_NE(Reason().find("fewer lines"), std::string::npos);
    EXPECT_EQ(Kept(mx::ProbeAsciiFixed(dir.File("missing"), strip, '.', 1, 13, 10, 9, 1)), 1);
}

// ---------------------------------------------------------------- delimited

struct DelimitedCase {
    const char* name;
    std::string line;
    char sep, decimal;
    int rFrom, hFrom;
    std::string before, between, after;  // the unchanged parts around the new values
    bool rechtsFirst;
    // As for FormatCase, -1 stands for a number without a decimal character.
    int rDecimals = 2, hDecimals = 2;
    double hoch = 5612345.89;
};

class AsciiDelimitedCases : public ::testing::TestWithParam<DelimitedCase> {};

// Each line has the Rechtswert 3512345.67 and only the Hochwert may vary. Joining the unchanged
// parts with the new values shows that separators, other fields and the line end come through
// untouched.
TEST_P(AsciiDelimitedCases, ReplaceBothFieldsInPlace) {
    const DelimitedCase& c = GetParam();
    AsciiFiles f;
    long count = 0;
    ASSERT_EQ(RunDelimited(f, c.line, c.sep, c.decimal, c.rFrom, c.hFrom, 1, count), 0) << Reason();
    EXPECT_EQ(count, 1);
    double r2, h2;
    Moved(3512345.67, c.hoch, r2, h2);
    std::string r = Rounded(r2, c.rDecimals), h = c.hDecimals < 0 ? mx::FormatC("%.0f", h2) : Rounded(h2, c.hDecimals);
    r[r.find('.')] = c.decimal;
    if (c.hDecimals > 0) h[h.find('.')] = c.decimal;
    EXPECT_EQ(ReadFileBytes(f.target), c.before + (c.rechtsFirst ? r : h) + c.between + (c.rechtsFirst ? h : r) + c.after);
}

// A field keeps the number of decimals it had, trailing zeros included: 3512345.6700 comes back
// with four, 5612346 with none and no point. Empty fields count, so after "A" and two blanks the
// Rechtswert is field 3. With the semicolon as separator the comma in "Text, mit Komma" is plain
// text.
INSTANTIATE_TEST_SUITE_P(
    Table, AsciiDelimitedCases,
    ::testing::Values(
        DelimitedCase{"SemicolonDecimalComma", "1;3512345,67;5612345,89;Text, mit Komma\n", ';', ',', 2, 3, "1;", ";",
                      ";Text, mit Komma\n", true},
        DelimitedCase{"HochwertFirst", "5612345.89,x,3512345.67,y\n", ',', '.', 3, 1, "", ",x,", ",y\n", false},
        DelimitedCase{"RechtswertLastWithoutLineFeed", "P1;5612345.89;3512345.67", ';', '.', 3, 2, "P1;", ";", "",
                      false},
        DelimitedCase{"RechtswertLastBeforeCrLf", "P1;5612345.89;3512345.67\r\n", ';', '.', 3, 2, "P1;", ";", "\r\n",
                      false},
        DelimitedCase{"BlankSeparatorEmptyFieldCounts", "A  3512345.67 5612345.89\n", ' ', '.', 3, 4, "A  ", " ",
                      "\n", true},
        DelimitedCase{"EachValueKeepsItsDecimals", "3512345.6700;5612345.89000;z\r\n", ';', '.', 1, 2, "", ";",
                      ";z\r\n", true, 4, 5},
        DelimitedCase{"NoDecimalCharacterNoDecimals", "3512345.67;5612346;z\n", ';', '.', 1, 2, "", ";", ";z\n", true,
                      2, -1, 5612346}),
    [](const auto& info) { return std::string(info.param.name); });

struct ImplausibleCase {
    const char* name;
    std::string line;
    const char* problem;
};

class AsciiDelimitedImplausible : public ::testing::TestWithParam<ImplausibleCase> {};

TEST_P(AsciiDelimitedImplausible, EndsTheRunNamingLineAndValue) {
    const ImplausibleCase& c = GetParam();
    AsciiFiles f;
    long count = 0;
    // The bad line stands between two good ones, so the test can tell that P0 was written, and
    // that neither P1 nor P2 was.
    const std::string content = "P0;3512345.67;5612345.89\n" + c.line + "\nP2;3512345.67;5612345.89\n";
    EXPECT_EQ(RunDelimited(f, content, ';', '.', 2, 3, 1, count), 1);
    EXPECT_NE(Reason().find(f.source + ", line 2: " + c.problem), std::string::npos) << Reason();
    const std::string t = ReadFileBytes(f.target);
    EXPECT_EQ(t.rfind("P0;", 0), 0u) << t;
    EXPECT_EQ(t.find("P1"), std::string::npos) << t;
    EXPECT_EQ(t.find("P2"), std::string::npos) << t;
}

// A number of 301 digits is still read, as 1e+300, and is refused by the range of the strip, not
// by the parser. Swapped fields are caught the same way, since 5612345.89 lies outside 3000000 to
// 4000000. The last case passes as a source point and fails once it is moved.
INSTANTIATE_TEST_SUITE_P(
    Table, AsciiDelimitedImplausible,
    ::testing::Values(
        ImplausibleCase{"ThreeHundredDigits", "P1;1" + std::string(300, '0') + ";5612345.89",
                        "the source point (Rechtswert 1e+300, Hochwert 5612345.89) is no Gauss-Krueger coordinate of "
                        "strip 3"},
        ImplausibleCase{"EightDigits", "P1;35000000;5612345.89", "the source point (Rechtswert 35000000,"},
        ImplausibleCase{"HochwertAndRechtswertSwapped", "P1;5612345.89;3512345.67",
                        "the source point (Rechtswert 5612345.89, Hochwert 3512345.67)"},
        ImplausibleCase{"WestEdgeMovedEast", "P1;3200000.00;5612345.89", "the transformed point (Rechtswert "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiDelimited, PointsBeyondTheEdgeOfTheStripAreMoved) {
    // 210 km east of the meridian (12.0 degrees east, 1.5 degrees beyond the strip's
    // border) is still strip 3; moved to strip 4 it lies on its meridian.
    AsciiFiles f;
    long count = 0;
    ASSERT_EQ(RunDelimited(f, "3710000.00;5612345.89\n", ';', '.', 1, 2, 1, count), 0) << Reason();
    double r2, h2;
    Moved(3710000.0, 5612345.89, r2, h2);
    EXPECT_EQ(ReadFileBytes(f.target), Rounded(r2, 2) + ";" + Rounded(h2, 2) + "\n");
}

TEST(AsciiDelimited, AFullDiskIsReportedWithTheSystemsReason) {
    // A few lines fail when the target is closed, many while it is written.
    for (const size_t lines : {size_t{3}, size_t{40000}}) {
        // Three lines stay in the output buffer until the file is closed; 40000 overflow it during
        // the run. Both paths must report the error.
        AsciiFiles f;
        std::string content;
        for (size_t i = 0; i < lines; ++i) content += "3512345.67;5612345.89;Punkt\n";
        WriteFileBytes(f.source, content);
        // Linux's /dev/full opens normally and fails each write with "no space left"; systems
        // without it skip the test.
        if (!mx::test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
        long count = 0;
        EXPECT_EQ(Kept(mx::test::RunTransform(mx::TransformAscii, nullptr, f.source, "/dev/full", 9.0, 12.0, count,
                                              Delimited(';', '.', 1, 2, 1))),
                  1);
        EXPECT_EQ(Reason().rfind("/dev/full", 0), 0u) << Reason();
        EXPECT_NE(Reason().find("(No space left on device)"), std::string::npos) << Reason();
        EXPECT_EQ(ReadFileBytes(f.source), content);
    }
}

TEST(AsciiDelimited, ProgressTotalsAndFailures) {
    AsciiFiles f;
    RecordingHost host;
    long count = 3;
    const std::string good = "1;3512345.67;5612345.89\n";
    ASSERT_EQ(RunDelimited(f, "h\n" + good + good, ';', '.', 2, 3, 2, count, &host), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(host.phases.size(), 2u);
    EXPECT_EQ(host.phases[0].total, 2);  // the delimited header phase counts to lFrom
    EXPECT_EQ(host.phases[1].total, 3);

    // A data line without the fields, a field without digits, settings that cannot work.
    EXPECT_EQ(RunDelimited(f, good + "x\n", ';', '.', 2, 3, 1, count), 1);
    EXPECT_NE(Reason().find("line 2: the line has no field 2 (Rechtswert)"), std::string::npos)
        << Reason();
    // The count is handed back after a failure too, and holds the one point moved before the bad
    // line.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(RunDelimited(f, "1;3512345.67;n/a\n", ';', '.', 2, 3, 1, count), 1);
    EXPECT_NE(Reason().find("line 1: field 3 (Hochwert) holds no number"), std::string::npos);
    // With a comma as both separator and decimal character the fields could not be told apart; the
    // next run gives both values the same field. Both are refused as settings.
    EXPECT_EQ(RunDelimited(f, good, ',', ',', 2, 3, 1, count), 1);
    EXPECT_NE(Reason().find("same character"), std::string::npos);
    EXPECT_EQ(RunDelimited(f, good, ';', '.', 2, 2, 1, count), 1);
    EXPECT_EQ(Kept(mx::test::RunTransform(mx::TransformAscii, nullptr, f.dir.File("missing"), f.target, 9, 12, count,
                                          Delimited(';', '.', 2, 3, 1))),
              1);
    EXPECT_NE(Reason().find("cannot be opened"), std::string::npos);
}

TEST(AsciiDelimited, ProbeNeedsBothValuesOfSevenDigits) {
    TempDir dir;
    const std::string path = dir.File("t.csv");
    WriteFileBytes(path, "Nr;RW;HW\r\n1;4512345,67;5612345,89\r\n");
    int strip = 0;
    EXPECT_EQ(Kept(mx::ProbeAsciiDelimited(path, strip, ';', ',', 2, 3, 2)), 0) << Reason();
    EXPECT_EQ(strip, 4);
    EXPECT_EQ(Kept(mx::ProbeAsciiDelimited(path, strip, ';', ',', 2, 3, 1)), 1);  // the header has no numbers
    EXPECT_EQ(Kept(mx::ProbeAsciiDelimited(path, strip, ';', ',', 2, 5, 2)), 1);  // no field 5
}

// Long tables are rebuilt in blocks of 8192 lines, several at once: every line still
// comes out once, in its place, and a failing line keeps exactly the lines before it,
// wherever it falls in a block.
TEST(AsciiTable, LongTablesKeepTheirOrderAndStopAtTheFailingLine) {
    constexpr long kLines = 70000;  // more than eight blocks
    auto table = [](long badLine) {
        std::string text = "Nr;RW;HW\r\n";
        for (long i = 2; i <= kLines + 1; ++i)
            text += i == badLine ? mx::FormatC("%ld;kaputt;5612345.89\r\n", i)
                                 : mx::FormatC("%ld;%.2f;5612345.89\r\n", i, 3500000.0 + i);
        return text;
    };
    auto expectedLine = [](long i) {
        double r, h;
        Moved(3500000.0 + i, 5612345.89, r, h);
        return mx::FormatC("%ld;%s;%s\r\n", i, mx::FormatAsciiNumber(r, 2, '.').c_str(),
                           mx::FormatAsciiNumber(h, 2, '.').c_str());
    };
    std::string all = "Nr;RW;HW\r\n";
    for (long i = 2; i <= kLines + 1; ++i) all += expectedLine(i);

    AsciiFiles f;
    long count = 0;
    RecordingHost host;
    ASSERT_EQ(RunDelimited(f, table(0), ';', '.', 2, 3, 2, count, &host), 0) << Reason();
    EXPECT_EQ(count, kLines);
    EXPECT_EQ(ReadFileBytes(f.target), all);
    ASSERT_EQ(host.phases.size(), 2u);
    // Progress is reported once per line even though whole blocks are rebuilt at a time.
    ASSERT_EQ(host.phases[1].positions.size(), static_cast<size_t>(kLines));
    EXPECT_EQ(host.phases[1].positions.back(), kLines - 1);

    // Failing lines inside blocks, on the last line of the first block (file line 8193:
    // the header line comes first), on the first lines of the second and third blocks,
    // and on the last line of the file.
    for (long bad : {100L, 30000L, 52768L, 8193L, 8194L, 16386L, kLines + 1}) {
        // New files for each failing line, so that a target left by an earlier run cannot pass for
        // this one's.
        AsciiFiles g;
        EXPECT_EQ(RunDelimited(g, table(bad), ';', '.', 2, 3, 2, count), 1) << bad;
        EXPECT_NE(Reason().find(mx::FormatC("line %ld:", bad)), std::string::npos) << Reason();
        const std::string kept = ReadFileBytes(g.target);
        // This alone would also accept a target that is too short, even an empty one; the line
        // count below it rules that out. bad - 1 includes the header.
        EXPECT_EQ(kept, all.substr(0, kept.size())) << bad;
        EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), bad - 1) << bad;
    }
}

}  // namespace
