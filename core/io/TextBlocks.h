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

// Closes a finished target; false (with the problem and the system's reason noted) when
// anything failed to reach the disk.
bool FinishTarget(BlockTextWriter& out, const std::string& target);

// Writes the decimal digits of v so that the last one stands just before `end`; returns
// where the first one stands. Two digits at a time, for the number formatters.
char* WriteDigitsBefore(char* end, unsigned long long v);
// One pair of decimal digits (0..99) just before `end`.
char* WritePairBefore(char* end, unsigned pair);

// Appends the value as "%lf" formats it in the C locale (six decimals).
void AppendFixed6(std::string& out, double value);

// The same text written into `out`, which has room for 40 characters, for values of
// magnitude below 2^52; returns its length, or 0 for any other value (AppendFixed6 then).
size_t FormatFixed6Short(char* out, double value);

// "%lf" at the start of the text (white space skipped), in the C locale, without reading
// beyond the text. False when no number is there.
bool ScanNumberPrefix(std::string_view text, double& value);

}  // namespace mx
