/*
 * Pins down the line-end translation of the plain text classes and what they report when a file
 * cannot be opened or written. Inputs are laid down as raw bytes and outputs read back as raw
 * bytes, so CR and LF are compared as they lie on disk. Reading turns CR LF into LF, writing turns
 * LF into CR LF, and CopyRemainingText joins the two. The failure tests use targets that fail by
 * their nature: a full device, a pipe, a folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/io/Problem.h"
#include "core/io/TextBlocks.h"
#include "core/io/TextFile.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::LineReader;
using mx::TextWriter;
using mx::test::ReadFileBytes;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

std::vector<std::string> ReadAllLines(const std::string& path) {
    LineReader in(path);
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadLine(line)) lines.push_back(line);
    return lines;
}

TEST(LineReader, DropsOnlyTheCarriageReturnBeforeALineFeed) {
    TempDir dir;
    const std::string path = dir.File("in.txt");
    // Of the two CRs before the third line feed one goes and one stays, and the CR at the end of
    // the file stays because no line feed follows it.
    WriteFileBytes(path, "a\r\nb\rc\n\r\r\nlast\r");
    EXPECT_EQ(ReadAllLines(path), (std::vector<std::string>{"a\n", "b\rc\n", "\r\n", "last\r"}));
}

TEST(LineReader, ReadsVeryLongLinesAndBinaryBytesWhole) {
    TempDir dir;
    const std::string path = dir.File("long.txt");
    std::string longLine(100000, 'x');
    // A NUL inside the line: code that measured lines with strlen would cut it here.
    longLine[5000] = '\0';
    WriteFileBytes(path, longLine + "\nshort");
    const auto lines = ReadAllLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], longLine + "\n");
    EXPECT_EQ(lines[1], "short");
}

TEST(LineReader, CountsLinesAndRewinds) {
    TempDir dir;
    struct Case {
        std::string bytes;
        long lines;
    };
    for (const Case& c : {Case{"", 0}, Case{"a", 1}, Case{"a\n", 1}, Case{"a\r\nb", 2}, Case{"\n\n\n", 3}}) {
        const std::string path = dir.File("count.txt");
        WriteFileBytes(path, c.bytes);
        LineReader in(path);
        EXPECT_EQ(in.CountLinesAndRewind(), c.lines) << c.bytes;
        std::string first;
        // Reading a line after the count shows that the reader is back at the start; the empty
        // file has none to give.
        EXPECT_EQ(in.ReadLine(first), c.lines > 0);
    }
}

TEST(LineReader, RefusesMissingFilesAndFolders) {
    TempDir dir;
    LineReader in;
    EXPECT_FALSE(in.Open(dir.File("missing.txt")));
    EXPECT_FALSE(in.Open(dir.Path()));
}

TEST(TextWriter, WritesEveryLineFeedAsCarriageReturnLineFeed) {
    TempDir dir;
    const std::string path = dir.File("out.txt");
    TextWriter out;
    ASSERT_TRUE(out.Create(path));
    out.Write("a\nb");
    out.Write("\n\n");
    out.PutByte('c');
    out.PutByte('\n');
    // 4 bytes for the first text, 4 for the two bare feeds, 1 for the letter and 2 for the last
    // feed: the added CRs count.
    EXPECT_EQ(out.BytesWritten(), 11);
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(ReadFileBytes(path), "a\r\nb\r\n\r\nc\r\n");
}

TEST(TextWriter, ReportsAFullDisk) {
    TextWriter out;
    if (!out.Create("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The outcome of Write is not looked at: whichever call meets the error, it must still be
    // known at Close.
    out.Write(std::string(1 << 20, 'x') + "\n");
    EXPECT_FALSE(out.Close());
}

TEST(TextWriter, FinishedTargetsNameTheSystemsReason) {
    {
        TextWriter out;
        if (!out.Create("/dev/full")) GTEST_SKIP() << "no /dev/full";
        // So short a text can stay in a buffer until the end, so the error may first arise inside
        // FinishTarget, and its reason must still reach the message.
        out.Write("3500000.00 5600000.00\n");
        EXPECT_EQ(mx::FinishTarget(out, "/dev/full").Text(),
                  "/dev/full: could not be written completely (No space left on device)");
    }
    {
        mx::BlockTextWriter out;
        ASSERT_TRUE(out.Create("/dev/full"));
        out.WriteFixedLine(3500000.0);
        EXPECT_EQ(mx::FinishTarget(out, "/dev/full").Text(),
                  "/dev/full: could not be written completely (No space left on device)");
    }
}

// A named pipe without a writer (or reader) and a folder: opening fails at once and
// says what the path is.
struct SpecialPath {
    const char* name;
    bool fifo;
    const char* what;
};

class TextFileSpecialPaths : public ::testing::TestWithParam<SpecialPath> {
protected:
    void SetUp() override {
        if (GetParam().fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(path);
    }
    // Must be declared before path: members are initialised in this order, and path asks dir for
    // its name.
    TempDir dir;
    std::string path = dir.File("special.txt");
};

TEST_P(TextFileSpecialPaths, AreRefusedWithoutWaiting) {
    LineReader in;
    TextWriter out;
    // A plain open of a pipe without a writer waits for one, so a lost check would show up here as
    // a test that hangs.
    EXPECT_EQ(mx::OpenSource(in, path).Text(), path + ": is " + GetParam().what + ", not a regular file");
    mx::BlockLineReader blocks;
    EXPECT_FALSE(blocks.Open(path));

    WriteFileBytes(dir.File("in.txt"), "x\n");
    // The source is a regular file this time, so the refusal can only come from the target.
    EXPECT_EQ(mx::OpenSourceAndTarget(in, out, dir.File("in.txt"), path).Text(),
              path + ": is " + GetParam().what + ", not a regular file");
}

INSTANTIATE_TEST_SUITE_P(Table, TextFileSpecialPaths,
                         ::testing::Values(SpecialPath{"Fifo", true, "a named pipe (FIFO)"},
                                           SpecialPath{"Folder", false, "a folder"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CopyRemainingText, ConvertsLineEndsAcrossChunkBordersAndCountsLineFeeds) {
    TempDir dir;
    const std::string src = dir.File("src.txt"), dst = dir.File("dst.txt");
    // A CR LF pair split exactly at the copy's 64 KiB chunk border, a lone CR at the end.
    std::string body(65535, 'x');
    body += "\r\nrow\nrow\r";
    WriteFileBytes(src, "header\r\n" + body);
    LineReader in(src);
    std::string header;
    // Taking the header off first makes the copy start at body, where offset 65535 is the CR and
    // 65536 the LF.
    ASSERT_TRUE(in.ReadLine(header));
    TextWriter out;
    ASSERT_TRUE(out.Create(dst));
    std::vector<long> seen;
    ASSERT_TRUE(mx::CopyRemainingText(in, out, [&](long n) {
        seen.push_back(n);
        return true;
    }));
    ASSERT_TRUE(out.Close());
    // A CR written out on its own at the chunk border, followed by an expanded line feed, would
    // leave two CRs here.
    EXPECT_EQ(ReadFileBytes(dst), std::string(65535, 'x') + "\r\nrow\r\nrow\r");
    EXPECT_EQ(seen, (std::vector<long>{0, 1}));
}

TEST(NormaliseExponents, ReplacesDUpToTheFirstLineFeedOnly) {
    std::string line = "1 3.5D+06 5.6d+06 Dach\nDd";
    mx::NormaliseExponents(line);
    // "Dach" becomes "Each": the letter is replaced wherever it stands, in a number or not, and
    // its case is kept.
    EXPECT_EQ(line, "1 3.5E+06 5.6e+06 Each\nDd");
}

}  // namespace
