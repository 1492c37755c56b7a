// The batch program with paths that must not be read or written: named pipes, folders,
// devices, and targets whose files would land on one another. Every case ends at once
// with a message saying why, and nothing is written.
#include <gtest/gtest.h>
#include <shapefil.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/raster/RasterTestImages.h"
#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::CliOutcome;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::TempDir;
using mx::test::WritePointShapefile;
using mx::test::WriteFileBytes;

// A blocked program is ended after this many seconds (exit code 142).
constexpr unsigned kDeadline = 20;

// A small RGB TIFF and a greyscale JPEG with world files of strip 3.
void WriteTiffAndWorld(const std::string& image, const std::string& world) {
    mx::test::TiffSpec spec;
    spec.width = 8;
    spec.height = 4;
    mx::test::WriteTiff(image, spec);
    mx::test::WriteWorld(world, 2.0, -2.0, 3560001.0, 5700001.0);
}

void WriteJpegAndWorld(const std::string& image, const std::string& world) {
    mx::test::JpegSpec spec;
    spec.width = 16;
    spec.height = 8;
    spec.components = 1;
    mx::test::WriteJpeg(image, spec);
    mx::test::WriteWorld(world, 2.0, -2.0, 3560001.0, 5700001.0);
}

void WriteTable(const std::string& path) {
    DBFHandle h = DBFCreate(path.c_str());
    ASSERT_NE(h, nullptr);
    DBFAddField(h, "RW", FTDouble, 12, 2);
    DBFAddField(h, "HW", FTDouble, 12, 2);
    DBFWriteDoubleAttribute(h, 0, 0, 3567890.12);
    DBFWriteDoubleAttribute(h, 0, 1, 5678901.23);
    DBFClose(h);
}

// One usable source per file type, with the options the batch program needs for it.
struct Format {
    const char* name;
    const char* source;
    std::vector<std::string> options;
    void (*make)(const TempDir& dir, const std::string& source);
};

const Format kFormats[] = {
    {"Dbf", "brunnen.dbf", {}, [](const TempDir&, const std::string& s) { WriteTable(s); }},
    {"Ascii", "punkte.csv", {"--type", "ascii", "--delimited", ";", "--columns", "1,2"},
     [](const TempDir&, const std::string& s) { WriteFileBytes(s, "3500000.00;5600000.00\n"); }},
    {"Tiff", "karte.tif", {},
     [](const TempDir& d, const std::string& s) {
         WriteTiffAndWorld(s, d.File("karte.tfw"));
     }},
    {"Jpeg", "grey.jpg", {},
     [](const TempDir& d, const std::string& s) {
         WriteJpegAndWorld(s, d.File("grey.jgw"));
     }},
    {"Dxf", "plan.dxf", {},
     [](const TempDir&, const std::string& s) {
         WriteFileBytes(s, "  0\r\nPOINT\r\n 10\r\n3512345.678\r\n 20\r\n5612345.678\r\n  0\r\nEOF");
     }},
    {"Shape", "flur.shp", {}, [](const TempDir&, const std::string& s) { WritePointShapefile(s, {{3500000, 5600000}}); }},
    {"Grid", "hoehe.asc", {},
     [](const TempDir&, const std::string& s) {
         WriteFileBytes(s, "ncols 2\nnrows 2\nxllcorner 3500000\nyllcorner 5600000\ncellsize 10\n1 2\n3 4\n");
     }},
    {"Generate", "punkte.gen", {},
     [](const TempDir&, const std::string& s) { WriteFileBytes(s, "1 3500000.0 5600000.0\nEND\n"); }},
    {"SpringNet", "m.net", {},
     [](const TempDir&, const std::string& s) {
         WriteFileBytes(s, "SPRING\nNetz\n2\nINUM 6\nKOOR\n     13500000.005600000.00     23500100.005600000.00\n\n");
     }},
    {"SpringStr", "m.str", {},
     [](const TempDir&, const std::string& s) { WriteFileBytes(s, "1\n2\n3\n4\n    1| p |\n      3500000.005600000.00\n\n"); }},
};

std::vector<std::string> Args(std::initializer_list<std::string> head, const std::vector<std::string>& options,
                              std::initializer_list<std::string> tail) {
    std::vector<std::string> args(head);
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), tail);
    return args;
}

enum class Where { Source, Target };

struct SpecialCase {
    Format format;
    Where where;
    bool fifo;  // a named pipe, otherwise a folder
};

std::string CaseName(const ::testing::TestParamInfo<SpecialCase>& info) {
    return std::string(info.param.format.name) + (info.param.where == Where::Source ? "Source" : "Target") +
           (info.param.fifo ? "Pipe" : "Folder");
}

std::vector<SpecialCase> AllSpecialCases() {
    std::vector<SpecialCase> cases;
    for (const Format& f : kFormats)
        for (Where w : {Where::Source, Where::Target})
            for (bool fifo : {true, false}) cases.push_back({f, w, fifo});
    return cases;
}

class SpecialPaths : public ::testing::TestWithParam<SpecialCase> {
protected:
    void MakeSpecial(const std::string& path) {
        if (GetParam().fifo)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else
            std::filesystem::create_directory(path);
    }
    std::string What() const { return GetParam().fifo ? "a named pipe (FIFO)" : "a folder"; }
    TempDir dir;
};

TEST_P(SpecialPaths, AreRefusedAtOnceSayingWhatTheyAre) {
    const SpecialCase& c = GetParam();
    const std::string source = dir.File(c.format.source);
    const std::string target = dir.File(std::string("neu_") + c.format.source);
    if (c.where == Where::Source) {
        MakeSpecial(source);
        for (const char* command : {"probe", "transform"}) {
            const auto args = std::string(command) == "probe"
                                  ? Args({"probe"}, c.format.options, {source})
                                  : Args({"transform", "--to", "4"}, c.format.options, {source, target});
            const CliOutcome r = RunCli(args, kDeadline);
            EXPECT_EQ(r.exitCode, 2) << command << ": " << r.err;
            EXPECT_EQ(r.err, "meridiax-cli: " + source + " is " + What() + ", not a regular file\n") << command;
        }
        EXPECT_FALSE(FileExists(target));
    } else {
        c.format.make(dir, source);
        MakeSpecial(target);
        const std::string before = ReadFileBytes(source);
        const CliOutcome r = RunCli(Args({"transform", "--to", "4"}, c.format.options, {source, target}), kDeadline);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(target + " is " + What() + ", not a regular file"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(source), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialPaths, ::testing::ValuesIn(AllSpecialCases()), CaseName);

// A file read along with the source that is a named pipe: the probe and the run stop
// before opening anything.
struct CompanionCase {
    const char* name;
    size_t format;  // index in kFormats
    const char* companion;
};

class SpecialCompanions : public ::testing::TestWithParam<CompanionCase> {};

TEST_P(SpecialCompanions, AreRefusedBeforeTheProbe) {
    const CompanionCase& c = GetParam();
    const Format& f = kFormats[c.format];
    TempDir dir;
    const std::string source = dir.File(f.source), companion = dir.File(c.companion);
    f.make(dir, source);
    std::filesystem::remove(companion);
    ASSERT_EQ(mkfifo(companion.c_str(), 0600), 0);
    for (const auto& args : {Args({"probe"}, f.options, {source}),
                             Args({"transform", "--from", "3", "--to", "4"}, f.options, {source, dir.File("neu")})}) {
        const CliOutcome r = RunCli(args, kDeadline);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, "meridiax-cli: " + companion + " is a named pipe (FIFO), not a regular file\n");
    }
    EXPECT_FALSE(FileExists(dir.File("neu")));
}

INSTANTIATE_TEST_SUITE_P(Table, SpecialCompanions,
                         ::testing::Values(CompanionCase{"TiffWorldFile", 2, "karte.tfw"},
                                           CompanionCase{"JpegWorldFile", 3, "grey.jgw"},
                                           CompanionCase{"ShapeIndex", 5, "flur.shx"},
                                           CompanionCase{"NetStructure", 8, "m.str"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Targets whose own files would overwrite one another: refused like a target that would
// overwrite the source, with nothing written.
struct TwiceCase {
    const char* name;
    size_t format;
    std::vector<const char*> companions;  // copied beside the source
    const char* target;
};

class TargetsWrittenTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(TargetsWrittenTwice, AreRefusedAsAUsageError) {
    const TwiceCase& c = GetParam();
    const Format& f = kFormats[c.format];
    TempDir dir;
    const std::string source = dir.File(f.source), target = dir.File(c.target);
    f.make(dir, source);
    for (const char* companion : c.companions) WriteFileBytes(dir.File(companion), companion);
    const CliOutcome r = RunCli(Args({"transform", "--to", "4"}, f.options, {source, target}), kDeadline);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "meridiax-cli: refusing to run: it would write " + target + " and " + target +
                         ", which are one file\n");
    EXPECT_FALSE(FileExists(target));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
              static_cast<long>(1 + c.companions.size() + (c.format <= 3 && c.format >= 2 ? 1 : 0)));
}

INSTANTIATE_TEST_SUITE_P(Table, TargetsWrittenTwice,
                         ::testing::Values(TwiceCase{"ImageOntoItsWorldFile", 2, {}, "z.tfw"},
                                           TwiceCase{"JpegOntoItsWorldFile", 3, {}, "z.jgw"},
                                           TwiceCase{"NetOntoItsStructure", 8, {"m.str"}, "z.str"},
                                           TwiceCase{"NetOntoItsDimensions", 8, {"m.dim"}, "z.dim"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileInputCli, ANetTargetTooShortForItsStructureFileIsNamed) {
    TempDir dir;
    kFormats[8].make(dir, dir.File("m.net"));
    WriteFileBytes(dir.File("m.str"), "1\n2\n3\n4\n    1| p |\n      3500000.005600000.00\n\n");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const CliOutcome r = RunCli({"transform", "--to", "4", "m.net", "ab"}, kDeadline);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err,
              "meridiax-cli: transformation failed: ab: no name for its .str companion can be formed from "
              "this name; it needs at least three characters\n");
    EXPECT_FALSE(FileExists(dir.File("ab")));
}

}  // namespace
