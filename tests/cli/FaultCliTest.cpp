// meridiax-cli when memory or threads run out: an allocation that fails on a source
// with a line far too long to be held, thread starts that the system refuses. The
// faults are caused in the program itself by a library loaded with LD_PRELOAD.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliFormats.h"
#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::CliOutcome;
using mx::test::FileExists;
using mx::test::Format;
using mx::test::kFormats;
using mx::test::ReadFileBytes;
using mx::test::RunCli;
using mx::test::StagedFilesIn;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// The fault library in the environment of the programs a test starts, for its lifetime.
class Faults {
public:
    Faults(const char* name, const char* value) : name_(name) {
#ifdef MX_FAULT_SHIM
        setenv("LD_PRELOAD", MX_FAULT_SHIM, 1);
#endif
        setenv(name, value, 1);
    }
    ~Faults() {
        unsetenv("LD_PRELOAD");
        unsetenv(name_);
    }

private:
    const char* name_;
};

bool HaveFaults() {
#ifdef MX_FAULT_SHIM
    return true;
#else
    return false;
#endif
}

// A Generate file whose first line is 40 MB long; allocations of 16 MB fail.
constexpr const char* kAllocationLimit = "16000000";
void WriteHugeLine(const std::string& path) {
    WriteFileBytes(path, "1 3500000.0 5600000.0" + std::string(40'000'000, ' ') + "\nEND\n");
}

TEST(FaultCli, AnAllocationThatFailsIsAFailureWithItsReasonAndLeavesTheTarget) {
    if (!HaveFaults()) GTEST_SKIP() << "no fault library in this build";
    TempDir dir;
    WriteHugeLine(dir.File("huge.gen"));
    WriteFileBytes(dir.File("out.gen"), "older target");
    CliOutcome r;
    {
        Faults faults("MX_FAULT_NEW_FROM", kAllocationLimit);
        r = RunCli({"transform", "--from", "3", "--to", "4", dir.File("huge.gen"), dir.File("out.gen")});
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("huge.gen: not enough memory"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.File("out.gen")), "older target");
    EXPECT_TRUE(StagedFilesIn(dir.Path()).empty());

    // Probed, the same file fails the same way, before anything is written.
    {
        Faults faults("MX_FAULT_NEW_FROM", kAllocationLimit);
        r = RunCli({"transform", "--to", "4", dir.File("huge.gen"), dir.File("out.gen")});
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("huge.gen: not enough memory"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.File("out.gen")), "older target");
}

TEST(FaultCli, ABatchGoesOnPastAFileThatRanOutOfMemoryAndPrintsItsSummary) {
    if (!HaveFaults()) GTEST_SKIP() << "no fault library in this build";
    TempDir dir;
    WriteFileBytes(dir.File("a.gen"), "1 3500000.0 5600000.0\nEND\n");
    WriteHugeLine(dir.File("huge.gen"));
    WriteFileBytes(dir.File("b.gen"), "2 3500100.0 5600100.0\nEND\n");
    std::filesystem::create_directory(dir.File("out"));
    WriteFileBytes(dir.File("out/huge.gen"), "older target");
    CliOutcome r;
    {
        Faults faults("MX_FAULT_NEW_FROM", kAllocationLimit);
        r = RunCli({"transform", "--from", "3", "--to", "4", "-j", "2", "--output-dir", dir.File("out"),
                    dir.File("a.gen"), dir.File("huge.gen"), dir.File("b.gen")});
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("huge.gen: error: not enough memory"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 files: 2 transformed, 1 failed"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(dir.File("out/huge.gen")), "older target");
    EXPECT_TRUE(FileExists(dir.File("out/a.gen")));
    EXPECT_TRUE(FileExists(dir.File("out/b.gen")));
    EXPECT_TRUE(StagedFilesIn(dir.File("out")).empty());
}

// Every format in a batch of four at once, images in exact mode (the mapping's worker
// threads), without a single thread to be had: the same files as with threads.
TEST(FaultCli, WithoutThreadsABatchMovesEveryFormatAsWithThem) {
    if (!HaveFaults()) GTEST_SKIP() << "no fault library in this build";
    TempDir dir;
    std::vector<std::string> names;
    for (const Format& f : kFormats) {
        // Options would apply to the one format only; the structure file goes with the net.
        if (!f.options.empty() || std::string(f.name) == "SpringStr") continue;
        f.make(dir, dir.File(f.source));
        names.push_back(f.source);
    }
    auto batch = [&](const std::string& out) {
        std::vector<std::string> args{"transform", "--to", "4", "-j", "4", "--output-dir", dir.File(out)};
        for (const std::string& n : names) args.push_back(dir.File(n));
        return RunCli(args);
    };
    setenv("MERIDIAX_EXACT_RASTER", "1", 1);
    const CliOutcome with = batch("with");
    CliOutcome without;
    {
        Faults faults("MX_FAULT_THREADS", "1");
        without = batch("without");
    }
    unsetenv("MERIDIAX_EXACT_RASTER");
    ASSERT_EQ(with.exitCode, 0) << with.out << with.err;
    EXPECT_EQ(without.exitCode, 0) << without.out << without.err;
    EXPECT_NE(without.out.find(std::to_string(names.size()) + " files: " + std::to_string(names.size()) +
                               " transformed, 0 failed"),
              std::string::npos)
        << without.out;
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.File("with"))) {
        const std::string name = e.path().filename().string();
        EXPECT_EQ(ReadFileBytes(dir.File("without/" + name)), ReadFileBytes(e.path().string())) << name;
        ++files;
    }
    EXPECT_GE(files, names.size());
}

}  // namespace
