// The desktop program's question whether a shapefile's .dbf is copied.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxCheckBox;
class wxWindow;

namespace mx {

// "SHaPe - Parameter": one checkbox, ticked when it opens, and the buttons "OK" (the
// default: Enter presses it) and "Abbrechen". Closing it by its close box cancels it.
class ShapeParamDialog : public wxDialog {
public:
    explicit ShapeParamDialog(wxWindow* parent);

    wxCheckBox* CopyDbfBox() const { return copyDbf_; }

private:
    wxCheckBox* copyDbf_ = nullptr;
};

// Decides bCopyDbf for the shapefile at `path`: false when its .dbf cannot be opened
// (no dialog then); otherwise the dialog's checkbox when the user ends it with OK, and
// true when the dialog is cancelled. False only when the user cancelled the dialog (the
// choice of this source is then abandoned).
bool ShowShapeParamsDialog(wxWindow* parent, const std::string& path, bool& bCopyDbf);

// True when the file can be opened for reading (a regular file).
bool CompanionReadable(const std::string& path);

}  // namespace mx
