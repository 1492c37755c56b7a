// The desktop program: one main window.
#include <wx/app.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "app/MainFrame.h"
#include "core/run/Formats.h"

class MainApp : public wxApp {
public:
    bool OnInit() override {
#ifdef __UNIX__
        // Settings where a Linux user expects them: ~/.config (XDG_CONFIG_HOME).
        wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
        // A fresh account may not have the folder yet; the settings could not be saved.
        const wxString configDir = wxStandardPaths::Get().GetUserConfigDir();
        if (!wxFileName::DirExists(configDir)) wxFileName::Mkdir(configDir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
#endif
        mx::RegisterAllFormats();
        auto* frame = new MainFrame(nullptr, "Meridiax", wxPoint(50, 50), wxSize(377, 202));
        frame->Show();
        // `meridiax FILE…` (the menu entry's %F, a file manager's "open with"): the files
        // are taken as if dropped on the window, once it is on the screen.
        wxArrayString files;
        for (int i = 1; i < argc; ++i) files.Add(argv[i]);
        if (!files.empty()) frame->CallAfter([frame, files] { frame->OpenFiles(files); });
        return true;
    }
};

wxIMPLEMENT_APP(MainApp);
