/*
 * Settles whether the attribute table goes with a shapefile, asking the user only when there is a
 * table to copy. ShowShapeParamsDialog first tests the .dbf with CompanionReadable, then runs the
 * modal dialog and reads its checkbox after OK. The checkbox is read while the dialog object is
 * still alive, since the window owns it.
 */
#include "formats/vector/ShapeParamDialog.h"

#include <sys/stat.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>

#include <cstdio>

#include "core/run/Companions.h"
#include "formats/DialogKeys.h"

namespace mx {

bool CompanionReadable(const std::string& path) {
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Opening a directory for reading can succeed on POSIX systems, so the open file itself is
    // checked for being a regular one.
    struct stat st;
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    std::fclose(f);
    return regular;
}

ShapeParamDialog::ShapeParamDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("SHaPe - Parameter"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    copyDbf_ = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("Data-Base-File (*.dbf) kopieren"));
    copyDbf_->SetValue(true);
    top->Add(copyDbf_, wxSizerFlags().Border(wxALL, 10));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, wxString::FromUTF8("OK")), wxSizerFlags().Centre().Border(wxALL, 5));
    buttons->Add(new wxButton(this, wxID_CANCEL, wxString::FromUTF8("Abbrechen")),
                 wxSizerFlags().Centre().Border(wxALL, 5));
    top->Add(buttons, wxSizerFlags().Centre().Border(wxALL, 5));

    SetSizerAndFit(top);
    EnterPressesOk(this);
    // The first key a user presses goes to OK, not to a check box it would toggle.
    FindWindow(wxID_OK)->SetFocus();
}

bool ShowShapeParamsDialog(wxWindow* parent, const std::string& path, bool& bCopyDbf) {
    bCopyDbf = true;
    if (!CompanionReadable(FindCompanion(path, "dbf"))) {
        // No table means nothing to ask: the answer is no copy, and the true result lets the
        // source go ahead.
        bCopyDbf = false;
        return true;
    }
    ShapeParamDialog dialog(parent);
    if (dialog.ShowModal() != wxID_OK) return false;
    bCopyDbf = dialog.CopyDbfBox()->GetValue();
    return true;
}

}  // namespace mx
