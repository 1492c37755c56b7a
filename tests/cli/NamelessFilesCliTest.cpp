// A batch whose files name their systems (a shapefile's .prj, a GeoTIFF's keys, written by
// OGR and GDAL) beside files that name none: where the others name a Gauss–Krüger system
// of another datum than DHDN, the nameless files wait for the user's choice instead of
// being moved as DHDN; the named ones move as PROJ moves their EPSG systems, every shard
// of the batch deciding alike.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/run/Batch.h"
#include "tests/support/CliRun.h"
#include "tests/support/Ntv2Writer.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::CommandOutput;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// "make DIR SHP TIF CSV...": karte.shp with a .prj of EPSG SHP (0: none), bild.tif with
// the keys of EPSG TIF (0: none, a .tfw instead), and the tables CSV (three points each);
// all hold the same points of strip 4. "read DIR EPSG_FROM EPSG_TO HELMERT NAME...": for
// each file, the largest distance of what the run wrote from PROJ's move of the source
// (an image: of the corners of its outline, against the target's outline), or "missing";
// HELMERT 1: PROJ's best installed operation must be a Helmert transformation.
constexpr const char* kScript = R"(
import sys, os
from osgeo import gdal, ogr, osr
import warnings
from pyproj.transformer import TransformerGroup
gdal.UseExceptions()
warnings.simplefilter('ignore')
P = [(4590000.0, 5660000.0), (4591000.0, 5661000.0), (4592000.0, 5662000.0)]
def srs(code):
    s = osr.SpatialReference(); s.ImportFromEPSG(code); return s
if sys.argv[1] == 'make':
    d, shp, tif = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    os.makedirs(d, exist_ok=True)
    ds = ogr.GetDriverByName('ESRI Shapefile').CreateDataSource(d + '/karte.shp')
    layer = ds.CreateLayer('karte', srs(shp) if shp else None, ogr.wkbPoint)
    for x, y in P:
        f = ogr.Feature(layer.GetLayerDefn()); g = ogr.Geometry(ogr.wkbPoint); g.AddPoint_2D(x, y)
        f.SetGeometry(g); layer.CreateFeature(f)
    ds = None
    img = gdal.GetDriverByName('GTiff').Create(d + '/bild.tif', 40, 20, 1, gdal.GDT_Byte,
                                               [] if tif else ['TFW=YES'])
    img.SetGeoTransform((4590000, 10, 0, 5660200, 0, -10))
    if tif: img.SetProjection(srs(tif).ExportToWkt())
    img.GetRasterBand(1).Fill(7); img = None
    for name in sys.argv[5:]:
        with open(d + '/' + name, 'w') as f:
            f.write('Nr;RW;HW\n' + ''.join('%d;%.2f;%.2f\n' % (i + 1, x, y) for i, (x, y) in enumerate(P)))
    print('ok'); sys.exit(0)
d, a, b, helmert = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == '1'
t = TransformerGroup('EPSG:%d' % a, 'EPSG:%d' % b, always_xy=True).transformers[0]  # the best installed
def far(got, want):
    return max(((g[0] - w[0]) ** 2 + (g[1] - w[1]) ** 2) ** 0.5 for g, w in zip(got, want))
want = [t.transform(x, y) for x, y in P]
if helmert and 'helmert' not in (t.definition or ''):
    print('no-Helmert-operation'); sys.exit(0)
out = []
for name in sys.argv[6:]:
    path = d + '/' + name
    if not os.path.exists(path): out.append('missing'); continue
    if name.endswith('.shp'):
        ds = ogr.Open(path)
        got = [f.GetGeometryRef().GetPoint_2D() for f in ds.GetLayer()]
        out.append('%.4f' % far(got, want))
    elif name.endswith('.tif'):
        img = gdal.Open(path); g = img.GetGeoTransform()
        xs = [g[0], g[0] + g[1] * img.RasterXSize]; ys = [g[3] + g[5] * img.RasterYSize, g[3]]
        moved = [t.transform(x, y) for x in (4590000, 4590400) for y in (5660000, 5660200)]
        edges = [min(p[0] for p in moved), max(p[0] for p in moved), min(p[1] for p in moved), max(p[1] for p in moved)]
        out.append('%.4f' % max(abs(u - v) for u, v in zip(edges, [xs[0], xs[1], ys[0], ys[1]])))
    else:
        rows = [l.split(';') for l in open(path).read().split('\n')[1:] if l.strip()]
        out.append('%.4f' % far([(float(r[1]), float(r[2])) for r in rows], want))
print(' '.join(out))
)";

class Folders {
public:
    Folders() : script_(dir.File("folder.py")) { WriteFileBytes(script_, kScript); }
    bool Make(const std::string& folder, int shp, int tif, const std::vector<std::string>& tables) const {
        std::string cmd = "/usr/bin/python3 '" + script_ + "' make '" + dir.File(folder) + "' " + std::to_string(shp) +
                          " " + std::to_string(tif);
        for (const std::string& t : tables) cmd += " " + t;
        return CommandOutput(cmd + " 2>&1") == "ok\n";
    }
    // The distance of each written file from PROJ's move (metres), or "missing".
    std::vector<std::string> Distances(const std::string& folder, int from, int to, bool helmert,
                                       const std::vector<std::string>& names) const {
        std::string cmd = "/usr/bin/python3 '" + script_ + "' read '" + dir.File(folder) + "' " + std::to_string(from) +
                          " " + std::to_string(to) + (helmert ? " 1" : " 0");
        for (const std::string& n : names) cmd += " " + n;
        std::istringstream in(CommandOutput(cmd + " 2>&1"));
        std::vector<std::string> out;
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    }
    TempDir dir;

private:
    std::string script_;
};

// The row of `source` in a report.
mx::ReportRow RowOfSource(const std::string& report, const std::string& source) {
    std::vector<mx::ReportRow> rows;
    std::string error;
    EXPECT_TRUE(mx::ReadReport(report, rows, error)) << error;
    for (const mx::ReportRow& r : rows)
        if (r.source == source) return r;
    ADD_FAILURE() << source << " is not in " << report;
    return {};
}

TEST(NamelessFilesCli, WaitForAChoiceWhereOtherFilesNameAnotherDatum) {
    struct Case {
        const char* what;
        int shp, tif;                     // what the shapefile's .prj and the image's keys name (0: nothing)
        std::vector<std::string> options;
        int epsgFrom, epsgTo;             // PROJ's move of every file that is moved
        bool helmert;
        bool tableWaits;                  // punkte.csv needs a choice, exit 1
    };
    const Case cases[] = {
        {"Sachsen, 42/83 named", 2398, 2398, {"--to", "utm33"}, 2398, 25833, true, true},
        {"the same, --from-system 42/83", 2398, 2398, {"--from-system", "42/83", "--to", "utm33"}, 2398, 25833, true,
         false},
        {"RD/83 named, --from-system rd83", 3398, 3398, {"--from-system", "rd83", "--grid", "helmert", "--to", "utm33"},
         3398, 25833, true, false},
        {"DHDN named or nothing", 31468, 0, {"--to", "5"}, 31468, 31469, false, false},
    };
    Folders f;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = "in" + std::to_string(n), out = "out" + std::to_string(n++);
        if (!f.Make(in, c.shp, c.tif, {"punkte.csv"})) GTEST_SKIP() << "python3-gdal or pyproj is missing";
        std::vector<std::string> args = {"transform"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--output-dir", f.dir.File(out), f.dir.File(in)});
        const auto r = RunCli(args);
        EXPECT_EQ(r.exitCode, c.tableWaits ? 1 : 0) << r.out << r.err;
        const auto far = f.Distances(out, c.epsgFrom, c.epsgTo, c.helmert, {"karte.shp", "bild.tif", "punkte.csv"});
        ASSERT_EQ(far.size(), 3u) << (far.empty() ? "" : far[0]);
        EXPECT_LT(std::stod(far[0]), 0.001) << "karte.shp";
        EXPECT_LT(std::stod(far[1]), 20.0) << "bild.tif: its outline, within two pixels";
        const mx::ReportRow table = RowOfSource(f.dir.File(out + "/meridiax-report.csv"), "punkte.csv");
        if (c.tableWaits) {
            EXPECT_EQ(far[2], "missing");
            EXPECT_EQ(table.status, "needs-choice");
            const std::string line = "punkte.csv: needs a choice: names no system, while other files of the batch "
                                     "name 42/83 (";
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
            EXPECT_NE(table.reason.find("42/83 strip 4 in its "), std::string::npos) << table.reason;
            EXPECT_NE(table.reason.find("--from-system dhdn|42/83"), std::string::npos) << table.reason;
            EXPECT_NE(table.reason.find("--files-from"), std::string::npos) << table.reason;
            EXPECT_EQ(table.datumChange, "");
        } else {
            ASSERT_NE(far[2], "missing");
            EXPECT_LT(std::stod(far[2]), 0.01) << "punkte.csv, written to the cm as its source";
            EXPECT_EQ(table.status, "done");
        }
    }
}

// Each shard of a spread batch sees the systems the whole batch names: a shard without
// the named file still leaves its nameless tables waiting, and the merged reports are the
// report of the batch in one go.
TEST(NamelessFilesCli, EveryShardDecidesAsTheWholeBatch) {
    Folders f;
    const std::vector<std::string> tables = {"a.csv", "b.csv", "c.csv", "d.csv", "e.csv"};
    if (!f.Make("in", 2398, 0, tables)) GTEST_SKIP() << "python3-gdal or pyproj is missing";
    std::filesystem::remove(f.dir.File("in/bild.tif"));
    std::filesystem::remove(f.dir.File("in/bild.tfw"));
    // The shards of the named file and of the tables differ at least once (the shares are
    // fixed by the paths).
    bool apart = false;
    for (const std::string& t : tables) apart |= mx::ShardOf(t, 2) != mx::ShardOf("karte.shp", 2);
    ASSERT_TRUE(apart);

    const auto whole = RunCli({"transform", "--to", "utm33", "--output-dir", f.dir.File("whole"), f.dir.File("in")});
    EXPECT_EQ(whole.exitCode, 1) << whole.err;
    std::vector<std::string> reports;
    for (const char* shard : {"1/2", "2/2"}) {
        const auto r = RunCli({"transform", "--to", "utm33", "--shard", shard, "--output-dir", f.dir.File("spread"),
                               f.dir.File("in")});
        // A shard of the named file alone moves it and succeeds.
        bool holdsATable = false;
        for (const std::string& t : tables) holdsATable |= mx::ShardOf(t, 2) == shard[0] - '0';
        EXPECT_EQ(r.exitCode, holdsATable ? 1 : 0) << shard << ": " << r.err;
        reports.push_back(f.dir.File(std::string("spread/meridiax-report-") + shard[0] + "-of-2.csv"));
    }
    std::vector<std::string> merge = {"report", "merge", f.dir.File("merged.csv")};
    merge.insert(merge.end(), reports.begin(), reports.end());
    ASSERT_EQ(RunCli(merge).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(f.dir.File("merged.csv")), ReadFileBytes(f.dir.File("whole/meridiax-report.csv")));
    for (const std::string& t : tables) {
        EXPECT_EQ(RowOfSource(f.dir.File("merged.csv"), t).status, "needs-choice") << t;
        EXPECT_FALSE(FileExists(f.dir.File("spread/" + t))) << t;
    }
    EXPECT_EQ(RowOfSource(f.dir.File("merged.csv"), "karte.shp").status, "done");
}

// A file in UTM has no Gauss–Krüger source system to doubt: it moves beside a 42/83 file.
TEST(NamelessFilesCli, FilesInUtmAreNotConcerned) {
    Folders f;
    if (!f.Make("in", 2398, 0, {})) GTEST_SKIP() << "python3-gdal or pyproj is missing";
    std::filesystem::remove(f.dir.File("in/bild.tif"));
    std::filesystem::remove(f.dir.File("in/bild.tfw"));
    WriteFileBytes(f.dir.File("in/utm.gen"), "1 32690000.00 5660000.00\nEND\n");
    std::filesystem::create_directory(f.dir.File("grids"));
    WriteFileBytes(f.dir.File("grids/BETA2007.gsb"),
                   mx::test::NtV2({{"ALL", "NONE", 46 * 3600.0, 56 * 3600.0, -16 * 3600.0, -5 * 3600.0, 1800, 1800,
                                    [](double, double) { return std::pair<float, float>(2.0f, -3.0f); }}},
                                  false));
    const auto r = RunCli({"transform", "--to", "5", "--grid-dir", f.dir.File("grids"), "--output-dir",
                           f.dir.File("out"), f.dir.File("in")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(RowOfSource(f.dir.File("out/meridiax-report.csv"), "utm.gen").status, "done");
    EXPECT_EQ(RowOfSource(f.dir.File("out/meridiax-report.csv"), "karte.shp").status, "done");
}

}  // namespace
