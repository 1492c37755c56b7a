// The about box: product and version, what the program does, and whose work it uses.
#pragma once

#include <wx/dialog.h>

class AboutDialog : public wxDialog {
public:
    explicit AboutDialog(wxWindow* parent);
};

// The line of the about box that says where the licence text is: the installed copy
// beside the program when there is one.
wxString LicenceLine();
