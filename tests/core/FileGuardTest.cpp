/*
 * Checks the guards that keep a run from overwriting a file it reads, writing one file twice, or
 * treating a folder or pipe as a plain file. The two collision searches rest on the same question
 * as SameFile, whether two names mean one file, and return the pair they found or nothing. The
 * tests use real links, pipes and sockets in a temporary folder, because names alone cannot show
 * these cases.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "core/io/FileGuard.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::SameFile;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

TEST(FileGuard, RecognisesOneFileUnderManyNames) {
    TempDir dir;
    const std::string file = dir.File("plan.dbf");
    WriteFileBytes(file, "x");
    // A hard link has a path of its own and nothing in it points to the other name, so only the
    // file system can tell that both are one file.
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
    // second is the file as the list of reads names it, not the spelling sub/../plan.dbf from the
    // list of writes.
    EXPECT_EQ(hit->second, dir.File("plan.dbf"));
    EXPECT_FALSE(mx::FindCollision({dir.File("plan.dbf")}, {dir.File("out.dbf")}));
}

TEST(FileGuard, FindsTwoWrittenNamesOfOneFile) {
    TempDir dir;
    WriteFileBytes(dir.File("karte.tif"), "x");
    ASSERT_EQ(link(dir.File("karte.tif").c_str(), dir.File("alias.tif").c_str()), 0);
    struct Case {
        std::vector<std::string> writes;
        bool collide;
    };
    // No z file exists, so those rows are decided by path alone, and z.tif and z.TIF count as two
    // files. karte.tif and alias.tif exist and are recognised on disk.
    const Case cases[] = {
        {{dir.File("z.tfw"), dir.File("z.tfw")}, true},                   // one name twice
        {{dir.File("z.tif"), dir.File("z.tfw"), dir.File("./z.tif")}, true},  // a spelling of the first
        {{dir.File("karte.tif"), dir.File("alias.tif")}, true},          // a hard link
        {{dir.File("z.tif"), dir.File("z.tfw"), dir.File("z.TIF")}, false},
        {{dir.File("z.net")}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(mx::FindWriteCollision(c.writes).has_value(), c.collide) << c.writes.size();
    // The clash stands behind an unrelated name, which shows that later entries are compared with
    // each other and not just with the first.
    const auto hit = mx::FindWriteCollision({dir.File("a.net"), dir.File("z.str"), dir.File("z.str")});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first, dir.File("z.str"));
}

TEST(FileGuard, TellsWhatAPathIs) {
    TempDir dir;
    WriteFileBytes(dir.File("plain.txt"), "x");
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("folder"));
    std::filesystem::create_symlink(dir.File("folder"), dir.File("link-to-folder"));
    // The link exists but its target does not. Links are followed, so this counts as Missing, just
    // as link-to-folder counts as Folder.
    std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = dir.File("sock");
    // sun_path is a short fixed array and must also hold the closing zero, hence less than and not
    // equal. A long temporary path stops the test here, before the copy.
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding is what creates the socket's entry in the folder; without it the path would be
    // Missing.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    using mx::FileKind;
    const std::pair<std::string, FileKind> cases[] = {
        {dir.File("plain.txt"), FileKind::Regular}, {dir.File("missing"), FileKind::Missing},
        {dir.File("dangling"), FileKind::Missing},  {dir.File("pipe"), FileKind::Fifo},
        {dir.File("folder"), FileKind::Folder},     {dir.File("link-to-folder"), FileKind::Folder},
        {socketPath, FileKind::Socket},             {"/dev/null", FileKind::CharDevice},
        {"", FileKind::Missing},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(mx::KindOfPath(path), kind) << path;
    close(sock);

    EXPECT_EQ(mx::NotRegularFileMessage("/d/x.gen", FileKind::Folder), "/d/x.gen is a folder, not a regular file");
    EXPECT_EQ(mx::NotRegularFileMessageGerman("/d/x.gen", FileKind::Folder), "/d/x.gen ist ein Ordner und keine Datei !");
    EXPECT_EQ(mx::NotRegularFileMessage("p", FileKind::Fifo), "p is a named pipe (FIFO), not a regular file");

    // A missing path is no offence, as the last check confirms, so the pipe is the first entry to
    // be reported.
    const auto odd = mx::FindNotRegularFile({dir.File("plain.txt"), dir.File("missing"), dir.File("pipe"), "/dev/null"});
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->first, dir.File("pipe"));
    EXPECT_FALSE(mx::FindNotRegularFile({dir.File("plain.txt"), dir.File("missing")}));
}

}  // namespace
