#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/FileGuard.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::SameFile;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

TEST(FileGuard, RecognisesOneFileUnderManyNames) {
    TempDir dir;
    const std::string file = dir.File("plan.dbf");
    WriteFileBytes(file, "x");
    ASSERT_EQ(link(file.c_str(), dir.File("hard.dbf").c_str()), 0);
    std::filesystem::create_symlink(file, dir.File("soft.dbf"));
    std::filesystem::create_directory(dir.File("sub"));

    EXPECT_TRUE(SameFile(file, dir.File("hard.dbf")));
    EXPECT_TRUE(SameFile(file, dir.File("soft.dbf")));
    EXPECT_TRUE(SameFile(file, dir.File("sub/../plan.dbf")));
    EXPECT_TRUE(SameFile(file, dir.File("./plan.dbf")));
    EXPECT_FALSE(SameFile(file, dir.File("plan.shp")));
    // Files that do not exist yet compare by their normalised path.
    EXPECT_TRUE(SameFile(dir.File("new.txt"), dir.File("sub/../new.txt")));
    EXPECT_FALSE(SameFile(dir.File("new.txt"), dir.File("new2.txt")));
}

TEST(FileGuard, IgnoresAsciiLetterCaseOnlyWhereAsked) {
    EXPECT_TRUE(mx::SamePathIgnoringCase("C:\\Data\\A.DBF", "c:\\data\\a.dbf"));
    EXPECT_FALSE(mx::SamePathIgnoringCase("/a/b.dbf", "/a/b.dbf "));
    EXPECT_FALSE(mx::SamePathIgnoringCase("/a/\xC3\x84.dbf", "/a/\xC3\xA4.dbf"));  // not ASCII letters
}

TEST(FileGuard, FindsTheWrittenFileThatIsRead) {
    TempDir dir;
    WriteFileBytes(dir.File("plan.dbf"), "x");
    auto hit = mx::FindCollision({dir.File("plan.txt"), dir.File("plan.dbf")},
                                 {dir.File("out.txt"), dir.File("sub/../plan.dbf")});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->second, dir.File("plan.dbf"));
    EXPECT_FALSE(mx::FindCollision({dir.File("plan.dbf")}, {dir.File("out.dbf")}));
}

}  // namespace
