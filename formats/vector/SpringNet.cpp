#include "formats/vector/SpringNet.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "core/io/BlockLines.h"
#include "core/io/CNumber.h"
#include "core/geo/Placement.h"
#include "core/geo/Transformation.h"
#include "core/run/Companions.h"
#include "core/io/TextFile.h"
#include "core/run/TextRun.h"
#include "core/io/TextBlocks.h"
#include "core/io/Translate.h"

namespace mx {
namespace {

constexpr size_t kCoordinateWidth = 10;
constexpr size_t kMaxRecordsPerLine = 3;
constexpr long kDefaultNodeWidth = 6;
constexpr const char* kTitle = TrMark("SPRING FE net file");

// The line that opens the node coordinates: KOOR in any mix of cases.
bool IsKoorLine(const std::string& line) {
    static const char kKoor[] = "koor";
    if (line.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kKoor[i]) return false;
    }
    return true;
}

// The width of the node-number field from line 4: the number after "INUM", read like a
// C integer conversion (0 when there is none), or 6 when the line does not begin so.
long NodeWidthOf(const std::string& line4) {
    // INUM must be in capitals, unlike KOOR. A line shorter than four characters compares unequal
    // and gives the default; "INUM 8" gives 8.
    if (line4.compare(0, 4, "INUM") != 0) return kDefaultNodeWidth;
    long width = 0;
    const char* p = line4.c_str() + 4;
    // The 0 is not a usable width: NodeWidthHandled turns it down, so an INUM line without a
    // number ends in an error and does not fall back to 6.
    if (!ScanLong(p, width)) return 0;
    return width;
}

bool NodeWidthHandled(long width) { return width >= 1 && width <= kMaxNodeWidth; }

std::string NodeWidthProblem(long width) {
    return FormatC(Tr("INUM %ld: node numbers of 1 to %ld characters are handled"), width, kMaxNodeWidth);
}

// The records a line of the KOOR section holds: its length (line feed included) in
// record widths, at most three.
size_t RecordsIn(const std::string& line, size_t recordWidth) {
    // With a node width of 6 a record has 26 characters: two records and a line feed make 53, and
    // 53 / 26 gives 2. A line of 25 characters plus its line feed still counts as one record;
    // ReadRecord then meets the line feed in the Hochwert field and calls it invalid, unless an
    // earlier field is blank.
    return std::min(line.size() / recordWidth, kMaxRecordsPerLine);
}

struct NodeRecord {
    long long node = 0;
    double rechts = 0, hoch = 0;
};

enum class RecordRead { Point, Blank, Invalid };

// Reads the record that starts at `offset`. A blank field leaves the record alone; the
// fields after it are not looked at.
RecordRead ReadRecord(const std::string& line, size_t offset, long nodeWidth, NodeRecord& rec, std::string& why) {
    const size_t w = static_cast<size_t>(nodeWidth);
    // For a width of 6 the fields start at 0, 6 and 16 from `offset`. A blank coordinate is found
    // after `rec` has been partly filled, so `rec` counts only when the result is Point.
    switch (ParseNodeNumber(FieldOf(line, offset, w), rec.node)) {
    case FieldRead::Invalid: why = Tr("invalid character in a node number"); return RecordRead::Invalid;
    case FieldRead::Blank: return RecordRead::Blank;
    case FieldRead::Value: break;
    }
    switch (ParseFixedCoordinate(FieldOf(line, offset + w, kCoordinateWidth), rec.rechts)) {
    case FieldRead::Invalid: why = Tr("invalid character in a Rechtswert"); return RecordRead::Invalid;
    case FieldRead::Blank: return RecordRead::Blank;
    case FieldRead::Value: break;
    }
    switch (ParseFixedCoordinate(FieldOf(line, offset + w + kCoordinateWidth, kCoordinateWidth), rec.hoch)) {
    case FieldRead::Invalid: why = Tr("invalid character in a Hochwert"); return RecordRead::Invalid;
    case FieldRead::Blank: return RecordRead::Blank;
    case FieldRead::Value: break;
    }
    return RecordRead::Point;
}

}  // namespace

FieldRead ParseNodeNumber(std::string_view field, long long& node) {
    long long value = 0;
    bool digits = false;
    for (char c : field) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') return FieldRead::Invalid;
        // Tested before multiplying, since signed overflow is undefined. The largest value let
        // through is 922337203685477579, and ten times that plus 9 still fits a long long.
        if (value > (9223372036854775807LL - 9) / 10) return FieldRead::Invalid;
        value = value * 10 + (c - '0');
        digits = true;
    }
    if (!digits) return FieldRead::Blank;
    node = value;
    return FieldRead::Value;
}

FieldRead ParseFixedCoordinate(std::string_view field, double& value) {
    if (field.size() < kCoordinateWidth) return FieldRead::Invalid;
    // At most ten digits: their integer and the power of ten of the decimals are exact
    // doubles, so one division gives the double nearest to the number as written.
    static const double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
    unsigned long long digits = 0;
    int decimals = 0;
    bool blank = true, point = false;
    for (size_t i = 0; i < kCoordinateWidth; ++i) {
        const char c = field[i];
        if (c == ' ') continue;
        blank = false;
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<unsigned>(c - '0');
            if (point) ++decimals;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return FieldRead::Invalid;
        }
    }
    if (blank) return FieldRead::Blank;
    if (digits == 0 && point && decimals == 0) return FieldRead::Invalid;  // a point alone
    value = static_cast<double>(digits) / kPowers[decimals];
    return FieldRead::Value;
}

Outcome ProbeSpringNet(const std::string& path, const FormatParams&, int& strip) {
    LineReader in;
    if (Problem p = OpenSource(in, path)) return p;
    std::string line;
    long lineNo = 0;
    auto missing = [&](const char* what) {
        return Outcome(Problem{path, lineNo + 1, in.Failed() ? Tr("read error") : what});
    };
    long nodeWidth = kDefaultNodeWidth;
    for (int i = 1; i <= 4; ++i) {
        if (!in.ReadLine(line)) return missing(Tr("the file ends before line 5"));
        ++lineNo;
        if (i == 4) nodeWidth = NodeWidthOf(line);
    }
    if (!NodeWidthHandled(nodeWidth)) return Problem{path, 4, NodeWidthProblem(nodeWidth)};
    do {
        if (!in.ReadLine(line)) return missing(Tr("no KOOR line"));
        ++lineNo;
    } while (!IsKoorLine(line));
    const size_t recordWidth = static_cast<size_t>(nodeWidth) + 20;
    for (;;) {
        if (!in.ReadLine(line)) return missing(Tr("no node with coordinates in the KOOR section"));
        ++lineNo;
        const size_t records = RecordsIn(line, recordWidth);
        if (records < 1) return Problem{path, lineNo, Tr("the KOOR section ends before a node with coordinates")};
        for (size_t k = 0; k < records; ++k) {
            NodeRecord rec;
            std::string why;
            switch (ReadRecord(line, k * recordWidth, nodeWidth, rec, why)) {
            case RecordRead::Invalid: return Problem{path, lineNo, why};
            case RecordRead::Blank: continue;
            case RecordRead::Point: strip = ProbedStripOf(rec.rechts, rec.hoch); return Outcome();
            }
        }
    }
}

namespace {

// "%*lld%10.2lf%10.2lf" of a record: true when it takes exactly `recordWidth` characters.
bool AppendRecord(std::string& out, long long node, long nodeWidth, double rechts, double hoch,
                  size_t recordWidth) {
    const size_t start = out.size();
    // A double in fixed notation with two decimals has at most 309 digits before the point, so 313
    // characters with sign and point: 400 is enough.
    char text[400];
    std::to_chars_result r = std::to_chars(text, text + sizeof text, node);
    AppendRightAligned(out, std::string_view(text, static_cast<size_t>(r.ptr - text)), static_cast<size_t>(nodeWidth));
    for (double v : {rechts, hoch}) {
        r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2);
        if (r.ec != std::errc()) return false;
        AppendRightAligned(out, std::string_view(text, static_cast<size_t>(r.ptr - text)), kCoordinateWidth);
    }
    // Padding fills a short field and a long one runs over, so a differing total means a value was
    // too wide: 1234567.89 fills its field exactly, 12345678.90 makes the record one character too
    // long.
    return out.size() - start == recordWidth;
}

// What the net holds when its first node is no coordinate of the source system: the
// system most of its nodes fit ("no value of strip 3; 2135 values look like UTM zone 32
// (the first on line 6)"), or empty when a node is of the source system or none fits
// another. Reading stops at the first record that cannot be read.
std::string SurveyOf(const std::string& path, const CoordSystem& from) {
    LineReader in;
    if (!in.Open(path)) return std::string();
    ValueSurvey survey(from);
    std::string line, why;
    long lineNo = 0, nodeWidth = kDefaultNodeWidth;
    for (int i = 1; i <= 4; ++i) {
        if (!in.ReadLine(line)) return std::string();
        ++lineNo;
        if (i == 4) nodeWidth = NodeWidthOf(line);
    }
    if (!NodeWidthHandled(nodeWidth)) return std::string();
    do {
        if (!in.ReadLine(line)) return std::string();
        ++lineNo;
    } while (!IsKoorLine(line));
    const size_t recordWidth = static_cast<size_t>(nodeWidth) + 20;
    while (in.ReadLine(line)) {
        ++lineNo;
        const size_t count = RecordsIn(line, recordWidth);
        if (count < 1) break;
        for (size_t k = 0; k < count; ++k) {
            NodeRecord rec;
            const RecordRead got = ReadRecord(line, k * recordWidth, nodeWidth, rec, why);
            if (got == RecordRead::Invalid) return survey.Text();
            if (got == RecordRead::Point) survey.Add(rec.rechts, rec.hoch, lineNo);
        }
    }
    return survey.Text();
}

}  // namespace

Outcome TransformSpringNet(TransformJob& job) {
    TextRun run(job);
    if (Problem p = run.Open()) return p;
    const long total = run.CountLinesForProgress(1);
    BlockLines in(run.in.Handle());
    LineText out(run.out);
    std::string line;
    long& lineNo = run.lineNo;
    long position = 0;
    auto read = [&] {
        if (!in.Read(line)) return false;
        ++lineNo;
        return true;
    };
    // Every failure ends the phase and leaves the target as far as it was written.
    auto fail = [&](long at, const std::string& what) {
        out.Flush();
        return run.FailAt(at, what);
    };
    auto endOfSource = [&](const char* what) { return fail(lineNo + 1, in.Failed() ? Tr("read error") : what); };
    // Every line goes out with the line end it came with.
    auto write = [&](const std::string& text) { return out.WriteLine(text, in.LineEnd()); };
    auto writeFailed = [&] {
        run.out.Close();
        run.progress.End();
        return Outcome(Problem{job.target, 0, Tr("cannot be written")});
    };

    long nodeWidth = kDefaultNodeWidth;
    for (int i = 1; i <= 4; ++i) {
        if (!read()) return endOfSource(Tr("the file ends before line 5"));
        if (i == 4) nodeWidth = NodeWidthOf(line);
        if (!write(line)) return writeFailed();
        ++position;
    }
    if (!NodeWidthHandled(nodeWidth)) return fail(4, NodeWidthProblem(nodeWidth));
    do {
        if (!read()) return endOfSource(Tr("no KOOR line"));
        if (!write(line)) return writeFailed();
        ++position;
    } while (!IsKoorLine(line));

    run.StartPhase(kTitle, TrMark("Transformation..."), total);
    const size_t recordWidth = static_cast<size_t>(nodeWidth) + 20;
    std::string records;
    for (;;) {
        if (!read()) return endOfSource(Tr("the file ends inside the KOOR section"));
        if (!run.Update(position++)) return fail(lineNo, Tr("stopped by the user"));
        const size_t count = RecordsIn(line, recordWidth);
        if (count < 1) break;  // the line that ends the section
        for (size_t k = 0; k < count; ++k) {
            NodeRecord rec;
            std::string why;
            const RecordRead got = ReadRecord(line, k * recordWidth, nodeWidth, rec, why);
            if (got == RecordRead::Invalid) return fail(lineNo, why);
            if (got == RecordRead::Blank) continue;
            double rechts = 0, hoch = 0;
            if (!job.transform.TransformChecked(rec.rechts, rec.hoch, rechts, hoch)) {
                // Nothing moved: what the net holds instead, when it is another system.
                if (job.count == 0 && !IsPlausibleIn(job.transform.From(), rec.rechts, rec.hoch)) {
                    const std::string found = SurveyOf(job.source, job.transform.From());
                    if (!found.empty()) return fail(0, found);
                }
                return fail(lineNo, FormatC(Tr("node %lld: "), rec.node) +
                                        job.transform.RefusalText(rec.rechts, rec.hoch));
            }
            records.clear();
            // A coordinate of more than ten characters would push the fields out of
            // their columns.
            if (!AppendRecord(records, rec.node, nodeWidth, rechts, hoch, recordWidth))
                return fail(lineNo, FormatC(Tr("node %lld: the transformed coordinates (%.2f, %.2f) do not fit "
                                               "their ten-character fields"),
                                            rec.node, rechts, hoch));
            line.replace(k * recordWidth, recordWidth, records);
            ++job.count;
        }
        if (!write(line)) return writeFailed();
    }
    run.progress.End();
    if (!write(line)) return writeFailed();
    run.StartPhase(kTitle, TrMark("Copying the remaining data..."), total);
    while (read()) {
        if (!write(line)) return writeFailed();
        if (!run.Update(position++)) return fail(lineNo, Tr("stopped by the user"));
    }
    if (in.Failed()) return fail(lineNo + 1, Tr("read error"));
    if (!out.Flush()) return writeFailed();
    return run.Finish();
}

std::vector<CompanionTransform> NetCompanionTransforms(const std::string& source, const std::string& target,
                                                       const FormatParams& params) {
    if (!params.Get<SpringNetParams>().bTransformStr) return {};
    // The .str to read is found from the net's source path; the one to write is named after the
    // net's target path.
    return {{kFileSpringStr, FindCompanion(source, "str"), CompanionPath(target, "str")}};
}

std::vector<CompanionCopy> NetCompanionCopies(const std::string& source, const std::string& target,
                                              const FormatParams& params) {
    std::vector<CompanionCopy> copies;
    const SpringNetParams p = params.Get<SpringNetParams>();
    if (p.bCopy3d)
        copies.push_back(
            CopyByEnding(source, target, "3d", TrMark("Copying the 3D file..."),
                                          TrMark("the 3D data file could not be copied")));
    if (p.bCopyDim)
        copies.push_back(CopyByEnding(source, target, "dim", TrMark("Copying the dimensioning file..."),
                                      TrMark("the dimensioning file could not be copied")));
    // Asked for: those the source has, the target is not complete without.
    for (CompanionCopy& c : copies) c.optional = c.required = true;
    return copies;
}

}  // namespace mx
