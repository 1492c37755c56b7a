#include <gtest/gtest.h>
#include <shapefil.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/CNumber.h"
#include "core/GkStripTransform.h"
#include "core/Problem.h"
#include "formats/table/DbfTable.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RecordingHost;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

struct Column {
    const char* name;
    DBFFieldType type;
    int width, decimals;
};

// Writes a table through shapelib. A value "" leaves the field blank, "<null>" writes
// shapelib's null value; dates and logicals are stored as given.
void MakeTable(const std::string& path, const std::vector<Column>& columns,
               const std::vector<std::vector<std::string>>& rows, const char* codePage = "LDID/87") {
    DBFHandle h = DBFCreateEx(path.c_str(), codePage);
    ASSERT_NE(h, nullptr);
    for (const Column& c : columns) ASSERT_GE(DBFAddField(h, c.name, c.type, c.width, c.decimals), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            const std::string& v = rows[r][c];
            const int ri = static_cast<int>(r), ci = static_cast<int>(c);
            if (v == "<null>") DBFWriteNULLAttribute(h, ri, ci);
            else if (v.empty() || columns[c].type == FTDate || columns[c].type == FTLogical)
                DBFWriteAttributeDirectly(h, ri, ci, const_cast<char*>(v.c_str()));
            else if (columns[c].type == FTString) DBFWriteStringAttribute(h, ri, ci, v.c_str());
            else if (columns[c].type == FTInteger) DBFWriteIntegerAttribute(h, ri, ci, std::atoi(v.c_str()));
            else DBFWriteDoubleAttribute(h, ri, ci, std::strtod(v.c_str(), nullptr));
        }
    }
    DBFClose(h);
}

void Moved(double r, double h, double& r2, double& h2) {
    InitStripTransform(9.0, 12.0, mx::kBesselA, mx::kBesselB);
    TransformPoint(r, h, r2, h2);
}

int Transform(const std::string& source, const std::string& target, int fr, int fh, long& count,
              mx::ProgressSink* owner = nullptr) {
    mx::ClearProblem();
    mx::FormatParams p;
    p.dbfFieldRechts = fr;
    p.dbfFieldHoch = fh;
    return mx::test::RunTransform(mx::TransformDbf, owner, source, target, 9.0, 12.0, count, p);
}

std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
        pclose(p);
    }
    return output;
}

// Positions among the numeric fields of kSurvey: DATUM 0, RW 1, HW 2, NR 3.
constexpr int kRw = 1, kHw = 2;

const std::vector<Column> kSurvey = {{"NAME", FTString, 10, 0}, {"DATUM", FTDate, 8, 0},  {"RW", FTDouble, 12, 2},
                                     {"HW", FTDouble, 12, 2},   {"NR", FTInteger, 5, 0}, {"OK", FTLogical, 1, 0}};
const std::vector<std::vector<std::string>> kSurveyRows = {
    {"  Brunnen", "20240131", "3512345.67", "5612345.89", "7", "T"},
    {"Leer", "", "3512345.67", "", "<null>", "F"},
    {"Ende", "19991231", "3598765.43", "5898765.12", "12", "?"},
};

// An independent reader (dbfread) checks the written table field by field and byte by
// byte, and PROJ (through GDAL's osr) checks the moved coordinates.
const char* const kCheckScript = R"(
import sys, dbfread
from osgeo import osr
t = dbfread.DBF(sys.argv[1], raw=True, encoding='latin-1')
for f in t.fields:
    print('F', f.name, f.type, f.length, f.decimal_count)
gk = lambda lon0, x0: '+proj=tmerc +lat_0=0 +lon_0=%d +k=1 +x_0=%d +y_0=0 +ellps=bessel +units=m +no_defs' % (lon0, x0)
s, d = osr.SpatialReference(), osr.SpatialReference()
s.ImportFromProj4(gk(9, 3500000)); d.ImportFromProj4(gk(12, 4500000))
ct = osr.CoordinateTransformation(s, d)
src = [tuple(map(float, p.split(','))) for p in sys.argv[2:]]
for i, rec in enumerate(t):
    print('R', '|'.join(v.decode('latin-1') for v in rec.values()))
    if src[i] is not None and src[i][0] != 0:
        x, y, _ = ct.TransformPoint(*src[i])
        dx = abs(float(rec['RW']) - x); dy = abs(float(rec['HW']) - y)
        print('D', 'ok' if dx < 0.006 and dy < 0.006 else 'off by %f %f' % (dx, dy))
)";

TEST(Dbf, IndependentReaderSeesTheFieldsTheRecordsAndTheMovedCoordinates) {
    if (access("/usr/bin/python3", X_OK) != 0 ||
        RunCommand("/usr/bin/python3 -c 'import dbfread, osgeo.osr; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-dbfread or python3-gdal missing";
    TempDir dir;
    const std::string source = dir.File("survey.dbf");
    MakeTable(source, kSurvey, kSurveyRows);
    const std::string before = ReadFileBytes(source);
    long count = 10;
    ASSERT_EQ(Transform(source, dir.File("moved.tab"), kRw, kHw, count), 0) << mx::LastProblem();
    EXPECT_EQ(count, 12);  // adds the two records with a position
    EXPECT_FALSE(FileExists(dir.File("moved.tab")));
    ASSERT_TRUE(FileExists(dir.File("moved.dbf")));
    EXPECT_EQ(ReadFileBytes(source), before);

    WriteFileBytes(dir.File("check.py"), kCheckScript);
    const std::string out = RunCommand("/usr/bin/python3 " + dir.File("check.py") + " " + dir.File("moved.dbf") +
                                       " 3512345.67,5612345.89 0,0 3598765.43,5898765.12 2>&1");
    double r0, h0, r2, h2;
    Moved(3512345.67, 5612345.89, r0, h0);
    Moved(3598765.43, 5898765.12, r2, h2);
    const std::string expected = std::string("F NAME C 10 0\nF DATUM D 8 0\nF RW N 12 2\nF HW N 12 2\nF NR N 5 0\n") +
                                 "F OK L 1 0\n" +                                                     //
                                 "R   Brunnen |20240131|" + mx::FormatC("%12.2f|%12.2f", r0, h0) + "|    7|T\n" +  //
                                 "D ok\n" +                                                           //
                                 "R Leer      |        |       -1.00|       -1.00|*****|F\n" +         //
                                 "R Ende      |19991231|" + mx::FormatC("%12.2f|%12.2f", r2, h2) + "|   12|?\n" +
                                 "D ok\n";
    EXPECT_EQ(out, expected);
}

TEST(Dbf, IntegerFieldsReceiveRoundedValuesAndZeroForTheMarker) {
    TempDir dir;
    const std::string source = dir.File("int.dbf"), target = dir.File("out.dbf");
    MakeTable(source, {{"X", FTInteger, 9, 0}, {"Y", FTInteger, 9, 0}}, {{"3512345", "5612345"}, {"3512345", ""}});
    long count = 0;
    ASSERT_EQ(Transform(source, target, 0, 1, count), 0) << mx::LastProblem();
    EXPECT_EQ(count, 1);
    double r2, h2;
    Moved(3512345, 5612345, r2, h2);
    DBFHandle h = DBFOpen(target.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 0), static_cast<int>(r2 + 0.5));
    EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 1), static_cast<int>(h2 + 0.5));
    EXPECT_STREQ(DBFReadStringAttribute(h, 1, 0), "0");
    EXPECT_STREQ(DBFReadStringAttribute(h, 1, 1), "0");
    DBFClose(h);
}

// Numbers are written with a decimal point whatever locale the program runs under.
TEST(Dbf, WritesDecimalPointsUnderAGermanLocale) {
    TempDir dir;
    MakeTable(dir.File("s.dbf"), {{"X", FTDouble, 12, 2}, {"Y", FTDouble, 12, 2}}, {{"3512345.67", "5612345.89"}});
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    long count = 0;
    const int result = Transform(dir.File("s.dbf"), dir.File("t.dbf"), 0, 1, count);
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_EQ(result, 0) << mx::LastProblem();
    const std::string bytes = ReadFileBytes(dir.File("t.dbf"));
    EXPECT_EQ(bytes.find(','), std::string::npos);
    EXPECT_NE(bytes.find(".0"), std::string::npos);
}

TEST(Dbf, KeepsCodePageAndDeletedRecords) {
    TempDir dir;
    const std::string source = dir.File("cp.dbf");
    MakeTable(source, {{"TXT", FTString, 6, 0}, {"X", FTDouble, 11, 1}, {"Y", FTDouble, 11, 1}},
              {{"\xc3\xa4h", "3512345.6", "5612345.7"}, {"weg", "3512345.6", "5612345.7"}}, "UTF-8");
    DBFHandle h = DBFOpen(source.c_str(), "r+b");
    DBFMarkRecordDeleted(h, 1, 1);
    DBFClose(h);
    long count = 0;
    ASSERT_EQ(Transform(source, dir.File("out.dbf"), 0, 1, count), 0) << mx::LastProblem();
    EXPECT_EQ(ReadFileBytes(dir.File("out.cpg")), "UTF-8");
    h = DBFOpen(dir.File("out.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(DBFReadStringAttribute(h, 0, 0), "\xc3\xa4h");
    EXPECT_FALSE(DBFIsRecordDeleted(h, 0));
    EXPECT_TRUE(DBFIsRecordDeleted(h, 1));
    DBFClose(h);
}

TEST(Dbf, ProgressHasACoordinatePhaseAndACopyPhase) {
    TempDir dir;
    MakeTable(dir.File("s.dbf"), kSurvey, kSurveyRows);
    RecordingHost host;
    long count = 0;
    ASSERT_EQ(Transform(dir.File("s.dbf"), dir.File("t.dbf"), kRw, kHw, count, &host), 0) << mx::LastProblem();
    ASSERT_EQ(host.phases.size(), 2u);
    EXPECT_EQ(host.phases[0].title, "dBase-Datei");
    EXPECT_EQ(host.phases[0].message, "Transformieren...");
    EXPECT_EQ(host.phases[0].total, 3);
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(host.phases[1].title, "dBase-Datei");
    EXPECT_EQ(host.phases[1].message, "Restliche Felder kopieren...");
    EXPECT_EQ(host.phases[1].positions, (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(host.openPhases, 0);
}

TEST(Dbf, ProbeTakesTheFirstRecordWithBothCoordinates) {
    TempDir dir;
    const std::string path = dir.File("p.dbf");
    MakeTable(path, {{"ID", FTInteger, 4, 0}, {"R", FTDouble, 12, 2}, {"H", FTDouble, 12, 2}},
              {{"1", "", ""}, {"2", "2512345", ""}, {"3", "4512345.5", "5612345"}});
    int strip = 0;
    // Positions among the numeric fields: ID is 0, R is 1, H is 2.
    EXPECT_EQ(mx::ProbeDbf(path, 1, 2, strip), 0) << mx::LastProblem();
    EXPECT_EQ(strip, 4);
    EXPECT_EQ(mx::ProbeDbf(path, 1, 1, strip), 1);
    EXPECT_EQ(mx::ProbeDbf(path, 1, 3, strip), 1);
    MakeTable(path, {{"R", FTDouble, 12, 2}, {"H", FTDouble, 12, 2}}, {{"3512345", ""}});
    EXPECT_EQ(mx::ProbeDbf(path, 0, 1, strip), 1);
    EXPECT_NE(mx::LastProblem().find("no record has both coordinates"), std::string::npos);
}

TEST(Dbf, ListsIntegerDoubleAndDateFields) {
    TempDir dir;
    std::vector<std::string> names;
    MakeTable(dir.File("a.dbf"), {{"NAME", FTString, 10, 0}, {"X", FTDouble, 12, 2}, {"Y", FTInteger, 9, 0}},
              {{"a", "1", "2"}});
    ASSERT_TRUE(mx::ListDbfNumericFields(dir.File("a.dbf"), names));
    EXPECT_EQ(names, (std::vector<std::string>{"X", "Y"}));
    MakeTable(dir.File("b.dbf"), {{"DATUM", FTDate, 8, 0}, {"X", FTDouble, 12, 2}, {"Y", FTDouble, 12, 2}},
              {{"20240101", "1", "2"}});
    ASSERT_TRUE(mx::ListDbfNumericFields(dir.File("b.dbf"), names));
    EXPECT_EQ(names, (std::vector<std::string>{"DATUM", "X", "Y"}));  // a date field shifts the positions
    EXPECT_FALSE(mx::ListDbfNumericFields(dir.File("none.dbf"), names));
}

struct DbfFailure {
    const char* name;
    int fieldRechts, fieldHoch;
    const char* problem;
    bool targetCreated;
};

class DbfFailures : public ::testing::TestWithParam<DbfFailure> {};

// Damaged and unusable tables fail with a reason, never touch the source, and leave no
// target where nothing could be written.
TEST_P(DbfFailures, FailWithAReason) {
    const DbfFailure& c = GetParam();
    TempDir dir;
    const std::string source = dir.File("src.dbf"), target = dir.File("dst.dbf");
    const std::string name = c.name;
    if (name == "Empty") {
        WriteFileBytes(source, "");
    } else if (name == "Binary") {
        std::string junk;
        for (int i = 0; i < 4000; ++i) junk.push_back(static_cast<char>((i * 7919) % 251));
        WriteFileBytes(source, junk);
    } else if (name == "NoRecords") {
        MakeTable(source, kSurvey, {});
    } else {
        MakeTable(source, kSurvey, kSurveyRows);
        std::string bytes = ReadFileBytes(source);
        if (name == "Truncated") bytes.resize(bytes.size() - 30);
        if (name == "RecordsShorterThanFields") bytes[10] = 5, bytes[11] = 0;  // record length 5
        WriteFileBytes(source, bytes);
    }
    const std::string before = ReadFileBytes(source);
    long count = 0;
    EXPECT_EQ(Transform(source, target, c.fieldRechts, c.fieldHoch, count), 1);
    EXPECT_NE(mx::LastProblem().find(c.problem), std::string::npos) << mx::LastProblem();
    EXPECT_EQ(FileExists(target), c.targetCreated);
    EXPECT_EQ(ReadFileBytes(source), before);
    int strip = 0;
    if (!c.targetCreated) {
        EXPECT_EQ(mx::ProbeDbf(source, c.fieldRechts, c.fieldHoch, strip), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DbfFailures,
    ::testing::Values(DbfFailure{"SameField", kRw, kRw, "cannot be the same field", false},
                      DbfFailure{"NoSuchField", kRw, 4, "no numeric field at position 4 (Hochwert)", false},
                      DbfFailure{"NoRecords", kRw, kHw, "the table has no records", false},
                      DbfFailure{"Empty", kRw, kHw, "cannot be opened as a dBase table", false},
                      DbfFailure{"Binary", kRw, kHw, "", false},
                      DbfFailure{"RecordsShorterThanFields", kRw, kHw, "cannot be opened", false},
                      DbfFailure{"Truncated", kRw, kHw, "record 3 cannot be read", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Tables damaged anywhere in their header or first record: whatever the probe and the
// transformer make of them, they end, and the source stays as it was.
TEST(Dbf, DamagedTablesNeverTouchTheSource) {
    TempDir dir;
    const std::string source = dir.File("src.dbf"), target = dir.File("dst.dbf");
    MakeTable(source, kSurvey, kSurveyRows);
    const std::string good = ReadFileBytes(source);
    unsigned long long state = 7;
    for (int i = 0; i < 400; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::string bad = good;
        const size_t at = (state >> 33) % 260;
        bad[at] = static_cast<char>(state >> 13);
        if (i % 3 == 0) bad.resize(at);
        WriteFileBytes(source, bad);
        int strip = 0;
        long count = 0;
        mx::ProbeDbf(source, kRw, kHw, strip);
        if (Transform(source, target, kRw, kHw, count) != 0) {
            EXPECT_FALSE(mx::LastProblem().empty());
        }
        ASSERT_EQ(ReadFileBytes(source), bad) << i;
    }
}

TEST(Dbf, NewValueTooWideForItsFieldFails) {
    TempDir dir;
    MakeTable(dir.File("s.dbf"), {{"X", FTDouble, 10, 3}, {"Y", FTDouble, 12, 2}}, {{"351234.567", "5612345.89"}});
    long count = 0;
    // 351234.567 lies in strip 0; moved east it needs seven integer digits.
    mx::FormatParams p;
    p.dbfFieldRechts = 0;
    p.dbfFieldHoch = 1;
    EXPECT_EQ(mx::test::RunTransform(mx::TransformDbf, nullptr, dir.File("s.dbf"), dir.File("t.dbf"), 0.0, 3.0, count, p),
              1);
    EXPECT_NE(mx::LastProblem().find("does not fit the field X"), std::string::npos) << mx::LastProblem();
}

TEST(Dbf, ShapelibFileNames) {
    EXPECT_EQ(mx::DbfFilesWritten("/d/out.txt"), (std::vector<std::string>{"/d/out.dbf", "/d/out.cpg"}));
    EXPECT_EQ(mx::DbfFilesWritten("/d.x/out"), (std::vector<std::string>{"/d.x/out.dbf", "/d.x/out.cpg"}));
    EXPECT_EQ(mx::DbfFilesRead("a.b.DBF")[0], "a.b.dbf");
}

}  // namespace
