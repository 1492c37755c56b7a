// The run never writes a file that it reads: every file a run will write is compared
// with every file it reads before anything is written.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mx {

// Equal when ASCII letter case is ignored.
bool SamePathIgnoringCase(const std::string& a, const std::string& b);

// True when both paths name the same file: the same device and inode where both
// exist, otherwise the same normalised absolute path.
bool SameFile(const std::string& a, const std::string& b);

// The first (written, read) pair that names one file, if any.
std::optional<std::pair<std::string, std::string>> FindCollision(const std::vector<std::string>& reads,
                                                                 const std::vector<std::string>& writes);

}  // namespace mx
