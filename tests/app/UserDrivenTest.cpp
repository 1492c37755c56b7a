// The main window driven as a user drives it: under a real window manager (openbox,
// started on the test's display), with the mouse and the keyboard of the X server
// (wxUIActionSimulator, xdotool for typing), real modal dialogs and message boxes that
// take the focus and are answered by key presses. Files come in as a file manager drops
// them; GTK's own file chooser is not driven.
#include <gtest/gtest.h>
#include <shapefil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/dnd.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <proj.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/table/DbfParamDialog.h"
#include "formats/vector/ShapeParamDialog.h"
#include "app/ArchiveDialog.h"
#include "core/io/CNumber.h"
#include "tests/app/GridFolders.h"
#include "tests/app/MainFrameFixture.h"
#include "tests/support/Ntv2Writer.h"

namespace {

using namespace mx::apptest;
using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::WriteFileBytes;
using mx::test::WritePointShapefile;

// ---- the window manager ------------------------------------------------------------

// openbox on the display of the test program, for the whole program.
class WindowManager : public ::testing::Environment {
public:
    void SetUp() override {
        if (!getenv("DISPLAY")) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Its notes about menus are no test output.
            if (FILE* quiet = freopen("/dev/null", "w", stderr)) dup2(fileno(quiet), STDOUT_FILENO);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        // openbox ends at once when it is missing or another manager runs; else it stays.
        for (int i = 0; i < 20; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                missing_ = WIFEXITED(status) && WEXITSTATUS(status) == 127;
                pid_ = -1;
                break;
            }
            usleep(50 * 1000);
        }
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    static bool Missing() { return missing_; }

private:
    pid_t pid_ = -1;
    static inline bool missing_ = false;
};
const auto* const kWindowManager = ::testing::AddGlobalTestEnvironment(new WindowManager);

// ---- modal dialogs as the user meets them --------------------------------------------

// Sees every modal dialog open and close, and lets it show.
class DialogWatch : public wxModalDialogHook {
public:
    DialogWatch() { Register(); }
    ~DialogWatch() override { Unregister(); }

    std::vector<wxDialog*> open;
    std::vector<std::string> messages;  // the text of each message box shown
    int shown = 0;
    std::chrono::steady_clock::time_point openedAt;

protected:
    int Enter(wxDialog* dialog) override {
        open.push_back(dialog);
        ++shown;
        openedAt = std::chrono::steady_clock::now();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) messages.push_back(S(box->GetMessage()));
        return wxID_NONE;  // shown for real
    }
    void Exit(wxDialog* dialog) override {
        if (!open.empty() && open.back() == dialog) open.pop_back();
    }
};

// What the user does in the n-th dialog that opens.
using Answer = std::function<void(wxDialog*)>;

void PressKey(int key, int modifiers = wxMOD_NONE) {
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
}

// Types text with xdotool into the window that has the focus (any letter, "/" and "_"
// on any keyboard layout).
void Type(const std::string& text) {
    const std::string command = "xdotool type --delay 5 -- '" + text + "'";
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

void ClickOn(wxWindow* control) {
    wxUIActionSimulator sim;
    const wxPoint centre = control->GetScreenRect().GetPosition() + control->GetSize() / 2;
    sim.MouseMove(centre);
    wxYield();
    sim.MouseClick();
}

class UserDrivenTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        ASSERT_FALSE(WindowManager::Missing()) << "openbox is missing (scripts/install-deps.sh installs it)";
    }

    // The frame on the screen and active, as after a start from the menu.
    void OpenActiveFrame() {
        OpenFrame();
        frame->Raise();
        ASSERT_TRUE(Settle([&] { return frame->IsActive(); })) << "the window manager never activated the window";
    }

    // Runs the event loop until `done` holds (or `seconds` pass); the result of `done`.
    bool Settle(const std::function<bool()>& done, double seconds = 8) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            wxTheApp->Yield(true);
            if (done()) return true;
            wxMilliSleep(10);
        }
        return done();
    }

    // Does `act` (clicks, keys, a drop) and answers the dialogs it opens, in order, once
    // each has the focus. Waits until all are answered and closed.
    void Drive(const std::function<void()>& act, std::vector<Answer> answers) {
        size_t answered = 0;
        bool stuck = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // A dialog that stays open would hold the test for ever (this code runs inside
            // its modal loop): past the deadline it is closed.
            if (!watch.open.empty() && std::chrono::steady_clock::now() > deadline) {
                stuck = true;
                wxDialog* top = watch.open.back();
                if (dynamic_cast<wxMessageDialog*>(top)) PressKey(WXK_ESCAPE);
                else if (top->IsModal()) top->EndModal(wxID_CANCEL);
                return;
            }
            if (watch.open.empty() || answered >= answers.size() || watch.shown <= static_cast<int>(answered)) return;
            wxDialog* top = watch.open.back();
            // A dialog of the program is answered once it is active; a native message
            // box or folder chooser cannot tell, and gets the time the window manager needs
            // to focus it.
            const bool native = dynamic_cast<wxMessageDialog*>(top) != nullptr || dynamic_cast<wxDirDialog*>(top);
            const auto age = std::chrono::steady_clock::now() - watch.openedAt;
            if (native ? age < std::chrono::milliseconds(700) : !top->IsActive()) return;
            answers[answered++](top);
        });
        timer.Start(50);
        act();
        const bool done = Settle([&] { return answered == answers.size() && watch.open.empty(); }, 20);
        timer.Stop();
        EXPECT_TRUE(done && !stuck) << answered << " of " << answers.size() << " dialogs answered"
                                    << (stuck ? "; a dialog stayed open after its answer" : "");
        Settle([] { return false; }, 0.2);  // the focus events of the closing dialog
    }

    // A file from the file manager, dropped on the window.
    void Drop(const std::string& path) {
        auto* target = dynamic_cast<wxFileDropTarget*>(frame->GetDropTarget());
        ASSERT_NE(target, nullptr);
        wxArrayString files;
        files.Add(wxString::FromUTF8(path.c_str()));
        target->OnDropFiles(10, 10, files);
    }

    bool FocusOn(wxWindow* w) {
        return Settle([&] { return wxWindow::FindFocus() == w; }, 3);
    }

    DialogWatch watch;
};

void WriteDbfNrRwHw(const std::string& path) {
    DBFHandle dbf = DBFCreate(path.c_str());
    ASSERT_NE(dbf, nullptr);
    DBFAddField(dbf, "NR", FTInteger, 6, 0);
    DBFAddField(dbf, "RW", FTDouble, 12, 2);
    DBFAddField(dbf, "HW", FTDouble, 12, 2);
    DBFWriteIntegerAttribute(dbf, 0, 0, 17);
    DBFWriteDoubleAttribute(dbf, 0, 1, 3500000.0);
    DBFWriteDoubleAttribute(dbf, 0, 2, 5700000.0);
    DBFClose(dbf);
}

const Answer kPressEnter = [](wxDialog*) { PressKey(WXK_RETURN); };

TEST_F(UserDrivenTest, StartWithNothingChosenSaysWhatIsMissingAndGoesThere) {
    OpenActiveFrame();
    Drive([&] { ClickOn(Panel().goButton); }, {kPressEnter});
    ASSERT_EQ(watch.messages.size(), 1u);
    const std::string& said = watch.messages[0];
    for (const char* part : {"die Quell-Datei", "der Ziel-Meridianstreifen", "die Ziel-Datei"})
        EXPECT_NE(said.find(part), std::string::npos) << part << " in " << said;
    EXPECT_TRUE(FocusOn(Panel().sourceBrowse)) << "the focus is on " << wxWindow::FindFocus();
    EXPECT_TRUE(Status().empty());
    EXPECT_EQ(sounds, 0);
}

TEST_F(UserDrivenTest, ARejectedSourceClearsTheSourceItsStripAndTheTargetStrip) {
    OpenActiveFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string good = dir.File("punkte.gen"), bad = dir.File("kaputt.gen");
    WriteFileBytes(good, kGeneratePoints);
    WriteFileBytes(bad, "kein Punkt\n");
    Drive([&] { Drop(good); }, {});
    ASSERT_EQ(S(Panel().sourceStrip->GetValue()), "3");
    ChooseStrip(1);
    ASSERT_EQ(S(Panel().targetPath->GetValue()), dir.File("punkte_S4.gen"));

    Drive([&] { Drop(bad); }, {kPressEnter});
    ASSERT_EQ(watch.messages.size(), 1u);
    EXPECT_EQ(watch.messages[0].rfind("Ungültige Datei !", 0), 0u) << watch.messages[0];
    EXPECT_TRUE(Panel().sourcePath->IsEmpty());
    EXPECT_TRUE(Panel().sourceStrip->IsEmpty());
    EXPECT_EQ(Panel().targetStrip->GetCount(), 0u);
    EXPECT_TRUE(Panel().targetPath->IsEmpty());  // the name proposed for the old source

    // Start now moves nothing: it asks for a source.
    Drive([&] { ClickOn(Panel().goButton); }, {kPressEnter});
    ASSERT_EQ(watch.messages.size(), 2u);
    EXPECT_NE(watch.messages[1].find("die Quell-Datei"), std::string::npos) << watch.messages[1];
    EXPECT_FALSE(FileExists(dir.File("punkte_S4.gen")));
}

TEST_F(UserDrivenTest, TheDbaseDialogProposesTheCoordinateFieldsAndEnterTakesThem) {
    OpenActiveFrame();
    SelectFileType(mx::kFileDbf);
    const std::string table = dir.File("brunnen.dbf");
    WriteDbfNrRwHw(table);
    std::string rechts, hoch;
    Drive([&] { Drop(table); }, {[&](wxDialog* d) {
              auto* dialog = dynamic_cast<mx::DbfParamDialog*>(d);
              ASSERT_NE(dialog, nullptr);
              rechts = S(dialog->RechtsChoice()->GetStringSelection());
              hoch = S(dialog->HochChoice()->GetStringSelection());
              PressKey(WXK_RETURN);
          }});
    EXPECT_EQ(rechts, "RW");
    EXPECT_EQ(hoch, "HW");
    EXPECT_EQ(Dbf().dbfFieldRechts, 1);  // among NR, RW, HW
    EXPECT_EQ(Dbf().dbfFieldHoch, 2);
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), table);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");  // the strip of RW, not of NR
}

TEST_F(UserDrivenTest, EnterInTheShapefileDialogPressesOkAndEscapeCancels) {
    OpenActiveFrame();
    SelectFileType(mx::kFileShape);
    const std::string shp = dir.File("flur.shp");
    WritePointShapefile(shp, {{3500000.0, 5700000.0}});
    WriteDbfNrRwHw(dir.File("flur.dbf"));
    bool tickedBefore = false, focusOnOk = false;
    Shape().bCopyDbf = false;
    Drive([&] { Drop(shp); }, {[&](wxDialog* d) {
              auto* dialog = dynamic_cast<mx::ShapeParamDialog*>(d);
              ASSERT_NE(dialog, nullptr);
              tickedBefore = dialog->CopyDbfBox()->GetValue();
              focusOnOk = wxWindow::FindFocus() == dialog->FindWindow(wxID_OK);
              PressKey(WXK_RETURN);
          }});
    EXPECT_TRUE(tickedBefore);
    EXPECT_TRUE(focusOnOk);
    EXPECT_TRUE(Shape().bCopyDbf);  // Enter did not untick "dbf kopieren"
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), shp);
    EXPECT_EQ(S(Panel().sourceStrip->GetValue()), "3");

    // Escape is "Abbrechen": the other file is not taken, the job stays.
    const std::string other = dir.File("andere.shp");
    WritePointShapefile(other, {{3600000.0, 5700000.0}});
    WriteDbfNrRwHw(dir.File("andere.dbf"));
    Drive([&] { Drop(other); }, {[](wxDialog*) { PressKey(WXK_ESCAPE); }});
    EXPECT_EQ(S(Panel().sourcePath->GetValue()), shp);
    EXPECT_TRUE(Shape().bCopyDbf);
}

TEST_F(UserDrivenTest, AnExistingTypedTargetIsReplacedOnlyAfterTheQuestion) {
    OpenActiveFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("punkte.gen"), target = dir.File("alt.gen");
    WriteFileBytes(source, kGeneratePoints);
    WriteFileBytes(target, "wichtig\n");
    Drive([&] { Drop(source); }, {});
    ChooseStrip(1);
    // The user types the name of an existing file over the proposal.
    ClickOn(Panel().targetPath);
    ASSERT_TRUE(FocusOn(Panel().targetPath));
    PressKey('A', wxMOD_CONTROL);
    Type(target);
    ASSERT_TRUE(Settle([&] { return S(Panel().targetPath->GetValue()) == target; }))
        << S(Panel().targetPath->GetValue());

    // Enter answers "Nicht ersetzen": nothing is written, the focus is on the target.
    Drive([&] { ClickOn(Panel().goButton); }, {kPressEnter});
    ASSERT_EQ(watch.messages.size(), 1u);
    EXPECT_NE(watch.messages[0].find("existiert bereits"), std::string::npos) << watch.messages[0];
    EXPECT_EQ(ReadFileBytes(target), "wichtig\n");
    EXPECT_TRUE(FocusOn(Panel().targetPath));
    EXPECT_EQ(sounds, 0);

    // Alt+E is "Ersetzen".
    Drive([&] { ClickOn(Panel().goButton); }, {[](wxDialog*) { PressKey('E', wxMOD_ALT); }});
    EXPECT_EQ(watch.messages.size(), 2u);
    EXPECT_TRUE(Settle([&] { return S(Status()) == "Transformation abgeschlossen (2 Punkte)."; }, 5)) << S(Status());
    EXPECT_NE(ReadFileBytes(target), "wichtig\n");
    EXPECT_EQ(sounds, 1);
}

}  // namespace

namespace {

// A folder dropped on the main window opens the window for an archive; the user types
// the output folder, chooses UTM 32, clicks Start and, once the list is complete, Schließen.
TEST_F(UserDrivenTest, AFolderDroppedOnTheWindowIsMovedAsAnArchive) {
    OpenActiveFrame();
    const std::string archive = dir.File("archiv");
    std::filesystem::path samples;
    for (std::filesystem::path p = std::filesystem::absolute(MX_TEST_DATA_DIR); !p.empty() && p != p.root_path();
         p = p.parent_path())
        if (std::filesystem::is_directory(p / "samples" / "strip3")) samples = p / "samples" / "strip3";
    ASSERT_FALSE(samples.empty());
    std::filesystem::create_directories(archive + "/projekt1");
    for (const auto& e : std::filesystem::directory_iterator(samples))
        std::filesystem::copy_file(e.path(), archive + "/projekt1/" + e.path().filename().string());
    const std::string out = dir.File("utm");
    size_t jobs = 0;
    bool ended = false;
    Drive([&] { Drop(archive); },
          {[&](wxDialog* d) {
              auto* dialog = dynamic_cast<ArchiveDialog*>(d);
              ASSERT_NE(dialog, nullptr);
              ClickOn(dialog->FolderField());
              if (!FocusOn(dialog->FolderField())) return;
              Type(out);
              ASSERT_TRUE(dialog->ChooseTarget("UTM 32 (ETRS89)"));
              ClickOn(dialog->StartButton());
              ended = Settle([&] { return !dialog->Plan().jobs.empty() && !dialog->Running(); }, 60);
              Settle([] { return false; }, 0.2);
              jobs = dialog->Plan().jobs.size();
              ClickOn(dialog->CloseButton());
          }});
    EXPECT_TRUE(ended);
    EXPECT_EQ(jobs, 14u);
    EXPECT_TRUE(std::filesystem::exists(out + "/projekt1/modell.str"));
    EXPECT_TRUE(std::filesystem::exists(out + "/projekt1/karte.tfw"));
    EXPECT_TRUE(std::filesystem::exists(out + "/meridiax-report.csv"));
}

}  // namespace

namespace {

// What the grid button's menu showed when it opened: the label and tick of each entry.
struct SeenMenu {
    std::vector<std::string> labels;
    std::vector<bool> ticked;
};

class GridMenuTest : public UserDrivenTest {
protected:
    // Opens the grid button's menu with a right click, as the user does, and picks entry
    // `entry` (1 = the first) with the arrow keys and Enter; `answers` answer the dialogs
    // it opens. What the menu showed comes back.
    SeenMenu PickFromGridMenu(int entry, std::vector<Answer> answers, bool byKeyboard = false) {
        SeenMenu seen;
        bool open = false, picked = false;
        std::chrono::steady_clock::time_point openedAt;
        auto onOpen = [&](wxMenuEvent& e) {
            if (wxMenu* menu = e.GetMenu(); menu && !open) {
                for (wxMenuItem* item : menu->GetMenuItems()) {
                    seen.labels.push_back(S(item->GetItemLabelText()));
                    seen.ticked.push_back(item->IsCheckable() && item->IsChecked());
                }
                open = true;
                openedAt = std::chrono::steady_clock::now();
            }
            e.Skip();
        };
        Panel().Bind(wxEVT_MENU_OPEN, onOpen);
        wxTimer keys;
        keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // The menu takes the keyboard once the window manager has drawn it.
            if (picked || !open || std::chrono::steady_clock::now() - openedAt < std::chrono::milliseconds(400)) return;
            picked = true;
            for (int i = 0; i < entry; ++i) PressKey(WXK_DOWN);
            PressKey(WXK_RETURN);
        });
        keys.Start(50);
        Drive(
            [&] {
                if (byKeyboard) {  // the menu key of GTK: Shift+F10 on the focused button
                    Panel().gridFile->SetFocus();
                    ASSERT_TRUE(FocusOn(Panel().gridFile));
                    PressKey(WXK_F10, wxMOD_SHIFT);
                } else {
                    wxUIActionSimulator sim;
                    const wxRect r = Panel().gridFile->GetScreenRect();
                    sim.MouseMove(r.GetPosition() + r.GetSize() / 2);
                    wxYield();
                    sim.MouseClick(wxMOUSE_BTN_RIGHT);
                }
                Settle([&] { return picked; });
            },
            std::move(answers));
        keys.Stop();
        Panel().Unbind(wxEVT_MENU_OPEN, onOpen);
        EXPECT_TRUE(open) << "the right click opened no menu";
        EXPECT_TRUE(picked);
        return seen;
    }

    // Moves `source` (strip 3) to UTM 32 with the window's controls; the status it ends with.
    std::string RunToUtm32(const std::string& source) {
        Drive([&] { Drop(source); }, {});
        ChooseStrip(2);  // UTM 32 (ETRS89)
        Panel().zonePrefix->SetValue(false);
        std::filesystem::remove(S(Panel().targetPath->GetValue()));
        ClickOn(Panel().goButton);
        Settle([&] { return S(Status()).rfind("Transformation abgeschlossen", 0) == 0; }, 20);
        return S(Status());
    }
};

// The folder of the user's grids chosen through the grid button's menu is kept and looked
// in first: its state grid moves the file, as PROJ does over the same grid. "Automatisch"
// goes back to the installed grids alone. The menu opens with a right click and with the
// menu key (Shift+F10), ticks what holds, the button and its tooltip say it, and the
// tooltip tells how to open the menu.
TEST_F(GridMenuTest, AFolderChosenThroughTheMenuIsKeptAndUsedAndAutomaticGoesBack) {
    const InstalledAndOwnGrids grids(dir);
    const std::string &installed = grids.installed, &own = grids.own;
    double x, y;
    InGk(kStrip3, 9.0, 48.7, x, y);
    const std::string source = dir.File("bw.gen");
    WriteFileBytes(source, mx::FormatC("1 %.3f %.3f\nEND\n", x, y));
    auto movedBy = [&](const std::string& grid) { return OffProj(dir.File("bw_UTM32.gen"), kStrip3, grid, 32, x, y); };

    OpenActiveFrame();
    SelectFileType(mx::kFileGenerate);
    EXPECT_NE(S(Panel().gridFile->GetToolTipText()).find("Rechtsklick (oder Umschalt+F10)"), std::string::npos);
    const Answer typeTheFolder = [&](wxDialog*) {
        // A "/" typed into GTK's chooser opens its location field; the rest goes there.
        Type("/");
        Settle([] { return false; }, 0.5);
        Type(own.substr(1));
        Settle([] { return false; }, 0.5);
        PressKey(WXK_RETURN);
    };
    SeenMenu menu = PickFromGridMenu(2, {typeTheFolder});
    EXPECT_EQ(menu.labels, (std::vector<std::string>{"Gitterdatei wählen…", "Gitterordner wählen…",
                                                     "Automatisch (installierte Gitter)"}));
    EXPECT_EQ(menu.ticked, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(frame->GridFolder(), own);
    EXPECT_EQ(S(Panel().gridFile->GetLabel()), "Gitter: automatisch (Ordner eigene)");
    EXPECT_NE(S(Panel().gridFile->GetToolTipText()).find(own), std::string::npos);

    // Kept for the next start, and looked in first.
    DestroyFrame();
    EXPECT_EQ(S(Store()->Read("/MainFrame/sGridDir", wxString())), own);
    OpenActiveFrame();
    EXPECT_EQ(frame->GridFolder(), own);
    EXPECT_EQ(RunToUtm32(source), "Transformation abgeschlossen (1 Punkt). Gitter: BWTA2017.gsb");
    EXPECT_LT(movedBy(own + "/BWTA2017.gsb"), 0.0011);

    menu = PickFromGridMenu(3, {}, true);
    EXPECT_EQ(menu.ticked, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(frame->GridFolder(), "");
    EXPECT_EQ(frame->GridFile(), "");
    EXPECT_EQ(S(Panel().gridFile->GetLabel()), "Gitter: automatisch");
    EXPECT_EQ(RunToUtm32(source), "Transformation abgeschlossen (1 Punkt). Gitter: BETA2007.gsb");
    EXPECT_LT(movedBy(installed + "/BETA2007.gsb"), 0.0011);
    DestroyFrame();
    EXPECT_EQ(S(Store()->Read("/MainFrame/sGridDir", wxString("?"))), "");
}

}  // namespace
