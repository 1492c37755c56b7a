#include "formats/vector/Shape.h"

#include <shapefil.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/io/CNumber.h"
#include "core/geo/Georeference.h"
#include "core/geo/Placement.h"
#include "core/geo/Transformation.h"
#include "core/io/Problem.h"
#include "core/run/Companions.h"
#include "formats/vector/ShapeProjection.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

// shapelib reports its errors and file closing through hooks without a context
// pointer; what one call on this thread met is kept here.
struct ShapeIoState {
    std::string firstError;
    bool closeFailed = false;
};
thread_local ShapeIoState g_io;

// The files behind shapelib's hooks. shapelib seeks before every record it reads or
// writes, and a seek on a stdio stream costs system calls (and flushes a stream that
// writes), so the position is kept here and a seek to where the stream already is, is
// skipped. stdio needs a real seek between reading and writing: that one is made.
struct HookFile {
    enum class Op { None, Read, Write };
    FILE* f = nullptr;
    off_t pos = 0;
    bool posKnown = true;
    Op last = Op::None;

    bool Seek(off_t offset, int whence) {
        last = Op::None;
        if (fseeko(f, offset, whence) != 0) {
            posKnown = false;
            return false;
        }
        if (whence == SEEK_SET) {
            pos = offset;
            posKnown = true;
        } else {
            pos = ftello(f);
            posKnown = pos >= 0;
        }
        return true;
    }
    off_t Position() {
        if (!posKnown) {
            pos = ftello(f);
            posKnown = pos >= 0;
        }
        return pos;
    }
    // Before a read after a write (or a write after a read).
    void SwitchTo(Op op) {
        if (last != Op::None && last != op) Seek(Position(), SEEK_SET);
        last = op;
    }
    void Advance(SAOffset done, SAOffset size, SAOffset wanted) {
        if (done == wanted) pos += static_cast<off_t>(done * size);
        else posKnown = false;
    }
};

HookFile* AsHookFile(SAFile file) { return reinterpret_cast<HookFile*>(file); }

SAFile OpenHook(const char* path, const char* access) {
    FILE* f = std::fopen(path, access);
    if (!f) return nullptr;
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    auto* h = new HookFile;
    h->f = f;
    h->posKnown = access[0] != 'a';
    return reinterpret_cast<SAFile>(h);
}

SAOffset ReadHook(void* p, SAOffset size, SAOffset n, SAFile file) {
    HookFile* h = AsHookFile(file);
    h->SwitchTo(HookFile::Op::Read);
    const SAOffset done = std::fread(p, size, n, h->f);
    h->Advance(done, size, n);
    return done;
}

SAOffset WriteHook(void* p, SAOffset size, SAOffset n, SAFile file) {
    HookFile* h = AsHookFile(file);
    h->SwitchTo(HookFile::Op::Write);
    const SAOffset done = std::fwrite(p, size, n, h->f);
    h->Advance(done, size, n);
    return done;
}

SAOffset SeekHook(SAFile file, SAOffset offset, int whence) {
    HookFile* h = AsHookFile(file);
    if (whence == SEEK_SET && h->posKnown && h->pos == static_cast<off_t>(offset)) return 0;
    return h->Seek(static_cast<off_t>(offset), whence) ? 0 : static_cast<SAOffset>(-1);
}

SAOffset TellHook(SAFile file) { return static_cast<SAOffset>(AsHookFile(file)->Position()); }

int FlushHook(SAFile file) { return std::fflush(AsHookFile(file)->f); }

int CloseHook(SAFile file) {
    HookFile* h = AsHookFile(file);
    const int rc = std::fclose(h->f);
    delete h;
    if (rc != 0) g_io.closeFailed = true;
    return rc;
}

void RecordError(const char* message) {
    if (g_io.firstError.empty() && message) g_io.firstError = message;
}

SAHooks* Hooks() {
    static SAHooks hooks = [] {
        SAHooks h;
        SASetupDefaultHooks(&h);
        h.FOpen = OpenHook;
        h.FRead = ReadHook;
        h.FWrite = WriteHook;
        h.FSeek = SeekHook;
        h.FTell = TellHook;
        h.FFlush = FlushHook;
        h.FClose = CloseHook;
        h.Error = RecordError;
        return h;
    }();
    return &hooks;
}

void ResetIo() {
    g_io.firstError.clear();
    g_io.closeFailed = false;
}

// A short reason with shapelib's own words where it gave any.
std::string WithLibraryReason(const std::string& what) {
    if (g_io.firstError.empty()) return what;
    return what + " (" + g_io.firstError + ")";
}

// Closes a shapelib handle at every way out of a call.
class ShapeHandle {
public:
    explicit ShapeHandle(SHPHandle h = nullptr) : h_(h) {}
    ~ShapeHandle() { Close(); }
    ShapeHandle(const ShapeHandle&) = delete;
    ShapeHandle& operator=(const ShapeHandle&) = delete;
    SHPHandle get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void Reset(SHPHandle h) {
        Close();
        h_ = h;
    }
    void Close() {
        if (h_) SHPClose(h_);
        h_ = nullptr;
    }

private:
    SHPHandle h_;
};

struct ShapeObject {
    SHPObject* p = nullptr;
    explicit ShapeObject(SHPObject* o) : p(o) {}
    ~ShapeObject() {
        if (p) SHPDestroyObject(p);
    }
    ShapeObject(const ShapeObject&) = delete;
    ShapeObject& operator=(const ShapeObject&) = delete;
};

// Length of the path without the extension that shapelib strips: from the last '.'
// that comes after the last '/' or '\\', not counting a '.' in the first character.
size_t LengthWithoutExtension(const std::string& path) {
    for (size_t i = path.size(); i-- > 1;) {
        if (path[i] == '/' || path[i] == '\\') break;
        if (path[i] == '.') return i;
    }
    return path.size();
}

bool IsReadableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name shapelib opens: the lower-case ending, or the upper-case one when only
// that exists.
std::string OpenedName(const std::string& base, const char* lower, const char* upper) {
    const std::string l = base + lower;
    if (IsReadableFile(l)) return l;
    const std::string u = base + upper;
    if (IsReadableFile(u)) return u;
    return l;
}

// Moves the vertices of one shape and its X/Y box; false (with `why`) at the first vertex
// that does not give a plausible coordinate.
bool TransformVertices(const Transformation& t, SHPObject& o, long& count, std::string& why) {
    for (int j = 0; j < o.nVertices; ++j) {
        double x = 0, y = 0;
        if (!t.TransformChecked(o.padfX[j], o.padfY[j], x, y)) {
            why = FormatC(Tr("vertex %d: "), j) + t.RefusalText(o.padfX[j], o.padfY[j]);
            return false;
        }
        o.padfX[j] = x;
        o.padfY[j] = y;
        ++count;
        if (j == 0) {
            o.dfXMin = o.dfXMax = x;
            o.dfYMin = o.dfYMax = y;
            continue;
        }
        if (x < o.dfXMin) o.dfXMin = x;
        else if (x > o.dfXMax) o.dfXMax = x;
        if (y < o.dfYMin) o.dfYMin = y;
        else if (y > o.dfYMax) o.dfYMax = y;
    }
    return true;
}

bool HasZOrM(int type) {
    switch (type) {
    case SHPT_POINTZ: case SHPT_ARCZ: case SHPT_POLYGONZ: case SHPT_MULTIPOINTZ: case SHPT_MULTIPATCH:
    case SHPT_POINTM: case SHPT_ARCM: case SHPT_POLYGONM: case SHPT_MULTIPOINTM:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool IsHandledShapeType(int t) {
    switch (t) {
    case SHPT_NULL: case SHPT_POINT: case SHPT_ARC: case SHPT_POLYGON: case SHPT_MULTIPOINT:
    case SHPT_POINTZ: case SHPT_ARCZ: case SHPT_POLYGONZ: case SHPT_MULTIPOINTZ:
    case SHPT_POINTM: case SHPT_ARCM: case SHPT_POLYGONM: case SHPT_MULTIPOINTM:
    case SHPT_MULTIPATCH:
        return true;
    default:
        return false;
    }
}

std::vector<std::string> ShapeFilesRead(const std::string& path) {
    const std::string base = path.substr(0, LengthWithoutExtension(path));
    return {OpenedName(base, ".shp", ".SHP"), OpenedName(base, ".shx", ".SHX")};
}

std::vector<std::string> ShapeFilesWritten(const std::string& path) {
    const std::string base = path.substr(0, LengthWithoutExtension(path));
    return {base + ".shp", base + ".shx"};
}

namespace {

// Opens a source whose shape type is handled; its entity count and type come back.
// The problem when it cannot be opened or its type is not handled.
Problem OpenSource(const std::string& path, ShapeHandle& in, int& entities, int& type) {
    ResetIo();
    in.Reset(SHPOpenLL(path.c_str(), "rb", Hooks()));
    if (!in)
        return Problem{path, 0,
                       WithLibraryReason(Tr("cannot be opened as a shapefile (the .shp and the .shx are needed)"))};
    SHPGetInfo(in.get(), &entities, &type, nullptr, nullptr);
    if (!IsHandledShapeType(type)) return Problem{path, 0, FormatC(Tr("shape type %d is not handled"), type)};
    return Problem();
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.close();
    return !out.fail();
}

// The target's .prj, built from the source's where it describes the source strip. A
// source without one gives none; one that does not fit is not carried over, and the
// user is told (a warning in `out`). A .prj left from an earlier target describes another
// file: the run removes it when it writes none (it is one of the names the format derives).
void WriteTargetProjection(const std::string& source, const std::string& target, int stripFrom, int stripTo,
                           Outcome& out) {
    const std::string from = FindCompanion(source, "prj");
    const std::string to = ProjectionPath(target);
    if (from.empty() || to.empty() || !IsReadableFile(from)) return;
    std::string text;
    const bool read = ReadWholeFile(from, text);
    const TargetProjection moved = read ? MoveProjection(text, stripFrom, stripTo) : TargetProjection{};
    if (!moved.ok) {
        out.Notify(FormatC(Tr("The projection file %s does not describe the Gauss-Krueger strip %d on the Bessel "
                              "ellipsoid (%s) and was not carried over !"),
                           from.c_str(), stripFrom, read ? moved.why.c_str() : Tr("not readable")),
                   Tr("Warning"), MessageKind::Warning);
        return;
    }
    if (!WriteWholeFile(to, moved.wkt)) {
        std::remove(to.c_str());
        out.Notify(FormatC(Tr("The projection file %s could not be written !"), to.c_str()), Tr("Warning"),
                   MessageKind::Warning);
    }
}

// A move to or from ETRS89/UTM: the target's .prj is the target system's own, whatever
// the source had. A warning in `out` when it cannot be written.
void WriteSystemProjection(const std::string& target, const CoordSystem& system, Outcome& out) {
    const std::string to = ProjectionPath(target);
    if (to.empty()) return;
    const TargetProjection p = ProjectionOf(system);
    if (!p.ok || !WriteWholeFile(to, p.wkt)) {
        std::remove(to.c_str());
        out.Notify(FormatC(Tr("The projection file %s could not be written (%s) !"), to.c_str(),
                           p.ok ? Tr("write error") : p.why.c_str()),
                   Tr("Warning"), MessageKind::Warning);
    }
}

// What the vertices of a shapefile that holds no coordinate of `from` are instead.
std::string SurveyOf(SHPHandle in, int entities, const CoordSystem& from) {
    ValueSurvey survey(from);
    for (int i = 0; i < entities; ++i) {
        ShapeObject shape(SHPReadObject(in, i));
        if (!shape.p) break;
        for (int j = 0; j < shape.p->nVertices; ++j) survey.Add(shape.p->padfX[j], shape.p->padfY[j], i);
    }
    return survey.ShapesText();
}

// What the source's .prj says about its system, and the file's path (empty when there
// is none or it cannot be read: nothing is said then).
NamedSystem SourceProjection(const std::string& source, std::string& path) {
    path = FindCompanion(source, "prj");
    std::string text;
    if (path.empty() || !IsReadableFile(path) || !ReadWholeFile(path, text)) return NamedSystem();
    return IdentifySystem(text);
}

}  // namespace

std::string ProjectionPath(const std::string& path) { return CompanionPath(ShapeFilesWritten(path).front(), "prj"); }

Outcome ProbeShape(const std::string& path, const FormatParams&, int& strip) {
    ShapeHandle in;
    int entities = 0, type = 0;
    if (Problem p = OpenSource(path, in, entities, type)) return p;
    ShapeObject first(entities > 0 ? SHPReadObject(in.get(), 0) : nullptr);
    if (!first.p)
        return Problem{path, 0,
                       WithLibraryReason(entities > 0 ? Tr("the first shape cannot be read")
                                                      : Tr("the file holds no shape"))};
    if (first.p->nVertices < 1) return Problem{path, 0, Tr("the first shape has no vertex")};
    const double x = first.p->padfX[0], y = first.p->padfY[0];
    // The .prj answers where the data lies in the system it names; a system that is not
    // moved is no source.
    std::string prj;
    const NamedSystem named = SourceProjection(path, prj);
    if (named.kind == NamedSystem::Kind::Moved && IsPlausibleIn(named.system, x, y)) {
        strip = ProbedCodeOf(named.system);
        return Outcome();
    }
    if (named.kind == NamedSystem::Kind::Geographic || named.kind == NamedSystem::Kind::Other)
        return Problem{prj, 0, ContradictionText(Evidence::ProjectionFile, named, CoordSystem())};
    strip = ProbedStripOf(x, y);
    return Outcome();
}

Outcome TransformShape(TransformJob& job) {
    const std::string& source = job.source;
    const std::string& target = job.target;
    ShapeHandle in;
    int entities = 0, type = 0;
    if (Problem p = OpenSource(source, in, entities, type)) return p;
    // The source's own .prj is evidence: a run from another system is refused before
    // anything is written.
    std::string prj;
    const std::string contradiction =
        ContradictionText(Evidence::ProjectionFile, SourceProjection(source, prj), job.transform.From(),
                          job.transform.Strip() != nullptr);
    if (!contradiction.empty()) return Problem{prj, 0, contradiction};
    ShapeHandle out(SHPCreateLL(target.c_str(), type, Hooks()));
    if (!out) return Problem{target, 0, WithLibraryReason(Tr("cannot be created"))};
    ProgressPhase progress(job.owner, TrMark("Shapefile"), TrMark("Transforming..."), entities);

    // On failure the target is closed as well, so that what was written is a valid
    // shapefile of the shapes before the faulty one.
    auto fail = [&](int shape, const char* what) {
        progress.End();
        return Outcome(Problem{source, 0, WithLibraryReason(FormatC(Tr("shape %d: %s"), shape, what))});
    };
    for (int i = 0; i < entities; ++i) {
        ShapeObject shape(SHPReadObject(in.get(), i));
        if (!shape.p) return fail(i, Tr("cannot be read"));
        if (!progress.Update(i)) return fail(i, Tr("stopped by the user"));
        // shapelib only writes shapes of the file's type (or null shapes).
        if (shape.p->nSHPType != type && shape.p->nSHPType != SHPT_NULL)
            return fail(i, Tr("its type differs from the file's shape type"));
        std::string why;
        const bool any = shape.p->nVertices > 0;
        const double x0 = any ? shape.p->padfX[0] : 0, y0 = any ? shape.p->padfY[0] : 0;
        if (!TransformVertices(job.transform, *shape.p, job.count, why)) {
            progress.End();
            // Nothing moved: what the file holds instead, when it is another system.
            const std::string found = job.count == 0 && !IsPlausibleIn(job.transform.From(), x0, y0)
                                          ? SurveyOf(in.get(), entities, job.transform.From())
                                          : std::string();
            if (!found.empty()) return Problem{source, 0, found};
            return Problem{source, 0, FormatC(Tr("shape %d, "), i) + why};
        }
        if (SHPWriteObject(out.get(), -1, shape.p) < 0) {
            Problem p{target, 0, WithLibraryReason(FormatC(Tr("shape %d cannot be written"), i))};
            progress.End();
            return p;
        }
    }
    progress.End();
    // Z values and measures are copied as read, so the file's Z and M ranges are the
    // source's. shapelib would recompute them from the vertices and lose a measure range
    // of "no data" values.
    if (HasZOrM(type)) {
        double minBound[4], maxBound[4];
        SHPGetInfo(in.get(), nullptr, nullptr, minBound, maxBound);
        SHPHandle h = out.get();
        for (int k = 2; k < 4; ++k) {
            h->adBoundsMin[k] = minBound[k];
            h->adBoundsMax[k] = maxBound[k];
        }
        h->bUpdated = 1;
    }
    ResetIo();
    out.Close();  // writes the headers of the .shp and .shx
    in.Close();
    if (g_io.closeFailed || !g_io.firstError.empty())
        return Problem{target, 0, WithLibraryReason(Tr("could not be written completely"))};
    Outcome done;
    // A DHDN strip change carries the source's own .prj over; the other systems' targets
    // get their EPSG entry, as UTM targets do.
    if (job.transform.Strip() && job.transform.To().datum == Datum::Dhdn)
        WriteTargetProjection(source, target, job.transform.From().zone, job.transform.To().zone, done);
    else
        WriteSystemProjection(target, job.transform.To(), done);
    return done;
}

std::vector<CompanionCopy> ShapeCompanionCopies(const std::string& source, const std::string& target,
                                                const FormatParams& params) {
    std::vector<CompanionCopy> copies;
    if (params.Get<ShapeParams>().bCopyDbf) {
        // The table's names follow the .shp that shapelib writes.
        const std::string shp = ShapeFilesWritten(target).front();
        copies.push_back(CopyByEnding(source, shp, "dbf", TrMark("Copying the dBase file..."),
                                      TrMark("the dBase file could not be copied")));
        // Asked for: when the source has one, the target is incomplete without it.
        copies.back().optional = copies.back().required = true;
        // The code page of the table goes with it, where there is one.
        copies.push_back(CopyByEnding(source, shp, "cpg", TrMark("Copying the code page file..."),
                                      TrMark("the code page file could not be copied"), true));
    }
    return copies;
}

}  // namespace mx
