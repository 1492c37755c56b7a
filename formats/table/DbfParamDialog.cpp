/*
 * Asks the user which two numeric fields of a dBase table hold the coordinates. The table is read
 * first, so one that cannot be opened or has too few numeric fields ends in a message box before a
 * dialog is built. Otherwise both choices receive the same names in table order, a proposal is
 * preselected, and OK hands the selected indices back.
 */
#include "formats/table/DbfParamDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <vector>

#include "formats/DialogKeys.h"
#include "formats/table/DbfTable.h"

namespace mx {
namespace {

wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

void Warn(wxWindow* parent, const char* text) {
    wxMessageDialog box(parent, U(text), U("Warnung"), wxOK | wxICON_ERROR);
    box.ShowModal();
}

// Field names are bytes of the table's code page: UTF-8 where valid, else Latin-1.
wxString FieldName(const std::string& name) {
    const wxString utf8 = wxString::FromUTF8(name.data(), name.size());
    // FromUTF8 gives an empty string for invalid bytes, so an empty result from a non-empty name
    // means the name is not UTF-8: "H\xD6HE" becomes "HÖHE" through Latin-1.
    if (!utf8.empty() || name.empty()) return utf8;
    return wxString(name.data(), wxConvISO8859_1, name.size());
}

}  // namespace

DbfParamDialog::DbfParamDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, U("DBF - Parameter"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    auto* grid = new wxFlexGridSizer(3, 2, 10, 20);
    // The dialog, as parent, deletes its controls; these pointers only refer to them.
    rechts_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(100, -1));
    hoch_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(100, -1));
    grid->Add(new wxStaticText(this, wxID_ANY, U("Rechtswert aus Spalte")), 0, wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_ANY, U("Hochwert aus Spalte")), 0, wxALL, 5);
    grid->Add(rechts_, 0, wxALL, 5);
    grid->Add(hoch_, 0, wxALL, 5);
    grid->Add(new wxButton(this, wxID_OK, U("OK")), 0, wxALL, 5);
    grid->Add(new wxButton(this, wxID_CANCEL, U("Abbrechen")), 0, wxALL, 5);
    SetSizerAndFit(grid);
    EnterPressesOk(this);
}

void DbfParamDialog::AddField(const wxString& name) {
    rechts_->Append(name);
    hoch_->Append(name);
}

bool AskDbfParametersDialog(wxWindow* parent, const std::string& path, int& fieldRechts, int& fieldHoch,
                            bool* refused) {
    // Cleared first, so that a cancel, which also returns false, can be told from an unusable
    // table.
    if (refused) *refused = false;
    std::vector<std::string> names;
    if (!ListDbfNumericFields(path, names)) {
        if (refused) *refused = true;
        Warn(parent, "Datei konnte nicht geöffnet werden !");
        return false;
    }
    // A table needs two numeric fields (and so at least two fields) to hold coordinates.
    if (names.size() < 2) {
        if (refused) *refused = true;
        Warn(parent, "Ungültige Datei !");
        return false;
    }
    DbfParamDialog dialog(parent);
    // The choices are unsorted, so an entry's index stays the field's position among the numeric
    // fields.
    for (const std::string& name : names) dialog.AddField(FieldName(name));
    // Fields named like coordinates first, else the first two numeric ones.
    int proposedRechts = 0, proposedHoch = 1;
    // Compares the stored names, not the converted ones. NR, HW, RW gives Rechtswert 2 and
    // Hochwert 1.
    ProposeDbfCoordinateFields(names, proposedRechts, proposedHoch);
    dialog.RechtsChoice()->SetSelection(proposedRechts);
    dialog.HochChoice()->SetSelection(proposedHoch);
    // Cancelling leaves fieldRechts and fieldHoch as the caller set them.
    if (dialog.ShowModal() != wxID_OK) return false;
    fieldRechts = dialog.RechtsChoice()->GetSelection();
    fieldHoch = dialog.HochChoice()->GetSelection();
    return true;
}

}  // namespace mx
