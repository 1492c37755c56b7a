// The batch program's moves to and from ETRS89/UTM: --to and --from utm32|utm33, --grid,
// --zone-prefix, and the zone the probe finds or asks for. Results against PROJ's pipeline
// with BeTA2007.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <proj.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CliRun.h"
#include "tests/support/GeneratePoints.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
using mx::test::FirstPoint;
using mx::test::Point;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// PROJ: strip 3 to UTM zone `zone` (forward) or back.
Point Proj(Point p, int zone, bool toUtm) {
    // Each call has a PROJ context of its own, so no error state or setting passes from one
    // conversion to the next.
    PJ_CONTEXT* ctx = proj_context_create();
    // Read forwards: the inverse tmerc step turns strip 3 eastings into Bessel longitude and
    // latitude, the grid shifts these to ETRS89, and utm projects them. x_0=3500000 already holds
    // the strip digit, so kGk goes in as written. The UTM easting comes out without the zone in
    // front; callers add 32e6 or 33e6 themselves.
    const std::string pipeline =
        "+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
        "+step +proj=hgridshift +grids=BETA2007.gsb +step +proj=utm +ellps=GRS80 +zone=" +
        std::to_string(zone);
    PJ* pj = proj_create(ctx, pipeline.c_str());
    EXPECT_NE(pj, nullptr);
    // PJ_INV runs the same steps backwards, so for the way back p must be a UTM easting without
    // its zone.
    const PJ_COORD c = proj_trans(pj, toUtm ? PJ_FWD : PJ_INV, proj_coord(p.e, p.n, 0, 0));
    // The transformation belongs to the context, so it has to go first.
    proj_destroy(pj);
    proj_context_destroy(ctx);
    return {c.xy.x, c.xy.y};
}

// A whole source with one point, numbered 1. Three decimals round each coordinate by up to half a
// millimetre, which is why the tests compare with tolerances and not for equality.
std::string Generate(double e, double n) {
    char line[128];
    std::snprintf(line, sizeof line, "1 %.3f %.3f\r\nEND\r\n", e, n);
    return line;
}

// Strip 3, 67890.123 m east of the 9 degree meridian. That is the central meridian of UTM zone 32
// too, so the same point has an easting near 567800 there.
const Point kGk{3567890.123, 5678901.234};

// Each row: the source written, the options, and what the first point must become.
struct MoveCase {
    const char* name;
    bool sourceUtm;          // the source holds kGk moved to UTM 32 (else kGk)
    double sourceOffset;     // added to the source's easting (the zone in front)
    // Placed between "transform" and the two paths, one element for each argument.
    std::vector<std::string> options;
    bool targetUtm;          // the result is UTM 32 (else strip 3)
    // Added to the expected easting: 32e6 turns a six-digit 567... into 32567..., the form with
    // the zone in front.
    double targetOffset;
};

TEST(UtmCli, MovesBetweenStripAndZoneInEveryForm) {
    // Kept unrounded: it is the expected result of the moves to UTM and, after rounding by
    // Generate, the source of the moves back.
    const Point utm = Proj(kGk, 32, true);
    const MoveCase cases[] = {
        {"strip to plain UTM", false, 0, {"--to", "utm32"}, true, 0},
        {"strip to UTM with the zone", false, 0, {"--to", "UTM32", "--zone-prefix"}, true, 32e6},
        {"grid by name", false, 0, {"--to", "utm32", "--grid", "BETA2007.gsb"}, true, 0},
        {"plain UTM back", true, 0, {"--from", "utm32", "--to", "3"}, false, 0},
        {"zone found in the easting", true, 32e6, {"--to", "3"}, false, 0},
        {"zone in front kept", true, 32e6, {"--from", "utm32", "--to", "3"}, false, 0},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so an out.gen left by an earlier row cannot pass for this
        // row's result.
        TempDir dir;
        const Point src = c.sourceUtm ? utm : kGk;
        // The zone goes in front of the easting only; the northing is the same in both forms.
        WriteFileBytes(dir.File("in.gen"), Generate(src.e + c.sourceOffset, src.n));
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File("in.gen"));
        args.push_back(dir.File("out.gen"));
        const auto r = RunCli(args);
        // Stops the test here, since without a successful run there is no out.gen for FirstPoint
        // to read.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Point got = FirstPoint(dir.File("out.gen"));
        // The way back is compared with PROJ's own way back from the unrounded UTM point, so both
        // sides start from the same place.
        const Point want = c.targetUtm ? utm : Proj(utm, 32, false);
        // From the three decimals written to the source: within a millimetre.
        EXPECT_NEAR(got.e, want.e + c.targetOffset, 0.001);
        EXPECT_NEAR(got.n, want.n, 0.001);
        if (!c.targetUtm) {
            // Wider than the bound above, because the original point also differs from the
            // expected one by what PROJ's own way there and back leaves over.
            EXPECT_NEAR(got.e, kGk.e, 0.002);  // the round trip
            EXPECT_NEAR(got.n, kGk.n, 0.002);
        }
    }
}

TEST(UtmCli, ZoneChangeKeepsTheZoneInFrontAsTheSourceWritesIt) {
    TempDir dir;
    const Point utm = Proj(kGk, 32, true);
    WriteFileBytes(dir.File("in.gen"), Generate(utm.e + 32e6, utm.n));
    // Neither --from nor --zone-prefix is given: zone 32 has to be read off the easting 32567...,
    // and the target has to take over that form by itself, with 33 in front.
    const auto r = RunCli({"transform", "--to", "utm33", dir.File("in.gen"), dir.File("out.gen")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Computed straight from strip 3, not by way of zone 32, so the expected value does not depend
    // on the source's rounding.
    const Point want = Proj(kGk, 33, true);
    const Point got = FirstPoint(dir.File("out.gen"));
    EXPECT_NEAR(got.e, want.e + 33e6, 0.002);
    EXPECT_NEAR(got.n, want.n, 0.002);
}

// What the batch program refuses, and why; nothing is written.
TEST(UtmCli, RefusesWhatItCannotMove) {
    const Point utm = Proj(kGk, 32, true);
    // Declared outside the loop because the FIFO must last for all rows. Its path also serves as
    // the folder given in place of a grid.
    TempDir grids;
    const std::string fifo = grids.File("pipe.gsb");
    // Opening a FIFO for reading blocks until something writes to it, and nothing here does. The
    // program has to look at the kind of file before it opens it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The exit code is 2 where the systems or options do not fit together and 1 where the grid
    // file itself cannot be used. The last field is a piece of the message expected on stderr.
    struct Case {
        const char* name;
        bool sourceUtm;
        std::vector<std::string> options;
        int exitCode;
        const char* says;
    } const cases[] = {
        {"plain UTM without a zone", true, {"--to", "3"}, 2, "--from utm32 or --from utm33"},
        {"strip without UTM", false, {"--to", "utm32", "--from", "6"}, 2, "strips 2 to 5"},
        {"same zone", true, {"--from", "utm32", "--to", "utm32"}, 2, "same UTM zone"},
        {"not a system", false, {"--to", "utm31"}, 2, "utm32 or utm33"},
        {"grid with a strip change", false, {"--to", "4", "--grid", "BETA2007.gsb"}, 2, "--grid"},
        {"missing grid", false, {"--to", "utm32", "--grid", "/nonexistent/BWTA2017.gsb"}, 1, "BWTA2017.gsb"},
        {"a folder as grid", false, {"--to", "utm32", "--grid", grids.Path()}, 1, "is a folder, not a grid file"},
        {"a FIFO as grid", false, {"--to", "utm32", "--grid", fifo}, 1, "pipe.gsb is not a regular file"},
        {"a device as grid", false, {"--to", "utm32", "--grid", "/dev/zero"}, 1, "/dev/zero is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The easting is written without a zone in either case, so the UTM source gives the probe
        // no zone to find.
        const Point src = c.sourceUtm ? utm : kGk;
        WriteFileBytes(dir.File("in.gen"), Generate(src.e, src.n));
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.File("in.gen"));
        args.push_back(dir.File("out.gen"));
        const auto r = RunCli(args, 60);  // a grid that is a FIFO must not make it wait
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.File("out.gen")));
    }
}

TEST(UtmCli, ProbeSaysWhatItFound) {
    TempDir dir;
    // The number of digits before the point decides: 3567890 has seven and begins with its strip,
    // 32567890 has eight and begins with its zone, 567890 has six and names neither.
    const struct {
        const char* easting;
        const char* out;
    } cases[] = {
        {"3567890.12", "3\n"},
        {"32567890.12", "utm32 (zone in front of the easting)\n"},
        {"567890.12", "utm (a UTM coordinate without the zone: give --from utm32 or --from utm33)\n"},
    };
    for (const auto& c : cases) {
        WriteFileBytes(dir.File("p.gen"), std::string("1 ") + c.easting + " 5678901.23\nEND\n");
        const auto r = RunCli({"probe", dir.File("p.gen")});
        // An unknown zone is still an answer for probe and ends with 0, while transform refuses
        // the same kind of source with 2.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(UtmCli, BatchMovesEverySourceToUtm) {
    TempDir dir;
    WriteFileBytes(dir.File("a.gen"), Generate(kGk.e, kGk.n));
    // Moved by a kilometre each way, so that the two results differ and a mix-up of the sources
    // would show in b.gen.
    WriteFileBytes(dir.File("b.gen"), Generate(kGk.e + 1000, kGk.n + 1000));
    std::filesystem::create_directory(dir.File("out"));
    const auto r = RunCli({"transform", "--to", "utm32", "--output-dir", dir.File("out"), dir.File("a.gen"),
                           dir.File("b.gen")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Point want = Proj({kGk.e + 1000, kGk.n + 1000}, 32, true);
    // With --output-dir the target keeps its source's file name.
    const Point got = FirstPoint(dir.File("out/b.gen"));
    EXPECT_NEAR(got.e, want.e, 0.001);
    EXPECT_NEAR(got.n, want.n, 0.001);
}

}  // namespace
