// meridiax-cli on DXF drawings that keep values of the source strip or of another
// system: the run succeeds and says on stderr how many were left and where the first one
// is; a drawing with nothing of the source system, or with a point that cannot be moved,
// is refused and no target is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::StagedFilesIn;
using mx::test::RunCli;
using mx::test::RunCliGerman;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

TEST(DxfCli, ValuesLeftInTheSourceStripAreAWarningNotAFailure) {
    TempDir dir;
    // A face whose fourth corner has no Y in its entity, and a line whose Y is text.
    WriteFileBytes(dir.File("dgm.dxf"),
                   "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n"
                   "  0\r\n3DFACE\r\n 10\r\n3512000.0\r\n 20\r\n5612000.0\r\n 11\r\n3512010.0\r\n 21\r\n"
                   "5612000.0\r\n 12\r\n3512010.0\r\n 22\r\n5612010.0\r\n 13\r\n3512000.0\r\n"
                   "  0\r\nLINE\r\n 10\r\n3512345.5\r\n 20\r\nunbekannt\r\n"
                   "  0\r\nENDSEC\r\n  0\r\nEOF\r\n");
    const auto r = RunCliGerman({"transform", "--to", "4", dir.File("dgm.dxf"), dir.File("neu.dxf")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen (3 Punkte).\n");
    EXPECT_NE(r.err.find("Warnung: 2 Rechtswert"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Zeile 20"), std::string::npos) << r.err;
    EXPECT_TRUE(FileExists(dir.File("neu.dxf")));

    // A drawing that moves completely says nothing on stderr.
    WriteFileBytes(dir.File("ok.dxf"), "  0\r\nPOINT\r\n 10\r\n3512345.5\r\n 20\r\n5612345.5\r\n  0\r\nEOF\r\n");
    const auto clean = RunCli({"transform", "--to", "4", dir.File("ok.dxf"), dir.File("ok-neu.dxf")});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.err, "");
}

struct DxfCliCase {
    const char* name;
    const char* drawing;
    std::vector<std::string> options;  // before source and target
    int exitCode;
    const char* says;  // on stderr
};

class DxfCliRuns : public ::testing::TestWithParam<DxfCliCase> {};

TEST_P(DxfCliRuns, SayWhatTheDrawingHolds) {
    const DxfCliCase& c = GetParam();
    TempDir dir;
    WriteFileBytes(dir.File("plan.dxf"), c.drawing);
    std::vector<std::string> args = {"transform"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.File("plan.dxf"));
    args.push_back(dir.File("neu.dxf"));
    // A refused run leaves an earlier target as it was.
    const std::string earlier = "  0\nEOF\n";
    WriteFileBytes(dir.File("neu.dxf"), earlier);
    const auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.exitCode != 0) EXPECT_EQ(ReadFileBytes(dir.File("neu.dxf")), earlier);
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, DxfCliRuns,
    ::testing::Values(
        DxfCliCase{"UtmGivenAsStrip3",
                   "  0\nLINE\n 10\n512000.0\n 20\n5612000.0\n 11\n512100.0\n 21\n5612100.0\n  0\nEOF\n",
                   {"--from", "3", "--to", "utm32"}, 1,
                   "no value of strip 3; 2 values look like UTM (six-digit eastings) (the first on line 4)"},
        DxfCliCase{"ZonePrefixedUtmGivenAsStrip4",
                   "  0\nLINE\n 10\n32512000.0\n 20\n5612000.0\n 11\n32512100.0\n 21\n5612100.0\n  0\nEOF\n",
                   {"--from", "4", "--to", "5"}, 1,
                   "no value of strip 4; 2 values look like UTM 32 with the zone in front (the first on line 4)"},
        DxfCliCase{"Strip4PointAmongStrip3",
                   "  0\nLINE\n 10\n3512000.0\n 20\n5612000.0\n 11\n3512100.0\n 21\n5612100.0\n"
                   "  0\nPOINT\n 10\n4488000.0\n 20\n5612000.0\n  0\nPOINT\n 10\n4488010.0\n 20\n5612000.0\n"
                   "  0\nEOF\n",
                   {"--to", "4"}, 0, "Warning: 2 values of strip 4 were left unmoved (the first on line 14)"},
        DxfCliCase{"UtmPointAmongUtm",
                   "  0\nLINE\n 10\n512000.0\n 20\n5612000.0\n 11\n512100.0\n 21\n5612100.0\n"
                   "  0\nPOINT\n 10\n3488000.0\n 20\n5612000.0\n  0\nEOF\n",
                   {"--from", "utm32", "--to", "3"}, 0,
                   "Warning: 1 value of strip 3 was left unmoved (on line 14) among the points of UTM 32"},
        // A line from inside the datum shift grid to beyond its northern edge (55.44° N, still
        // where the strip is used).
        DxfCliCase{"LineEndOutsideTheGrid",
                   "  0\nLINE\n 10\n3512000.0\n 20\n5612000.0\n 11\n3512000.0\n 21\n6146000.0\n  0\nEOF\n",
                   {"--to", "utm32"}, 1, "plan.dxf, line 8: the point cannot be moved"}),
    [](const ::testing::TestParamInfo<DxfCliCase>& info) { return std::string(info.param.name); });

}  // namespace
