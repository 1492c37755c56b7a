// The main window driven as a user drives it: a real frame on the (virtual) display,
// modal dialogs answered through wx/testing.h, settings in the temporary store of the
// GUI test program.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sound.h>
#include <wx/statbmp.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>

#include <proj.h>
#include <shapefil.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/AboutDialog.h"
#include "app/MainFrame.h"
#include "app/MainPanel.h"
#include "app/ProgressLabels.h"
#include "core/io/CNumber.h"
#include "core/run/Formats.h"
#include "formats/table/DbfParamDialog.h"
#include "formats/vector/ShapeParamDialog.h"
#include "tests/app/GridFolders.h"
#include "tests/app/MainFrameFixture.h"
#include "tests/support/GeodataDrawing.h"
#include "tests/support/Ntv2Writer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace mx::apptest;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::ManyGeneratePoints;
using mx::test::TempDir;
using mx::test::WriteFileBytes;
using mx::test::WritePointShapefile;

// A failed wxWidgets check is a failed test, never a dialog that waits for a click.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    // ADD_FAILURE marks the test as failed without leaving it, so the code that tripped the check
    // runs on and the rest of the test still reports its own results.
    ADD_FAILURE() << "wxWidgets assertion " << cond << " (" << msg << ") in " << func << " at " << file << ":"
                  << line;
}

// GoogleTest calls SetUp once before the first test of the program, so the handler is in place
// before a frame is built.
class AssertsFailTests : public ::testing::Environment {
public:
    void SetUp() override { wxSetAssertHandler(FailOnAssert); }
};
// Registration has to happen before the tests are run, which is why it hangs on the initialiser of
// a namespace constant. GoogleTest takes ownership of the environment and deletes it, so the
// pointer must not be deleted here.
const auto* const kAssertEnvironment = ::testing::AddGlobalTestEnvironment(new AssertsFailTests);

// Nothing is written to the store beforehand, so these values are the built-in defaults that the
// later tests fall back to: position 100,100, size 524 by 301 and the ASCII type.
TEST_F(MainFrameTest, FirstStartWithAnEmptyStore) {
    OpenFrame();
    EXPECT_EQ(frame->GetPosition(), wxPoint(100, 100));
    EXPECT_EQ(frame->GetClientSize(), Fitted(524, 301));
    EXPECT_EQ(frame->GetTitle(), "Meridiax");
    EXPECT_TRUE(frame->GetIcons().GetIconCount() > 0);
    EXPECT_EQ(Panel().fileType->GetSelection(), mx::kFileAscii);
    EXPECT_EQ(frame->nFileType, mx::kFileAscii);
    EXPECT_EQ(S(Panel().fileType->GetString(1)), "ASCII-Tabellen mit fester Spaltenbreite/Trennzeichen-getrennt (*.*)");
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
    EXPECT_TRUE(Panel().targetPath->IsEmpty());
    EXPECT_TRUE(Panel().sourceStrip->IsEmpty());
    EXPECT_EQ(Panel().targetStrip->GetCount(), 0u);
    EXPECT_FALSE(Panel().sourcePath->IsEditable());
    EXPECT_FALSE(Panel().sourceStrip->IsEditable());
    EXPECT_TRUE(Panel().targetPath->IsEditable());
    // -1 stands for "no field chosen". Valid indices start at 0, so 0 could not serve as the mark.
    EXPECT_EQ(Dbf().dbfFieldRechts, -1);
    EXPECT_EQ(Dbf().dbfFieldHoch, -1);
    EXPECT_FALSE(Ascii().bRememberAscii);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);

    // Controls, identifiers and tool tips as the event table expects them.
    struct Control {
        int id;
        const char* tip;
    };
    for (const Control& c : {Control{ID_SOURCE_BROWSE, "Quelle suchen..."}, Control{ID_TARGET_BROWSE, "Ziel suchen..."},
                             Control{ID_QUIT, "Meridiax beenden"},
                             Control{ID_GO, "Die Quell-Datei in den gewählten Meridianstreifen transformieren"},
                             Control{ID_ABOUT, "Über Meridiax..."}}) {
        // The lookup goes by identifier and not by member, so the check also proves that the
        // control carries the identifier its event handler is bound to.
        wxWindow* w = Panel().FindWindow(c.id);
        // Both pointers are dereferenced further down, so these checks end the test instead of
        // letting it crash.
        ASSERT_NE(w, nullptr) << c.id;
        ASSERT_NE(w->GetToolTip(), nullptr) << c.id;
        EXPECT_EQ(S(w->GetToolTip()->GetTip()), c.tip);
    }
    EXPECT_EQ(S(Panel().goButton->GetLabel()), "Transformation Starten");
    EXPECT_EQ(Panel().quitButton->GetSize(), wxSize(40, 24));
    EXPECT_EQ(Panel().aboutButton->GetSize(), wxSize(40, 24));
}

TEST_F(MainFrameTest, EntryTenIsShownButCannotBeSelected) {
    OpenFrame();
    ASSERT_EQ(Panel().fileType->GetCount(), 12u);
    EXPECT_EQ(S(Panel().fileType->GetString(10)), "SPRING - Plot-Datei (*.plx)");
    EXPECT_TRUE(Panel().fileType->IsItemShown(10));
    EXPECT_FALSE(Panel().fileType->IsItemEnabled(10));
    EXPECT_EQ(S(Panel().fileType->GetString(mx::kFilePng)), "PortableNetworkGraphics (*.png)");
    for (unsigned i = 0; i < 12; ++i)
        if (i != 10) EXPECT_TRUE(Panel().fileType->IsItemEnabled(i)) << i;
}

// Values are judged one by one, not as a block. The x of 5 is replaced by 100 while the y of 130
// beside it is kept, and the height of -4 becomes 301 while the width of 600 stays.
TEST_F(MainFrameTest, DamagedPlacementAndFileTypeFallBackToDefaults) {
    Store()->Write("/MainFrame/x", 5L);
    Store()->Write("/MainFrame/y", 130L);
    Store()->Write("/MainFrame/w", 600L);
    Store()->Write("/MainFrame/h", -4L);
    // 10 is a valid index of the list but belongs to the disabled entry, so a plain range check
    // against the number of entries would not be enough.
    Store()->Write("/MainFrame/nFileType", 10L);
    OpenFrame();
    EXPECT_EQ(frame->GetPosition(), wxPoint(100, 130));
    EXPECT_EQ(frame->GetClientSize(), Fitted(600, 301));
    EXPECT_EQ(Panel().fileType->GetSelection(), mx::kFileAscii);
    EXPECT_EQ(frame->nFileType, mx::kFileAscii);
}

// A full round trip: set in the window, saved on destruction, checked in the store, then read by a
// second frame. The middle step shows whether a failure lies in the saving or in the loading.
TEST_F(MainFrameTest, SettingsSurviveClosingAndRestarting) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    // The order is icSep, icDez, lFrom, rFrom, hFrom, rLen, hLen, bRememberAscii. The seven
    // numbers all differ, so two keys swapped in saving or loading cannot go unnoticed.
    Ascii() = {59, 44, 3, 2, 4, 10, 11, true};
    frame->Move(140, 120);
    frame->SetClientSize(Fitted(760, 560));
    // Size and position are read back instead of reusing the numbers passed in, because the window
    // manager may grant something slightly different and the frame saves what it really has.
    const wxSize client = frame->GetClientSize();
    // The move may reach the frame as an event, so pending events are handled before the position
    // is taken.
    wxYield();
    const wxPoint pos = frame->GetPosition();

    // The exit button closes the frame; its destruction saves.
    Click(Panel().quitButton);
    // wxWidgets deletes a closed top-level window later, during pending-event and idle processing.
    // No main loop is running here, so the test drives both by hand, for at most 20 rounds so that
    // a frame that refuses to close cannot hang it.
    for (int i = 0; i < 20 && !wxTopLevelWindows.IsEmpty(); ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    // While a window is left the settings have not been saved, and the checks below would look at
    // an unfinished store.
    ASSERT_TRUE(wxTopLevelWindows.IsEmpty());
    // The frame has deleted itself, so the old pointer dangles and must be neither used nor
    // destroyed again.
    frame = nullptr;

    EXPECT_EQ(Store()->ReadLong("/MainFrame/x", 0), pos.x);
    EXPECT_EQ(Store()->ReadLong("/MainFrame/y", 0), pos.y);
    EXPECT_EQ(Store()->ReadLong("/MainFrame/w", 0), client.x);
    EXPECT_EQ(Store()->ReadLong("/MainFrame/h", 0), client.y);
    // The bare 7 is deliberate in effect: it pins the number stored for kFileGenerate. Renumbering
    // the file types would make existing settings select a different type.
    EXPECT_EQ(Store()->ReadLong("/MainFrame/nFileType", 0), 7);
    EXPECT_EQ(Store()->ReadLong("/MainFrame/bRememberAscii", 0), 1);
    EXPECT_EQ(Store()->ReadLong("/MainFrame/icSep", 0), 59);
    EXPECT_EQ(Store()->ReadLong("/MainFrame/hLen", 0), 11);

    // The second frame has nothing but the store to take its values from.
    OpenFrame();
    EXPECT_EQ(frame->GetPosition(), pos);
    EXPECT_EQ(frame->GetClientSize(), client);
    EXPECT_EQ(Panel().fileType->GetSelection(), mx::kFileGenerate);
    const mx::AsciiSettings& a = Ascii();
    EXPECT_TRUE(a.bRememberAscii);
    EXPECT_EQ(a.icSep, 59);
    EXPECT_EQ(a.icDez, 44);
    EXPECT_EQ(a.lFrom, 3);
    EXPECT_EQ(a.rFrom, 2);
    EXPECT_EQ(a.hFrom, 4);
    EXPECT_EQ(a.rLen, 10);
    EXPECT_EQ(a.hLen, 11);
}

// The flag bRememberAscii governs both directions. When it is 0 the other ASCII keys are neither
// loaded at the start nor written at the end, so older values in the store survive.
TEST_F(MainFrameTest, AsciiKeysStayUntouchedWhenNotRemembered) {
    Store()->Write("/MainFrame/bRememberAscii", 0L);
    Store()->Write("/MainFrame/icSep", 59L);
    Store()->Write("/MainFrame/rLen", 12L);
    OpenFrame();
    EXPECT_FALSE(Ascii().bRememberAscii);
    EXPECT_EQ(Ascii().icSep, -1);  // not read
    Ascii().icSep = 9;              // a dialog's answer without "remember"
    DestroyFrame();
    // The fallback of -7 tells a stored 0 from a missing key, which would otherwise look the same.
    EXPECT_EQ(Store()->ReadLong("/MainFrame/bRememberAscii", -7), 0);
    EXPECT_EQ(Store()->ReadLong("/MainFrame/icSep", 0), 59);
    EXPECT_EQ(Store()->ReadLong("/MainFrame/rLen", 0), 12);
    // This key was not there before the start, so its absence shows that saving created no ASCII
    // keys, beyond leaving the present ones alone.
    EXPECT_FALSE(Store()->HasEntry("/MainFrame/icDez"));
}

TEST_F(MainFrameTest, ChangingTheFileTypeClearsTheSourceAndGivesTheTargetTheTypesExtension) {
    OpenFrame();
    // This fills source path, source strip and target choices in one call. Without it the checks
    // for emptiness after the type change would hold from the start and prove nothing.
    frame->FillStripChoices(3, "/data/a.gen");
    Panel().targetPath->SetValue("/data/b.gen");
    // Field indices belong to one particular table, so they have to fall back to -1 together with
    // the source; otherwise the next table would be read with the columns of the last one.
    Dbf().dbfFieldRechts = 2;
    Dbf().dbfFieldHoch = 3;
    frame->SetStatusText("alt");
    // The target keeps its folder and base name and swaps its extension: /data/b.gen becomes
    // /data/b.dxf.
    SelectFileType(mx::kFileDxf);
    EXPECT_EQ(frame->nFileType, mx::kFileDxf);
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
    EXPECT_TRUE(Panel().sourceStrip->IsEmpty());
    EXPECT_EQ(Panel().targetStrip->GetCount(), 0u);
    EXPECT_EQ(Panel().targetPath->GetValue(), "/data/b.dxf");
    EXPECT_EQ(Dbf().dbfFieldRechts, -1);
    EXPECT_EQ(Dbf().dbfFieldHoch, -1);
    EXPECT_TRUE(Status().empty());
}

TEST_F(MainFrameTest, StripChoicesOfferOnlyNeighboursWithinOneToTen) {
    OpenFrame();
    struct Case {
        int strip;
        std::vector<std::string> choices;
    };
    // Strip 3 has both neighbours and the two UTM zones. Strips 1 and 10 sit at the ends and keep
    // one neighbour, since 0 and 11 are not offered to them, and they get no UTM zone.
    for (const Case& c : {Case{0, {"1"}}, Case{1, {"2"}}, Case{3, {"2", "4", "UTM 32 (ETRS89)", "UTM 33 (ETRS89)"}},
                          Case{10, {"9"}}, Case{12, {"11"}}}) {
        // The same frame is refilled in each round, so entries left over from the previous strip
        // would show up in the comparison.
        frame->FillStripChoices(c.strip, "/x/quelle.gen");
        EXPECT_EQ(S(Panel().sourceStrip->GetValue()), std::to_string(c.strip));
        EXPECT_EQ(Panel().sourcePath->GetValue(), "/x/quelle.gen");
        EXPECT_EQ(Choices(), c.choices) << c.strip;
        // No target is preselected, even when the list has a single entry. The user has to choose,
        // and a run without a choice is refused.
        EXPECT_EQ(Panel().targetStrip->GetSelection(), wxNOT_FOUND) << c.strip;
    }
}

// On a file system that respects case these are two different files, yet the paths are compared
// without regard to case. The source strip stays and the target alone is cleared, so the user has
// just one thing to enter again.
TEST_F(MainFrameTest, SamePathInOtherLetterCaseIsRefusedAndClearsTheTarget) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("Data.GEN");
    WriteFileBytes(source, kGeneratePoints);
    // The arguments are source, target, source strip and the index of the target choice, with
    // wxNOT_FOUND for no choice. For strip 3, index 1 is strip 4.
    PrepareJob(source, dir.File("data.gen"), "3", 1);
    SeenBox box;
    // wxTEST_DIALOG runs its first argument and answers the modal dialogs that come up with the
    // expectations, in their order. An expected dialog that does not come, or one of another kind,
    // fails the test.
    wxTEST_DIALOG(Go(), ExpectBox(box));
    EXPECT_EQ(S(box.message), kSamePath);
    EXPECT_EQ(S(box.caption), "Fehler");
    EXPECT_TRUE(box.style & wxICON_ERROR);
    EXPECT_TRUE(Panel().targetPath->IsEmpty());
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_EQ(ReadFileBytes(source), kGeneratePoints);
    // The counter goes up by one for a completed run, so 0 shows that nothing was reported as a
    // success.
    EXPECT_EQ(sounds, 0);
}

// Two ways of lacking a strip: text that merely starts with a number, and no target choice. The
// box has to name what is missing and leave out what is there.
TEST_F(MainFrameTest, AStripThatIsNotAWholeNumberOrNoTargetStripRunsNothingAndSaysWhy) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("in.gen"), target = dir.File("out.gen");
    WriteFileBytes(source, kGeneratePoints);

    // A strip that is no number is no strip: the source has to be chosen again.
    PrepareJob(source, target, "3a", 1);
    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box));
    // The text "3a" must not be read as strip 3. The field is emptied, which makes the source the
    // missing item in the box.
    EXPECT_TRUE(Panel().sourceStrip->IsEmpty());
    EXPECT_FALSE(FileExists(target));
    EXPECT_NE(S(box.message).find("die Quell-Datei"), std::string::npos) << S(box.message);
    EXPECT_EQ(S(box.message).find("Ziel"), std::string::npos) << S(box.message);

    // Here the source is complete, so the message lists the target strip alone, and the entries
    // already made stay in place for another try.
    PrepareJob(source, target, "3", wxNOT_FOUND);
    wxTEST_DIALOG(Go(), ExpectBox(box));
    EXPECT_EQ(S(box.message), "Die Transformation kann noch nicht beginnen. Es fehlt:\n"
                              "  – der Ziel-Meridianstreifen („nach Meridianstreifen“)");
    EXPECT_FALSE(FileExists(target));
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_FALSE(Panel().targetPath->IsEmpty());
    EXPECT_TRUE(Status().empty());
    EXPECT_EQ(sounds, 0);
}

TEST_F(MainFrameTest, AFailedRunShowsTheErrorBoxWithoutMessageOrSound) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    PrepareJob(dir.File("verschwunden.gen"), dir.File("out.gen"), "3", 1);  // the source is gone
    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box));
    // The box's first lines, then the reason with the file it concerns.
    EXPECT_EQ(S(box.message).rfind("Ein Fehler ist aufgetreten !\nTransformation abgebrochen.\n\n" +
                                   dir.File("verschwunden.gen") + ", Zeile 1: ", 0),
              0u)
        << S(box.message);
    EXPECT_EQ(S(box.caption), "Fehler");
    EXPECT_TRUE(box.style & wxICON_ERROR);
    // An earlier success message must not remain beside the error box, and a failed run puts no
    // text of its own in the status bar.
    EXPECT_TRUE(Status().empty());
    EXPECT_EQ(sounds, 0);
    // The failure has to take the progress window down as well; a window left open would block the
    // frame behind it.
    EXPECT_EQ(frame->GetProgressWindow(), nullptr);
}

TEST_F(MainFrameTest, AFailedRunNamesTheFileTheLineAndTheValueInGerman) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("weit.gen");
    // The first point is a good one for strip 3 and the second is not, so the run fails once it is
    // under way. That makes the check for a missing target meaningful: what had been produced up
    // to then must not be left behind.
    WriteFileBytes(source, "1 3500000.00 5700000.00\n2 9999999.00 5700000.00\nEND\n");
    PrepareJob(source, dir.File("out.gen"), "3", 1);
    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box));
    // The whole text is compared, including the number format: 9999999.00 in the file is shown as
    // 9999999, without trailing zeros. The line counted is that of the file, starting at 1.
    EXPECT_EQ(S(box.message), "Ein Fehler ist aufgetreten !\nTransformation abgebrochen.\n\n" + source +
                                  ", Zeile 2: Rechtswert 9999999, Hochwert 5700000 ist keine plausible Koordinate "
                                  "des Streifens 3");
    EXPECT_FALSE(FileExists(dir.File("out.gen")));
}

// The probe's reason, with the file and the line, stands in the box under its first line.
TEST_F(MainFrameTest, AFailedProbeNamesTheFileAndTheLineInGerman) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("linien.gen");
    WriteFileBytes(source, "7\nBach 3500000 5700000\nEND\nEND\n");
    SeenBox box;
    // Two dialogs are expected in turn: the file chooser, answered with the bad file, then the
    // error box.
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source), ExpectBox(box));
    EXPECT_EQ(S(box.message),
              "Ungültige Datei !\n\n" + source + ", Zeile 2: keine Stützpunktzeile (Rechtswert, Hochwert)");
    EXPECT_EQ(S(box.caption), "Fehler");
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
}

TEST_F(MainFrameTest, ARunThatWouldOverwriteItsSourceUnderAnotherNameIsRefused) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("in.gen");
    WriteFileBytes(source, kGeneratePoints);
    // The detour over "/./" makes the two strings differ while they lead to the same file, so
    // comparing the text of the paths is not enough to protect the source.
    PrepareJob(source, dir.Path() + "/./in.gen", "3", 1);
    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box));
    EXPECT_EQ(S(box.message), kSamePath);
    EXPECT_TRUE(Panel().targetPath->IsEmpty());
    EXPECT_EQ(ReadFileBytes(source), kGeneratePoints);
    EXPECT_TRUE(Status().empty());
}

TEST_F(MainFrameTest, ANetWhoseStructureFileWouldBeItsTargetIsRefused) {
    OpenFrame();
    SelectFileType(mx::kFileSpringNet);
    const std::string source = dir.File("m.net");
    WriteFileBytes(source, "SPRING\nNetz\n2\nINUM 6\nKOOR\n     13500000.005600000.00\n\n");
    // The net has this companion beside it under the same base name, which is what makes the
    // target below a conflict.
    WriteFileBytes(dir.File("m.str"), "1\n2\n3\n4\n    1| p |\n      3500000.005600000.00\n\n");
    // The target carries the extension of the companion. The companion's copy for a target named z
    // would also be z.str, so net and structure file would land on one path.
    PrepareJob(source, dir.File("z.str"), "3", 1);
    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box));
    EXPECT_EQ(S(box.message), kSamePath);
    EXPECT_TRUE(Panel().targetPath->IsEmpty());
    // The refusal has to come before the first byte is written.
    EXPECT_FALSE(FileExists(dir.File("z.str")));
}

TEST_F(MainFrameTest, PipesAndFoldersAreNamedForWhatTheyAre) {
    OpenFrame();
    // Browsing a named pipe: the box comes before the field dialog and the probe, which
    // would wait on the pipe for ever.
    SelectFileType(mx::kFileDbf);
    const std::string pipe = dir.File("tabelle.dbf");
    // A named pipe blocks whoever opens it for reading until a writer appears, and none does here.
    // The type of the file therefore has to be asked for without opening it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    SeenBox box;
    // No answer is prepared for the dBase field dialog, so its appearance before the box would
    // fail the test.
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(pipe), ExpectBox(box));
    EXPECT_EQ(S(box.message), pipe + " ist eine benannte Pipe (FIFO) und keine Datei !");
    EXPECT_EQ(S(box.caption), "Fehler");
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());

    // A folder as the target of a run.
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("in.gen"), folder = dir.File("ziel.gen");
    WriteFileBytes(source, kGeneratePoints);
    // The folder bears the normal extension of the type, so its name gives no hint and the file
    // system has to be asked.
    std::filesystem::create_directory(folder);
    PrepareJob(source, folder, "3", 1);
    SeenBox run;
    wxTEST_DIALOG(Go(), ExpectBox(run));
    EXPECT_EQ(S(run.message), folder + " ist ein Ordner und keine Datei !");
    EXPECT_EQ(S(run.caption), "Fehler");
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(Status().empty());
}

TEST_F(MainFrameTest, AGenerateJobFromTheBrowseButtonsToTheStatusMessage) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("punkte.gen"), target = dir.File("ziel.gen");
    WriteFileBytes(source, kGeneratePoints);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), source);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_EQ(Choices(), (std::vector<std::string>{"2", "4", "UTM 32 (ETRS89)", "UTM 33 (ETRS89)"}));
    EXPECT_EQ(Panel().targetStrip->GetSelection(), wxNOT_FOUND);

    wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(target));
    EXPECT_EQ(S(Panel().targetPath->GetValue()), target);
    Panel().targetStrip->SetSelection(1);  // strip 4
    Go();
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (2 Punkte).");
    EXPECT_EQ(sounds, 1);
    EXPECT_EQ(frame->GetProgressWindow(), nullptr);
    const std::string out = ReadFileBytes(target);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              "         1              4291433.209777              5704271.186918\n");

    // A file whose probe fails: the box, and the earlier choice stays.
    const std::string bad = dir.File("leer.gen");
    WriteFileBytes(bad, "kein Punkt\n");
    SeenBox box;
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(bad),
                  ExpectBox(box));
    EXPECT_EQ(S(box.message).rfind("Ungültige Datei !", 0), 0u) << S(box.message);
    EXPECT_EQ(S(box.caption), "Fehler");
    // Nothing of the earlier choice is left to be run by mistake.
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
    EXPECT_TRUE(Panel().sourceStrip->IsEmpty());
    EXPECT_TRUE(Choices().empty());
    EXPECT_TRUE(Status().empty());
}

// An archive worked through file by file: the next source in the same system keeps the
// chosen target system and gets a name of its own, whether the earlier name was proposed
// or typed; a source in another system offers other targets and keeps none.
TEST_F(MainFrameTest, TheNextSourceKeepsTheTargetSystemButNotTheTargetName) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string first = dir.File("a.gen"), second = dir.File("b.gen"), other = dir.File("c.gen");
    WriteFileBytes(first, kGeneratePoints);
    WriteFileBytes(second, kGeneratePoints);
    WriteFileBytes(other, "1 4500000.00 5700000.00\nEND\n");
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(first));
    ChooseStrip(2);  // UTM 32
    EXPECT_EQ(S(Panel().targetPath->GetValue()), dir.File("a_UTM32.gen"));
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(second));
    EXPECT_EQ(S(Panel().targetStrip->GetStringSelection()), "UTM 32 (ETRS89)");
    EXPECT_EQ(S(Panel().targetPath->GetValue()), dir.File("b_UTM32.gen"));

    Panel().targetPath->SetValue(wxString::FromUTF8(dir.File("mein_ziel.gen").c_str()));
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(first));
    EXPECT_EQ(S(Panel().targetPath->GetValue()), dir.File("a_UTM32.gen"));  // the typed name stayed with b.gen

    ChooseStrip(1);  // strip 4
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(other));  // strip 4: offers 3, 5, UTM
    EXPECT_EQ(Panel().targetStrip->GetSelection(), wxNOT_FOUND);
    EXPECT_TRUE(Panel().targetPath->IsEmpty());
}

// A grid is read when it is chosen: a file that is no grid is refused at once, with the
// reason, and the grid chosen before stays.
TEST_F(MainFrameTest, AGridFileThatIsNoGridIsRefusedWhenChosen) {
    OpenFrame();
    const std::string notAGrid = dir.File("kein_gitter.gsb");
    WriteFileBytes(notAGrid, "Dies ist kein NTv2-Gitter.\n");
    SeenBox box;
    wxTEST_DIALOG(Click(Panel().gridFile), ExpectFile(notAGrid), ExpectBox(box));
    EXPECT_EQ(S(box.caption), "Fehler");
    EXPECT_NE(S(box.message).find("kein_gitter.gsb"), std::string::npos) << S(box.message);
    EXPECT_EQ(frame->GridFile(), "");  // still BeTA2007
}

// Strip 3 to UTM 32 and back with the window's controls: the target choice, the tick box
// for the zone in front, and a plain UTM source whose zone the user types in.
TEST_F(MainFrameTest, AGenerateJobToUtmAndBackAskingForTheZone) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("punkte.gen"), utm = dir.File("utm.gen"), back = dir.File("back.gen");
    WriteFileBytes(source, kGeneratePoints);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
    wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(utm));
    Panel().targetStrip->SetSelection(2);  // UTM 32 (ETRS89)
    Panel().zonePrefix->SetValue(false);
    Go();
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (2 Punkte). Gitter: BETA2007.gsb");
    std::istringstream written(ReadFileBytes(utm));
    long id = 0;
    double e = 0, n = 0;
    written >> id >> e >> n;
    EXPECT_GT(e, 100000.0);  // plain: six digits
    EXPECT_LT(e, 1000000.0);

    // The result as a source: a UTM coordinate without its zone, which the user chooses
    // from the list beside the (read-only) source field.
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(utm));
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "UTM ");
    EXPECT_FALSE(Panel().sourceStrip->IsEditable());
    EXPECT_TRUE(Panel().sourceZone->IsShown());
    EXPECT_EQ(Panel().sourceZone->GetSelection(), wxNOT_FOUND);
    EXPECT_NE(S(Status()).find("Zone"), std::string::npos);
    EXPECT_EQ(Choices(), (std::vector<std::string>{"2", "3", "4", "5", "UTM 32 (ETRS89)", "UTM 33 (ETRS89)"}));
    wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(back));
    Panel().targetStrip->SetSelection(1);  // strip 3
    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box));  // no zone yet
    EXPECT_NE(S(box.message).find("32 oder 33"), std::string::npos);
    EXPECT_FALSE(FileExists(back));
    Panel().sourceZone->SetSelection(0);
    wxCommandEvent zone(wxEVT_CHOICE, ID_SOURCE_ZONE);
    zone.SetEventObject(Panel().sourceZone);
    Panel().sourceZone->ProcessWindowEvent(zone);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "UTM 32");
    Go();
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (2 Punkte). Gitter: BETA2007.gsb");
    EXPECT_EQ(ReadFileBytes(back).substr(0, 10), "         1");
    std::istringstream again(ReadFileBytes(back));
    again >> id >> e >> n;
    EXPECT_NEAR(e, 3500000.0, 0.001);
    EXPECT_NEAR(n, 5700000.0, 0.001);
}

// A source with the zone in front of its eastings shows its zone and keeps the form.
TEST_F(MainFrameTest, UtmSourceWithTheZoneInFrontOffersTheStripsAndTheOtherZone) {
    OpenFrame();
    // The one number stands for both systems: 3 is a strip and 32 a UTM zone. A known zone is
    // shown in full and locked, and it is missing from the choices because it would be the source
    // itself.
    frame->FillStripChoices(32, "/x/alkis.gen");
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "UTM 32");
    EXPECT_FALSE(Panel().sourceStrip->IsEditable());
    EXPECT_EQ(Choices(), (std::vector<std::string>{"2", "3", "4", "5", "UTM 33 (ETRS89)"}));
    // Refilling with a strip has to take back what the UTM source set.
    frame->FillStripChoices(3, "/x/quelle.gen");
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_FALSE(Panel().sourceStrip->IsEditable());
}

// The grid file chosen stays for the next start.
TEST_F(MainFrameTest, TheGridFileIsKeptInTheSettings) {
    OpenFrame();
    frame->SetGridFile("/data/BWTA2017.gsb");
    // The label is checked for the file name; the full path is compared after the restart.
    EXPECT_NE(S(Panel().gridFile->GetLabel()).find("BWTA2017.gsb"), std::string::npos);
    // Destroying the frame is what saves the settings, so the second frame can know the path from
    // the store alone.
    DestroyFrame();
    OpenFrame();
    EXPECT_EQ(frame->GridFile(), "/data/BWTA2017.gsb");
}

// With no grid chosen the run takes the finest installed grid that covers every point of
// the file and names it; a file that no installed grid covers is refused and nothing is
// written. The installed grids are our own, in PROJ_DATA; each result against PROJ's
// pipeline over the grid named.
TEST_F(MainFrameTest, WithNoGridChosenTheFinestCoveringGridIsTakenAndNamed) {
    const std::string grids = dir.File("gitter");
    std::filesystem::create_directories(grids);
    const auto sub = mx::test::GentleSubgrid;
    WriteFileBytes(grids + "/BETA2007.gsb", mx::test::NtV2({sub("ALL", 5, 16, 46, 56, 1800)}, false));
    WriteFileBytes(grids + "/BWTA2017.gsb", mx::test::NtV2({sub("BW", 7.5, 10.5, 47.5, 49.8, 300)}, false));
    const mx::test::ScopedProjData projData(grids);

    PJ_CONTEXT* ctx = proj_context_create();
    auto pipeline = [&](const std::string& grid) {
        return proj_create(ctx, ("+proj=pipeline +step +inv +proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1 "
                                 "+step +proj=hgridshift +grids=" + grid + " +step +proj=utm +zone=32 +ellps=GRS80")
                                    .c_str());
    };
    PJ* strip3 = proj_create(ctx, "+proj=tmerc +ellps=bessel +lon_0=9 +x_0=3500000 +k=1");
    auto at = [&](double lon, double lat) {
        const PJ_COORD c = proj_trans(strip3, PJ_FWD, proj_coord(lon * M_PI / 180, lat * M_PI / 180, 0, 0));
        return std::pair<double, double>(std::round(c.xy.x * 1000) / 1000, std::round(c.xy.y * 1000) / 1000);
    };
    struct Case {
        std::vector<std::pair<double, double>> lonLat;
        const char* grid;  // nullptr: refused
    };
    const Case cases[] = {
        {{{9.0, 48.7}, {8.0, 48.0}}, "BWTA2017.gsb"},   // inside Baden-Württemberg's grid
        {{{9.0, 48.7}, {9.0, 51.5}}, "BETA2007.gsb"},   // half outside it: the nationwide grid
        {{{9.0, 48.7}, {4.5, 50.0}}, nullptr},          // west of every grid
    };
    OpenFrame();
    EXPECT_EQ(S(Panel().gridFile->GetLabel()), "Gitter: automatisch");
    SelectFileType(mx::kFileGenerate);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid ? c.grid : "refused");
        const std::string source = dir.File("q" + std::to_string(n) + ".gen"),
                          target = dir.File("z" + std::to_string(n) + ".gen");
        ++n;
        std::string text;
        std::vector<std::pair<double, double>> points;
        for (const auto& [lon, lat] : c.lonLat) {
            points.push_back(at(lon, lat));
            text += mx::FormatC("%zu %.3f %.3f\n", points.size(), points.back().first, points.back().second);
        }
        WriteFileBytes(source, text + "END\n");
        wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
        wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(target));
        Panel().targetStrip->SetStringSelection("UTM 32 (ETRS89)");
        Panel().zonePrefix->SetValue(false);
        if (!c.grid) {
            SeenBox box;
            wxTEST_DIALOG(Go(), ExpectBox(box));
            EXPECT_NE(S(box.message).find("BWTA2017.gsb, BETA2007.gsb"), std::string::npos) << S(box.message);
            EXPECT_FALSE(FileExists(target));
            continue;
        }
        Go();
        EXPECT_EQ(S(Status()), std::string("Transformation abgeschlossen (2 Punkte). Gitter: ") + c.grid);
        PJ* pj = pipeline(grids + "/" + c.grid);
        ASSERT_NE(pj, nullptr);
        std::istringstream written(ReadFileBytes(target));
        long id = 0;
        double e = 0, north = 0;
        for (const auto& [x, y] : points) {
            ASSERT_TRUE(written >> id >> e >> north);
            const PJ_COORD want = proj_trans(pj, PJ_FWD, proj_coord(x, y, 0, 0));
            EXPECT_LT(std::hypot(e - want.xy.x, north - want.xy.y), 0.0011) << id;
        }
        proj_destroy(pj);
    }
    proj_destroy(strip3);
    proj_context_destroy(ctx);
}

// The system beside the strips: a 42/83 file moved to UTM 33 by EPSG's Helmert
// transformation, as PROJ's cs2cs moves EPSG 2398 to 25833, and the choice kept for the
// next start.
TEST_F(MainFrameTest, TheChosenGaussKruegerSystemMovesTheJobAndIsKept) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("krass.gen"), utm = dir.File("krass_utm.gen");
    WriteFileBytes(source, "1 4512345.67 5650000.12\n2 4523456.78 5660000.34\nEND\n");
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
    wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(utm));
    Panel().gkSystem->SetStringSelection("42/83");
    Panel().targetStrip->SetStringSelection("UTM 33 (ETRS89)");
    Panel().zonePrefix->SetValue(false);
    Go();
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (2 Punkte). Datumsübergang: EPSG:1775 (Helmert)");
    std::istringstream written(ReadFileBytes(utm));
    long id = 0;
    double e = 0, n = 0;
    written >> id >> e >> n;
    std::istringstream proj(mx::test::CommandOutput("echo 5650000.12 4512345.67 | cs2cs -f %.6f EPSG:2398 EPSG:25833"));
    double pe = 0, pn = 0;
    proj >> pe >> pn;
    EXPECT_NEAR(e, pe, 0.001);
    EXPECT_NEAR(n, pn, 0.001);
    DestroyFrame();
    OpenFrame();
    EXPECT_EQ(S(Panel().gkSystem->GetStringSelection()), "42/83");
    Panel().gkSystem->SetSelection(0);
}

// A source in a 6-degree zone of 42/83: zone 3 offers the neighbouring zone and UTM, and
// its move to UTM 33 agrees with PROJ's EPSG 3835 to 25833.
TEST_F(MainFrameTest, ASixDegreeZoneOf4283MovesToUtm33) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("zone3.gen"), utm = dir.File("zone3_utm.gen");
    WriteFileBytes(source, "1 3412345.67 5650000.12\n2 3480000.45 5760000.34\nEND\n");
    ASSERT_TRUE(Panel().gkSystem->SetStringSelection(wxString::FromUTF8("42/83 (6°)")));
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_EQ(Choices(), (std::vector<std::string>{"2", "4", "UTM 32 (ETRS89)", "UTM 33 (ETRS89)"}));
    wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(utm));
    Panel().targetStrip->SetStringSelection("UTM 33 (ETRS89)");
    Panel().zonePrefix->SetValue(false);
    Go();
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (2 Punkte). Datumsübergang: EPSG:1775 (Helmert)");
    std::istringstream written(ReadFileBytes(utm));
    std::istringstream proj(mx::test::CommandOutput(
        "printf '5650000.12 3412345.67\\n5760000.34 3480000.45\\n' | cs2cs -f %.6f EPSG:3835 EPSG:25833"));
    for (int k = 0; k < 2; ++k) {
        long id = 0;
        double e = 0, n = 0, pe = 0, pn = 0, h = 0;
        ASSERT_TRUE(written >> id >> e >> n);
        ASSERT_TRUE(proj >> pe >> pn >> h);
        EXPECT_NEAR(e, pe, 0.001) << id;
        EXPECT_NEAR(n, pn, 0.001) << id;
    }
    Panel().gkSystem->SetSelection(0);
}

// A folder of the user's grids is looked in before the installed ones: its finer grid
// moves the file, is named in the status, and the folder is kept for the next start.
TEST_F(MainFrameTest, AGridFolderOfTheUsersIsLookedInFirstAndKept) {
    const InstalledAndOwnGrids grids(dir);
    const std::string& own = grids.own;
    double x, y;
    InGk(kStrip3, 9.0, 48.7, x, y);
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("bw.gen"), target = dir.File("bw_utm.gen");
    WriteFileBytes(source, mx::FormatC("1 %.3f %.3f\nEND\n", x, y));
    frame->SetGridFolder(own);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
    wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(target));
    Panel().targetStrip->SetStringSelection("UTM 32 (ETRS89)");
    Panel().zonePrefix->SetValue(false);
    Go();
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (1 Punkt). Gitter: BWTA2017.gsb");
    EXPECT_LT(OffProj(target, kStrip3, own + "/BWTA2017.gsb", 32, x, y), 0.0011);
    DestroyFrame();
    OpenFrame();
    EXPECT_EQ(frame->GridFolder(), own);
    frame->SetGridFolder(std::string());
}

// A state's grid from 42/83 in the folder of the user's grids, known by its header (its name
// tells nothing), moves a 42/83 file inside it in the place of EPSG's Helmert
// transformation, and the status names it; a grid file chosen with the button is used for
// 42/83 when it is a grid of 42/83, and left aside when it is one of the Bessel systems.
TEST_F(MainFrameTest, A4283GridInTheUsersFolderIsTakenForAFileInsideIt) {
    const std::string own = dir.File("eigene"), other = dir.File("andere");
    std::filesystem::create_directories(own);
    std::filesystem::create_directories(other);
    WriteFileBytes(own + "/lgb_brb.gsb", mx::test::NtV2({mx::test::GentleSubgrid("BB", 11.5, 14.5, 51.8, 53.0, 120)},
                                                        false, mx::test::KrassowskyToGrs80()));
    mx::test::SubgridSpec shifted = mx::test::GentleSubgrid("K", 11.0, 15.0, 51.0, 54.0, 300);
    shifted.shift = [](double, double) { return std::pair<float, float>(1.5f, -4.5f); };
    WriteFileBytes(other + "/krass.gsb", mx::test::NtV2({shifted}, false, mx::test::KrassowskyToGrs80()));
    WriteFileBytes(other + "/BETA2007.gsb", mx::test::NtV2({mx::test::GentleSubgrid("ALL", 5, 16, 46, 56, 1800)}, false));
    const mx::test::ScopedProjData projData(dir.File("keine"));

    const std::string strip4 = "+proj=tmerc +ellps=krass +lon_0=12 +x_0=4500000 +k=1";
    double x, y;
    InGk(strip4, 12.5, 52.3, x, y);
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    frame->SetGridFolder(own);
    Panel().gkSystem->SetStringSelection("42/83");
    struct Case {
        std::string chosen;  // with the grid button
        std::string used;
    };
    const Case cases[] = {
        {"", own + "/lgb_brb.gsb"},
        {other + "/krass.gsb", other + "/krass.gsb"},
        {other + "/BETA2007.gsb", own + "/lgb_brb.gsb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        const std::string source = dir.File("bb.gen"), target = dir.File("bb_utm.gen");
        std::filesystem::remove(target);
        WriteFileBytes(source, mx::FormatC("1 %.3f %.3f\nEND\n", x, y));
        frame->SetGridFile(c.chosen);
        wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(source));
        wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(target));
        Panel().targetStrip->SetStringSelection("UTM 33 (ETRS89)");
        Panel().zonePrefix->SetValue(false);
        Go();
        EXPECT_EQ(S(Status()), "Transformation abgeschlossen (1 Punkt). Gitter: " +
                                   std::filesystem::path(c.used).filename().string());
        EXPECT_LT(OffProj(target, strip4, c.used, 33, x, y), 0.0011);
    }
    frame->SetGridFile(std::string());
    frame->SetGridFolder(std::string());
    Panel().gkSystem->SetSelection(0);
}

// A GeoTIFF whose keys name a 42/83 strip chooses 42/83 in the list when it is opened.
TEST_F(MainFrameTest, ASourceThatNamesItsSystemChoosesItInTheList) {
    OpenFrame();
    SelectFileType(mx::kFileTiff);
    const std::string tif = dir.File("krass.tif");
    const std::string made = mx::test::CommandOutput(
        "/usr/bin/python3 -c \"from osgeo import gdal, osr; import numpy as np; "
        "d = gdal.GetDriverByName('GTiff').Create('" + tif + "', 20, 10, 1, gdal.GDT_Byte); "
        "d.SetGeoTransform((3567000, 10, 0, 5678000, 0, -10)); s = osr.SpatialReference(); s.ImportFromEPSG(2397); "
        "d.SetProjection(s.ExportToWkt()); d.GetRasterBand(1).WriteArray(np.ones((10, 20), dtype=np.uint8)); "
        "d = None; print('ok')\" 2>&1");
    if (made != "ok\n") GTEST_SKIP() << "python3-gdal: " << made;
    Panel().gkSystem->SetSelection(0);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(tif));
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_EQ(S(Panel().gkSystem->GetStringSelection()), "42/83");
    EXPECT_NE(S(Status()).find("42/83"), std::string::npos) << S(Status());
    Panel().gkSystem->SetSelection(0);
}

// A drawing whose geographic location (GEODATA, written by ezdxf as AutoCAD writes it)
// names 42/83 strip 4 chooses 42/83 in the list, the status says so and where from, and
// the run to UTM 33 agrees with PROJ's EPSG 2398 to 25833. A file that names nothing says
// that its numbers cannot tell the systems apart, and where to choose.
TEST_F(MainFrameTest, TheStatusSaysWhatNamesTheSourcesSystemOrThatNothingDoes) {
    OpenFrame();
    SelectFileType(mx::kFileDxf);
    const std::string drawing = dir.File("krass.dxf"), utm = dir.File("krass_utm.dxf");
    const mx::test::GeodataDrawings drawings(dir);
    std::string made;
    if (!drawings.Write(drawing, 2398, 4512345.678, 5650000.123, &made)) GTEST_SKIP() << "ezdxf: " << made;
    Panel().gkSystem->SetSelection(0);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(drawing));
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "4");
    EXPECT_EQ(S(Panel().gkSystem->GetStringSelection()), "42/83");
    EXPECT_EQ(S(Status()), "System der Datei laut der geografischen Position (GEODATA): 42/83 Streifen 4");
    wxTEST_DIALOG(Click(Panel().targetBrowse), ExpectFile(utm));
    Panel().targetStrip->SetStringSelection("UTM 33 (ETRS89)");
    Panel().zonePrefix->SetValue(false);
    SeenBox box;  // the location still names the source system: set it anew in the CAD program
    wxTEST_DIALOG(Go(), ExpectBox(box));
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (3 Punkte). Datumsübergang: EPSG:1775 (Helmert)");
    std::istringstream proj(mx::test::CommandOutput("echo 5650000.123 4512345.678 | cs2cs -f %.6f EPSG:2398 EPSG:25833"));
    double e = 0, n = 0, pe = 0, pn = 0;
    ASSERT_TRUE(drawings.Start(utm, e, n));
    ASSERT_TRUE(proj >> pe >> pn);
    EXPECT_NEAR(e, pe, 0.001);
    EXPECT_NEAR(n, pn, 0.001);

    SelectFileType(mx::kFileGenerate);
    Panel().gkSystem->SetSelection(0);
    const std::string plain = dir.File("punkte.gen");
    WriteFileBytes(plain, kGeneratePoints);
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(plain));
    EXPECT_EQ(S(Status()), "Die Zahlen unterscheiden DHDN nicht von 42/83, RD/83 und PD/83: System links in der Liste "
                           "wählen.");
}

// A table with the coordinate fields RW and HW and one point in strip 3.
void WriteDbf(const std::string& path) {
    // DBFCreate gives null on failure. A fatal check inside a helper leaves the helper but not the
    // test that called it.
    DBFHandle dbf = DBFCreate(path.c_str());
    ASSERT_NE(dbf, nullptr);
    DBFAddField(dbf, "NAME", FTString, 10, 0);
    DBFAddField(dbf, "RW", FTDouble, 12, 2);
    DBFAddField(dbf, "HW", FTDouble, 12, 2);
    // Writing to record 0 of an empty table appends that record. The further writes fill in its
    // other fields.
    DBFWriteStringAttribute(dbf, 0, 0, "Brunnen");
    DBFWriteDoubleAttribute(dbf, 0, 1, 3500000.0);
    DBFWriteDoubleAttribute(dbf, 0, 2, 5700000.0);
    // Closing writes out the pending record and the header; before that the file is not complete
    // enough to be read.
    DBFClose(dbf);
}

TEST_F(MainFrameTest, ADbaseSourceAsksForItsFieldsBeforeTheProbe) {
    OpenFrame();
    SelectFileType(mx::kFileDbf);
    const std::string table = dir.File("brunnen.dbf");
    WriteDbf(table);

    // Cancelled right after the file-type change: no fields chosen, no probe, no box.
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(table),
                  wxExpectDismissableModal<mx::DbfParamDialog>(wxID_CANCEL));
    // Cancelling ends the choice of the source altogether. Reading coordinates without knowing
    // their fields would be impossible, so nothing may be probed or shown.
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
    EXPECT_TRUE(Panel().sourceStrip->IsEmpty());
    EXPECT_EQ(Dbf().dbfFieldRechts, -1);

    // Confirmed with the offered fields: the numeric fields RW and HW.
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(table), wxExpectDismissableModal<mx::DbfParamDialog>(wxID_OK));
    // These are positions among the numeric fields that the dialog offers, not columns of the
    // table. NAME is text and is skipped, so RW, column 1 of the table, has index 0 and HW has
    // index 1.
    EXPECT_EQ(Dbf().dbfFieldRechts, 0);
    EXPECT_EQ(Dbf().dbfFieldHoch, 1);
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), table);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_EQ(Choices(), (std::vector<std::string>{"2", "4", "UTM 32 (ETRS89)", "UTM 33 (ETRS89)"}));
}

TEST_F(MainFrameTest, AShapefileSourceAsksAboutItsTableAfterAValidProbe) {
    OpenFrame();
    SelectFileType(mx::kFileShape);
    const std::string shp = dir.File("brunnen.shp");
    WritePointShapefile(shp, {{3500000.0, 5700000.0}});
    WriteDbf(dir.File("brunnen.dbf"));

    // The dialog comes after the probe; its unticked box keeps the table from being copied.
    class ExpectShape : public wxExpectModalBase<mx::ShapeParamDialog> {
    protected:
        // This runs in place of the modal loop, and what it returns is what the caller gets from
        // ShowModal. Changing the box before returning wxID_OK is therefore the same as a user
        // unticking it and confirming.
        int OnInvoked(mx::ShapeParamDialog* dlg) const override {
            dlg->CopyDbfBox()->SetValue(false);
            return wxID_OK;
        }
    };
    // The option starts out as the opposite of the expected result, so the false below can come
    // from the dialog alone.
    Shape().bCopyDbf = true;
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(shp), ExpectShape());
    EXPECT_FALSE(Shape().bCopyDbf);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");

    // An unusable file: the error box, and no shapefile dialog.
    const std::string bad = dir.File("kaputt.shp");
    WriteFileBytes(bad, "kein Shapefile");
    SeenBox box;
    // No answer is prepared for the shapefile dialog, which proves that the probe comes first and
    // stops the sequence.
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(bad), ExpectBox(box));
    EXPECT_EQ(S(box.message).rfind("Ungültige Datei !\n\n" + bad + ": kann nicht als Shape-Datei geöffnet werden", 0), 0u)
        << S(box.message);
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
    EXPECT_TRUE(Choices().empty());
}

TEST_F(MainFrameTest, ProgressWindowScalesTotalsAndShowsGermanTimeLines) {
    OpenFrame();
    struct Case {
        long total, divisor, range;
    };
    // The range is total / divisor + 1. 65535 still fits undivided and gives 65536. 200000 needs
    // the divisor 4, since 3 would leave 66666; this gives 50000 + 1. A total of 0 gives a range
    // of 1 instead of an empty bar.
    for (const Case& c : {Case{0, 1, 1}, Case{65535, 1, 65536}, Case{200000, 4, 50001}}) {
        frame->SetStatusText("alt");
        frame->StartProgress("Titel", "Transformation...", c.total);
        wxProgressDialog* w = frame->GetProgressWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(Status().empty());
        EXPECT_EQ(frame->GetProgressScale().divisor, c.divisor) << c.total;
        EXPECT_EQ(w->GetRange(), c.range) << c.total;
        EXPECT_EQ(w->GetTitle(), "Titel");
        EXPECT_EQ(w->GetMessage(), "Transformation...");
        // Positions up to the total never fill the bar, and one past it (a miscounted
        // total) neither: a full bar would turn into a finished dialog waiting for a click.
        frame->UpdateProgress(c.total);
        // For 200000 the position is 200000 / 4 = 50000, one below the range of 50001. The next
        // update, 200012, would be 50003 and is held at 50000.
        EXPECT_EQ(w->GetValue(), c.range - 1) << c.total;
        frame->UpdateProgress(c.total + 3 * c.divisor);
        EXPECT_EQ(w->GetValue(), c.range - 1) << c.total;
        EXPECT_TRUE(w->IsShown());
        frame->EndProgress();
        EXPECT_EQ(frame->GetProgressWindow(), nullptr);
    }

    frame->StartProgress("Titel", "Transformation...", 200000);
    frame->UpdateProgress(100000);
    // 100000 divided by 4: callers pass positions in their own units, and the scaling stays inside
    // the frame.
    EXPECT_EQ(frame->GetProgressWindow()->GetValue(), 25000);
    std::vector<std::string> labels;
    for (wxWindow* child : frame->GetProgressWindow()->GetChildren())
        if (auto* text = wxDynamicCast(child, wxStaticText)) labels.push_back(S(text->GetLabel()));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Verstrichene Zeit : "), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Verbleibende Zeit : "), labels.end());
    // The English text of the toolkit must be gone, not merely joined by a German one.
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "Elapsed time:"), labels.end());
    frame->EndProgress();
    frame->EndProgress();  // nothing open: nothing happens
}

TEST_F(MainFrameTest, AboutBoxClearsTheStatusAndCloses) {
    OpenFrame();
    frame->SetStatusText("Transformation abgeschlossen.");
    std::vector<std::string> texts;
    class ExpectAbout : public wxExpectModalBase<AboutDialog> {
    public:
        explicit ExpectAbout(std::vector<std::string>& out) : out_(&out) {}

    protected:
        int OnInvoked(AboutDialog* dlg) const override {
            // The texts are collected while the dialog exists; after OnInvoked returns, the test
            // has no access to its children.
            for (wxWindow* child : dlg->GetChildren())
                if (auto* text = wxDynamicCast(child, wxStaticText)) out_->push_back(S(text->GetLabel()));
            // The prefix keeps the title apart from the labels in the same list, so a label with
            // the same words cannot satisfy the check for the title.
            out_->push_back("title:" + S(dlg->GetTitle()));
            return wxID_OK;
        }

    private:
        std::vector<std::string>* out_;
    };
    wxTEST_DIALOG(Click(Panel().aboutButton), ExpectAbout(texts));
    EXPECT_TRUE(Status().empty());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "title:Über Meridiax"), texts.end());
    ASSERT_FALSE(texts.empty());
    // 14 is the length of the expected start including the line break, so a version such as V2.10
    // would not pass.
    EXPECT_EQ(texts[0].substr(0, 14), "Meridiax V2.1\n");
}

TEST_F(MainFrameTest, CompanionWarningsAndFormatMessagesAreBoxes) {
    OpenFrame();
    frame->BeginBusy("Kopiere dBase-Datei...");
    SeenBox warning;
    // The busy window goes before the warning shows.
    wxTEST_DIALOG(frame->CompanionWarning("dBase-Datei konnte nicht kopiert werden !"), ExpectBox(warning));
    frame->EndBusy();
    EXPECT_EQ(S(warning.message), "dBase-Datei konnte nicht kopiert werden !");
    EXPECT_EQ(S(warning.caption), "Warnung");
    EXPECT_TRUE(warning.style & wxICON_EXCLAMATION);

    // Messages of the formats themselves (world files, TIFF images).
    SeenBox error, info;
    wxTEST_DIALOG(frame->ShowNotices({{"Kein World-File gefunden !", "Fehler", mx::MessageKind::Error}}),
                  ExpectBox(error));
    wxTEST_DIALOG(frame->ShowNotices({{"Hinweis", "Information", mx::MessageKind::Information}}), ExpectBox(info));
    EXPECT_EQ(S(error.message), "Kein World-File gefunden !");
    EXPECT_EQ(S(error.caption), "Fehler");
    EXPECT_TRUE(error.style & wxICON_ERROR);
    EXPECT_TRUE(info.style & wxICON_INFORMATION);
}

// Strips exist from 1 to 10: a source whose first coordinate lies in another strip is
// an invalid file, and the earlier choice is gone.
TEST_F(MainFrameTest, AProbeOutsideStripsOneToTenIsAnInvalidFile) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string good = dir.File("punkte.gen");
    WriteFileBytes(good, kGeneratePoints);
    // The three contents miss the strips in different ways. 99999.9 lies just below the six-digit
    // eastings taken as UTM, 11500000 would be strip 11, and the third is a line feature with a
    // negative easting.
    for (const char* content : {"1 99999.9 5700000\nEND\n", "1 11500000 5700000\nEND\n", "1\n-500 5700000\nEND\nEND\n"}) {
        // A good source is chosen anew in each round, so that the empty fields at the end were
        // really cleared and not just left empty by the round before.
        wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(good));
        ASSERT_EQ(S(Panel().sourceStrip->GetValue()), "3");
        const std::string bad = dir.File("aussen.gen");
        WriteFileBytes(bad, content);
        SeenBox box;
        wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(bad), ExpectBox(box));
        EXPECT_EQ(S(box.message).rfind("Ungültige Datei !\n\n" + bad, 0), 0u) << S(box.message);
        EXPECT_EQ(S(box.caption), "Fehler");
        EXPECT_TRUE(Panel().sourcePath->IsEmpty()) << content;
        EXPECT_TRUE(Panel().sourceStrip->IsEmpty()) << content;
        EXPECT_TRUE(Choices().empty()) << content;
    }
}

// A shapefile whose .prj describes another strip: the run succeeds, the .prj is not
// carried over, and a warning box names it.
TEST_F(MainFrameTest, AShapefileProjectionOfAnotherSystemRefusesTheRun) {
    OpenFrame();
    SelectFileType(mx::kFileShape);
    const std::string shp = dir.File("brunnen.shp"), target = dir.File("neu.shp");
    WritePointShapefile(shp, {{3500000.0, 5700000.0}});
    const std::string prj = dir.File("brunnen.prj");
    WriteFileBytes(prj, "PROJCS[\"ETRS_1989_UTM_Zone_32N\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\","
                        "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
                        "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
                        "PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
                        "PARAMETER[\"Central_Meridian\",9.0],PARAMETER[\"Scale_Factor\",0.9996],"
                        "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]");
    Shape().bCopyDbf = false;
    PrepareJob(shp, target, "3", 1);
    SeenBox box;
    wxTEST_DIALOG(Go(), ExpectBox(box));
    EXPECT_EQ(S(box.caption), "Fehler");
    EXPECT_EQ(S(box.message), "Ein Fehler ist aufgetreten !\nTransformation abgebrochen.\n\n" + prj +
                                  ": die Projektionsdatei nennt ETRS89 / UTM zone 32N (UTM-Zone 32), die "
                                  "Transformation geht aber von Streifen 3 aus");
    EXPECT_TRUE(Status().empty());
    EXPECT_FALSE(FileExists(target));
    EXPECT_FALSE(FileExists(dir.File("neu.prj")));
}

TEST_F(MainFrameTest, StripFieldsAreWideEnoughForTheirText) {
    OpenFrame();
    // The toolkit's own answer to "how wide must this control be to show this text",
    // padding, frame and drop-down button included.
    for (int strip : {1, 9, 10, 12}) {
        frame->FillStripChoices(strip, "/x/quelle.gen");
        // The layout after refilling may wait for events, so these are handled before the widths
        // are measured.
        wxYield();
        wxTextCtrl* field = Panel().sourceStrip;
        const wxString value = field->GetValue();
        EXPECT_GE(field->GetSize().x, field->GetSizeFromText(value).x) << strip;
        EXPECT_GE(field->GetSize().x, 20);
        // The client width leaves out the frame of the control. It has to be strictly larger than
        // the bare text, or the last digit would touch the edge.
        EXPECT_GT(field->GetClientSize().x, field->GetTextExtent(value).x) << strip;

        wxChoice* choice = Panel().targetStrip;
        EXPECT_GE(choice->GetSize().x, 40);
        EXPECT_GE(choice->GetSize().x, choice->GetBestSize().x) << strip;
        // Nothing is selected at this point, so the current width says little; each entry is
        // measured because the user may pick any of them.
        for (const wxString& entry : choice->GetStrings())
            EXPECT_GE(choice->GetSize().x, choice->GetSizeFromText(entry).x) << S(entry);
    }
    // The row keeps its order: label, field, label, choice, from left to right.
    EXPECT_LT(Panel().sourceStrip->GetPosition().x, Panel().targetStrip->GetPosition().x);
    EXPECT_LE(Panel().targetStrip->GetRect().GetRight(), Panel().GetClientSize().x);
}

TEST_F(MainFrameTest, ProgressWindowHearsOfPositionsAtMostTenTimesASecondAndOfTheLastOne) {
    OpenFrame();
    std::vector<int> told;
    // The observer sees the window for positions that are really passed on to it, so the list
    // holds far fewer entries than there are calls to UpdateProgress.
    frame->SetProgressObserver([&](wxProgressDialog& w) { told.push_back(w.GetValue()); });
    const long total = 3000000;
    frame->StartProgress("Titel", "Transformation...", total);
    const auto start = std::chrono::steady_clock::now();
    // Three million calls in a tight loop stand for a fast run. Passing each of them to the window
    // would make the display slower than the work itself.
    for (long p = 0; p < total; ++p) frame->UpdateProgress(p);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The observer stays in place until progress has ended, so that a last position held back by
    // the time limit and passed on at the end is still recorded.
    frame->EndProgress();
    // The observer refers to the local list, so it has to be taken off before the test returns.
    frame->SetProgressObserver(nullptr);

    ASSERT_FALSE(told.empty());
    // The limit follows the time measured: half a second allows 5 + 3 = 8 entries. The extra 3
    // leave room for the first and the last position and for rounding.
    EXPECT_LE(told.size(), static_cast<size_t>(seconds * 10) + 3) << seconds << " s";
    EXPECT_EQ(told.front(), 0);
    // The divisor can still be read after the window has gone. The expected value is the last
    // position of the loop, total - 1, in the units of the bar.
    EXPECT_EQ(told.back(), (total - 1) / frame->GetProgressScale().divisor);  // the last position
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
}

// Presses the progress window's cancel button once the bar has moved.
class CancelWhenUnderWay {
public:
    explicit CancelWhenUnderWay(MainFrame& frame) {
        frame.SetProgressObserver([this](wxProgressDialog& w) {
            // A value of 0 can mean that no point has been written yet, and stopping there would
            // not test the tidying up. The flag keeps a second press from following.
            if (pressed || w.GetValue() <= 0) return;
            auto* button = wxDynamicCast(w.FindWindow(wxID_CANCEL), wxButton);
            if (!button) return;
            label = S(button->GetLabel());
            // The event is handed straight to the button, which needs neither the pointer nor the
            // focus. It takes the same path through the handlers as a real click.
            wxCommandEvent ev(wxEVT_BUTTON, wxID_CANCEL);
            ev.SetEventObject(button);
            button->ProcessWindowEvent(ev);
            pressed = true;
        });
    }
    bool pressed = false;
    std::string label;
};

TEST_F(MainFrameTest, CancelRemovesWhatTheRunWroteAndLeavesTheSource) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("gross.gen"), target = dir.File("ziel.gen");
    const std::string points = ManyGeneratePoints(400000);
    WriteFileBytes(source, points);
    WriteFileBytes(target, "ein altes Ergebnis\n");  // written beside: stays as it was
    PrepareJob(source, target, "3", 1);
    CancelWhenUnderWay cancel(*frame);
    SeenBox question;  // the user agrees to replace the old result; a stop is no error
    wxTEST_DIALOG(Go(), ExpectBox(question, wxID_YES));
    frame->SetProgressObserver(nullptr);

    ASSERT_TRUE(cancel.pressed) << "the run ended before the bar moved";
    EXPECT_EQ(cancel.label, kCancelLabel);
    EXPECT_EQ(S(Status()), "Transformation abgebrochen.");
    EXPECT_EQ(ReadFileBytes(target), "ein altes Ergebnis\n");
    EXPECT_TRUE(mx::test::StagedFilesIn(std::filesystem::path(target).parent_path().string()).empty());
    EXPECT_EQ(ReadFileBytes(source), points);
    EXPECT_EQ(sounds, 0);
    EXPECT_EQ(frame->GetProgressWindow(), nullptr);

    // The next run is not stopped by the last one's cancel (the old result is still
    // there, so it asks again).
    wxTEST_DIALOG(Go(), ExpectBox(question, wxID_YES));
    EXPECT_EQ(question.count, 2);
    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (400.000 Punkte).");
    EXPECT_TRUE(FileExists(target));
}

TEST_F(MainFrameTest, CancelKeepsCompanionsTheRunHadNotReached) {
    OpenFrame();
    SelectFileType(mx::kFileShape);
    const std::string shp = dir.File("gross.shp"), target = dir.File("ziel.shp");
    std::vector<std::pair<double, double>> points;
    // The points form a grid of 1000 by 200 with a spacing of one metre, for example 3500999,
    // 5700001 for i = 1999. They all lie in strip 3, so no implausible coordinate can end the run
    // before the cancel does.
    for (int i = 0; i < 200000; ++i) points.emplace_back(3500000.0 + i % 1000, 5700000.0 + i / 1000);
    WritePointShapefile(shp, points);
    WriteDbf(dir.File("gross.dbf"));
    // The contents are kept for comparison, since the run opens the geometry and its index and
    // must leave both as they were.
    const std::string shpBytes = ReadFileBytes(shp), shxBytes = ReadFileBytes(dir.File("gross.shx"));
    // A table beside the target from earlier work: the copy of the source's table comes
    // after the geometry, which the stop never lets finish.
    WriteFileBytes(dir.File("ziel.dbf"), "eine fremde Tabelle");
    Shape().bCopyDbf = true;
    PrepareJob(shp, target, "3", 1);
    CancelWhenUnderWay cancel(*frame);
    // The target geometry does not exist yet, so no question about replacing it is answered here,
    // unlike in the test before.
    Go();
    frame->SetProgressObserver(nullptr);

    ASSERT_TRUE(cancel.pressed) << "the run ended before the bar moved";
    EXPECT_EQ(S(Status()), "Transformation abgebrochen.");
    EXPECT_FALSE(FileExists(target));
    // The index belongs to the geometry and has to disappear with it; a lone .shx would be
    // useless.
    EXPECT_FALSE(FileExists(dir.File("ziel.shx")));
    EXPECT_EQ(ReadFileBytes(dir.File("ziel.dbf")), "eine fremde Tabelle");
    EXPECT_EQ(ReadFileBytes(shp), shpBytes);
    EXPECT_EQ(ReadFileBytes(dir.File("gross.shx")), shxBytes);
}

// Drops files as a file manager does: through the drop target of the window under the
// pointer; the source choice follows once the drop is over.
void Drop(wxWindow* onto, const std::string& path) {
    // The cast shows that the window accepts files and not some other kind of data. OnDropFiles is
    // then called as the toolkit would do it.
    auto* target = dynamic_cast<wxFileDropTarget*>(onto->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString files;
    files.Add(wxString::FromUTF8(path.c_str()));
    EXPECT_TRUE(target->OnDropFiles(5, 5, files));
    // The drop handler just queues the choice and returns. Running the queue here keeps the
    // dialogs inside this call, where wxTEST_DIALOG around it can answer them.
    wxTheApp->ProcessPendingEvents();
}

TEST_F(MainFrameTest, ADroppedFileBecomesTheSourceAsIfBrowsed) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string points = dir.File("punkte.gen");
    WriteFileBytes(points, kGeneratePoints);
    // The drop target differs from step to step: the frame here, then the target field, then the
    // picture. A file may land on each of them and is taken as the source.
    Drop(frame, points);
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), points);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_EQ(Choices(), (std::vector<std::string>{"2", "4", "UTM 32 (ETRS89)", "UTM 33 (ETRS89)"}));

    // A table dropped on the target field while Generate is chosen: its extension names
    // dBase alone, so dBase is chosen and its field dialog comes before the probe.
    const std::string table = dir.File("brunnen.DBF");
    // The extension is in capitals, so recognising the type must not depend on letter case.
    WriteDbf(table);
    wxTEST_DIALOG(Drop(Panel().targetPath, table), wxExpectDismissableModal<mx::DbfParamDialog>(wxID_OK));
    EXPECT_EQ(Panel().fileType->GetSelection(), mx::kFileDbf);
    EXPECT_EQ(frame->nFileType, mx::kFileDbf);
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), table);
    EXPECT_EQ(Dbf().dbfFieldRechts, 0);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    EXPECT_TRUE(Panel().targetPath->IsEmpty());  // the drop never types into the field

    // A file its type cannot read: the same box as from the browse button.
    const std::string bad = dir.File("kaputt.gen");
    WriteFileBytes(bad, "kein Punkt\n");
    SelectFileType(mx::kFileGenerate);
    SeenBox box;
    // This time the type fits the extension, so it is kept and the failure comes from the content.
    wxTEST_DIALOG(Drop(Panel().picture, bad), ExpectBox(box));
    EXPECT_EQ(S(box.message).rfind("Ungültige Datei !", 0), 0u) << S(box.message);
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
}

// A case gives the type selected before the drop, the file dropped and the type expected
// afterwards.
struct DropCase {
    int current;
    const char* file;
    int chosen;
};

class DropFileType : public ::testing::TestWithParam<DropCase> {
protected:
    // The extensions are looked up among the registered formats, so registration has to come
    // first. It runs before each case, hence repeating it must do no harm.
    void SetUp() override { mx::RegisterAllFormats(); }
};

TEST_P(DropFileType, KeepsTheTypeOrTakesTheOneTheExtensionNames) {
    // The function is static and judges the name alone: no frame is opened, and the paths do not
    // have to exist.
    EXPECT_EQ(MainFrame::FileTypeForDrop(GetParam().current, wxString::FromUTF8(GetParam().file)), GetParam().chosen);
}

// The current type stays when the extension is one of its own (.pkt for Generate), is known to no
// type (.txt) or is absent. Otherwise the type that the extension names wins, whatever the letter
// case. One type may have several extensions, as .gen and .lin both lead to Generate.
INSTANTIATE_TEST_SUITE_P(
    MainFrame, DropFileType,
    ::testing::Values(DropCase{mx::kFileGenerate, "/d/a.DBF", mx::kFileDbf},
                      DropCase{mx::kFileAscii, "/d/plan.dxf", mx::kFileDxf},
                      DropCase{mx::kFileAscii, "/d/karte.tif", mx::kFileTiff},
                      DropCase{mx::kFileDxf, "/d/netz.net", mx::kFileSpringNet},
                      DropCase{mx::kFileDxf, "/d/linien.lin", mx::kFileGenerate},
                      DropCase{mx::kFileGenerate, "/d/punkte.pkt", mx::kFileGenerate},
                      DropCase{mx::kFileAscii, "/d/tabelle.txt", mx::kFileAscii},   // names no type
                      DropCase{mx::kFileGrid, "/d/dem.asc", mx::kFileGrid},
                      DropCase{mx::kFileDxf, "/d/dem.ASC", mx::kFileGrid},
                      DropCase{mx::kFileDxf, "/d/punkte.gen", mx::kFileGenerate},
                      DropCase{mx::kFileDbf, "/d/ohne_endung", mx::kFileDbf}));

// A file picked under the wrong type: the box says why, and where the extension names
// another type it offers that one; yes opens the file as that type, no leaves no source.
TEST_F(MainFrameTest, AFileOfAnotherTypeIsOfferedAsTheTypeItsExtensionNames) {
    OpenFrame();
    const std::string points = dir.File("punkte.gen");
    WriteFileBytes(points, kGeneratePoints);
    SelectFileType(mx::kFileDxf);  // probed by the drawing reader: refused
    SeenBox no;
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(points), ExpectBox(no, wxID_NO));
    EXPECT_EQ(S(no.message).rfind("Ungültige Datei !", 0), 0u) << S(no.message);
    EXPECT_NE(S(no.message).find("„.gen“"), std::string::npos) << S(no.message);
    EXPECT_TRUE(no.style & wxYES_NO);
    EXPECT_EQ(Panel().fileType->GetSelection(), mx::kFileDxf);
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());

    SeenBox yes;
    wxTEST_DIALOG(Click(Panel().sourceBrowse), ExpectFile(points), ExpectBox(yes, wxID_YES));
    EXPECT_EQ(Panel().fileType->GetSelection(), mx::kFileGenerate);
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), points);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");
}

TEST(SuccessSound, IsAShortWaveThatWxWidgetsAccepts) {
    const std::string path = std::string(MX_BINARY_DIR) + "/tada.wav";
    const std::string bytes = ReadFileBytes(path);
    // 44 bytes is the size of the plain WAVE header. The fixed offsets below lie within it, and a
    // file that is not longer has no sound in it.
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    // WAVE numbers are little-endian. Going through unsigned char keeps bytes of 0x80 and above
    // from being widened as negative numbers, which would spoil the higher bits.
    const auto u32 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    // These offsets hold for a header whose data chunk follows the format chunk directly. With
    // 88200 bytes per second, for example, 66150 bytes of data would last 0.75 seconds.
    const double seconds = static_cast<double>(u32(40)) / u32(28);  // data bytes / bytes per second
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 2.0);
    wxSound sound;
    // Create loads and checks the file without playing it.
    EXPECT_TRUE(sound.Create(wxString::FromUTF8(path.c_str())));
}

}  // namespace
