// Takes the pictures of docs/: the main window with a job, each dialog, the progress
// window and the message boxes, as a user sees them under a window manager. Run by
// scripts/screenshot.sh (make screenshot) on a virtual display with openbox:
//   mx_screenshots <output folder> <samples folder>
// Each picture is the active window with its frame (ImageMagick's import, xdotool).
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/AboutDialog.h"
#include "app/ArchiveDialog.h"
#include "app/MainFrame.h"
#include "app/MainPanel.h"
#include "core/run/Formats.h"
#include "formats/FormatDialogs.h"
#include "formats/table/AsciiParamDialog.h"
#include "formats/table/DbfParamDialog.h"
#include "formats/vector/ShapeParamDialog.h"
#include "formats/vector/SpringParamDialog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Remembers the modal dialog that is open, and lets it show.
class OpenDialogs : public wxModalDialogHook {
public:
    wxDialog* top = nullptr;
    Clock::time_point since;

protected:
    int Enter(wxDialog* dialog) override {
        top = dialog;
        since = Clock::now();
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { top = nullptr; }
};

class ScreenshotApp : public wxApp {
public:
    bool OnInit() override {
        if (argc < 3) {
            std::fprintf(stderr, "usage: mx_screenshots <output folder> <samples folder>\n");
            return false;
        }
        out_ = argv[1];
        samples_ = argv[2];
        // A store of its own: the pictures show a first start.
        configFile_ = wxFileName::CreateTempFileName("meridiax-shots");
        delete wxConfigBase::Set(new wxFileConfig("meridiax-shots", wxEmptyString, configFile_, wxEmptyString,
                                                  wxCONFIG_USE_LOCAL_FILE));
        mx::RegisterAllFormats();
        mx::RegisterFormatDialogs();
        hook_.Register();
        frame_ = new MainFrame(nullptr, "Meridiax", wxPoint(50, 50), wxSize(377, 202));
        frame_->SetSoundPlayer([] {});
        frame_->Show();
        CallAfter([this] { TakeAll(); });
        return true;
    }
    int OnExit() override {
        hook_.Unregister();
        delete wxConfigBase::Set(nullptr);
        wxRemoveFile(configFile_);
        return failures_ ? 1 : 0;
    }

private:
    wxString Sample(const char* name) const { return samples_ + "/strip3/" + name; }
    std::string File(const wxString& path) const { return std::string(path.fn_str()); }

    void Wait(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            Yield(true);
            wxMilliSleep(10);
        }
    }

    // The active window, frame included, as a PNG.
    void Capture(const char* name) {
        const wxString path = out_ + "/" + name;
        const wxString command =
            "sh -c 'import -frame -window \"$(xdotool getactivewindow)\" \"" + path + "\"'";
        if (wxExecute(command, wxEXEC_SYNC | wxEXEC_NOEVENTS) != 0) {
            std::fprintf(stderr, "mx_screenshots: %s could not be taken\n", name);
            ++failures_;
            return;
        }
        std::printf("screenshot: %s\n", static_cast<const char*>(path.utf8_str()));
    }

    // Opens a modal dialog or message box with `open`, takes its picture once it is on
    // the screen, and closes it (Escape for a message box, Abbrechen for a dialog).
    void CaptureModal(const char* name, const std::function<void()>& open) {
        bool taken = false;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!hook_.top || Clock::now() - hook_.since < std::chrono::milliseconds(900)) return;
            wxDialog* dialog = hook_.top;
            if (!taken) {
                taken = true;
                Capture(name);
            }
            if (dynamic_cast<wxMessageDialog*>(dialog)) {
                wxUIActionSimulator().Char(WXK_ESCAPE);
            } else if (dialog->IsModal()) {
                dialog->EndModal(wxID_CANCEL);
            }
        });
        timer.Start(100);
        open();
        timer.Stop();
        if (!taken) {
            std::fprintf(stderr, "mx_screenshots: %s did not open\n", name);
            ++failures_;
        }
        Wait(300);
    }

    void Click(wxWindow* button) {
        wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
        ev.SetEventObject(button);
        button->ProcessWindowEvent(ev);
    }
    void SelectType(int type) {
        MainPanel& p = *frame_->GetPanel();
        p.fileType->SetSelection(type);
        wxCommandEvent ev(wxEVT_RADIOBOX, ID_FILE_TYPE);
        ev.SetEventObject(p.fileType);
        ev.SetInt(type);
        p.fileType->ProcessWindowEvent(ev);
    }
    void ChooseStrip(int entry) {
        MainPanel& p = *frame_->GetPanel();
        p.targetStrip->SetSelection(entry);
        wxCommandEvent ev(wxEVT_CHOICE, ID_TARGET_STRIP);
        ev.SetEventObject(p.targetStrip);
        ev.SetInt(entry);
        p.targetStrip->ProcessWindowEvent(ev);
    }

    void TakeAll() {
        MainPanel& panel = *frame_->GetPanel();
        frame_->Raise();
        Wait(1000);

        // Start with nothing chosen: the program says what is missing.
        CaptureModal("meldung-start.png", [&] { Click(panel.goButton); });

        // The main window with a drawing chosen and strip 4: the target is proposed.
        SelectType(mx::kFileDxf);
        frame_->ChooseSource(Sample("plan.dxf"));
        ChooseStrip(1);
        Wait(800);
        Capture("screenshot.png");

        // An existing target: the question before it is replaced.
        panel.targetPath->SetValue(samples_ + "/strip4/plan_S4.dxf");
        CaptureModal("frage-ersetzen.png", [&] { Click(panel.goButton); });

        // The dialogs of the formats.
        mx::AsciiSettings ascii;
        ascii.icSep = 59;
        ascii.icDez = 46;
        ascii.rFrom = 2;
        ascii.hFrom = 3;
        ascii.lFrom = 2;
        ascii.bRememberAscii = true;
        CaptureModal("dialog-ascii.png",
                     [&] { mx::AskAsciiParametersDialog(frame_, File(Sample("punkte.csv")), ascii); });
        int rechts = -1, hoch = -1;
        CaptureModal("dialog-dbf.png",
                     [&] { mx::AskDbfParametersDialog(frame_, File(Sample("brunnen.dbf")), rechts, hoch); });
        bool copyDbf = true;
        CaptureModal("dialog-shape.png",
                     [&] { mx::ShowShapeParamsDialog(frame_, File(Sample("flurstuecke.shp")), copyDbf); });
        bool copy3d = true, copyDim = true, transformStr = true;
        CaptureModal("dialog-spring.png", [&] {
            mx::ShowSpringParamsDialog(frame_, File(Sample("modell.net")), copy3d, copyDim, transformStr);
        });
        CaptureModal("about.png", [&] {
            AboutDialog about(frame_);
            about.ShowModal();
        });

        // A source the file type cannot read: the error box.
        SelectType(mx::kFileGenerate);
        CaptureModal("fehler-quelle.png", [&] { frame_->ChooseSource(Sample("plan.dxf")); });

        // The progress window of a run.
        frame_->StartProgress("ARC/INFO-GENERATE-Datei (Punkte)", "Transformation...", 100);
        frame_->UpdateProgress(40);
        Wait(1200);
        frame_->UpdateProgress(41);
        Wait(400);
        Capture("fortschritt.png");
        frame_->EndProgress();

        // The window for an archive after a batch to UTM 32 into a folder of its own.
        {
            ArchiveDialog archive(frame_);
            archive.Show();
            archive.AddSources({File(samples_ + "/strip3")});
            archive.ChooseTarget("UTM 32 (ETRS89)");
            archive.SetOutputFolder(samples_ + "/UTM32");
            if (archive.StartBatch()) {
                const auto end = Clock::now() + std::chrono::seconds(60);
                while (archive.Running() && Clock::now() < end) Wait(50);
                Wait(500);
                archive.Raise();
                Wait(500);
                Capture("archiv.png");
            } else {
                std::fprintf(stderr, "mx_screenshots: the archive window did not start\n");
                ++failures_;
            }
        }

        frame_->Close(true);
    }

    wxString out_, samples_, configFile_;
    OpenDialogs hook_;
    MainFrame* frame_ = nullptr;
    int failures_ = 0;
};

}  // namespace

wxIMPLEMENT_APP(ScreenshotApp);
