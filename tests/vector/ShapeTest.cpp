/*
 * Checks that moving a shapefile from strip 3 to strip 4 changes X and Y and nothing else, and
 * that unusable sources are refused with a reason. A test describes its input as Shape values,
 * WriteShapefile turns them into flur.shp and flur.shx in the fixture's temporary directory, and
 * Transform() writes neu.shp beside them. The result is then read back through shapelib, or
 * through GDAL, and compared vertex by vertex with coordinates worked out separately. The
 * parameterized suites repeat this for the shape types and for a table of damaged files, which are
 * patched between writing and transforming.
 */
#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "formats/vector/Shape.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/VectorTestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;
namespace fs = std::filesystem;

// One shape as the test writes it.
struct Shape {
    // The default makes a plain Shape{} a null shape: no vertices, no parts, but still a record in
    // the file.
    int type = SHPT_NULL;
    // Each start is an index into x and y, and partType needs one entry per start. Both stay empty
    // for types without parts.
    std::vector<int> partStart, partType;
    // x and y must have the same length. z and m are either as long as x or empty, since
    // WriteShapefile passes only x's length to shapelib.
    std::vector<double> x, y, z, m;
};

// Shapelib allocates its objects itself, so they must go back through SHPDestroyObject and not
// through delete. Owning them this way also frees them when an ASSERT leaves the function early.
struct ObjectDeleter {
    void operator()(SHPObject* o) const { SHPDestroyObject(o); }
};
using ObjectPtr = std::unique_ptr<SHPObject, ObjectDeleter>;

// Returns void because the ASSERT macros need that; a failed one leaves this helper only, not the
// test that called it.
void WriteShapefile(const std::string& path, int type, const std::vector<Shape>& shapes) {
    SHPHandle h = SHPCreate(path.c_str(), type);
    ASSERT_NE(h, nullptr);
    for (const Shape& s : shapes) {
        const int n = static_cast<int>(s.x.size());
        // Empty vectors are passed as null pointers, which shapelib takes as "not given". It
        // copies the arrays, so the Shape need not outlive the call.
        ObjectPtr o(SHPCreateObject(s.type, -1, static_cast<int>(s.partStart.size()),
                                    s.partStart.empty() ? nullptr : s.partStart.data(),
                                    s.partType.empty() ? nullptr : s.partType.data(), n, n ? s.x.data() : nullptr,
                                    n ? s.y.data() : nullptr, s.z.empty() ? nullptr : s.z.data(),
                                    s.m.empty() ? nullptr : s.m.data()));
        // The shape number -1 appends a record, so records keep the order of `shapes`. The return
        // value is the new record's index, negative on failure.
        ASSERT_GE(SHPWriteObject(h, -1, o.get()), 0);
    }
    // Closing brings the headers and the index up to date; the files are complete only after this.
    SHPClose(h);
}

// A ring of `n` vertices around (cx, cy), clockwise when `clockwise`.
void AddRing(Shape& s, double cx, double cy, double radius, int n, bool clockwise, double z0) {
    // Has to come before the vertices are added, as the current vertex count is the new ring's
    // first index. After a ring with n = 8, which adds 9 vertices, the next ring starts at 9.
    s.partStart.push_back(static_cast<int>(s.x.size()));
    s.partType.push_back(SHPP_RING);
    // Runs to n inclusive to close the ring: at i = n, k is 0 again, so the last vertex repeats
    // the first one exactly, Z and M included.
    for (int i = 0; i <= n; ++i) {
        const int k = i % n;
        // Shapefiles tell outer rings from holes by direction: clockwise is an outer ring,
        // counter-clockwise a hole.
        const double angle = (clockwise ? -1 : 1) * 2 * 3.14159265358979 * k / n;
        s.x.push_back(cx + radius * std::cos(angle));
        s.y.push_back(cy + radius * std::sin(angle));
        // Steps of 0.25 are exact in binary and in four decimals, so heights survive both the file
        // and the text printed by RunOgr without rounding.
        s.z.push_back(z0 + k * 0.25);
        s.m.push_back(100 + k);
    }
}

class ShapeTest : public ::testing::Test {
protected:
    // Resets the vertex count so that a test can call this repeatedly. The 9 and 12 have to fit
    // the move from strip 3 to strip 4 that Moved3To4 and ProjStrips(3, 4) compute for comparison.
    Outcome Transform(ProgressSink* owner = nullptr) {
        count = 0;
        return mx::test::RunTransform(mx::TransformShape, owner, source, target, 9, 12, count);
    }
    // The source's files and their bytes, to show that nothing touched them.
    std::vector<std::string> SourceBytes() const {
        return {ReadFileBytes(dir.File("flur.shp")), ReadFileBytes(dir.File("flur.shx"))};
    }
    // Must stay ahead of source and target: members are initialized in the order of declaration,
    // and both paths are built from it.
    TempDir dir;
    std::string source = dir.File("flur.shp");
    std::string target = dir.File("neu.shp");
    long count = 0;
};

// A polygon Z file with holes, measures and a null shape in the middle.
std::vector<Shape> PolygonZShapes() {
    // The rings share a centre, and the counter-clockwise one of radius 100 lies inside the
    // clockwise one of radius 300, so they form one polygon with a hole. They hold 9 + 6 = 15
    // vertices.
    Shape withHole;
    withHole.type = SHPT_POLYGONZ;
    AddRing(withHole, 3512000, 5612000, 300, 8, true, 101.0);
    AddRing(withHole, 3512000, 5612000, 100, 5, false, 99.5);
    Shape null;
    Shape plain;
    plain.type = SHPT_POLYGONZ;
    AddRing(plain, 3518000.5, 5620000.25, 50, 4, true, 12.0);
    // The order matters to the callers: the polygon test adds up shapes 0 and 2 and skips the null
    // shape between them.
    return {withHole, null, plain};
}

TEST_F(ShapeTest, PolygonZMovesXAndYOnlyAndKeepsEverythingElse) {
    const std::vector<Shape> shapes = PolygonZShapes();
    WriteShapefile(source, SHPT_POLYGONZ, shapes);
    // Taken after writing and before the run, so a later difference can only come from the
    // transformation.
    const auto before = SourceBytes();
    ASSERT_EQ(Transform(), 0);
    EXPECT_EQ(SourceBytes(), before);
    // 15 vertices in the first polygon and 5 in the last make 20; the null shape adds none.
    EXPECT_EQ(count, static_cast<long>(shapes[0].x.size() + shapes[2].x.size()));

    SHPHandle in = SHPOpen(source.c_str(), "rb");
    SHPHandle out = SHPOpen(target.c_str(), "rb");
    ASSERT_NE(out, nullptr);
    int n = 0, type = 0;
    // SHPGetInfo fills four values in each array, in the order X, Y, Z, M, so they may not be
    // shorter.
    double minB[4], maxB[4];
    SHPGetInfo(out, &n, &type, minB, maxB);
    EXPECT_EQ(type, SHPT_POLYGONZ);
    ASSERT_EQ(n, 3);
    double fileMinX = 1e300, fileMaxX = -1e300;
    for (int i = 0; i < n; ++i) {
        ObjectPtr a(SHPReadObject(in, i)), b(SHPReadObject(out, i));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->nSHPType, a->nSHPType) << i;
        EXPECT_EQ(b->nShapeId, i);
        ASSERT_EQ(b->nVertices, a->nVertices);
        ASSERT_EQ(b->nParts, a->nParts);
        for (int p = 0; p < a->nParts; ++p) {
            EXPECT_EQ(b->panPartStart[p], a->panPartStart[p]);
            EXPECT_EQ(b->panPartType[p], a->panPartType[p]);
        }
        // A null shape has no ranges to compare; minX and its companions would keep their starting
        // values of 1e300 and -1e300.
        if (a->nVertices == 0) continue;
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (int j = 0; j < a->nVertices; ++j) {
            const auto moved = Moved3To4(a->padfX[j], a->padfY[j]);
            // Compared exactly, without a tolerance: coordinates are stored as doubles, so the
            // target must hold the very values Moved3To4 returns.
            EXPECT_EQ(b->padfX[j], moved.first);
            EXPECT_EQ(b->padfY[j], moved.second);
            EXPECT_EQ(b->padfZ[j], a->padfZ[j]);
            EXPECT_EQ(b->padfM[j], a->padfM[j]);
            minX = std::min(minX, moved.first), maxX = std::max(maxX, moved.first);
            minY = std::min(minY, moved.second), maxY = std::max(maxY, moved.second);
        }
        // The box has to be rebuilt from the moved vertices, while the Z and M ranges below stay
        // the source's.
        EXPECT_EQ(b->dfXMin, minX);
        EXPECT_EQ(b->dfXMax, maxX);
        EXPECT_EQ(b->dfYMin, minY);
        EXPECT_EQ(b->dfYMax, maxY);
        EXPECT_EQ(b->dfZMin, a->dfZMin);
        EXPECT_EQ(b->dfZMax, a->dfZMax);
        EXPECT_EQ(b->dfMMin, a->dfMMin);
        EXPECT_EQ(b->dfMMax, a->dfMMax);
        fileMinX = std::min(fileMinX, minX), fileMaxX = std::max(fileMaxX, maxX);
    }
    EXPECT_EQ(minB[0], fileMinX);
    EXPECT_EQ(maxB[0], fileMaxX);
    SHPClose(in);
    SHPClose(out);
}

// Runs /usr/bin/python3 with GDAL's bindings; empty when they are not there.
std::string RunOgr(const std::string& path) {
    // Prints the layer's type and feature count first. Each feature then gives one line, "NULL" or
    // the geometry's name and number of rings, followed by one line of "x,y,z" points per ring.
    // The test below parses exactly this layout.
    const std::string script =
        "import sys\n"
        "from osgeo import ogr\n"
        "ds = ogr.Open(sys.argv[1])\n"
        "lyr = ds.GetLayer(0)\n"
        "print(ogr.GeometryTypeToName(lyr.GetGeomType()), lyr.GetFeatureCount())\n"
        "for f in lyr:\n"
        "    g = f.GetGeometryRef()\n"
        "    if g is None:\n"
        "        print('NULL')\n"
        "        continue\n"
        "    print(g.GetGeometryName(), g.GetGeometryCount())\n"
        "    for i in range(g.GetGeometryCount()):\n"
        "        r = g.GetGeometryRef(i)\n"
        "        print(' '.join('%.4f,%.4f,%.4f' % r.GetPoint(j) for j in range(r.GetPointCount())))\n";
    const std::string scriptPath = fs::path(path).parent_path() / "ogr_read.py";
    WriteFileBytes(scriptPath, script);
    // Error output is dropped, so a failed import of the bindings leaves an empty report, which
    // the caller takes as a reason to skip.
    const std::string command = "/usr/bin/python3 " + scriptPath + " " + path + " 2>/dev/null";
    return mx::test::CommandOutput(command);
}

TEST_F(ShapeTest, GdalReadsTheWrittenFileWithTheMovedCoordinatesAndTheHeights) {
    if (!FileExists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    const std::vector<Shape> shapes = PolygonZShapes();
    WriteShapefile(source, SHPT_POLYGONZ, shapes);
    ASSERT_EQ(Transform(), 0);
    const std::string report = RunOgr(target);
    if (report.empty()) GTEST_SKIP() << "python3-gdal is not installed";

    std::istringstream lines(report);
    std::string line;
    std::getline(lines, line);
    // The count of 3 includes the null shape, which has to arrive as a feature without geometry.
    EXPECT_EQ(line, "3D Measured Polygon 3");
    const ProjStrips proj(3, 4);
    for (const Shape& s : shapes) {
        ASSERT_TRUE(std::getline(lines, line));
        if (s.x.empty()) {
            EXPECT_EQ(line, "NULL");
            continue;
        }
        EXPECT_EQ(line, "POLYGON " + std::to_string(s.partStart.size()));
        for (size_t part = 0; part < s.partStart.size(); ++part) {
            ASSERT_TRUE(std::getline(lines, line));
            std::istringstream points(line);
            std::string point;
            const size_t first = s.partStart[part];
            // A part ends where the next one starts, and the last one at the end of the vertices.
            // For the polygon with the hole this gives 0 to 9 and 9 to 15, the end excluded.
            const size_t end = part + 1 < s.partStart.size() ? s.partStart[part + 1] : s.x.size();
            size_t j = first;
            for (; std::getline(points, point, ' '); ++j) {
                // Stops a ring with too many points before s.x[j] is read out of range; the check
                // after the loop catches one with too few.
                ASSERT_LT(j, end);
                double x = 0, y = 0, z = 0;
                ASSERT_EQ(std::sscanf(point.c_str(), "%lf,%lf,%lf", &x, &y, &z), 3) << point;
                const auto expected = proj(s.x[j], s.y[j]);
                // A millimetre is allowed here because the report has only four decimals and the
                // expected value comes from a separate calculation.
                EXPECT_NEAR(x, expected.first, 0.001);
                EXPECT_NEAR(y, expected.second, 0.001);
                EXPECT_NEAR(z, s.z[j], 1e-9);
            }
            EXPECT_EQ(j, end);
        }
    }
}

struct TypeCase {
    // Becomes part of the test's name, so it must be unique within the suite and consist of
    // letters, digits or underscores.
    const char* name;
    int type;
};

// Adds only the parameter interface, since ShapeTest already derives from ::testing::Test and
// TestWithParam would bring in that base a second time.
class ShapeTypes : public ShapeTest, public ::testing::WithParamInterface<TypeCase> {};

// Two shapes of the type, with parts where the type has them.
std::vector<Shape> ShapesOfType(int type) {
    // Z types carry measures as well, which is why hasM builds on hasZ. Multipoints have neither
    // parts nor the single-vertex limit and get six vertices without parts.
    const bool hasZ = type == SHPT_POINTZ || type == SHPT_ARCZ || type == SHPT_POLYGONZ ||
                      type == SHPT_MULTIPOINTZ || type == SHPT_MULTIPATCH;
    const bool hasM = hasZ || type == SHPT_POINTM || type == SHPT_ARCM || type == SHPT_POLYGONM ||
                      type == SHPT_MULTIPOINTM;
    const bool isPoint = type == SHPT_POINT || type == SHPT_POINTZ || type == SHPT_POINTM;
    const bool hasParts = type == SHPT_ARC || type == SHPT_ARCZ || type == SHPT_ARCM || type == SHPT_POLYGON ||
                          type == SHPT_POLYGONZ || type == SHPT_POLYGONM || type == SHPT_MULTIPATCH;
    std::vector<Shape> shapes;
    for (int k = 0; k < 2; ++k) {
        Shape s;
        s.type = type;
        const int n = isPoint ? 1 : 6;
        for (int j = 0; j < n; ++j) {
            // All values stay in the three-millions, as ProbeShape is expected to find strip 3.
            // The last vertex of the second shape (k = 1, j = 5) is 3501050, 5600514.
            s.x.push_back(3500000.0 + 1000 * k + 10 * j);
            s.y.push_back(5600000.0 + 500 * k + (j % 3) * 7);
            if (hasZ) s.z.push_back(50.0 + j);
            if (hasM) s.m.push_back(-3.0 * j);
        }
        if (hasParts) {
            // Splits the six vertices into 0 to 2 and 3 to 5. A multipatch gets two different part
            // types, so that swapped or flattened types would show.
            s.partStart = {0, 3};
            s.partType = type == SHPT_MULTIPATCH ? std::vector<int>{SHPP_TRISTRIP, SHPP_OUTERRING}
                                                 : std::vector<int>{SHPP_RING, SHPP_RING};
        }
        shapes.push_back(s);
    }
    return shapes;
}

TEST_P(ShapeTypes, AreTransformedVertexByVertex) {
    const int type = GetParam().type;
    const std::vector<Shape> shapes = ShapesOfType(type);
    WriteShapefile(source, type, shapes);
    int strip = 0;
    ASSERT_EQ(ProbeShape(source, {}, strip), 0);
    EXPECT_EQ(strip, 3);
    ASSERT_EQ(Transform(), 0);
    EXPECT_EQ(count, static_cast<long>(shapes[0].x.size() + shapes[1].x.size()));

    SHPHandle in = SHPOpen(source.c_str(), "rb");
    SHPHandle out = SHPOpen(target.c_str(), "rb");
    ASSERT_NE(out, nullptr);
    int n = 0, outType = 0;
    SHPGetInfo(out, &n, &outType, nullptr, nullptr);
    EXPECT_EQ(outType, type);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i) {
        ObjectPtr a(SHPReadObject(in, i)), b(SHPReadObject(out, i));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->nSHPType, type);
        ASSERT_EQ(b->nVertices, a->nVertices);
        ASSERT_EQ(b->nParts, a->nParts);
        // Tells a shape without measures from one whose measures are zero, which the M values
        // alone could not.
        EXPECT_EQ(b->bMeasureIsUsed, a->bMeasureIsUsed);
        for (int p = 0; p < a->nParts; ++p) {
            EXPECT_EQ(b->panPartStart[p], a->panPartStart[p]);
            EXPECT_EQ(b->panPartType[p], a->panPartType[p]);
        }
        for (int j = 0; j < a->nVertices; ++j) {
            const auto moved = Moved3To4(a->padfX[j], a->padfY[j]);
            EXPECT_EQ(b->padfX[j], moved.first);
            EXPECT_EQ(b->padfY[j], moved.second);
            // Needs no distinction by type: where a type has no Z or M, shapelib supplies zeros on
            // both sides.
            EXPECT_EQ(b->padfZ[j], a->padfZ[j]);
            EXPECT_EQ(b->padfM[j], a->padfM[j]);
        }
    }
    SHPClose(in);
    SHPClose(out);
}

// A type added here also needs its place in the hasZ, hasM and hasParts conditions of
// ShapesOfType, or its shapes are written without those values.
INSTANTIATE_TEST_SUITE_P(
    Handled, ShapeTypes,
    ::testing::Values(TypeCase{"Point", SHPT_POINT}, TypeCase{"Arc", SHPT_ARC}, TypeCase{"Polygon", SHPT_POLYGON},
                      TypeCase{"MultiPoint", SHPT_MULTIPOINT}, TypeCase{"PointZ", SHPT_POINTZ},
                      TypeCase{"ArcZ", SHPT_ARCZ}, TypeCase{"PolygonZ", SHPT_POLYGONZ},
                      TypeCase{"MultiPointZ", SHPT_MULTIPOINTZ}, TypeCase{"PointM", SHPT_POINTM},
                      TypeCase{"ArcM", SHPT_ARCM}, TypeCase{"PolygonM", SHPT_POLYGONM},
                      TypeCase{"MultiPointM", SHPT_MULTIPOINTM}, TypeCase{"MultiPatch", SHPT_MULTIPATCH}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

TEST_F(ShapeTest, NullShapeFilesAndEmptyFilesAreCopiedWithValidHeaders) {
    WriteShapefile(source, SHPT_NULL, {Shape{}, Shape{}});
    ASSERT_EQ(Transform(), 0);
    EXPECT_EQ(count, 0);
    // With no vertex to move, the whole file, header included, must come out byte for byte the
    // same.
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(source));

    WriteShapefile(source, SHPT_ARC, {});
    ASSERT_EQ(Transform(), 0);
    SHPHandle out = SHPOpen(target.c_str(), "rb");
    ASSERT_NE(out, nullptr);
    // Starts at -1 so that the 0 expected below can only come from SHPGetInfo.
    int n = -1, type = 0;
    SHPGetInfo(out, &n, &type, nullptr, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(type, SHPT_ARC);
    SHPClose(out);
}

// Writes a 32-bit little-endian value into a file at `offset`.
void PatchInt(const std::string& path, size_t offset, int value, bool bigEndian = false) {
    // The byte order is a parameter because shapefiles mix both: record offsets and lengths are
    // big-endian, shape types and counts little-endian. The value 2 becomes 02 00 00 00 by default
    // and 00 00 00 02 with bigEndian.
    std::string bytes = ReadFileBytes(path);
    ASSERT_LE(offset + 4, bytes.size());
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
        bytes[offset + i] = static_cast<char>((static_cast<unsigned>(value) >> shift) & 0xff);
    }
    WriteFileBytes(path, bytes);
}

TEST_F(ShapeTest, TypesOutsideTheTableAreRefused) {
    WriteShapefile(source, SHPT_POINT, ShapesOfType(SHPT_POINT));
    // Both headers hold the shape type at byte 32, and they are patched alike so that the type
    // itself is what gets refused, not a disagreement between the files.
    for (const std::string& f : {source, dir.File("flur.shx")}) PatchInt(f, 32, 2);
    int strip = 0;
    const Outcome probe = ProbeShape(source, {}, strip);
    EXPECT_EQ(probe, 1);
    EXPECT_NE(probe.problem.Text().find("shape type 2"), std::string::npos);
    EXPECT_EQ(Transform(), 1);
    EXPECT_FALSE(FileExists(target));
    EXPECT_FALSE(FileExists(dir.File("neu.shx")));
}

TEST_F(ShapeTest, ProbeNeedsAFirstShapeWithAVertex) {
    int strip = 0;
    WriteShapefile(source, SHPT_ARC, {});
    EXPECT_EQ(ProbeShape(source, {}, strip), 1);
    Shape point;
    point.type = SHPT_POINT;
    // Just below strip 4's false easting of 4500000, but still in the four-millions, so the strip
    // expected is 4.
    point.x = {4499999.99};
    point.y = {5600000};
    // Only the first shape counts: a null shape there fails the probe although the second has a
    // vertex. The same two shapes in reverse order succeed.
    WriteShapefile(source, SHPT_POINT, {Shape{}, point});
    EXPECT_EQ(ProbeShape(source, {}, strip), 1);
    WriteShapefile(source, SHPT_POINT, {point, Shape{}});
    EXPECT_EQ(ProbeShape(source, {}, strip), 0);
    EXPECT_EQ(strip, 4);
    EXPECT_EQ(ProbeShape(dir.File("missing.shp"), {}, strip), 1);
}

TEST_F(ShapeTest, ReportsOnePositionPerShape) {
    WriteShapefile(source, SHPT_ARC, ShapesOfType(SHPT_ARC));
    RecordingHost host;
    ASSERT_EQ(Transform(&host), 0);
    ASSERT_EQ(host.phases.size(), 1u);
    EXPECT_EQ(host.phases[0].title, "Shapefile");
    EXPECT_EQ(host.phases[0].message, "Transforming...");
    EXPECT_EQ(host.phases[0].total, 2);
    // Positions are zero-based shape indexes, so the last one reported is total - 1.
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{0, 1}));
    EXPECT_TRUE(host.phases[0].ended);
}

// Damaged sources: each fails with a reason, leaves the source alone and ends its
// progress phase; none may crash (the tests also run under AddressSanitizer).
struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The argument
    // is the directory; Shp and Shx add the file names, which must match the fixture's source.
    void (*apply)(const std::string& dir);
};

std::string Shp(const std::string& d) { return d + "/flur.shp"; }
std::string Shx(const std::string& d) { return d + "/flur.shx"; }

// Offsets follow the format. After a 100-byte header the index has 8-byte entries of offset and
// length, counted in 16-bit words: 100 + 8 is the second entry's offset, 100 + 12 its length. In
// the main file, 100 + 8 skips the first record's header to its type, and 40 bytes further is its
// vertex count. The offset 50 + 20 is byte 140, inside the first record, which runs from 100 to
// 256.
const Damage kDamages[] = {
    {"EmptyMainFile", [](const std::string& d) { WriteFileBytes(Shp(d), ""); }},
    {"EmptyIndex", [](const std::string& d) { WriteFileBytes(Shx(d), ""); }},
    {"IndexMissing", [](const std::string& d) { fs::remove(Shx(d)); }},
    {"BinaryJunk",
     [](const std::string& d) {
         std::string junk(700, '\0');
         // A fixed pattern, not random bytes, so a failure can be repeated. Both pieces are longer
         // than the 100-byte header, so the content has to be rejected, not just the size.
         for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) & 0xff);
         WriteFileBytes(Shp(d), junk);
         WriteFileBytes(Shx(d), junk.substr(0, 300));
     }},
    {"TruncatedInTheLastRecord",
     [](const std::string& d) {
         // Each record takes 8 + 148 bytes, so the file has 412; cutting 40 leaves 372, within the
         // second record, which starts at 256.
         const std::string bytes = ReadFileBytes(Shp(d));
         WriteFileBytes(Shp(d), bytes.substr(0, bytes.size() - 40));
     }},
    {"IndexOffsetBeyondTheEnd", [](const std::string& d) { PatchInt(Shx(d), 100 + 8, 0x100000, true); }},
    {"IndexOffsetIntoARecord", [](const std::string& d) { PatchInt(Shx(d), 100 + 8, 50 + 20, true); }},
    {"IndexLengthTooLong", [](const std::string& d) { PatchInt(Shx(d), 100 + 12, 0x7ffffff0, true); }},
    {"IndexLengthTooShort", [](const std::string& d) { PatchInt(Shx(d), 100 + 12, 4, true); }},
    {"RecordOfAnotherType", [](const std::string& d) { PatchInt(Shp(d), 100 + 8, SHPT_POINT); }},
    {"VertexCountTooLarge", [](const std::string& d) { PatchInt(Shp(d), 100 + 8 + 40, 0x10000000); }},
};

class ShapeDamage : public ShapeTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(ShapeDamage, FailsCleanlyAndLeavesTheSourceAlone) {
    WriteShapefile(source, SHPT_ARC, ShapesOfType(SHPT_ARC));
    GetParam().apply(dir.Path());
    std::vector<std::string> before;
    // Read after the damage was applied, as it is the damaged state that must survive the run.
    for (const auto& f : {Shp(dir.Path()), Shx(dir.Path())}) before.push_back(ReadFileBytes(f));
    RecordingHost host;
    const Outcome out = Transform(&host);
    EXPECT_EQ(out, 1);
    EXPECT_FALSE(out.problem.Text().empty());
    // A phase opened before the failure must have been ended as well.
    EXPECT_EQ(host.openPhases, 0);
    std::vector<std::string> after;
    for (const auto& f : {Shp(dir.Path()), Shx(dir.Path())}) after.push_back(ReadFileBytes(f));
    EXPECT_EQ(after, before);
    int strip = 0;
    // The result is left open, because damage to the second record need not keep the first shape
    // from giving a strip.
    ProbeShape(source, {}, strip);  // must not crash either
}

INSTANTIATE_TEST_SUITE_P(Malformed, ShapeDamage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST_F(ShapeTest, NamesTheFilesShapelibCreates) {
    for (const std::string name : {"a.shp", "b.SHP", "c", "d.e.f", "dir.x/g", "dir.x/.h", "i."}) {
        // Each name gets its own directory, so the files found there are those of this one
        // SHPCreate call.
        const std::string sub = dir.File("names-" + std::to_string(std::hash<std::string>()(name)));
        // The dot in the directory's name must not be mistaken for the start of a file ending, as
        // in "dir.x/g".
        fs::create_directories(sub + "/dir.x");
        const std::string path = sub + "/" + name;
        SHPHandle h = SHPCreate(path.c_str(), SHPT_POINT);
        ASSERT_NE(h, nullptr) << name;
        SHPClose(h);
        std::vector<std::string> created;
        for (const auto& e : fs::recursive_directory_iterator(sub))
            if (e.is_regular_file()) created.push_back(e.path().string());
        // Directory iteration has no fixed order, so both lists are sorted before they are
        // compared.
        std::sort(created.begin(), created.end());
        std::vector<std::string> named = ShapeFilesWritten(path);
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, created) << name;
    }
}

TEST_F(ShapeTest, ReadsUpperCaseEndingsWhereOnlyThoseExist) {
    WriteShapefile(source, SHPT_POINT, ShapesOfType(SHPT_POINT));
    // `source` keeps its lower-case ending, so the reader has to find the renamed files by itself.
    // This needs a file system that distinguishes case.
    fs::rename(source, dir.File("flur.SHP"));
    fs::rename(dir.File("flur.shx"), dir.File("flur.SHX"));
    EXPECT_EQ(ShapeFilesRead(source), (std::vector<std::string>{dir.File("flur.SHP"), dir.File("flur.SHX")}));
    ASSERT_EQ(Transform(), 0);
    EXPECT_EQ(count, 2);
    // The ending given is replaced, not required: "neu.dat" leads to the neu.shp and neu.shx just
    // written.
    EXPECT_EQ(ShapeFilesRead(dir.File("neu.dat")),
              (std::vector<std::string>{dir.File("neu.shp"), dir.File("neu.shx")}));
}

}  // namespace
