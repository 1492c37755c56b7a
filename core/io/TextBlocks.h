// Reading and writing long text files in large blocks, for the formats that stream
// millions of short lines. The rules are those of LineReader and TextWriter: lines of any
// length, each with its line feed where it has one, a carriage return right before a line
// feed dropped on reading; every line feed written as carriage return plus line feed.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/TextFile.h"

namespace mx {

class BlockLineReader {
public:
    explicit BlockLineReader(size_t blockSize = 1 << 18) : blockSize_(blockSize < 16 ? 16 : blockSize) {}
    ~BlockLineReader() { Close(); }
    BlockLineReader(const BlockLineReader&) = delete;
    BlockLineReader& operator=(const BlockLineReader&) = delete;

    bool Open(const std::string& path);
    void Close();

    // The next line, valid until the next call. False at the end of the file or on a
    // read error (see Failed()).
    bool ReadLine(std::string_view& line);

    bool Failed() const { return failed_; }
    long long SizeInBytes() const;

private:
    bool Fill();

    FILE* file_ = nullptr;
    size_t blockSize_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false, failed_ = false;
};

// Cuts a file into blocks of whole lines for ParallelBlocks: every block ends with a
// line feed, except the last one of a file whose last line has none. A line longer than
// the block size makes its block as long as the line.
class LineBlockReader {
public:
    explicit LineBlockReader(size_t blockSize = 1 << 18) : blockSize_(blockSize < 16 ? 16 : blockSize) {}
    ~LineBlockReader() { Close(); }
    LineBlockReader(const LineBlockReader&) = delete;
    LineBlockReader& operator=(const LineBlockReader&) = delete;

    bool Open(const std::string& path);
    // Reads on from where a file opened elsewhere stands; the file stays its opener's.
    void Use(FILE* file);
    void Close();

    // Replaces `text` with the next lines (its capacity stays for the next use). False
    // at the end of the file or on a read error (see Failed()).
    bool Next(std::vector<char>& text);

    bool Failed() const { return failed_; }

private:
    FILE* file_ = nullptr;
    bool owned_ = false;  // whether Close() closes file_
    size_t blockSize_;
    std::vector<char> carry_;  // the start of a line the last block did not end
    bool eof_ = false, failed_ = false;
};

// The lines of a block in turn, with their line feeds; a carriage return right before
// a line feed is dropped, as LineReader drops it. `begin` is moved on.
inline bool NextLineOf(const char*& begin, const char* end, std::string& line) {
    if (begin == end) return false;
    const void* lf = std::memchr(begin, '\n', static_cast<size_t>(end - begin));
    const char* stop = lf ? static_cast<const char*>(lf) + 1 : end;
    if (lf && stop - begin >= 2 && stop[-2] == '\r') {
        line.assign(begin, static_cast<size_t>(stop - begin) - 2);
        line.push_back('\n');
    } else {
        line.assign(begin, static_cast<size_t>(stop - begin));
    }
    begin = stop;
    return true;
}

// Collects the text in memory and hands it to a TextWriter in large pieces.
class BlockTextWriter {
public:
    BlockTextWriter() : buffer_(new char[kCapacity]) {}
    ~BlockTextWriter() { Close(); }
    BlockTextWriter(const BlockTextWriter&) = delete;
    BlockTextWriter& operator=(const BlockTextWriter&) = delete;

    bool Create(const std::string& path);
    // A line as BlockLineReader returns it: a line feed, if any, only at its end.
    void WriteLine(std::string_view line) {
        const size_t n = line.size();
        const bool lf = n > 0 && line[n - 1] == '\n';
        const size_t need = lf ? n + 1 : n;
        if (used_ + need > kCapacity) {
            Flush();
            if (need > kCapacity) {
                if (!out_.Write(line)) good_ = false;
                return;
            }
        }
        char* d = buffer_.get() + used_;
        if (lf) {
            std::memcpy(d, line.data(), n - 1);
            d[n - 1] = '\r';
            d[n] = '\n';
        } else {
            std::memcpy(d, line.data(), n);
        }
        used_ += need;
    }
    // Any text: every line feed as CR LF.
    void Write(std::string_view text);
    // "%lf" of the value followed by a line feed.
    void WriteFixedLine(double value);

    // Bytes written so far, pending ones included.
    long long BytesWritten() const { return out_.BytesWritten() + static_cast<long long>(used_); }
    // False once something could not be written.
    bool Good() const { return good_; }
    // Writes what is pending and closes; false when anything failed to reach the disk.
    bool Close();
    // The system's reason for the first failure; empty when none is known.
    std::string FailureReason() const { return out_.FailureReason(); }

private:
    static constexpr size_t kCapacity = 1 << 18;
    void Flush();

    TextWriter out_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool good_ = true;
    bool open_ = false;
};

// Closes a finished target; the problem (with the system's reason) when anything failed
// to reach the disk, empty otherwise.
Problem FinishTarget(BlockTextWriter& out, const std::string& target);

// Writes the decimal digits of v so that the last one stands just before `end`; returns
// where the first one stands. Two digits at a time, for the number formatters.
char* WriteDigitsBefore(char* end, unsigned long long v);
// One pair of decimal digits (0..99) just before `end`.
char* WritePairBefore(char* end, unsigned pair);

// printf's "%.*f" in the C locale, exactly: the double is m * 2^e with an integer m below
// 2^53, so m * 10^decimals is an exact 128-bit integer, and shifting it by e with ties to
// even gives the digits printf gives under the default rounding mode. Returns the length
// of the text, written to the 40 characters before `end` so that it ends there, or 0 for
// values this does not handle (more than 18 decimals, non-finite values, magnitudes of
// 2^53 and more, results of 20 digits or more).
size_t FormatFixedExact(char* end, double value, int decimals);

// Appends the value rounded to `decimals` decimals as printf's "%.*f" rounds it, with
// `decimal` as the decimal character. 0 decimals: the whole number followed by the
// decimal character; a negative count: the whole number alone.
void AppendRounded(std::string& out, double value, int decimals, char decimal);

// Appends the value as "%lf" formats it in the C locale (six decimals).
void AppendFixed6(std::string& out, double value);

// The same text written into `out`, which has room for 40 characters, for values of
// magnitude below 2^52; returns its length, or 0 for any other value (AppendFixed6 then).
size_t FormatFixed6Short(char* out, double value);

// ScanDouble() on a text that ends at `end` (where a NUL or the line end stands), with
// the same result and the same cursor, faster for plain decimal numbers.
bool ScanDoubleIn(const char*& p, const char* end, double& value);

// Appends `text` right-aligned in `width` characters, as "%*s" does.
void AppendRightAligned(std::string& out, std::string_view text, size_t width);
// "%*ld" and "%*lf" (six decimals), in the C locale.
void AppendLongPadded(std::string& out, long value, size_t width);
void AppendFixed6Padded(std::string& out, double value, size_t width);

// "%lf" at the start of the text (white space skipped), in the C locale, without reading
// beyond the text. False when no number is there.
bool ScanNumberPrefix(std::string_view text, double& value);

}  // namespace mx
