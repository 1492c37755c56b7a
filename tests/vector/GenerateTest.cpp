#include <gtest/gtest.h>

#include <string>

#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "formats/vector/Generate.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RecordingHost;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

class GenerateTest : public ::testing::Test {
protected:
    int Transform(const std::string& content, long& count, ProgressSink* owner = nullptr) {
        WriteFileBytes(source, content);
        return mx::test::RunTransform(mx::TransformGenerate, owner, source, target, 9.0, 12.0, count);
    }
    TempDir dir;
    std::string source = dir.File("in.gen");
    std::string target = dir.File("out.gen");
};

TEST_F(GenerateTest, RewritesPointLinesAndStopsAtEnd) {
    long count = 5;  // the counter belongs to the caller and is never reset
    ASSERT_EQ(Transform("1 3500000.00 5700000.00\r\n"
                        "2 3567890.12 5678901.23 abc def\n"
                        "3 3.5D+06 5.7d+06 Dach\n"
                        "END of points\n"
                        "4 3500000 5700000\n",
                        count),
              0);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(ReadFileBytes(target),
              "         1              4291433.209777              5704271.186918\r\n"
              "         2              4358428.216088              5680405.827538 abc def\r\n"
              "         3              4291433.209777              5704271.186918 Dach\r\n"
              "END of points\r\n");
}

TEST_F(GenerateTest, RewritesLineRecords) {
    long count = 0;
    ASSERT_EQ(Transform("12 Bach\n"
                        "3500000.00 5700000.00\n"
                        "3567890.12 5678901.23 x\n"
                        "END\n"
                        "13\n"
                        "3.5D+06 5.7D+06\n"
                        "END\n"
                        "END\n"
                        "ignored\n",
                        count),
              0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ReadFileBytes(target),
              "        12\r\n"
              "              4291433.209777              5704271.186918\r\n"
              "              4358428.216088              5680405.827538 x\r\n"
              "END\r\n"
              "        13\r\n"
              "              4291433.209777              5704271.186918\r\n"
              "END\r\n"
              "END\r\n");
}

// What follows the two coordinates (a height, more numbers, a comment) is copied as
// written, its separator with it.
TEST_F(GenerateTest, KeepsTheRestOfTheLineAsWritten) {
    long count = 0;
    ASSERT_EQ(Transform("1,3500000,5600000,10\n"
                        "2 3500000 5600000 10.5\n"
                        "3\t3500000\t5600000\t# Brunnen 3, alt\n"
                        "4 3500000 5600000\n"
                        "END\n",
                        count),
              0);
    EXPECT_EQ(ReadFileBytes(target),
              "         1              4287362.326168              5604299.577666,10\r\n"
              "         2              4287362.326168              5604299.577666 10.5\r\n"
              "         3              4287362.326168              5604299.577666\t# Brunnen 3, alt\r\n"
              "         4              4287362.326168              5604299.577666\r\n"
              "END\r\n");
}

TEST_F(GenerateTest, HandlesLinesOfAnyLengthWhole) {
    const std::string word(100000, 'w');
    long count = 0;
    ASSERT_EQ(Transform("1 3500000 5700000 " + word + "\nEND\n", count), 0);
    EXPECT_EQ(ReadFileBytes(target),
              "         1              4291433.209777              5704271.186918 " + word + "\r\nEND\r\n");
}

struct FailureCase {
    const char* name;
    std::string content;
    bool targetCreated;
    std::string targetContent;  // what stays on disk
};

class GenerateFailures : public GenerateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GenerateFailures, FailWithResultOneAndKeepWhatWasWritten) {
    const FailureCase& c = GetParam();
    long count = 0;
    RecordingHost host;
    EXPECT_EQ(Transform(c.content, count, &host), 1);
    EXPECT_EQ(FileExists(target), c.targetCreated);
    if (c.targetCreated) {
        EXPECT_EQ(ReadFileBytes(target), c.targetContent);
    }
    EXPECT_EQ(host.openPhases, 0);
    EXPECT_EQ(ReadFileBytes(source), c.content);  // the source is never touched
}

const std::string kPoint = "         1              4291433.209777              5704271.186918\r\n";
const std::string kVertex = "              4291433.209777              5704271.186918\r\n";

INSTANTIATE_TEST_SUITE_P(
    Generate, GenerateFailures,
    ::testing::Values(
        FailureCase{"FirstLineEnd", "END\n", false, ""}, FailureCase{"Empty", "", false, ""},
        FailureCase{"TwoNumbers", "1 3500000\nEND\n", false, ""},
        FailureCase{"Binary", std::string("\x7f" "ELF\x02\x01\x00\x00\xff\xfe", 10), false, ""},
        FailureCase{"LowerCaseEnd", "1 3500000 5700000\nend\n", true, kPoint},
        FailureCase{"PointsWithoutEnd", "1 3500000 5700000\n", true, kPoint},
        FailureCase{"TruncatedPoint", "1 3500000 5700000\n2 3600000", true, kPoint},
        FailureCase{"SemicolonInVertex", "1\n3500000;5700000\nEND\nEND\n", true, "         1\r\n"},
        FailureCase{"SemicolonInPoint", "1 3500000;5700000\nEND\n", false, ""},
        FailureCase{"LinesWithoutFinalEnd", "1\n3500000 5700000\nEND\n", true, "         1\r\n" + kVertex + "END\r\n"},
        FailureCase{"RecordWithoutEnd", "1\n3500000 5700000\n", true, "         1\r\n" + kVertex},
        FailureCase{"IdentifierNotANumber", "1\n3500000 5700000\nEND\nx\nEND\n", true,
                    "         1\r\n" + kVertex + "END\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SeparatorCase {
    const char* name;
    std::string content;
    std::string written;
};

class GenerateSeparators : public GenerateTest, public ::testing::WithParamInterface<SeparatorCase> {};

// Commas (with or without blanks around them), tabs and blanks all separate the fields;
// what is written keeps the fixed columns.
TEST_P(GenerateSeparators, AreReadAndTheFixedFormatIsWritten) {
    long count = 0;
    ASSERT_EQ(Transform(GetParam().content, count), 0) << LastProblem();
    EXPECT_EQ(ReadFileBytes(target), GetParam().written);
    int strip = 0;
    EXPECT_EQ(ProbeGenerate(source, {}, strip), 0);
    EXPECT_EQ(strip, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Generate, GenerateSeparators,
    ::testing::Values(
        SeparatorCase{"PointCommaBlank", "1, 3500000.00, 5700000.00\nEND\n", kPoint + "END\r\n"},
        SeparatorCase{"PointCommaOnly", "1,3500000,5700000\nEND\n", kPoint + "END\r\n"},
        SeparatorCase{"PointBlankComma", "1 ,3500000 , 5700000\nEND\n", kPoint + "END\r\n"},
        SeparatorCase{"PointTabs", "1\t3500000\t5700000\nEND\n", kPoint + "END\r\n"},
        SeparatorCase{"PointCommaWord", "1, 3500000, 5700000, abc\nEND\n",
                      "         1              4291433.209777              5704271.186918, abc\r\nEND\r\n"},
        SeparatorCase{"SecondPointComma", "1 3500000 5700000\n2,3500000,5700000\nEND\n",
                      kPoint + "         2              4291433.209777              5704271.186918\r\nEND\r\n"},
        SeparatorCase{"VertexComma", "7, Bach\n3500000,5700000\n3500000 ,\t5700000\nEND\nEND\n",
                      "         7\r\n" + kVertex + kVertex + "END\r\nEND\r\n"},
        SeparatorCase{"VertexTab", "7\t\n3500000\t5700000\nEND\nEND\n", "         7\r\n" + kVertex + "END\r\nEND\r\n"},
        SeparatorCase{"IdentifierComma", "7,\n3500000, 5700000\nEND\n8, x\n3500000, 5700000\nEND\nEND\n",
                      "         7\r\n" + kVertex + "END\r\n         8\r\n" + kVertex + "END\r\nEND\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ImplausibleCase {
    const char* name;
    std::string content;
    std::string kept;     // the target as far as it was written
    const char* problem;  // part of the reason noted
};

class GenerateImplausible : public GenerateTest, public ::testing::WithParamInterface<ImplausibleCase> {};

// A coordinate that is not finite or lies far outside the strip is not moved: the run
// fails at its line and says which value it was.
TEST_P(GenerateImplausible, FailsAtTheLineNamingTheValue) {
    long count = 0;
    ClearProblem();
    EXPECT_EQ(Transform(GetParam().content, count), 1);
    EXPECT_EQ(ReadFileBytes(target), GetParam().kept);
    EXPECT_NE(LastProblem().find(GetParam().problem), std::string::npos) << LastProblem();
    EXPECT_NE(LastProblem().find(source + ", line 2:"), std::string::npos) << LastProblem();
}

INSTANTIATE_TEST_SUITE_P(
    Generate, GenerateImplausible,
    ::testing::Values(
        ImplausibleCase{"PointNaN", "1 3500000 5700000\n2 nan 5700000\nEND\n", kPoint, "Rechtswert nan"},
        ImplausibleCase{"PointInfinite", "1 3500000 5700000\n2 3500000 inf\nEND\n", kPoint, "Hochwert inf"},
        ImplausibleCase{"PointEightDigits", "1 3500000 5700000\n2 35000000 5700000\nEND\n", kPoint,
                        "Rechtswert 35000000"},
        ImplausibleCase{"PointHuge", "1 3500000 5700000\n2 1D300 5700000\nEND\n", kPoint, "Rechtswert 1e+300"},
        ImplausibleCase{"VertexOtherStrip", "1\n4500000 5700000\nEND\nEND\n", "         1\r\n",
                        "Rechtswert 4500000"},
        ImplausibleCase{"VertexBelowEquator", "1\n3500000 -5700000\nEND\nEND\n", "         1\r\n",
                        "Hochwert -5700000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenerateTest, ReportsProgressPerPointAndClosesTheWindow) {
    RecordingHost host;
    long count = 0;
    ASSERT_EQ(Transform("1 3500000 5700000\n2 3500000 5700000\nEND\n", count, &host), 0);
    ASSERT_EQ(host.phases.size(), 1u);
    EXPECT_EQ(host.phases[0].title, "ARC/INFO-GENERATE-Datei (Punkte)");
    EXPECT_EQ(host.phases[0].message, "Transformation...");
    EXPECT_EQ(host.phases[0].total, 4);  // three lines plus one
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{0, 1}));
    EXPECT_TRUE(host.phases[0].ended);

    RecordingHost lines;
    ASSERT_EQ(Transform("1\n3500000 5700000\nEND\nEND\n", count, &lines), 0);
    EXPECT_EQ(lines.phases.at(0).title, "ARC/INFO-GENERATE-Datei (Linien)");
}

TEST_F(GenerateTest, CannotCreateTheTarget) {
    WriteFileBytes(source, "1 3500000 5700000\nEND\n");
    long count = 0;
    EXPECT_EQ(mx::test::RunTransform(mx::TransformGenerate, nullptr, source, dir.File("missing/out.gen"), 9, 12, count), 1);
    EXPECT_EQ(mx::test::RunTransform(mx::TransformGenerate, nullptr, dir.File("missing.gen"), target, 9, 12, count), 1);
    EXPECT_FALSE(FileExists(target));
}

struct ProbeCase {
    const char* content;
    int result;
    int strip;
};

class GenerateProbe : public GenerateTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(GenerateProbe, FindsTheStripOfTheFirstCoordinate) {
    WriteFileBytes(source, GetParam().content);
    int strip = -99;
    EXPECT_EQ(ProbeGenerate(source, {}, strip), GetParam().result);
    if (GetParam().result == 0) {
        EXPECT_EQ(strip, GetParam().strip);
    }
}

INSTANTIATE_TEST_SUITE_P(Generate, GenerateProbe,
                         ::testing::Values(ProbeCase{"1 3512345.67 5700000\nEND\n", 0, 3},
                                           ProbeCase{"7 4.5D+06 5.7D+06\nEND\n", 0, 4},
                                           // Six digits beside seven: a UTM coordinate without its zone.
                                           ProbeCase{"1 999999.9 5700000\nEND\n", 0, kProbedUtmZoneUnknown},
                                           ProbeCase{"1 99999.9 5700000\nEND\n", 0, 0},
                                           ProbeCase{"1 -999999.9 5700000\nEND\n", 0, 0},
                                           ProbeCase{"12 Bach\n2512345 5700000\nEND\nEND\n", 0, 2},
                                           ProbeCase{"12\n", 1, 0}, ProbeCase{"12\nEND\n", 1, 0},
                                           ProbeCase{"END\n", 1, 0}, ProbeCase{"", 1, 0},
                                           ProbeCase{"1 2\n", 1, 0},
                                           // Points written with commas are points, not lines.
                                           ProbeCase{"1, 3502163.845, 5513388.232\n2, 3502200, 5513400\nEND\n", 0, 3},
                                           // The identifier of the next record is no vertex.
                                           ProbeCase{"1\nEND\n2\n4512345 5700000\nEND\nEND\n", 0, 4},
                                           ProbeCase{"1\n3512345\nEND\nEND\n", 1, 0},
                                           ProbeCase{"1\nEND\nEND\n", 1, 0}));

TEST(GenerateKind, DetectedFromTheFirstLine) {
    TempDir dir;
    const std::string path = dir.File("k.gen");
    struct Case {
        const char* first;
        int kind;
    };
    for (const Case& c : {Case{"1 3500000 5700000\n", 1}, Case{"1 3.5D6 5.7D6 x\n", 1}, Case{"12 Bach\n", 2},
                          Case{"12\n", 2}, Case{"1 2\n", 0}, Case{"END\n", 0}, Case{"\n", 0}, Case{"x 1 2\n", 0}}) {
        WriteFileBytes(path, c.first);
        EXPECT_EQ(DetectGenerateKind(path), c.kind) << c.first;
    }
    EXPECT_EQ(DetectGenerateKind(dir.File("missing")), 0);
}

}  // namespace
