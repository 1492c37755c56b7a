// meridiax-cli speaks the language of its locale: German for de_*, English otherwise;
// every text of the program has its German translation.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io/Translate.h"
#include "core/run/Run.h"
#include "tests/support/CliRun.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::CliOutcome;
using mx::test::FileExists;
using mx::test::kEnglish;
using mx::test::kGerman;
using mx::test::ReadFileBytes;
using mx::test::RunCliIn;
using mx::test::TempDir;
using mx::test::WriteFileBytes;

// CRLF line ends and a closing END record around two points. The number of points is part of what
// the tests expect: a third line here would turn "(2 points)" and "2 Punkte" into other texts in
// several cases below.
const char* const kPoints = "1 3500000.00 5700000.00\r\n2 3567890.12 5678901.23\r\nEND\r\n";

// A folder with a good point file, a bad one and a subfolder, for the calls below.
struct Files {
    TempDir dir;
    Files() {
        WriteFileBytes(dir.File("punkte.gen"), kPoints);
        // No number and no coordinates, so this file fails in every batch that holds it; the batch
        // cases rely on that for their exit code 1.
        WriteFileBytes(dir.File("kaputt.gen"), "kein Punkt\n");
        WriteFileBytes(dir.File("tabelle.csv"), "Nr;RW;HW\n1;3500000.00;5700000.00\n2;3500100.00;5700100.00\n");
        WriteFileBytes(dir.File("weit.gen"), "1 3500000.00 5700000.00\n2 9999999.00 5700000.00\nEND\n");
        // Must stay empty: FoldersOfABatchAreNamedAsFolders expects the message that the folder
        // holds no files.
        std::filesystem::create_directory(dir.File("karten"));
        // A point, and a line whose Hochwert is text: its Rechtswert stays, and the run warns.
        WriteFileBytes(dir.File("plan.dxf"),
                       "  0\r\nPOINT\r\n 10\r\n3512345.5\r\n 20\r\n5612345.5\r\n"
                       "  0\r\nLINE\r\n 10\r\n3512345.5\r\n 20\r\nunbekannt\r\n  0\r\nEOF\r\n");
    }
    // Only builds the path and does not look whether the file is there, so it serves for sources,
    // for targets still to be written (neu.gen) and for the source that must be missing
    // (fehlt.gen).
    std::string operator()(const std::string& name) const { return dir.File(name); }
};

// One call with its expected result. The arguments come from a function, because the paths are
// known only once the test has made its Files, long after the table was set up. It is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct Said {
    const char* name;
    std::vector<std::string> (*args)(const Files&);
    // In this table 0 also covers runs that end with a warning or a note, 1 means that a file
    // failed, and 2 that the call was refused.
    int exitCode;
    // What stdout (or stderr, where stdout says nothing) holds, in English and in German.
    const char* english;
    const char* german;
};

// Joins both streams, so a case need not say on which of them its text appears.
std::string Output(const CliOutcome& r) { return r.out + r.err; }

class CliLanguages : public ::testing::TestWithParam<Said> {};

TEST_P(CliLanguages, FollowTheLocale) {
    const Said& c = GetParam();
    for (const char* locale : {kEnglish, kGerman}) {
        // New for each locale, so the German run does not find the target or output folder that
        // the English run left.
        Files files;
        const CliOutcome r = RunCliIn(locale, c.args(files));
        EXPECT_EQ(r.exitCode, c.exitCode) << locale << "\n" << Output(r);
        // Compares addresses, not characters. This works because the loop hands over kGerman
        // itself; a locale written out as a literal would need a comparison of the text.
        const std::string expected = locale == kGerman ? c.german : c.english;
        // A search, not an equality: many messages begin with the path of the temporary folder,
        // which differs from run to run.
        EXPECT_NE(Output(r).find(expected), std::string::npos) << locale << "\n" << Output(r);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliLanguages,
    ::testing::Values(
        Said{"SuccessOfOneFile",
             [](const Files& f) -> std::vector<std::string> {
                 return {"transform", "--to", "4", f("punkte.gen"), f("neu.gen")};
             },
             0, "Transformation finished (2 points).\n", "Transformation abgeschlossen (2 Punkte).\n"},
        Said{"DrawingWarning",
             [](const Files& f) -> std::vector<std::string> {
                 return {"transform", "--to", "4", f("plan.dxf"), f("neu.dxf")};
             },
             0, "Warning: 1 Rechtswert value(s) of strip 3 were not moved (the first on line 10):",
             "Warnung: 1 Rechtswert(e) des Streifens 3 wurden nicht transformiert (erster in Zeile 10):"},
        Said{"NoteOfATableLayout",
             [](const Files& f) -> std::vector<std::string> {
                 return {"transform", "--to", "4", "--output-dir", f("out"), f("tabelle.csv")};
             },
             0, "tabelle.csv: Note: ", "tabelle.csv: Hinweis: "},
        Said{"LinesAndSummaryOfABatch",
             [](const Files& f) -> std::vector<std::string> {
                 // The text sought runs over two lines, so nothing may stand between the line of
                 // punkte.gen and the summary, although kaputt.gen is given after it. One failed
                 // file is enough for exit code 1, while the good one is still transformed.
                 return {"transform", "--to", "4", "--output-dir", f("out"), f("punkte.gen"), f("kaputt.gen")};
             },
             1, "punkte.gen: 2 points\n2 files: 1 transformed, 1 failed\n",
             "punkte.gen: 2 Punkte\n2 Dateien: 1 transformiert, 1 mit Fehler\n"},
        Said{"ErrorLineOfABatch",
             [](const Files& f) -> std::vector<std::string> {
                 return {"transform", "--to", "4", "--output-dir", f("out"), f("kaputt.gen")};
             },
             1, "kaputt.gen: error: ", "kaputt.gen: Fehler: "},
        Said{"ReasonWithItsLine",
             [](const Files& f) -> std::vector<std::string> {
                 // The file has 9999999.00, the message 9999999: coordinates are said without
                 // empty decimals and, unlike counts, without a thousands separator.
                 return {"transform", "--to", "4", f("weit.gen"), f("neu.gen")};
             },
             1, "line 2: Rechtswert 9999999, Hochwert 5700000 is not a plausible coordinate of strip 3",
             "Zeile 2: Rechtswert 9999999, Hochwert 5700000 ist keine plausible Koordinate des Streifens 3"},
        Said{"UnknownOptionIsNamed",
             [](const Files& f) -> std::vector<std::string> {
                 return {"transform", "--too", "4", f("punkte.gen"), f("neu.gen")};
             },
             2, "meridiax-cli: unknown option --too\nRun 'meridiax-cli --help' for the usage.\n",
             "meridiax-cli: unbekannte Option --too\n'meridiax-cli --help' zeigt, wie das Programm aufgerufen wird.\n"},
        Said{"UnknownCommandIsNamed", [](const Files&) -> std::vector<std::string> { return {"transfrom"}; }, 2,
             "unknown command 'transfrom'", "unbekannter Befehl 'transfrom'"},
        Said{"MissingSourceWithTheSystemsReason",
             [](const Files& f) -> std::vector<std::string> { return {"probe", f("fehlt.gen")}; }, 1,
             "fehlt.gen: cannot be opened (No such file or directory)",
             "fehlt.gen: kann nicht geöffnet werden (Datei oder Verzeichnis nicht gefunden)"},
        Said{"FolderAsSource",
             [](const Files& f) -> std::vector<std::string> {
                 // Without --output-dir a folder as source is refused with 2; as a source of a
                 // batch it is accepted and an empty one counts as a failed file, with 1.
                 return {"transform", "--to", "4", f("karten"), f("neu.gen")};
             },
             2, "karten is a folder, not a regular file", "karten ist ein Ordner und keine gewöhnliche Datei"},
        Said{"StripOutOfRange",
             [](const Files& f) -> std::vector<std::string> {
                 // The first number above the range of 1 to 10.
                 return {"transform", "--to", "11", f("punkte.gen"), f("neu.gen")};
             },
             2, "--to: '11' is not a strip (the strips are 1 to 10)",
             "--to: '11' ist kein Meridianstreifen (die Streifen sind 1 bis 10)"},
        Said{"OptionOfAFormat",
             [](const Files& f) -> std::vector<std::string> {
                 return {"probe", "--type", "ascii", "--fixed", "1:10", f("punkte.gen")};
             },
             2, "--fixed: expected two parts separated by ',', got '1:10'",
             "--fixed: erwartet zwei durch ',' getrennte Teile, nicht '1:10'"},
        Said{"Help", [](const Files&) -> std::vector<std::string> { return {"transform", "--help"}; }, 0,
             "Usage: meridiax-cli transform [OPTIONS]", "Aufruf: meridiax-cli transform [OPTIONEN]"},
        Said{"HelpOfAFormatOption", [](const Files&) -> std::vector<std::string> { return {"probe", "--help"}; },
             0, "--first-line LINE           ascii: first line to transform (default 1)",
             "--first-line ZEILE          ascii: erste zu transformierende Zeile (Standard 1)"},
        Said{"HelpSaysTargetsAreReplaced",
             [](const Files&) -> std::vector<std::string> { return {"transform", "--help"}; }, 0,
             "Existing targets are replaced", "Vorhandene Ziele werden ersetzt"}),
    [](const auto& info) { return std::string(info.param.name); });

// German for every German-speaking locale, English for every other one.
TEST(CliLanguage, GermanForDeLocalesEnglishOtherwise) {
    Files files;
    // All seven runs below share this source and target, so from the second run on neu.gen already
    // exists and is replaced.
    const std::vector<std::string> args = {"transform", "--to", "4", files("punkte.gen"), files("neu.gen")};
    // Compares the whole of stdout, so a further line or a mixture of languages fails here, which
    // the search in FollowTheLocale would let through.
    for (const char* locale : {"de_DE.UTF-8", "de_AT.UTF-8", "de_CH.UTF-8"})
        EXPECT_EQ(RunCliIn(locale, args).out, "Transformation abgeschlossen (2 Punkte).\n") << locale;
    for (const char* locale : {"C.UTF-8", "C", "en_GB.UTF-8", "fr_FR.UTF-8"})
        EXPECT_EQ(RunCliIn(locale, args).out, "Transformation finished (2 points).\n") << locale;
}

// A trailing slash never leaves a result line without its name.
TEST(CliLanguage, FoldersOfABatchAreNamedAsFolders) {
    Files files;
    // For a path ending in a slash, std::filesystem gives an empty filename(), which would leave
    // the line starting with ": error:". All three spellings must give the same name.
    for (const std::string& folder : {files("karten"), files("karten") + "/", files("karten") + "//"}) {
        const CliOutcome r = RunCliIn(kEnglish, {"transform", "--to", "4", "--output-dir", files("out"), folder});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, "karten: error: the folder holds no files\n1 file: 0 transformed, 1 failed\n")
            << folder;
    }
}

// The exit code, a line end, then what the command printed.
std::string RunShell(const std::string& command) {
    // The exit code comes first so that callers can test for success with the first two
    // characters: "0\n" fits only code 0, since 10 gives "10" and 127 gives "12". A negative code
    // is shown as "signal".
    const mx::test::CommandResult r = mx::test::RunShellCommand(command);
    return (r.exitCode >= 0 ? std::to_string(r.exitCode) : std::string("signal")) + "\n" + r.out;
}

// Every text the code marks for translation has its German translation in po/de.po, and
// no translation is a guess that nobody checked (fuzzy).
TEST(Translations, EveryTextHasItsGermanTranslation) {
    // Three levels above the test data must lie the folder that holds po/; moving the data to
    // another depth breaks both commands below.
    const std::filesystem::path top = std::filesystem::path(MX_TEST_DATA_DIR).parent_path().parent_path().parent_path();
    TempDir dir;
    const std::string pot = dir.File("meridiax.pot");
    const std::string extract = RunShell("'" + (top / "po" / "extract.sh").string() + "' '" + pot + "' 2>&1");
    // Stops here on failure, because without a fresh template the comparison below would say
    // nothing.
    ASSERT_EQ(extract.substr(0, 2), "0\n") << extract;
    const std::string compared =
        RunShell("msgcmp '" + (top / "po" / "de.po").string() + "' '" + pot + "' 2>&1");
    // msgcmp takes the translations first and the template second, and ends with an error if a
    // text of the template is untranslated or fuzzy.
    EXPECT_EQ(compared.substr(0, 2), "0\n") << compared;
}

// The desktop program asks for German whatever the locale says; a front end can switch.
// Counts take the singular for one and the thousands separator of the language.
TEST(Translations, TheLanguageCanBeChosen) {
    // TrN chooses the form and the language at the time of the call, so the same lambda gives
    // German or English depending on the last SetMessageLanguage.
    const auto line = [](long n) {
        return mx::TrFormat(mx::TrN("%s: %s point", "%s: %s points", static_cast<unsigned long>(n)), "a.gen",
                            mx::GroupedCount(n).c_str());
    };
    // The language is state of the whole test process, unlike the locale handed to the program in
    // the tests above, so a test that depends on it has to set it first.
    mx::SetMessageLanguage(mx::MessageLanguage::German);
    EXPECT_STREQ(mx::Tr("a folder"), "ein Ordner");
    EXPECT_EQ(line(1), "a.gen: 1 Punkt");
    EXPECT_EQ(line(3), "a.gen: 3 Punkte");
    // 999 and 1000 are the two sides of the limit at which the separator appears.
    EXPECT_EQ(line(999), "a.gen: 999 Punkte");
    EXPECT_EQ(line(1000), "a.gen: 1.000 Punkte");
    EXPECT_EQ(mx::SuccessMessageFor(mx::SuccessMessage::Points, 12000000),
              "Transformation abgeschlossen (12.000.000 Punkte).");
    EXPECT_EQ(mx::SuccessMessageFor(mx::SuccessMessage::Points, 1), "Transformation abgeschlossen (1 Punkt).");
    mx::SetMessageLanguage(mx::MessageLanguage::English);
    EXPECT_STREQ(mx::Tr("a folder"), "a folder");
    EXPECT_EQ(line(1), "a.gen: 1 point");
    EXPECT_EQ(line(3), "a.gen: 3 points");
    EXPECT_EQ(line(123456), "a.gen: 123,456 points");
    EXPECT_EQ(mx::SuccessMessageFor(mx::SuccessMessage::Points, 12000000),
              "Transformation finished (12,000,000 points).");
    // The plain message has no count; the 0 does not show in it.
    EXPECT_EQ(mx::SuccessMessageFor(mx::SuccessMessage::Plain, 0), "Transformation finished.");
}

// A progress window's title and message reach their owner in the chosen language.
TEST(Translations, ProgressTitlesFollowTheLanguage) {
    // Keeps what reaches the owner of a progress window, in the order of the calls, and ignores
    // the progress itself.
    struct Titles : mx::ProgressSink {
        std::vector<std::string> shown;
        void StartProgress(const std::string& title, const std::string& message, long) override {
            shown.push_back(title + " / " + message);
        }
        void UpdateProgress(long) override {}
        void EndProgress() override {}
    } sink;
    for (const auto language : {mx::MessageLanguage::German, mx::MessageLanguage::English}) {
        mx::SetMessageLanguage(language);
        // The same English texts go in for both languages, so the German in the list below can
        // only come from a translation made before the sink is called.
        mx::ProgressPhase(&sink, mx::TrMark("ASCII table"), mx::TrMark("Copying the lines to ignore..."), 1);
        mx::ProgressPhase(&sink, mx::TrMark("Shapefile"), mx::TrMark("Transforming..."), 1);
    }
    // Compares the whole list: two entries per language, German first as in the loop, so a title
    // reported twice or not at all fails as well.
    EXPECT_EQ(sink.shown, (std::vector<std::string>{"ASCII-Tabelle / Zu ignorierende Zeilen kopieren...",
                                                    "Shape-Datei / Transformieren...",
                                                    "ASCII table / Copying the lines to ignore...",
                                                    "Shapefile / Transforming..."}));
}

}  // namespace
