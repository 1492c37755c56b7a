// The desktop program after a DXF run that left values of the source strip: the run is
// reported as done, and a warning box says how many values stayed and where.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <string>

#include "app/MainFrame.h"
#include "app/MainPanel.h"
#include "core/run/Formats.h"
#include "tests/support/TestSupport.h"

namespace {

using mx::test::TempDir;
using mx::test::WriteFileBytes;

// Holds copies of what the warning box showed, so the test can check them after the dialog itself
// is gone.
struct SeenBox {
    std::string message, caption;
    long style = 0;
};

// wxTEST_DIALOG takes this as the answer to the next modal message box. OnInvoked is const, so the
// findings go out through a pointer, and the SeenBox must outlive this object.
class ExpectBox : public wxExpectModalBase<wxMessageDialog> {
public:
    explicit ExpectBox(SeenBox& seen) : seen_(&seen) {}

protected:
    // Runs in place of the modal loop; returning wxID_OK lets the transformation handler go on as
    // if the user had pressed OK.
    int OnInvoked(wxMessageDialog* dlg) const override {
        seen_->message = std::string(dlg->GetMessage().utf8_str());
        seen_->caption = std::string(dlg->GetTitle().utf8_str());
        seen_->style = dlg->GetMessageDialogStyle();
        return wxID_OK;
    }

private:
    SeenBox* seen_;
};

TEST(DxfWarningBox, FollowsARunThatLeftValuesOfTheSourceStrip) {
    mx::RegisterAllFormats();
    // Settings kept from an earlier run would otherwise be able to change the frame's starting
    // state.
    wxConfigBase::Get()->DeleteGroup("/MainFrame");
    TempDir dir;
    const std::string source = dir.File("plan.dxf"), target = dir.File("neu.dxf");
    // One point moves; the second X has its Y only in the next entity.
    WriteFileBytes(source,
                   "  0\r\nPOINT\r\n 10\r\n3512345.5\r\n 20\r\n5612345.5\r\n"
                   "  0\r\nLINE\r\n 10\r\n3512400.0\r\n  0\r\nLINE\r\n 20\r\n5612400.0\r\n  0\r\nEOF\r\n");

    MainFrame* frame = new MainFrame(nullptr, "Meridiax", wxPoint(50, 50), wxSize(377, 202));
    int sounds = 0;
    // The counter is captured by reference, so the frame must be deleted before it goes out of
    // scope.
    frame->SetSoundPlayer([&sounds] { ++sounds; });
    frame->Show();
    wxYield();
    MainPanel& panel = *frame->GetPanel();
    panel.fileType->SetSelection(mx::kFileDxf);
    // SetSelection sends no event, so the handlers for a changed file type only run through this
    // one.
    wxCommandEvent typeEvent(wxEVT_RADIOBOX, panel.fileType->GetId());
    typeEvent.SetEventObject(panel.fileType);
    typeEvent.SetInt(mx::kFileDxf);
    panel.fileType->ProcessWindowEvent(typeEvent);
    panel.sourcePath->SetValue(wxString::FromUTF8(source.c_str()));
    panel.targetPath->SetValue(wxString::FromUTF8(target.c_str()));
    frame->FillStripChoices(3, panel.sourcePath->GetValue());
    panel.sourceStrip->SetValue("3");
    panel.targetStrip->SetSelection(1);  // strip 4

    SeenBox box;
    wxCommandEvent go(wxEVT_BUTTON, panel.goButton->GetId());
    go.SetEventObject(panel.goButton);
    wxTEST_DIALOG(panel.goButton->ProcessWindowEvent(go), ExpectBox(box));
    EXPECT_EQ(box.caption, "Warnung");
    EXPECT_TRUE(box.style & wxICON_EXCLAMATION);
    EXPECT_EQ(box.message.rfind("1 Rechtswert", 0), 0u) << box.message;
    EXPECT_NE(box.message.find("Zeile 10"), std::string::npos) << box.message;
    EXPECT_EQ(std::string(frame->GetStatusBar()->GetStatusText(0).utf8_str()),
              "Transformation abgeschlossen (1 Punkt).");
    EXPECT_EQ(sounds, 1);
    delete frame;
}

}  // namespace
