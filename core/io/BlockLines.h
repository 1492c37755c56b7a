// Line-by-line formats on top of block reading and writing: the lines of a file opened
// elsewhere read a block at a time, and text for a TextWriter collected in memory and
// handed on in large pieces. Every line is written back with its own line end.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/TextBlocks.h"
#include "core/io/TextFile.h"

namespace mx {

// The lines of a file, from where it stands; the file stays its opener's.
class BlockLines {
public:
    explicit BlockLines(FILE* file) { reader_.Use(file); }

    // The next line (with its line feed where it has one, a carriage return right before
    // it dropped and remembered in LineEnd()); false at the end of the file or on a read
    // error (see Failed()).
    bool Read(std::string& line) {
        while (next_ == end_) {
            if (!reader_.Next(text_)) return false;
            next_ = text_.data();
            end_ = next_ + text_.size();
        }
        const char* start = next_;
        if (!NextLineOf(next_, end_, line)) return false;
        lineEnd_ = LineEndOf(std::string_view(start, static_cast<size_t>(next_ - start)));
        return true;
    }
    // The line end of the line read last: "\r\n", "\n", or "" for a last line without one.
    std::string_view LineEnd() const { return lineEnd_; }
    bool Failed() const { return reader_.Failed(); }

private:
    LineBlockReader reader_;
    std::vector<char> text_;  // the block being read
    const char* next_ = nullptr;
    const char* end_ = nullptr;
    std::string_view lineEnd_;
};

// Lines for `out`, handed on a few hundred kilobytes at a time. Flush() before the
// target is closed (every way out).
class LineText {
public:
    explicit LineText(TextWriter& out) : out_(out) {}
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    // A line with `lineEnd` in place of the line feed it ends with (see
    // AppendWithLineEnd()). False once something could not be written.
    bool WriteLine(std::string_view text, std::string_view lineEnd) {
        AppendWithLineEnd(pending_, text, lineEnd);
        return pending_.size() < kFlushAt || Flush();
    }
    bool Flush() {
        const bool ok = pending_.empty() || out_.WriteRawBytes(pending_);
        pending_.clear();
        return ok;
    }

private:
    static constexpr size_t kFlushAt = 1 << 18;
    TextWriter& out_;  // the caller's, open while text is written
    std::string pending_;
};

}  // namespace mx
