// The grid catalogue through the batch program: with no grid named, a move to UTM takes the
// finest installed grid of the source's system that covers every point of the file (a
// state grid before BeTA2007), a file half outside the state grid the nationwide one, a
// grid named is used as named, a file no grid covers is refused; `grids` lists them. The
// grids are our own (NTv2 with subgrids, and PROJ's GeoTIFF form written by GDAL) in a
// folder given with --grid-dir; every result against PROJ's pipeline over the grid chosen.
// What the choice costs is counted from outside (strace): the opens of the source, the
// staging folders of runs.
#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/io/CNumber.h"
#include "tests/raster/RasterTestImages.h"
#include "tests/support/CliRun.h"
#include "tests/support/GeneratePoints.h"
#include "tests/support/Ntv2Writer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TiffGridWriter.h"

namespace {

using mx::test::FileExists;
using mx::test::Generate;
using mx::test::NtV2;
using mx::test::Point;
using mx::test::Points;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::SubgridSpec;
using mx::test::TempDir;
using mx::test::WavyShift;
using mx::test::WavySubgrid;
using mx::test::WriteFileBytes;
using mx::test::WriteTiffGrid;

// PROJ: DHDN strip 3 to UTM 32 over the grid file `grid`.
Point Proj(const std::string& grid, Point p) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, ("+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
                               "+step +proj=hgridshift +grids=" + grid + " +step +proj=utm +zone=32 +ellps=GRS80")
                                  .c_str());
    EXPECT_NE(pj, nullptr) << grid;
    const PJ_COORD c = pj ? proj_trans(pj, PJ_FWD, proj_coord(p.e, p.n, 0, 0)) : PJ_COORD{};
    if (pj) proj_destroy(pj);
    proj_context_destroy(ctx);
    return {c.xy.x, c.xy.y};
}

// DHDN strip 3 coordinates of a longitude and latitude (degrees), by PROJ.
Point Strip3(double lon, double lat) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* pj = proj_create(ctx, "+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1");
    const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(lon * M_PI / 180, lat * M_PI / 180, 0, 0));
    proj_destroy(pj);
    proj_context_destroy(ctx);
    return {c.xy.x, c.xy.y};
}

class GridsCli : public ::testing::Test {
protected:
    void SetUp() override {
        grids = dir.File("grids");
        mx::test::CommandOutput("mkdir '" + grids + "'");
        // Nationwide, coarse; Baden-Württemberg's, fine, with a finer subgrid; Hessen's
        // as GeoTIFF; and a grid whose name tells no system, nor its header (Bessel 1841,
        // whose SYSTEM_F names none of DHDN, RD/83, PD/83).
        WriteFileBytes(grids + "/BETA2007.gsb",
                       NtV2({WavySubgrid("ALL", "NONE", 5, 16, 46, 56, 1800, 2.0, 3.0)}, false));
        WriteFileBytes(grids + "/BWTA2017.gsb", NtV2({WavySubgrid("BW", "NONE", 7.5, 10.5, 47.5, 49.8, 300, 2.4, 3.3),
                                                      WavySubgrid("FINE", "BW", 8.5, 9.5, 48.5, 49.0, 60, 2.2, 2.9)},
                                                     true));
        haveGdal =
            WriteTiffGrid(grids + "/de_hvbg_hessen_HeTA2010.tif", 7.7, 10.3, 49.4, 51.7, 0.1, 2.1, 2.9) == "written\n";
        mx::test::Ntv2Systems local;
        local.from = "LOKAL";
        WriteFileBytes(grids + "/anders.gsb",
                       NtV2({WavySubgrid("X", "NONE", 5, 16, 46, 56, 900, 1.0, 1.0)}, false, local));
    }

    // Moves `points` (strip 3) to UTM 32 with `options`; the datum change it names.
    std::string Move(const std::vector<Point>& points, const std::vector<std::string>& options, int exitCode = 0) {
        WriteFileBytes(dir.File("p.gen"), Generate(points));
        std::remove(dir.File("u.gen").c_str());
        std::vector<std::string> args = {"transform", "--to", "utm32", "--grid-dir", grids};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir.File("p.gen"));
        args.push_back(dir.File("u.gen"));
        const auto r = RunCli(args);
        EXPECT_EQ(r.exitCode, exitCode) << r.err;
        err = r.err;
        const std::string word = "datum change: ";
        const auto at = r.err.find(word);
        return at == std::string::npos ? "" : r.err.substr(at + word.size(), r.err.find('\n', at) - at - word.size());
    }

    // The target against PROJ's pipeline over `grid`.
    void ExpectProj(const std::vector<Point>& points, const std::string& grid) {
        const std::vector<Point> got = Points(dir.File("u.gen"));
        ASSERT_EQ(got.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            // The source's three decimals as written.
            const Point want = Proj(grid, {std::round(points[i].e * 1000) / 1000, std::round(points[i].n * 1000) / 1000});
            EXPECT_LT(std::hypot(got[i].e - want.e, got[i].n - want.n), 0.0011) << grid << " point " << i;
        }
    }

    // Runs meridiax-cli with `args` under strace; its exit code, and in `trace` the calls
    // to open a file or make a folder.
    int Traced(const std::vector<std::string>& args, std::string& trace) {
        const std::string log = dir.File("trace.log");
        std::string command = mx::test::StraceCommand() + " -e trace=openat,open,mkdir,mkdirat -o '" + log + "' '" +
                              std::string(MX_BINARY_DIR) + "/meridiax-cli'";
        for (const std::string& a : args) command += " '" + a + "'";
        const std::string rc = mx::test::CommandOutput("LC_ALL=C.UTF-8 " + command + " >/dev/null 2>&1; echo $?");
        trace = ReadFileBytes(log);
        return std::atoi(rc.c_str());
    }
    // The staging folders that runs made in `folder` (one per run that got so far).
    static int Runs(const std::string& trace, const std::string& folder) {
        std::istringstream lines(trace);
        int n = 0;
        const std::string start = "mkdir(\"" + folder + "/~mx-tmp-";
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find(start); at != std::string::npos) {
                const auto end = line.find('"', at + start.size());
                n += end != std::string::npos && line.find('/', at + start.size()) > end;
            }
        return n;
    }
    // Lines of `trace` that name `path` in a call of `call`.
    static int Count(const std::string& trace, const std::string& call, const std::string& path) {
        std::istringstream lines(trace);
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(call + "(") != std::string::npos && line.find("\"" + path) != std::string::npos &&
                line.find("= -1") == std::string::npos)
                ++n;
        return n;
    }

    TempDir dir;
    std::string grids, err;
    bool haveGdal = false;
};

// Rechtswert;Hochwert tables, strip 3 to UTM 32.
std::string Table(const std::vector<Point>& points) {
    std::string out;
    char line[128];
    for (size_t i = 0; i < points.size(); ++i) {
        std::snprintf(line, sizeof line, "%zu;%.3f;%.3f\n", i + 1, points[i].e, points[i].n);
        out += line;
    }
    return out;
}

std::vector<Point> TablePoints(const std::string& path) {
    std::istringstream in(ReadFileBytes(path));
    std::vector<Point> out;
    for (std::string line; std::getline(in, line);) {
        Point p{};
        if (std::sscanf(line.c_str(), "%*ld;%lf;%lf", &p.e, &p.n) == 2) out.push_back(p);
    }
    return out;
}

struct ChoiceCase {
    const char* what;
    std::vector<Point> points;
    const char* grid;  // the one chosen
    int passes;        // over the source, at most
    bool needsGdal;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.what; }

class GridChoice : public GridsCli, public ::testing::WithParamInterface<ChoiceCase> {};

// A table is moved in the pass that finds which grids cover it; a second pass, with the
// grid it found, only when a point leaves the finest grid, however many grids there are.
TEST_P(GridChoice, ATableIsReadOnceOrTwiceAndMovedWithTheFinestGridCoveringIt) {
    const ChoiceCase& c = GetParam();
    if (c.needsGdal && !haveGdal) GTEST_SKIP() << "no GDAL to write the GeoTIFF grid";
    const std::string source = dir.File("p.csv"), target = dir.File("u.csv");
    WriteFileBytes(source, Table(c.points));
    auto args = [&](const std::vector<std::string>& grid) {
        std::vector<std::string> a = {"transform", "--type", "ascii", "--delimited", ";", "--columns", "2,3",
                                      "--from", "3", "--to", "utm32", "--grid-dir", grids};
        a.insert(a.end(), grid.begin(), grid.end());
        a.push_back(source);
        a.push_back(target);
        return a;
    };
    std::string named, chosen;
    ASSERT_EQ(Traced(args({"--grid", grids + "/" + c.grid}), named), 0);
    const int once = Count(named, "openat", source);
    ASSERT_GE(once, 1);
    std::remove(target.c_str());
    ASSERT_EQ(Traced(args({}), chosen), 0);
    // The opens beyond those of the run with the grid named: one per further pass.
    EXPECT_LE(Count(chosen, "openat", source) - once, c.passes - 1) << chosen;
    const auto r = RunCli(args({}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("datum change: ") + c.grid + "\n"), std::string::npos) << r.err;
    const std::vector<Point> got = TablePoints(target);
    ASSERT_EQ(got.size(), c.points.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Point want =
            Proj(grids + "/" + c.grid, {std::round(c.points[i].e * 1000) / 1000, std::round(c.points[i].n * 1000) / 1000});
        EXPECT_LT(std::hypot(got[i].e - want.e, got[i].n - want.n), 0.0011) << c.what << " point " << i;
    }
}

std::vector<Point> InsideTheStateGridUntil(Point last) {
    std::vector<Point> points;
    for (int i = 0; i < 40; ++i) points.push_back(Strip3(8.0 + 0.05 * i, 48.0 + 0.03 * i));
    points.push_back(last);
    return points;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridChoice,
    ::testing::Values(ChoiceCase{"inside the finest grid", InsideTheStateGridUntil(Strip3(9.0, 48.7)),
                                 "BWTA2017.gsb", 1, false},
                      // East of both state grids: the nationwide one.
                      ChoiceCase{"the last point leaves the state grid", InsideTheStateGridUntil(Strip3(11.0, 48.5)),
                                 "BETA2007.gsb", 2, false},
                      // Where Baden-Württemberg's and Hessen's grids meet, then Hessen's alone.
                      ChoiceCase{"the middle grid covers",
                                 {Strip3(9.0, 49.6), Strip3(8.5, 49.5), Strip3(9.0, 51.0)},
                                 "de_hvbg_hessen_HeTA2010.tif", 2, true}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return "Case" + std::to_string(info.index); });

// An image is placed by its world file: its grid is chosen from its outline before the
// run, which is the only one (one staging folder), and writes what a run with that grid
// named writes.
TEST_F(GridsCli, AnImageHalfOutsideTheStateGridIsMovedOnceWithTheNationwideGrid) {
    // About 4 km wide across Baden-Württemberg's eastern edge (10.5 degrees), east of
    // Hessen's grid: a TIFF and a JPEG with their world files, and an ASCII grid.
    const Point ul = Strip3(10.47, 49.12);
    mx::test::TiffSpec spec;
    spec.width = 400;
    spec.height = 200;
    mx::test::WriteTiff(dir.File("karte.tif"), spec);
    WriteFileBytes(dir.File("karte.tfw"), mx::FormatC("10.0\n0.0\n0.0\n-10.0\n%.1f\n%.1f\n", ul.e, ul.n));
    mx::test::JpegSpec jpeg;
    jpeg.width = 400;
    jpeg.height = 200;
    mx::test::WriteJpeg(dir.File("foto.jpg"), jpeg);
    WriteFileBytes(dir.File("foto.jgw"), ReadFileBytes(dir.File("karte.tfw")));
    std::string asc = mx::FormatC("ncols 40\nnrows 20\nxllcorner %.1f\nyllcorner %.1f\ncellsize 100\n", ul.e, ul.n - 2000);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 40; ++c) asc += std::to_string(r * 40 + c) + (c == 39 ? "\n" : " ");
    WriteFileBytes(dir.File("hoehen.asc"), asc);
    struct Source {
        const char* name;
        std::vector<const char*> written;
    };
    for (const Source& source : {Source{"karte.tif", {"neu.tif", "neu.tfw"}}, Source{"foto.jpg", {"neu.jpg", "neu.jgw"}},
                                Source{"hoehen.asc", {"neu.asc"}}}) {
        const std::string out = dir.File(source.name);
        mx::test::CommandOutput("mkdir '" + out + ".auto' '" + out + ".named'");
        auto args = [&](const std::string& to, const std::vector<std::string>& grid) {
            std::vector<std::string> a = {"transform", "--from", "3", "--to", "utm32", "--grid-dir", grids};
            a.insert(a.end(), grid.begin(), grid.end());
            a.push_back(out);
            a.push_back(out + to + "/" + source.written[0]);
            return a;
        };
        std::string named, chosen;
        ASSERT_EQ(Traced(args(".named", {"--grid", grids + "/BETA2007.gsb"}), named), 0) << source.name;
        ASSERT_EQ(Traced(args(".auto", {}), chosen), 0) << source.name;
        EXPECT_EQ(Runs(chosen, out + ".auto"), 1) << source.name << chosen;
        EXPECT_EQ(Runs(named, out + ".named"), 1) << source.name << named;
        for (const char* file : source.written)
            EXPECT_EQ(ReadFileBytes(out + ".auto/" + file), ReadFileBytes(out + ".named/" + file)) << file;
        const auto r = RunCli(args(".auto", {}));
        EXPECT_NE(r.err.find("datum change: BETA2007.gsb\n"), std::string::npos) << source.name << r.err;
    }
}

// A state grid whose outline covers an image's but that has no shift inside it (a gap
// between its subgrids; nodes without a value): the run with it fails before anything
// is in place, and the image is moved whole with the next grid.
TEST_F(GridsCli, AHoleInsideAnImagesFootprintTakesTheNextGrid) {
    auto nanInside = [](double latS, double lonW) {
        const bool hole = std::fabs(latS / 3600.0 - 48.7) < 0.01 && std::fabs(-lonW / 3600.0 - 9.0) < 0.01;
        const auto s = WavyShift(2.4, 3.3, latS, lonW);
        return hole ? std::pair<float, float>(NAN, NAN) : s;
    };
    auto sub = [](const char* name, double west, double east, double south, double north,
                  std::function<std::pair<float, float>(double, double)> shift) {
        return SubgridSpec{name, "NONE", south * 3600.0, north * 3600.0, -east * 3600.0, -west * 3600.0, 180, 180, shift};
    };
    auto plain = [](double latS, double lonW) { return WavyShift(2.4, 3.3, latS, lonW); };
    // Four subgrids round 8.9..9.1 east, 48.6..48.8 north; one subgrid with nodes without
    // a value at 9 east, 48.7 north.
    const std::vector<std::pair<const char*, std::vector<SubgridSpec>>> holes = {
        {"gap", {sub("S", 8.0, 10.0, 48.0, 48.6, plain), sub("N", 8.0, 10.0, 48.8, 49.4, plain),
                 sub("W", 8.0, 8.9, 48.6, 48.8, plain), sub("E", 9.1, 10.0, 48.6, 48.8, plain)}},
        {"no value", {sub("ALL", 8.0, 10.0, 48.0, 49.4, nanInside)}},
    };
    for (const auto& [what, subgrids] : holes) {
        TempDir dir;
        const std::string grids = dir.File("grids");
        mx::test::CommandOutput("mkdir '" + grids + "' '" + dir.File("auto") + "' '" + dir.File("named") + "'");
        WriteFileBytes(grids + "/BETA2007.gsb",
                       NtV2({WavySubgrid("ALL", "NONE", 5, 16, 46, 56, 1800, 2.0, 3.0)}, false));
        WriteFileBytes(grids + "/BWTA2017.gsb", NtV2(subgrids, false));
        // About 44 by 30 km round the hole.
        const Point ul = Strip3(8.7, 48.84);
        mx::test::TiffSpec spec;
        spec.width = 440;
        spec.height = 300;
        spec.samples = 1;
        spec.photometric = 1;
        mx::test::WriteTiff(dir.File("karte.tif"), spec);
        WriteFileBytes(dir.File("karte.tfw"), mx::FormatC("100.0\n0.0\n0.0\n-100.0\n%.1f\n%.1f\n", ul.e, ul.n));
        auto run = [&](const std::string& to, const std::vector<std::string>& grid) {
            std::vector<std::string> a = {"transform", "--from", "3", "--to", "utm32", "--grid-dir", grids};
            a.insert(a.end(), grid.begin(), grid.end());
            a.push_back(dir.File("karte.tif"));
            a.push_back(dir.File(to + "/neu.tif"));
            return RunCli(a);
        };
        // Named, the state grid refuses the image and writes nothing.
        const auto refused = run("named", {"--grid", grids + "/BWTA2017.gsb"});
        EXPECT_EQ(refused.exitCode, 1) << what << refused.err;
        EXPECT_FALSE(FileExists(dir.File("named/neu.tif"))) << what;
        ASSERT_EQ(run("named", {"--grid", grids + "/BETA2007.gsb"}).exitCode, 0) << what;
        const auto chosen = run("auto", {});
        ASSERT_EQ(chosen.exitCode, 0) << what << chosen.err;
        // The outline is covered: the state grid's run found the hole, and a second one moved the image.
        std::vector<std::string> again = {"transform", "--from", "3", "--to", "utm32", "--grid-dir", grids,
                                          dir.File("karte.tif"), dir.File("auto/neu2.tif")};
        std::string trace;
        EXPECT_EQ(Traced(again, trace), 0) << what;
        EXPECT_EQ(Runs(trace, dir.File("auto")), 2) << what;
        EXPECT_NE(chosen.err.find("datum change: BETA2007.gsb\n"), std::string::npos) << what << chosen.err;
        for (const char* file : {"neu.tif", "neu.tfw"})
            EXPECT_EQ(ReadFileBytes(dir.File(std::string("auto/") + file)),
                      ReadFileBytes(dir.File(std::string("named/") + file)))
                << what << " " << file;
    }
}

TEST_F(GridsCli, TheFinestGridCoveringEveryPointIsChosen) {
    // Inside Baden-Württemberg (its finer subgrid among them): BWTA2017.
    const std::vector<Point> bw = {Strip3(9.0, 48.7), Strip3(8.0, 48.0), Strip3(10.0, 49.5)};
    EXPECT_EQ(Move(bw, {}), "BWTA2017.gsb");
    ExpectProj(bw, grids + "/BWTA2017.gsb");
    // Half outside it (the last point in Hessen, north of BW's grid): the nationwide grid,
    // never BWTA2017 for some points and another for the rest.
    const std::vector<Point> half = {Strip3(9.0, 48.7), Strip3(9.0, 51.5)};
    const std::string chosen = Move(half, {});
    EXPECT_EQ(chosen, "BETA2007.gsb");
    ExpectProj(half, grids + "/BETA2007.gsb");
    if (haveGdal) {
        // Inside Hessen's GeoTIFF grid only.
        const std::vector<Point> he = {Strip3(9.0, 51.5), Strip3(8.5, 50.0)};
        EXPECT_EQ(Move(he, {}), "de_hvbg_hessen_HeTA2010.tif");
        ExpectProj(he, grids + "/de_hvbg_hessen_HeTA2010.tif");
    }
}

// A batch chooses for each of its files.
TEST_F(GridsCli, ABatchChoosesTheGridOfEachFile) {
    const std::vector<Point> bw = {Strip3(9.0, 48.7), Strip3(8.0, 48.0)};
    const std::vector<Point> half = {Strip3(9.0, 48.7), Strip3(9.0, 51.5)};
    WriteFileBytes(dir.File("bw.gen"), Generate(bw));
    WriteFileBytes(dir.File("half.gen"), Generate(half));
    const std::string out = dir.File("out");
    const auto r = RunCli({"transform", "--to", "utm32", "--grid-dir", grids, "--output-dir", out, dir.File("bw.gen"),
                           dir.File("half.gen")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto& [name, points, grid] : {std::make_tuple("bw.gen", bw, "BWTA2017.gsb"),
                                             std::make_tuple("half.gen", half, "BETA2007.gsb")}) {
        const std::vector<Point> got = Points(out + "/" + name);
        ASSERT_EQ(got.size(), points.size()) << name;
        for (size_t i = 0; i < points.size(); ++i) {
            const Point want = Proj(grids + "/" + grid, {std::round(points[i].e * 1000) / 1000,
                                                         std::round(points[i].n * 1000) / 1000});
            EXPECT_LT(std::hypot(got[i].e - want.e, got[i].n - want.n), 0.0011) << name << " point " << i;
        }
    }
}

// The report (as python's csv module reads it) and each file's line name the datum change;
// a strip change has none. A report of an earlier version, without that last column, is
// still read by --resume and report merge.
TEST_F(GridsCli, TheReportAndEachLineNameTheDatumChange) {
    mx::test::CommandOutput("mkdir '" + dir.File("in") + "'");
    WriteFileBytes(dir.File("in/bw.gen"), Generate({Strip3(9.0, 48.7), Strip3(8.0, 48.0)}));
    WriteFileBytes(dir.File("in/half.gen"), Generate({Strip3(9.0, 48.7), Strip3(9.0, 51.5)}));
    const std::string out = dir.File("out"), strips = dir.File("strips");
    const auto r = RunCli({"transform", "--to", "utm32", "--grid-dir", grids, "--output-dir", out, dir.File("in")});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("bw.gen: 2 points; datum change: BWTA2017.gsb\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("half.gen: 2 points; datum change: BETA2007.gsb\n"), std::string::npos) << r.out;
    ASSERT_EQ(RunCli({"transform", "--to", "4", "--output-dir", strips, dir.File("in")}).exitCode, 0);

    WriteFileBytes(dir.File("read.py"), R"PY(
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1], newline='')))
print(list(rows[0].keys())[-3:])
for r in rows: print(r['source'], r['status'], repr(r['datum_change']))
)PY");
    auto read = [&](const std::string& report) {
        return mx::test::CommandOutput("/usr/bin/python3 '" + dir.File("read.py") + "' '" + report + "' 2>&1");
    };
    EXPECT_EQ(read(out + "/meridiax-report.csv"),
              "['source_sha256', 'target_sha256', 'datum_change']\n"
              "bw.gen done 'BWTA2017.gsb'\nhalf.gen done 'BETA2007.gsb'\n");
    EXPECT_EQ(read(strips + "/meridiax-report.csv"),
              "['source_sha256', 'target_sha256', 'datum_change']\nbw.gen done ''\nhalf.gen done ''\n");

    // The earlier form: the same report without its last column.
    WriteFileBytes(dir.File("cut.py"), R"PY(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='')))
csv.writer(open(sys.argv[1], 'w', newline=''), lineterminator='\n').writerows(r[:-1] for r in rows)
)PY");
    mx::test::CommandOutput("/usr/bin/python3 '" + dir.File("cut.py") + "' '" + out + "/meridiax-report.csv'");
    const auto merged = RunCli({"report", "merge", dir.File("merged.csv"), out + "/meridiax-report.csv"});
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(read(dir.File("merged.csv")),
              "['source_sha256', 'target_sha256', 'datum_change']\nbw.gen done ''\nhalf.gen done ''\n");
    const auto resumed =
        RunCli({"transform", "--to", "utm32", "--grid-dir", grids, "--resume", "--output-dir", out, dir.File("in")});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("bw.gen: unchanged since the earlier run, skipped"), std::string::npos) << resumed.out;
    EXPECT_NE(resumed.out.find("half.gen: unchanged since the earlier run, skipped"), std::string::npos) << resumed.out;
}

TEST_F(GridsCli, AGridNamedIsUsedAsNamed) {
    const std::vector<Point> bw = {Strip3(9.0, 48.7), Strip3(8.0, 48.0)};
    EXPECT_EQ(Move(bw, {"--grid", grids + "/BETA2007.gsb"}), "BETA2007.gsb");
    ExpectProj(bw, grids + "/BETA2007.gsb");
    // By name alone, from the folder of the user's grids.
    EXPECT_EQ(Move(bw, {"--grid", "anders.gsb"}), "anders.gsb");
    ExpectProj(bw, grids + "/anders.gsb");
}

TEST_F(GridsCli, AFileNoInstalledGridCoversIsRefusedAndNothingIsWritten) {
    // 4.5 degrees east lies west of every grid of DHDN here.
    const std::vector<Point> out = {Strip3(9.0, 48.7), Strip3(4.5, 50.0)};
    EXPECT_EQ(Move(out, {}, 1), "");
    EXPECT_FALSE(FileExists(dir.File("u.gen")));
    EXPECT_NE(err.find("No installed grid of DHDN covers every point"), std::string::npos) << err;
    // The point, and the grids looked at for it.
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    EXPECT_NE(err.find("(4.50000 degrees east, 50.00000 degrees north) has no shift in any installed grid of DHDN"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("BWTA2017.gsb (7.5 to 10.5 degrees east"), std::string::npos) << err;
    EXPECT_NE(err.find("BETA2007.gsb (5 to 16 degrees east"), std::string::npos) << err;

}

TEST_F(GridsCli, GridsListsEachWithItsSystemAndArea) {
    const auto r = RunCli({"grids", "--grid-dir", grids});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(grids) == std::string::npos) continue;  // PROJ's own grids
        names.push_back(line.substr(0, line.find('\t')));
        if (names.back() == "BWTA2017.gsb") {
            EXPECT_NE(line.find("\tDHDN\t"), std::string::npos) << line;
            EXPECT_NE(line.find("7.5 to 10.5 degrees east, 47.5 to 49.8 degrees north"), std::string::npos) << line;
        }
        if (names.back() == "anders.gsb") {
            EXPECT_NE(line.find("--grid"), std::string::npos) << line;
        }
    }
    // The DHDN grids finest first, then the grid whose system the name does not tell.
    std::vector<std::string> want = {"BWTA2017.gsb", "BETA2007.gsb", "anders.gsb"};
    if (haveGdal) want.insert(want.begin() + 1, "de_hvbg_hessen_HeTA2010.tif");
    EXPECT_EQ(names, want) << r.out;
}

}  // namespace
