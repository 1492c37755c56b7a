// Shapes in DXF drawings move as a whole: arcs still meet the lines drawn to their ends,
// texts and block references keep the direction of the lines drawn along them. The
// drawings are written and read back by ezdxf (under Debian's /usr/bin/python3); the turn
// and the stretch are checked against PROJ's meridian convergence and scale.
#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "core/geo/CoordSystem.h"
#include "core/geo/LocalFrame.h"
#include "core/geo/Transformation.h"
#include "core/io/CNumber.h"
#include "core/run/Run.h"
#include "formats/vector/Dxf.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// PROJ's definition of a system, on its own datum.
std::string ProjDefinition(const CoordSystem& s) {
    if (s.IsGk())
        return "+proj=tmerc +ellps=bessel +k=1 +lon_0=" + std::to_string(3 * s.zone) +
               " +x_0=" + std::to_string(s.zone * 1000000 + 500000);
    return "+proj=tmerc +ellps=GRS80 +k=0.9996 +lon_0=" + std::to_string(6 * s.zone - 183) +
           " +x_0=" + std::to_string(s.zonePrefix ? s.zone * 1000000 + 500000 : 500000);
}

// A system's projection in PROJ: plane coordinates of a place and the factors there.
class ProjSystem {
public:
    explicit ProjSystem(const CoordSystem& s) : ctx_(proj_context_create()) {
        pj_ = proj_create(ctx_, ProjDefinition(s).c_str());
    }
    ~ProjSystem() {
        if (pj_) proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    ProjSystem(const ProjSystem&) = delete;
    ProjSystem& operator=(const ProjSystem&) = delete;
    bool ok() const { return pj_ != nullptr; }

    std::pair<double, double> Plane(double lonDeg, double latDeg) const {
        const PJ_COORD c = proj_trans(pj_, PJ_FWD, proj_coord(proj_torad(lonDeg), proj_torad(latDeg), 0, 0));
        return {c.xy.x, c.xy.y};
    }
    // The meridian convergence (degrees) and the scale at a point of the plane.
    std::pair<double, double> FactorsAt(double e, double n) const {
        const PJ_COORD geo = proj_trans(pj_, PJ_INV, proj_coord(e, n, 0, 0));
        const PJ_FACTORS f = proj_factors(pj_, geo);
        return {proj_todeg(f.meridian_convergence), f.meridional_scale};
    }

private:
    PJ_CONTEXT* ctx_;
    PJ* pj_ = nullptr;
};

// PROJ's move from one system to the other, through BeTA2007 between the datums.
std::string ProjPipeline(const CoordSystem& from, const CoordSystem& to) {
    std::string p = "+proj=pipeline +step +inv " + ProjDefinition(from);
    if (from.IsGk() && to.IsUtm()) p += " +step +proj=hgridshift +grids=BETA2007.gsb";
    if (from.IsUtm() && to.IsGk()) p += " +step +inv +proj=hgridshift +grids=BETA2007.gsb";
    return p + " +step " + ProjDefinition(to);
}

// The turn (degrees) and stretch of PROJ's move at a point, from the points 1 m around it.
std::pair<double, double> ProjTurnAndStretch(PJ* pj, double e, double n) {
    PJ_COORD c[4] = {proj_coord(e + 1, n, 0, 0), proj_coord(e - 1, n, 0, 0), proj_coord(e, n + 1, 0, 0),
                     proj_coord(e, n - 1, 0, 0)};
    for (PJ_COORD& p : c) p = proj_trans(pj, PJ_FWD, p);
    const double deE = (c[0].xy.x - c[1].xy.x) / 2, dnE = (c[0].xy.y - c[1].xy.y) / 2;
    const double deN = (c[2].xy.x - c[3].xy.x) / 2, dnN = (c[2].xy.y - c[3].xy.y) / 2;
    return {std::atan2(dnE - deN, deE + dnN) * 180 / M_PI, std::sqrt(deE * dnN - deN * dnE)};
}

struct Move {
    const char* name;
    CoordSystem from, to;
    double lon, lat;  // where the drawing lies
};

const Move kMoves[] = {
    {"Strip3To4", CoordSystem::Gk(3), CoordSystem::Gk(4), 10.8, 50.3},
    {"Strip4ToUtm32", CoordSystem::Gk(4), CoordSystem::Utm(32), 11.2, 49.1},
    {"Utm32ToStrip4", CoordSystem::Utm(32), CoordSystem::Gk(4), 11.2, 49.1},
    {"Strip3ToUtm32", CoordSystem::Gk(3), CoordSystem::Utm(32), 8.1, 52.4},
    {"BavariasEastInZone32", CoordSystem::Gk(4), CoordSystem::Utm(32, true), 13.6, 48.6},
};

std::string MoveName(const ::testing::TestParamInfo<Move>& info) { return info.param.name; }

class LocalFrames : public ::testing::TestWithParam<Move> {};

// The turn is the difference of the two systems' meridian convergence, the stretch the
// ratio of their scales, both where PROJ puts the point in either system; between the
// datums, the shift grid adds a turn and stretch of its own (some 0.001 degrees and a few
// parts per million), which PROJ's move through the same grid shows as well.
TEST_P(LocalFrames, AgreeWithProjsConvergenceAndScale) {
    const Move& m = GetParam();
    std::string why;
    const auto t = Transformation::Make(m.from, m.to, "", why);
    ASSERT_TRUE(t) << why;
    const ProjSystem from(m.from), to(m.to);
    ASSERT_TRUE(from.ok() && to.ok());
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* move = proj_create(ctx, ProjPipeline(m.from, m.to).c_str());
    ASSERT_NE(move, nullptr);
    const bool datums = m.from.IsGk() != m.to.IsGk();
    for (const double d : {-0.4, 0.0, 0.4}) {
        const auto [e, n] = from.Plane(m.lon + d, m.lat - d);
        double eOut = 0, nOut = 0;
        ASSERT_TRUE(t->Transform(e, n, eOut, nOut));
        LocalFrame frame;
        ASSERT_TRUE(LocalFrameAt(*t, e, n, frame));
        const auto [convFrom, scaleFrom] = from.FactorsAt(e, n);
        const auto [convTo, scaleTo] = to.FactorsAt(eOut, nOut);
        EXPECT_NEAR(frame.turnDegrees, convTo - convFrom, datums ? 2e-3 : 2e-6) << e << " " << n;
        EXPECT_NEAR(frame.scale, scaleTo / scaleFrom, datums ? 1e-5 : 2e-8) << e << " " << n;
        const auto [turn, stretch] = ProjTurnAndStretch(move, e, n);
        EXPECT_NEAR(frame.turnDegrees, turn, 2e-6) << e << " " << n;
        EXPECT_NEAR(frame.scale, stretch, 2e-8) << e << " " << n;
    }
    proj_destroy(move);
    proj_context_destroy(ctx);
}

INSTANTIATE_TEST_SUITE_P(Moves, LocalFrames, ::testing::ValuesIn(kMoves), MoveName);

// Shapes around (X0, Y0), each with a line drawn to its ends or along its direction.
const char* const kMakeShapes = R"PY(
import sys, math
import ezdxf

X0, Y0 = float(sys.argv[2]), float(sys.argv[3])
def at(dx, dy, angle=0.0, length=0.0):
    a = math.radians(angle)
    return (X0 + dx + length * math.cos(a), Y0 + dy + length * math.sin(a))

doc = ezdxf.new("R2010")
msp = doc.modelspace()
msp.add_arc(at(0, 0), radius=200, start_angle=20, end_angle=110)
msp.add_line(at(0, 0, 20, 300), at(0, 0, 20, 200), dxfattribs={"layer": "ARC_START"})
msp.add_line(at(0, 0, 110, 200), at(0, 0, 110, 300), dxfattribs={"layer": "ARC_END"})
msp.add_circle(at(600, 0), radius=75.5)
msp.add_line(at(600, 0), at(600, 0, 60, 75.5), dxfattribs={"layer": "CIRCLE"})
msp.add_ellipse(at(1200, 0), major_axis=(120, 50, 0), ratio=0.4)
msp.add_line(at(1200, 0), at(1320, 50), dxfattribs={"layer": "ELLIPSE"})
msp.add_text("Flurstueck 12/3", dxfattribs={"insert": at(0, 600), "rotation": 30, "height": 2.5})
msp.add_line(at(0, 600), at(0, 600, 30, 100), dxfattribs={"layer": "TEXT"})
msp.add_mtext("Brunnen", dxfattribs={"insert": at(600, 600), "text_direction": (math.cos(math.radians(20)),
                                                                                 math.sin(math.radians(20)), 0)})
msp.add_line(at(600, 600), at(600, 600, 20, 100), dxfattribs={"layer": "MTEXT"})
doc.blocks.new(name="BAUM").add_circle((0, 0), radius=1.5)
msp.add_blockref("BAUM", at(1200, 600), dxfattribs={"rotation": 300, "xscale": 2.0, "yscale": 2.0})
msp.add_line(at(1200, 600), at(1200, 600, 300, 100), dxfattribs={"layer": "INSERT"})
doc.saveas(sys.argv[1])
if sys.argv[4] == "crlf":
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    with open(sys.argv[1], "wb") as f:
        f.write(data.replace(b"\n", b"\r\n"))
)PY";

// For every shape, how far it misses the line drawn to it: metres for the arc's two
// ends, the circle, the ellipse's axis; degrees for the directions. Then the radius,
// the text height and the block scale as written.
const char* const kMeasure = R"PY(
import sys, math
import ezdxf

doc = ezdxf.readfile(sys.argv[1])
msp = doc.modelspace()
lines = {l.dxf.layer: l for l in msp.query("LINE")}
def angle(l):
    return math.degrees(math.atan2(l.dxf.end.y - l.dxf.start.y, l.dxf.end.x - l.dxf.start.x))
def turn(a, b):
    return (a - b + 180.0) % 360.0 - 180.0
arc = msp.query("ARC")[0]
print("ARC_START", arc.start_point.distance(lines["ARC_START"].dxf.end))
print("ARC_END", arc.end_point.distance(lines["ARC_END"].dxf.start))
c = msp.query("CIRCLE")[0]
print("CIRCLE", abs(c.dxf.center.distance(lines["CIRCLE"].dxf.end) - c.dxf.radius))
e = msp.query("ELLIPSE")[0]
print("ELLIPSE", (e.dxf.center + e.dxf.major_axis).distance(lines["ELLIPSE"].dxf.end))
print("TEXT", turn(msp.query("TEXT")[0].dxf.rotation, angle(lines["TEXT"])))
d = msp.query("MTEXT")[0].dxf.text_direction
print("MTEXT", turn(math.degrees(math.atan2(d.y, d.x)), angle(lines["MTEXT"])))
i = msp.query("INSERT")[0]
print("INSERT", turn(i.dxf.rotation, angle(lines["INSERT"])))
print("SIZES", msp.query("TEXT")[0].dxf.height, i.dxf.xscale, i.dxf.yscale)
print("AUDIT", len(doc.audit().errors))
)PY";

class DxfShapes : public ::testing::TestWithParam<Move> {
protected:
    static void SetUpTestSuite() { RegisterAllFormats(); }
    void SetUp() override {
        if (CommandOutput("/usr/bin/python3 -c 'import ezdxf; print(1)' 2>/dev/null") != "1\n")
            GTEST_SKIP() << "python3-ezdxf is not installed";
        WriteFileBytes(dir.File("make.py"), kMakeShapes);
        WriteFileBytes(dir.File("measure.py"), kMeasure);
    }
    RunResult Run(const CoordSystem& from, const CoordSystem& to) {
        RunRequest r;
        r.fileType = kFileDxf;
        r.source = source;
        r.target = target;
        r.systemFrom = from;
        r.systemTo = to;
        return ExecuteRun(r, host);
    }
    std::string Make(const Move& m, const char* lineEnds) {
        const ProjSystem from(m.from);
        const auto [x0, y0] = from.Plane(m.lon, m.lat);
        return CommandOutput("/usr/bin/python3 " + dir.File("make.py") + " " + source + " " + FormatC("%.9f %.9f", x0, y0) +
                             " " + lineEnds + " 2>&1");
    }
    TempDir dir;
    RecordingHost host;
    std::string source = dir.File("lageplan.dxf");
    std::string target = dir.File("neu.dxf");
};

TEST_P(DxfShapes, MeetTheirLinesAfterTheMove) {
    const Move& m = GetParam();
    ASSERT_EQ(Make(m, "lf"), "");
    const RunResult r = Run(m.from, m.to);
    ASSERT_EQ(r.status, RunStatus::Done) << r.problem.Text();
    EXPECT_EQ(r.count, 20);  // the shapes' points and the lines' ends

    std::istringstream report(CommandOutput("/usr/bin/python3 " + dir.File("measure.py") + " " + target + " 2>&1"));
    std::string name;
    int measured = 0;
    while (report >> name) {
        if (name == "SIZES") {
            double height = 0, xscale = 0, yscale = 0;
            ASSERT_TRUE(report >> height >> xscale >> yscale);
            EXPECT_EQ(height, 2.5);  // annotation sizes stay
            EXPECT_EQ(xscale, 2.0);
            EXPECT_EQ(yscale, 2.0);
            continue;
        }
        double miss = 0;
        ASSERT_TRUE(report >> miss) << name;
        if (name == "AUDIT") {
            EXPECT_EQ(miss, 0) << "ezdxf's audit of the target";
            continue;
        }
        ++measured;
        const bool direction = name == "TEXT" || name == "MTEXT" || name == "INSERT";
        EXPECT_LT(std::fabs(miss), direction ? 1e-4 : 1e-3) << name << (direction ? " (degrees)" : " (metres)");
    }
    EXPECT_EQ(measured, 7);
}

// Only the moved values change: the rest of the drawing, its line ends included, is the
// source's byte for byte.
TEST_P(DxfShapes, ChangeOnlyTheirValuesWhateverTheLineEnds) {
    const Move& m = GetParam();
    for (const char* ends : {"lf", "crlf"}) {
        ASSERT_EQ(Make(m, ends), "");
        ASSERT_EQ(Run(m.from, m.to).status, RunStatus::Done) << ends;
        const std::string in = ReadFileBytes(source), out = ReadFileBytes(target);
        std::istringstream a(in), b(out);
        std::string la, lb;
        long changed = 0, lines = 0;
        while (std::getline(a, la)) {
            ASSERT_TRUE(std::getline(b, lb)) << ends;
            ++lines;
            EXPECT_EQ(la.empty() || la.back() != '\r', lb.empty() || lb.back() != '\r') << ends << " line " << lines;
            if (la != lb) ++changed;
        }
        EXPECT_FALSE(std::getline(b, lb));
        // 20 points of two values, the arc's radius and two angles, the circle's radius, the
        // ellipse's axis (two values), the text's and the block's rotations and the MTEXT's
        // direction (two values).
        EXPECT_EQ(changed, 40 + 3 + 1 + 2 + 2 + 2) << ends;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), std::count(in.begin(), in.end(), '\r')) << ends;
    }
}

// A hatch bounded by a circular arc and a line, and one by an elliptic arc and a line:
// after the move each boundary is still closed (the largest gap between an edge's end and
// the next edge's start is printed, in metres).
const char* const kHatches = R"PY(
import sys, math
import ezdxf

if sys.argv[1] == "make":
    X0, Y0 = float(sys.argv[3]), float(sys.argv[4])
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    h = msp.add_hatch(color=2)
    path = h.paths.add_edge_path()
    path.add_arc((X0, Y0), radius=200, start_angle=30, end_angle=150)
    a, b = math.radians(30), math.radians(150)
    path.add_line((X0 + 200 * math.cos(b), Y0 + 200 * math.sin(b)), (X0 + 200 * math.cos(a), Y0 + 200 * math.sin(a)))
    h = msp.add_hatch(color=3)
    path = h.paths.add_edge_path()
    edge = path.add_ellipse((X0 + 600, Y0), major_axis=(150, 60), ratio=0.5, start_angle=0, end_angle=180)
    path.add_line(edge.end_point, edge.start_point)
    doc.saveas(sys.argv[2])
else:
    worst = 0.0
    hatches = 0
    for h in ezdxf.readfile(sys.argv[2]).modelspace().query("HATCH"):
        hatches += 1
        for path in h.paths:
            edges = path.edges
            for i, e in enumerate(edges):
                worst = max(worst, e.end_point.distance(edges[(i + 1) % len(edges)].start_point))
    print(hatches, worst)
)PY";

TEST_P(DxfShapes, HatchBoundariesStayClosed) {
    const Move& m = GetParam();
    WriteFileBytes(dir.File("hatch.py"), kHatches);
    const ProjSystem from(m.from);
    const auto [x0, y0] = from.Plane(m.lon, m.lat);
    ASSERT_EQ(CommandOutput("/usr/bin/python3 " + dir.File("hatch.py") + " make " + source +
                            FormatC(" %.9f %.9f", x0, y0) + " 2>&1"),
              "");
    std::istringstream before(CommandOutput("/usr/bin/python3 " + dir.File("hatch.py") + " read " + source + " 2>&1"));
    int hatches = 0;
    double gap = 1;
    ASSERT_TRUE(before >> hatches >> gap);
    ASSERT_LT(gap, 1e-6);
    const RunResult r = Run(m.from, m.to);
    ASSERT_EQ(r.status, RunStatus::Done) << r.problem.Text();
    std::istringstream after(CommandOutput("/usr/bin/python3 " + dir.File("hatch.py") + " read " + target + " 2>&1"));
    ASSERT_TRUE(after >> hatches >> gap);
    EXPECT_EQ(hatches, 2);
    EXPECT_LT(gap, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Moves, DxfShapes, ::testing::ValuesIn(kMoves), MoveName);

// Several megabytes of arcs, so that they stand on every boundary of the blocks the
// drawing is read in: each keeps its own radius and angles, turned and stretched where it
// lies.
TEST(DxfShapeBlocks, EveryArcTurnsWithItsOwnCentre) {
    TempDir dir;
    const std::string source = dir.File("boegen.dxf"), target = dir.File("neu.dxf");
    std::string content = "  0\nSECTION\n  2\nENTITIES\n";
    const int arcs = 40000;
    for (int i = 0; i < arcs; ++i)
        content += FormatC("  0\nARC\n  5\n%X\n  1\n%s\n 10\n%.3f\n 20\n%.3f\n 30\n0.0\n 40\n%.2f\n"
                           "100\nAcDbArc\n 50\n%.1f\n 51\n%.1f\n",
                           i + 0x100, std::string(static_cast<size_t>(i % 89), 'k').c_str(), 3420000.0 + 4.5 * i,
                           5500000.0 + 7.25 * i, 1.0 + i % 500, (i % 360) * 1.0, (i * 7 % 360) * 1.0);
    content += "  0\nENDSEC\n  0\nEOF\n";
    ASSERT_GT(content.size(), 4u << 20);
    WriteFileBytes(source, content);
    long count = 0;
    ASSERT_EQ(RunTransform(TransformDxf, nullptr, source, target, 9, 12, count), 0);
    EXPECT_EQ(count, arcs);

    const Transformation t(Strips(3, 4));
    std::istringstream out(ReadFileBytes(target));
    std::string code, value;
    int arc = -1, wrong = 0;
    while (std::getline(out, code) && std::getline(out, value)) {
        if (code == "  0" && value == "ARC") ++arc;
        if (arc < 0 || (code != " 40" && code != " 50" && code != " 51")) continue;
        LocalFrame f;
        ASSERT_TRUE(LocalFrameAt(t, 3420000.0 + 4.5 * arc, 5500000.0 + 7.25 * arc, f));
        std::string expected;
        if (code == " 40") {
            expected = FormatC("%.4f", (1.0 + arc % 500) * f.scale);
        } else {
            const double a = (code == " 50" ? arc % 360 : arc * 7 % 360) + f.turnDegrees;
            expected = FormatC("%.9f", a < 0 ? a + 360 : (a >= 360 ? a - 360 : a));
        }
        if (value != expected && ++wrong < 5) ADD_FAILURE() << "arc " << arc << " code" << code << ": " << value << " not " << expected;
    }
    EXPECT_EQ(arc, arcs - 1);
    EXPECT_EQ(wrong, 0);
}

// Block references: a symbol drawn around its own origin turns with its reference; a
// block drawn in world coordinates (its base point and content moving point by point)
// lands where PROJ puts its content, without a second turn.
const char* const kBlocks = R"PY(
import sys
import ezdxf

if sys.argv[1] == "make":
    X0, Y0 = 3512000.123456789, 5612000.987654321
    doc = ezdxf.new("R2010")
    symbol = doc.blocks.new(name="SCHACHT")
    symbol.add_line((0, 0), (1.5, 0))
    world = doc.blocks.new(name="LAGEPLAN", base_point=(X0, Y0))
    world.add_line((X0, Y0), (X0 + 80, Y0 + 30))
    msp = doc.modelspace()
    msp.add_blockref("SCHACHT", (X0 + 50, Y0 + 50), dxfattribs={"rotation": 10})
    msp.add_blockref("LAGEPLAN", (X0, Y0), dxfattribs={"rotation": 10})
    doc.saveas(sys.argv[2])
else:
    for insert in ezdxf.readfile(sys.argv[2]).modelspace().query("INSERT"):
        for line in insert.virtual_entities():
            print(insert.dxf.name, line.dxf.start.x, line.dxf.start.y, line.dxf.end.x, line.dxf.end.y)
)PY";

TEST(DxfBlockReferences, TurnOnceWhereverTheirContentIsDrawn) {
    if (CommandOutput("/usr/bin/python3 -c 'import ezdxf; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-ezdxf is not installed";
    TempDir dir;
    const std::string script = dir.File("blocks.py"), source = dir.File("bloecke.dxf"), target = dir.File("neu.dxf");
    WriteFileBytes(script, kBlocks);
    ASSERT_EQ(CommandOutput("/usr/bin/python3 " + script + " make " + source + " 2>&1"), "");
    long count = 0;
    ASSERT_EQ(RunTransform(TransformDxf, nullptr, source, target, 9, 12, count), 0);
    std::istringstream before(CommandOutput("/usr/bin/python3 " + script + " read " + source + " 2>&1"));
    std::istringstream after(CommandOutput("/usr/bin/python3 " + script + " read " + target + " 2>&1"));
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* move = proj_create(ctx, ProjPipeline(CoordSystem::Gk(3), CoordSystem::Gk(4)).c_str());
    ASSERT_NE(move, nullptr);
    auto moved = [move](double x, double y) {
        const PJ_COORD c = proj_trans(move, PJ_FWD, proj_coord(x, y, 0, 0));
        return std::make_pair(c.xy.x, c.xy.y);
    };
    std::string name, nameAfter;
    int blocks = 0;
    double x1, y1, x2, y2, u1, v1, u2, v2;
    while (before >> name >> x1 >> y1 >> x2 >> y2) {
        ASSERT_TRUE(after >> nameAfter >> u1 >> v1 >> u2 >> v2);
        ASSERT_EQ(name, nameAfter);
        const auto [a1, b1] = moved(x1, y1);
        const auto [a2, b2] = moved(x2, y2);
        const double want = std::atan2(b2 - b1, a2 - a1) * 180 / M_PI, got = std::atan2(v2 - v1, u2 - u1) * 180 / M_PI;
        EXPECT_NEAR(got, want, 1e-4) << name;
        EXPECT_NEAR(u1, a1, 1e-3) << name;
        EXPECT_NEAR(v1, b1, 1e-3) << name;
        if (name == "LAGEPLAN") {  // the symbol keeps its size; the plan is where PROJ puts it
            EXPECT_NEAR(u2, a2, 1e-3) << name;
            EXPECT_NEAR(v2, b2, 1e-3) << name;
        }
        ++blocks;
    }
    EXPECT_EQ(blocks, 2);
    proj_destroy(move);
    proj_context_destroy(ctx);
}

// A drawing's geographic location: its design point moves, its north direction turns with
// it, and a warning says that its coordinate system definition still names the source.
TEST(DxfGeoData, NorthTurnsAndTheSystemDefinitionIsNamed) {
    if (CommandOutput("/usr/bin/python3 -c 'import ezdxf; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-ezdxf is not installed";
    TempDir dir;
    const std::string source = dir.File("lage.dxf"), target = dir.File("neu.dxf");
    WriteFileBytes(dir.File("geo.py"), R"PY(
import sys, math
import ezdxf
if sys.argv[1] == "make":
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    msp.add_line((3512000, 5612000), (3512100, 5612000))
    g = msp.new_geodata()
    g.dxf.coordinate_type = 2
    g.dxf.design_point = (3512000, 5612000, 0)
    g.dxf.reference_point = (3512000, 5612000, 0)
    g.dxf.north_direction = (0, 1)
    g.coordinate_system_definition = "<Dictionary><ProjectedCoordinateSystem id='DHDN.GK3d-3'/></Dictionary>"
    doc.saveas(sys.argv[2])
else:
    g = ezdxf.readfile(sys.argv[2]).modelspace().get_geodata()
    n = g.dxf.north_direction
    print(g.dxf.design_point.x, g.dxf.design_point.y, math.degrees(math.atan2(n.y, n.x)))
)PY");
    ASSERT_EQ(CommandOutput("/usr/bin/python3 " + dir.File("geo.py") + " make " + source + " 2>&1"), "");
    long count = 0;
    const Outcome run = RunTransform(TransformDxf, nullptr, source, target, 9, 12, count);
    ASSERT_EQ(run, 0);
    ASSERT_EQ(run.notices.size(), 1u);
    EXPECT_NE(run.notices[0].text.find("GEODATA, line "), std::string::npos) << run.notices[0].text;
    std::istringstream out(CommandOutput("/usr/bin/python3 " + dir.File("geo.py") + " read " + target + " 2>&1"));
    double x = 0, y = 0, north = 0;
    ASSERT_TRUE(out >> x >> y >> north);
    const Transformation t(Strips(3, 4));
    double xWant = 0, yWant = 0;
    t.Transform(3512000, 5612000, xWant, yWant);
    // Written to the millimetre, as the source's whole metres are at least.
    EXPECT_EQ(FormatC("%.3f", x), FormatC("%.3f", xWant));
    EXPECT_EQ(FormatC("%.3f", y), FormatC("%.3f", yWant));
    LocalFrame frame;
    ASSERT_TRUE(LocalFrameAt(t, 3512000, 5612000, frame));
    EXPECT_NEAR(north, 90 + frame.turnDegrees, 1e-9);
}

// A circle whose extrusion direction is 0,0,-1 has its centre in a mirrored object
// coordinate system (the easting negated): it is refused rather than left or moved wrong.
TEST(DxfObjectFrames, OtherThanTheWorldsAreRefused) {
    if (CommandOutput("/usr/bin/python3 -c 'import ezdxf; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-ezdxf is not installed";
    RegisterAllFormats();
    TempDir dir;
    const std::string source = dir.File("gespiegelt.dxf"), target = dir.File("neu.dxf");
    ASSERT_EQ(CommandOutput("/usr/bin/python3 -c '"
                            "import ezdxf, sys\n"
                            "doc = ezdxf.new(\"R2010\")\n"
                            "msp = doc.modelspace()\n"
                            "msp.add_line((3512000, 5612000), (3512100, 5612000))\n"
                            "msp.add_circle((-3512050, 5612050), radius=10, dxfattribs={\"extrusion\": (0, 0, -1)})\n"
                            "doc.saveas(sys.argv[1])' " +
                            source + " 2>&1"),
              "");
    RunRequest r;
    r.fileType = kFileDxf;
    r.source = source;
    r.target = target;
    r.stripFrom = 3;
    r.stripTo = 4;
    RecordingHost host;
    const RunResult result = ExecuteRun(r, host);
    EXPECT_EQ(result.status, RunStatus::Failed);
    EXPECT_NE(result.problem.Text().find("extrusion direction other than 0,0,1"), std::string::npos)
        << result.problem.Text();
    EXPECT_GT(result.problem.line, 0);
    EXPECT_FALSE(FileExists(target));
}

}  // namespace
