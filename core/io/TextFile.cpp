/*
 * Reads and writes text through C streams, turning CR LF into a bare line feed on the way in and a
 * bare line feed into CR LF on the way out. A reader must be opened before anything can be read,
 * and it remembers the end of the line read last. A writer keeps its first failure and goes on
 * reporting it, so a caller can write freely and check once at closing. The helpers at the end
 * open and finish such pairs, wrapping failures as translated problems, and copy the remainder of
 * a source.
 */
#include "core/io/TextFile.h"

#include "core/io/Problem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/io/FileGuard.h"
#include "core/io/CNumber.h"
#include "core/io/Translate.h"

namespace mx {

FILE* OpenForReading(const std::string& path) {
    // Opened without waiting: a named pipe would otherwise block until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Tested on the open descriptor, not on the path, so the answer holds for the very file that
    // will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    // The flag was wanted for open() alone; the other status flags are kept.
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    // fdopen() takes over the descriptor only on success, so on failure it must be closed here.
    if (!file) ::close(fd);
    return file;
}

std::string SystemErrorText(int error) { return error != 0 ? std::string(std::strerror(error)) : std::string(); }

// Asks the descriptor, so the read position of the stream does not move.
long long FileSizeInBytes(FILE* file) {
    if (!file) return 0;
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return 0;
    return static_cast<long long>(st.st_size);
}

LineReader::~LineReader() {
    Close();
    // getline() allocated this buffer; Close() leaves it alone so that the next file can reuse it.
    std::free(buffer_);
}

bool LineReader::Open(const std::string& path) {
    Close();
    file_ = OpenForReading(path);
    return file_ != nullptr;
}

void LineReader::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool LineReader::ReadLine(std::string& line) {
    if (!ReadLineAsIs(line)) return false;
    // Two characters can only be CR LF: "ab\r\n" loses its last character and the CR left at the
    // end becomes the line feed, giving "ab\n". lineEnd_ still says "\r\n", for writing the line
    // back.
    if (lineEnd_.size() == 2) {
        line.pop_back();
        line.back() = '\n';
    }
    return true;
}

bool LineReader::ReadLineAsIs(std::string& line) {
    line.clear();
    lineEnd_ = std::string_view();
    if (!file_) return false;
    const ssize_t n = getline(&buffer_, &capacity_, file_);
    if (n <= 0) return false;
    // Assigned by length, so a NUL byte inside a line does not cut it short.
    line.assign(buffer_, static_cast<size_t>(n));
    lineEnd_ = LineEndOf(line);
    return true;
}

long LineReader::CountLinesAndRewind() {
    if (!file_) return 0;
    long lines = 0;
    // Starts as a line feed so that an empty remainder counts 0 lines. "a\nb" has one line feed
    // and ends in 'b', which makes 2.
    int last = '\n';
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
        const char* p = chunk;
        const char* const end = chunk + got;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
            ++lines;
            ++p;
        }
        last = static_cast<unsigned char>(chunk[got - 1]);
    }
    if (last != '\n') ++lines;
    Rewind();
    return lines;
}

bool LineReader::Rewind() {
    if (!file_) return false;
    // The count ran into the end of the file.
    std::clearerr(file_);
    return std::fseek(file_, 0, SEEK_SET) == 0;
}

bool LineReader::Failed() const { return file_ && std::ferror(file_); }

long long LineReader::SizeInBytes() const { return FileSizeInBytes(file_); }

// A CR is swallowed only when a line feed follows; otherwise the byte after it is pushed back for
// the next call. The unlocked calls require that no other thread uses the stream meanwhile.
int LineReader::GetByte() {
    if (!file_) return EOF;
    int c = getc_unlocked(file_);
    if (c == '\r') {
        const int next = getc_unlocked(file_);
        if (next == '\n') return '\n';
        if (next != EOF) ungetc(next, file_);
    }
    return c;
}

TextWriter::~TextWriter() { Close(); }

bool TextWriter::Create(const std::string& path) {
    // Comes before the resets, because closing a previous file can itself record a failure.
    Close();
    failed_ = false;
    error_ = 0;
    written_ = 0;
    // Opened without waiting: a named pipe without a reader fails at once instead of
    // blocking, and one with a reader is refused like a socket.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        error_ = EINVAL;
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        error_ = errno;
        ::close(fd);
    }
    return file_ != nullptr;
}

void TextWriter::NoteFailure() {
    // Only the first failure sets the reason, so later errors that follow from it do not hide the
    // cause.
    if (!failed_ && errno != 0) error_ = errno;
    failed_ = true;
}

std::string TextWriter::FailureReason() const { return SystemErrorText(error_); }

// Writes the runs between line feeds whole: "ab\ncd" goes out as 2 + 2 + 2 bytes. A CR already in
// the text is kept, so "\r\n" would become "\r\r\n"; such text belongs in WriteRawBytes().
bool TextWriter::Write(std::string_view text) {
    if (!file_) return false;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        const size_t end = lf == std::string_view::npos ? text.size() : lf;
        if (end > start) {
            if (std::fwrite(text.data() + start, 1, end - start, file_) != end - start) NoteFailure();
            written_ += static_cast<long long>(end - start);
        }
        if (lf == std::string_view::npos) break;
        if (std::fwrite("\r\n", 1, 2, file_) != 2) NoteFailure();
        written_ += 2;
        start = lf + 1;
    }
    return !failed_;
}

bool TextWriter::WriteRawBytes(std::string_view bytes) {
    if (!file_) return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) NoteFailure();
    written_ += static_cast<long long>(bytes.size());
    return !failed_;
}

bool TextWriter::PutByte(char c) {
    if (!file_) return false;
    if (c == '\n') {
        if (putc_unlocked('\r', file_) == EOF) NoteFailure();
        ++written_;
    }
    if (putc_unlocked(c, file_) == EOF) NoteFailure();
    ++written_;
    return !failed_;
}

bool TextWriter::Close() {
    if (!file_) return !failed_;
    if (std::ferror(file_)) NoteFailure();
    // fclose() writes out what is still buffered, so a full disk may show only here; clearing
    // errno keeps an older value from being taken for its reason.
    errno = 0;
    if (std::fclose(file_) != 0) NoteFailure();
    file_ = nullptr;
    return !failed_;
}

std::string WithReason(const std::string& what, const std::string& reason) {
    return reason.empty() ? what : what + " (" + reason + ")";
}

Problem OpenFailure(const std::string& path, int error) {
    const FileKind kind = KindOfPath(path);
    if (!IsUsableKind(kind)) return Problem{path, 0, FormatC(Tr("is %s, not a regular file"), Tr(KindNameEnglish(kind)))};
    return Problem{path, 0, WithReason(Tr("cannot be opened"), SystemErrorText(error))};
}

Problem OpenSource(LineReader& in, const std::string& source) {
    errno = 0;
    if (in.Open(source)) return Problem();
    return OpenFailure(source, errno);
}

Problem OpenSourceAndTarget(LineReader& in, TextWriter& out, const std::string& source, const std::string& target) {
    // The source is opened first, so a source that cannot be opened leaves the target neither
    // created nor truncated.
    if (Problem p = OpenSource(in, source)) return p;
    if (out.Create(target)) return Problem();
    const FileKind kind = KindOfPath(target);
    if (!IsUsableKind(kind))
        return Problem{target, 0, FormatC(Tr("is %s, not a regular file"), Tr(KindNameEnglish(kind)))};
    return Problem{target, 0, WithReason(Tr("cannot be created"), out.FailureReason())};
}

Problem FinishTarget(TextWriter& out, const std::string& target) {
    if (out.Close()) return Problem();
    return Problem{target, 0, WithReason(Tr("could not be written completely"), out.FailureReason())};
}

// Write errors do not show in the result; they stay recorded in `out` until it is closed. After a
// stop by the callback, `in` may stand well past that line feed, since whole chunks are read.
bool CopyRemainingText(LineReader& in, TextWriter& out, const std::function<bool(long)>& onNewline) {
    FILE* f = in.Handle();
    if (!f) return false;
    std::string buffer;
    buffer.reserve(1 << 17);
    char chunk[1 << 16];
    long newlines = 0;
    // A CR waits here until the next byte is known, even across two chunks. Before a line feed it
    // is dropped, otherwise it is written after all: "\r\r\n" keeps its first CR.
    bool pendingCr = false;
    size_t got;
    auto flush = [&] {
        // The buffer already holds CR LF pairs, and Write() would add a second CR to each.
        out.WriteRawBytes(buffer);
        buffer.clear();
    };
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (pendingCr) {
                pendingCr = false;
                if (c != '\n') buffer.push_back('\r');
            }
            if (c == '\r') {
                pendingCr = true;
            } else if (c == '\n') {
                if (onNewline && !onNewline(newlines)) {
                    flush();
                    return false;
                }
                ++newlines;
                buffer.append("\r\n", 2);
            } else {
                buffer.push_back(c);
            }
        }
        if (buffer.size() >= (1 << 16)) flush();
    }
    // A CR as the very last byte has no line feed after it, so it belongs to the text.
    if (pendingCr) buffer.push_back('\r');
    flush();
    return !std::ferror(f);
}

// Letters outside numbers change too: "END" becomes "ENE", which IsEndLine() no longer recognises,
// so that test has to come first.
void NormaliseExponents(std::string& line) {
    for (char& c : line) {
        if (c == '\n') break;
        if (c == 'D') c = 'E';
        else if (c == 'd') c = 'e';
    }
}

}  // namespace mx
