#include "formats/table/DbfTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <shapefil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/io/CNumber.h"
#include "core/io/FileGuard.h"
#include "core/geo/Placement.h"
#include "core/geo/Transformation.h"
#include "core/io/TextBlocks.h"
#include "core/io/Translate.h"
#include "core/run/ParallelBlocks.h"

namespace mx {
namespace {

constexpr const char* kTitle = TrMark("dBase file");
constexpr const char* kNotATable = TrMark("cannot be opened as a dBase table: ");
constexpr size_t kFileHeader = 32;      // bytes before the first field descriptor
constexpr size_t kDescriptor = 32;      // bytes of one field descriptor
constexpr unsigned char kHeaderEnd = 0x0D;
constexpr size_t kBlockBytes = 1 << 20;  // records are read and written in blocks of about this size

// The companions that travel with a table, in the order they are copied.
constexpr const char* kCompanionExtensions[] = {"dbt", "fpt", "cpg"};

std::string SystemReason(int error) { return std::strerror(error); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Length of the path without the extension of its last component.
size_t BaseLength(const std::string& path) {
    for (size_t i = path.size(); i-- > 1;) {
        if (path[i] == '/' || path[i] == '\\') break;
        if (path[i] == '.') return i;
    }
    return path.size();
}

std::string WithExtension(const std::string& path, const char* extension) {
    return path.substr(0, BaseLength(path)) + extension;
}

// The existing files "<base>.<extension>" in the folder of `base`, the extension in
// any letter case: the lower-case name first, then the upper-case one, then the rest
// in the order the folder lists them.
std::vector<std::string> ExistingVariants(const std::string& base, const char* extension) {
    const size_t slash = base.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : base.substr(0, slash));
    const std::string stem = slash == std::string::npos ? base : base.substr(slash + 1);
    const std::string prefix = slash == std::string::npos ? "" : base.substr(0, slash + 1);
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return found;
    std::string lower = std::string(".") + extension, upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (const dirent* e = readdir(dir)) {
        const std::string_view name(e->d_name);
        if (name.size() != stem.size() + lower.size() || name.compare(0, stem.size(), stem) != 0) continue;
        const std::string_view ext = name.substr(stem.size());
        if (EqualIgnoringCase(ext, lower)) found.push_back(prefix + std::string(name));
    }
    closedir(dir);
    auto rank = [&](const std::string& p) {
        const std::string_view ext = std::string_view(p).substr(p.size() - lower.size());
        return ext == lower ? 0 : ext == upper ? 1 : 2;
    };
    std::stable_sort(found.begin(), found.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return found;
}

unsigned Le16(const unsigned char* p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }
unsigned long Le32(const unsigned char* p) {
    return p[0] | (static_cast<unsigned long>(p[1]) << 8) | (static_cast<unsigned long>(p[2]) << 16) |
           (static_cast<unsigned long>(p[3]) << 24);
}

// A file descriptor that closes itself. Opening never blocks (named pipes included).
class RawFile {
public:
    RawFile() = default;
    ~RawFile() { Close(); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    bool OpenForReading(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }
    bool Create(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        return fd_ >= 0;
    }
    int Fd() const { return fd_; }

    // Reads up to `size` bytes; the number read (less only at the end of the file), or
    // -1 with errno set.
    long long Read(void* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd_, static_cast<char*>(data) + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return static_cast<long long>(done);
    }
    // False with errno set when not everything was written.
    bool Write(const void* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, static_cast<const char*>(data) + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Closes; false with errno set when the system reports a late write error.
    bool Close() {
        if (fd_ < 0) return true;
        const int r = ::close(fd_);
        fd_ = -1;
        return r == 0 || errno == EINTR;
    }

private:
    int fd_ = -1;
};

// Why a path cannot serve as a file to read or write, when it exists and is not a
// regular file; empty otherwise.
std::string NotARegularFile(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return std::string();
    if (S_ISDIR(st.st_mode)) return Tr("is a folder, not a file");
    if (S_ISFIFO(st.st_mode)) return Tr("is a named pipe, not a file");
    if (S_ISSOCK(st.st_mode)) return Tr("is a socket, not a file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return Tr("is a device, not a file");
    return Tr("is not a regular file");
}

struct Field {
    std::string name;
    char code = 'C';  // the dBase type letter
    DBFFieldType type = FTString;
    size_t width = 0, decimals = 0;
    size_t offset = 0;  // within a record, after the deletion flag
};

// The numeric fields as shapelib sees them: integer (N or F without decimals and
// narrower than 10, and D: a date is eight digits) and double (N or F otherwise).
// Positions among the numeric fields count all three.
bool IsNumeric(DBFFieldType type) { return type == FTInteger || type == FTDouble || type == FTDate; }

// A field descriptor read the way shapelib reads it, so that the field list, the
// classification and the offsets agree with every other shapelib-based reader.
Field ParseDescriptor(const unsigned char* d, size_t offset) {
    Field f;
    size_t n = 0;
    while (n < XBASE_FLDNAME_LEN_READ && d[n] != 0) ++n;
    f.name.assign(reinterpret_cast<const char*>(d), n);
    if (n == XBASE_FLDNAME_LEN_READ)
        while (f.name.size() > 1 && f.name.back() == ' ') f.name.pop_back();
    f.code = static_cast<char>(d[11]);
    f.width = d[16];
    f.decimals = (f.code == 'N' || f.code == 'F') ? d[17] : 0;
    if (f.code == 'N' || f.code == 'F')
        f.type = (f.decimals > 0 || f.width >= 10) ? FTDouble : FTInteger;
    else if (f.code == 'D')
        f.type = FTDate;
    else if (f.code == 'L')
        f.type = FTLogical;
    f.offset = offset;
    return f;
}

// An open source table whose header agrees with the file: every field descriptor
// inside the header, the fields filling the record exactly, every record the header
// counts present in the file.
struct SourceTable {
    std::string path;  // the file actually opened
    RawFile file;
    std::string header;  // the header bytes as stored; the file position is right after them
    size_t recordLength = 0;
    unsigned long long records = 0;
    long long fileSize = 0;
    std::vector<Field> fields;
    Problem problem;  // why the table cannot serve, once Fail() has said it

    bool Fail(const std::string& what) {
        problem = Problem{path, 0, what};
        return false;
    }

    bool Open(const std::string& requested) {
        path = requested;
        if (!file.OpenForReading(path)) {
            const int error = errno;
            // Like shapelib, a table is also found under ".dbf" or ".DBF" in place of
            // the extension it was named with.
            bool found = false;
            if (error == ENOENT)
                for (const std::string& other : DbfFilesRead(requested))
                    if (other != requested && file.OpenForReading(other)) {
                        path = other;
                        found = true;
                        break;
                    }
            if (!found) return Fail(FormatC(Tr("cannot be opened (%s)"), SystemReason(error).c_str()));
        }
        struct stat st;
        if (fstat(file.Fd(), &st) != 0) return Fail(FormatC(Tr("cannot be opened (%s)"), SystemReason(errno).c_str()));
        const std::string odd = NotARegularFile(st);
        if (!odd.empty()) return Fail(odd);
        fileSize = static_cast<long long>(st.st_size);

        unsigned char head[kFileHeader];
        if (fileSize < static_cast<long long>(kFileHeader))
            return Fail(std::string(Tr(kNotATable)) + FormatC(Tr("the file (%lld bytes) is shorter than a dBase header"),
                                                          fileSize));
        if (file.Read(head, sizeof head) != static_cast<long long>(sizeof head))
            return Fail(FormatC(Tr("cannot be read (%s)"), SystemReason(errno ? errno : EIO).c_str()));
        if ((head[0] & 0x07) == 4)
            return Fail(std::string(Tr(kNotATable)) + Tr("dBase 7 tables (version byte 0x04/0x8C) are not supported"));
        records = Le32(head + 4);
        const size_t headerLength = Le16(head + 8);
        recordLength = Le16(head + 10);
        if (headerLength < kFileHeader + 1)
            return Fail(std::string(Tr(kNotATable)) + FormatC(Tr("its header length %zu is too short"), headerLength));
        if (static_cast<long long>(headerLength) > fileSize)
            return Fail(std::string(Tr(kNotATable)) +
                        FormatC(Tr("its header (%zu bytes) is longer than the file (%lld bytes)"), headerLength, fileSize));
        header.assign(reinterpret_cast<const char*>(head), sizeof head);
        header.resize(headerLength);
        const long long rest = static_cast<long long>(headerLength - kFileHeader);
        if (file.Read(&header[kFileHeader], headerLength - kFileHeader) != rest)
            return Fail(FormatC(Tr("cannot be read (%s)"), SystemReason(errno ? errno : EIO).c_str()));

        const auto* h = reinterpret_cast<const unsigned char*>(header.data());
        size_t at = kFileHeader, offset = 1;
        for (;;) {
            if (at >= headerLength || (h[at] != kHeaderEnd && at + kDescriptor > headerLength))
                return Fail(std::string(Tr(kNotATable)) +
                            FormatC(Tr("its field descriptors run past the end of its header (%zu bytes)"), headerLength));
            if (h[at] == kHeaderEnd) break;
            fields.push_back(ParseDescriptor(h + at, offset));
            offset += fields.back().width;
            at += kDescriptor;
        }
        if (fields.empty()) return Fail(Tr("the table has no fields"));
        if (offset != recordLength) {
            // Clipper and FoxPro keep the high byte of a character field's width in the
            // decimals byte (fields wider than 255). shapelib does not; such tables are
            // taken that way only when it makes the fields fill the record.
            size_t wide = 1;
            for (size_t i = 0; i < fields.size(); ++i)
                wide += fields[i].code == 'C' ? fields[i].width + 256u * h[kFileHeader + i * kDescriptor + 17]
                                              : fields[i].width;
            if (wide == recordLength) {
                offset = 1;
                for (size_t i = 0; i < fields.size(); ++i) {
                    Field& f = fields[i];
                    if (f.code == 'C') f.width += 256u * h[kFileHeader + i * kDescriptor + 17];
                    f.offset = offset;
                    offset += f.width;
                }
            }
        }
        if (offset != recordLength)
            return Fail(std::string(Tr(kNotATable)) +
                        FormatC(Tr("its records are %zu bytes long, but its fields need %zu"), recordLength, offset));
        const unsigned long long room = static_cast<unsigned long long>(fileSize) - headerLength;
        if (room / recordLength < records)
            return Fail(std::string(Tr(kNotATable)) +
                        FormatC(Tr("record %llu cannot be read: the file ends before it (its header counts %llu records "
                                "of %zu bytes)"),
                                room / recordLength + 1, records, recordLength));
        return true;
    }
};

struct CoordinateFields {
    int rechts = -1, hoch = -1;
};

// The table indices of the coordinate fields, found by their positions among the
// numeric fields (both positions equal gives no Hochwert field); false with the
// table's problem when either is missing.
bool LocateCoordinateFields(SourceTable& table, int fieldRechts, int fieldHoch, CoordinateFields& c) {
    int j = 0;
    for (size_t i = 0; i < table.fields.size(); ++i) {
        if (!IsNumeric(table.fields[i].type)) continue;
        if (j == fieldRechts) c.rechts = static_cast<int>(i);
        else if (j == fieldHoch) c.hoch = static_cast<int>(i);
        ++j;
    }
    if (c.rechts < 0)
        return table.Fail(FormatC(Tr("the table has no numeric field at position %d (Rechtswert)"), fieldRechts));
    if (c.hoch < 0) {
        if (fieldHoch == fieldRechts) return table.Fail(Tr("the Rechtswert and the Hochwert cannot be the same field"));
        return table.Fail(FormatC(Tr("the table has no numeric field at position %d (Hochwert)"), fieldHoch));
    }
    return true;
}

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A field's value as atof reads it: leading blanks skipped, the number up to the
// first character that does not fit, 0 for text without a leading number.
//
// Plain decimals as tables hold them ("  3512345.67") take a short way: with at most 15
// digits the digits form an exact integer and one division by an exact power of ten
// rounds correctly, so the result is the one strtod gives. Everything else goes the
// general way.
double FieldNumber(const char* record, const Field& f) {
    const char* p = record + f.offset;
    const char* end = p + f.width;
    while (p < end && IsScanSpace(*p)) ++p;
    const char* start = p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    unsigned long long digits = 0;
    int count = 0, decimals = 0;
    const char* first = p;
    while (p < end && *p >= '0' && *p <= '9') digits = digits * 10 + static_cast<unsigned>(*p++ - '0'), ++count;
    const bool integerDigits = p > first;
    if (p < end && *p == '.') {
        ++p;
        const char* fraction = p;
        while (p < end && *p >= '0' && *p <= '9') digits = digits * 10 + static_cast<unsigned>(*p++ - '0'), ++count;
        decimals = static_cast<int>(p - fraction);
    }
    const bool plain = (integerDigits || decimals > 0) && count <= 15 && (p == end || *p == ' ');
    if (plain) {
        const double v = static_cast<double>(digits) / kExactPowers[decimals];
        return negative ? -v : v;
    }
    double value = 0;
    if (!ScanNumberPrefix(std::string_view(start, static_cast<size_t>(end - start)), value)) value = 0;
    return value;
}

// A record has a position unless a coordinate is 0 (an empty or unreadable field
// included) or both hold the -1 that marks a record without a position in the
// program's own output.
bool HasPosition(double rechts, double hoch) {
    return rechts != 0 && hoch != 0 && !(rechts == -1.0 && hoch == -1.0);
}

// Writes a coordinate into its field of the record: integer and date fields receive
// the value rounded half up, double fields the value with the field's decimals.
bool WriteCoordinate(char* record, const Field& f, double value) {
    if (f.type == FTInteger || f.type == FTDate) {
        if (!(std::fabs(value) < 2.0e9)) return false;
        value = static_cast<double>(static_cast<int>(value + 0.5));
    }
    return FormatDbfNumber(value, static_cast<int>(f.width), static_cast<int>(f.decimals), record + f.offset);
}

std::string ShortNumber(double v) { return FormatC("%.10g", v); }

// What patching a part of a block came to: the records moved, and the first failure.
struct PatchResult {
    long moved = 0;
    bool pointRefused = false;  // the failing record holds no coordinate of the source
    bool failed = false;
    std::string problem;
};

// Patches the coordinate fields of records in place. Safe to use from several threads
// on different records at once.
struct RecordPatcher {
    const Field& rechts;
    const Field& hoch;
    const Transformation& transform;
    size_t length;

    // Records [begin, end) of the block whose first record is record `first` (0-based)
    // of the table; stops at the first record that fails.
    PatchResult Patch(char* block, size_t begin, size_t end, unsigned long long first) const {
        PatchResult result;
        for (size_t i = begin; i < end; ++i) {
            const unsigned long long record = first + i + 1;
            char* r = block + i * length;
            const double h = FieldNumber(r, hoch), rw = FieldNumber(r, rechts);
            double r2 = -1.0, h2 = -1.0;
            if (HasPosition(rw, h)) {
                const CoordSystem& from = transform.From();
                if (!IsPlausibleIn(from, rw, h)) {
                    result.pointRefused = true;
                    // Digits of the strip but outside where it is used: where it lies.
                    if (IsInRange(from, rw, h))
                        return Failed(result, FormatC(Tr("record %llu: "), record) + transform.RefusalText(rw, h));
                    return Failed(result, FormatC(Tr("record %llu: %s %s, %s %s is not a coordinate of %s"), record,
                                                  from.EastingName(), ShortNumber(rw).c_str(), from.NorthingName(),
                                                  ShortNumber(h).c_str(), from.Name().c_str()) +
                                              LooksLikeText(from, rw, h));
                }
                if (!transform.Transform(rw, h, r2, h2))
                    return Failed(result, FormatC(Tr("record %llu: "), record) + transform.RefusalText(rw, h));
                if (!IsPlausibleIn(transform.To(), r2, h2) && IsInRange(transform.To(), r2, h2))
                    return Failed(result, FormatC(Tr("record %llu: "), record) + transform.RefusalText(rw, h));
                if (!IsPlausibleIn(transform.To(), r2, h2))
                    return Failed(result,
                                  FormatC(Tr("record %llu: %s %s, %s %s moves to %s, %s, outside %s"), record,
                                          from.EastingName(), ShortNumber(rw).c_str(), from.NorthingName(),
                                          ShortNumber(h).c_str(), ShortNumber(r2).c_str(), ShortNumber(h2).c_str(),
                                          transform.To().Name().c_str()));
                ++result.moved;
            }
            if (!WriteCoordinate(r, hoch, h2))
                return Failed(result, NoRoom(record, "Hochwert", h2, hoch));
            if (!WriteCoordinate(r, rechts, r2))
                return Failed(result, NoRoom(record, "Rechtswert", r2, rechts));
        }
        return result;
    }

private:
    static PatchResult& Failed(PatchResult& result, std::string problem) {
        result.failed = true;
        result.problem = std::move(problem);
        return result;
    }
    static std::string NoRoom(unsigned long long record, const char* what, double value, const Field& f) {
        return FormatC(Tr("record %llu: the new %s %.3f does not fit the field %s (width %zu, %zu decimals)"), record, what,
                       value, f.name.c_str(), f.width, f.decimals);
    }
};

// A block of records on its way through ParallelBlocks: records first to first + n - 1
// (0-based), patched in place.
struct DbfBlock {
    std::vector<char> bytes;
    unsigned long long first = 0;
    size_t n = 0;
    PatchResult result;
};

}  // namespace

bool FormatDbfNumber(double value, int width, int decimals, char* out) {
    if (width < 0 || decimals < 0) return false;
    // The common case: the text made right-aligned in a row of blanks as wide as the
    // field, which then goes into the field in one piece.
    char row[64];
    std::memset(row, ' ', sizeof row);
    size_t length = FormatFixedExact(row + sizeof row, value, decimals);
    if (length > 0 && width <= static_cast<int>(sizeof row)) {
        if (length > static_cast<size_t>(width)) return false;
        std::memcpy(out, row + sizeof row - static_cast<size_t>(width), static_cast<size_t>(width));
        return true;
    }
    // shapelib formats into a buffer of 256 characters: the width it pads to is at
    // most 254.
    const int padTo = std::min(width, XBASE_FLD_MAX_WIDTH - 1);
    char text[720];
    const char* start = row + sizeof row - length;
    if (length == 0) {
        start = text;
        const std::to_chars_result r =
            std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
        if (r.ec == std::errc()) {
            length = static_cast<size_t>(r.ptr - text);
        } else {
            const int n = std::snprintf(text, sizeof text, "%.*f", decimals, value);
            if (n < 0 || static_cast<size_t>(n) >= sizeof text) return false;
            length = static_cast<size_t>(n);
        }
    }
    if (length > static_cast<size_t>(width)) return false;
    const size_t pad = length < static_cast<size_t>(padTo) ? static_cast<size_t>(padTo) - length : 0;
    std::memset(out, ' ', static_cast<size_t>(width));
    std::memcpy(out + pad, start, length);
    return true;
}

std::vector<std::string> DbfFilesRead(const std::string& path) {
    return {WithExtension(path, ".dbf"), WithExtension(path, ".DBF")};
}

std::vector<std::string> DbfFilesWritten(const std::string& path) {
    return {WithExtension(path, ".dbf"), WithExtension(path, ".cpg")};
}

std::vector<std::string> DbfCompanionFiles(const std::string& path) {
    const std::string base = path.substr(0, BaseLength(path));
    std::vector<std::string> files;
    for (const char* extension : kCompanionExtensions) {
        files.push_back(base + "." + extension);
        for (std::string& variant : ExistingVariants(base, extension))
            if (variant != files.back()) files.push_back(std::move(variant));
    }
    return files;
}

std::vector<DbfCompanion> FindDbfCompanions(const std::string& source, const std::string& target) {
    const std::string from = source.substr(0, BaseLength(source));
    const std::string to = WithExtension(target, "");
    std::vector<DbfCompanion> companions;
    for (const char* extension : kCompanionExtensions) {
        const std::vector<std::string> found = ExistingVariants(from, extension);
        if (!found.empty()) companions.push_back({found.front(), to + "." + extension});
    }
    return companions;
}

bool ListDbfNumericFields(const std::string& path, std::vector<std::string>& names, Problem* why) {
    names.clear();
    SourceTable table;
    if (!table.Open(path)) {
        if (why) *why = table.problem;
        return false;
    }
    for (const Field& f : table.fields)
        if (IsNumeric(f.type)) names.push_back(f.name);
    return true;
}

bool ProposeDbfCoordinateFields(const std::vector<std::string>& names, int& rechts, int& hoch) {
    rechts = hoch = -1;
    if (names.size() < 2) return false;
    // A name as dBase pads it: blanks at the end do not count.
    const auto find = [&](std::string_view wanted) {
        for (size_t i = 0; i < names.size(); ++i) {
            std::string_view name = names[i];
            while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
            if (EqualIgnoringCase(name, wanted)) return static_cast<int>(i);
        }
        return -1;
    };
    static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"RW", "HW"}, {"RECHTS", "HOCH"}, {"RECHTSWERT", "HOCHWERT"}, {"X", "Y"},
        {"EAST", "NORTH"}, {"EASTING", "NORTHING"}, {"E", "N"}};
    for (const auto& [r, h] : kPairs) {
        const int ri = find(r), hi = find(h);
        if (ri >= 0 && hi >= 0) {
            rechts = ri;
            hoch = hi;
            return true;
        }
    }
    rechts = 0;
    hoch = 1;
    return true;
}

Outcome ProbeDbf(const std::string& path, int fieldRechts, int fieldHoch, int& strip) {
    SourceTable table;
    CoordinateFields c;
    if (!table.Open(path) || !LocateCoordinateFields(table, fieldRechts, fieldHoch, c)) return table.problem;
    if (table.records == 0) return Problem{table.path, 0, Tr("the table has no records")};
    const Field& rf = table.fields[static_cast<size_t>(c.rechts)];
    const Field& hf = table.fields[static_cast<size_t>(c.hoch)];
    const size_t perBlock = std::max<size_t>(1, kBlockBytes / table.recordLength);
    std::vector<char> block(perBlock * table.recordLength);
    for (unsigned long long k = 0; k < table.records;) {
        const size_t n = static_cast<size_t>(std::min<unsigned long long>(perBlock, table.records - k));
        if (table.file.Read(block.data(), n * table.recordLength) != static_cast<long long>(n * table.recordLength))
            return Problem{table.path, 0, FormatC(Tr("record %llu cannot be read"), k + 1)};
        for (size_t i = 0; i < n; ++i) {
            const char* record = block.data() + i * table.recordLength;
            const double hoch = FieldNumber(record, hf), rechts = FieldNumber(record, rf);
            if (HasPosition(rechts, hoch)) {
                strip = ProbedStripOf(rechts, hoch);
                return Outcome();
            }
        }
        k += n;
    }
    return Problem{table.path, 0, Tr("no record has both coordinates")};
}

Outcome ProbeDbf(const std::string& path, const FormatParams& params, int& strip) {
    const DbfParams p = params.Get<DbfParams>();
    return ProbeDbf(path, p.dbfFieldRechts, p.dbfFieldHoch, strip);
}

namespace {

enum class CopyEnd { Done, ReadFailed, WriteFailed };

// What the positions of a table that holds no coordinate of `from` are instead, read
// anew from the file; empty when it cannot say.
std::string SurveyOf(const SourceTable& table, const Field& rechts, const Field& hoch, const CoordSystem& from) {
    std::FILE* f = std::fopen(table.path.c_str(), "rb");
    if (!f) return std::string();
    ValueSurvey survey(from);
    std::vector<char> record(table.recordLength);
    if (std::fseek(f, static_cast<long>(table.header.size()), SEEK_SET) == 0)
        for (unsigned long long i = 0; i < table.records && std::fread(record.data(), 1, record.size(), f) == record.size();
             ++i) {
            const double rw = FieldNumber(record.data(), rechts), h = FieldNumber(record.data(), hoch);
            if (HasPosition(rw, h)) survey.Add(rw, h, static_cast<long>(i + 1));
        }
    std::fclose(f);
    return survey.RecordsText();
}

// Copies whatever follows the records (the end mark, as a rule) as it is; a read failure
// becomes the table's problem, a write failure is left to the caller.
CopyEnd CopyAfterRecords(SourceTable& table, RawFile& out, size_t blockBytes) {
    std::vector<char> block(blockBytes);
    for (;;) {
        const long long got = table.file.Read(block.data(), block.size());
        if (got < 0) {
            table.Fail(FormatC(Tr("cannot be read (%s)"), SystemReason(errno).c_str()));
            return CopyEnd::ReadFailed;
        }
        if (got == 0) return CopyEnd::Done;
        if (!out.Write(block.data(), static_cast<size_t>(got))) return CopyEnd::WriteFailed;
    }
}

}  // namespace

Outcome TransformDbf(TransformJob& job) {
    const std::string& target = job.target;
    SourceTable table;
    CoordinateFields c;
    const DbfParams fields = job.params.Get<DbfParams>();
    if (!table.Open(job.source) || !LocateCoordinateFields(table, fields.dbfFieldRechts, fields.dbfFieldHoch, c))
        return table.problem;
    if (table.records == 0) return Problem{table.path, 0, Tr("the table has no records")};

    // The target table is named after the target path with the extension ".dbf"; its
    // memo and code page files follow it (the run copies them, and removes those of an
    // older target that the source has no counterpart for).
    const std::string created = WithExtension(target, ".dbf");

    RawFile out;
    if (!out.Create(created))
        return Problem{created, 0, FormatC(Tr("cannot be created (%s)"), SystemReason(errno).c_str())};
    auto writeFailed = [&]() {
        return Outcome(Problem{created, 0, FormatC(Tr("cannot be written (%s)"), SystemReason(errno).c_str())});
    };
    if (!out.Write(table.header.data(), table.header.size())) return writeFailed();

    const RecordPatcher patcher{table.fields[static_cast<size_t>(c.rechts)], table.fields[static_cast<size_t>(c.hoch)],
                                job.transform, table.recordLength};
    const size_t length = table.recordLength;
    const size_t perBlock = std::max<size_t>(1, kBlockBytes / length);
    // Blocks of records are read, patched side by side (the transformation only reads
    // its state) and written in order. A failing record ends the run before its block
    // is written; a block that cannot be read ends the reading, and the run once the
    // blocks before it are written.
    ProgressPhase progress(job.owner, kTitle, TrMark("Transforming..."), static_cast<long>(table.records));
    unsigned long long nextRecord = 0;
    std::string readProblem;
    auto read = [&](DbfBlock& b) {
        if (nextRecord >= table.records || !readProblem.empty()) return false;
        b.first = nextRecord;
        b.n = static_cast<size_t>(std::min<unsigned long long>(perBlock, table.records - nextRecord));
        b.bytes.resize(perBlock * length);
        const long long got = table.file.Read(b.bytes.data(), b.n * length);
        if (got != static_cast<long long>(b.n * length)) {
            readProblem = got < 0 ? FormatC(Tr("cannot be read (%s)"), SystemReason(errno).c_str())
                                  : FormatC(Tr("the file ends in record %llu"),
                                            nextRecord + 1 + static_cast<unsigned long long>(got) / length);
            return false;
        }
        nextRecord += b.n;
        return true;
    };
    auto work = [&patcher](DbfBlock& b) { b.result = patcher.Patch(b.bytes.data(), 0, b.n, b.first); };
    std::string problem;
    bool pointRefused = false;
    bool notWritten = false;
    int writeErrno = 0;
    unsigned long long written = 0;
    auto write = [&](DbfBlock& b) {
        job.count += b.result.moved;
        if (b.result.failed) {
            problem = b.result.problem;
            pointRefused = b.result.pointRefused;
            return false;
        }
        for (size_t i = 0; i < b.n; ++i)
            if (!progress.Update(static_cast<long>(b.first + i))) {
                problem = FormatC(Tr("record %llu: stopped by the user"), b.first + i + 1);
                return false;
            }
        notWritten = !out.Write(b.bytes.data(), b.n * length);
        if (notWritten) writeErrno = errno;
        written += b.n;
        return !notWritten;
    };
    ParallelBlocks<DbfBlock> blocks;
    const BlocksEnd end = blocks.Run(progress, read, work, write);
    if (notWritten) {
        errno = writeErrno;  // the system's reason, named by writeFailed()
        return writeFailed();
    }
    if (problem.empty() && end == BlocksEnd::Stopped)
        problem = FormatC(Tr("record %llu: stopped by the user"), written);
    if (problem.empty()) problem = readProblem;
    if (pointRefused && job.count == 0) {
        // Nothing moved: what the table holds instead, when it is another system.
        const std::string found = SurveyOf(table, patcher.rechts, patcher.hoch, job.transform.From());
        if (!found.empty()) problem = found;
    }
    if (!problem.empty()) return Problem{table.path, 0, problem};
    switch (CopyAfterRecords(table, out, perBlock * length)) {
    case CopyEnd::ReadFailed: return table.problem;
    case CopyEnd::WriteFailed: return writeFailed();
    case CopyEnd::Done: break;
    }
    progress.End();
    if (!out.Close()) return writeFailed();
    table.file.Close();

    return Outcome();
}

}  // namespace mx
