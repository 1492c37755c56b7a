#include "formats/table/DbfTable.h"

#include <locale.h>
#include <shapefil.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "core/CNumber.h"
#include "core/FileGuard.h"
#include "core/GkStripTransform.h"
#include "core/Problem.h"

namespace mx {
namespace {

constexpr const char* kTitle = "dBase-Datei";

// shapelib reports read and write errors through a hook; keep them for the reason of a
// failure instead of letting them reach stderr.
thread_local std::string g_shapelibError;

void KeepShapelibError(const char* message) { g_shapelibError = message ? message : ""; }

SAHooks QuietHooks() {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.Error = KeepShapelibError;
    return hooks;
}

// The path with the extension of its last component replaced, as shapelib forms the
// names of the files it opens and creates.
std::string WithShapelibExtension(const std::string& path, const char* extension) {
    size_t length = path.size();
    for (size_t i = path.size(); i-- > 1;) {
        if (path[i] == '/' || path[i] == '\\') break;
        if (path[i] == '.') {
            length = i;
            break;
        }
    }
    return path.substr(0, length) + extension;
}

// shapelib formats numbers with the C library's printf: under a locale with a decimal
// comma it would write "3512345,67" into numeric fields. The C locale holds for this
// thread while the object lives.
class CLocaleScope {
public:
    CLocaleScope() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        previous_ = c ? uselocale(c) : static_cast<locale_t>(0);
    }
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

// A table handle that closes itself.
class Table {
public:
    Table() = default;
    ~Table() { Close(); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    bool Open(const std::string& path) {
        SAHooks hooks = QuietHooks();
        handle_ = DBFOpenLL(path.c_str(), "rb", &hooks);
        return handle_ != nullptr;
    }
    bool Create(const std::string& path, const char* codePage) {
        SAHooks hooks = QuietHooks();
        handle_ = DBFCreateLL(path.c_str(), codePage, &hooks);
        return handle_ != nullptr;
    }
    void Close() {
        if (handle_) DBFClose(handle_);
        handle_ = nullptr;
    }
    DBFHandle Get() const { return handle_; }

private:
    DBFHandle handle_ = nullptr;
};

struct Field {
    char name[XBASE_FLDNAME_LEN_READ + 1] = {};
    DBFFieldType type = FTString;
    int width = 0;
    int decimals = 0;
    size_t offset = 0;  // within a record, after the deletion flag
};

// The numeric fields in shapelib's model: integer (N without decimals, and D: a date is
// eight digits) and double (N with decimals, F). Positions among them count all three.
bool IsNumeric(DBFFieldType type) { return type == FTInteger || type == FTDouble || type == FTDate; }

std::vector<Field> ReadFields(DBFHandle table) {
    std::vector<Field> fields(static_cast<size_t>(std::max(0, DBFGetFieldCount(table))));
    size_t offset = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
        Field& f = fields[i];
        f.type = DBFGetFieldInfo(table, static_cast<int>(i), f.name, &f.width, &f.decimals);
        f.offset = offset;
        offset += static_cast<size_t>(std::max(0, f.width));
    }
    return fields;
}

// The table indices of the coordinate fields, found by their positions among the
// numeric fields; -1 where there is no such field (both positions equal gives no
// Hochwert field).
void LocateCoordinateFields(const std::vector<Field>& fields, int fieldRechts, int fieldHoch, int& rechts,
                            int& hoch) {
    rechts = hoch = -1;
    int j = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!IsNumeric(fields[i].type)) continue;
        if (j == fieldRechts) rechts = static_cast<int>(i);
        else if (j == fieldHoch) hoch = static_cast<int>(i);
        ++j;
    }
}

// Reads a field as a number the way atof does: leading blanks skipped, the number up
// to the first character that does not fit, 0 for text without a leading number.
bool ReadNumber(DBFHandle table, int record, int field, double& value) {
    const char* text = DBFReadStringAttribute(table, record, field);
    if (!text) return false;
    if (!ParseDouble(text, value)) value = 0;
    return true;
}

// The state of one table run: the open tables and the reason of a failure.
struct DbfRun {
    const std::string& source;
    Table in;
    std::vector<Field> fields;
    int records = 0;
    int rechts = -1, hoch = -1;

    explicit DbfRun(const std::string& s) : source(s) {}

    int Fail(const std::string& what) {
        NoteProblem(source, 0, what);
        return 1;
    }

    // Opens the source and finds the coordinate fields; 0 when both are there.
    int Open(int fieldRechts, int fieldHoch) {
        g_shapelibError.clear();
        if (!in.Open(source)) return Fail("cannot be opened as a dBase table");
        fields = ReadFields(in.Get());
        if (fields.empty()) return Fail("the table has no fields");
        records = DBFGetRecordCount(in.Get());
        if (records <= 0) return Fail("the table has no records");
        // A record must hold every field, or the field reads would run past it.
        const Field& last = fields.back();
        if (last.offset + static_cast<size_t>(std::max(0, last.width)) >
            static_cast<size_t>(in.Get()->nRecordLength))
            return Fail("the table is damaged: its records are shorter than its fields");
        LocateCoordinateFields(fields, fieldRechts, fieldHoch, rechts, hoch);
        if (rechts < 0) return Fail(FormatC("the table has no numeric field at position %d (Rechtswert)", fieldRechts));
        if (hoch < 0) {
            if (fieldHoch == fieldRechts) return Fail("the Rechtswert and the Hochwert cannot be the same field");
            return Fail(FormatC("the table has no numeric field at position %d (Hochwert)", fieldHoch));
        }
        return 0;
    }

    std::string ReadError(int record) const {
        std::string what = FormatC("record %d cannot be read", record + 1);
        if (!g_shapelibError.empty()) what += " (" + g_shapelibError + ")";
        return what;
    }
};

// Writes a coordinate into its field: integer fields receive the value rounded half
// up, double fields the value with the field's decimals.
bool WriteCoordinate(DBFHandle table, int record, int field, const Field& info, double value) {
    if (info.type == FTInteger || info.type == FTDate) {
        if (!(std::fabs(value) < 2.0e9)) return false;
        return DBFWriteIntegerAttribute(table, record, field, static_cast<int>(value + 0.5)) != 0;
    }
    return DBFWriteDoubleAttribute(table, record, field, value) != 0;
}

long long FileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace

std::vector<std::string> DbfFilesRead(const std::string& path) {
    return {WithShapelibExtension(path, ".dbf"), WithShapelibExtension(path, ".DBF"),
            WithShapelibExtension(path, ".cpg"), WithShapelibExtension(path, ".CPG")};
}

std::vector<std::string> DbfFilesWritten(const std::string& path) {
    return {WithShapelibExtension(path, ".dbf"), WithShapelibExtension(path, ".cpg")};
}

bool ListDbfNumericFields(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    Table table;
    if (!table.Open(path)) return false;
    for (const Field& f : ReadFields(table.Get()))
        if (IsNumeric(f.type)) names.emplace_back(f.name);
    return true;
}

int ProbeDbf(const std::string& path, int fieldRechts, int fieldHoch, int& strip) {
    DbfRun run(path);
    if (run.Open(fieldRechts, fieldHoch) != 0) return 1;
    DBFHandle in = run.in.Get();
    for (int k = 0; k < run.records; ++k) {
        double hoch = 0, rechts = 0;
        if (!ReadNumber(in, k, run.hoch, hoch) || !ReadNumber(in, k, run.rechts, rechts))
            return run.Fail(run.ReadError(k));
        if (hoch != 0 && rechts != 0) {
            strip = StripOfRechtswert(rechts);
            return 0;
        }
    }
    return run.Fail("no record has both coordinates");
}

int ProbeDbf(const std::string& path, const FormatParams& params, int& strip) {
    return ProbeDbf(path, params.dbfFieldRechts, params.dbfFieldHoch, strip);
}

int TransformDbf(TransformJob& job) {
    ProgressSink* owner = job.owner;
    const std::string& source = job.source;
    const std::string& target = job.target;
    const int fieldRechts = job.params.dbfFieldRechts, fieldHoch = job.params.dbfFieldHoch;
    long& count = job.count;
    const CLocaleScope cLocale;
    DbfRun run(source);
    if (run.Open(fieldRechts, fieldHoch) != 0) return 1;
    DBFHandle in = run.in.Get();

    // shapelib creates the table under the target's name with the extension ".dbf".
    const std::string created = WithShapelibExtension(target, ".dbf");
    for (const std::string& read : DbfFilesRead(source))
        if (SameFile(read, created)) return run.Fail("the target table " + created + " is the source table");

    // The target keeps the source's code page (its language driver or .cpg file).
    Table out;
    if (!out.Create(target, DBFGetCodePage(in))) {
        NoteProblem(created, 0, "cannot be created");
        return 1;
    }
    DBFHandle o = out.Get();
    for (const Field& f : run.fields) {
        if (DBFAddField(o, f.name, f.type, f.width, f.decimals) < 0)
            return run.Fail(FormatC("the field %s cannot be created in the target", f.name));
    }

    const Field& rf = run.fields[static_cast<size_t>(run.rechts)];
    const Field& hf = run.fields[static_cast<size_t>(run.hoch)];
    ProgressPhase progress(owner, kTitle, "Transformieren...", run.records);
    for (int k = 0; k < run.records; ++k) {
        double hoch = 0, rechts = 0;
        if (!ReadNumber(in, k, run.hoch, hoch) || !ReadNumber(in, k, run.rechts, rechts))
            return run.Fail(run.ReadError(k));
        double r2 = -1.0, h2 = -1.0;
        if (hoch != 0 && rechts != 0) {
            job.transform.Transform(rechts, hoch, r2, h2);
            if (!std::isfinite(r2) || !std::isfinite(h2))
                return run.Fail(FormatC("record %d: the coordinates cannot be transformed", k + 1));
            ++count;
        }
        if (!WriteCoordinate(o, k, run.hoch, hf, h2))
            return run.Fail(FormatC("record %d: the new Hochwert %.3f does not fit the field %s (width %d, %d decimals)",
                                    k + 1, h2, hf.name, hf.width, hf.decimals));
        if (!WriteCoordinate(o, k, run.rechts, rf, r2))
            return run.Fail(
                FormatC("record %d: the new Rechtswert %.3f does not fit the field %s (width %d, %d decimals)", k + 1,
                        r2, rf.name, rf.width, rf.decimals));
        if (!progress.Update(k)) return run.Fail(FormatC("record %d: stopped by the user", k + 1));
    }

    // The other fields are copied as they are stored, byte for byte: text keeps its
    // leading blanks, an empty number stays empty, dates and logicals stay what they are.
    progress.Start(owner, kTitle, "Restliche Felder kopieren...", run.records);
    std::string record, value;
    for (int k = 0; k < run.records; ++k) {
        if (!progress.Update(k)) return run.Fail(FormatC("record %d: stopped by the user", k + 1));
        const char* tuple = DBFReadTuple(in, k);
        if (!tuple) return run.Fail(run.ReadError(k));
        record.assign(tuple, static_cast<size_t>(in->nRecordLength));
        for (size_t l = 0; l < run.fields.size(); ++l) {
            if (static_cast<int>(l) == run.rechts || static_cast<int>(l) == run.hoch) continue;
            const Field& f = run.fields[l];
            value.assign(record, f.offset, static_cast<size_t>(f.width));
            value.resize(std::min(value.size(), value.find('\0')));
            if (!DBFWriteAttributeDirectly(o, k, static_cast<int>(l), value.data()))
                return run.Fail(FormatC("record %d: the field %s cannot be written", k + 1, f.name));
        }
        if (record[0] == '*' && !DBFMarkRecordDeleted(o, k, 1))
            return run.Fail(FormatC("record %d cannot be marked deleted", k + 1));
    }
    progress.End();

    const long long expected =
        static_cast<long long>(o->nHeaderLength) + static_cast<long long>(o->nRecords) * o->nRecordLength;
    out.Close();
    run.in.Close();
    if (FileSize(created) < expected) {
        NoteProblem(created, 0, "could not be written completely");
        return 1;
    }
    return 0;
}

}  // namespace mx
