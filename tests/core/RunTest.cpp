#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/run/Formats.h"
#include "core/io/Problem.h"
#include "core/run/Run.h"
#include "core/io/StagedFiles.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using mx::test::StagedFileName;
using mx::test::StagedFilesIn;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RecordingHost;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// Stand-in transformers that write a marker into the target and add a known count.
struct FakeCall {
    // One call as the transformer saw it. The target is therefore the staged name, not the one in
    // the request, and countIn is the count before this call added its own points.
    int type;
    std::string source, target;
    double meridianFrom, meridianTo;
    long countIn;
};
std::vector<FakeCall> g_calls;
// A test sets an entry to make one transformer fail, for example g_results[kFileSpringStr] = 1
// while the net still succeeds.
std::map<int, int> g_results;  // result per file type, 0 when missing

// The call is recorded before the count is raised, so that countIn shows what earlier transformers
// of the same run left. The marker is written even when the result is a failure, which gives the
// run something to clean up.
int FakeTransform(int type, long points, TransformJob& j) {
    g_calls.push_back({type, j.source, j.target, j.transform.From().CentralMeridian(), j.transform.To().CentralMeridian(), j.count});
    WriteFileBytes(j.target, "written by " + std::to_string(type));
    j.count += points;
    return g_results.count(type) ? g_results[type] : 0;
}

// The type and the number of points are template arguments because a handler takes a function of
// the job alone; each instance is such a function.
template <int Type, long Points>
Outcome Fake(TransformJob& j) {
    const int result = FakeTransform(Type, Points, j);
    return result == 0 ? Outcome() : Outcome(result, Problem{j.source, 0, "the stand-in failed"});
}

// The parameters of the stand-in formats: the companion choices of shapefiles and nets.
struct FakeParams {
    // Everything is on by default, so a request whose parameters are left alone asks for all
    // companions. Tests switch single ones off through params.Edit<FakeParams>().
    bool bCopyDbf = true;
    bool bCopy3d = true;
    bool bCopyDim = true;
    bool bTransformStr = true;
};

// Companion rules like those of shapefiles and nets.
std::vector<CompanionCopy> TableCopy(const std::string& s, const std::string& t, const FormatParams& params) {
    if (!params.Get<FakeParams>().bCopyDbf) return {};
    return {CopyByEnding(s, t, "dbf", "Kopiere dBase-Datei...", "dBase-Datei konnte nicht kopiert werden !")};
}
// Only names the work: the type given here selects the registered transformer, so the structure
// file is handled by whatever a test has registered for kFileSpringStr.
std::vector<CompanionTransform> StructureTransform(const std::string& s, const std::string& t,
                                                   const FormatParams& params) {
    if (!params.Get<FakeParams>().bTransformStr) return {};
    return {{kFileSpringStr, CompanionPath(s, "str"), CompanionPath(t, "str")}};
}
// The order of the list matters: the run shows the busy texts in this order, and a test compares
// them.
std::vector<CompanionCopy> NetCopies(const std::string& s, const std::string& t, const FormatParams& params) {
    const FakeParams p = params.Get<FakeParams>();
    std::vector<CompanionCopy> copies;
    if (p.bCopy3d)
        copies.push_back(CopyByEnding(s, t, "3d", "Kopiere 3D-Datei...", "3D-Daten-Datei konnte nicht kopiert werden !"));
    if (p.bCopyDim)
        copies.push_back(CopyByEnding(s, t, "dim", "Kopiere Dimensionierungsdatei...",
                                      "Dimensionierungsdatei konnte nicht kopiert werden !"));
    return copies;
}

// Stands for a library that picks its own file name: for the target plan.txt it reports plan.dbf.
// The run can notice a clash with such a file only through this hook.
std::vector<std::string> TableNamedAfterTarget(const std::string& target, const FormatParams&) {
    return {std::filesystem::path(target).replace_extension(".dbf").string()};
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_results.clear();
        Register(kFileDbf, Fake<kFileDbf, 4>, SuccessMessage::Points, TableNamedAfterTarget);
        Register(kFileTiff, Fake<kFileTiff, 0>, SuccessMessage::Plain);
        Register(kFileShape, Fake<kFileShape, 7>, SuccessMessage::Points, nullptr, TableCopy);
        Register(kFileGrid, Fake<kFileGrid, 0>, SuccessMessage::OnePoint);
        Register(kFileGenerate, Fake<kFileGenerate, 12>, SuccessMessage::Points);
        Register(kFileSpringNet, Fake<kFileSpringNet, 5>, SuccessMessage::Points, nullptr, NetCopies,
                 StructureTransform);
        Register(kFileSpringStr, Fake<kFileSpringStr, 3>, SuccessMessage::Points);
    }
    static void Register(FileType type, TransformFn transform, SuccessMessage msg, PathsFn writes = nullptr,
                         CopiesFn copies = nullptr, TransformsFn transforms = nullptr) {
        // Starts from an empty handler, so a hook that is not passed is registered as null and not
        // kept from an earlier registration of the type.
        FormatHandler h;
        h.type = type;
        h.cliName = "fake";
        h.transform = transform;
        h.success = msg;
        h.extraWrites = writes;
        h.companionCopies = copies;
        h.companionTransforms = transforms;
        RegisterFormat(h);
    }
    // The default strips 3 and 4 are neighbours, which a run needs; tests that are not about
    // strips can leave them out.
    RunRequest Request(int type, const std::string& source, const std::string& target, int from = 3, int to = 4) {
        RunRequest r;
        r.fileType = type;
        r.source = source;
        r.target = target;
        r.stripFrom = from;
        r.stripTo = to;
        return r;
    }
    TempDir dir;
    RecordingHost host;
};

// The strips are given as 4 to 3, against the default direction, so a mix-up of the two would
// show. Strip 4 has the meridian 12 degrees and strip 3 has 9, three degrees for each strip
// number.
TEST_F(RunTest, PassesTheTransformationOfTheStripsAndReportsTheCount) {
    WriteFileBytes(dir.File("in.gen"), "1 3500000 5600000\nEND\n");
    RunResult r = ExecuteRun(Request(kFileGenerate, dir.File("in.gen"), dir.File("out.gen"), 4, 3), host);
    ASSERT_EQ(r.status, RunStatus::Done);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].meridianFrom, 12.0);
    EXPECT_EQ(g_calls[0].meridianTo, 9.0);
    EXPECT_EQ(g_calls[0].countIn, 0);
    EXPECT_EQ(r.statusMessage, "Transformation finished (12 points).");
}

TEST_F(RunTest, SuccessMessagesFollowTheFileType) {
    struct Case {
        int type;
        const char* message;
    };
    for (const Case& c : {Case{kFileTiff, "Transformation finished."},
                          Case{kFileGrid, "Transformation finished (1 point)."},
                          Case{kFileDbf, "Transformation finished (4 points)."}}) {
        RunResult r = ExecuteRun(Request(c.type, dir.File("in.x"), dir.File("out.y")), host);
        EXPECT_EQ(r.statusMessage, c.message) << c.type;
    }
}

// Neither file exists, so the refusal can rest on the names alone. It holds even where the file
// system would keep the two spellings apart as two files.
TEST_F(RunTest, RefusesTheSamePathInAnyLetterCaseWithoutCallingTheTransformer) {
    RunResult r = ExecuteRun(Request(kFileGenerate, dir.File("Punkte.GEN"), dir.File("punkte.gen")), host);
    EXPECT_EQ(r.status, RunStatus::SamePath);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(RunTest, RefusesToWriteAFileItReads) {
    // A table target named plan.txt makes the library write plan.dbf: the source itself.
    WriteFileBytes(dir.File("plan.dbf"), "source table");
    // Source and target differ here, so the comparison of the two paths lets them pass; only the
    // name from TableNamedAfterTarget() reveals the clash.
    RunResult r = ExecuteRun(Request(kFileDbf, dir.File("plan.dbf"), dir.File("plan.txt")), host);
    EXPECT_EQ(r.status, RunStatus::Collision);
    EXPECT_EQ(r.detail, dir.File("plan.dbf"));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("plan.dbf")), "source table");

    // The same file under another name (a hard link) is refused as well.
    WriteFileBytes(dir.File("a.gen"), "points");
    // Two different names for one file: comparing paths cannot find this, the files themselves
    // have to be compared. Writing b.gen in place would destroy the points in a.gen.
    std::filesystem::create_hard_link(dir.File("a.gen"), dir.File("b.gen"));
    EXPECT_EQ(ExecuteRun(Request(kFileGenerate, dir.File("a.gen"), dir.File("b.gen")), host).status,
              RunStatus::Collision);
    EXPECT_EQ(ReadFileBytes(dir.File("a.gen")), "points");
}

TEST_F(RunTest, RefusesACompanionTargetThatIsTheSource) {
    // Target a.str of source a.net: the structure companion would be written over a.str,
    // which the run reads as the net's companion.
    WriteFileBytes(dir.File("a.net"), "net");
    WriteFileBytes(dir.File("a.str"), "structure");
    RunRequest req = Request(kFileSpringNet, dir.File("a.net"), dir.File("b.str"));
    req.target = dir.File("a.str");
    // The net itself is not touched by this run; the clash is between the target and a file that
    // only the companion transformation reads.
    EXPECT_EQ(ExecuteRun(req, host).status, RunStatus::Collision);
    EXPECT_EQ(ReadFileBytes(dir.File("a.str")), "structure");
}

// The net adds 5 points and the structure file 3. Both work on one running count, so the second
// call starts at 5 and the message reports 8.
TEST_F(RunTest, SpringNetHandlesItsCompanionsInOrderAndAddsBothCounts) {
    // Each file holds its own name as content, so a copy shows which source it came from.
    for (const char* f : {"n.net", "n.str", "n.3d", "n.dim"}) WriteFileBytes(dir.File(f), f);
    RunResult r = ExecuteRun(Request(kFileSpringNet, dir.File("n.net"), dir.File("t.net")), host);
    ASSERT_EQ(r.status, RunStatus::Done);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].source, dir.File("n.str"));
    // Written under a staged name in the run's private folder beside t.str, put in
    // place when the run is done.
    EXPECT_EQ(g_calls[1].target.rfind(dir.File(kStagingMark), 0), 0u) << g_calls[1].target;
    EXPECT_EQ(g_calls[1].target, StagedFileName(g_calls[1].target, dir.File("t.str")));
    EXPECT_EQ(g_calls[1].countIn, 5);
    EXPECT_EQ(r.statusMessage, "Transformation finished (8 points).");
    EXPECT_EQ(ReadFileBytes(dir.File("t.3d")), "n.3d");
    EXPECT_EQ(ReadFileBytes(dir.File("t.dim")), "n.dim");
    // Only the two copies announce themselves; the structure file is transformed, not copied, and
    // has no busy text.
    EXPECT_EQ(host.busyTexts, (std::vector<std::string>{"Kopiere 3D-Datei...", "Kopiere Dimensionierungsdatei..."}));
    EXPECT_TRUE(host.warnings.empty());
}

// The net succeeds and its companion fails afterwards. Since nothing is put in place before the
// whole run has succeeded, the older t.net survives and no half set of files appears.
TEST_F(RunTest, AFailedStructureCompanionFailsTheRunAndLeavesNothing) {
    for (const char* f : {"n.net", "n.str", "n.3d", "n.dim"}) WriteFileBytes(dir.File(f), f);
    WriteFileBytes(dir.File("t.net"), "an older net");
    g_results[kFileSpringStr] = 1;
    RunResult r = ExecuteRun(Request(kFileSpringNet, dir.File("n.net"), dir.File("t.net")), host);
    EXPECT_EQ(r.status, RunStatus::Failed);
    EXPECT_EQ(ReadFileBytes(dir.File("t.net")), "an older net");
    EXPECT_FALSE(FileExists(dir.File("t.3d")));
    EXPECT_FALSE(FileExists(dir.File("t.dim")));
    // The staged files have to be gone as well, not only the final names.
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
}

// The main transformer comes first, and its failure ends the run: the structure transformer is not
// called, so one call is recorded, and no copy is made.
TEST_F(RunTest, AFailedNetMakesNoCompanions) {
    for (const char* f : {"n.net", "n.str", "n.3d", "n.dim"}) WriteFileBytes(dir.File(f), f);
    g_results[kFileSpringNet] = 1;
    RunResult r = ExecuteRun(Request(kFileSpringNet, dir.File("n.net"), dir.File("t.net")), host);
    EXPECT_EQ(r.status, RunStatus::Failed);
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_FALSE(FileExists(dir.File("t.3d")));
}

TEST_F(RunTest, SpringFlagsChooseTheCompanions) {
    for (const char* f : {"n.net", "n.str", "n.3d", "n.dim"}) WriteFileBytes(dir.File(f), f);
    RunRequest req = Request(kFileSpringNet, dir.File("n.net"), dir.File("t.net"));
    // Both edits work on the same parameters of the request, so the second keeps the first.
    // Without the structure file the count stays at the net's 5 points.
    req.params.Edit<FakeParams>().bTransformStr = false;
    req.params.Edit<FakeParams>().bCopy3d = false;
    RunResult r = ExecuteRun(req, host);
    EXPECT_EQ(r.statusMessage, "Transformation finished (5 points).");
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_FALSE(FileExists(dir.File("t.3d")));
    EXPECT_TRUE(FileExists(dir.File("t.dim")));
}

// A table that cannot be copied does not spoil the geometry: the run is done, and the host gets
// the message from TableCopy() as a warning. The busy text appears although there is nothing to
// copy.
TEST_F(RunTest, AFailedTableCopyIsAWarningAndTheRunSucceeds) {
    WriteFileBytes(dir.File("flur.shp"), "shp");  // no flur.dbf beside it
    RunResult r = ExecuteRun(Request(kFileShape, dir.File("flur.shp"), dir.File("out.shp")), host);
    EXPECT_EQ(r.status, RunStatus::Done);
    EXPECT_EQ(r.statusMessage, "Transformation finished (7 points).");
    EXPECT_EQ(host.warnings, (std::vector<std::string>{"dBase-Datei konnte nicht kopiert werden !"}));
    EXPECT_EQ(host.busyTexts, (std::vector<std::string>{"Kopiere dBase-Datei..."}));

    // The same request again, now with a table present. The warnings are cleared first because the
    // host collects them over all its runs.
    WriteFileBytes(dir.File("flur.dbf"), "table");
    host.warnings.clear();
    ExecuteRun(Request(kFileShape, dir.File("flur.shp"), dir.File("out.shp")), host);
    EXPECT_TRUE(host.warnings.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("out.dbf")), "table");
}

// Strips 3 and 5 have no direct transformation between them. This is found before the transformer
// is called, so no target is started.
TEST_F(RunTest, StripsThatAreNotNeighboursFailWithoutCallingTheTransformer) {
    WriteFileBytes(dir.File("in.gen"), "1 3500000 5600000\nEND\n");
    RunResult r = ExecuteRun(Request(kFileGenerate, dir.File("in.gen"), dir.File("out.gen"), 3, 5), host);
    EXPECT_EQ(r.status, RunStatus::Failed);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(FileExists(dir.File("out.gen")));
}

// A transformer that writes its target and a world file, then reports progress until it
// is told to stop (or to the end, when it does not listen).
bool g_listens = true;
// Leaves two unfinished files behind on purpose. When it listens, it returns a problem as soon as
// Update() says no; when it does not, it goes on to position 99 and reports success, and the run
// must then notice the stop by itself.
Outcome WritesUntilStopped(TransformJob& j) {
    WriteFileBytes(j.target, "half an image");
    WriteFileBytes(std::filesystem::path(j.target).replace_extension(".tfw").string(), "half a world file");
    // The phase ends with the function, also on the early return; the tests check that no phase
    // stays open at the host.
    ProgressPhase progress(j.owner, "TIFF", "Transformation...", 100);
    for (long p = 0; p < 100; ++p)
        if (!progress.Update(p) && g_listens) return Problem{j.source, 0, "stopped by the user"};
    return Outcome();
}

// Declares the second file that WritesUntilStopped() writes, so that the run knows of it and can
// stage it.
std::vector<std::string> WorldFileOfTarget(const std::string& target, const FormatParams&) {
    return {std::filesystem::path(target).replace_extension(".tfw").string()};
}

// Asks to stop once the bar has reached a position.
class StoppingHost : public RecordingHost {
public:
    // Positions run from 0 to 99, so 10 stops early and a value above 99 never stops.
    long stopAt = 10;
    // Before a phase has reported a position there is nothing to compare, and the answer is no;
    // the two checks for empty also guard the calls of back().
    bool StopRequested() override { return !phases.empty() && !phases.back().positions.empty() &&
                                           phases.back().positions.back() >= stopAt; }
};

// The parameter says whether the transformer listens to the stop request. The outcome must be the
// same in both cases.
class RunCancelTest : public RunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RunCancelTest, RemovesWhatTheRunWroteAndNothingElse) {
    // Set at the start of each instance, since the global keeps the value of the one before.
    g_listens = GetParam();
    Register(kFileTiff, WritesUntilStopped, SuccessMessage::Plain, WorldFileOfTarget);
    Register(kFileShape, WritesUntilStopped, SuccessMessage::Points, WorldFileOfTarget, TableCopy);
    // Everything is written under staged names: the older target and the table beside it
    // stay as they were.
    WriteFileBytes(dir.File("flur.shp"), "geometry");
    WriteFileBytes(dir.File("flur.dbf"), "table");
    WriteFileBytes(dir.File("neu.shp"), "an older result");
    WriteFileBytes(dir.File("neu.dbf"), "someone's table");
    StoppingHost stopping;
    RunRequest req = Request(kFileShape, dir.File("flur.shp"), dir.File("neu.shp"));
    req.params.Edit<FakeParams>().bCopyDbf = true;
    RunResult r = ExecuteRun(req, stopping);
    EXPECT_EQ(r.status, RunStatus::Cancelled);
    EXPECT_EQ(ReadFileBytes(dir.File("neu.shp")), "an older result");
    EXPECT_FALSE(FileExists(dir.File("neu.tfw")));
    // The four files written above and nothing else: no world file, no staged file and no staging
    // folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 4);
    EXPECT_EQ(ReadFileBytes(dir.File("neu.dbf")), "someone's table");
    EXPECT_EQ(ReadFileBytes(dir.File("flur.shp")), "geometry");
    EXPECT_EQ(ReadFileBytes(dir.File("flur.dbf")), "table");
    EXPECT_EQ(stopping.openPhases, 0);
    // A stop is the user's wish, so the table that was not copied must not be reported as a
    // warning.
    EXPECT_TRUE(stopping.warnings.empty());

    // The world file a transformer writes besides its target goes as well.
    WriteFileBytes(dir.File("karte.tif"), "image");
    // Here neither target exists beforehand, so a cancelled run must leave no file under either
    // name.
    r = ExecuteRun(Request(kFileTiff, dir.File("karte.tif"), dir.File("neu.tif")), stopping);
    EXPECT_EQ(r.status, RunStatus::Cancelled);
    EXPECT_FALSE(FileExists(dir.File("neu.tif")));
    EXPECT_FALSE(FileExists(dir.File("neu.tfw")));
    EXPECT_EQ(ReadFileBytes(dir.File("karte.tif")), "image");

    // Without a stop the same run is done and keeps its files.
    stopping.stopAt = 1000;
    // With the limit at 1000 the same transformer reaches its end, which shows that the files were
    // missing above because of the stop and not because the run never delivers them.
    r = ExecuteRun(Request(kFileTiff, dir.File("karte.tif"), dir.File("neu.tif")), stopping);
    EXPECT_EQ(r.status, RunStatus::Done);
    EXPECT_TRUE(FileExists(dir.File("neu.tif")));
    EXPECT_TRUE(FileExists(dir.File("neu.tfw")));
}

INSTANTIATE_TEST_SUITE_P(Run, RunCancelTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Listening" : "NotListening"); });

// Serves as both extraReads and extraWrites: the world file is found from the image's name in the
// same way on either side.
std::vector<std::string> WorldFileOf(const std::string& image, const FormatParams&) {
    return {std::filesystem::path(image).replace_extension(".tfw").string()};
}

// Files the run would write twice: the second would overwrite the first, so nothing is
// written at all.
struct WriteCollisionCase {
    // One row of the table: the files to create, the request, and the path expected to clash.
    const char* name;
    int type;
    // The files that exist before the run. The first is the source in the request, the others are
    // its companions.
    std::vector<const char*> sourceFiles;  // the source first
    const char* target;
    bool transformStr, copyDim;
    const char* twice;  // the file written twice; empty when the run may go ahead
};

class RunWriteCollisions : public RunTest, public ::testing::WithParamInterface<WriteCollisionCase> {};

TEST_P(RunWriteCollisions, AreRefusedBeforeAnythingIsWritten) {
    const WriteCollisionCase& c = GetParam();
    // Copies the handler from SetUp() and adds to it, so the transformer and the success message
    // stay as they are.
    FormatHandler tiff = *FindFormat(kFileTiff);
    tiff.extraReads = WorldFileOf;
    tiff.extraWrites = WorldFileOf;
    // Says that these names are written in addition to the target. A name equal to the target then
    // means two different contents for one file, which is a collision; without the flag it counts
    // as the target itself.
    tiff.extraWritesBesideTarget = true;
    RegisterFormat(tiff);
    for (const char* f : c.sourceFiles) WriteFileBytes(dir.File(f), f);
    RunRequest req = Request(c.type, dir.File(c.sourceFiles[0]), dir.File(c.target));
    req.params.Edit<FakeParams>().bTransformStr = c.transformStr;
    req.params.Edit<FakeParams>().bCopyDim = c.copyDim;
    // No row has a 3D file, so that copy is switched off and cannot add a warning.
    req.params.Edit<FakeParams>().bCopy3d = false;
    const RunResult r = ExecuteRun(req, host);
    // The rows without a clash show that the check does not refuse too much; they end here.
    if (*c.twice == '\0') {
        EXPECT_EQ(r.status, RunStatus::Done);
        return;
    }
    EXPECT_EQ(r.status, RunStatus::WriteCollision);
    EXPECT_EQ(r.detail, dir.File(c.twice));
    // Both fields hold the same path, because the two writers aim at one name.
    EXPECT_EQ(r.other, dir.File(c.twice));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(FileExists(dir.File(c.target)));
    // The sources still hold their own names, so the refused run has not changed them.
    for (const char* f : c.sourceFiles) EXPECT_EQ(ReadFileBytes(dir.File(f)), f);
}

// For the target z.tfw the image itself goes to z.tfw, and its world file, named by changing the
// extension to .tfw, goes there too. With z.tif the second name is z.tfw and the two stay apart.
// The nets clash in the same way through .str and .dim.
INSTANTIATE_TEST_SUITE_P(
    Table, RunWriteCollisions,
    ::testing::Values(
        WriteCollisionCase{"ImageOverItsWorldFile", kFileTiff, {"karte.tif", "karte.tfw"}, "z.tfw", false, false, "z.tfw"},
        WriteCollisionCase{"ImageBesideItsWorldFile", kFileTiff, {"karte.tif", "karte.tfw"}, "z.tif", false, false, ""},
        WriteCollisionCase{"NetOverItsStructureFile", kFileSpringNet, {"n.net", "n.str"}, "z.str", true, false, "z.str"},
        WriteCollisionCase{"NetOverItsDimensionFile", kFileSpringNet, {"n.net", "n.dim"}, "z.dim", false, true, "z.dim"},
        WriteCollisionCase{"NetWithItsCompanions", kFileSpringNet, {"n.net", "n.str", "n.dim"}, "z.net", true, true, ""},
        // A library that names its files after the target writes the target only once.
        WriteCollisionCase{"TableNamedByTheLibrary", kFileDbf, {"plan.dbf"}, "neu.dbf", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The .cpg name is listed twice on purpose. For the target neu.dbf the list also contains the
// target itself.
std::vector<std::string> TableNamesWithOverlaps(const std::string& target, const FormatParams&) {
    const std::string base = std::filesystem::path(target).replace_extension().string();
    return {base + ".dbf", base + ".cpg", base + ".dbt", base + ".cpg"};
}
std::vector<CompanionCopy> CodePageCopy(const std::string& s, const std::string& t, const FormatParams&) {
    return {CopyByEnding(s, t, "cpg", "", "", true)};
}

TEST_F(RunTest, NamesALibraryDerivesMayOverlapEachOtherAndTheCopiesItLeavesToTheRun) {
    // A table writer lists the names it writes or replaces, some twice; the code page it
    // leaves to a companion copy. Not a collision; the target named over its image is.
    Register(kFileDbf, Fake<kFileDbf, 4>, SuccessMessage::Points, TableNamesWithOverlaps, CodePageCopy);
    WriteFileBytes(dir.File("alt.dbf"), "table");
    WriteFileBytes(dir.File("alt.cpg"), "1252");
    // neu.cpg is named twice by the list and once more by the copy, and neu.dbf by the list and as
    // the target, yet the run goes ahead: names from the list are not counted as separate writers
    // here.
    EXPECT_EQ(ExecuteRun(Request(kFileDbf, dir.File("alt.dbf"), dir.File("neu.dbf")), host).status, RunStatus::Done);
    EXPECT_EQ(ReadFileBytes(dir.File("neu.cpg")), "1252");

    FormatHandler tiff = *FindFormat(kFileTiff);
    // The same list, but now declared as written beside the target. The target z.cpg is in the
    // list, so the image and a side file would share one name.
    tiff.extraWrites = TableNamesWithOverlaps;
    tiff.extraWritesBesideTarget = true;
    RegisterFormat(tiff);
    WriteFileBytes(dir.File("karte.tif"), "image");
    const RunResult r = ExecuteRun(Request(kFileTiff, dir.File("karte.tif"), dir.File("z.cpg")), host);
    EXPECT_EQ(r.status, RunStatus::WriteCollision);
    EXPECT_EQ(r.detail, dir.File("z.cpg"));
}

// Paths that exist and are not regular files: refused before any transformer opens them
// (a named pipe would block it for ever).
struct SpecialPathCase {
    // One row: a path of the run, as source, target or companion, that is made a pipe or a folder
    // before the run.
    const char* name;
    int type;
    const char* special;  // made a named pipe or a folder
    bool fifo;
};

class RunSpecialPaths : public RunTest, public ::testing::WithParamInterface<SpecialPathCase> {};

TEST_P(RunSpecialPaths, AreRefusedNamingWhatTheyAre) {
    const SpecialPathCase& c = GetParam();
    const std::string source = c.type == kFileSpringNet ? "n.net" : "in.gen";
    const std::string target = c.type == kFileSpringNet ? "t.net" : "out.gen";
    // Creates the ordinary files and leaves out the special one, whose name must still be free for
    // mkfifo() or create_directory(). The targets are not created, so a special target is the only
    // thing in its place.
    for (const std::string& f : {source, std::string("n.str")})
        if (f != c.special) WriteFileBytes(dir.File(f), "x");
    if (c.fifo)
        ASSERT_EQ(mkfifo(dir.File(c.special).c_str(), 0600), 0);
    else
        std::filesystem::create_directory(dir.File(c.special));
    RunRequest req = Request(c.type, dir.File(source), dir.File(target));
    // Only the structure companion matters here; the copies would add files that the rows do not
    // provide.
    req.params.Edit<FakeParams>().bCopy3d = req.params.Edit<FakeParams>().bCopyDim = false;
    const RunResult r = ExecuteRun(req, host);
    EXPECT_EQ(r.status, RunStatus::NotRegularFile);
    EXPECT_EQ(r.detail, dir.File(c.special));
    // The kind tells the caller what stands at the path, so that the message can name it.
    EXPECT_EQ(r.kind, c.fifo ? FileKind::Fifo : FileKind::Folder);
    EXPECT_TRUE(g_calls.empty());
    // FindUnreadableSource() looks only at what the run reads. With n.str as a pipe it reports
    // something; with t.str, which is only written, it reports nothing, although the whole run is
    // refused in both rows.
    if (c.type == kFileSpringNet) {
        EXPECT_EQ(FindUnreadableSource(c.type, dir.File(source), req.params).has_value(),
                  c.special != std::string("t.str") && c.special != target);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RunSpecialPaths,
                         ::testing::Values(SpecialPathCase{"SourcePipe", kFileGenerate, "in.gen", true},
                                           SpecialPathCase{"SourceFolder", kFileGenerate, "in.gen", false},
                                           SpecialPathCase{"TargetPipe", kFileGenerate, "out.gen", true},
                                           SpecialPathCase{"TargetFolder", kFileGenerate, "out.gen", false},
                                           SpecialPathCase{"CompanionPipe", kFileSpringNet, "n.str", true},
                                           SpecialPathCase{"CompanionTargetPipe", kFileSpringNet, "t.str", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The target ab has neither a folder nor an extension, so the companion name has to be made by
// appending: ab.str, in the current folder.
TEST_F(RunTest, ANetTargetWithoutExtensionGetsItsStructureFileBesideIt) {
    for (const char* f : {"n.net", "n.str"}) WriteFileBytes(dir.File(f), f);
    const std::string cwd = std::filesystem::current_path();
    // Relative names need the test's folder as the current one. This is a setting of the whole
    // process, so it is put back right after the run, before the first ASSERT that could leave the
    // test early.
    std::filesystem::current_path(dir.Path());
    const RunResult r = ExecuteRun(Request(kFileSpringNet, "n.net", "ab"), host);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.status, RunStatus::Done);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].target, StagedFileName(g_calls[1].target, "ab.str"));
}

// Companion copies whose place beside the target cannot be written (a folder that does
// not exist): a required one (a table's memo texts) fails the run, another one is a
// warning.
std::vector<CompanionCopy> UnwritableMemo(const std::string& s, const std::string& t, const FormatParams&) {
    // For the target out.dxf this is out.dxf.none/memo.dbt. The source exists, so it is the
    // writing that fails. The last value marks the copy as required, and it is the one flag that
    // differs from the code page copy below.
    return {{CompanionPath(s, "dbt"), t + ".none/memo.dbt", "", "Memo-Datei konnte nicht kopiert werden !", true,
             true}};
}
std::vector<CompanionCopy> UnwritableCodePage(const std::string& s, const std::string& t, const FormatParams&) {
    return {{CompanionPath(s, "cpg"), t + ".none/page.cpg", "", "Codepage-Datei konnte nicht kopiert werden !", true,
             false}};
}

// The main transformation succeeds in both runs; only the required flag of the copy decides
// between a failed run and a warning.
TEST_F(RunTest, ARequiredCompanionThatCannotBeCopiedFailsTheRunAnotherOneWarns) {
    for (const char* f : {"in.dxf", "in.dbt", "in.cpg"}) WriteFileBytes(dir.File(f), f);
    Register(kFileDxf, Fake<kFileDxf, 2>, SuccessMessage::Points, nullptr, UnwritableMemo);
    RunResult r = ExecuteRun(Request(kFileDxf, dir.File("in.dxf"), dir.File("out.dxf")), host);
    EXPECT_EQ(r.status, RunStatus::Failed);
    // A failed run reports its reason in the result, so the same message must not reach the host
    // as a warning too.
    EXPECT_TRUE(host.warnings.empty());

    // Replaces the handler of the run before; sources and target names stay the same.
    Register(kFileDxf, Fake<kFileDxf, 2>, SuccessMessage::Points, nullptr, UnwritableCodePage);
    r = ExecuteRun(Request(kFileDxf, dir.File("in.dxf"), dir.File("out.dxf")), host);
    EXPECT_EQ(r.status, RunStatus::Done);
    EXPECT_EQ(host.warnings, (std::vector<std::string>{"Codepage-Datei konnte nicht kopiert werden !"}));
}

// A net whose transformer warns, and whose structure file then fails.
Outcome WarningNet(TransformJob& j) {
    // Succeeds with a notice attached: Notify() leaves the outcome a success, so the run goes on
    // to the structure file.
    WriteFileBytes(j.target, "net");
    Outcome out;
    out.Notify("3 Knoten ohne Koordinaten", "Warnung", MessageKind::Warning);
    return out;
}
// Returning a problem makes the outcome a failure; the 7 is the line number that appears in the
// text.
Outcome FailingStructure(TransformJob& j) { return Problem{j.source, 7, "not a block line"}; }

// The notice belongs to the first transformer and the problem to the second. The result must carry
// both, so the later failure must not replace what was said before.
TEST_F(RunTest, AWarningAndALaterFailureBothReachTheResult) {
    Register(kFileSpringNet, WarningNet, SuccessMessage::Points, nullptr, nullptr, StructureTransform);
    Register(kFileSpringStr, FailingStructure, SuccessMessage::Points);
    WriteFileBytes(dir.File("m.net"), "net");
    WriteFileBytes(dir.File("m.str"), "str");
    const RunResult r = ExecuteRun(Request(kFileSpringNet, dir.File("m.net"), dir.File("z.net")), host);
    EXPECT_EQ(r.status, RunStatus::Failed);
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.notices[0].text, "3 Knoten ohne Koordinaten");
    EXPECT_EQ(r.notices[0].kind, MessageKind::Warning);
    EXPECT_EQ(r.problem.Text(), dir.File("m.str") + ", line 7: not a block line");
    EXPECT_FALSE(FileExists(dir.File("z.net")));
}

// Transformers that write their target and a world file, open a progress phase and
// then throw: what a library, the allocator or the thread start may do.
std::vector<std::string> PlusW(const std::string& target, const FormatParams&) { return {target + ".w"}; }

// The four ways to fail differ in how they can be caught: the last is no std::exception and
// carries no text of its own.
enum class Throw { BadAlloc, ThreadStart, Other, NotAnException };
Throw g_throw = Throw::BadAlloc;

// Throws at the worst moment: two files are half written and a phase is open. The phase is closed
// while the stack unwinds; the files are left to the run.
Outcome WritesThenThrows(TransformJob& j) {
    WriteFileBytes(j.target, "half");
    WriteFileBytes(j.target + ".w", "half");
    ProgressPhase phase(j.owner, "Bitmap", "Transformieren...", 10);
    phase.Update(3);
    switch (g_throw) {
    case Throw::BadAlloc: throw std::bad_alloc();
    // The error a std::thread reports when the system has no more threads to give; its text comes
    // from the error code.
    case Throw::ThreadStart: throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    case Throw::Other: throw std::runtime_error("TIFFReadScanline went wrong");
    case Throw::NotAnException: throw 42;
    }
    // None of the four values gets here; the return completes the function for the compiler.
    return Outcome();
}

// One row: what is thrown, by which of the two transformers, and a part of the reason the result
// must give.
struct ThrowCase {
    const char* name;
    Throw what;
    bool inCompanion;  // thrown by the structure file's transformer, after the net's
    const char* reason;
};

class RunExceptions : public RunTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(RunExceptions, FailTheRunWithTheirReasonAndLeaveNothing) {
    const ThrowCase& c = GetParam();
    g_throw = c.what;
    // In the companion case the net is finished with a notice before the structure file throws.
    // Otherwise the net itself throws, and the structure transformer from SetUp() is never
    // reached.
    if (c.inCompanion) {
        Register(kFileSpringNet, WarningNet, SuccessMessage::Points, nullptr, nullptr, StructureTransform);
        Register(kFileSpringStr, WritesThenThrows, SuccessMessage::Points, PlusW);
    } else {
        Register(kFileSpringNet, WritesThenThrows, SuccessMessage::Points, PlusW, nullptr, StructureTransform);
    }
    WriteFileBytes(dir.File("m.net"), "net");
    WriteFileBytes(dir.File("m.str"), "str");
    WriteFileBytes(dir.File("z.net"), "older net");
    RunResult r;
    // The result is declared outside and assigned inside the macro, so that it can be examined
    // afterwards.
    EXPECT_NO_THROW(r = ExecuteRun(Request(kFileSpringNet, dir.File("m.net"), dir.File("z.net")), host));
    EXPECT_EQ(r.status, RunStatus::Failed);
    EXPECT_NE(r.result, 0);
    // The problem must name the source whose transformer threw, not always the main one, and by
    // its real name.
    const std::string file = dir.File(c.inCompanion ? "m.str" : "m.net");
    EXPECT_EQ(r.problem.file, file);
    EXPECT_NE(r.problem.what.find(c.reason), std::string::npos) << r.problem.what;
    // What the net's transformer said before the companion threw stays.
    EXPECT_EQ(r.notices.size(), c.inCompanion ? 1u : 0u);
    // An open phase would leave the host's progress display standing after the run.
    EXPECT_EQ(host.openPhases, 0);
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
    // The older target stays, and the three checks after it cover the names that either
    // transformer would have brought into place.
    EXPECT_EQ(ReadFileBytes(dir.File("z.net")), "older net");
    EXPECT_FALSE(FileExists(dir.File("z.str")));
    EXPECT_FALSE(FileExists(dir.File("z.net.w")));
    EXPECT_FALSE(FileExists(dir.File("z.str.w")));
}

// The reasons for lack of memory and for the thrown number are the run's own words; the thread and
// library rows expect the text that the exception carries.
INSTANTIATE_TEST_SUITE_P(
    Table, RunExceptions,
    ::testing::Values(ThrowCase{"BadAlloc", Throw::BadAlloc, false, "not enough memory"},
                      ThrowCase{"BadAllocInTheCompanion", Throw::BadAlloc, true, "not enough memory"},
                      ThrowCase{"ThreadStart", Throw::ThreadStart, false, "Resource temporarily unavailable"},
                      ThrowCase{"LibraryError", Throw::Other, true, "TIFFReadScanline went wrong"},
                      ThrowCase{"NotAnException", Throw::NotAnException, false, "unexpected error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A probe that throws fails with its reason as well.
Outcome ThrowingProbe(const std::string&, const FormatParams&, int&) { throw std::bad_alloc(); }

TEST_F(RunTest, AProbeThatThrowsFailsWithItsReason) {
    FormatHandler h;
    h.type = kFileGenerate;
    h.probe = ThrowingProbe;
    int strip = 0;
    Outcome out;
    EXPECT_NO_THROW(out = ProbeStrip(h, "big.gen", FormatParams(), strip));
    EXPECT_NE(out.result, 0);
    EXPECT_EQ(out.problem.Text(), "big.gen: not enough memory");
}

// An extension in capitals gives a companion in capitals, a mixed one such as .Tif gives small
// letters. A longer extension is replaced as a whole. The dot in the folder v1.0 is not taken for
// an extension, and an empty path stays empty.
TEST(CompanionPath, ReplacesTheExtensionInItsLetterCase) {
    EXPECT_EQ(CompanionPath("/d/flur.shp", "dbf"), "/d/flur.dbf");
    EXPECT_EQ(CompanionPath("/d/netz.net", "3d"), "/d/netz.3d");
    EXPECT_EQ(CompanionPath("/d/noext", "dbf"), "/d/noext.dbf");
    EXPECT_EQ(CompanionPath("/d/plan.shape", "dbf"), "/d/plan.dbf");
    EXPECT_EQ(CompanionPath("/d/KARTE4.TIF", "tfw"), "/d/KARTE4.TFW");
    EXPECT_EQ(CompanionPath("/d/Karte4.Tif", "tfw"), "/d/Karte4.tfw");
    EXPECT_EQ(CompanionPath("/v1.0/ab", "str"), "/v1.0/ab.str");
    EXPECT_EQ(CompanionPath("", "str"), "");
}

TEST(CompanionPath, SourceCompanionsAreFoundInAnyLetterCase) {
    TempDir dir;
    // netz.str and NETZ.STR are two files only where the file system tells letter case apart,
    // which the check for the exact spelling relies on.
    for (const char* f : {"FLUR.DBF", "flur.Prj", "netz.str", "NETZ.STR"}) WriteFileBytes(dir.File(f), f);
    EXPECT_EQ(FindCompanion(dir.File("flur.shp"), "dbf"), dir.File("FLUR.DBF"));
    EXPECT_EQ(FindCompanion(dir.File("flur.shp"), "prj"), dir.File("flur.Prj"));
    EXPECT_EQ(FindCompanion(dir.File("flur.shp"), "cpg"), dir.File("flur.cpg"));  // none: the plain name
    EXPECT_EQ(FindCompanion(dir.File("netz.net"), "str"), dir.File("netz.str"));  // the exact spelling first
    // With several endings and no file for any of them, the name is made with the first.
    EXPECT_EQ(FindCompanion(dir.File("x.tif"), {"tfw", "wld"}), dir.File("x.tfw"));
}

// Staged names keep their final names, in the run's private folder beside the target;
// every name derived from a staged name by its end is the staged name of the file
// derived from the final name, also for names as long as the system allows.
TEST(StagedFiles, NamesDerivedFromAStagedNameAreStagedNames) {
    TempDir dir;
    // 251 letters and the four of .tif make 255, the usual limit for one file name. A mark added
    // to the name itself would exceed it, so staging has to work through folders.
    const std::string longest(255 - 4, 'n');
    for (const std::string& name :
         std::vector<std::string>{"karte4.tiff", "ohne", "v1.0.plan.shape", "KARTE.TIF", ".tif", longest + ".tif"}) {
        const std::string target = dir.File(name);
        // A new object for each name; its files and folders go when it is destroyed at the end of
        // the pass, which the check after the loop confirms.
        StagedFiles staged;
        Problem problem;
        ASSERT_EQ(staged.Open(target, problem), StagedFiles::Status::Done) << problem.Text();
        const std::string stagedTarget = staged.NameFor(target);
        // The two orders must agree: deriving the companion from the staged name, as a transformer
        // does, and staging the companion's final name, as the run does. Otherwise the run would
        // look for the world file in the wrong place.
        EXPECT_EQ(CompanionPath(stagedTarget, "tfw"), staged.NameFor(CompanionPath(target, "tfw"))) << name;
        EXPECT_EQ(std::filesystem::path(stagedTarget).filename(), name);
        // The staged file lies two folders below the target's folder.
        EXPECT_EQ(std::filesystem::path(stagedTarget).parent_path().parent_path().parent_path(), dir.Path());
        // Messages from a transformer contain the staged path; Shown() puts the final name in its
        // place, also in the middle of a text.
        EXPECT_EQ(staged.Shown("cannot write " + stagedTarget + "!"), "cannot write " + target + "!");
    }
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
}

}  // namespace
