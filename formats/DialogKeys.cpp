/*
 * Adjusts finished dialogs from outside: one function catches keys ahead of the focused control,
 * the other rebuilds the sizer around existing content.
 */
#include "formats/DialogKeys.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/dialog.h>

namespace mx {

void EnterPressesOk(wxDialog* dialog) {
    // Without a wxButton under wxID_OK nothing is bound.
    auto* ok = wxDynamicCast(dialog->FindWindow(wxID_OK), wxButton);
    if (!ok) return;
    ok->SetDefault();
    dialog->SetAffirmativeId(wxID_OK);
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog, ok](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        const bool enter = key == WXK_RETURN || key == WXK_NUMPAD_ENTER;
        // A multi-line text keeps its Enter; modifiers mean something else.
        if (!enter || event.HasAnyModifiers() || !ok->IsEnabled()) {
            event.Skip();
            return;
        }
        // Sent as a real button event, so the dialog's own OK handling runs as for a click.
        wxCommandEvent press(wxEVT_BUTTON, wxID_OK);
        press.SetEventObject(ok);
        ok->GetEventHandler()->ProcessEvent(press);
    });
}

const char* const kForAllFilesLabel = "Für alle Dateien dieser Art";

wxCheckBox* AddForAllFilesBox(wxDialog* dialog) {
    auto* box = new wxCheckBox(dialog, wxID_ANY, wxString::FromUTF8(kForAllFilesLabel));
    box->SetValue(true);
    wxSizer* content = dialog->GetSizer();
    // Passing false detaches the old sizer without deleting it, so it can go into the new one.
    dialog->SetSizer(nullptr, false);
    auto* top = new wxBoxSizer(wxVERTICAL);
    if (content) top->Add(content, 1, wxEXPAND);
    top->Add(box, 0, wxALL, 10);
    dialog->SetSizerAndFit(top);
    return box;
}

}  // namespace mx
