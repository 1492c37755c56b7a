// meridiax-cli moving an archive: folder trees of several projects, the report, resume
// after a kill, and shares of one archive spread over GNU parallel.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using mx::test::CliOutcome;
using mx::test::CommandOutput;
using mx::test::ManyGeneratePoints;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

const std::string kReport = "meridiax-report.csv";

fs::path SamplesDir() {
    for (fs::path p = fs::absolute(MX_TEST_DATA_DIR); !p.empty() && p != p.root_path(); p = p.parent_path())
        if (fs::is_directory(p / "samples" / "strip3")) return p / "samples" / "strip3";
    return {};
}

// Every file below a folder with its bytes, by its path below it; reports left out.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> out;
    if (!fs::is_directory(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename().string().rfind("meridiax-report", 0) != 0)
            out[fs::relative(e.path(), root).generic_string()] = ReadFileBytes(e.path().string());
    return out;
}

// The names of the files that differ between two trees, or are in one only: a failure
// names them instead of printing every byte.
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : a)
        if (!b.count(name) || b.at(name) != bytes) names.push_back(name);
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) names.push_back(name);
    return names;
}

// The report as python's csv module reads it: "source status target points" per row,
// and the sha256 columns as "source_sha256 target_sha256".
std::map<std::string, std::map<std::string, std::string>> ReadReport(const std::string& path) {
    const std::string script =
        "import csv,sys\n"
        "for r in csv.DictReader(open(sys.argv[1], newline='')):\n"
        "    for k, v in r.items(): print(r['source'] + '\\t' + k + '\\t' + v)\n";
    TempDir dir;
    WriteFileBytes(dir.File("read.py"), script);
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::istringstream in(CommandOutput("python3 " + dir.File("read.py") + " '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        const auto a = line.find('\t'), b = line.find('\t', a + 1);
        rows[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    return rows;
}

std::string Sha256Sum(const std::string& path) {
    const std::string out = CommandOutput("sha256sum '" + path + "'");
    return out.substr(0, out.find(' '));
}

// samples/strip3 twice, as projekt1/ and projekt2/: files of equal names in two folders.
struct Archive {
    TempDir dir;
    std::string root = dir.File("archiv");
    Archive() {
        for (const char* project : {"projekt1", "projekt2"}) {
            fs::create_directories(root + "/" + project);
            for (const auto& e : fs::directory_iterator(SamplesDir()))
                fs::copy_file(e.path(), root + "/" + project + "/" + e.path().filename().string());
        }
    }
};

const char* const kMainFiles[] = {"brunnen.dbf", "festpunkte.txt", "flurstuecke.shp", "gelaende.asc",
                                  "graben.str",  "karte.tif",      "linien.gen",      "luftbild.jpg",
                                  "modell.net",  "plan.dxf",       "punkte.csv",      "punkte.gen"};

TEST(ArchiveCli, TwoProjectsMoveWithTheirCompanionsTreeKeptAndReported) {
    ASSERT_FALSE(SamplesDir().empty());
    Archive a;
    const std::string out = a.dir.File("utm");
    const CliOutcome r = RunCli({"transform", "--to", "utm32", "-j", "2", "--output-dir", out, a.root});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // Every file of the archive is in the target tree under its own path.
    const auto sources = Tree(a.root), targets = Tree(out);
    ASSERT_EQ(targets.size(), sources.size()) << r.out;
    for (const auto& [path, bytes] : sources) EXPECT_EQ(targets.count(path), 1u) << path;

    // One row per job, and the companions that are files of their own listed as such.
    const auto report = ReadReport(out + "/" + kReport);
    EXPECT_EQ(report.size(), 2u * (std::size(kMainFiles) + 2));
    for (const char* project : {"projekt1/", "projekt2/"}) {
        for (const char* name : kMainFiles) {
            const std::string rel = std::string(project) + name;
            ASSERT_EQ(report.count(rel), 1u) << rel;
            const auto& row = report.at(rel);
            EXPECT_EQ(row.at("status"), "done") << rel << " " << row.at("reason");
            EXPECT_EQ(row.at("target"), rel);
            EXPECT_EQ(row.at("system_found"), "3") << rel;
            EXPECT_EQ(row.at("system_written"), "utm32") << rel;
            EXPECT_EQ(row.at("target_sha256").size(), 64u) << rel;
        }
        EXPECT_EQ(report.at(std::string(project) + "modell.str").at("status"), "companion");
        EXPECT_EQ(report.at(std::string(project) + "flurstuecke.dbf").at("status"), "companion");
        EXPECT_EQ(report.at(std::string(project) + "modell.net").at("companions"), "modell.3d modell.dim modell.str");
    }
    // A job of one file carries sha256sum's checksums of source and target.
    EXPECT_EQ(report.at("projekt2/plan.dxf").at("source_sha256"), Sha256Sum(a.root + "/projekt2/plan.dxf"));
    EXPECT_EQ(report.at("projekt2/plan.dxf").at("target_sha256"), Sha256Sum(out + "/projekt2/plan.dxf"));

    // Each target is what the single-file form writes (tables with the columns the batch found).
    const std::map<std::string, std::vector<std::string>> layouts = {
        {"punkte.csv", {"--delimited", ";", "--columns", "2,3", "--first-line", "2"}},
        {"festpunkte.txt", {"--fixed", "6:10,17:10", "--first-line", "3"}}};
    TempDir single;
    for (const char* name : {"plan.dxf", "modell.net", "flurstuecke.shp", "karte.tif", "punkte.csv", "festpunkte.txt"}) {
        std::vector<std::string> args = {"transform", "-q", "--to", "utm32"};
        if (layouts.count(name)) args.insert(args.end(), layouts.at(name).begin(), layouts.at(name).end());
        args.push_back(a.root + "/projekt1/" + name);
        args.push_back(single.File(name));
        const CliOutcome one = RunCli(args);
        ASSERT_EQ(one.exitCode, 0) << name << one.err;
    }
    for (const auto& [name, bytes] : Tree(single.Path()))
        EXPECT_TRUE(targets.at("projekt1/" + name) == bytes) << name;
}

TEST(ArchiveCli, ABrokenFileIsListedAndTheOthersAreDone) {
    Archive a;
    WriteFileBytes(a.root + "/projekt2/kaputt.dxf", "  0\r\nSECTION\r\nkein DXF\r\n");
    WriteFileBytes(a.root + "/projekt2/notizen.doc", "Notizen");
    const std::string out = a.dir.File("utm");
    const CliOutcome r = RunCli({"transform", "--to", "utm32", "--output-dir", out, a.root});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto report = ReadReport(out + "/" + kReport);
    EXPECT_EQ(report.at("projekt2/kaputt.dxf").at("status"), "failed");
    EXPECT_FALSE(report.at("projekt2/kaputt.dxf").at("reason").empty());
    EXPECT_EQ(report.at("projekt2/notizen.doc").at("status"), "unknown");
    for (const char* name : kMainFiles) EXPECT_EQ(report.at(std::string("projekt2/") + name).at("status"), "done");
    EXPECT_FALSE(fs::exists(out + "/projekt2/kaputt.dxf"));
    EXPECT_NE(r.out.find("projekt2/kaputt.dxf: error: "), std::string::npos) << r.out;
}

// The files of a folder given one by one, as a shell's * gives them: the companions
// go with their main files, nothing is written twice.
TEST(ArchiveCli, EveryFileOfAFolderGivenOneByOne) {
    TempDir dir;
    std::vector<std::string> args = {"transform", "--to", "utm32", "--output-dir", dir.File("utm")};
    for (const auto& e : fs::directory_iterator(SamplesDir())) args.push_back(e.path().string());
    const CliOutcome r = RunCli(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Tree(dir.File("utm")).size(), args.size() - 5);
    EXPECT_NE(r.out.find("modell.str: moved with modell.net"), std::string::npos) << r.out;
}

// Beside the sources under the name the desktop program proposes; a second run does not
// take the first one's targets for sources.
TEST(ArchiveCli, BesideTheSourcesWithTheProposedNames) {
    TempDir dir, elsewhere;
    fs::copy_file(SamplesDir() / "plan.dxf", dir.File("plan.dxf"));
    fs::copy_file(SamplesDir() / "karte.tif", dir.File("karte_S3.tif"));
    fs::copy_file(SamplesDir() / "karte.tfw", dir.File("karte_S3.tfw"));
    for (int run = 0; run < 2; ++run) {
        const std::string report = elsewhere.File("r.csv");
        const CliOutcome r = RunCli({"transform", "--to", "4", "--beside", "--report", report, dir.Path()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(ReadReport(report).size(), 2u) << r.out;
    }
    for (const char* name : {"plan_S4.dxf", "karte_S4.tif", "karte_S4.tfw"}) EXPECT_TRUE(fs::exists(dir.File(name)));
    EXPECT_EQ(Tree(dir.Path()).size(), 6u);
}

// A batch killed half way goes on with --resume: only what is missing is moved, and the
// targets are those of one whole run.
TEST(ArchiveCli, ResumeAfterAKillMovesOnlyWhatIsMissing) {
    TempDir dir;
    const int files = 24;
    const std::string points = ManyGeneratePoints(40000);
    fs::create_directories(dir.File("archiv"));
    for (int i = 0; i < files; ++i) WriteFileBytes(dir.File("archiv/teil" + std::to_string(100 + i) + ".gen"), points);
    const std::string whole = dir.File("ganz"), out = dir.File("utm");
    ASSERT_EQ(RunCli({"transform", "-q", "--to", "utm32", "--output-dir", whole, dir.File("archiv")}).exitCode, 0);

    const std::string report = out + "/" + kReport;
    const pid_t pid = mx::test::StartCli({"transform", "--to", "utm32", "-j", "1", "--output-dir", out, dir.File("archiv")});
    size_t rows = 0;
    for (int i = 0; i < 60000 && rows < files / 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string text = ReadFileBytes(report);
        rows = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        rows = rows > 0 ? rows - 1 : 0;
    }
    kill(pid, SIGKILL);
    mx::test::WaitCli(pid);
    const size_t doneBefore = ReadReport(report).size();
    ASSERT_GT(doneBefore, 0u);
    ASSERT_LT(doneBefore, static_cast<size_t>(files)) << "the batch ended before the kill";

    const CliOutcome r = RunCli({"transform", "--to", "utm32", "--resume", "--output-dir", out, dir.File("archiv")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    size_t kept = 0, moved = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("unchanged since the earlier run, skipped") != std::string::npos) ++kept;
        if (line.find(" points") != std::string::npos) ++moved;
    }
    EXPECT_EQ(kept, doneBefore) << r.out;
    EXPECT_EQ(moved, files - doneBefore) << r.out;
    // The run killed half way may leave the staged file of the job it was committing.
    auto targets = Tree(out);
    for (auto it = targets.begin(); it != targets.end();)
        it = it->first.find("~mx-tmp-") != std::string::npos ? targets.erase(it) : std::next(it);
    EXPECT_TRUE(Differences(targets, Tree(whole)).empty()) << ::testing::PrintToString(Differences(targets, Tree(whole)));
    const auto rowsAfter = ReadReport(report);
    EXPECT_EQ(rowsAfter.size(), static_cast<size_t>(files));
    for (const auto& [source, row] : rowsAfter)
        EXPECT_TRUE(row.at("status") == "done" || row.at("status") == "kept") << source;

    // A target changed since: moved again.
    WriteFileBytes(out + "/teil100.gen", "verändert");
    const CliOutcome again = RunCli({"transform", "--to", "utm32", "--resume", "--output-dir", out, dir.File("archiv")});
    EXPECT_NE(again.out.find("teil100.gen: 40,000 points"), std::string::npos) << again.out;
    EXPECT_EQ(ReadFileBytes(out + "/teil100.gen"), ReadFileBytes(whole + "/teil100.gen"));
}

// Two shares of an archive through GNU parallel: the merged report and the targets are
// those of one run.
TEST(ArchiveCli, TwoShardsThroughGnuParallelEqualOneRun) {
    if (CommandOutput("command -v parallel").empty()) GTEST_SKIP() << "GNU parallel is not installed";
    Archive a;
    const std::string single = a.dir.File("eins"), spread = a.dir.File("verteilt");
    ASSERT_EQ(RunCli({"transform", "-q", "--to", "utm32", "--output-dir", single, a.root}).exitCode, 0);
    const std::string cli = std::string(MX_BINARY_DIR) + "/meridiax-cli";
    const mx::test::CommandResult run = mx::test::RunShellCommand(
        "LC_ALL=C.UTF-8 parallel --will-cite -j 2 '" + cli + "' transform -q --to utm32 --shard {}/2 --output-dir '" +
        spread + "' '" + a.root + "' ::: 1 2 && '" + cli + "' report merge '" + a.dir.File("merged.csv") + "' '" +
        spread + "/meridiax-report-1-of-2.csv' '" + spread + "/meridiax-report-2-of-2.csv'");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto one = ReadReport(spread + "/meridiax-report-1-of-2.csv");
    EXPECT_GT(one.size(), 0u);
    EXPECT_LT(one.size(), ReadReport(single + "/" + kReport).size());
    EXPECT_EQ(ReadFileBytes(a.dir.File("merged.csv")), ReadFileBytes(single + "/" + kReport));
    EXPECT_TRUE(Differences(Tree(spread), Tree(single)).empty()) << ::testing::PrintToString(Differences(Tree(spread), Tree(single)));
}

// A format option goes to the files of its format: the layout given for the tables fits
// punkte.csv, not festpunkte.txt, and the drawings, images and nets go on as without it.
TEST(ArchiveCli, FormatOptionsApplyToTheFilesOfTheirFormatOnly) {
    Archive a;
    fs::remove_all(a.root + "/projekt2");
    const std::string out = a.root + "/utm";  // inside the archive: never taken for sources
    for (int run = 0; run < 2; ++run) {
        const CliOutcome r = RunCli({"transform", "--to", "utm32", "--delimited", ";", "--columns", "2,3",
                                     "--first-line", "2", "--output-dir", out, a.root});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        const auto report = ReadReport(out + "/" + kReport);
        EXPECT_EQ(report.size(), std::size(kMainFiles) + 2) << r.out;
        for (const char* name : kMainFiles) {
            const std::string rel = std::string("projekt1/") + name;
            EXPECT_EQ(report.at(rel).at("status"), rel == "projekt1/festpunkte.txt" ? "failed" : "done")
                << rel << " " << report.at(rel).at("reason");
        }
    }
}

// A disk that fills while the report grows (a file-size limit): every target is moved
// whole, but the batch says the report is incomplete and fails.
TEST(ArchiveCli, AReportThatCannotBeWrittenFailsTheBatch) {
    TempDir dir;
    fs::create_directories(dir.File("archiv"));
    for (int i = 0; i < 12; ++i)
        WriteFileBytes(dir.File("archiv/p" + std::to_string(10 + i) + ".gen"), "1 3500000.00 5700000.00\nEND\n");
    const std::string whole = dir.File("ganz"), out = dir.File("utm");
    ASSERT_EQ(RunCli({"transform", "-q", "--to", "4", "--output-dir", whole, dir.File("archiv")}).exitCode, 0);
    ASSERT_GT(ReadFileBytes(whole + "/" + kReport).size(), 1500u);
    const pid_t pid =
        mx::test::StartCli({"transform", "-q", "-j", "1", "--to", "4", "--output-dir", out, dir.File("archiv")}, 1500);
    EXPECT_EQ(mx::test::WaitCli(pid), 1);
    EXPECT_TRUE(Differences(Tree(out), Tree(whole)).empty());
    EXPECT_FALSE(fs::exists(out + "/" + kReport + ".part"));
}

TEST(ArchiveCli, ListsOfSourcesAndUsageErrors) {
    Archive a;
    const std::string list = a.dir.File("liste.txt");
    WriteFileBytes(list, a.root + "/projekt1/plan.dxf\r\n\n" + a.root + "/projekt2/linien.gen\n");
    const CliOutcome r = RunCli({"transform", "--to", "4", "--files-from", list, "--output-dir", a.dir.File("o")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Tree(a.dir.File("o")).size(), 2u);
    EXPECT_TRUE(fs::exists(a.dir.File("o/projekt1/plan.dxf")));
    // The list on standard input.
    const std::string cli = std::string(MX_BINARY_DIR) + "/meridiax-cli";
    const mx::test::CommandResult piped = mx::test::RunShellCommand(
        "find '" + a.root + "/projekt2' -name '*.gen' | LC_ALL=C.UTF-8 '" + cli +
        "' transform --to 4 --files-from - --output-dir '" + a.dir.File("p") + "'");
    EXPECT_EQ(piped.exitCode, 0) << piped.out;
    EXPECT_EQ(Tree(a.dir.File("p")).size(), 2u) << piped.out;  // linien.gen and punkte.gen
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"transform", "--to", "4", "--shard", "3/2", "--output-dir", a.dir.File("x"), a.root},
             {"transform", "--to", "4", "--shard", "0/2", "--output-dir", a.dir.File("x"), a.root},
             {"transform", "--to", "4", "--beside", "--resume", a.root},
             {"transform", "--to", "4", "--beside", "--output-dir", a.dir.File("x"), a.root},
             {"transform", "--to", "4", "--resume", a.root + "/projekt1/plan.dxf", a.dir.File("p.dxf")},
             {"report", "merge", a.dir.File("x.csv")}}) {
        EXPECT_EQ(RunCli(args).exitCode, 2) << args[3];
    }
    EXPECT_FALSE(fs::exists(a.dir.File("x")));
}

}  // namespace
