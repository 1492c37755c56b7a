#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mx::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "meridiax-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

void RecordingHost::StartProgress(const std::string& title, const std::string& message, long total) {
    EXPECT_EQ(openPhases, 0) << "a progress phase was opened while another was open";
    ++openPhases;
    phases.push_back({title, message, total, {}, false});
}

void RecordingHost::UpdateProgress(long position) {
    EXPECT_EQ(openPhases, 1) << "progress update without an open phase";
    if (!phases.empty()) phases.back().positions.push_back(position);
}

void RecordingHost::EndProgress() {
    if (openPhases > 0 && !phases.empty()) phases.back().ended = true;
    if (openPhases > 0) --openPhases;
}

}  // namespace mx::test
