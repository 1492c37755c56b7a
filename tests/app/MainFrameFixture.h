// The main window under test: a real frame on the (virtual) display, its modal dialogs
// answered through wx/testing.h, settings in the temporary store of the GUI test program.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/MainFrame.h"
#include "app/MainPanel.h"
#include "core/run/Formats.h"
#include "formats/table/AsciiTable.h"
#include "formats/table/DbfTable.h"
#include "formats/vector/Shape.h"
#include "tests/support/TestSupport.h"

namespace mx::apptest {

// Answers a message box with OK and remembers what it said.
struct SeenBox {
    wxString message, caption;
    long style = 0;
    int count = 0;
};
class ExpectBox : public wxExpectModalBase<wxMessageDialog> {
public:
    explicit ExpectBox(SeenBox& seen, int answer = wxID_OK) : seen_(&seen), answer_(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override {
        seen_->message = dlg->GetMessage();
        seen_->caption = dlg->GetTitle();
        seen_->style = dlg->GetMessageDialogStyle();
        ++seen_->count;
        return answer_;
    }

private:
    SeenBox* seen_;
    int answer_;
};

// Gives a file dialog a path and answers OK. GTK's file chooser takes a path over only
// while it processes its events, so the answer waits until the dialog reports it.
inline int AnswerFileDialog(wxFileDialog* dlg, const wxString& path) {
    dlg->SetPath(path);
    for (int i = 0; i < 500 && dlg->GetPath() != path; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    return dlg->GetPath() == path ? wxID_OK : wxID_CANCEL;
}

// Answers a file dialog with a path (AnswerFileDialog).
class ExpectFile : public wxExpectModalBase<wxFileDialog> {
public:
    explicit ExpectFile(const std::string& path) : path_(wxString::FromUTF8(path.c_str())) {}

protected:
    int OnInvoked(wxFileDialog* dlg) const override { return AnswerFileDialog(dlg, path_); }

private:
    wxString path_;
};

inline std::string S(const wxString& s) { return std::string(s.utf8_str()); }

inline const char* const kSamePath = "Wählen Sie für das Ziel einen von der Quelle abweichenden Datei-Bezeichner !";

// Points in strip 3: the first one is 3500000/5700000, whose strip-4 coordinates are known.
inline const char* const kGeneratePoints = "1 3500000.00 5700000.00\n2 3567890.12 5678901.23\nEND\n";

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        mx::RegisterAllFormats();
        Store()->DeleteGroup("/MainFrame");
        Store()->DeleteGroup("/Controls");
        Store()->SetPath("/");
    }
    void TearDown() override { DestroyFrame(); }

    static wxConfigBase* Store() { return wxConfigBase::Get(); }

    MainFrame* OpenFrame() {
        frame = new MainFrame(nullptr, "Meridiax", wxPoint(50, 50), wxSize(377, 202));
        frame->SetSoundPlayer([this] { ++sounds; });
        frame->Show();
        wxYield();
        return frame;
    }
    void DestroyFrame() {
        delete frame;
        frame = nullptr;
    }
    MainPanel& Panel() { return *frame->GetPanel(); }
    // The parameters the frame keeps for the dBase, ASCII and shapefile types.
    mx::DbfParams& Dbf() { return frame->params[mx::kFileDbf].Edit<mx::DbfParams>(); }
    mx::AsciiSettings& Ascii() { return frame->params[mx::kFileAscii].Edit<mx::AsciiSettings>(); }
    mx::ShapeParams& Shape() { return frame->params[mx::kFileShape].Edit<mx::ShapeParams>(); }
    // A client size as the frame applies it: never smaller than the controls need.
    wxSize Fitted(int w, int h) {
        const wxSize need = Panel().GetMinSize();
        return wxSize(std::max(w, need.x), std::max(h, need.y));
    }
    wxString Status() { return frame->GetStatusBar()->GetStatusText(0); }
    std::vector<std::string> Choices() {
        std::vector<std::string> out;
        for (const wxString& s : Panel().targetStrip->GetStrings()) out.push_back(S(s));
        return out;
    }
    // User actions, delivered to the controls so that they go through the event table.
    void SelectFileType(int type) {
        Panel().fileType->SetSelection(type);
        wxCommandEvent ev(wxEVT_RADIOBOX, ID_FILE_TYPE);
        ev.SetEventObject(Panel().fileType);
        ev.SetInt(type);
        Panel().fileType->ProcessWindowEvent(ev);
    }
    void Click(wxWindow* button) {
        wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
        ev.SetEventObject(button);
        button->ProcessWindowEvent(ev);
    }
    void Go() { Click(Panel().goButton); }
    // The user picks an entry of the target-strip choice.
    void ChooseStrip(int entry) {
        Panel().targetStrip->SetSelection(entry);
        wxCommandEvent ev(wxEVT_CHOICE, ID_TARGET_STRIP);
        ev.SetEventObject(Panel().targetStrip);
        ev.SetInt(entry);
        Panel().targetStrip->ProcessWindowEvent(ev);
    }
    // A job ready to run: paths, source strip, target strip entry.
    void PrepareJob(const std::string& source, const std::string& target, const wxString& strip, int targetEntry) {
        Panel().sourcePath->SetValue(wxString::FromUTF8(source.c_str()));
        Panel().targetPath->SetValue(wxString::FromUTF8(target.c_str()));
        frame->FillStripChoices(3, Panel().sourcePath->GetValue());
        Panel().sourceStrip->SetValue(strip);
        Panel().targetStrip->SetSelection(targetEntry);
    }

    MainFrame* frame = nullptr;
    int sounds = 0;
    mx::test::TempDir dir;
};

}  // namespace mx::apptest
