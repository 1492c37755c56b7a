/*
 * Tests the code that moves the two coordinate fields of a dBase table from one Gauss-Krueger
 * strip to another and carries the rest of the table along. Source tables are built in a temporary
 * directory, through shapelib (MakeTable) or byte by byte (RawTable, MakeFixture), and go through
 * the transformer alone (Transform) or through a whole run that also handles companion files
 * (RunDbf). Expected coordinates come from Moved and expected field texts from shapelib; dbfread
 * and PROJ give a second opinion where Python has them. Outcomes pass through Kept, after which
 * Reason returns the message, so Reason belongs right after the call it is about.
 */
#include <gtest/gtest.h>
#include <shapefil.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/geo/GkStripTransform.h"
#include "core/run/Formats.h"
#include "core/io/Problem.h"
#include "core/run/Run.h"
#include "formats/table/DbfTable.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::CommandOutput;
using mx::test::FileExists;
using mx::test::Kept;
using mx::test::ReadFileBytes;
using mx::test::Reason;
using mx::test::RecordingHost;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// One field of a table made through shapelib, in the terms of DBFAddField. Width counts the bytes
// in the record, including sign and decimal point, so 3512345.67 takes 10 of a width of 12.
struct Column {
    const char* name;
    DBFFieldType type;
    int width, decimals;
};

// Writes a table through shapelib. A value "" leaves the field blank, "<null>" writes
// shapelib's null value; dates and logicals are stored as given.
void MakeTable(const std::string& path, const std::vector<Column>& columns,
               const std::vector<std::vector<std::string>>& rows, const char* codePage = "LDID/87") {
    // The default "LDID/87" is stored as a language driver number in the table header. A name
    // without that prefix, such as "UTF-8", makes shapelib write a .cpg file beside the table,
    // which the code page test depends on.
    DBFHandle h = DBFCreateEx(path.c_str(), codePage);
    // A failing ASSERT returns from this helper but not from the test that called it, so the test
    // goes on and reports follow-up failures as well.
    ASSERT_NE(h, nullptr);
    for (const Column& c : columns) ASSERT_GE(DBFAddField(h, c.name, c.type, c.width, c.decimals), 0);
    // Shapelib appends a record when the index written equals the record count, so rows have to be
    // written in ascending order.
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            // A row needs at least as many values as there are columns; a shorter one would be
            // read past its end.
            const std::string& v = rows[r][c];
            const int ri = static_cast<int>(r), ci = static_cast<int>(c);
            // The order of these branches matters: the null marker and blank values are caught
            // before the conversion by type, where atoi and strtod would turn them into 0. Dates
            // and logicals go in as raw text because shapelib's typed writers would need another
            // form.
            if (v == "<null>") DBFWriteNULLAttribute(h, ri, ci);
            else if (v.empty() || columns[c].type == FTDate || columns[c].type == FTLogical)
                DBFWriteAttributeDirectly(h, ri, ci, const_cast<char*>(v.c_str()));
            else if (columns[c].type == FTString) DBFWriteStringAttribute(h, ri, ci, v.c_str());
            else if (columns[c].type == FTInteger) DBFWriteIntegerAttribute(h, ri, ci, std::atoi(v.c_str()));
            else DBFWriteDoubleAttribute(h, ri, ci, std::strtod(v.c_str(), nullptr));
        }
    }
    // Closing writes the buffered last record and the final header; before that the file on disk
    // is incomplete.
    DBFClose(h);
}

// Gives the expected position for a point moved from strip 3 to strip 4, whose central meridians
// are 3 * 3 = 9 and 4 * 3 = 12 degrees. TransformPoint takes no strip arguments and works with
// what InitStripTransform set up, so the two calls must stay in this order.
void Moved(double r, double h, double& r2, double& h2) {
    InitStripTransform(9.0, 12.0, mx::kBesselA, mx::kBesselB);
    TransformPoint(r, h, r2, h2);
}

// Runs the transformer alone from meridian 9 to meridian 12, without the checks and companion
// copies of RunDbf. The field numbers count numeric and date fields only, from 0. The tests read 0
// as success and 1 as failure, and count is increased by the records moved rather than set.
mx::Outcome Transform(const std::string& source, const std::string& target, int fr, int fh, long& count,
                      mx::ProgressSink* owner = nullptr) {
    mx::DbfParams p;
    p.dbfFieldRechts = fr;
    p.dbfFieldHoch = fh;
    return Kept(mx::test::RunTransform(mx::TransformDbf, owner, source, target, 9.0, 12.0, count, p));
}

// A whole run as the program makes it, strip 3 to 4: the checks, the transformer, the
// companion copies.
mx::RunResult RunDbf(const std::string& source, const std::string& target, int fr, int fh, RecordingHost& host) {
    // Registration comes first so that ExecuteRun can find the transformer for the file type in
    // the request.
    mx::RegisterAllFormats();
    mx::RunRequest r;
    r.fileType = mx::kFileDbf;
    r.source = source;
    r.target = target;
    r.stripFrom = 3;
    r.stripTo = 4;
    r.params = mx::DbfParams{fr, fh};
    mx::RunResult result = mx::ExecuteRun(r, host);
    Kept(result.problem);  // for Reason()
    return result;
}


// Positions among the numeric fields of kSurvey: DATUM 0, RW 1, HW 2, NR 3.
constexpr int kRw = 1, kHw = 2;

// A record is 1 + 10 + 8 + 12 + 12 + 5 + 1 = 49 bytes, the first being the deletion flag, and the
// header is 32 + 6 * 32 + 1 = 225 bytes. The truncation and damage tests rely on these sizes, so a
// change of columns means checking their offsets too.
const std::vector<Column> kSurvey = {{"NAME", FTString, 10, 0}, {"DATUM", FTDate, 8, 0},  {"RW", FTDouble, 12, 2},
                                     {"HW", FTDouble, 12, 2},   {"NR", FTInteger, 5, 0}, {"OK", FTLogical, 1, 0}};
// The first name has leading blanks that must survive the copy. The middle row has a Rechtswert
// but no Hochwert, so it must get the marker in both fields instead of half a position.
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

// Transforms the survey table and compares what dbfread prints with a text put together here. The
// raw field bytes are printed, so padding counts: a 12-wide marker shows as seven blanks and
// -1.00, and the null number as five asterisks.
TEST(Dbf, IndependentReaderSeesTheFieldsTheRecordsAndTheMovedCoordinates) {
    if (access("/usr/bin/python3", X_OK) != 0 ||
        CommandOutput("/usr/bin/python3 -c 'import dbfread, osgeo.osr; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-dbfread or python3-gdal missing";
    // Each test works in its own TempDir, so the fixed file names below do not collide between
    // tests.
    TempDir dir;
    const std::string source = dir.File("survey.dbf");
    MakeTable(source, kSurvey, kSurveyRows);
    const std::string before = ReadFileBytes(source);
    // Starting at 10 instead of 0 shows whether the transformer adds to the caller's count or
    // overwrites it.
    long count = 10;
    // The target is asked for with the extension .tab on purpose: the table must appear as
    // moved.dbf, and nothing may be created under the name given.
    ASSERT_EQ(Transform(source, dir.File("moved.tab"), kRw, kHw, count), 0) << Reason();
    EXPECT_EQ(count, 12);  // adds the two records with a position
    EXPECT_FALSE(FileExists(dir.File("moved.tab")));
    ASSERT_TRUE(FileExists(dir.File("moved.dbf")));
    EXPECT_EQ(ReadFileBytes(source), before);

    WriteFileBytes(dir.File("check.py"), kCheckScript);
    // The script gets one coordinate pair per record, in table order. The pair 0,0 stands for the
    // record without a position, for which the script skips the comparison with PROJ. Standard
    // error is merged in so that a Python failure shows up in the compared text.
    const std::string out = CommandOutput("/usr/bin/python3 " + dir.File("check.py") + " " + dir.File("moved.dbf") +
                                       " 3512345.67,5612345.89 0,0 3598765.43,5898765.12 2>&1");
    // The expected text uses the program's own transformation at two decimals, while the "D ok"
    // lines come from PROJ with a tolerance of 0.006, which is half a unit of the last decimal
    // (0.005) plus a little slack.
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

// Fields with no decimals and fewer than 10 digits are integer fields to shapelib, and coordinates
// in them are rounded to whole metres.
TEST(Dbf, IntegerFieldsReceiveRoundedValuesAndZeroForTheMarker) {
    TempDir dir;
    const std::string source = dir.File("int.dbf"), target = dir.File("out.dbf");
    MakeTable(source, {{"X", FTInteger, 9, 0}, {"Y", FTInteger, 9, 0}}, {{"3512345", "5612345"}, {"3512345", ""}});
    long count = 0;
    ASSERT_EQ(Transform(source, target, 0, 1, count), 0) << Reason();
    EXPECT_EQ(count, 1);
    double r2, h2;
    Moved(3512345, 5612345, r2, h2);
    DBFHandle h = DBFOpen(target.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    // Adding 0.5 and cutting off the fraction rounds a positive number to the nearest integer:
    // 4299999.6 gives 4300000.
    EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 0), static_cast<int>(r2 + 0.5));
    EXPECT_EQ(DBFReadIntegerAttribute(h, 0, 1), static_cast<int>(h2 + 0.5));
    // The marker -1 follows the same rule, as -1 + 0.5 = -0.5 is cut to 0. An integer field
    // therefore shows 0 where a field with decimals shows -1.00.
    EXPECT_STREQ(DBFReadStringAttribute(h, 1, 0), "0");
    EXPECT_STREQ(DBFReadStringAttribute(h, 1, 1), "0");
    DBFClose(h);
}

// Numbers are written with a decimal point whatever locale the program runs under.
TEST(Dbf, WritesDecimalPointsUnderAGermanLocale) {
    TempDir dir;
    // The table has to be made before the locale changes, because MakeTable reads its numbers with
    // strtod, which under a German locale would stop at the decimal point.
    MakeTable(dir.File("s.dbf"), {{"X", FTDouble, 12, 2}, {"Y", FTDouble, 12, 2}}, {{"3512345.67", "5612345.89"}});
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied into a string before the locale is switched.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    long count = 0;
    const mx::Outcome result = Transform(dir.File("s.dbf"), dir.File("t.dbf"), 0, 1, count);
    // The locale belongs to the whole process. It is put back before the first ASSERT, since a
    // failing one would leave the test and hand the German locale to the tests after it.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_EQ(result, 0) << Reason();
    const std::string bytes = ReadFileBytes(dir.File("t.dbf"));
    EXPECT_EQ(bytes.find(','), std::string::npos);
    // This search needs a moved value whose first decimal is 0. Other input coordinates could make
    // it fail even though the point is written correctly.
    EXPECT_NE(bytes.find(".0"), std::string::npos);
}

TEST(Dbf, KeepsCodePageAndDeletedRecords) {
    TempDir dir;
    const std::string source = dir.File("cp.dbf");
    // The text is "\xc3\xa4h", three bytes for two characters in UTF-8, in a field of 6 bytes.
    // Both records have a full position; they differ in the deletion mark set below.
    MakeTable(source, {{"TXT", FTString, 6, 0}, {"X", FTDouble, 11, 1}, {"Y", FTDouble, 11, 1}},
              {{"\xc3\xa4h", "3512345.6", "5612345.7"}, {"weg", "3512345.6", "5612345.7"}}, "UTF-8");
    // Shapelib sets the deletion mark in an existing table, so the table is opened again for
    // update. Record numbers start at 0 here: the call marks the second record.
    DBFHandle h = DBFOpen(source.c_str(), "r+b");
    DBFMarkRecordDeleted(h, 1, 1);
    DBFClose(h);
    // The code page file is a companion that the run copies after the table.
    RecordingHost host;
    // Transform would not do here: the copying of the .cpg file belongs to the run, not to the
    // transformer.
    ASSERT_EQ(RunDbf(source, dir.File("out.dbf"), 0, 1, host).status, mx::RunStatus::Done) << Reason();
    EXPECT_EQ(ReadFileBytes(dir.File("out.cpg")), "UTF-8");
    h = DBFOpen(dir.File("out.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(DBFReadStringAttribute(h, 0, 0), "\xc3\xa4h");
    EXPECT_FALSE(DBFIsRecordDeleted(h, 0));
    EXPECT_TRUE(DBFIsRecordDeleted(h, 1));
    DBFClose(h);
}

// One pass copies each block of records with its coordinates patched: there is no
// second pass over the other fields.
TEST(Dbf, ProgressHasOnePhaseOverTheRecords) {
    TempDir dir;
    MakeTable(dir.File("s.dbf"), kSurvey, kSurveyRows);
    RecordingHost host;
    long count = 0;
    // The recording host is passed as the progress sink, so what the transformer reports can be
    // read back from it afterwards.
    ASSERT_EQ(Transform(dir.File("s.dbf"), dir.File("t.dbf"), kRw, kHw, count, &host), 0) << Reason();
    ASSERT_EQ(host.phases.size(), 1u);
    EXPECT_EQ(host.phases[0].title, "dBase file");
    EXPECT_EQ(host.phases[0].message, "Transforming...");
    EXPECT_EQ(host.phases[0].total, 3);
    // The positions are 0-based record numbers, so the last one is 2 for a total of 3.
    EXPECT_EQ(host.phases[0].positions, (std::vector<long>{0, 1, 2}));
    EXPECT_TRUE(host.phases[0].ended);
    // Counts the phases begun but not ended. It must be back at 0, or a progress window would stay
    // open after the run.
    EXPECT_EQ(host.openPhases, 0);
}

// The probe tells the source strip from the leading digit of a Rechtswert. Record 2 has only a
// Rechtswert, and taking it would give strip 2; record 3 is complete, and its 4512345.5 gives
// strip 4.
TEST(Dbf, ProbeTakesTheFirstRecordWithBothCoordinates) {
    TempDir dir;
    const std::string path = dir.File("p.dbf");
    MakeTable(path, {{"ID", FTInteger, 4, 0}, {"R", FTDouble, 12, 2}, {"H", FTDouble, 12, 2}},
              {{"1", "", ""}, {"2", "2512345", ""}, {"3", "4512345.5", "5612345"}});
    int strip = 0;
    // Positions among the numeric fields: ID is 0, R is 1, H is 2.
    EXPECT_EQ(Kept(mx::ProbeDbf(path, 1, 2, strip)), 0) << Reason();
    EXPECT_EQ(strip, 4);
    // The same field twice and a position past the last numeric field (0 to 2 exist) are errors
    // here just as they are for the transformer.
    EXPECT_EQ(Kept(mx::ProbeDbf(path, 1, 1, strip)), 1);
    EXPECT_EQ(Kept(mx::ProbeDbf(path, 1, 3, strip)), 1);
    // Writes a new table over the old one, this time with no complete record at all.
    MakeTable(path, {{"R", FTDouble, 12, 2}, {"H", FTDouble, 12, 2}}, {{"3512345", ""}});
    EXPECT_EQ(Kept(mx::ProbeDbf(path, 0, 1, strip)), 1);
    EXPECT_NE(Reason().find("no record has both coordinates"), std::string::npos);
}

// The positions passed as field numbers are indexes into this list, so its content and order
// decide which fields get transformed. Character fields are left out, whereas date fields take up
// a position.
TEST(Dbf, ListsIntegerDoubleAndDateFields) {
    TempDir dir;
    std::vector<std::string> names;
    MakeTable(dir.File("a.dbf"), {{"NAME", FTString, 10, 0}, {"X", FTDouble, 12, 2}, {"Y", FTInteger, 9, 0}},
              {{"a", "1", "2"}});
    ASSERT_TRUE(mx::ListDbfNumericFields(dir.File("a.dbf"), names));
    EXPECT_EQ(names, (std::vector<std::string>{"X", "Y"}));
    MakeTable(dir.File("b.dbf"), {{"DATUM", FTDate, 8, 0}, {"X", FTDouble, 12, 2}, {"Y", FTDouble, 12, 2}},
              {{"20240101", "1", "2"}});
    // The vector still holds X and Y from the first table. The exact comparison below shows that a
    // call replaces the list and does not append to it.
    ASSERT_TRUE(mx::ListDbfNumericFields(dir.File("b.dbf"), names));
    EXPECT_EQ(names, (std::vector<std::string>{"DATUM", "X", "Y"}));  // a date field shifts the positions
    EXPECT_FALSE(mx::ListDbfNumericFields(dir.File("none.dbf"), names));
}

// One list of field names with the positions that should be proposed for Rechtswert and Hochwert,
// counted from 0 within that list.
struct ProposalCase {
    std::vector<std::string> names;  // the numeric fields, in table order
    int rechts, hoch;
};

class DbfFieldProposal : public ::testing::TestWithParam<ProposalCase> {};

TEST_P(DbfFieldProposal, TakesFieldsNamedLikeCoordinatesBeforeTheFirstTwo) {
    // The start value 7 lies outside every list of the cases, so a result the function failed to
    // set cannot pass for a proposal.
    int rechts = 7, hoch = 7;
    // The call succeeds for any list of two or more names in the cases: without a recognised pair
    // it falls back on positions 0 and 1, so true does not mean that the names were recognised.
    EXPECT_TRUE(mx::ProposeDbfCoordinateFields(GetParam().names, rechts, hoch));
    EXPECT_EQ(rechts, GetParam().rechts);
    EXPECT_EQ(hoch, GetParam().hoch);
}

// The cases fix the order of preference. With X, Y, RW and HW present the answer is 2 and 3, so
// the RW/HW pair wins although X/Y comes first in the table. NR, RW, HOEHE gives 0 and 1: RW has
// no partner, and the fallback ignores it.
INSTANTIATE_TEST_SUITE_P(
    Dbf, DbfFieldProposal,
    ::testing::Values(ProposalCase{{"NR", "RW", "HW"}, 1, 2},                     // not NR and RW
                      ProposalCase{{"HW", "RW"}, 1, 0},                           // order of the table does not matter
                      ProposalCase{{"NR", "hoch", "Rechts"}, 2, 1},               // any letter case
                      ProposalCase{{"ID", "RECHTSWERT", "HOCHWERT", "Z"}, 1, 2},
                      ProposalCase{{"Z", "y", "x"}, 2, 1},
                      ProposalCase{{"ID", "EAST", "NORTH"}, 1, 2},
                      ProposalCase{{"ID", "Easting", "Northing"}, 1, 2},
                      ProposalCase{{"ID", "E", "N"}, 1, 2},
                      ProposalCase{{"RW  ", "HW  "}, 0, 1},                       // blanks of a padded name
                      ProposalCase{{"X", "Y", "RW", "HW"}, 2, 3},                 // RW/HW before X/Y
                      ProposalCase{{"NR", "RW", "HOEHE"}, 0, 1},                  // half a pair is no pair
                      ProposalCase{{"A", "B", "C"}, 0, 1},
                      ProposalCase{{"RWERT", "HWERT"}, 0, 1}));

// With a single field there is no pair to fall back on. Both results are then set to -1, which is
// not a valid position, instead of keeping the caller's values.
TEST(Dbf, NoProposalForFewerThanTwoFields) {
    int rechts = 3, hoch = 3;
    EXPECT_FALSE(mx::ProposeDbfCoordinateFields({"RW"}, rechts, hoch));
    EXPECT_EQ(rechts, -1);
    EXPECT_EQ(hoch, -1);
}

// One way for a table or a choice of fields to be unusable. The name is also the switch by which
// the test picks the damage, so renaming a case without changing the test turns it into the
// undamaged survey table.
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
        // A fixed arithmetic pattern gives the same bytes in every run: 0, then 7919 % 251 = 138,
        // and so on. The largest product, 3999 * 7919, still fits an int.
        for (int i = 0; i < 4000; ++i) junk.push_back(static_cast<char>((i * 7919) % 251));
        WriteFileBytes(source, junk);
    } else if (name == "NoRecords") {
        MakeTable(source, kSurvey, {});
    } else {
        MakeTable(source, kSurvey, kSurveyRows);
        std::string bytes = ReadFileBytes(source);
        // A record is 49 bytes long, so taking 30 off the end cuts into record 3 and leaves
        // records 1 and 2 whole. This is why the expected message names record 3.
        if (name == "Truncated") bytes.resize(bytes.size() - 30);
        // Bytes 10 and 11 hold the record length with the low byte first. The fields need 49
        // bytes, so a length of 5 contradicts the descriptors.
        if (name == "RecordsShorterThanFields") bytes[10] = 5, bytes[11] = 0;  // record length 5
        WriteFileBytes(source, bytes);
    }
    // Read back after the damage, so that the later comparison is with the file the transformer
    // was given.
    const std::string before = ReadFileBytes(source);
    long count = 0;
    EXPECT_EQ(Transform(source, target, c.fieldRechts, c.fieldHoch, count), 1);
    EXPECT_NE(Reason().find(c.problem), std::string::npos) << Reason();
    EXPECT_EQ(FileExists(target), c.targetCreated);
    EXPECT_EQ(ReadFileBytes(source), before);
    int strip = 0;
    if (!c.targetCreated) {
        // The probe runs before a transformation to suggest the strip, so it has to refuse the
        // same tables and must not return a strip read from damaged data.
        EXPECT_EQ(Kept(mx::ProbeDbf(source, c.fieldRechts, c.fieldHoch, strip)), 1);
    }
}

// The last argument turns the name of a case into part of the test name. GoogleTest accepts
// letters, digits and underscores there and wants each name once.
INSTANTIATE_TEST_SUITE_P(
    Table, DbfFailures,
    ::testing::Values(DbfFailure{"SameField", kRw, kRw, "cannot be the same field", false},
                      DbfFailure{"NoSuchField", kRw, 4, "no numeric field at position 4 (Hochwert)", false},
                      DbfFailure{"NoRecords", kRw, kHw, "the table has no records", false},
                      DbfFailure{"Empty", kRw, kHw, "cannot be opened as a dBase table", false},
                      DbfFailure{"Binary", kRw, kHw, "", false},
                      DbfFailure{"RecordsShorterThanFields", kRw, kHw, "cannot be opened", false},
                      DbfFailure{"Truncated", kRw, kHw, "record 3 cannot be read", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Tables damaged anywhere in their header or first record: whatever the probe and the
// transformer make of them, they end, and the source stays as it was.
TEST(Dbf, DamagedTablesNeverTouchTheSource) {
    TempDir dir;
    const std::string source = dir.File("src.dbf"), target = dir.File("dst.dbf");
    MakeTable(source, kSurvey, kSurveyRows);
    const std::string good = ReadFileBytes(source);
    // A fixed start value makes the 400 damaged tables the same in every run, so the index printed
    // on failure identifies the table. The unsigned multiplication wraps modulo 2^64, which is
    // well defined.
    unsigned long long state = 7;
    for (int i = 0; i < 400; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::string bad = good;
        // The upper bits are used because the low bits of such a generator repeat after a short
        // cycle. Offsets run from 0 to 259: the 225 header bytes and the first 35 bytes of record
        // 1.
        const size_t at = (state >> 33) % 260;
        bad[at] = static_cast<char>(state >> 13);
        // Every third table is cut off at the chosen offset instead, which also removes the byte
        // just changed. An offset of 0 leaves an empty file.
        if (i % 3 == 0) bad.resize(at);
        WriteFileBytes(source, bad);
        int strip = 0;
        long count = 0;
        Kept(mx::ProbeDbf(source, kRw, kHw, strip));
        // Either outcome is accepted, since a changed byte may be harmless, for instance in a
        // name. A failure must come with a message, though.
        if (Transform(source, target, kRw, kHw, count) != 0) {
            EXPECT_FALSE(Reason().empty());
        }
        ASSERT_EQ(ReadFileBytes(source), bad) << i;
    }
}

// The source value fills its field of 10 completely. The moved value needs 7 digits, the point and
// 3 decimals, 11 characters in all, so it must be refused rather than cut or written over the next
// field.
TEST(Dbf, NewValueTooWideForItsFieldFails) {
    TempDir dir;
    MakeTable(dir.File("s.dbf"), {{"X", FTDouble, 10, 3}, {"Y", FTDouble, 12, 2}}, {{"351234.567", "5612345.89"}});
    long count = 0;
    // The UTM easting 351234.567 becomes a Rechtswert of seven integer digits.
    mx::DbfParams p;
    p.dbfFieldRechts = 0;
    p.dbfFieldHoch = 1;
    // Transform goes from strip to strip only; RunBetween takes the coordinate systems themselves,
    // here UTM zone 32 to strip 3.
    EXPECT_EQ(Kept(mx::test::RunBetween(mx::TransformDbf, dir.File("s.dbf"), dir.File("t.dbf"), mx::CoordSystem::Utm(32),
                                        mx::CoordSystem::Gk(3), count, p)),
              1);
    EXPECT_NE(Reason().find("does not fit the field X"), std::string::npos) << Reason();
}

// The extension is what follows the last dot of the file name, not of the path: "/d.x/out" has a
// dot in its directory and still becomes "/d.x/out.dbf". In "a.b.DBF" only the last part is
// replaced, by the lower-case extension.
TEST(Dbf, ShapelibFileNames) {
    EXPECT_EQ(mx::DbfFilesWritten("/d/out.txt"), (std::vector<std::string>{"/d/out.dbf", "/d/out.cpg"}));
    EXPECT_EQ(mx::DbfFilesWritten("/d.x/out"), (std::vector<std::string>{"/d.x/out.dbf", "/d.x/out.cpg"}));
    EXPECT_EQ(mx::DbfFilesRead("a.b.DBF")[0], "a.b.dbf");
}

// ---------------------------------------------------------------------------------
// Tables written byte by byte as the programs of each dBase version write them.

struct RawField {
    std::string name;
    char type;
    int width, decimals;
};

// Low byte first, as dBase headers store numbers: 60000 is 0xEA60 and becomes 60 EA. The braces
// build the string from single characters, so zero bytes are kept.
std::string Le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(unsigned v) { return Le16(static_cast<int>(v & 0xFFFF)) + Le16(static_cast<int>(v >> 16)); }
// High byte first, as FoxPro memo files store their numbers: 64 becomes 00 00 00 40.
std::string Be32(unsigned v) { std::string s = Le32(v); return {s[3], s[2], s[1], s[0]}; }

// A dBase table held as parts and joined by Bytes. The lengths are computed from the fields when
// asked for, so fields and block can be changed until the file is written, but records already
// added keep the layout they were built with.
struct RawTable {
    unsigned char version = 0x03;
    std::vector<RawField> fields;
    std::vector<std::string> records;  // deletion flag and field bytes
    std::string block;                 // FoxPro's block after the descriptors' end mark
    bool foxDescriptors = false;       // field displacement and flags as Visual FoxPro writes them

    // Offset of a field within a record. It starts at 1 because the deletion flag comes first:
    // with widths 12, 12, 12 the fields begin at 1, 13 and 25.
    size_t Offset(size_t field) const {
        size_t o = 1;
        for (size_t i = 0; i < field; ++i) o += static_cast<size_t>(fields[i].width);
        return o;
    }
    // The offset one past the last field is the length of the whole record, deletion flag
    // included.
    size_t RecordLength() const { return Offset(fields.size()); }
    // 32 bytes of file header, 32 for each field, one end mark and FoxPro's block if there is one.
    // Seven fields without a block give 32 + 224 + 1 = 257.
    size_t HeaderLength() const { return 32 + 32 * fields.size() + 1 + block.size(); }
    size_t Field(const std::string& name) const {
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name == name) return i;
        // An unknown name marks the test as failed but lets it go on with field 0, because a
        // method that returns a value cannot use a fatal assertion.
        ADD_FAILURE() << "no field " << name;
        return 0;
    }

    // A record from one text per field: character fields left-aligned, the others
    // right-aligned; a text of the field's full width (binary fields) is taken whole.
    void Add(bool deleted, const std::vector<std::string>& values) {
        std::string r(1, deleted ? '*' : ' ');
        for (size_t i = 0; i < fields.size(); ++i) {
            const size_t w = static_cast<size_t>(fields[i].width);
            std::string v = values[i];
            // A text wider than its field would shift the fields after it, so it is reported here,
            // where the cause is visible, and not later as a difference in the target. The caller
            // must supply one value per field.
            EXPECT_LE(v.size(), w) << fields[i].name;
            if (v.size() < w) v = fields[i].type == 'C' ? v + std::string(w - v.size(), ' ')
                                                        : std::string(w - v.size(), ' ') + v;
            r += v;
        }
        records.push_back(r);
    }

    // Joins header, descriptors, end mark, block and records into the file's bytes. The pieces
    // before the descriptors must add up to 32: 1 + 3 + 4 + 2 + 2 + 20. The tests that damage a
    // header count on the record count at 4, the header length at 8 and the record length at 10.
    std::string Bytes() const {
        std::string b;
        b += static_cast<char>(version);
        b += "\x7c\x0b\x0f";  // last update 2024-11-15
        b += Le32(static_cast<unsigned>(records.size()));
        b += Le16(static_cast<int>(HeaderLength()));
        b += Le16(static_cast<int>(RecordLength()));
        // These 20 bytes are bytes 12 to 31 of the file, so index 16 is byte 28 and index 17 is
        // byte 29.
        std::string reserved(20, '\0');
        reserved[16] = '\x01';  // production index flag (FoxPro: table flags)
        reserved[17] = '\x57';  // language driver: Windows ANSI
        b += reserved;
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string d(32, '\0');
            // Replacing as many bytes as the name has keeps the descriptor at 32 bytes. A name may
            // take up to 11 bytes, since the type letter follows at byte 11; a full 11-byte name
            // has no zero after it.
            d.replace(0, fields[i].name.size(), fields[i].name);
            d[11] = fields[i].type;
            if (foxDescriptors) {
                d.replace(12, 4, Le32(static_cast<unsigned>(Offset(i))));
                d[18] = fields[i].type == '0' ? '\x05' : '\x00';
            }
            // Width and decimals have one byte each. A character field wider than 255 needs both
            // of them, as the test of the wide field shows.
            d[16] = static_cast<char>(fields[i].width);
            d[17] = static_cast<char>(fields[i].decimals);
            b += d;
        }
        b += '\x0d';
        b += block;
        for (const std::string& r : records) b += r;
        b += '\x1a';
        return b;
    }
};

// Memo files: the text of memo k (1-based) and the block number it got.
enum class Memo { None, Dbt3, Dbt4, Fpt };

// A memo file ready to be written, with the block number of each text in the order given. The
// table's memo fields must hold exactly these numbers.
struct MemoFile {
    std::string bytes;
    std::vector<unsigned> blocks;
};

// Lays the texts out in whole blocks after a 512-byte header. Numbers count blocks from the start
// of the file, so the first text is at block 512 / 512 = 1 in a .dbt file but at 512 / 64 = 8 in
// an .fpt file.
MemoFile MakeMemo(Memo kind, const std::vector<std::string>& texts) {
    MemoFile m;
    if (kind == Memo::None) return m;
    const size_t size = kind == Memo::Fpt ? 64 : 512;
    m.bytes.assign(512, '\0');  // the header block(s)
    for (const std::string& t : texts) {
        std::string block;
        if (kind == Memo::Dbt3) block = t + "\x1a\x1a";
        // The length 4 is given because the marker contains a zero byte, at which a plain C string
        // would end. The size that follows counts its own 8 header bytes as well, unlike FoxPro's
        // below.
        if (kind == Memo::Dbt4) block = std::string("\xff\xff\x08\x00", 4) + Le32(static_cast<unsigned>(t.size() + 8)) + t;
        if (kind == Memo::Fpt) block = Be32(1) + Be32(static_cast<unsigned>(t.size())) + t;
        // Rounds up to full blocks: a 32-byte text with FoxPro's 8-byte head makes 40, and (40 +
        // 63) / 64 * 64 = 64.
        block.resize((block.size() + size - 1) / size * size, '\0');
        // The number is taken before the block is appended, so it is the block where this text
        // begins.
        m.blocks.push_back(static_cast<unsigned>(m.bytes.size() / size));
        m.bytes += block;
    }
    // The header records the next free block. After three short texts that is 4 in a .dbt file and
    // 11 in an .fpt file.
    const unsigned next = static_cast<unsigned>(m.bytes.size() / size);
    if (kind == Memo::Fpt) {
        m.bytes.replace(0, 4, Be32(next));
        // The block size of 64 as a 16-bit number, high byte first, built from characters because
        // its first byte is zero.
        m.bytes.replace(6, 2, std::string{'\0', '\x40'});
    } else {
        m.bytes.replace(0, 4, Le32(next));
        if (kind == Memo::Dbt4) m.bytes.replace(20, 2, Le16(512));
    }
    return m;
}

// One dBase dialect to be written by MakeFixture. The extension is given with its letter case as
// the source file has it, which varies between the cases.
struct VersionCase {
    const char* name;
    unsigned char version;
    Memo memo;
    const char* memoExtension;
    char coordinateType;  // 'N' or 'F'
    int width, decimals;  // of the coordinate fields
    bool visualFoxPro;    // binary fields, the 263-byte block, a four-byte memo field
};

// A table with its memo file and the coordinates as the text the table holds. Expected values must
// start from that text: with one decimal 3512345.678 is stored as 3512345.7, and moving the
// original number would give another result.
struct Fixture {
    RawTable table;
    MemoFile memo;
    std::vector<std::pair<std::string, std::string>> coordinates;  // RW, HW text per record
};

const std::vector<std::string> kMemoTexts = {"Erster Brunnen\r\nzwei Zeilen, \xe4\xf6\xfc", "gel\xf6scht", "Letzter"};

// NAME C, RW, HW, DATUM D, OK L, WERT F and, where the version has them, the memo and
// FoxPro's binary fields. Record 2 is deleted, record 3 has an empty Rechtswert.
Fixture MakeFixture(const VersionCase& v) {
    Fixture f;
    RawTable& t = f.table;
    t.version = v.version;
    // RW and HW are the first two numeric fields, so the tests that use this fixture pass the
    // positions 0 and 1.
    t.fields = {{"NAME", 'C', 12, 0},   {"RW", v.coordinateType, v.width, v.decimals},
                {"HW", v.coordinateType, v.width, v.decimals}, {"DATUM", 'D', 8, 0},
                {"OK", 'L', 1, 0},      {"WERT", 'F', 10, 3}};
    if (v.memo != Memo::None) t.fields.push_back({"NOTIZ", 'M', v.visualFoxPro ? 4 : 10, 0});
    if (v.visualFoxPro) {
        t.fields.push_back({"ANZAHL", 'I', 4, 0});
        t.fields.push_back({"GEWICHT", 'B', 8, 4});
        t.fields.push_back({"_NullFlags", '0', 1, 0});
        t.foxDescriptors = true;
        // The path takes 19 bytes, and the zeros fill the block up to its 263.
        t.block = std::string("..\\gis\\kataster.dbc") + std::string(263 - 19, '\0');
    }
    f.memo = MakeMemo(v.memo, kMemoTexts);
    // A coordinate of 0 stands for none and gives an empty text, which Add turns into blanks.
    auto coordinate = [&](double value) {
        return value == 0 ? std::string() : mx::FormatC("%.*f", v.decimals, value);
    };
    const double rw[] = {3512345.678, 3512000.25, 0, 3598765.432};
    const double hw[] = {5612345.891, 5612000.75, 5612345.5, 5898765.124};
    const char* names[] = {"  Brunnen", "Alt", "Leer", "Ende"};
    const char* dates[] = {"20240131", "19991231", "", "20000229"};
    int memo = 0;
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> values = {names[i], coordinate(rw[i]), coordinate(hw[i]), dates[i], i == 2 ? "?" : "T",
                                           i == 1 ? "" : mx::FormatC("%.3f", -12.5 * i)};
        if (v.memo != Memo::None) {
            // Record 3 refers to block 0, meaning no memo, and does not use up a text. Records 1,
            // 2 and 4 thus get the three texts in order.
            const unsigned block = i == 2 ? 0 : f.memo.blocks[static_cast<size_t>(memo++)];
            // Visual FoxPro stores the block number as four binary bytes, the older versions as
            // digits aligned to the right in a field of 10.
            if (v.visualFoxPro) values.push_back(Le32(block));
            else values.push_back(block == 0 ? "" : std::to_string(block));
        }
        if (v.visualFoxPro) {
            // Gives negative binary numbers: for the second record -7 becomes F9 FF FF FF. Such
            // bytes must be copied as they are and not treated as text.
            values.push_back(Le32(static_cast<unsigned>(-7 * i)));
            double weight = 0.1 * i - 2.75;
            std::string raw(8, '\0');
            std::memcpy(&raw[0], &weight, 8);
            values.push_back(raw);
            values.push_back(std::string(1, '\0'));
        }
        t.Add(i == 1, values);
        // Stores the coordinate texts before padding, and for the deleted record too, so that the
        // index here equals the record's index in the table.
        f.coordinates.emplace_back(values[1], values[2]);
    }
    return f;
}

// The text shapelib itself writes for a value into a numeric field of this kind: an
// independent check of the formatting.
std::string ShapelibFieldText(char code, int width, int decimals, double value) {
    // A one-field, one-record table is made for each value, so the text depends on nothing but the
    // width, the decimals and the value.
    TempDir dir;
    DBFHandle h = DBFCreate(dir.File("o.dbf").c_str());
    // Follows shapelib's own rule for numeric fields: decimals or a width of 10 and more mean a
    // double, anything else an integer. A field 9 wide without decimals is rounded to an integer,
    // and the marker -1 becomes 0.
    const DBFFieldType type = code == 'D' ? FTDate : (decimals > 0 || width >= 10) ? FTDouble : FTInteger;
    EXPECT_GE(DBFAddField(h, "V", type, width, decimals), 0);
    if (type == FTDouble) DBFWriteDoubleAttribute(h, 0, 0, value);
    else DBFWriteIntegerAttribute(h, 0, 0, static_cast<int>(value + 0.5));
    // The tuple begins with the deletion flag, hence the + 1. It belongs to the open handle, so
    // the text has to be copied before DBFClose.
    const std::string text(DBFReadTuple(h, 0) + 1, static_cast<size_t>(width));
    DBFClose(h);
    return text;
}

// Checks for the interpreter first, then imports both modules and expects the printed 1, so an
// installed Python without the modules counts as no reader.
bool HavePythonReaders() {
    return access("/usr/bin/python3", X_OK) == 0 &&
           CommandOutput("/usr/bin/python3 -c 'import dbfread, osgeo.osr; print(1)' 2>/dev/null") == "1\n";
}

// dbfread reads the source and the target (memos included) and compares them record by
// record; PROJ moves the source coordinates for comparison at the field's precision.
const char* const kCompareScript = R"(
import sys, dbfread
from osgeo import osr
src = dbfread.DBF(sys.argv[1], encoding='cp1252', load=True)
dst = dbfread.DBF(sys.argv[2], encoding='cp1252', load=True)
gk = lambda lon0, x0: '+proj=tmerc +lat_0=0 +lon_0=%d +k=1 +x_0=%d +y_0=0 +ellps=bessel +units=m +no_defs' % (lon0, x0)
s, d = osr.SpatialReference(), osr.SpatialReference()
s.ImportFromProj4(gk(9, 3500000)); d.ImportFromProj4(gk(12, 4500000))
ct = osr.CoordinateTransformation(s, d)
dec = {f.name: f.decimal_count for f in dst.fields}
moved = 0
for a, b in list(zip(src.records, dst.records)) + list(zip(src.deleted, dst.deleted)):
    for k in a:
        if k not in ('RW', 'HW') and a[k] != b[k]:
            print('differs', k, ascii(a[k]), ascii(b[k]))
    if a['RW'] and a['HW']:
        x, y, _ = ct.TransformPoint(float(a['RW']), float(a['HW']))
        tol = 0.5 * 10 ** -dec['RW'] + 0.002
        if abs(float(b['RW']) - x) > tol or abs(float(b['HW']) - y) > tol:
            print('off', b['RW'], b['HW'], x, y)
        moved += 1
    elif not (b['RW'] == b['HW'] and b['RW'] in (-1, 0)):
        print('marker', b['RW'], b['HW'])
memos = [ascii(r['NOTIZ'] and r['NOTIZ'].rstrip('\x00')) for r in dst.records] if 'NOTIZ' in dst.field_names else []
print('records', len(dst.records), 'deleted', len(dst.deleted), 'moved', moved, *memos)
)";

class DbfVersions : public ::testing::TestWithParam<VersionCase> {};

// Every version is patched the same way: the target is the source byte for byte but
// for the two coordinate fields, which hold exactly what shapelib writes for the moved
// values; memo and code page files go with it; dbfread reads it with its memo texts.
TEST_P(DbfVersions, TargetIsTheSourceWithMovedCoordinates) {
    const VersionCase& v = GetParam();
    TempDir dir;
    const Fixture f = MakeFixture(v);
    // The name and extension are in capitals while the code page file has a small extension, so
    // finding the companions must not depend on letter case.
    const std::string source = dir.File("KATASTER.DBF");
    const std::string bytes = f.table.Bytes();
    WriteFileBytes(source, bytes);
    const std::string memoName = std::string("KATASTER.") + v.memoExtension;
    if (v.memo != Memo::None) WriteFileBytes(dir.File(memoName), f.memo.bytes);
    WriteFileBytes(dir.File("KATASTER.cpg"), "1252\n");

    RecordingHost host;
    const mx::RunResult run = RunDbf(source, dir.File("neu.dbf"), 0, 1, host);
    ASSERT_EQ(run.status, mx::RunStatus::Done) << Reason();
    EXPECT_EQ(run.count, 3);  // the deleted record is moved too; the one without Rechtswert is not
    EXPECT_TRUE(run.warnings.empty());
    // The run announces each copy it makes, the memo before the code page. Comparing the whole
    // list also shows that a table without a memo does not start a memo copy.
    const std::vector<std::string> copies =
        v.memo == Memo::None ? std::vector<std::string>{"Copying the code page file..."}
                             : std::vector<std::string>{"Copying the memo file...", "Copying the code page file..."};
    EXPECT_EQ(host.busyTexts, copies);
    const std::string out = ReadFileBytes(dir.File("neu.dbf"));
    // Fatal on purpose: records of another length would make the comparison by offset below
    // meaningless.
    ASSERT_EQ(out.size(), bytes.size());

    const RawTable& t = f.table;
    const size_t rw = t.Field("RW"), hw = t.Field("HW");
    // The expected file starts as the source, and only the two coordinate fields of each record
    // are replaced. Any other byte the transformer changes, the date in the header included,
    // therefore shows up as a difference.
    std::string expected = bytes;
    for (size_t k = 0; k < t.records.size(); ++k) {
        // Without a memo the header takes 225 bytes and, with coordinates 12 wide, a record takes
        // 56. The third record then starts at 225 + 2 * 56 = 337 and its RW field at 337 + 13 =
        // 350.
        const size_t start = t.HeaderLength() + k * t.RecordLength();
        const double r = std::atof(f.coordinates[k].first.c_str()), h = std::atof(f.coordinates[k].second.c_str());
        // The marker stays in place unless both coordinates are given, so a record with a Hochwert
        // alone loses it and gets the marker in both fields.
        double r2 = -1, h2 = -1;
        if (r != 0 && h != 0) Moved(r, h, r2, h2);
        expected.replace(start + t.Offset(rw), static_cast<size_t>(v.width),
                         ShapelibFieldText(v.coordinateType, v.width, v.decimals, r2));
        expected.replace(start + t.Offset(hw), static_cast<size_t>(v.width),
                         ShapelibFieldText(v.coordinateType, v.width, v.decimals, h2));
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ReadFileBytes(source), bytes);
    EXPECT_EQ(ReadFileBytes(dir.File("neu.cpg")), "1252\n");
    if (v.memo != Memo::None) {
        // The memo is named like the target table: lower-case extension.
        std::string extension = v.memoExtension;
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(ReadFileBytes(dir.File("neu." + extension)) == f.memo.bytes);
    }

    // The comparison of the bytes is complete at this point. Skipping leaves out just the reading
    // by dbfread and PROJ, although the test is then listed as skipped.
    if (!HavePythonReaders()) GTEST_SKIP() << "python3-dbfread or python3-gdal missing";
    WriteFileBytes(dir.File("compare.py"), kCompareScript);
    // The table has 4 records, one deleted. The 3 moved ones are the two live records with both
    // coordinates and the deleted one. The memo list covers live records, so the second entry is
    // None and the deleted record's text does not appear.
    std::string report = "records 3 deleted 1 moved 3";
    if (v.memo != Memo::None)
        report += " 'Erster Brunnen\\r\\nzwei Zeilen, \\xe4\\xf6\\xfc' None 'Letzter'";
    EXPECT_EQ(CommandOutput("/usr/bin/python3 " + dir.File("compare.py") + " " + source + " " + dir.File("neu.dbf") + " 2>&1"),
              report + "\n");
}

// The cases cover widths and decimals as well as versions: 12.2, 13.3, 11.1 and 12.3 as numbers
// with a point, and 9.0 as the integer field whose rounding and marker differ.
INSTANTIATE_TEST_SUITE_P(
    Table, DbfVersions,
    ::testing::Values(VersionCase{"DBase3", 0x03, Memo::None, "", 'N', 12, 2, false},
                      VersionCase{"DBase3Memo", 0x83, Memo::Dbt3, "DBT", 'N', 12, 2, false},
                      VersionCase{"DBase4Memo", 0x8B, Memo::Dbt4, "dbt", 'F', 13, 3, false},
                      VersionCase{"DBase4IntegerFields", 0x03, Memo::None, "", 'N', 9, 0, false},
                      VersionCase{"FoxPro2Memo", 0xF5, Memo::Fpt, "FPT", 'N', 11, 1, false},
                      VersionCase{"VisualFoxPro", 0x30, Memo::Fpt, "fpt", 'N', 12, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared by tests that need some table with a memo. Its seven fields make a header of 257 bytes
// and records of 66, so four records and the end mark give a file of 522 bytes.
const VersionCase kDBase3Memo{"DBase3Memo", 0x83, Memo::Dbt3, "dbt", 'N', 12, 2, false};

// A change to the bytes of a good table with the message it must cause. The function also gets the
// table, so that it can compute its offsets from the real lengths. A plain function pointer is
// enough as the lambdas capture nothing.
struct HeaderDamage {
    const char* name;
    const char* problem;
    void (*damage)(std::string& bytes, const RawTable& t);
};

class DbfDamagedHeaders : public ::testing::TestWithParam<HeaderDamage> {};

// A header that disagrees with the file fails with a reason before any target file
// (table or memo) exists.
TEST_P(DbfDamagedHeaders, FailBeforeAnyTargetExists) {
    const HeaderDamage& c = GetParam();
    TempDir dir;
    const Fixture f = MakeFixture(kDBase3Memo);
    std::string bytes = f.table.Bytes();
    c.damage(bytes, f.table);
    WriteFileBytes(dir.File("src.dbf"), bytes);
    // The memo file is present and intact, so the failure can come from the header alone, and a
    // copied dst.dbt would show that work began too early.
    WriteFileBytes(dir.File("src.dbt"), f.memo.bytes);
    long count = 0;
    EXPECT_EQ(Transform(dir.File("src.dbf"), dir.File("dst.dbf"), 0, 1, count), 1);
    EXPECT_NE(Reason().find(c.problem), std::string::npos) << Reason();
    EXPECT_NE(Reason().find("src.dbf"), std::string::npos) << Reason();
    EXPECT_FALSE(FileExists(dir.File("dst.dbf")));
    EXPECT_FALSE(FileExists(dir.File("dst.dbt")));
    EXPECT_EQ(ReadFileBytes(dir.File("src.dbf")), bytes);
    // The probe and the field list read the same header and must refuse it as well, so that a
    // damaged table is turned down when it is chosen and not first when it is transformed.
    int strip = 0;
    EXPECT_EQ(Kept(mx::ProbeDbf(dir.File("src.dbf"), 0, 1, strip)), 1);
    std::vector<std::string> names;
    EXPECT_FALSE(mx::ListDbfNumericFields(dir.File("src.dbf"), names));
}

// The numbers refer to the 522-byte file. A header of 60000 exceeds it, and one of 32 + 64 + 10 =
// 106 ends inside the third descriptor. A record count of 5 or 4294967295 fails alike at record 5,
// the first one not there. The cut to 257 + 3 * 66 + 5 = 460 bytes leaves 5 bytes of record 4.
INSTANTIATE_TEST_SUITE_P(
    Table, DbfDamagedHeaders,
    ::testing::Values(
        HeaderDamage{"HeaderLongerThanFile", "is longer than the file",
                     [](std::string& b, const RawTable&) { b.replace(8, 2, Le16(60000)); }},
        HeaderDamage{"HeaderEndsInsideTheDescriptors", "run past the end of its header",
                     [](std::string& b, const RawTable&) { b.replace(8, 2, Le16(32 + 32 * 2 + 10)); }},
        HeaderDamage{"NoEndMark", "run past the end of its header",
                     [](std::string& b, const RawTable& t) { b[32 + 32 * t.fields.size()] = 'X'; }},
        HeaderDamage{"RecordLengthTooLong", "but its fields need",
                     [](std::string& b, const RawTable& t) {
                         // Makes 67 of a record length of 66. One byte too many is refused as
                         // well, since the start of each later record would drift by one.
                         b.replace(10, 2, Le16(static_cast<int>(t.RecordLength() + 1)));
                     }},
        HeaderDamage{"RecordLengthTooShort", "but its fields need",
                     [](std::string& b, const RawTable& t) {
                         b.replace(10, 2, Le16(static_cast<int>(t.RecordLength() - 3)));
                     }},
        HeaderDamage{"MoreRecordsThanTheFileHolds", "record 5 cannot be read: the file ends before it (its header counts 5",
                     [](std::string& b, const RawTable&) { b.replace(4, 4, Le32(5)); }},
        HeaderDamage{"HugeRecordCount", "record 5 cannot be read",
                     [](std::string& b, const RawTable&) { b.replace(4, 4, Le32(0xFFFFFFFFu)); }},
        HeaderDamage{"LastRecordCut", "record 4 cannot be read",
                     [](std::string& b, const RawTable& t) { b.resize(t.HeaderLength() + 3 * t.RecordLength() + 5); }},
        HeaderDamage{"DBase7", "dBase 7 tables", [](std::string& b, const RawTable&) { b[0] = '\x8c'; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Companions are found by the source's base name in any letter case and written under
// the target's base name; companions of an older target that the source does not have
// (or that differ from the new ones in letter case only) are removed with the old table.
TEST(Dbf, CompanionsFollowTheTable) {
    TempDir dir;
    const Fixture f = MakeFixture(VersionCase{"FoxPro", 0xF5, Memo::Fpt, "Fpt", 'N', 12, 2, false});
    WriteFileBytes(dir.File("Alt.Dbf"), f.table.Bytes());
    WriteFileBytes(dir.File("Alt.Fpt"), f.memo.bytes);
    WriteFileBytes(dir.File("Alt.CPG"), "UTF-8");
    // Leftovers of an older target. The test needs a file system that tells letter cases apart,
    // because neu.FPT must vanish while neu.fpt is written.
    WriteFileBytes(dir.File("neu.DBT"), "old memo");
    WriteFileBytes(dir.File("neu.FPT"), "old memo");
    WriteFileBytes(dir.File("neu.cpg"), "old code page");
    std::vector<std::string> listed = mx::DbfCompanionFiles(dir.File("neu.dbf"));
    // The order of the list is not part of what is tested. Sorting by bytes puts the capital
    // extensions first.
    std::sort(listed.begin(), listed.end());
    // The list holds the three files that exist and also neu.dbt and neu.fpt, which do not exist
    // yet but are names a run could write.
    EXPECT_EQ(listed, (std::vector<std::string>{dir.File("neu.DBT"), dir.File("neu.FPT"), dir.File("neu.cpg"),
                                                dir.File("neu.dbt"), dir.File("neu.fpt")}));

    RecordingHost host;
    ASSERT_EQ(RunDbf(dir.File("Alt.Dbf"), dir.File("neu.txt"), 0, 1, host).status, mx::RunStatus::Done)
        << Reason();
    EXPECT_EQ(ReadFileBytes(dir.File("neu.fpt")), f.memo.bytes);
    EXPECT_EQ(ReadFileBytes(dir.File("neu.cpg")), "UTF-8");
    EXPECT_FALSE(FileExists(dir.File("neu.DBT")));
    EXPECT_FALSE(FileExists(dir.File("neu.FPT")));
    EXPECT_FALSE(FileExists(dir.File("neu.txt")));

    // A table without companions leaves none beside its target.
    RawTable plain = f.table;
    plain.version = 0x03;
    WriteFileBytes(dir.File("plain.dbf"), plain.Bytes());
    ASSERT_EQ(RunDbf(dir.File("plain.dbf"), dir.File("neu.dbf"), 0, 1, host).status, mx::RunStatus::Done)
        << Reason();
    EXPECT_FALSE(FileExists(dir.File("neu.fpt")));
    EXPECT_FALSE(FileExists(dir.File("neu.cpg")));
    EXPECT_EQ(ReadFileBytes(dir.File("Alt.Fpt")), f.memo.bytes);
}

// A target companion that is the source's memo under another name (a hard link) would be
// overwritten while it is read: refused before anything is written.
TEST(Dbf, TargetMemoThatIsTheSourceMemoIsRefused) {
    TempDir dir;
    const Fixture f = MakeFixture(kDBase3Memo);
    WriteFileBytes(dir.File("a.dbf"), f.table.Bytes());
    WriteFileBytes(dir.File("a.dbt"), f.memo.bytes);
    // A hard link gives one file two names, so comparing paths would not reveal the collision.
    // Both names are in the same directory because a link cannot cross file systems.
    ASSERT_EQ(link(dir.File("a.dbt").c_str(), dir.File("b.dbt").c_str()), 0);
    RecordingHost host;
    const mx::RunResult run = RunDbf(dir.File("a.dbf"), dir.File("b.dbf"), 0, 1, host);
    EXPECT_EQ(run.status, mx::RunStatus::Collision);
    // The detail names the companion that collides, not the table, so the user can tell which file
    // is in the way.
    EXPECT_EQ(run.detail, dir.File("b.dbt"));
    EXPECT_FALSE(FileExists(dir.File("b.dbf")));
    EXPECT_EQ(ReadFileBytes(dir.File("a.dbt")), f.memo.bytes);
}

// A write that the system refuses (here the file size limit, as a full disk would) is
// reported with the system's reason and the target's name.
TEST(Dbf, WriteErrorNamesTheTargetAndTheSystemsReason) {
    TempDir dir;
    const Fixture f = MakeFixture(kDBase3Memo);
    RawTable big = f.table;
    // 2004 records of 66 bytes make a file of about 132 KB, well beyond the limit of 20000 set
    // below, so the failure comes in the middle of writing.
    for (int i = 0; i < 2000; ++i) big.records.push_back(big.records[0]);
    WriteFileBytes(dir.File("a.dbf"), big.Bytes());
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // The limit applies to the whole process and to any file it writes. The source is therefore
    // written beforehand, and only the soft limit is lowered, which may be raised again without
    // privileges.
    struct rlimit limited = previous;
    limited.rlim_cur = 20000;
    // By default the signal SIGXFSZ would end the test program. When it is ignored, the write
    // fails with EFBIG instead, and that is the error the transformer has to report.
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    long count = 0;
    const mx::Outcome result = Transform(dir.File("a.dbf"), dir.File("b.dbf"), 0, 1, count);
    // Limit and handler are put back before the first check, so neither a failed check nor a later
    // test runs under them.
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(result, 1);
    const std::string problem = Reason();
    // rfind with position 0 finds the text at the very start or not at all, so this demands that
    // the message begin with the target's name.
    EXPECT_EQ(problem.rfind(dir.File("b.dbf") + ": cannot be written (" + std::strerror(EFBIG) + ")", 0), 0u)
        << problem;
    EXPECT_EQ(problem.find("does not fit"), std::string::npos) << problem;
}

// Coordinates as they stand in the table, with the start of the message that must follow "record
// 2: ". The texts are written unchanged, so values like nan and 1e300 reach the reader.
struct BadCoordinate {
    const char* name;
    const char* rechts;
    const char* hoch;
    const char* problem;
};

class DbfImplausibleCoordinates : public ::testing::TestWithParam<BadCoordinate> {};

// Coordinates outside the source strip, or that would leave the target strip, fail the
// run with the record and the values instead of writing nonsense.
TEST_P(DbfImplausibleCoordinates, FailNamingTheRecordAndTheValue) {
    const BadCoordinate& c = GetParam();
    TempDir dir;
    RawTable t;
    // A width of 20 leaves room for the odd values, so that a failure is due to the coordinate and
    // not to a field too narrow.
    t.fields = {{"RW", 'N', 20, 2}, {"HW", 'N', 20, 2}};
    // The first record is good, so the number in the message must be counted and cannot just be
    // the first one.
    t.Add(false, {"3512345.67", "5612345.89"});
    t.Add(false, {c.rechts, c.hoch});
    WriteFileBytes(dir.File("a.dbf"), t.Bytes());
    long count = 0;
    EXPECT_EQ(Transform(dir.File("a.dbf"), dir.File("b.dbf"), 0, 1, count), 1);
    EXPECT_NE(Reason().find(std::string("record 2: ") + c.problem), std::string::npos) << Reason();
}

// The last case is plausible in its own strip. 3200000 lies 300 km west of the meridian at 3500000
// and more than 500 km west of the next one, so the moved Rechtswert falls below 4000000 and out
// of strip 4.
INSTANTIATE_TEST_SUITE_P(
    Table, DbfImplausibleCoordinates,
    ::testing::Values(BadCoordinate{"EightDigitRechtswert", "35000000", "5612345", "Rechtswert 35000000, Hochwert 5612345"},
                      BadCoordinate{"OtherStrip", "4512345", "5612345", "Rechtswert 4512345, Hochwert 5612345 is not"},
                      BadCoordinate{"NegativeHochwert", "3512345", "-5612345", "Rechtswert 3512345, Hochwert -5612345 is not"},
                      BadCoordinate{"HugeHochwert", "3512345", "1e300", "Rechtswert 3512345, Hochwert 1e+300 is not"},
                      BadCoordinate{"NotANumber", "nan", "5612345", "Rechtswert nan"},
                      BadCoordinate{"MovesOutOfTheTargetStrip", "3200000", "5612345",
                                    "Rechtswert 3200000, Hochwert 5612345 moves to"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's own output can be moved on: the -1 that marks a record without a
// position is kept as such, not taken for a coordinate.
TEST(Dbf, OwnOutputMovesOnWithItsMarkers) {
    TempDir dir;
    MakeTable(dir.File("s.dbf"), kSurvey, kSurveyRows);
    long count = 0;
    ASSERT_EQ(Transform(dir.File("s.dbf"), dir.File("t.dbf"), kRw, kHw, count), 0) << Reason();
    // The transformer adds to the count, so it is reset to see the second pass alone.
    count = 0;
    mx::DbfParams back;
    back.dbfFieldRechts = kRw;
    back.dbfFieldHoch = kHw;
    // Called directly because Transform is fixed to the direction from 9 to 12 degrees.
    ASSERT_EQ(mx::test::RunTransform(mx::TransformDbf, nullptr, dir.File("t.dbf"), dir.File("u.dbf"), 12.0, 9.0, count,
                                      back),
              0);
    EXPECT_EQ(count, 2);
    DBFHandle h = DBFOpen(dir.File("u.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    // Shapelib counts all fields, so RW is 2 here but 1 in kRw, which leaves out the character
    // field NAME. Each pass rounds to two decimals and can be off by 0.005, which makes 0.01 for
    // both; the limit allows slightly more.
    EXPECT_NEAR(DBFReadDoubleAttribute(h, 0, 2), 3512345.67, 0.011);  // back where it came from
    EXPECT_NEAR(DBFReadDoubleAttribute(h, 0, 3), 5612345.89, 0.011);
    EXPECT_STREQ(DBFReadStringAttribute(h, 1, 2), "-1.00");
    EXPECT_STREQ(DBFReadStringAttribute(h, 1, 3), "-1.00");
    DBFClose(h);
}

// The field text agrees with what shapelib writes, for widths, decimals and values that
// round either way, ties included; values too wide for the field are refused by both.
TEST(Dbf, NumbersAreFormattedAsShapelibFormatsThem) {
    TempDir dir;
    const std::vector<std::pair<int, int>> shapes = {{12, 2}, {13, 3}, {10, 0}, {9, 0}, {20, 9}, {6, 1}, {18, 15}};
    // 0.125 and 0.375 at two decimals and 2.5 and 3.5 at none lie exactly midway in binary too, so
    // they show how ties are rounded. The large values overflow the narrow fields, and 99999.95
    // grows a digit when rounded to one decimal.
    std::vector<double> values = {0.125, 0.375, 2.5, 3.5, -0.004, -1, 0, 3512345.005, 5612345.125, 99999.95,
                                  123456789012.5, 1e15, -2.5e-7};
    unsigned long long state = 99;
    for (int i = 0; i < 300; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 52 bits, which a double holds exactly. Divided by 2^32 they give values
        // from 0 to just under 1048576, and for even i values between -1048.576 and 0.
        values.push_back(static_cast<double>(state >> 12) / 4294967296.0 * (i % 2 ? 1.0 : -0.001));
    }
    DBFHandle h = DBFCreate(dir.File("o.dbf").c_str());
    for (size_t s = 0; s < shapes.size(); ++s)
        ASSERT_GE(DBFAddField(h, mx::FormatC("F%zu", s).c_str(), FTDouble, shapes[s].first, shapes[s].second), 0);
    // Whether shapelib found room for each value in each field, kept while writing because the
    // record itself does not tell afterwards.
    std::vector<std::vector<bool>> fits(values.size());
    for (size_t k = 0; k < values.size(); ++k)
        for (size_t s = 0; s < shapes.size(); ++s)
            fits[k].push_back(DBFWriteDoubleAttribute(h, static_cast<int>(k), static_cast<int>(s), values[k]) != 0);
    for (size_t k = 0; k < values.size(); ++k) {
        const char* tuple = DBFReadTuple(h, static_cast<int>(k));
        // Skips the deletion flag; after that the fields follow each other without gaps.
        size_t offset = 1;
        for (size_t s = 0; s < shapes.size(); ++s) {
            const size_t width = static_cast<size_t>(shapes[s].first);
            // The buffer has exactly the width of the field and is filled with a character that no
            // number contains. This shows when blanks are not filled in, and below that a refused
            // value leaves the buffer as it was.
            std::string text(width, '#');
            const bool ok = mx::FormatDbfNumber(values[k], shapes[s].first, shapes[s].second, &text[0]);
            EXPECT_EQ(ok, fits[k][s]) << values[k] << " in " << width << "." << shapes[s].second;
            if (ok && fits[k][s]) {
                EXPECT_EQ(text, std::string(tuple + offset, width)) << values[k];
            }
            if (!ok) {
                EXPECT_EQ(text, std::string(width, '#'));
            }
            offset += width;
        }
    }
    DBFClose(h);
}

// Tables whose character field is wider than 255 bytes keep the high byte of its width in
// the decimals byte; the fields after it are found where they are.
TEST(Dbf, WideCharacterFieldKeepsTheFieldsAfterItInPlace) {
    TempDir dir;
    RawTable t;
    // The width of 300 is split into 1 * 256 + 44: the descriptor gets 44 as its width and 1 as
    // its decimals.
    t.fields = {{"TEXT", 'C', 300 - 256, 1}, {"RW", 'N', 12, 2}, {"HW", 'N', 12, 2}};
    std::string record = " " + std::string(300, 'x') + "  3512345.67  5612345.89";
    t.records.push_back(record);
    std::string bytes = t.Bytes();
    // RecordLength adds up the low bytes and gives 1 + 44 + 24 = 69. The real record has 1 + 300 +
    // 24 = 325 bytes, so the length in the header is corrected by hand, and the record is built
    // without Add for the same reason.
    bytes.replace(10, 2, Le16(static_cast<int>(record.size())));
    WriteFileBytes(dir.File("a.dbf"), bytes);
    long count = 0;
    ASSERT_EQ(Transform(dir.File("a.dbf"), dir.File("b.dbf"), 0, 1, count), 0) << Reason();
    double r2, h2;
    Moved(3512345.67, 5612345.89, r2, h2);
    const std::string out = ReadFileBytes(dir.File("b.dbf"));
    // The coordinates start behind the flag and the 300 characters, at 301 in the record, and take
    // 2 * 12 = 24 bytes.
    EXPECT_EQ(out.substr(t.HeaderLength() + 301, 24), mx::FormatC("%12.2f%12.2f", r2, h2));
    EXPECT_EQ(out.substr(0, t.HeaderLength() + 301), bytes.substr(0, t.HeaderLength() + 301));
}

// Named pipes are refused at once, as source or as target, instead of waiting for a writer
// or a reader that never comes.
TEST(Dbf, NamedPipesAreRefusedWithoutWaiting) {
    TempDir dir;
    // Opening a named pipe for reading waits until someone opens it for writing. If the check came
    // after the open, this test would hang instead of failing.
    ASSERT_EQ(mkfifo(dir.File("pipe.dbf").c_str(), 0600), 0);
    long count = 0;
    EXPECT_EQ(Transform(dir.File("pipe.dbf"), dir.File("out.dbf"), 0, 1, count), 1);
    EXPECT_NE(Reason().find("is a named pipe"), std::string::npos) << Reason();
    std::vector<std::string> names;
    EXPECT_FALSE(mx::ListDbfNumericFields(dir.File("pipe.dbf"), names));

    const Fixture f = MakeFixture(kDBase3Memo);
    WriteFileBytes(dir.File("a.dbf"), f.table.Bytes());
    RecordingHost host;
    // The target is given as pipe.txt, but the table is written as pipe.dbf, so the check must
    // look at the name actually used, and the detail shows that name.
    const mx::RunResult run = RunDbf(dir.File("a.dbf"), dir.File("pipe.txt"), 0, 1, host);
    EXPECT_EQ(run.status, mx::RunStatus::NotRegularFile);
    EXPECT_EQ(run.detail, dir.File("pipe.dbf"));
}

// A progress window whose stop button is pressed at the second record.
class StoppingHost : public RecordingHost {
public:
    // Becomes true once two positions have been reported in the current phase. The check for an
    // empty list comes first because back() on an empty vector is undefined.
    bool StopRequested() override { return !phases.empty() && phases.back().positions.size() >= 2; }
};

TEST(Dbf, StopsWhenTheUserAsks) {
    TempDir dir;
    MakeTable(dir.File("s.dbf"), kSurvey, kSurveyRows);
    StoppingHost host;
    long count = 0;
    EXPECT_EQ(Transform(dir.File("s.dbf"), dir.File("t.dbf"), kRw, kHw, count, &host), 1);
    EXPECT_NE(Reason().find("record 2: stopped by the user"), std::string::npos) << Reason();
    // The phase must be closed on the way out through the failure too, not just after a complete
    // pass.
    EXPECT_EQ(host.openPhases, 0);
}

// The numeric fields and their order are those shapelib reports, for every kind of
// field a table may hold (Visual FoxPro's binary ones included).
TEST(Dbf, NumericFieldsAgreeWithShapelib) {
    TempDir dir;
    RawTable t;
    t.version = 0x30;
    t.foxDescriptors = true;
    t.block = std::string(263, '\0');
    t.fields = {{"C1", 'C', 5, 0},  {"N9", 'N', 9, 0},  {"N10", 'N', 10, 0}, {"N6_2", 'N', 6, 2}, {"F8", 'F', 8, 0},
                {"F10_3", 'F', 10, 3}, {"D", 'D', 8, 0}, {"L", 'L', 1, 0}, {"M", 'M', 4, 0},    {"I", 'I', 4, 0},
                {"B", 'B', 8, 0},  {"Y", 'Y', 8, 4},  {"T", 'T', 8, 0},  {"NAME_LONG10", 'N', 12, 3}};
    std::vector<std::string> values;
    // Each value has the full width of its field, so Add takes it without padding, the binary
    // fields included.
    for (const RawField& f : t.fields) values.push_back(std::string(static_cast<size_t>(f.width), '1'));
    t.Add(false, values);
    WriteFileBytes(dir.File("all.dbf"), t.Bytes());

    std::vector<std::string> expected;
    DBFHandle h = DBFOpen(dir.File("all.dbf").c_str(), "rb");
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < DBFGetFieldCount(h); ++i) {
        // Room for the longest name shapelib reads and its closing zero. NAME_LONG10 uses all 11
        // characters of a name.
        char name[XBASE_FLDNAME_LEN_READ + 1];
        const DBFFieldType type = DBFGetFieldInfo(h, i, name, nullptr, nullptr);
        if (type == FTInteger || type == FTDouble || type == FTDate) expected.push_back(name);
    }
    DBFClose(h);
    std::vector<std::string> names;
    mx::Problem why;
    ASSERT_TRUE(mx::ListDbfNumericFields(dir.File("all.dbf"), names, &why)) << why.Text();
    EXPECT_EQ(names, expected);
    // The list is also written out, so that the test does not depend on shapelib alone. The date
    // field D is in it, whereas the binary fields I, B, Y and T are not.
    EXPECT_EQ(names, (std::vector<std::string>{"N9", "N10", "N6_2", "F8", "F10_3", "D", "NAME_LONG10"}));
}

}  // namespace
