// The ASCII format's parameters from the batch program's options, and the settings in
// which the desktop program keeps them.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "core/io/Translate.h"
#include "formats/table/AsciiTable.h"

namespace mx {
namespace {

// The helpers below throw this with the finished message and ParseAsciiOptions catches it, so they
// can return plain values without an error path of their own.
struct Refusal {
    std::string text;
};

// The cast to unsigned char matters: tolower is undefined for negative values other than EOF, and
// a plain char can be negative for bytes above 127.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A column, field or length: digits only, at least 1.
int PositiveNumber(const std::string& text, const char* option) {
    // At most nine digits pass, so the largest value is 999999999, which fits a 32-bit int, and
    // stoi below cannot throw.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Refusal{TrFormat(Tr("%s: '%s' is not a whole number"), option, text.c_str())};
    const int v = std::stoi(text);
    if (v < 1) throw Refusal{TrFormat(Tr("%s must be at least 1"), option)};
    return v;
}

// A line number: a whole number with an optional sign, at least 1.
int LineNumber(const std::string& text, const char* option) {
    // "-" alone has no digits after its sign and is refused as no number, while "-5" passes here
    // and fails the test for at least 1 below.
    const size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (text.size() == digits || !std::all_of(text.begin() + digits, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Refusal{TrFormat(Tr("%s: '%s' is not a whole number"), option, text.c_str())};
    // strtol reports overflow through errno and does not clear it on success, so an older value
    // must go first. Where long has 64 bits, 3000000000 leaves errno at 0 and the comparison with
    // INT_MAX stops it.
    errno = 0;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v > INT_MAX) throw Refusal{TrFormat(Tr("%s: '%s' is too large"), option, text.c_str())};
    if (v < 1) throw Refusal{TrFormat(Tr("%s must be at least 1"), option)};
    return static_cast<int>(v);
}

// Exactly one `c` is accepted. A part may come back empty, as from "5,"; PositiveNumber then
// refuses it.
std::pair<std::string, std::string> SplitAt(const std::string& text, char c, const char* option) {
    const auto at = text.find(c);
    if (at == std::string::npos || text.find(c, at + 1) != std::string::npos)
        throw Refusal{TrFormat(Tr("%s: expected two parts separated by '%c', got '%s'"), option, c, text.c_str())};
    return {text.substr(0, at), text.substr(at + 1)};
}

std::string Given(const OptionValues& given, const char* name) {
    const auto it = given.find(name);
    return it == given.end() ? std::string() : it->second;
}

// Splits at the comma first, then at the colons: "3:10,15:12" gives rFrom 3, rLen 10, hFrom 15 and
// hLen 12. The decimal character and first line already in `s` are passed through.
AsciiSettings FixedWidths(const std::string& fixed, AsciiSettings s) {
    auto [r, h] = SplitAt(fixed, ',', "--fixed");
    auto [rf, rl] = SplitAt(r, ':', "--fixed");
    auto [hf, hl] = SplitAt(h, ':', "--fixed");
    // -1 in icSep stands for fixed widths; the dialog tells the two modes apart by it.
    s.icSep = -1;
    s.rFrom = PositiveNumber(rf, "--fixed");
    s.rLen = PositiveNumber(rl, "--fixed");
    s.hFrom = PositiveNumber(hf, "--fixed");
    s.hLen = PositiveNumber(hl, "--fixed");
    if (s.rFrom == s.hFrom) throw Refusal{Tr("--fixed: Rechtswert and Hochwert cannot start in the same column")};
    return s;
}

AsciiSettings DelimitedFields(const std::string& delimited, const std::string& columns, AsciiSettings s) {
    static const std::map<std::string, int> separators = {
        {";", ';'}, {",", ','}, {".", '.'}, {" ", ' '},
        {"semicolon", ';'}, {"comma", ','}, {"point", '.'}, {"space", ' '},
    };
    auto it = separators.find(Lower(delimited));
    if (it == separators.end()) throw Refusal{Tr("--delimited must be one of ; , . or a blank")};
    s.icSep = it->second;
    // The caller must have set icDez before this comparison. With a comma in both roles, "3,5"
    // could be one number or two fields.
    if (s.icSep == s.icDez) throw Refusal{Tr("the separator and the decimal character must differ")};
    if (columns.empty()) throw Refusal{Tr("--delimited needs --columns R,H")};
    // This comma belongs to the option's own syntax and does not depend on the table's separator.
    auto [r, h] = SplitAt(columns, ',', "--columns");
    s.rFrom = PositiveNumber(r, "--columns");
    s.hFrom = PositiveNumber(h, "--columns");
    if (s.rFrom == s.hFrom) throw Refusal{Tr("--columns: Rechtswert and Hochwert cannot be the same field")};
    return s;
}

AsciiSettings FromOptions(const OptionValues& given) {
    const std::string fixed = Given(given, "fixed"), delimited = Given(given, "delimited");
    const std::string columns = Given(given, "columns"), decimal = Given(given, "decimal");
    // The two are equal when both are given or both are missing, so exactly one gets past this
    // line.
    if (fixed.empty() == delimited.empty()) throw Refusal{Tr("ascii needs either --fixed or --delimited with --columns")};
    AsciiSettings s;
    if (decimal.empty() || decimal == ".") s.icDez = '.';
    else if (decimal == ",") s.icDez = ',';
    else throw Refusal{Tr("--decimal must be . or ,")};
    s.lFrom = given.count("first-line") ? LineNumber(Given(given, "first-line"), "--first-line") : 1;
    if (!fixed.empty()) {
        if (!columns.empty()) throw Refusal{Tr("--columns goes with --delimited, not with --fixed")};
        return FixedWidths(fixed, s);
    }
    return DelimitedFields(delimited, columns, s);
}

// The settings keys of the seven values, in the order in which they are written.
constexpr std::pair<const char*, int AsciiSettings::*> kKeys[] = {
    {"icSep", &AsciiSettings::icSep}, {"icDez", &AsciiSettings::icDez}, {"lFrom", &AsciiSettings::lFrom},
    {"rFrom", &AsciiSettings::rFrom}, {"hFrom", &AsciiSettings::hFrom}, {"rLen", &AsciiSettings::rLen},
    {"hLen", &AsciiSettings::hLen},
};

}  // namespace

// The names carry no dashes and must match the strings that FromOptions looks up.
std::vector<FormatOption> AsciiOptions() {
    return {
        {"fixed", TrMark("RFROM:RLEN,HFROM:HLEN"), TrMark("fixed widths RFROM:RLEN,HFROM:HLEN (columns from 1)")},
        {"delimited", TrMark("SEPARATOR"), TrMark("separator ; , . or a blank (or semicolon, comma, point, space)")},
        {"columns", TrMark("R,H"), TrMark("field numbers R,H of a delimited table (from 1)")},
        {"decimal", TrMark("CHARACTER"), TrMark("decimal character . or , (default .)")},
        {"first-line", TrMark("LINE"), TrMark("first line to transform (default 1)")},
    };
}

std::optional<OptionError> ParseAsciiOptions(const OptionValues& given, const std::string&, FormatParams& params,
                                             std::vector<Notice>&) {
    try {
        // `params` is assigned only after FromOptions has returned, so a refusal leaves it as it
        // was.
        params = FromOptions(given);
    } catch (const Refusal& r) {
        return OptionError{true, r.text};
    }
    return std::nullopt;
}

void LoadAsciiSettings(const SettingsStore& store, FormatParams& params) {
    AsciiSettings& s = params.Edit<AsciiSettings>();
    // A missing key reads as -1 and counts as not remembered; the values in kKeys then stay as
    // they are in `params`.
    s.bRememberAscii = store.Read("bRememberAscii", -1) > 0;
    if (!s.bRememberAscii) return;
    for (const auto& [key, field] : kKeys) s.*field = static_cast<int>(store.Read(key, -1));
}

void SaveAsciiSettings(SettingsStore& store, const FormatParams& params) {
    const AsciiSettings s = params.Get<AsciiSettings>();
    store.Write("bRememberAscii", s.bRememberAscii ? 1 : 0);
    // The other keys keep their earlier values in the store, but LoadAsciiSettings does not read
    // them while the flag is 0.
    if (!s.bRememberAscii) return;
    for (const auto& [key, field] : kKeys) store.Write(key, s.*field);
}

}  // namespace mx
