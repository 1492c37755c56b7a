// The desktop program's choice of the SPRING companions handled with a net file.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxCheckBox;
class wxWindow;

namespace mx {

// "SPRING - Parameter": checkboxes for the .3d copy, the .dim copy and the .str
// transformation (ticked, or unticked and disabled where the companion is missing),
// and one for background files that is never enabled; the buttons "OK" (the default:
// Enter presses it) and "Abbrechen". Closing it by its close box cancels it.
class SpringParamDialog : public wxDialog {
public:
    SpringParamDialog(wxWindow* parent, bool have3d, bool haveDim, bool haveStr);

    wxCheckBox* Copy3dBox() const { return copy3d_; }
    wxCheckBox* CopyDimBox() const { return copyDim_; }
    wxCheckBox* TransformStrBox() const { return transformStr_; }
    wxCheckBox* BackgroundBox() const { return background_; }

private:
    wxCheckBox* copy3d_ = nullptr;
    wxCheckBox* copyDim_ = nullptr;
    wxCheckBox* transformStr_ = nullptr;
    wxCheckBox* background_ = nullptr;
};

// Decides the three companion flags for the net at `path`: a flag is false when its
// companion (.3d, .dim, .str beside the net) cannot be opened. With at least one
// companion the dialog asks; OK gives the checkboxes' states to the flags of present
// companions, cancelling it leaves every present companion switched on. False only when
// the user cancelled the dialog (the choice of this source is then abandoned).
bool ShowSpringParamsDialog(wxWindow* parent, const std::string& path, bool& bCopy3d, bool& bCopyDim,
                            bool& bTransformStr);

}  // namespace mx
