// The batch program on ASCII and dBase tables.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <string>
#include <vector>

#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::RunCliGerman;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// Two points and where they lie in strip 4 (moved with six decimals; written rounded to
// the decimals of the source).
//   3500000.00 5700000.00 -> 4291433.209777 5704271.186918
//   3567890.12 5678901.23 -> 4358428.216088 5680405.827538

TEST(TableCli, FixedWidthTableWithHeader) {
    TempDir dir;
    const std::string source = dir.File("points.txt");
    const std::string input = "RW         HW         Name\n3500000.00 5700000.00 A\n3567890.12 5678901.23 B\n";
    WriteFileBytes(source, input);
    auto r = RunCliGerman({"transform", "--type", "ascii", "--fixed", "1:10,12:10", "--first-line", "2", "--to", "4", source,
                     dir.File("out.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Transformation abgeschlossen (2 Punkte).\n");
    // The new values keep two decimals and their places in the line: 4291433.209777 becomes
    // 4291433.21 and 5680405.827538 becomes 5680405.83.
    EXPECT_EQ(ReadFileBytes(dir.File("out.txt")),
              "RW         HW         Name\n4291433.21 5704271.19 A\n4358428.22 5680405.83 B\n");
    EXPECT_EQ(ReadFileBytes(source), input);

    auto probe = RunCli({"probe", "--type", "ascii", "--fixed", "1:10,12:10", "--first-line", "2", source});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "3\n");
}

TEST(TableCli, DelimitedTableWithDecimalComma) {
    TempDir dir;
    const std::string source = dir.File("points.csv");
    // The Hochwert stands before the Rechtswert here, so --columns 3,2 names the Rechtswert's
    // field first, counted from 1. The result must keep the decimal comma, the two decimals, the
    // other fields and the CR LF line ends.
    WriteFileBytes(source, "Nr;HW;RW;Text\r\n1;5700000,00;3500000,00;a;b\r\n");
    auto r = RunCli({"transform", "--type", "ascii", "--delimited", ";", "--decimal", ",", "--columns", "3,2",
                     "--first-line", "2", "--from", "3", "--to", "4", source, dir.File("out.csv")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.File("out.csv")), "Nr;HW;RW;Text\r\n1;5704271,19;4291433,21;a;b\r\n");

    // The same table, separator given by name; a data line without the fields ends the run,
    // and no half table is left under the target's name.
    WriteFileBytes(source, "Nr;HW;RW\n1;5700000,00;3500000,00\n2\n3;5700000,00;3500000,00\n");
    r = RunCli({"transform", "--type", "ascii", "--delimited", "semicolon", "--decimal", ",", "--columns", "3,2",
                "--first-line", "2", "--to", "4", source, dir.File("bad.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("points.csv, line 3: the line has no field 3 (Rechtswert)"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("bad.csv")));
}

TEST(TableCli, AsciiProbeFailuresAndBadOptions) {
    TempDir dir;
    const std::string source = dir.File("t.txt");
    WriteFileBytes(source, "");
    auto r = RunCli({"transform", "--type", "ascii", "--fixed", "1:10,12:10", "--to", "4", source, dir.File("o.txt")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("t.txt: the file has fewer lines than the first data line 1"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("o.txt")));

    WriteFileBytes(source, "500000 5700000\n");
    // A field too short for the moved value (a UTM easting of six digits becomes a
    // Rechtswert of seven): refused, nothing cut off.
    r = RunCli({"transform", "--type", "ascii", "--fixed", "1:6,8:7", "--from", "utm32", "--to", "3", source,
                dir.File("o.txt")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 1: the new Rechtswert"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("does not fit its field of 6 characters"), std::string::npos) << r.err;
    // A semicolon is no decimal sign. This is an error in the options, so the exit code is 2,
    // whereas the two refusals above come from the file's contents and give 1.
    r = RunCli({"probe", "--type", "ascii", "--fixed", "1:10,12:10", "--decimal", ";", source});
    EXPECT_EQ(r.exitCode, 2);
}

// Writes a table with a single record. It returns nothing because ASSERT_NE can only be used in a
// void function; a failure here leaves this function but not the test that called it. NAME stands
// between the numeric fields on purpose of the position checks: shapelib counts RW as field 2, the
// program as numeric field 1.
void MakeTable(const std::string& path) {
    DBFHandle h = DBFCreate(path.c_str());
    ASSERT_NE(h, nullptr);
    DBFAddField(h, "ID", FTInteger, 4, 0);
    DBFAddField(h, "NAME", FTString, 8, 0);
    DBFAddField(h, "RW", FTDouble, 12, 2);
    DBFAddField(h, "HW", FTDouble, 12, 2);
    DBFWriteIntegerAttribute(h, 0, 0, 1);
    DBFWriteStringAttribute(h, 0, 1, "Pegel");
    DBFWriteDoubleAttribute(h, 0, 2, 3567890.12);
    DBFWriteDoubleAttribute(h, 0, 3, 5678901.23);
    DBFClose(h);
}

// Reads a field of the first record as text, with shapelib's count over all fields. The value is
// copied before DBFClose, since shapelib returns a pointer into memory of the open table. A table
// that cannot be opened gives a text that matches no expected value.
std::string Field(const std::string& path, int field) {
    DBFHandle h = DBFOpen(path.c_str(), "rb");
    if (!h) return "<cannot open>";
    std::string value = DBFReadStringAttribute(h, 0, field);
    DBFClose(h);
    return value;
}

TEST(TableCli, DbfFieldsByNameAndByPosition) {
    TempDir dir;
    const std::string source = dir.File("wells.dbf");
    MakeTable(source);
    const std::string before = ReadFileBytes(source);
    // Numeric fields: ID (0), RW (1), HW (2).
    for (const std::vector<std::string>& fields :
         {std::vector<std::string>{"--rechts-field", "rw", "--hoch-field", "HW"},
          std::vector<std::string>{"--rechts-field", "1", "--hoch-field", "2"}}) {
        std::vector<std::string> args = {"transform", "--to", "4"};
        args.insert(args.end(), fields.begin(), fields.end());
        args.push_back(source);
        args.push_back(dir.File("moved.out"));  // shapelib names the table moved.dbf
        auto r = RunCliGerman(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Transformation abgeschlossen (1 Punkt).\n");
        EXPECT_FALSE(FileExists(dir.File("moved.out")));
        // These positions are shapelib's: 2 is RW and 3 is HW, although the options above call
        // them 1 and 2. Field 1, the name, must come through the move unchanged.
        EXPECT_EQ(Field(dir.File("moved.dbf"), 2), "4358428.22");
        EXPECT_EQ(Field(dir.File("moved.dbf"), 3), "5680405.83");
        EXPECT_EQ(Field(dir.File("moved.dbf"), 1), "Pegel");
        EXPECT_EQ(ReadFileBytes(source), before);
    }
    auto probe = RunCli({"probe", "--rechts-field", "RW", "--hoch-field", "HW", source});
    EXPECT_EQ(probe.out, "3\n");
}

TEST(TableCli, DbfWithoutFieldOptionsTakesTheFieldsNamedLikeCoordinatesAndSaysSo) {
    TempDir dir;
    const std::string source = dir.File("wells.dbf");
    MakeTable(source);  // numeric fields ID, RW, HW: not the first two
    auto probe = RunCli({"probe", source});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(probe.out, "3\n");
    // The choice of fields is announced on standard error, so standard output still holds the
    // strip alone.
    EXPECT_NE(probe.err.find("Rechtswert from field RW, Hochwert from field HW"), std::string::npos) << probe.err;

    auto r = RunCli({"transform", "--to", "4", source, dir.File("moved.dbf")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Rechtswert from field RW, Hochwert from field HW"), std::string::npos) << r.err;
    EXPECT_EQ(Field(dir.File("moved.dbf"), 2), "4358428.22");
    EXPECT_EQ(Field(dir.File("moved.dbf"), 3), "5680405.83");

    // Named fields are not announced; -q keeps quiet.
    r = RunCli({"probe", "--rechts-field", "RW", "--hoch-field", "HW", source});
    EXPECT_EQ(r.err, "");
    r = RunCli({"-q", "probe", source});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "3\n");
}

TEST(TableCli, DbfRefusals) {
    TempDir dir;
    const std::string source = dir.File("wells.dbf");
    MakeTable(source);
    const std::string before = ReadFileBytes(source);
    auto r = RunCli({"transform", "--to", "4", "--rechts-field", "NOPE", source, dir.File("o.dbf")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no numeric field named 'NOPE'"), std::string::npos) << r.err;
    // The numeric fields have the positions 0 to 2, so 3 is the first one out of range, although
    // shapelib's own count does have a field 3.
    r = RunCli({"transform", "--to", "4", "--rechts-field", "RW", "--hoch-field", "3", source, dir.File("o.dbf")});
    EXPECT_EQ(r.exitCode, 2);
    // A target whose table name would be the source's own table.
    r = RunCli({"transform", "--to", "4", "--rechts-field", "RW", "--hoch-field", "HW", source, dir.File("wells.txt")});
    // Shapelib would turn wells.txt into wells.dbf, the table being read. The run has to notice
    // this before it opens the target, and the message names the real file.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("wells.dbf"), std::string::npos) << r.err;
    // The same field twice, a truncated table.
    r = RunCli({"transform", "--from", "3", "--to", "4", "--rechts-field", "RW", "--hoch-field", "RW", source,
                dir.File("o.dbf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot be the same field"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.File("o.dbf")));
    EXPECT_EQ(ReadFileBytes(source), before);

    // A record takes 37 bytes: 1 for the deletion mark and 4 + 8 + 12 + 12 for the fields. Cutting
    // 20 bytes off the end leaves a header that promises one record and only part of its data. The
    // message counts records from 1.
    WriteFileBytes(source, before.substr(0, before.size() - 20));
    r = RunCli({"transform", "--from", "3", "--to", "4", "--rechts-field", "RW", "--hoch-field", "HW", source,
                dir.File("o.dbf")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("record 1 cannot be read"), std::string::npos) << r.err;
}

}  // namespace
