#include "core/io/Problem.h"

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {
namespace {
thread_local std::string g_problem;
}

void NoteProblem(const std::string& file, long line, const std::string& what) {
    if (line > 0)
        g_problem = FormatC(Tr("%s, line %ld: %s"), file.c_str(), line, what.c_str());
    else
        g_problem = file + ": " + what;
}

void ClearProblem() { g_problem.clear(); }

std::string LastProblem() { return g_problem; }

}  // namespace mx
