// The batch program with paths that must not be read or written: named pipes, folders,
// devices, targets whose files would land on one another, links that lead nowhere or
// round in a loop, names that are empty or as long as the system allows, files and
// folders the user may not write, and links or journals planted in a shared folder.
// Every refused case ends at once with a message saying why, and nothing is written.
#include <gtest/gtest.h>
#include <shapefil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliFormats.h"
#include "tests/support/CliRun.h"
#include "core/io/CommitJournal.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::CliOutcome;
using mx::test::Format;
using mx::test::kFormats;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::TempDir;
using mx::test::WritePointShapefile;
using mx::test::WriteFileBytes;

// A blocked program is ended after this many seconds (exit code 142).
constexpr unsigned kDeadline = 20;

// Puts the format's options between the command and the file paths, so one call serves formats
// with no options and formats with several. The paths in tail stay last, and an empty options
// vector adds nothing.
std::vector<std::string> Args(std::initializer_list<std::string> head, const std::vector<std::string>& options,
                              std::initializer_list<std::string> tail) {
    std::vector<std::string> args(head);
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), tail);
    return args;
}

enum class Where { Source, Target };

// One row of the table: a format, the end of the run that gets the unusual path, and its kind. The
// other end keeps an ordinary path.
struct SpecialCase {
    Format format;
    Where where;
    bool fifo;  // a named pipe, otherwise a folder
};

// Joins the parts into a test name, so the "Target" row of a format with a folder ends in
// "TargetFolder". GoogleTest takes letters, digits and underscores here and wants each name once,
// which binds the names in kFormats too.
std::string CaseName(const ::testing::TestParamInfo<SpecialCase>& info) {
    return std::string(info.param.format.name) + (info.param.where == Where::Source ? "Source" : "Target") +
           (info.param.fifo ? "Pipe" : "Folder");
}

// Builds the full product, four rows per format, so a format added to kFormats is covered without
// a change here.
std::vector<SpecialCase> AllSpecialCases() {
    std::vector<SpecialCase> cases;
    for (const Format& f : kFormats)
        for (Where w : {Where::Source, Where::Target})
            for (bool fifo : {true, false}) cases.push_back({f, w, fifo});
    return cases;
}

class SpecialPaths : public ::testing::TestWithParam<SpecialCase> {
protected:
    // The path must not exist yet, because mkfifo fails on an existing name. ASSERT_EQ needs a
    // function that returns void, which is why this one hands nothing back.
    void MakeSpecial(const std::string& path) {
        if (GetParam().fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(path);
    }
    // Must agree with MakeSpecial on the meaning of fifo and with the program's English wording
    // letter by letter, since the source case compares the whole message.
    std::string What() const { return GetParam().fifo ? "a named pipe (FIFO)" : "a folder"; }
    TempDir dir;
};

// Opening a pipe whose other end nobody holds blocks, so the refusal has to come from looking at
// the path and not from opening it. kDeadline turns a hang into a wrong exit code and thus a
// failed check instead of a stuck test run.
TEST_P(SpecialPaths, AreRefusedAtOnceSayingWhatTheyAre) {
    const SpecialCase& c = GetParam();
    const std::string source = dir.File(c.format.source);
    const std::string target = dir.File(std::string("neu_") + c.format.source);
    if (c.where == Where::Source) {
        // No real source is written here: the special path takes its place, and the format is
        // known from the name and the options alone.
        MakeSpecial(source);
        for (const char* command : {"probe", "transform"}) {
            const auto args = std::string(command) == "probe"
                                  ? Args({"probe"}, c.format.options, {source})
                                  : Args({"transform", "--to", "4"}, c.format.options, {source, target});
            const CliOutcome r = RunCli(args, kDeadline);
            EXPECT_EQ(r.exitCode, 2) << command << ": " << r.err;
            // Compares all of stderr, so a second message or a different prefix fails as well.
            EXPECT_EQ(r.err, "meridiax-cli: " + source + " is " + What() + ", not a regular file\n") << command;
        }
        EXPECT_FALSE(FileExists(target));
    } else {
        // The source is a proper file, so the target is left as the one reason to refuse.
        c.format.make(dir, source);
        MakeSpecial(target);
        // Taken after the source is made and before the run, to show that a refused target leaves
        // the source byte for byte as it was.
        const std::string before = ReadFileBytes(source);
        const CliOutcome r = RunCli(Args({"transform", "--to", "4"}, c.format.options, {source, target}), kDeadline);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(target + " is " + What() + ", not a regular file"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(source), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialPaths, ::testing::ValuesIn(AllSpecialCases()), CaseName);

// A file read along with the source that is a named pipe: the probe and the run stop
// before opening anything.
struct CompanionCase {
    const char* name;
    // Reordering kFormats would pair these companions with the wrong sources, so the indices here
    // and in TwiceCase have to move with it.
    size_t format;  // index in kFormats
    const char* companion;
};

class SpecialCompanions : public ::testing::TestWithParam<CompanionCase> {};

// Both commands must give the same message about the companion, although the path on the command
// line is an ordinary file. The transform names its strip with --from and is refused all the same.
TEST_P(SpecialCompanions, AreRefusedBeforeTheProbe) {
    const CompanionCase& c = GetParam();
    const Format& f = kFormats[c.format];
    TempDir dir;
    const std::string source = dir.File(f.source), companion = dir.File(c.companion);
    f.make(dir, source);
    // The format's make may already have written this companion, and mkfifo would fail on it.
    // Removing a name that does not exist is no error.
    std::filesystem::remove(companion);
    ASSERT_EQ(mkfifo(companion.c_str(), 0600), 0);
    for (const auto& args : {Args({"probe"}, f.options, {source}),
                             Args({"transform", "--from", "3", "--to", "4"}, f.options, {source, dir.File("neu")})}) {
        const CliOutcome r = RunCli(args, kDeadline);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, "meridiax-cli: " + companion + " is a named pipe (FIFO), not a regular file\n");
    }
    EXPECT_FALSE(FileExists(dir.File("neu")));
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialCompanions,
                         ::testing::Values(CompanionCase{"TiffWorldFile", 2, "karte.tfw"},
                                           CompanionCase{"JpegWorldFile", 3, "grey.jgw"},
                                           CompanionCase{"ShapeIndex", 5, "flur.shx"},
                                           CompanionCase{"NetStructure", 8, "m.str"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Targets whose own files would overwrite one another: refused like a target that would
// overwrite the source, with nothing written.
struct TwiceCase {
    const char* name;
    size_t format;
    std::vector<const char*> companions;  // copied beside the source
    // Carries the extension of a companion, so the main file and that companion get the same name:
    // an image written to z.tfw would have z.tfw as its world file too.
    const char* target;
};

class TargetsWrittenTwice : public ::testing::TestWithParam<TwiceCase> {};

// The message names the target twice, once as the main file and once as its companion. The exit
// code is 2, as for a wrong command line, because the clash follows from the names alone.
TEST_P(TargetsWrittenTwice, AreRefusedAsAUsageError) {
    const TwiceCase& c = GetParam();
    const Format& f = kFormats[c.format];
    TempDir dir;
    const std::string source = dir.File(f.source), target = dir.File(c.target);
    f.make(dir, source);
    // The content is just the file's own name. The run is refused over the names, so the companion
    // only has to exist.
    for (const char* companion : c.companions) WriteFileBytes(dir.File(companion), companion);
    const CliOutcome r = RunCli(Args({"transform", "--to", "4"}, f.options, {source, target}), kDeadline);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "meridiax-cli: refusing to run: it would write " + target + " and " + target +
                         ", which are one file\n");
    EXPECT_FALSE(FileExists(target));
    // Counts the folder's entries to catch stray files under any name. Expected are the source,
    // the copied companions and, for formats 2 and 3, one more file that make leaves beside the
    // image. ImageOntoItsWorldFile gives 1 + 0 + 1 = 2, NetOntoItsStructure 1 + 1 + 0 = 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
              static_cast<long>(1 + c.companions.size() + (c.format <= 3 && c.format >= 2 ? 1 : 0)));
}

INSTANTIATE_TEST_SUITE_P(Table, TargetsWrittenTwice,
                         ::testing::Values(TwiceCase{"ImageOntoItsWorldFile", 2, {}, "z.tfw"},
                                           TwiceCase{"JpegOntoItsWorldFile", 3, {}, "z.jgw"},
                                           TwiceCase{"NetOntoItsStructure", 8, {"m.str"}, "z.str"},
                                           TwiceCase{"NetOntoItsDimensions", 8, {"m.dim"}, "z.dim"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no extension to replace, the companion's extension is appended: target ab gets ab.str. Both
// names are given without a folder, so the program has to cope with bare relative paths.
TEST(HostileInputCli, ANetTargetWithoutExtensionGetsItsCompanionsByExtension) {
    TempDir dir;
    kFormats[8].make(dir, dir.File("m.net"));
    WriteFileBytes(dir.File("m.str"), "1\n2\n3\n4\n    1| p |\n      3500000.005600000.00\n\n");
    // The working folder belongs to the whole test process. It is put back right after the run,
    // before the checks, so that later tests do not start inside this temporary folder.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const CliOutcome r = RunCli({"transform", "--to", "4", "m.net", "ab"}, kDeadline);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(FileExists(dir.File("ab")));
    EXPECT_TRUE(FileExists(dir.File("ab.str")));
}

// ---- destinations ---------------------------------------------------------------------

namespace fs = std::filesystem;

using mx::test::CommandResult;
using mx::test::RunShellCommand;
using mx::test::StagedFilesIn;
using mx::test::WriteTiffAndWorld;

std::string Cli() { return std::string(MX_BINARY_DIR) + "/meridiax-cli"; }

// The names in a folder.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct NameCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // made before the run: name, where it points
    std::string target;                                       // in the folder, as the user gives it
    int exitCode;
    const char* said;                     // a part of the message (empty: success)
    std::vector<std::string> written;     // the files there afterwards besides the source's
};

class TargetNames : public ::testing::TestWithParam<NameCase> {};

// Targets given by name in the source's folder (the program runs there): an empty one
// is refused; a name that is nothing but an extension keeps its world file; a name as
// long as the system allows works; a link loop, a link into a folder that does not
// exist and a dangling link from the world file's name to the image's name are refused.
TEST_P(TargetNames, AreWrittenOrRefusedWithTheReason) {
    const NameCase& c = GetParam();
    TempDir dir;
    WriteTiffAndWorld(dir.File("karte.tif"), dir.File("karte.tfw"));
    for (const auto& [name, to] : c.links) fs::create_symlink(to, dir.File(name));
    const std::vector<std::string> before = Names(dir.Path());
    const CommandResult r = RunShellCommand("cd " + dir.Path() + " && LC_ALL=C.UTF-8 " + Cli() +
                                            " transform --type tiff --to 4 karte.tif '" + c.target + "' 2>&1");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    if (*c.said) {
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("~mx-tmp"), std::string::npos) << r.out;
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.Path()), expected);
    for (const auto& [name, to] : c.links) EXPECT_TRUE(fs::is_symlink(dir.File(name))) << name;
}

const std::string kLongest = std::string(255 - 4, 'k');

INSTANTIATE_TEST_SUITE_P(
    Table, TargetNames,
    ::testing::Values(NameCase{"Empty", {}, "", 2, "refusing to run: \"\": an empty name is no file name", {}},
                      NameCase{"OnlyAnExtension", {}, ".tif", 0, "", {".tif", ".tfw"}},
                      NameCase{"AsLongAsAllowed", {}, kLongest + ".tif", 0, "", {kLongest + ".tif", kLongest + ".tfw"}},
                      NameCase{"LinkLoop", {{"a.tif", "b.tif"}, {"b.tif", "a.tif"}}, "a.tif", 2,
                               "a.tif: is a symbolic link that leads round in a loop", {}},
                      NameCase{"LinkIntoAMissingFolder", {{"neu.tfw", "fehlt/neu.tfw"}}, "neu.tif", 2,
                               "neu.tfw: is a link to fehlt/neu.tfw, whose folder does not exist", {}},
                      NameCase{"WorldFileLinkedToTheImage", {{"neu.tfw", "neu.tif"}}, "neu.tif", 2,
                               "which are one file", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PermissionCase {
    const char* name;
    mode_t folderMode;
    int targetMode;  // -1: no earlier target
    const char* said;
};

class UnwritableDestinations : public ::testing::TestWithParam<PermissionCase> {};

// A user who may not write the target (a read-only file, as cp refuses it) or its folder
// (so that the file cannot be replaced safely, or not made at all) is refused with the
// reason, naming the target; the earlier file stays.
TEST_P(UnwritableDestinations, AreRefusedWithTheReason) {
    const PermissionCase& c = GetParam();
    TempDir dir;
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    WriteFileBytes(dir.File("p.gen"), "1 3500000.0 5600000.0\nEND\n");
    const std::string out = dir.File("out"), target = out + "/ziel.gen";
    fs::create_directory(out);
    if (c.targetMode >= 0) {
        WriteFileBytes(target, "earlier");
        ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.targetMode)), 0);
    }
    ASSERT_EQ(chmod(out.c_str(), c.folderMode), 0);
    const CommandResult r = RunShellCommand("LC_ALL=C.UTF-8 setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                            Cli() + " transform --to 4 " + dir.File("p.gen") + " " + target + " 2>&1");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("refusing to run: " + target + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    chmod(out.c_str(), 0755);
    EXPECT_EQ(Names(out), c.targetMode >= 0 ? std::vector<std::string>{"ziel.gen"} : std::vector<std::string>{});
    if (c.targetMode >= 0) {
        EXPECT_EQ(ReadFileBytes(target), "earlier");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableDestinations,
    ::testing::Values(PermissionCase{"ReadOnlyTarget", 0777, 0444, "is not writable (Permission denied)"},
                      PermissionCase{"WritableTargetInAReadOnlyFolder", 0555, 0666,
                                     "may not be written, so the file cannot be replaced safely"},
                      PermissionCase{"NewTargetInAReadOnlyFolder", 0555, -1, "may not be written (Permission denied)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A replaced file keeps its mode, and (replaced by root) its owner and group; a target
// with a second name (a hard link) is replaced with a warning naming it, and the other
// name keeps the earlier content.
TEST(HostileInputCli, AReplacedFileKeepsModeOwnerAndGroupAndABrokenHardLinkIsSaid) {
    TempDir dir;
    WriteTiffAndWorld(dir.File("karte.tif"), dir.File("karte.tfw"));
    WriteFileBytes(dir.File("neu.tif"), "earlier image");
    WriteFileBytes(dir.File("neu.tfw"), "earlier world");
    ASSERT_EQ(chmod(dir.File("neu.tif").c_str(), 0640), 0);
    ASSERT_EQ(chmod(dir.File("neu.tfw").c_str(), 0600), 0);
    ASSERT_EQ(chown(dir.File("neu.tif").c_str(), 65534, 65534), 0);
    ASSERT_EQ(link(dir.File("neu.tfw").c_str(), dir.File("zweiter.tfw").c_str()), 0);
    const CliOutcome r = RunCli({"transform", "--to", "4", dir.File("karte.tif"), dir.File("neu.tif")}, kDeadline);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat image, world;
    ASSERT_EQ(stat(dir.File("neu.tif").c_str(), &image), 0);
    ASSERT_EQ(stat(dir.File("neu.tfw").c_str(), &world), 0);
    EXPECT_EQ(image.st_mode & 07777, 0640u);
    EXPECT_EQ(image.st_uid, 65534u);
    EXPECT_EQ(image.st_gid, 65534u);
    EXPECT_EQ(world.st_mode & 07777, 0600u);
    EXPECT_EQ(world.st_nlink, 1u);
    EXPECT_NE(ReadFileBytes(dir.File("neu.tfw")), "earlier world");
    EXPECT_EQ(ReadFileBytes(dir.File("zweiter.tfw")), "earlier world");
    EXPECT_NE(r.err.find(dir.File("neu.tfw") + " had further names (hard links)"), std::string::npos) << r.err;
}

// A shared folder where others planted links under the names older versions staged to
// (process number and count), and a private-looking folder of another user whose
// journal would put a planted file over a victim: the run writes its target only, and
// leaves what is not its own alone.
TEST(HostileInputCli, PlantedLinksAndAnotherUsersJournalMakeTheRunWriteNowhereElse) {
    TempDir dir, elsewhere;
    const std::string victim = elsewhere.File("opfer.gen");
    WriteFileBytes(victim, "victim");
    WriteFileBytes(dir.File("p.gen"), "1 3500000.0 5600000.0\nEND\n");
    for (int pid = getpid(); pid < getpid() + 400; ++pid) {
        const std::string tag = dir.File("~mx-tmp-" + std::to_string(pid) + "-1~");
        fs::create_symlink(victim, tag + "ziel.gen");
        ASSERT_EQ(link(victim.c_str(), (tag + "ziel.tfw").c_str()), 0);
    }
    const std::string planted = dir.File("~mx-tmp-AbCdEf");
    fs::create_directory(planted);
    WriteFileBytes(planted + "/b0", "planted");
    struct stat v;
    ASSERT_EQ(stat(victim.c_str(), &v), 0);
    mx::Journal journal;
    journal.primary = planted;
    journal.folders = {planted};
    journal.entries.push_back({victim, planted + "/w0/x", planted + "/b0", v.st_ino, 0});
    ASSERT_TRUE(mx::WriteJournal(planted + "/journal", journal));
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);

    const CliOutcome r = RunCli({"transform", "--to", "4", dir.File("p.gen"), dir.File("ziel.gen")}, kDeadline);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(victim), "victim");
    EXPECT_FALSE(fs::is_symlink(dir.File("ziel.gen")));
    EXPECT_NE(ReadFileBytes(dir.File("ziel.gen")), "victim");
    EXPECT_TRUE(fs::is_directory(planted));
    EXPECT_TRUE(fs::is_symlink(dir.File("~mx-tmp-" + std::to_string(getpid()) + "-1~ziel.gen")));
}

}  // namespace
