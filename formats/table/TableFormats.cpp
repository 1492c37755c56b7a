/*
 * Plugs the dBase and ASCII table code into the format registry. RegisterTableFormats fills one
 * handler per format with small adapter functions, which unpack the shared FormatParams and the
 * job into the separate arguments the table routines take. The adapters keep no state, so what a
 * probe and a transform have in common comes only from the parameters passed in.
 */
#include "core/Formats.h"
#include "formats/table/AsciiTable.h"
#include "formats/table/DbfTable.h"

namespace mx {
namespace {

// The field positions go on unchecked: -1, not chosen yet, reaches ProbeDbf as it is.
int ProbeDbfEntry(const std::string& path, const FormatParams& p, int& strip) {
    return ProbeDbf(path, p.dbfFieldRechts, p.dbfFieldHoch, strip);
}

int TransformDbfEntry(TransformJob& j, const FormatParams& p) {
    return TransformDbf(j.owner, j.source, j.target, p.dbfFieldRechts, p.dbfFieldHoch, j.meridianFrom, j.meridianTo,
                        j.a, j.b, j.count);
}

// shapelib opens and creates tables under names of its own: the path with its
// extension replaced (".dbf", ".DBF"), and the code page file ".cpg" beside it.
std::vector<std::string> DbfReads(const std::string& source, const FormatParams&) { return DbfFilesRead(source); }
std::vector<std::string> DbfWrites(const std::string& target, const FormatParams&) { return DbfFilesWritten(target); }

int ProbeAsciiEntry(const std::string& path, const FormatParams& p, int& strip) {
    const AsciiSettings& s = p.ascii;
    // An icSep of -1 is no separator but selects fixed columns; only then do rLen and hLen count.
    if (s.icSep == -1) return ProbeAsciiFixed(path, strip, s.icDez, s.rFrom, s.hFrom, s.rLen, s.hLen, s.lFrom);
    return ProbeAsciiDelimited(path, strip, s.icSep, s.icDez, s.rFrom, s.hFrom, s.lFrom);
}

int TransformAsciiEntry(TransformJob& j, const FormatParams& p) {
    const AsciiSettings& s = p.ascii;
    // Must stay the same test as in ProbeAsciiEntry, or a file would be transformed in another
    // layout than it was probed in.
    if (s.icSep == -1)
        return TransformAsciiFixed(j.owner, j.source, j.target, j.meridianFrom, j.meridianTo, j.a, j.b, s.icDez,
                                   s.rFrom, s.hFrom, s.rLen, s.hLen, s.lFrom, j.count);
    return TransformAsciiDelimited(j.owner, j.source, j.target, j.meridianFrom, j.meridianTo, j.a, j.b, s.icSep,
                                   s.icDez, s.rFrom, s.hFrom, s.lFrom, j.count);
}

}  // namespace

void RegisterTableFormats() {
    FormatHandler dbf;
    dbf.type = kFileDbf;
    dbf.cliName = "dbf";
    dbf.probe = ProbeDbfEntry;
    dbf.transform = TransformDbfEntry;
    dbf.extraReads = DbfReads;
    dbf.extraWrites = DbfWrites;
    RegisterFormat(dbf);

    FormatHandler ascii;
    ascii.type = kFileAscii;
    ascii.cliName = "ascii";
    ascii.probe = ProbeAsciiEntry;
    ascii.transform = TransformAsciiEntry;
    // extraReads and extraWrites keep their defaults here; only the dBase handler sets them.
    RegisterFormat(ascii);
}

}  // namespace mx
