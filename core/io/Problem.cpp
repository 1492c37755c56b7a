/*
 * Turns failures into values and text for the user. ProblemOfException() makes a Problem from a
 * caught exception, Text() renders it, and Outcome::Take() merges a step's outcome into its
 * caller's.
 */
#include "core/io/Problem.h"

#include <new>
#include <system_error>

#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

std::string Problem::Text() const {
    if (Empty()) return std::string();
    if (line > 0) return FormatC(Tr("%s, line %ld: %s"), file.c_str(), line, what.c_str());
    return file + ": " + what;
}

Problem ProblemOfException(const std::string& file, std::exception_ptr error) noexcept {
    try {
        std::string what;
        try {
            // Rethrowing is how the type behind the pointer is found; a null pointer must not be
            // rethrown. system_error is caught before its base std::exception, or its own wording
            // would never be used.
            if (error) std::rethrow_exception(error);
            what = Tr("an unexpected error ended the work");
        } catch (const std::bad_alloc&) {
            what = Tr("not enough memory");
        } catch (const std::system_error& e) {
            what = FormatC(Tr("the system refused: %s"), e.what());
        } catch (const std::exception& e) {
            what = *e.what() ? e.what() : Tr("an unexpected error ended the work");
        } catch (...) {
            what = Tr("an unexpected error ended the work");
        }
        return Problem{file, 0, std::move(what)};
    } catch (...) {
        // Not even the reason could be held: the shortest one, without its file.
        Problem p;
        // Even this short text may need memory; an exception leaving a noexcept function would end
        // the program.
        try {
            p.what = "not enough memory";
        } catch (...) {
        }
        return p;
    }
}

Outcome& Outcome::Take(Outcome other) {
    for (Notice& n : other.notices) notices.push_back(std::move(n));
    // A success leaves an earlier failure standing; a later failure replaces it.
    if (other.result != 0) {
        result = other.result;
        problem = std::move(other.problem);
    }
    return *this;
}

}  // namespace mx
