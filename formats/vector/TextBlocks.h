// Reading and writing long text files in large blocks, for the formats that stream
// millions of short lines. The rules are those of LineReader and TextWriter: lines of any
// length, each with its line feed where it has one, a carriage return right before a line
// feed dropped on reading; every line feed written as carriage return plus line feed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/TextFile.h"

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
    ~BlockTextWriter() { Close(); }

    bool Create(const std::string& path);
    // A line as BlockLineReader returns it: a line feed, if any, only at its end.
    void WriteLine(std::string_view line) {
        if (!line.empty() && line.back() == '\n') {
            pending_.append(line.data(), line.size() - 1);
            pending_.append("\r\n", 2);
        } else {
            pending_.append(line.data(), line.size());
        }
        if (pending_.size() >= kFlushSize) Flush();
    }
    // Any text: every line feed as CR LF.
    void Write(std::string_view text);
    // "%lf" of the value followed by a line feed.
    void WriteFixedLine(double value);

    // Bytes written so far, pending ones included.
    long long BytesWritten() const { return out_.BytesWritten() + static_cast<long long>(pending_.size()); }
    // False once something could not be written.
    bool Good() const { return good_; }
    // Writes what is pending and closes; false when anything failed to reach the disk.
    bool Close();

private:
    static constexpr size_t kFlushSize = 1 << 18;
    void Flush();

    TextWriter out_;
    std::string pending_;
    bool good_ = true;
    bool open_ = false;
};

// Opens the source and creates the target of a line-by-line transformer, noting the
// problem when either fails.
bool OpenSourceAndTarget(LineReader& in, TextWriter& out, const std::string& source, const std::string& target);

// Appends the value as "%lf" formats it in the C locale (six decimals).
void AppendFixed6(std::string& out, double value);

// "%lf" at the start of the text (white space skipped), in the C locale, without reading
// beyond the text. False when no number is there.
bool ScanNumberPrefix(std::string_view text, double& value);

}  // namespace mx
