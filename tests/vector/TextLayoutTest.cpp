// What the text formats keep of a file: every line's own line end (LF, CR LF, a mix,
// a last line without one) and every byte outside the coordinates, checked by a small
// Python oracle that compares source and target line by line; and the coordinates
// rounded, never cut, where pyproj puts the exact value just above or below a half of
// the last decimal.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <string>
#include <vector>

#include "core/io/CNumber.h"
#include "core/io/Problem.h"
#include "formats/table/AsciiTable.h"
#include "formats/table/DbfTable.h"
#include "formats/vector/Generate.h"
#include "formats/vector/SpringNet.h"
#include "formats/vector/SpringStr.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx;
using namespace mx::test;

// The oracle: same number of lines, the same line end on every line, and the same text
// once every number is replaced by '#'. With "loose", runs of blanks count as one and
// blanks at the start of a line are passed over (Generate writes its own column layout).
// Prints "same" or the first line that differs.
const char* const kCompare = R"(import re, sys
a = open(sys.argv[1], 'rb').read()
b = open(sys.argv[2], 'rb').read()
loose = sys.argv[3] == 'loose'
def lines(x): return re.findall(rb'[^\n]*\n|[^\n]+$', x)
def end(l): return b'\r\n' if l.endswith(b'\r\n') else (b'\n' if l.endswith(b'\n') else b'')
def masked(l):
    t = re.sub(rb'[0-9][0-9.,]*', b'#', l[:len(l) - len(end(l))])
    return re.sub(rb' +', b' ', t).lstrip(b' ') if loose else t
la, lb = lines(a), lines(b)
if len(la) != len(lb): print('lines', len(la), len(lb)); sys.exit()
for i, (x, y) in enumerate(zip(la, lb)):
    if end(x) != end(y) or masked(x) != masked(y): print('line', i + 1, repr(x), repr(y)); sys.exit()
print('same')
)";

using Transformer = Outcome (*)(TransformJob&);

struct LayoutCase {
    const char* name;
    Transformer transform;
    FormatParams params;
    std::vector<std::string> lines;  // without line ends
    bool loose;
};

AsciiSettings Delimited(char sep, char decimal, int rFrom, int hFrom, int lFrom) {
    AsciiSettings s;
    s.icSep = sep;
    s.icDez = decimal;
    s.rFrom = rFrom;
    s.hFrom = hFrom;
    s.lFrom = lFrom;
    return s;
}

AsciiSettings Fixed(int rFrom, int rLen, int hFrom, int hLen, int lFrom) {
    AsciiSettings s;
    s.icSep = -1;
    s.icDez = '.';
    s.rFrom = rFrom;
    s.rLen = rLen;
    s.hFrom = hFrom;
    s.hLen = hLen;
    s.lFrom = lFrom;
    return s;
}

std::vector<LayoutCase> LayoutCases() {
    return {
        {"DelimitedTable", TransformAscii, FormatParams(Delimited(';', ',', 2, 3, 2)),
         {"Nr;RW;HW;Text", "1;3512345,67;5612345,891;Brunnen 1", "2;3476512,3;5606821,5732;", "3;3500000;5600000;x"},
         false},
        {"FixedTable", TransformAscii, FormatParams(Fixed(3, 10, 14, 10, 3)),
         {"Kopf", "----", "1 3512345.67 5612345.89 A", "2 3476512.34 5606821.57 B", "3 3500000.00 5600000.00"},
         false},
        {"GeneratePoints", TransformGenerate, FormatParams(),
         {"1 3512345.67 5612345.89 Brunnen", "2 3476512.34 5606821.57", "END"},
         true},
        {"GenerateLines", TransformGenerate, FormatParams(),
         {"10", "3512345.67 5612345.89", "3476512.34 5606821.57 x", "END", "11", "3500000 5600000", "END", "END"},
         true},
        {"SpringNet", TransformSpringNet, FormatParams(),
         {"SPRING", "Netz", "2", "INUM 6", "KOOR", "     13500000.005600000.00     23512345.675612345.67 # zwei",
          "", "ELEM", "   1   2"},
         false},
        {"SpringStructure", TransformSpringStr, FormatParams(),
         {"1", "2", "3", "4", "    1| p | Brunnen", "      3512345.675612345.89 Kommentar", "", "l-kontur",
          "      3500000.005600000.003476512.345606821.57", "", "    2| gp |", "3512345.67;5612345.89;12.5;Pegel", "",
          "Ende"},
         false},
    };
}

// The lines joined with their line ends: every line LF, every line CR LF, a mix, or
// a mix whose last line has none.
enum class Ends { Lf, CrLf, Mixed, LastWithout };

std::string Joined(const std::vector<std::string>& lines, Ends ends) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        const bool cr = ends == Ends::CrLf || (ends != Ends::Lf && i % 2 == 1);
        text += lines[i];
        if (!(last && ends == Ends::LastWithout)) text += cr ? "\r\n" : "\n";
    }
    return text;
}

class TextLayout : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override {
        if (CommandOutput("/usr/bin/python3 -c 'print(1)' 2>/dev/null") != "1\n") GTEST_SKIP() << "no python3";
        WriteFileBytes(dir.File("compare.py"), kCompare);
    }
    TempDir dir;
};

TEST_P(TextLayout, KeepsEveryLineEndAndEveryByteOutsideTheCoordinates) {
    const LayoutCase& c = GetParam();
    for (Ends ends : {Ends::Lf, Ends::CrLf, Ends::Mixed, Ends::LastWithout}) {
        SCOPED_TRACE(static_cast<int>(ends));
        const std::string source = dir.File("in.txt"), target = dir.File("out.txt");
        WriteFileBytes(source, Joined(c.lines, ends));
        long count = 0;
        const Outcome done = RunTransform(c.transform, nullptr, source, target, 9.0, 12.0, count, c.params);
        ASSERT_EQ(done, 0) << done.problem.Text();
        EXPECT_GT(count, 0);
        EXPECT_EQ(CommandOutput("/usr/bin/python3 " + dir.File("compare.py") + " " + source + " " + target + " " +
                                (c.loose ? "loose" : "exact")),
                  "same\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TextLayout, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rounding at halves

// Points of strip 3 whose Rechtswert or Hochwert moved to strip 4 lies, by pyproj, 45 to
// 80 micrometres above or below a half of the last decimal the source gives: far enough
// from it that the program's and PROJ's last digits agree, near enough that cutting or
// rounding the wrong way shows.
struct HalfCase {
    const char* rechts;
    const char* hoch;
};

const HalfCase kHalves[] = {
    {"3469515.26", "5340292.48"},    {"3558075.24", "5747889.45"},    {"3466070.042", "5986122.393"},
    {"3435588.892", "5798477.536"},  {"3524057.18", "5440834.30"},    {"3482193.35", "5642888.11"},
    {"3500014.176", "5424529.919"},  {"3512783.233", "5619343.732"},
};

// pyproj's strip 3 -> 4 of the points, each value formatted with the decimals of its
// source text ("%.*f"), and how far the nearer of the two exact values lies from a half.
std::vector<std::string> PyprojRounded(const TempDir& dir, double& nearestHalf) {
    std::string script =
        "import pyproj\n"
        "t = pyproj.Transformer.from_pipeline('+proj=pipeline +step +inv +proj=tmerc +lat_0=0 +lon_0=9 +k=1 "
        "+x_0=3500000 +y_0=0 +ellps=bessel +step +proj=tmerc +lat_0=0 +lon_0=12 +k=1 +x_0=4500000 +y_0=0 "
        "+ellps=bessel')\n"
        "near = 1.0\n"
        "for r, h in [";
    for (const HalfCase& c : kHalves) script += FormatC("('%s', '%s'),", c.rechts, c.hoch);
    script +=
        "]:\n"
        "    x, y = t.transform(float(r), float(h))\n"
        "    out = []\n"
        "    for text, v in ((r, x), (h, y)):\n"
        "        d = len(text.split('.')[1])\n"
        "        near = min(near, abs((v * 10**d) % 1 - 0.5) / 10**d)\n"
        "        out.append('%.*f' % (d, v))\n"
        "    print(out[0], out[1])\n"
        "print(near)\n";
    WriteFileBytes(dir.File("halves.py"), script);
    std::vector<std::string> words;
    std::string text = CommandOutput("/usr/bin/python3 " + dir.File("halves.py"));
    for (size_t at = 0; at < text.size();) {
        const size_t stop = text.find_first_of(" \n", at);
        words.push_back(text.substr(at, stop - at));
        at = stop == std::string::npos ? text.size() : stop + 1;
    }
    nearestHalf = words.empty() ? 1.0 : std::stod(words.back());
    if (!words.empty()) words.pop_back();
    return words;
}

TEST(TextRounding, AtHalvesOfTheLastDecimalAsPyprojDecides) {
    if (CommandOutput("/usr/bin/python3 -c 'import pyproj; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "python3-pyproj is not installed";
    TempDir dir;
    double nearestHalf = 1;
    const std::vector<std::string> expected = PyprojRounded(dir, nearestHalf);
    ASSERT_EQ(expected.size(), 2 * std::size(kHalves));
    ASSERT_LT(nearestHalf, 1e-4) << "the cases no longer lie at halves";

    // A delimited table, each value with the decimals it had; a fixed-width table whose
    // ten-character fields hold two decimals (the points of two decimals only).
    std::string csv = "Nr;RW;HW\n", fixed, wantCsv = csv, wantFixed;
    for (size_t i = 0; i < std::size(kHalves); ++i) {
        csv += FormatC("%zu;%s;%s\n", i + 1, kHalves[i].rechts, kHalves[i].hoch);
        wantCsv += FormatC("%zu;%s;%s\n", i + 1, expected[2 * i].c_str(), expected[2 * i + 1].c_str());
        if (std::string(kHalves[i].rechts).size() == 10) {
            fixed += FormatC("%s %s\n", kHalves[i].rechts, kHalves[i].hoch);
            wantFixed += FormatC("%s %s\n", expected[2 * i].c_str(), expected[2 * i + 1].c_str());
        }
    }
    struct {
        const char* name;
        std::string content, want;
        AsciiSettings settings;
    } tables[] = {{"delimited", csv, wantCsv, Delimited(';', '.', 2, 3, 2)},
                  {"fixed", fixed, wantFixed, Fixed(1, 10, 12, 10, 1)}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        WriteFileBytes(dir.File("in.txt"), t.content);
        long count = 0;
        ASSERT_EQ(RunTransform(TransformAscii, nullptr, dir.File("in.txt"), dir.File("out.txt"), 9, 12, count,
                               FormatParams(t.settings)),
                  0);
        EXPECT_EQ(ReadFileBytes(dir.File("out.txt")), t.want);
    }

    // dBase fields of the decimals the points have (12.2 and 13.3), as dbfread reads them.
    if (CommandOutput("/usr/bin/python3 -c 'import dbfread; print(1)' 2>/dev/null") == "1\n") {
        for (int decimals : {2, 3}) {
            SCOPED_TRACE(decimals);
            const std::string path = dir.File(FormatC("t%d.dbf", decimals)), moved = dir.File("moved.dbf");
            DBFHandle h = DBFCreate(path.c_str());
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(DBFAddField(h, "RW", FTDouble, 10 + decimals, decimals), 0);
            ASSERT_EQ(DBFAddField(h, "HW", FTDouble, 10 + decimals, decimals), 1);
            std::string want;
            int record = 0;
            for (size_t i = 0; i < std::size(kHalves); ++i) {
                if (std::string(kHalves[i].rechts).size() != static_cast<size_t>(8 + decimals)) continue;
                DBFWriteDoubleAttribute(h, record, 0, std::stod(kHalves[i].rechts));
                DBFWriteDoubleAttribute(h, record++, 1, std::stod(kHalves[i].hoch));
                want += FormatC("%*s|%*s\n", 10 + decimals, expected[2 * i].c_str(), 10 + decimals,
                                expected[2 * i + 1].c_str());
            }
            DBFClose(h);
            long count = 0;
            ASSERT_EQ(RunTransform(TransformDbf, nullptr, path, moved, 9, 12, count, FormatParams(DbfParams{0, 1})), 0);
            EXPECT_EQ(CommandOutput("/usr/bin/python3 -c \"import dbfread, sys\n"
                                    "for r in dbfread.DBF(sys.argv[1], raw=True): print(r['RW'].decode() + '|' + "
                                    "r['HW'].decode())\" " +
                                    moved),
                      want);
        }
    }

    // SPRING's fields of two decimals: a net record and a structure line per point.
    std::string net = "SPRING\nNetz\n2\nINUM 6\nKOOR\n", str = "1\n2\n3\n4\n    1| p |\n";
    std::string wantNet = net, wantStr = str;
    for (size_t i = 0; i < std::size(kHalves); ++i) {
        if (std::string(kHalves[i].rechts).size() != 10) continue;
        net += FormatC("%6zu%s%s\n", i + 1, kHalves[i].rechts, kHalves[i].hoch);
        wantNet += FormatC("%6zu%s%s\n", i + 1, expected[2 * i].c_str(), expected[2 * i + 1].c_str());
        str += FormatC("      %s%s\n", kHalves[i].rechts, kHalves[i].hoch);
        wantStr += FormatC("      %s%s\n", expected[2 * i].c_str(), expected[2 * i + 1].c_str());
    }
    const struct {
        Transformer transform;
        std::string content, want;
    } spring[] = {{TransformSpringNet, net + "\n", wantNet + "\n"}, {TransformSpringStr, str + "\n", wantStr + "\n"}};
    for (const auto& s : spring) {
        WriteFileBytes(dir.File("in.txt"), s.content);
        long count = 0;
        ASSERT_EQ(RunTransform(s.transform, nullptr, dir.File("in.txt"), dir.File("out.txt"), 9, 12, count), 0);
        EXPECT_EQ(ReadFileBytes(dir.File("out.txt")), s.want);
    }
}

}  // namespace
