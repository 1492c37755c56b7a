// meridiax-cli on DXF drawings that keep values of the source strip: the run succeeds
// and says on stderr how many were left and where the first one is.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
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

}  // namespace
