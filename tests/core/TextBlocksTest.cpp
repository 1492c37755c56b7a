/*
 * Checks the block-wise text classes and the fast number routines by running each beside a
 * counterpart on the same input and demanding equal results. LineReader and TextWriter set the
 * standard for lines, FormatC, ScanDouble and ParseDouble for numbers, so an expected value
 * changes along with its counterpart. LineBlockReader is measured against the bytes of the file
 * itself. The random series start from fixed seeds, which lets a failing case come up again on the
 * next run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/io/TextFile.h"
#include "core/io/TextBlocks.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// The lines keep their line feed, so a last line with one and a last line without one give
// different vectors.
std::vector<std::string> LinesOf(const std::string& path) {
    LineReader in(path);
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> BlockLinesOf(const std::string& path, size_t blockSize) {
    BlockLineReader in(blockSize);
    EXPECT_TRUE(in.Open(path));
    std::vector<std::string> lines;
    std::string_view line;
    while (in.ReadLine(line)) lines.emplace_back(line);
    // ReadLine's false ends the loop whatever the cause; asking Failed() afterwards keeps a read
    // error from passing as the end of the file.
    EXPECT_FALSE(in.Failed());
    return lines;
}

TEST(BlockLineReader, SplitsLinesExactlyAsLineReaderDoes) {
    TempDir dir;
    const std::string path = dir.File("t.txt");
    std::mt19937 random(7);
    // CR and LF are also separate pieces, so a pair can arise from two neighbours. The NUL needs
    // its length given, since a string built from the bare literal would be empty.
    const std::string pieces[] = {"\r\n", "\n", "\r", "\r\r\n", std::string("\0", 1), "a", "bc", " 10",
                                  "3512345.678", std::string(40, 'x'), ""};
    std::vector<std::string> contents = {"", "\n", "\r\n", "no line feed", "ends in CR\r", "a\r\r\nb\r\n\r\n",
                                         std::string(10000, 'L') + "\r\nshort\n" + std::string(20000, 'M')};
    for (int i = 0; i < 80; ++i) {
        std::string s;
        const int n = static_cast<int>(random() % 60);
        for (int k = 0; k < n; ++k) s += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        contents.push_back(s);
    }
    for (const std::string& content : contents) {
        WriteFileBytes(path, content);
        const std::vector<std::string> expected = LinesOf(path);
        // Blocks of 16 and 17 bytes cut the same content at different places: with CR at offset 15
        // and LF at 16, the first border falls between them for 16 but behind them for 17.
        for (size_t block : {16, 17, 64, 65536})
            ASSERT_EQ(BlockLinesOf(path, block), expected) << "block " << block << ", content of " << content.size();
    }
}

TEST(BlockTextWriter, WritesWhatTextWriterWrites) {
    TempDir dir;
    // The entry without a feed goes through WriteLine too, which must not add one: "no feed" and
    // the line after it run together in the output.
    const std::vector<std::string> lines = {"a\n", "", "no feed", "x\ry\n", std::string(100000, 'z') + "\n",
                                            std::string(300000, 'q') + "\n", "\n"};
    {
        TextWriter plain;
        ASSERT_TRUE(plain.Create(dir.File("plain.txt")));
        for (const auto& l : lines) plain.Write(l);
        plain.Write("two\nlines\n");
        plain.Write(FormatC("%lf\n", 3512345.678));
        ASSERT_TRUE(plain.Close());
    }
    BlockTextWriter blocks;
    ASSERT_TRUE(blocks.Create(dir.File("blocks.txt")));
    for (const auto& l : lines) blocks.WriteLine(l);
    blocks.Write("two\nlines\n");
    blocks.WriteFixedLine(3512345.678);
    // Taken before Close and compared with the finished file, so the count has to include bytes
    // still waiting in a buffer and the CRs added at line ends.
    const long long counted = blocks.BytesWritten();
    ASSERT_TRUE(blocks.Close());
    const std::string written = ReadFileBytes(dir.File("blocks.txt"));
    EXPECT_EQ(written, ReadFileBytes(dir.File("plain.txt")));
    EXPECT_EQ(counted, static_cast<long long>(written.size()));
}

TEST(BlockTextWriter, ReportsATargetThatCannotBeCreated) {
    TempDir dir;
    BlockTextWriter w;
    EXPECT_FALSE(w.Create(dir.File("no/such/dir/x.txt")));
    // Close fails as well after a failed Create, so a caller that looks at Close alone still
    // learns of the failure.
    EXPECT_FALSE(w.Close());
}

std::string Fixed6(double v) {
    std::string s;
    AppendFixed6(s, v);
    return s;
}

TEST(AppendFixed6, MatchesPrintfDigitForDigit) {
    // Exact ties go to the even digit: 0.0078125 is 1/128 and gives 0.007812, 0.0234375 is 3/128
    // and gives 0.023438. 1.0000005 has no exact binary form, so the stored value decides which
    // way it goes. -4e-7 rounds to zero but keeps its sign. 4503599627370495.5 lies just below
    // 2^52, from where on doubles have no fraction.
    const double special[] = {0.0,
                              -0.0,
                              0.0078125,  // an exact tie at the seventh decimal: to even
                              0.0234375,
                              1.0000005,
                              2.5e-7,
                              -2.5e-7,
                              -4e-7,
                              0.9999995,
                              999999.9999995,
                              3512345.678,
                              4291433.20983,
                              4503599627370495.5,
                              4503599627370496.0,
                              9007199254740993.0,
                              1e300,
                              -1e300,
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double v : special) EXPECT_EQ(Fixed6(v), FormatC("%lf", v)) << v;
    std::mt19937_64 random(11);
    for (int i = 0; i < 200000; ++i) {
        // Runs from -30 to 39 and is halved as an integer below, so the power of ten goes from -15
        // to 19 and magnitudes reach up to 1e20.
        const int exponent = static_cast<int>(random() % 70) - 30;
        const double mantissa = std::uniform_real_distribution<double>(-10, 10)(random);
        const double v = mantissa * std::pow(10.0, exponent / 2);
        ASSERT_EQ(Fixed6(v), FormatC("%lf", v)) << v;
        // Ties and near-ties at the seventh decimal.
        const double tie = std::floor(std::fabs(v) * 1e6) / 1e6 + 5e-7;
        ASSERT_EQ(Fixed6(tie), FormatC("%lf", tie)) << tie;
        // An odd multiple of 1/128 has exactly seven decimals and the last is a 5, so about half
        // of these values are true ties.
        const double dyadic = static_cast<double>(random() % 100000000) / 128.0;
        ASSERT_EQ(Fixed6(dyadic), FormatC("%lf", dyadic)) << dyadic;
    }
}

TEST(ScanNumberPrefix, ReadsWhatPercentLfReads) {
    const char* texts[] = {"3512345.678\n", "-12.5e3x", "+5", " 7", "\t-8.25", "0x1p3", "-0x10", "inf", "nan",
                           "1e999", "-1e999", "-", "", ".5", "5.", "1e", "1e+", "abc", "00012", "1,5",
                           "3512345", "4.9e-324", "1e-400", "0.000000000000000000001234"};
    for (const char* t : texts) {
        double expected = -1, actual = -1;
        const char* p = t;
        const bool ok = ScanDouble(p, expected);
        ASSERT_EQ(ScanNumberPrefix(t, actual), ok) << '"' << t << '"';
        if (ok && !std::isnan(expected)) {
            EXPECT_EQ(actual, expected) << '"' << t << '"';
        }
    }
    // The text ends where the view ends, whatever follows in memory.
    const std::string line = "35123457890";
    double v = 0;
    // The view covers 3512 inside a longer run of digits with no terminator between; reading on to
    // the next non-digit would give 35123457890.
    ASSERT_TRUE(ScanNumberPrefix(std::string_view(line).substr(0, 4), v));
    EXPECT_EQ(v, 3512);
    std::mt19937_64 random(5);
    for (int i = 0; i < 100000; ++i) {
        // Up to 7 digits before the point and 11 behind it make 18, more than the 17 significant
        // digits that identify a double, so the rounding of long inputs is covered too.
        const std::string t = FormatC("%.*f", static_cast<int>(random() % 12),
                                      std::uniform_real_distribution<double>(-1e7, 1e7)(random));
        double expected = 0, actual = 0;
        ParseDouble(t, expected);
        ASSERT_TRUE(ScanNumberPrefix(t, actual));
        ASSERT_EQ(actual, expected) << t;
    }
}

// The fast "%lf" reads what the C library reads, and stops where it stops.
TEST(ScanDoubleIn, ReadsAndStopsLikeTheCLibrary) {
    const char* texts[] = {"3500000.25 x", "  -12.5e3,", "\t7", "1.e5 ", "1e", "1e+", "5.", ".5", "-.5",
                           "+5",           "0x1A",       "0X1p3", "-0", "1e400", "1e-400", "inf", "nan", "-",
                           "",             "1,5",        "00012", "1.5D3", "\n8", "4.9e-324", "1.7976931348623157e308"};
    for (const char* t : texts) {
        const std::string text = t;
        const char* c = text.c_str();
        const char* fast = text.c_str();
        double expected = -1, actual = -1;
        const bool scanned = ScanDouble(c, expected);
        EXPECT_EQ(ScanDoubleIn(fast, text.c_str() + text.size(), actual), scanned) << '"' << t << '"';
        // Both pointers started in the same buffer, so the offsets are comparable; they must agree
        // after a refusal as well, not just after a number.
        EXPECT_EQ(fast - text.c_str(), c - text.c_str()) << '"' << t << '"';
        if (scanned && !std::isnan(expected)) {
            EXPECT_EQ(actual, expected) << '"' << t << '"';
        }
    }
}

// Blocks of whole lines: glued together they are the file; each ends after a line feed
// except the file's last line; a line longer than a block stays whole.
TEST(LineBlockReader, CutsOnlyAfterLineFeeds) {
    TempDir dir;
    const std::string path = dir.File("lines.txt");
    std::string content;
    for (int i = 0; i < 300; ++i) content += std::string(static_cast<size_t>(i % 37), 'a') + (i % 5 ? "\n" : "\r\n");
    content += std::string(200, 'L') + "\nlast";
    WriteFileBytes(path, content);
    LineBlockReader in(64);
    ASSERT_TRUE(in.Open(path));
    std::vector<char> block;
    std::string glued;
    int blocks = 0;
    while (in.Next(block)) {
        ++blocks;
        const std::string text(block.begin(), block.end());
        glued += text;
        // Once glued is as long as the content, this was the last block, which may end without a
        // line feed.
        if (glued.size() < content.size()) {
            EXPECT_EQ(text.back(), '\n');
        }
    }
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(glued, content);
    // About 5900 bytes in 64-byte blocks make some 90 of them; the low bound just rules out a
    // reader that hands over the file in a few large pieces.
    EXPECT_GT(blocks, 10);
}

}  // namespace
