// What went wrong, and what a probe or transformer has to tell besides: values that
// probes, transformers and the input-output helpers return to their caller, and that a
// run hands on to the front ends (RunResult). Nothing here is kept between calls.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace mx {

// Why something failed: the file at fault, where in it, and what was wrong. Owned by
// whoever holds the value; an empty `what` means nothing went wrong.
struct Problem {
    std::string file;  // the path as the caller gave it
    long line = 0;     // the 1-based line where known, 0 otherwise (records, shapes and
                       // pixel rows are named in `what`)
    std::string what;  // the reason, in the user's language

    bool Empty() const { return what.empty() && file.empty(); }
    // True when something went wrong, as with std::error_code: `if (Problem p = ...)`.
    explicit operator bool() const { return !Empty(); }
    // "file, line N: what" (or "file: what"); empty when nothing went wrong.
    std::string Text() const;
};

// Why work on `file` ended with an exception: "not enough memory" for std::bad_alloc,
// the exception's own text otherwise (a thread that could not be started says why).
// Never throws: the exception boundaries of the runs call it from their handlers.
Problem ProblemOfException(const std::string& file, std::exception_ptr error) noexcept;

enum class MessageKind { Error, Warning, Information };

// A message a format has for the user besides its result: a warning (values left
// unmoved), a note (which fields a table was read from), or an error text that the
// desktop program folds into its one failure box.
struct Notice {
    std::string text;     // may hold line breaks; shown as it is
    std::string caption;  // the box's caption ("Warnung", "Hinweis", "Fehler")
    MessageKind kind = MessageKind::Information;
};

// What a probe or transformer returns: its result, the problem when it failed, and the
// notices for the user in the order they arose. Implicitly made from a result (`return
// 0;`) or from a problem (`return Problem{...};`, a failure).
struct Outcome {
    int result = 0;              // 0 success, as the old int results
    Problem problem;             // why it failed; empty on success
    std::vector<Notice> notices;

    Outcome() = default;
    explicit Outcome(int r) : result(r) {}
    Outcome(Problem p) : result(1), problem(std::move(p)) {}  // NOLINT: a failure converts
    Outcome(int r, Problem p) : result(r), problem(std::move(p)) {}

    bool Ok() const { return result == 0; }
    // Records the failure and returns *this, for `return out.Fail(...)`.
    Outcome& Fail(std::string file, long line, std::string what) {
        result = 1;
        problem = Problem{std::move(file), line, std::move(what)};
        return *this;
    }
    Outcome& Fail(Problem p) {
        result = 1;
        problem = std::move(p);
        return *this;
    }
    void Notify(std::string text, std::string caption, MessageKind kind) {
        notices.push_back(Notice{std::move(text), std::move(caption), kind});
    }
    // Takes over another outcome's notices (after this one's), and its result and
    // problem when it failed; returns *this.
    Outcome& Take(Outcome other);
};

}  // namespace mx
