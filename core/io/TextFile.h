// Text files as the text formats of the program read and write them.
//
// Reading: lines of any length, each returned with its line feed (none on a last
// line that has no line feed). ReadLine() drops a carriage return right before a line
// feed and remembers it (LineEnd()); ReadLineAsIs() keeps the line exactly as it is in
// the file. Every line keeps its own line end: a format writes a line back with the
// line end it was read with (AppendWithLineEnd(), WriteRawBytes()).
// TextWriter::Write() writes every line feed as carriage return plus line feed, for
// text the program makes itself where no source line gives the line end.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "core/io/Problem.h"

namespace mx {

// Opens a regular file for reading in binary mode, never waiting on a pipe; nullptr
// (errno set) when it cannot be opened or is not a regular file.
FILE* OpenForReading(const std::string& path);
// The system's text for an errno value ("No space left on device"); empty for 0.
std::string SystemErrorText(int error);
// "what (reason)", or `what` alone when there is no reason.
std::string WithReason(const std::string& what, const std::string& reason);
// Why `path` could not be opened for reading: what it is when it is not a regular file,
// otherwise the system's reason for `error`.
Problem OpenFailure(const std::string& path, int error);
// Size of an open file in bytes, or 0 when it cannot be determined.
long long FileSizeInBytes(FILE* file);

class LineReader {
public:
    LineReader() = default;
    explicit LineReader(const std::string& path) { Open(path); }
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    void Close();

    // Reads the next line into `line` (with its '\n' where it has one, a carriage
    // return before it dropped). Returns false at the end of the file or on a read error
    // (see Failed()).
    bool ReadLine(std::string& line);
    // The next line exactly as the file holds it: its "\r\n", its "\n", or nothing on a
    // last line without a line end.
    bool ReadLineAsIs(std::string& line);
    // The line end of the line read last: "\r\n", "\n", or "" for a last line without one.
    std::string_view LineEnd() const { return lineEnd_; }

    // Counts the lines from the current position to the end, then goes back to the
    // start of the file. A last line without a line feed counts as a line.
    long CountLinesAndRewind();
    bool Rewind();

    // True once a read error (not the end of the file) has occurred.
    bool Failed() const;

    // Size of the file in bytes, or 0 when it cannot be determined.
    long long SizeInBytes() const;

    // Reads one byte; EOF at the end or on error. Mixes with ReadLine() only at line starts.
    int GetByte();

    FILE* Handle() const { return file_; }

private:
    FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    std::string_view lineEnd_;
};

// The line end of a line as read (with its line end, if any): "\r\n", "\n" or "".
inline std::string_view LineEndOf(std::string_view line) {
    if (line.empty() || line.back() != '\n') return std::string_view();
    if (line.size() >= 2 && line[line.size() - 2] == '\r') return "\r\n";
    return "\n";
}

// Appends `text` to `out` with `lineEnd` in place of the line feed it ends with; text
// without a line feed at its end is appended as it is, and a line end "" drops the line
// feed (a last line without one stays without).
inline void AppendWithLineEnd(std::string& out, std::string_view text, std::string_view lineEnd) {
    if (!text.empty() && text.back() == '\n') {
        out.append(text.data(), text.size() - 1);
        out.append(lineEnd);
    } else {
        out.append(text);
    }
}

class TextWriter {
public:
    TextWriter() = default;
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Creates (or truncates) the file. Never waits: a named pipe or a socket is refused.
    bool Create(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }

    // Writes text, each '\n' as "\r\n". False on a write error.
    bool Write(std::string_view text);
    // Writes bytes exactly as given (no line-feed rule).
    bool WriteRawBytes(std::string_view bytes);
    // Writes one byte with the same line-feed rule.
    bool PutByte(char c);

    // Bytes written so far (line feeds count as two).
    long long BytesWritten() const { return written_; }

    // Flushes and closes; false when anything failed to reach the disk.
    bool Close();

    // The system's reason for the first failure ("No space left on device"); empty when
    // nothing failed or no reason is known.
    std::string FailureReason() const;

private:
    void NoteFailure();

    FILE* file_ = nullptr;
    long long written_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// Opens a source; the problem when it cannot be opened, empty when it is open.
Problem OpenSource(LineReader& in, const std::string& source);

// Opens the source and creates the target of a transformer; the problem when either
// fails, empty when both are open.
Problem OpenSourceAndTarget(LineReader& in, TextWriter& out, const std::string& source, const std::string& target);

// Closes a finished target; the problem when anything failed to reach the disk, empty
// otherwise.
Problem FinishTarget(TextWriter& out, const std::string& target);

// Copies the rest of `in` to `out` as a text stream in constant memory (a carriage
// return before a line feed dropped, every line feed written as CR LF). Before each line
// feed is written, onNewline(n) is called with the number of line feeds met before it
// (0 at the first); when it returns false the copy stops there. False when reading
// stopped on a read error or the callback stopped it.
bool CopyRemainingText(LineReader& in, TextWriter& out, const std::function<bool(long)>& onNewline);

// Every "D" becomes "E" and every "d" becomes "e", from the start of the text up to
// the first line feed (or the end of the text), so that Fortran-style exponents read
// as numbers.
void NormaliseExponents(std::string& line);

// True when the line begins with the three characters "END".
inline bool IsEndLine(const std::string& line) { return line.compare(0, 3, "END") == 0; }

}  // namespace mx
