// The columns of a table found in the table itself, for a batch that moves many tables
// of one archive without a layout given for each: the first line whose two numbers are
// a Rechtswert and a Hochwert (or an easting and a northing) starts the data, and every
// further line must have them in the same fields (delimited) or columns (fixed widths).
#include <fstream>
#include <string>
#include <vector>

#include "core/geo/CoordSystem.h"
#include "core/io/Translate.h"
#include "formats/table/AsciiTable.h"

namespace mx {
namespace {

struct Field {
    int first = 0, last = 0;  // 0-based, inclusive
};

// The fields of a line: between separators, or the runs of non-blanks (sep 0).
std::vector<Field> FieldsOf(const std::string& line, char sep) {
    std::vector<Field> out;
    const int n = static_cast<int>(line.size());
    if (sep) {
        int begin = 0;
        for (int i = 0; i <= n; ++i)
            if (i == n || line[i] == sep) {
                out.push_back({begin, i - 1});
                begin = i + 1;
            }
        return out;
    }
    for (int i = 0; i < n;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == n) break;
        const int begin = i;
        while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
        out.push_back({begin, i - 1});
    }
    return out;
}

bool Number(const std::string& line, const Field& f, double& v) {
    if (f.last < f.first) return false;
    std::string text = line.substr(f.first, f.last - f.first + 1);
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return !text.empty() && ParseAsciiNumber(text, 0, static_cast<int>(text.size()) - 1, '.', v) == 0;
}

bool IsPair(double e, double n) {
    const int strip = ProbedStripOf(e, n);
    return (strip >= kFirstStrip && strip <= kLastStrip) || IsProbedUtm(strip);
}

}  // namespace

bool FindAsciiLayout(const std::string& path, AsciiSettings& found) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 200 && std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    for (char sep : {';', ',', '\t', '\0'}) {
        for (size_t first = 0; first < lines.size(); ++first) {
            const std::vector<Field> fields = FieldsOf(lines[first], sep);
            if (sep && fields.size() < 2) break;
            size_t r = fields.size(), h = 0;
            for (size_t i = 0; i + 1 < fields.size() && r == fields.size(); ++i) {
                double e = 0, n = 0;
                if (Number(lines[first], fields[i], e) && Number(lines[first], fields[i + 1], n) && IsPair(e, n)) {
                    r = i;
                    h = i + 1;
                }
            }
            if (r == fields.size()) continue;
            // The same fields in every line that follows, and for fixed widths the same columns.
            Field rf = fields[r], hf = fields[h];
            bool same = true;
            for (size_t k = first + 1; k < lines.size() && same; ++k) {
                if (lines[k].find_first_not_of(" \t") == std::string::npos) continue;
                const std::vector<Field> f = FieldsOf(lines[k], sep);
                double e = 0, n = 0;
                same = f.size() > h && Number(lines[k], f[r], e) && Number(lines[k], f[h], n) && IsPair(e, n);
                if (same && !sep) {
                    same = f[r].first == rf.first && f[h].first == hf.first;
                    rf.last = std::max(rf.last, f[r].last);
                    hf.last = std::max(hf.last, f[h].last);
                }
            }
            if (!same) break;
            AsciiSettings s;
            s.icDez = '.';
            s.lFrom = static_cast<int>(first) + 1;
            if (sep) {
                s.icSep = static_cast<unsigned char>(sep);
                s.rFrom = static_cast<int>(r) + 1;
                s.hFrom = static_cast<int>(h) + 1;
            } else {
                s.icSep = -1;
                s.rFrom = rf.first + 1;
                s.rLen = rf.last - rf.first + 1;
                s.hFrom = hf.first + 1;
                s.hLen = hf.last - hf.first + 1;
            }
            found = s;
            return true;
        }
    }
    return false;
}

std::optional<OptionError> FindAsciiParams(const std::string& source, FormatParams& params,
                                           std::vector<Notice>& notices) {
    AsciiSettings s;
    if (!FindAsciiLayout(source, s))
        return OptionError{false, Tr("the columns of Rechtswert and Hochwert cannot be found: give --fixed or "
                                     "--delimited with --columns")};
    params = s;
    const std::string layout =
        s.icSep == -1 ? TrFormat("--fixed %d:%d,%d:%d", s.rFrom, s.rLen, s.hFrom, s.hLen)
                      : TrFormat("--delimited '%c' --columns %d,%d", static_cast<char>(s.icSep), s.rFrom, s.hFrom);
    notices.push_back({TrFormat(Tr("%s: read as %s --first-line %d"), source.c_str(), layout.c_str(), s.lFrom),
                       Tr("Note"), MessageKind::Information});
    return std::nullopt;
}

}  // namespace mx
