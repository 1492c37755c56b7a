// The panel that fills the main window: every control of the program.
#pragma once

#include <wx/panel.h>

class wxBitmapButton;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioBox;
class wxSizer;
class wxStaticBitmap;
class wxTextCtrl;

// Identifiers of the controls; the event table of the main window binds to them.
enum MainControlId {
    ID_MAIN_TEXT = 10000,  // every static text
    ID_MAIN_PICTURE = 10001,
    ID_FILE_TYPE = 10002,
    ID_SOURCE_PATH = 10003,
    ID_SOURCE_BROWSE = 10004,
    ID_TARGET_PATH = 10005,
    ID_TARGET_BROWSE = 10006,
    ID_SOURCE_STRIP = 10007,
    ID_TARGET_STRIP = 10008,
    ID_QUIT = 10009,
    ID_GO = 10010,
    ID_ABOUT = 10011,
    ID_ZONE_PREFIX = 10012,
    ID_GRID_FILE = 10013,
    ID_SOURCE_ZONE = 10014,
    ID_ARCHIVE = 10015,
    ID_GK_SYSTEM = 10016,
};

class MainPanel : public wxPanel {
public:
    explicit MainPanel(wxWindow* parent, wxWindowID id = wxID_ANY);

    // Widens the strip controls to what the toolkit needs for two digits. The padding
    // of a toolkit's theme is known only once the controls are on the screen, so the
    // window asks again then. True when a control grew; the panel's minimum size follows.
    bool FitStripControls();

    wxStaticBitmap* picture = nullptr;
    wxRadioBox* fileType = nullptr;
    wxTextCtrl* sourcePath = nullptr;
    wxBitmapButton* sourceBrowse = nullptr;
    wxTextCtrl* targetPath = nullptr;
    wxBitmapButton* targetBrowse = nullptr;
    wxTextCtrl* sourceStrip = nullptr;
    wxChoice* sourceZone = nullptr;  // a plain UTM source: its zone, chosen by the user (shown only then)
    wxChoice* targetStrip = nullptr;
    wxChoice* gkSystem = nullptr;  // the geodetic system of the job's Gauss–Krüger strips: DHDN, 42/83, RD/83, PD/83
    wxCheckBox* zonePrefix = nullptr;  // UTM targets: the zone number in front of the easting
    wxButton* gridFile = nullptr;      // the datum shift grid of moves to and from UTM
    wxBitmapButton* quitButton = nullptr;
    wxButton* goButton = nullptr;
    wxButton* archiveButton = nullptr;  // "Mehrere Dateien / Ordner": a whole archive at once
    wxBitmapButton* aboutButton = nullptr;
};

// Creates the controls of `parent` and their sizers and returns the top sizer. With
// setSizer the parent gets the sizer (and automatic layout); with fit as well, the
// parent is fitted to it and takes its size hints from it.
wxSizer* BuildMainPanel(MainPanel* parent, bool fit, bool setSizer);
