/*
 * Asks which of a net's companion files go with it. ShowSpringParamsDialog first finds out which
 * companions can be opened, passes that to the dialog as the state of its check boxes, and after
 * OK combines each presence flag with its box. The dialog stores no result of its own; its boxes
 * are read after ShowModal returns and before the dialog is destroyed.
 */
#include "formats/vector/SpringParamDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>

#include "core/run/Companions.h"
#include "formats/DialogKeys.h"
#include "formats/vector/ShapeParamDialog.h"

namespace mx {

SpringParamDialog::SpringParamDialog(wxWindow* parent, bool have3d, bool haveDim, bool haveStr)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("SPRING - Parameter"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    // One flag sets both the tick and the enabled state, so a box that cannot be changed is also
    // unticked. wxWidgets deletes the box along with the dialog.
    auto addBox = [&](const char* label, bool enabled) {
        auto* box = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8(label));
        box->SetValue(enabled);
        box->Enable(enabled);
        top->Add(box, wxSizerFlags().Border(wxALL, 10));
        return box;
    };
    copy3d_ = addBox("SPRING - 3D-Daten-Datei (*.3d) kopieren", have3d);
    copyDim_ = addBox("SPRING - Dimensionierungsdatei (*.dim) kopieren", haveDim);
    transformStr_ = addBox("SPRING - Struktur/-Konturdaten-Datei (*.str) transformieren", haveStr);
    background_ = addBox("SPRING - Hintergrunddateien transformieren", false);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, wxString::FromUTF8("OK")), wxSizerFlags().Centre().Border(wxALL, 5));
    buttons->Add(new wxButton(this, wxID_CANCEL, wxString::FromUTF8("Abbrechen")),
                 wxSizerFlags().Centre().Border(wxALL, 5));
    top->Add(buttons, wxSizerFlags().Centre().Border(wxALL, 5));

    // Sizes the dialog to its contents, so it comes after the last item is added.
    SetSizerAndFit(top);
    EnterPressesOk(this);
    // The first key a user presses goes to OK, not to a check box it would toggle.
    FindWindow(wxID_OK)->SetFocus();
}

bool ShowSpringParamsDialog(wxWindow* parent, const std::string& path, bool& bCopy3d, bool& bCopyDim,
                            bool& bTransformStr) {
    bCopy3d = CompanionReadable(FindCompanion(path, "3d"));
    bCopyDim = CompanionReadable(FindCompanion(path, "dim"));
    bTransformStr = CompanionReadable(FindCompanion(path, "str"));
    // Nothing to choose: the net is accepted without a dialog and with the three flags false.
    if (!bCopy3d && !bCopyDim && !bTransformStr) return true;

    SpringParamDialog dialog(parent, bCopy3d, bCopyDim, bTransformStr);
    // On cancel the flags still hold what was found above, not the boxes' states.
    if (dialog.ShowModal() != wxID_OK) return false;
    // A missing companion stays off; its checkbox was disabled.
    bCopy3d = bCopy3d && dialog.Copy3dBox()->GetValue();
    bCopyDim = bCopyDim && dialog.CopyDimBox()->GetValue();
    bTransformStr = bTransformStr && dialog.TransformStrBox()->GetValue();
    return true;
}

}  // namespace mx
