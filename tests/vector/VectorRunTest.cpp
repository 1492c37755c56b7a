// Whole runs of the vector formats through the run that both front ends use: the
// companions of shapefiles and SPRING nets, and the files a run refuses to overwrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/io/CNumber.h"
#include "core/run/Run.h"
#include "formats/vector/SpringNet.h"
#include "formats/vector/SpringStr.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// Small input files are written to a temporary directory, handed to ExecuteRun, and judged by
// status, point count, messages and the bytes left on disk. Run fills a request that goes from
// strip 3 to strip 4, while host records the progress texts and phases reported along the way.
// googletest builds a new fixture for each test, so files and recordings never carry over between
// tests, but they do add up over several runs inside one test. Formats are registered once, before
// the first test of the suite.
class VectorRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterAllFormats(); }

    RunResult Run(int type, const std::string& from, const std::string& to, const FormatParams& params = {}) {
        RunRequest r;
        r.fileType = type;
        r.source = from;
        r.target = to;
        r.stripFrom = 3;
        r.stripTo = 4;
        r.params = params;
        return ExecuteRun(r, host);
    }
    TempDir dir;
    RecordingHost host;
};

// A net of three nodes and a structure file of two points, with .3d and .dim beside.
void WriteSpringSet(const TempDir& dir, const std::string& name, const std::string& str) {
    // Fields touch without separators: a six-character node number, then two coordinates of ten
    // characters each. Changing the digits of a number without adjusting the padding shifts every
    // column after it.
    WriteFileBytes(dir.File(name + ".net"), "SPRING\nNetz\n3\nINUM 6\nKOOR\n"
                                            "     13500000.005600000.00     23500100.005600000.00\n"
                                            "     33500200.005600100.00\n\nELEM\n");
    WriteFileBytes(dir.File(name + ".str"), str);
    // The explicit length of 18 is needed because the embedded NUL would otherwise end the string
    // after "3D". NUL, 0xff and the mix of CR LF and bare LF would expose a copy made in text
    // mode.
    WriteFileBytes(dir.File(name + ".3d"), std::string("3D\0\xff binary\r\nkept\n", 18));
    WriteFileBytes(dir.File(name + ".dim"), "DIM 3 1\n");
}

const char* const kStructure = "1\n2\n3\n4\n    1| p |\n      3500000.005600000.00\n      3500100.005600000.00\n\n";

TEST_F(VectorRunTest, NetWithAllCompanionsCountsThePointsOfBothFiles) {
    WriteSpringSet(dir, "modell", kStructure);
    const RunResult r = Run(kFileSpringNet, dir.File("modell.net"), dir.File("neu.net"));
    ASSERT_EQ(r.status, RunStatus::Done);
    // Three nodes from the net plus two points from the structure file.
    EXPECT_EQ(r.count, 5);
    EXPECT_EQ(r.statusMessage, "Transformation finished (5 points).");
    EXPECT_TRUE(r.warnings.empty());

    // The structure companion is transformed like a structure file of its own.
    long alone = 0;
    // Meridians 9 and 12 are three times the strip numbers 3 and 4 used by Run, so both outputs
    // must match byte for byte.
    ASSERT_EQ(mx::test::RunTransform(mx::TransformSpringStr, nullptr, dir.File("modell.str"), dir.File("alone.str"), 9, 12,
                                 alone),
              0);
    EXPECT_EQ(alone, 2);
    EXPECT_EQ(ReadFileBytes(dir.File("neu.str")), ReadFileBytes(dir.File("alone.str")));
    EXPECT_EQ(ReadFileBytes(dir.File("neu.3d")), ReadFileBytes(dir.File("modell.3d")));
    EXPECT_EQ(ReadFileBytes(dir.File("neu.dim")), ReadFileBytes(dir.File("modell.dim")));
    EXPECT_EQ(host.busyTexts, (std::vector<std::string>{"Copying the 3D file...", "Copying the dimensioning file..."}));
    // An assertion rather than an expectation, because phases[2] is read next.
    ASSERT_EQ(host.phases.size(), 3u);
    EXPECT_EQ(host.phases[2].title, "SPRING structure/contour file");
    EXPECT_EQ(host.openPhases, 0);
}

TEST_F(VectorRunTest, NetCompanionsThatAreSwitchedOffAreLeftAlone) {
    WriteSpringSet(dir, "modell", kStructure);
    SpringNetParams p;
    p.bTransformStr = false;
    p.bCopy3d = false;
    p.bCopyDim = true;
    const RunResult r = Run(kFileSpringNet, dir.File("modell.net"), dir.File("neu.net"), p);
    ASSERT_EQ(r.status, RunStatus::Done);
    // With the structure file switched off, only the three net nodes are counted.
    EXPECT_EQ(r.count, 3);
    EXPECT_FALSE(FileExists(dir.File("neu.str")));
    EXPECT_FALSE(FileExists(dir.File("neu.3d")));
    EXPECT_TRUE(FileExists(dir.File("neu.dim")));
}

TEST_F(VectorRunTest, AFailedStructureFileFailsTheRunAndWritesNothing) {
    // The second coordinate is negative but still ten characters wide, so the columns stay aligned
    // and the value itself makes the run fail.
    WriteSpringSet(dir, "modell", "1\n2\n3\n4\n    1| p |\n      3500000.00-600000.00\n\n");
    const RunResult r = Run(kFileSpringNet, dir.File("modell.net"), dir.File("neu.net"));
    EXPECT_EQ(r.status, RunStatus::Failed);
    // The net is valid on its own, yet it must not appear either: the set is written completely or
    // not at all.
    for (const char* f : {"neu.net", "neu.str", "neu.3d", "neu.dim"}) EXPECT_FALSE(FileExists(dir.File(f))) << f;
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
    EXPECT_EQ(host.openPhases, 0);
}

TEST_F(VectorRunTest, ShapefileRunCopiesTheTableAndNeverOverwritesWhatItReads) {
    WritePointShapefile(dir.File("flur.shp"), {{3500000, 5600000}});
    WriteFileBytes(dir.File("flur.dbf"), "not really a table, copied as it is");
    // The index written along with the shapefile is kept here to prove later that the refused runs
    // left it untouched.
    const std::string shx = ReadFileBytes(dir.File("flur.shx"));

    // shapelib would write flur.shx (and flur.shp) for these targets.
    for (const char* target : {"flur.shx", "flur.dat", "flur"}) {
        const RunResult r = Run(kFileShape, dir.File("flur.shp"), dir.File(target));
        EXPECT_EQ(r.status, RunStatus::Collision) << target;
    }
    // The target differs from the source only in case and must still be recognised as the same
    // file.
    EXPECT_EQ(Run(kFileShape, dir.File("flur.shp"), dir.File("FLUR.SHP")).status, RunStatus::SamePath);
    EXPECT_EQ(ReadFileBytes(dir.File("flur.shx")), shx);

    std::filesystem::create_directory(dir.File("neu"));
    // The file name stays the same, but the other directory keeps every output apart from the
    // input set.
    const RunResult r = Run(kFileShape, dir.File("flur.shp"), dir.File("neu/flur.shp"));
    ASSERT_EQ(r.status, RunStatus::Done);
    EXPECT_EQ(r.statusMessage, "Transformation finished (1 point).");
    EXPECT_EQ(ReadFileBytes(dir.File("neu/flur.dbf")), ReadFileBytes(dir.File("flur.dbf")));
    // The host has seen all the runs of this test, so a single entry also shows that the refused
    // ones never began copying.
    EXPECT_EQ(host.busyTexts, (std::vector<std::string>{"Copying the dBase file..."}));
}

// Each run answers for itself: a later run in the same thread neither sees nor keeps the
// problem of an earlier one.
TEST(RunProblems, BelongToTheirRunAlone) {
    // This test does not use the fixture, so it must register the formats itself; it may run alone
    // or after the fixture has already done so.
    RegisterAllFormats();
    TempDir dir;
    WriteFileBytes(dir.File("bad.gen"), "1 3500000 5700000\nzwei\nEND\n");
    WriteFileBytes(dir.File("good.gen"), "1 3500000 5700000\nEND\n");
    WriteFileBytes(dir.File("other.gen"), "1 3500000 5700000\n2 3500000 5700000\n");
    RecordingHost host;
    auto run = [&](const std::string& source, const std::string& target) {
        RunRequest r;
        r.fileType = kFileGenerate;
        r.source = dir.File(source);
        r.target = dir.File(target);
        r.stripFrom = 3;
        r.stripTo = 4;
        return ExecuteRun(r, host);
    };
    // All three runs finish before anything is checked, so the first result must still hold its
    // own problem after two later runs.
    const RunResult bad = run("bad.gen", "a.gen");
    const RunResult good = run("good.gen", "b.gen");
    const RunResult other = run("other.gen", "c.gen");
    EXPECT_EQ(bad.status, RunStatus::Failed);
    EXPECT_EQ(bad.problem.file, dir.File("bad.gen"));
    EXPECT_EQ(bad.problem.line, 2);
    EXPECT_EQ(good.status, RunStatus::Done);
    EXPECT_TRUE(good.problem.Empty()) << good.problem.Text();
    EXPECT_EQ(other.status, RunStatus::Failed);
    EXPECT_EQ(other.problem.Text(), dir.File("other.gen") + ", line 3: the END line is missing");
}

}  // namespace
