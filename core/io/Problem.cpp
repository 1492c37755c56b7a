/*
 * Renders a Problem as one line of text and merges one Outcome into another.
 */
#include "core/io/Problem.h"

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

std::string Problem::Text() const {
    if (Empty()) return std::string();
    if (line > 0) return FormatC(Tr("%s, line %ld: %s"), file.c_str(), line, what.c_str());
    return file + ": " + what;
}

Outcome& Outcome::Take(Outcome other) {
    for (Notice& n : other.notices) notices.push_back(std::move(n));
    // A successful other leaves an earlier failure standing; a later failure replaces it.
    if (other.result != 0) {
        result = other.result;
        problem = std::move(other.problem);
    }
    return *this;
}

}  // namespace mx
