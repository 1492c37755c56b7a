// Every seed of the fuzz corpus and every input that once broke a parser, run through
// its fuzz target in the ordinary test suite (and so under the sanitizers of make
// sanitize). A file passes when the probe and the run come back and every run kept to
// what all runs keep to (FuzzSupport.h: RunAndCheck).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string target;
    fs::path file;
};

std::vector<Input> AllInputs() {
    std::vector<Input> inputs;
    for (const char* kind : {"corpus", "regressions"}) {
        for (const std::string& target : mx::fuzz::FuzzTargetNames()) {
            const fs::path folder = fs::path(MX_FUZZ_DIR) / kind / target;
            if (!fs::is_directory(folder)) continue;
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) inputs.push_back({target, f});
        }
    }
    return inputs;
}

class FuzzInputs : public ::testing::TestWithParam<Input> {};

TEST_P(FuzzInputs, GoThroughProbeAndRun) {
    std::ifstream in(GetParam().file, std::ios::binary);
    ASSERT_TRUE(in);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(mx::fuzz::RunFuzzTarget(GetParam().target, reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size()));
    for (const std::string& v : mx::fuzz::TakeViolations()) ADD_FAILURE() << v;
}

INSTANTIATE_TEST_SUITE_P(Corpus, FuzzInputs, ::testing::ValuesIn(AllInputs()), [](const auto& info) {
    std::string name = info.param.file.parent_path().parent_path().filename().string() + "_" + info.param.target +
                       "_" + info.param.file.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(FuzzInputs, EveryTargetHasSeeds) {
    for (const std::string& target : mx::fuzz::FuzzTargetNames()) {
        const fs::path folder = fs::path(MX_FUZZ_DIR) / "corpus" / target;
        EXPECT_TRUE(fs::is_directory(folder) && !fs::is_empty(folder)) << folder;
    }
}

}  // namespace
