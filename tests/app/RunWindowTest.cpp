// The main window during a run: the run goes on its own thread, the window's thread keeps
// one progress window for the whole run, the rest of the window stays disabled, and
// "Abbrechen" reaches the run whatever it is doing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dnd.h>
#include <wx/progdlg.h>
#include <wx/testing.h>

#include <shapefil.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/MainFrame.h"
#include "tests/app/MainFrameFixture.h"
#include "tests/support/TestSupport.h"

namespace mx::apptest {
namespace {

using mx::test::FileExists;
using mx::test::ReadFileBytes;
using mx::test::WriteFileBytes;

class RunWindowTest : public MainFrameTest {};

// What the progress window showed each time it was told of a position.
struct Seen {
    int window;  // 1 for the first window seen, 2 for a second one, ...
    std::string title, message;
    int range;
    bool mainWindowEnabled;
};

void PressCancel(wxProgressDialog& w) {
    wxWindow* button = w.FindWindow(wxID_CANCEL);
    ASSERT_NE(button, nullptr);
    wxCommandEvent ev(wxEVT_BUTTON, wxID_CANCEL);
    ev.SetEventObject(button);
    button->ProcessWindowEvent(ev);
}

TEST_F(RunWindowTest, ARunOfSeveralPhasesHasOneProgressWindowAndTheMainWindowWaits) {
    OpenFrame();
    SelectFileType(mx::kFileAscii);
    const std::string source = dir.File("punkte.txt"), target = dir.File("ziel.txt");
    // A header line (its own phase: copied), then the points (the transformation's phase).
    std::string table = "Rechts;Hoch\n";
    const long points = 300000;
    for (long i = 0; i < points; ++i) table += std::to_string(3500000 + i % 1000) + ".00;5700000.00\n";
    WriteFileBytes(source, table);
    mx::AsciiSettings& a = Ascii();
    a.icSep = ';';
    a.icDez = '.';
    a.rFrom = 1;
    a.hFrom = 2;
    a.lFrom = 2;
    PrepareJob(source, target, "3", 1);
    std::vector<Seen> seen;
    int windows = 0;
    bool dropTaken = false;
    frame->SetProgressObserver([&](wxProgressDialog& w) {
        // A file dropped on the waiting window is not taken.
        auto* drop = dynamic_cast<wxFileDropTarget*>(Panel().sourcePath->GetDropTarget());
        wxArrayString files;
        files.Add(wxString::FromUTF8(dir.File("andere.txt").c_str()));
        if (drop && drop->OnDropFiles(5, 5, files)) dropTaken = true;
        // A window is marked when it is first seen (a new one may have the address of
        // one deleted before it).
        if (w.GetName() != "seen") {
            w.SetName("seen");
            ++windows;
        }
        seen.push_back(Seen{windows, S(w.GetTitle()), S(w.GetMessage()), w.GetRange(), frame->IsEnabled()});
    });
    const auto start = std::chrono::steady_clock::now();
    Go();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frame->SetProgressObserver(nullptr);

    EXPECT_EQ(S(Status()), "Transformation abgeschlossen (300.000 Punkte).");
    ASSERT_GE(seen.size(), 2u);
    // Each phase shows its first position at once and its last when it ends; in between
    // the window hears of a position at most ten times a second.
    EXPECT_LE(seen.size(), static_cast<size_t>(seconds * 10) + 5) << seconds << " s";
    EXPECT_EQ(seen.front().message, "Zu ignorierende Zeilen kopieren...");
    EXPECT_EQ(seen.back().message, "Transformation...");
    EXPECT_EQ(seen.back().range, static_cast<int>(mx::ProgressScale::ForTotal(points + 1).range));
    for (const Seen& s : seen) {
        EXPECT_EQ(s.window, 1) << "a window of its own for the phase \"" << s.message << "\"";
        EXPECT_EQ(s.title, "ASCII-Tabelle");
        EXPECT_FALSE(s.mainWindowEnabled);
    }
    EXPECT_FALSE(dropTaken);
    EXPECT_EQ(frame->GetProgressWindow(), nullptr);
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_TRUE(FileExists(target));
}

// A run waiting for the lock of its folder (another run puts its files there) shows a
// window whose "Abbrechen" ends the wait: the earlier target stays as it was.
TEST_F(RunWindowTest, AbbrechenEndsAWaitForTheLockOfTheFolder) {
    OpenFrame();
    SelectFileType(mx::kFileGenerate);
    const std::string source = dir.File("p.gen"), target = dir.File("ziel.gen");
    WriteFileBytes(source, kGeneratePoints);
    WriteFileBytes(target, "ein altes Ergebnis\n");
    const int held = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    // Should no window offer "Abbrechen", the lock goes after a while and the run ends as
    // a success: the test fails instead of waiting for ever.
    std::promise<void> testDone;
    std::thread releaser([&held, done = testDone.get_future()] {
        done.wait_for(std::chrono::seconds(20));
        close(held);
    });
    PrepareJob(source, target, "3", 1);
    std::string message;
    bool pressed = false, mainWindowEnabled = true;
    frame->SetProgressObserver([&](wxProgressDialog& w) {
        if (pressed) return;
        message = S(w.GetMessage());
        mainWindowEnabled = frame->IsEnabled();
        PressCancel(w);
        pressed = true;
    });
    SeenBox question;  // the user agrees to replace the earlier result
    wxTEST_DIALOG(Go(), ExpectBox(question, wxID_YES));
    frame->SetProgressObserver(nullptr);
    testDone.set_value();
    releaser.join();

    ASSERT_TRUE(pressed) << "no progress window during the wait";
    EXPECT_EQ(message, "Bitte warten...");
    EXPECT_FALSE(mainWindowEnabled);
    EXPECT_EQ(S(Status()), "Transformation abgebrochen.");
    EXPECT_EQ(ReadFileBytes(target), "ein altes Ergebnis\n");
    EXPECT_TRUE(mx::test::StagedFilesIn(dir.Path()).empty());
    EXPECT_EQ(frame->GetProgressWindow(), nullptr);
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_EQ(sounds, 0);
}

// A warning of the run (a companion that could not be copied) needs no answer: the run
// goes on, and the box shows once the progress window is closed and the window usable.
TEST_F(RunWindowTest, AWarningOfTheRunIsShownWhenTheRunIsOver) {
    OpenFrame();
    SelectFileType(mx::kFileShape);
    const std::string shp = dir.File("brunnen.shp"), target = dir.File("ziel.shp");
    mx::test::WritePointShapefile(shp, {{3500000.0, 5700000.0}});
    DBFHandle dbf = DBFCreate(dir.File("brunnen.dbf").c_str());
    ASSERT_NE(dbf, nullptr);
    DBFAddField(dbf, "NAME", FTString, 10, 0);
    DBFWriteStringAttribute(dbf, 0, 0, "Brunnen");
    DBFClose(dbf);
    // A code page too large for the disk (a limit on the size of files written): its copy
    // fails, the small files before it do not.
    WriteFileBytes(dir.File("brunnen.cpg"), std::string(1 << 20, ' '));
    Shape().bCopyDbf = true;
    PrepareJob(shp, target, "3", 1);

    struct Shown {
        wxString message;
        bool progressOpen = true, mainWindowEnabled = false;
    } shown;
    class ExpectWarning : public wxExpectModalBase<wxMessageDialog> {
    public:
        ExpectWarning(Shown& shown, MainFrame& frame) : shown_(&shown), frame_(&frame) {}

    protected:
        int OnInvoked(wxMessageDialog* dlg) const override {
            shown_->message = dlg->GetMessage();
            shown_->progressOpen = frame_->GetProgressWindow() != nullptr;
            shown_->mainWindowEnabled = frame_->IsEnabled();
            return wxID_OK;
        }

    private:
        Shown* shown_;
        MainFrame* frame_;
    };
    {
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 256 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        wxTEST_DIALOG(Go(), ExpectWarning(shown, *frame));
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
    }

    EXPECT_EQ(S(shown.message), "Codepage-Datei konnte nicht kopiert werden !");
    EXPECT_FALSE(shown.progressOpen);
    EXPECT_TRUE(shown.mainWindowEnabled);
    EXPECT_EQ(S(Status()).rfind("Transformation abgeschlossen", 0), 0u) << S(Status());
    EXPECT_TRUE(FileExists(target));
    EXPECT_TRUE(FileExists(dir.File("ziel.dbf")));
}

}  // namespace
}  // namespace mx::apptest
