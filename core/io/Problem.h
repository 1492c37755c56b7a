// Why a probe or transformer failed, for front ends that can say more than the
// desktop program's fixed error box (the batch program prints it).
#pragma once

#include <string>

namespace mx {

// Records the reason for the latest failure: the file, the 1-based line where known
// (0 otherwise) and what was wrong.
void NoteProblem(const std::string& file, long line, const std::string& what);
void ClearProblem();
// "file, line N: what" (or "file: what"); empty when nothing was noted.
std::string LastProblem();

}  // namespace mx
