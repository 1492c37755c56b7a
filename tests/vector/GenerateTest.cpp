#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "formats/vector/Generate.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using mx::test::FileExists;
using mx::test::Kept;
using mx::test::Reason;
using mx::test::ReadFileBytes;
using mx::test::RecordingHost;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

class GenerateTest : public ::testing::Test {
protected:
    Outcome Transform(const std::string& content, long& count, ProgressSink* owner = nullptr) {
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
              "         2              4358428.216088              5680405.827538 abc def\n"
              "         3              4291433.209777              5704271.186918 Dach\n"
              "END of points\n");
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
              "        12\n"
              "              4291433.209777              5704271.186918\n"
              "              4358428.216088              5680405.827538 x\n"
              "END\n"
              "        13\n"
              "              4291433.209777              5704271.186918\n"
              "END\n"
              "END\n");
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
              "         1              4287362.326168              5604299.577666,10\n"
              "         2              4287362.326168              5604299.577666 10.5\n"
              "         3              4287362.326168              5604299.577666\t# Brunnen 3, alt\n"
              "         4              4287362.326168              5604299.577666\n"
              "END\n");
}

TEST_F(GenerateTest, HandlesLinesOfAnyLengthWhole) {
    const std::string word(100000, 'w');
    long count = 0;
    ASSERT_EQ(Transform("1 3500000 5700000 " + word + "\nEND\n", count), 0);
    EXPECT_EQ(ReadFileBytes(target),
              "         1              4291433.209777              5704271.186918 " + word + "\nEND\n");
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
    EXPECT_EQ(Kept(Transform(c.content, count, &host)), 1);
    EXPECT_EQ(FileExists(target), c.targetCreated);
    if (c.targetCreated) {
        EXPECT_EQ(ReadFileBytes(target), c.targetContent);
    }
    EXPECT_EQ(host.openPhases, 0);
    EXPECT_EQ(ReadFileBytes(source), c.content);  // the source is never touched
}

const std::string kPoint = "         1              4291433.209777              5704271.186918\n";
const std::string kVertex = "              4291433.209777              5704271.186918\n";

INSTANTIATE_TEST_SUITE_P(
    Generate, GenerateFailures,
    ::testing::Values(
        FailureCase{"FirstLineEnd", "END\n", false, ""}, FailureCase{"Empty", "", false, ""},
        FailureCase{"TwoNumbers", "1 3500000\nEND\n", false, ""},
        FailureCase{"Binary", std::string("\x7f" "ELF\x02\x01\x00\x00\xff\xfe", 10), false, ""},
        FailureCase{"LowerCaseEnd", "1 3500000 5700000\nend\n", true, kPoint},
        FailureCase{"PointsWithoutEnd", "1 3500000 5700000\n", true, kPoint},
        FailureCase{"TruncatedPoint", "1 3500000 5700000\n2 3600000", true, kPoint},
        FailureCase{"SemicolonInVertex", "1\n3500000;5700000\nEND\nEND\n", true, "         1\n"},
        FailureCase{"SemicolonInPoint", "1 3500000;5700000\nEND\n", false, ""},
        FailureCase{"LinesWithoutFinalEnd", "1\n3500000 5700000\nEND\n", true, "         1\n" + kVertex + "END\n"},
        FailureCase{"RecordWithoutEnd", "1\n3500000 5700000\n", true, "         1\n" + kVertex},
        FailureCase{"IdentifierNotANumber", "1\n3500000 5700000\nEND\nx\nEND\n", true,
                    "         1\n" + kVertex + "END\n"}),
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
    ASSERT_EQ(Transform(GetParam().content, count), 0);
    EXPECT_EQ(ReadFileBytes(target), GetParam().written);
    int strip = 0;
    EXPECT_EQ(ProbeGenerate(source, {}, strip), 0);
    EXPECT_EQ(strip, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Generate, GenerateSeparators,
    ::testing::Values(
        SeparatorCase{"PointCommaBlank", "1, 3500000.00, 5700000.00\nEND\n", kPoint + "END\n"},
        SeparatorCase{"PointCommaOnly", "1,3500000,5700000\nEND\n", kPoint + "END\n"},
        SeparatorCase{"PointBlankComma", "1 ,3500000 , 5700000\nEND\n", kPoint + "END\n"},
        SeparatorCase{"PointTabs", "1\t3500000\t5700000\nEND\n", kPoint + "END\n"},
        SeparatorCase{"PointCommaWord", "1, 3500000, 5700000, abc\nEND\n",
                      "         1              4291433.209777              5704271.186918, abc\nEND\n"},
        SeparatorCase{"SecondPointComma", "1 3500000 5700000\n2,3500000,5700000\nEND\n",
                      kPoint + "         2              4291433.209777              5704271.186918\nEND\n"},
        SeparatorCase{"VertexComma", "7, Bach\n3500000,5700000\n3500000 ,\t5700000\nEND\nEND\n",
                      "         7\n" + kVertex + kVertex + "END\nEND\n"},
        SeparatorCase{"VertexTab", "7\t\n3500000\t5700000\nEND\nEND\n", "         7\n" + kVertex + "END\nEND\n"},
        SeparatorCase{"IdentifierComma", "7,\n3500000, 5700000\nEND\n8, x\n3500000, 5700000\nEND\nEND\n",
                      "         7\n" + kVertex + "END\n         8\n" + kVertex + "END\nEND\n"}),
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
    const Outcome out = Transform(GetParam().content, count);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(ReadFileBytes(target), GetParam().kept);
    const std::string problem = out.problem.Text();
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
    EXPECT_NE(problem.find(source + ", line 2:"), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Generate, GenerateImplausible,
    ::testing::Values(
        ImplausibleCase{"PointNaN", "1 3500000 5700000\n2 nan 5700000\nEND\n", kPoint, "Rechtswert nan"},
        ImplausibleCase{"PointInfinite", "1 3500000 5700000\n2 3500000 inf\nEND\n", kPoint, "Hochwert inf"},
        ImplausibleCase{"PointEightDigits", "1 3500000 5700000\n2 35000000 5700000\nEND\n", kPoint,
                        "Rechtswert 35000000"},
        ImplausibleCase{"PointHuge", "1 3500000 5700000\n2 1D300 5700000\nEND\n", kPoint, "Rechtswert 1e+300"},
        ImplausibleCase{"VertexOtherStrip", "1\n4500000 5700000\nEND\nEND\n", "         1\n",
                        "Rechtswert 4500000"},
        ImplausibleCase{"VertexBelowEquator", "1\n3500000 -5700000\nEND\nEND\n", "         1\n",
                        "Hochwert -5700000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenerateTest, ReportsProgressPerPointAndClosesTheWindow) {
    RecordingHost host;
    long count = 0;
    ASSERT_EQ(Transform("1 3500000 5700000\n2 3500000 5700000\nEND\n", count, &host), 0);
    ASSERT_EQ(host.phases.size(), 1u);
    EXPECT_EQ(host.phases[0].title, "ARC/INFO GENERATE file (points)");
    EXPECT_EQ(host.phases[0].message, "Transformation...");
    EXPECT_EQ(host.phases[0].total, 4);  // three lines plus one
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{0, 1}));
    EXPECT_TRUE(host.phases[0].ended);

    RecordingHost lines;
    ASSERT_EQ(Transform("1\n3500000 5700000\nEND\nEND\n", count, &lines), 0);
    EXPECT_EQ(lines.phases.at(0).title, "ARC/INFO GENERATE file (lines)");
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

// A probe that finds no strip says why, naming the file.
TEST_P(GenerateProbe, FindsTheStripOfTheFirstCoordinate) {
    WriteFileBytes(source, GetParam().content);
    int strip = -99;
    const Outcome probe = ProbeGenerate(source, {}, strip);
    EXPECT_EQ(probe, GetParam().result);
    if (GetParam().result == 0) {
        EXPECT_EQ(strip, GetParam().strip);
    } else {
        EXPECT_EQ(probe.problem.file, source);
        EXPECT_FALSE(probe.problem.what.empty());
    }
}

TEST_F(GenerateTest, AProbeOfAMissingFileSaysWhy) {
    int strip = 0;
    const Outcome probe = ProbeGenerate(dir.File("missing.gen"), {}, strip);
    EXPECT_EQ(probe, 1);
    EXPECT_EQ(probe.problem.Text(), dir.File("missing.gen") + ": cannot be opened (No such file or directory)");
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


// Long files are read in blocks of 256 KiB and rewritten side by side; a line may stand
// across the end of a block, and a block may start with any kind of line. These files
// put a line boundary (or the middle of a line) at the end of the first block.
namespace blocks {

constexpr size_t kBlock = 1 << 18;

// A point line of exactly `length` characters before its line end (at least 40).
std::string PointLine(long id, size_t length) {
    std::string line = std::to_string(id) + " 3500000.00 5700000.00 ";
    line.append(length - line.size(), 'k');
    return line;
}

std::string PointOut(long id, size_t length, const std::string& eol) {
    char head[80];
    std::snprintf(head, sizeof head, "%10ld%28.6f%28.6f", id, 4291433.209777, 5704271.186918);
    return head + std::string(" ") + std::string(length - std::to_string(id).size() - 23, 'k') + eol;
}

// `lines` point lines with the line end `eol`; the first line is as long as it takes for
// line `boundaryLine` (1-based) to start `shift` bytes after the end of the first block.
struct PointFile {
    std::string content, expected;
};

PointFile Points(long lines, long boundaryLine, long shift, const std::string& eol) {
    const size_t length = 40;
    const size_t rest = static_cast<size_t>(boundaryLine - 2) * (length + eol.size());
    const size_t first = static_cast<size_t>(static_cast<long>(kBlock) - shift) - rest - eol.size();
    PointFile f;
    for (long i = 1; i <= lines; ++i) {
        const size_t n = i == 1 ? first : length;
        f.content += PointLine(i, n) + eol;
        f.expected += PointOut(i, n, eol);
    }
    return f;
}

}  // namespace blocks

struct BoundaryCase {
    const char* name;
    long shift;  // where the end of the first block falls: bytes into the line after it
    const char* eol;
};

class GenerateBlockBoundary : public GenerateTest, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(GenerateBlockBoundary, LinesAcrossTheBlockEndAreRewrittenWhole) {
    const BoundaryCase& c = GetParam();
    blocks::PointFile f = blocks::Points(20000, 6000, c.shift, c.eol);
    long count = 0;
    RecordingHost host;
    ASSERT_EQ(Transform(f.content + "END" + c.eol, count, &host), 0);
    EXPECT_EQ(count, 20000);
    EXPECT_TRUE(ReadFileBytes(target) == f.expected + "END" + c.eol);
    ASSERT_EQ(host.phases.size(), 1u);
    EXPECT_EQ(host.phases[0].positions.size(), 20000u);
    EXPECT_EQ(host.phases[0].positions.back(), 19999);
    EXPECT_EQ(host.openPhases, 0);
}

// An error on the first line of the second block, on a line across the block end and
// on the last line of the file (without a line end) names its own line.
TEST_P(GenerateBlockBoundary, AnErrorNamesItsLineAndKeepsTheLinesBefore) {
    const BoundaryCase& c = GetParam();
    const std::string eol = c.eol;
    blocks::PointFile f = blocks::Points(7000, 6000, c.shift, eol);
    const size_t at = f.content.find("6000 ");
    ASSERT_NE(at, std::string::npos);
    std::string bad = f.content;
    bad.replace(at, 4, "zz00");
    long count = 0;
    EXPECT_EQ(Kept(Transform(bad + "END" + eol, count)), 1);
    EXPECT_NE(Reason().find(source + ", line 6000: not a point line"), std::string::npos);
    EXPECT_EQ(count, 5999);
    const std::string out = ReadFileBytes(target);
    EXPECT_TRUE(out == f.expected.substr(0, f.expected.find("      6000 "))) << out.size();

    // The last line, without a line end.
    EXPECT_EQ(Kept(Transform(f.content + "7001 3500000", count)), 1);
    EXPECT_NE(Reason().find(source + ", line 7001: not a point line"), std::string::npos);
    EXPECT_TRUE(ReadFileBytes(target) == f.expected);

    // No END at all: the line after the last one.
    EXPECT_EQ(Kept(Transform(f.content, count)), 1);
    EXPECT_NE(Reason().find(source + ", line 7001: the END line is missing"), std::string::npos)
        << Reason();
}

INSTANTIATE_TEST_SUITE_P(Generate, GenerateBlockBoundary,
                         ::testing::Values(BoundaryCase{"AtALineStart", 0, "\n"}, BoundaryCase{"InALine", 17, "\n"},
                                           BoundaryCase{"BeforeTheLineFeed", -1, "\n"},
                                           BoundaryCase{"CrLfAtALineStart", 0, "\r\n"},
                                           BoundaryCase{"BetweenCrAndLf", -1, "\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line file whose records (identifier, vertex, END) fall on the end of a block in every
// phase: the state each block starts in is read from the block before.
TEST_F(GenerateTest, LineRecordsAcrossBlockEndsKeepTheirKinds) {
    for (int pad = 0; pad < 4; ++pad) {
        SCOPED_TRACE(pad);
        std::string content(static_cast<size_t>(pad), ' '), expected;
        content += "0\n";
        expected += "         0\n";
        for (long i = 1; i <= 40000; ++i) {
            content += "3500000 5700000\nEND\n" + std::to_string(i) + "\n";
            expected += "              4291433.209777              5704271.186918\nEND\n";
            char id[16];
            std::snprintf(id, sizeof id, "%10ld\n", i);
            expected += id;
        }
        content += "END\nEND\nEND\n3500000 x\n";
        expected += "END\nEND\n";
        long count = 0;
        ASSERT_EQ(Transform(content, count), 0);
        EXPECT_EQ(count, 40000);
        EXPECT_TRUE(ReadFileBytes(target) == expected);
    }
}

// A block that is nothing but END lines: records end at the end of the block before.
TEST_F(GenerateTest, BlocksOfEndLinesCountTheRecordsTheyClose) {
    // The vertex line (with its comment) ends two bytes before the end of the first block.
    const std::string content = "1\n3500000 5700000 " + std::string(blocks::kBlock - 20, 'c') + "\nEND\nEND\n";
    long count = 0;
    ASSERT_EQ(Transform(content, count), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(Kept(Transform("1\n3500000 5700000 " + std::string(blocks::kBlock - 20, 'c') + "\nEND\n", count)), 1);
    EXPECT_NE(Reason().find(source + ", line 4: the final END line is missing"), std::string::npos)
        << Reason();
}

// The stop button ends the run at the point whose position asked; the window closes.
class StopAfter : public RecordingHost {
public:
    explicit StopAfter(size_t n) : n_(n) {}
    bool StopRequested() override { return !phases.empty() && phases.back().positions.size() >= n_; }

private:
    size_t n_;
};

TEST_F(GenerateTest, StopsAtThePointWhereTheUserAsked) {
    blocks::PointFile f = blocks::Points(20000, 6000, 0, "\n");
    for (size_t n : {1ul, 6000ul, 15000ul}) {
        StopAfter host(n);
        long count = 0;
        EXPECT_EQ(Kept(Transform(f.content + "END\n", count, &host)), 1);
        EXPECT_NE(Reason().find(source + ", line " + std::to_string(n) + ": stopped by the user"),
                  std::string::npos)
            << Reason();
        EXPECT_EQ(host.openPhases, 0);
        EXPECT_EQ(host.phases.at(0).positions.size(), n);
    }
}

}  // namespace
