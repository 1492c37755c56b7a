// DXF drawings written by an independent library (ezdxf, under Debian's /usr/bin/python3)
// and read back with it: every point of every entity moves, and nothing else changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "core/geo/GkStripTransform.h"
#include "core/io/Problem.h"
#include "formats/vector/Dxf.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// A drawing of the entities a surveying or CAD program writes, in strip 3: header
// extents, lines, points, circles, arcs, ellipses, texts, polylines, a 3DFACE mesh, a
// SOLID and a TRACE, a spline, a hatch, a block reference, rendered dimensions, a
// leader and extended data with positions and a displacement. The group-code lines
// are then written the way the program named on the command line writes them.
const char* const kMakeDrawing = R"PY(
import sys
import ezdxf

X0, Y0 = 3512000.0, 5612000.0
def p(dx, dy, z=None):
    return (X0 + dx, Y0 + dy) if z is None else (X0 + dx, Y0 + dy, z)

doc = ezdxf.new("R2010", setup=True)
doc.header["$EXTMIN"] = p(-10, -10, 0)
doc.header["$EXTMAX"] = p(900, 700, 120)
msp = doc.modelspace()
msp.add_line(p(0, 0, 100.5), p(250.25, 40.75, 101.25), dxfattribs={"layer": "Strassen"})
msp.add_point(p(12.5, 7.25, 99.0))
msp.add_circle(p(300, 300), radius=12.5)
msp.add_arc(p(320, 310), radius=8, start_angle=10, end_angle=200)
msp.add_ellipse(p(400, 100), major_axis=(50, 10, 0), ratio=0.5)
t = msp.add_text("Flurst\u00fcck 12/3", dxfattribs={"height": 2.5})
t.set_placement(p(50, 60), p(80, 60), align=ezdxf.enums.TextEntityAlignment.ALIGNED)
msp.add_mtext("Brunnen\\Pmit Schacht", dxfattribs={"insert": p(70, 80), "char_height": 1.8})
msp.add_lwpolyline([p(0, 0), p(100, 0), p(100, 50), p(0, 50)], close=True)
msp.add_polyline3d([p(0, 0, 100), p(10, 5, 101), p(20, 15, 103.5)])
mesh = [[p(i * 10, j * 10, 100 + i) for i in range(3)] for j in range(3)]
for j in range(2):
    for i in range(2):
        msp.add_3dface([mesh[j][i], mesh[j][i + 1], mesh[j + 1][i + 1], mesh[j + 1][i]])
msp.add_solid([p(500, 500), p(520, 500), p(500, 505), p(520, 505)])
msp.add_trace([p(530, 500), p(560, 500), p(530, 502), p(560, 502)])
msp.add_spline(fit_points=[p(0, 100), p(20, 130), p(60, 120), p(90, 160)])
hatch = msp.add_hatch(color=3)
hatch.paths.add_polyline_path([p(600, 600), p(650, 600), p(650, 640), p(600, 640)], is_closed=True)
hatch.set_seed_points([p(610, 610)])
blk = doc.blocks.new(name="BAUM")
blk.add_circle((0, 0), radius=1.5)
msp.add_blockref("BAUM", p(700, 650), dxfattribs={"xscale": 2.0, "yscale": 2.0})
msp.add_linear_dim(base=p(0, -20), p1=p(0, 0), p2=p(250, 0), dimstyle="EZDXF").render()
msp.add_aligned_dim(p1=p(300, 300), p2=p(400, 380), distance=10).render()
msp.add_leader([p(800, 600), p(820, 640), p(850, 640)])
line = msp.add_line(p(5, 5), p(6, 6))
line.set_xdata("VERMESSUNG", [(1000, "Punkt 17"), (1010, p(5, 5, 0)), (1011, p(6, 6, 0)),
                              (1012, (12.5, -7.25, 0)), (1013, (0.6, 0.8, 0.0)), (1040, 3.5)])
doc.saveas(sys.argv[1])

# Other writers: "10" at the start of the line, or "010".
style = sys.argv[2]
if style != "ezdxf":
    with open(sys.argv[1], "rt", encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i in range(0, len(lines) - 1, 2):
        code = int(lines[i])
        lines[i] = str(code) if style == "plain" else "%03d" % code
    with open(sys.argv[1], "wt", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines))
)PY";

// Reads source and target with ezdxf's own tag reader, which joins the X, Y and Z of a
// point into one tag, and prints every point of strip 3 with what became of it ("P code
// x y x' y'"), the angles, radii and directions that turn with their entity ("S entity
// code"; their values are checked in DxfShapeTest), every other difference ("D ...") and
// the number of audit errors of the target ("A n").
const char* const kCompare = R"PY(
import sys
import ezdxf
from ezdxf.lldxf.tagger import ascii_tags_loader, tag_compiler

POINTS = set(range(10, 19)) | {1010, 1011}
TURNED = {"ARC": {40, 50, 51}, "CIRCLE": {40}, "TEXT": {50}, "ATTRIB": {50}, "ATTDEF": {50},
          "MTEXT": {50, 11}, "INSERT": {50}, "SHAPE": {50}, "ELLIPSE": {11}}

def tags(path):
    with open(path, "rt", encoding="utf-8") as f:
        return list(tag_compiler(ascii_tags_loader(f)))

source, target = tags(sys.argv[1]), tags(sys.argv[2])
if len(source) != len(target):
    print("D count", len(source), len(target))
entity = ""
for i, (s, t) in enumerate(zip(source, target)):
    if s.code == 0:
        entity = s.value
    if s.code != t.code:
        print("D", i, s.code, t.code)
    elif s.code in TURNED.get(entity, ()) and s.value != t.value:
        print("S", entity, s.code)
    elif s.code in POINTS and len(s.value) >= 2 and 3000000 <= s.value[0] < 4000000:
        print("P", s.code, repr(s.value[0]), repr(s.value[1]), repr(t.value[0]), repr(t.value[1]))
        if tuple(s.value[2:]) != tuple(t.value[2:]):
            print("D", i, s.code, "height", s.value[2:], t.value[2:])
    elif s.value != t.value:
        print("D", i, s.code, repr(s.value), repr(t.value))
print("A", len(ezdxf.readfile(sys.argv[2]).audit().errors))
)PY";

std::string Shell(const std::string& command) { return mx::test::CommandOutput(command); }

class DxfFromEzdxf : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (Shell("/usr/bin/python3 -c 'import ezdxf; print(1)' 2>/dev/null") != "1\n")
            GTEST_SKIP() << "python3-ezdxf is not installed";
        WriteFileBytes(dir.File("make.py"), kMakeDrawing);
        WriteFileBytes(dir.File("compare.py"), kCompare);
    }
    TempDir dir;
    std::string source = dir.File("gelaende.dxf");
    std::string target = dir.File("neu.dxf");
};

TEST_P(DxfFromEzdxf, EveryPointMovesAndEverythingElseStays) {
    ASSERT_EQ(Shell("/usr/bin/python3 " + dir.File("make.py") + " " + source + " " + GetParam() + " 2>&1"), "");
    int strip = 0;
    ASSERT_EQ(ProbeDxf(source, {}, strip), 0);
    EXPECT_EQ(strip, 3);

    long count = 0;
    const Outcome run = RunTransform(TransformDxf, nullptr, source, target, 9, 12, count);
    ASSERT_EQ(run, 0);
    EXPECT_TRUE(run.notices.empty()) << run.notices.front().text;

    std::istringstream report(Shell("/usr/bin/python3 " + dir.File("compare.py") + " " + source + " " + target +
                                  " 2>&1"));
    const ProjStrips proj(3, 4);
    ASSERT_TRUE(proj.ok());
    long points = 0, turned = 0;
    bool audited = false;
    std::string line;
    while (std::getline(report, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "P") {
            int code = 0;
            double x = 0, y = 0, xOut = 0, yOut = 0;
            ASSERT_TRUE(fields >> code >> x >> y >> xOut >> yOut) << line;
            const auto theirs = proj(x, y);
            EXPECT_NEAR(xOut, theirs.first, 0.001) << line;
            EXPECT_NEAR(yOut, theirs.second, 0.001) << line;
            ++points;
        } else if (kind == "S") {
            ++turned;
        } else if (kind == "A") {
            int errors = -1;
            fields >> errors;
            EXPECT_EQ(errors, 0) << "ezdxf's audit of the target";
            audited = true;
        } else {
            ADD_FAILURE() << line;
        }
    }
    EXPECT_TRUE(audited);
    // Header extents, entities and the dimensions' blocks: dozens of points, all moved.
    EXPECT_GT(points, 60);
    EXPECT_EQ(count, points);
    // The circle's radius, the arc's radius and angles, the ellipse's axis, the texts'
    // and the block reference's rotations.
    EXPECT_GE(turned, 7);

    // The output is a drawing of strip 4: a second run from strip 3 moves nothing and
    // is refused.
    const std::string again = dir.File("zweimal.dxf");
    count = 0;
    EXPECT_EQ(Kept(RunTransform(TransformDxf, nullptr, target, again, 9, 12, count)), 1);
    EXPECT_EQ(count, 0);
    EXPECT_NE(Reason().find("values look like strip 4"), std::string::npos) << Reason();
    ASSERT_EQ(ProbeDxf(target, {}, strip), 0);
    EXPECT_EQ(strip, 4);
}

INSTANTIATE_TEST_SUITE_P(Writers, DxfFromEzdxf, ::testing::Values("ezdxf", "plain", "padded"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
