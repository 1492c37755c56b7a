/*
 * Builds the control tree of the main panel and keeps its two strip controls wide enough for their
 * numbers. The constructor hands itself to BuildMainPanel, which creates the controls as children
 * of the panel, stores their pointers in its public fields and stacks them in rows of nested
 * sizers. FitStripControls relies on those pointers, so it can run only after the build. It
 * measures the same two controls again with WidenForStrips, the helper the build itself uses, and
 * lays the panel out anew only if one of them grew.
 */
#include "app/MainPanel.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "app/MainBitmaps.h"
#include "core/run/Formats.h"
#include "core/run/Job.h"

namespace {

const wxColour kReadOnlyBackground(192, 192, 192);

// Every label gets the same identifier, so a label cannot be found or told apart by its id. The
// parent window owns the new control and deletes it with its other children.
wxStaticText* Label(wxWindow* parent, const char* utf8, long style = 0) {
    return new wxStaticText(parent, ID_MAIN_TEXT, wxString::FromUTF8(utf8), wxDefaultPosition, wxDefaultSize,
                            style);
}

// The width of the widest two-digit strip number in the control's font.
int TwoDigitWidth(wxWindow* control) {
    // Digits can differ in width in a proportional font, so each is measured and the widest is
    // doubled: a widest digit of 8 pixels gives 16.
    int widest = 0;
    for (char d = '0'; d <= '9'; ++d) widest = std::max(widest, control->GetTextExtent(wxString(d)).x);
    return 2 * widest;
}

// The strip controls are at least as wide as the layout gives them and as wide as the
// toolkit needs to show two digits inside its own padding and buttons. True when the
// control grew.
bool WidenForStrips(wxControl* control, int layoutWidth) {
    // GetSizeFromTextSize adds the control's own decoration to the text width. If 16 pixels of
    // digits become 34 with it, a layout width of 40 wins; if they become 50, the control needs
    // 50.
    const int need = std::max(layoutWidth, control->GetSizeFromTextSize(TwoDigitWidth(control)).x);
    // Comparing with the minimum size means the control never shrinks, and a repeated call with
    // unchanged measurements reports no growth.
    if (control->GetMinSize().x >= need) return false;
    // The -1 leaves the height to the control's best size. SetInitialSize also records the width
    // as the minimum, which is what the test above reads on the next call.
    control->SetInitialSize(wxSize(need, -1));
    return true;
}

// Pixel widths that match the sizes BuildMainPanel gives the two controls at creation; change them
// together.
constexpr int kSourceStripWidth = 20;
constexpr int kTargetStripWidth = 40;

}  // namespace

MainPanel::MainPanel(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE) {
    BuildMainPanel(this, true, true);
}

bool MainPanel::FitStripControls() {
    bool grew = WidenForStrips(sourceStrip, kSourceStripWidth);
    // The call stands to the left of the || so that it runs even when the source strip has already
    // grown; the other way round, short-circuiting would skip the target strip.
    grew = WidenForStrips(targetStrip, kTargetStripWidth) || grew;
    // A panel built without setSizer has no sizer here; its controls still grow, but the layout is
    // then left to the caller.
    if (grew && GetSizer()) {
        GetSizer()->SetSizeHints(this);
        Layout();
    }
    return grew;
}

wxSizer* BuildMainPanel(MainPanel* parent, bool fit, bool setSizer) {
    // With a single column, each Add starts a new row, so the order of the Add calls is the order
    // from top to bottom. No row is growable: extra window height goes to none of them. The order
    // in which the controls are created also sets the tab order.
    auto* top = new wxFlexGridSizer(1, 0, 0);
    top->AddGrowableCol(0);  // the path fields grow with the window

    // Row 1: the heading with the picture beside the file types.
    auto* row1 = new wxBoxSizer(wxHORIZONTAL);
    auto* heading = new wxBoxSizer(wxVERTICAL);
    heading->Add(Label(parent, "Datei-Typ / Datei-Format:"), 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    parent->picture = new wxStaticBitmap(parent, ID_MAIN_PICTURE, MainBitmaps(kBitmapStrips), wxDefaultPosition,
                                         wxSize(120, 127));
    heading->Add(parent->picture, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxTOP, 5);
    row1->Add(heading, 0, wxALL, 10);

    wxArrayString types;
    // Entry t of the radio box is file type t, so its selection serves directly as a file type
    // index. Leaving out or sorting entries would break that.
    for (int t = 0; t < mx::FormatCount(); ++t) types.Add(wxString::FromUTF8(mx::FileTypeLabel(t)));
    parent->fileType = new wxRadioBox(parent, ID_FILE_TYPE, wxEmptyString, wxDefaultPosition, wxDefaultSize, types,
                                      1, wxRA_SPECIFY_COLS);
    row1->Add(parent->fileType, 0, wxLEFT | wxRIGHT | wxBOTTOM, 5);
    top->Add(row1, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // Row 2: source and target with their browse buttons.
    auto* row2 = new wxFlexGridSizer(3, 0, 0);
    // The path fields widen only through a chain: this growable column, wxEXPAND on the fields and
    // on the row, and the growable column of the top sizer.
    row2->AddGrowableCol(1);
    const wxBitmap folder = MainBitmaps(kBitmapFolder);
    row2->Add(Label(parent, "Quell-Datei:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    parent->sourcePath = new wxTextCtrl(parent, ID_SOURCE_PATH, wxEmptyString, wxDefaultPosition, wxSize(400, -1));
    parent->sourcePath->SetBackgroundColour(kReadOnlyBackground);
    row2->Add(parent->sourcePath, 1, wxEXPAND | wxALL, 5);
    parent->sourceBrowse = new wxBitmapButton(parent, ID_SOURCE_BROWSE, folder);
    parent->sourceBrowse->SetToolTip(wxString::FromUTF8("Quelle suchen..."));
    row2->Add(parent->sourceBrowse, 0, wxALIGN_CENTER | wxALL, 5);
    row2->Add(Label(parent, "Ziel-Datei:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    parent->targetPath = new wxTextCtrl(parent, ID_TARGET_PATH, wxEmptyString, wxDefaultPosition, wxSize(400, -1));
    row2->Add(parent->targetPath, 1, wxEXPAND | wxALL, 5);
    parent->targetBrowse = new wxBitmapButton(parent, ID_TARGET_BROWSE, folder);
    parent->targetBrowse->SetToolTip(wxString::FromUTF8("Ziel suchen..."));
    row2->Add(parent->targetBrowse, 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(row2, 0, wxEXPAND | wxALL, 5);

    // Row 3: the strips.
    auto* row3 = new wxBoxSizer(wxHORIZONTAL);
    // The numbers of a file do not tell the Gauss–Krüger systems apart: the user names it.
    const wxString systems[] = {"DHDN", "42/83", "RD/83", "PD/83", wxString::FromUTF8("42/83 (6°)")};
    // The count 5 must match the length of the array.
    parent->gkSystem = new wxChoice(parent, ID_GK_SYSTEM, wxDefaultPosition, wxDefaultSize, 5, systems);
    parent->gkSystem->SetSelection(0);
    parent->gkSystem->SetToolTip(wxString::FromUTF8(
        "Geodätisches System der Gauß-Krüger-Streifen (DHDN, 42/83 Krassowsky, RD/83 Sachsen, PD/83 Thüringen, "
        "42/83 (6°) die 6°-Zonen 2 bis 4 des Systems 42/83); "
        "die Zahlen der Datei unterscheiden sie nicht"));
    row3->Add(parent->gkSystem, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row3->Add(Label(parent, "Von Meridianstreifen"), 0, wxALIGN_CENTER | wxALL, 5);
    parent->sourceStrip = new wxTextCtrl(parent, ID_SOURCE_STRIP, wxEmptyString, wxDefaultPosition, wxSize(20, -1));
    parent->sourceStrip->SetBackgroundColour(kReadOnlyBackground);
    // Widened before the panel is fitted below, so the first fit already includes the measured
    // width.
    WidenForStrips(parent->sourceStrip, kSourceStripWidth);
    row3->Add(parent->sourceStrip, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const wxString zones[] = {wxString::FromUTF8("Zone 32"), wxString::FromUTF8("Zone 33")};
    parent->sourceZone = new wxChoice(parent, ID_SOURCE_ZONE, wxDefaultPosition, wxDefaultSize, 2, zones);
    parent->sourceZone->SetToolTip(wxString::FromUTF8("UTM-Zone der Quelle wählen"));
    // A sizer reserves no room for a hidden window, so after showing this control the panel has to
    // be laid out again.
    parent->sourceZone->Hide();
    row3->Add(parent->sourceZone, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Right alignment is the text's own; in a row only the vertical position is the sizer's.
    row3->Add(Label(parent, "nach Meridianstreifen", wxALIGN_RIGHT), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Starts without entries, because the strips on offer depend on the chosen source.
    parent->targetStrip = new wxChoice(parent, ID_TARGET_STRIP, wxDefaultPosition, wxSize(40, -1));
    WidenForStrips(parent->targetStrip, kTargetStripWidth);
    row3->Add(parent->targetStrip, 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(row3, 0, wxALIGN_CENTER | wxTOP, 5);

    // Row 3b: how moves to and from ETRS89/UTM are made.
    auto* rowUtm = new wxBoxSizer(wxHORIZONTAL);
    parent->zonePrefix =
        new wxCheckBox(parent, ID_ZONE_PREFIX, wxString::FromUTF8("UTM-Zone vor den Ostwert schreiben"));
    rowUtm->Add(parent->zonePrefix, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    parent->gridFile = new wxButton(parent, ID_GRID_FILE, wxString::FromUTF8("Gitter: automatisch"));
    parent->gridFile->SetToolTip(wxString::FromUTF8("Gitterdatei (NTv2 oder GeoTIFF) für den Datumsübergang DHDN → ETRS89 wählen..."));
    rowUtm->Add(parent->gridFile, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    top->Add(rowUtm, 0, wxALIGN_CENTER, 0);

    // Row 4: exit, start and about.
    auto* row4 = new wxBoxSizer(wxHORIZONTAL);
    parent->quitButton = new wxBitmapButton(parent, ID_QUIT, MainBitmaps(kBitmapExit), wxDefaultPosition,
                                            wxSize(40, 24));
    parent->quitButton->SetToolTip(wxString::FromUTF8("Meridiax beenden"));
    row4->Add(parent->quitButton, 0, wxALIGN_CENTER | wxALL, 5);
    // Three spacers of 20 pixels with a border of 5 on each side put 3 × 30 = 90 pixels between
    // the buttons; the same gap follows the archive button.
    for (int i = 0; i < 3; ++i) row4->Add(20, 20, 0, wxALIGN_CENTER | wxALL, 5);
    parent->goButton = new wxButton(parent, ID_GO, wxString::FromUTF8("Transformation Starten"));
    parent->goButton->SetToolTip(
        wxString::FromUTF8("Die Quell-Datei in den gewählten Meridianstreifen transformieren"));
    row4->Add(parent->goButton, 0, wxALIGN_CENTER | wxALL, 5);
    parent->archiveButton = new wxButton(parent, ID_ARCHIVE, wxString::FromUTF8("Mehrere Dateien / Ordner..."));
    parent->archiveButton->SetToolTip(
        wxString::FromUTF8("Viele Dateien oder ganze Ordner auf einmal in ein Zielsystem übertragen"));
    row4->Add(parent->archiveButton, 0, wxALIGN_CENTER | wxALL, 5);
    for (int i = 0; i < 3; ++i) row4->Add(20, 20, 0, wxALIGN_CENTER | wxALL, 5);
    parent->aboutButton = new wxBitmapButton(parent, ID_ABOUT, MainBitmaps(kBitmapAbout), wxDefaultPosition,
                                             wxSize(40, 24));
    parent->aboutButton->SetToolTip(wxString::FromUTF8("Über Meridiax..."));
    row4->Add(parent->aboutButton, 0, wxALIGN_CENTER | wxALL, 5);
    top->Add(row4, 0, wxALIGN_CENTER | wxALL, 10);

    // Once set, the sizer belongs to the panel and the returned pointer must not be deleted.
    // Without setSizer, fit has no effect and the caller must take over the returned sizer, though
    // the controls are already children of the panel.
    if (setSizer) {
        parent->SetAutoLayout(true);
        parent->SetSizer(top);
        if (fit) {
            top->Fit(parent);
            top->SetSizeHints(parent);
        }
    }
    return top;
}
