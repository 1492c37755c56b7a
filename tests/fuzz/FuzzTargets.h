// The parsers that are fuzzed, by name (the folder names below tests/fuzz/corpus).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mx::fuzz {

std::vector<std::string> FuzzTargetNames();

// Runs one input through the named target; false when there is no such target.
bool RunFuzzTarget(const std::string& name, const uint8_t* data, size_t size);

}  // namespace mx::fuzz
