// The desktop program's dialog for the choice of the two coordinate fields of a table.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxChoice;
class wxWindow;

namespace mx {

// Shows the numeric fields of the table at `path`. True when the user confirmed:
// fieldRechts and fieldHoch then hold the chosen positions among the numeric fields.
// The fields named like coordinates are proposed (ProposeDbfCoordinateFields). Unusable
// tables are reported with a message and give false, with *refused set when given.
bool AskDbfParametersDialog(wxWindow* parent, const std::string& path, int& fieldRechts, int& fieldHoch,
                            bool* refused = nullptr);

// "DBF - Parameter": two choices listing the numeric fields of the table.
class DbfParamDialog : public wxDialog {
public:
    explicit DbfParamDialog(wxWindow* parent);

    // Appends a field name to both choices.
    void AddField(const wxString& name);

    wxChoice* RechtsChoice() const { return rechts_; }
    wxChoice* HochChoice() const { return hoch_; }

private:
    wxChoice* rechts_ = nullptr;
    wxChoice* hoch_ = nullptr;
};

}  // namespace mx
