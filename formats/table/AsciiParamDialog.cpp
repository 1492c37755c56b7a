/*
 * Asks the user where Rechtswert and Hochwert stand in a text table, by fixed columns or by
 * separated fields, with the start of the file shown as a preview. AskAsciiParametersDialog drives
 * it: it opens the file, builds the dialog, sets the initial state, lays remembered settings over
 * that and shows the dialog modally. The mode and decimal handlers enable the controls that fit
 * the choice. OnOk checks the input and copies it into members, and StoreAnswer, called after a
 * confirmed dialog, moves these into the caller's settings. Separators and decimal characters are
 * kept as character codes, and a separator of -1 means fixed widths.
 */
#include "formats/table/AsciiParamDialog.h"

#include "formats/DialogKeys.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <climits>

#include "core/io/TextFile.h"

namespace mx {
namespace {

// Numbered from above wxID_HIGHEST so that they cannot collide with the toolkit's stock ids such
// as wxID_OK, which the event table uses too.
enum {
    ID_FIXED = wxID_HIGHEST + 1,
    ID_DELIMITED,
    ID_DECIMAL,
};

// The items of both separator boxes.
enum { kPunkt = 0, kKomma = 1, kSemikolon = 2, kLeerzeichen = 3 };

// The preview shows at most this many lines, and never more than this much text (a
// file without line ends would otherwise be read whole).
constexpr int kPreviewLines = 100;
constexpr size_t kPreviewBytes = 256 * 1024;

// The literals hold umlauts and German quotation marks as UTF-8, so they are decoded explicitly
// instead of by the current locale.
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

// Text of a file of unknown encoding: UTF-8 where it is valid, else Latin-1 (every
// byte a character), so that no preview comes out empty.
wxString FileText(const std::string& bytes) {
    // FromUTF8 gives an empty string for invalid input, so an empty result from non-empty bytes is
    // the sign to fall back to Latin-1.
    const wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
    if (!utf8.empty() || bytes.empty()) return utf8;
    return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

// A number field `width` pixels wide, or wide enough for four digits where the
// toolkit's entry frame would leave no room for them in that width.
wxTextCtrl* NumberField(wxWindow* parent, int width) {
    auto* field = new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, -1));
    // The width is measured with the control's own font and frame, so it follows the platform's
    // theme. Set as minimum size, it is respected by the sizers.
    const int needed = field->GetSizeFromTextSize(field->GetTextExtent("0000")).x;
    if (needed > width) field->SetMinSize(wxSize(needed, -1));
    return field;
}

// A number field's text as the dialog accepts it: a decimal integer (leading blanks and
// a sign allowed, nothing after the digits) from 1 to max.
bool ParseFieldNumber(const wxString& text, long max, long& value) {
    // `value` is written only on success. Examples: " +12" gives 12; "-3" is read as a number but
    // falls below 1; "12 " fails at the trailing blank.
    const std::string s = text.ToStdString();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        // Stops before v * 10 + 9 could exceed LONG_MAX, since signed overflow is undefined; the
        // comparison with `max` would come too late for that.
        if (v > (LONG_MAX - 9) / 10) return false;
        v = v * 10 + (s[i] - '0');
    }
    if (negative) v = -v;
    if (v < 1 || v > max) return false;
    value = v;
    return true;
}

// Turns an item of the separator box into the character code kept in icSep: '.', ',', ';' or
// blank. PreFill holds the reverse mapping, so a new separator needs a change in both.
int SeparatorCode(int item) {
    switch (item) {
    case kPunkt: return 46;
    case kKomma: return 44;
    case kSemikolon: return 59;
    default: return 32;
    }
}

}  // namespace

// wxID_OK goes to OnOk, which does not skip the event, so the dialog stays open when OnOk returns
// early. Cancel has no entry and is left to wxDialog.
wxBEGIN_EVENT_TABLE(AsciiParamDialog, wxDialog)
    EVT_RADIOBUTTON(ID_FIXED, AsciiParamDialog::OnFixedMode)
    EVT_RADIOBUTTON(ID_DELIMITED, AsciiParamDialog::OnDelimitedMode)
    EVT_RADIOBOX(ID_DECIMAL, AsciiParamDialog::OnDecimal)
    EVT_BUTTON(wxID_OK, AsciiParamDialog::OnOk)
wxEND_EVENT_TABLE()

AsciiParamDialog::AsciiParamDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, U("ASCII - Parameter"), wxPoint(50, 50), wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    // Only builds and arranges the controls; which of them are enabled and what they hold at the
    // start is decided by ApplyInitialState and PreFill.
    auto* top = new wxBoxSizer(wxVERTICAL);

    // 1. The preview.
    auto* previewBox = new wxStaticBoxSizer(wxVERTICAL, this, U("Vorschau"));
    preview_ = new wxTextCtrl(previewBox->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(450, 150),
                              wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxVSCROLL);
    preview_->SetFont(wxFont(9, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    preview_->SetForegroundColour(*wxBLACK);
    preview_->SetBackgroundColour(*wxLIGHT_GREY);
    previewBox->Add(preview_, 1, wxEXPAND | wxALL, 5);
    top->Add(previewBox, 0, wxEXPAND | wxALL, 5);

    // 2, 3. Fixed column widths.
    fixed_ = new wxRadioButton(this, ID_FIXED, U("Feste Spaltenbreite"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    top->Add(fixed_, 0, wxALL, 5);
    auto* fixedRow = new wxBoxSizer(wxHORIZONTAL);
    // An empty spacer that indents the row below its radio button.
    fixedRow->Add(20, 20);
    // Two rows of four cells, filled in the order of the Add calls: label, start column, label,
    // length. The Rechtswert row comes first.
    auto* fixedGrid = new wxFlexGridSizer(2, 4, 0, 0);
    fixedRechtsFrom_ = NumberField(this, 20);
    fixedRechtsLen_ = NumberField(this, 20);
    fixedHochFrom_ = NumberField(this, 20);
    fixedHochLen_ = NumberField(this, 20);
    const int centre = wxALL | wxALIGN_CENTER_VERTICAL;
    fixedGrid->Add(new wxStaticText(this, wxID_ANY, U("Import Rechtswert ab Spalte")), 0, centre, 5);
    fixedGrid->Add(fixedRechtsFrom_, 0, centre, 5);
    fixedGrid->Add(new wxStaticText(this, wxID_ANY, U(", Länge")), 0, centre, 5);
    fixedGrid->Add(fixedRechtsLen_, 0, centre, 5);
    fixedGrid->Add(new wxStaticText(this, wxID_ANY, U("Import Hochwert ab Spalte")), 0, centre, 5);
    fixedGrid->Add(fixedHochFrom_, 0, centre, 5);
    fixedGrid->Add(new wxStaticText(this, wxID_ANY, U(", Länge")), 0, centre, 5);
    fixedGrid->Add(fixedHochLen_, 0, centre, 5);
    fixedRow->Add(fixedGrid);
    top->Add(fixedRow);

    // 4, 5. Separator-delimited columns.
    delimited_ = new wxRadioButton(this, ID_DELIMITED, U("Trennzeichen-getrennt"));
    top->Add(delimited_, 0, wxALL, 5);
    // A radio group always has one button on; this hidden third one is on while
    // neither mode is chosen.
    noMode_ = new wxRadioButton(this, wxID_ANY, wxEmptyString);
    // It still belongs to the group that fixed_ opened with wxRB_GROUP, so switching it on clears
    // both visible buttons.
    noMode_->Hide();
    auto* delimitedRow = new wxBoxSizer(wxHORIZONTAL);
    delimitedRow->Add(20, 20);
    auto* delimitedGrid = new wxFlexGridSizer(3, 2, 0, 0);
    // The order must match the enum kPunkt to kLeerzeichen, as selections are read and set by
    // those indexes.
    const wxString separators[] = {U("Punkt"), U("Komma"), U("Semikolon"), U("Leerzeichen")};
    separator_ = new wxRadioBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 4, separators, 2,
                                wxRA_SPECIFY_ROWS | wxNO_BORDER);
    delimitedRechts_ = NumberField(this, 20);
    delimitedHoch_ = NumberField(this, 20);
    delimitedGrid->Add(new wxStaticText(this, wxID_ANY, U("Spaltentrennzeichen")), 0, centre, 5);
    delimitedGrid->Add(separator_, 0, centre, 5);
    delimitedGrid->Add(new wxStaticText(this, wxID_ANY, U("Import Rechtswert aus Spalte")), 0, centre, 5);
    delimitedGrid->Add(delimitedRechts_, 0, centre, 5);
    delimitedGrid->Add(new wxStaticText(this, wxID_ANY, U("Import Hochwert aus Spalte")), 0, centre, 5);
    delimitedGrid->Add(delimitedHoch_, 0, centre, 5);
    delimitedRow->Add(delimitedGrid);
    top->Add(delimitedRow);

    // 6. The decimal separator.
    auto* decimalRow = new wxBoxSizer(wxHORIZONTAL);
    // The first two items share their indexes with the separator box, which lets the handlers
    // compare the two selections directly.
    const wxString decimals[] = {U("Punkt"), U("Komma")};
    decimal_ = new wxRadioBox(this, ID_DECIMAL, wxEmptyString, wxDefaultPosition, wxDefaultSize, 2, decimals, 1,
                              wxRA_SPECIFY_ROWS | wxNO_BORDER);
    decimalRow->Add(new wxStaticText(this, wxID_ANY, U("Dezimaltrennzeichen:")), 0, centre, 5);
    decimalRow->Add(decimal_, 0, centre, 5);
    top->Add(decimalRow);

    // 7. The first data line; skipped lines are always copied.
    auto* lineRow = new wxBoxSizer(wxHORIZONTAL);
    firstLine_ = NumberField(this, 50);
    copySkipped_ = new wxCheckBox(this, wxID_ANY, U("Übersprungene Zeilen kopieren"));
    // Ticked and locked: it informs the user only, and OnOk does not read it.
    copySkipped_->SetValue(true);
    copySkipped_->Enable(false);
    lineRow->Add(new wxStaticText(this, wxID_ANY, U("Transformieren ab Zeile:")), 0, centre, 5);
    lineRow->Add(firstLine_, 0, centre, 5);
    lineRow->Add(new wxStaticText(this, wxID_ANY, U(", ")), 0, centre, 5);
    lineRow->Add(copySkipped_, 0, centre, 5);
    top->Add(lineRow);

    // 8. Remember.
    remember_ = new wxCheckBox(this, wxID_ANY, U("Einstellungen als Standard definieren"));
    top->Add(remember_, 0, wxALL, 10);

    // 9. The buttons, 200 pixels apart.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, U("OK")), 0, wxALL, 5);
    for (int i = 0; i < 10; ++i) buttons->Add(20, 20);
    buttons->Add(new wxButton(this, wxID_CANCEL, U("Abbrechen")), 0, wxALL, 5);
    top->Add(buttons);

    SetSizerAndFit(top);
    Move(50, 50);
    // Enter in any field is OK, as in the dBase dialog.
    EnterPressesOk(this);
}

void AsciiParamDialog::EnableFixedFields(bool enable) {
    for (wxTextCtrl* f : {fixedRechtsFrom_, fixedRechtsLen_, fixedHochFrom_, fixedHochLen_}) f->Enable(enable);
}

void AsciiParamDialog::EnableDelimitedFields(bool enable) {
    delimitedRechts_->Enable(enable);
    delimitedHoch_->Enable(enable);
}

// Must run before PreFill, which enables the fields of the remembered mode but does not disable
// those of the other.
void AsciiParamDialog::ApplyInitialState() {
    noMode_->SetValue(true);
    // Most tables have their coordinates from the first line on.
    firstLine_->SetValue("1");
    EnableFixedFields(false);
    EnableDelimitedFields(false);
    // Selects the one of Punkt and Komma that is not the decimal character, so the two boxes do
    // not start out in conflict.
    separator_->SetSelection(decimal_->GetSelection() == kKomma ? kPunkt : kKomma);
    for (int i = 0; i < 4; ++i) separator_->Enable(i, false);
}

// Reads the decimal box, so the decimal selection must be up to date before the call. With decimal
// Komma, Punkt is offered and Komma is greyed out; Semikolon and Leerzeichen cannot clash with
// either.
void AsciiParamDialog::OfferSeparatorBesideDecimal() {
    const bool decimalKomma = decimal_->GetSelection() == kKomma;
    separator_->Enable(kPunkt, decimalKomma);
    separator_->Enable(kKomma, !decimalKomma);
    separator_->Enable(kSemikolon, true);
    separator_->Enable(kLeerzeichen, true);
}

void AsciiParamDialog::PreFill(const AsciiSettings& s) {
    // AskAsciiParametersDialog calls this for remembered settings only, so the box starts ticked;
    // unticking it and confirming ends the remembering.
    remember_->SetValue(true);
    if (s.icSep == -1) {
        fixed_->SetValue(true);
        EnableFixedFields(true);
        fixedRechtsFrom_->SetValue(wxString::Format("%d", s.rFrom));
        fixedHochFrom_->SetValue(wxString::Format("%d", s.hFrom));
        fixedRechtsLen_->SetValue(wxString::Format("%d", s.rLen));
        fixedHochLen_->SetValue(wxString::Format("%d", s.hLen));
    } else {
        delimited_->SetValue(true);
        // The separator item that equals the remembered decimal separator stays disabled.
        decimal_->SetSelection(s.icDez == 46 ? kPunkt : kKomma);
        OfferSeparatorBesideDecimal();
        switch (s.icSep) {
        case 32: separator_->SetSelection(kLeerzeichen); break;
        case 44: separator_->SetSelection(kKomma); break;
        case 46: separator_->SetSelection(kPunkt); break;
        case 59: separator_->SetSelection(kSemikolon); break;
        // An unknown code keeps the selection made by ApplyInitialState.
        default: break;
        }
        EnableDelimitedFields(true);
        delimitedRechts_->SetValue(wxString::Format("%d", s.rFrom));
        delimitedHoch_->SetValue(wxString::Format("%d", s.hFrom));
    }
    firstLine_->SetValue(wxString::Format("%d", s.lFrom));
    // Needed for fixed widths, where the branch above leaves the decimal box alone. SetSelection
    // sends no event, so OnDecimal does not run and the separator stays as set.
    decimal_->SetSelection(s.icDez == 46 ? kPunkt : kKomma);
}

// ChangeValue, unlike SetValue, sends no text event.
void AsciiParamDialog::SetPreview(const wxString& text) { preview_->ChangeValue(text); }

// The fields of the other mode are disabled but keep their text, so it is still there when the
// user switches back.
void AsciiParamDialog::OnFixedMode(wxCommandEvent&) {
    EnableFixedFields(true);
    EnableDelimitedFields(false);
    for (int i = 0; i < 4; ++i) separator_->Enable(i, false);
}

void AsciiParamDialog::OnDelimitedMode(wxCommandEvent&) {
    EnableDelimitedFields(true);
    // Selects anew on each switch to this mode, because the decimal box may have changed while
    // fixed widths were on and OnDecimal does nothing then.
    separator_->SetSelection(decimal_->GetSelection() == kKomma ? kPunkt : kKomma);
    OfferSeparatorBesideDecimal();
    EnableFixedFields(false);
}

void AsciiParamDialog::OnDecimal(wxCommandEvent&) {
    if (!delimited_->GetValue()) return;
    const int sep = separator_->GetSelection(), dez = decimal_->GetSelection();
    // The decimal character has just become the chosen separator, so the separator gives way.
    // Example: separator Komma, decimal changed to Komma; the separator jumps to Punkt, Komma is
    // greyed out and Punkt becomes available.
    if (sep == kPunkt && dez == kPunkt) {
        separator_->SetSelection(kKomma);
        separator_->Enable(kPunkt, false);
        separator_->Enable(kKomma, true);
    } else if (sep == kKomma && dez == kKomma) {
        separator_->SetSelection(kPunkt);
        separator_->Enable(kKomma, false);
        separator_->Enable(kPunkt, true);
    }
}

void AsciiParamDialog::Refuse(wxWindow* field, const wxString& why) {
    // OnOk clears this at its start, so it tells about the latest OK alone.
    refused_ = field;
    wxMessageDialog box(this, why, U("Warnung"), wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
    // Set after the message box has closed, since the modal box holds the focus while it is open.
    field->SetFocus();
}

// `value` stays unchanged on failure. Callers join the calls with ||, so the first bad field ends
// the check and the user sees one message per OK.
bool AsciiParamDialog::ReadField(wxTextCtrl* field, long max, long& value) {
    if (ParseFieldNumber(field->GetValue(), max, value)) return true;
    Refuse(field, wxString::Format(U("„%s“: bitte eine ganze Zahl von 1 bis %ld eingeben."), FieldLabel(field), max));
    return false;
}

// Both length fields carry the same label in the dialog, so the messages use longer names that
// tell them apart. The last return serves the first-line field, the one number field left over.
wxString AsciiParamDialog::FieldLabel(wxWindow* field) const {
    if (field == fixedRechtsFrom_) return U("Import Rechtswert ab Spalte");
    if (field == fixedHochFrom_) return U("Import Hochwert ab Spalte");
    if (field == fixedRechtsLen_) return U("Länge des Rechtswerts");
    if (field == fixedHochLen_) return U("Länge des Hochwerts");
    if (field == delimitedRechts_) return U("Import Rechtswert aus Spalte");
    if (field == delimitedHoch_) return U("Import Hochwert aus Spalte");
    return U("Transformieren ab Zeile:");
}

void AsciiParamDialog::OnOk(wxCommandEvent&) {
    refused_ = nullptr;
    // Column numbers and lengths are held in 16 bits, the first line in 32.
    constexpr long kMaxColumn = 32767, kMaxLine = 2147483647L;
    // Held as long until checked; ReadField has limited them to 32767 or 2147483647 by the time
    // they are narrowed, so the casts below lose nothing.
    long r = 0, h = 0, rl = 0, hl = 0, line = 0;
    const wxString sameColumn = U("Rechtswert und Hochwert können nicht in derselben Spalte stehen.");
    // True while the hidden third button is on, that is, before the user has picked a mode.
    if (!delimited_->GetValue() && !fixed_->GetValue()) {
        Refuse(fixed_, U("Bitte wählen Sie, wie die Spalten gefunden werden: „Feste Spaltenbreite“ oder "
                         "„Trennzeichen-getrennt“."));
        return;
    }
    if (delimited_->GetValue()) {
        if (!ReadField(delimitedRechts_, kMaxColumn, r) || !ReadField(delimitedHoch_, kMaxColumn, h)) return;
        // Compared as numbers, so "3" and "03" count as the same column.
        if (r == h) {
            Refuse(delimitedHoch_, sameColumn);
            return;
        }
        sep_ = static_cast<uint16_t>(SeparatorCode(separator_->GetSelection()));
    } else {
        if (!ReadField(fixedRechtsFrom_, kMaxColumn, r) || !ReadField(fixedHochFrom_, kMaxColumn, h) ||
            !ReadField(fixedRechtsLen_, kMaxColumn, rl) || !ReadField(fixedHochLen_, kMaxColumn, hl))
            return;
        if (r == h) {
            Refuse(fixedHochFrom_, sameColumn);
            return;
        }
        rLen_ = static_cast<int16_t>(rl);
        hLen_ = static_cast<int16_t>(hl);
    }
    // Read last, for both modes. A refusal here can follow an assignment to sep_ or to the
    // lengths, which does no harm: the dialog stays open and the next successful OK sets what its
    // mode needs.
    if (!ReadField(firstLine_, kMaxLine, line)) return;
    rFrom_ = static_cast<int16_t>(r);
    hFrom_ = static_cast<int16_t>(h);
    lFrom_ = static_cast<int32_t>(line);
    // The codes of '.' and ',', the same values that the --decimal option stores.
    dez_ = decimal_->GetSelection() == kPunkt ? 46 : 44;
    rememberAnswer_ = remember_->GetValue();
    // EndDialog passes the code on only when the dialog runs modally; set here, it is also right
    // when OnOk is called without ShowModal.
    SetReturnCode(wxID_OK);
    EndDialog(wxID_OK);
}

void AsciiParamDialog::StoreAnswer(AsciiSettings& s) const {
    s.rFrom = rFrom_;
    s.hFrom = hFrom_;
    // The mode is read from the button itself, not from a member, so the dialog must still exist.
    // For fixed widths sep_ is ignored; otherwise rLen and hLen in `s` keep their former values.
    s.icSep = fixed_->GetValue() ? -1 : sep_;
    s.icDez = dez_;
    s.lFrom = lFrom_;
    if (fixed_->GetValue()) {
        s.rLen = rLen_;
        s.hLen = hLen_;
    }
    s.bRememberAscii = rememberAnswer_;
}

bool AskAsciiParametersDialog(wxWindow* parent, const std::string& path, AsciiSettings& settings,
                              bool* refused, bool* forAll) {
    if (refused) *refused = false;
    LineReader file;
    // Tried before the dialog is built, so an unreadable file brings up the message alone.
    // *refused lets the caller tell this from a cancel, as both return false.
    if (!file.Open(path)) {
        if (refused) *refused = true;
        wxMessageDialog box(parent, U("Datei konnte nicht geöffnet werden!"), U("Warnung"), wxOK | wxICON_ERROR);
        box.ShowModal();
        return false;
    }
    AsciiParamDialog dialog(parent);
    dialog.ApplyInitialState();
    // Without the flag the user starts with no mode chosen, whatever other values `settings`
    // holds.
    if (settings.bRememberAscii) dialog.PreFill(settings);

    std::string text;
    int lines = 0;
    // The limits are tested before GetByte, so no byte is read past them. `c` stays an int until
    // it has been compared with EOF.
    for (int c; lines < kPreviewLines && text.size() < kPreviewBytes && (c = file.GetByte()) != EOF;) {
        // A zero byte could end the text early in the native control, so it is shown as a blank.
        text.push_back(c == '\0' ? ' ' : static_cast<char>(c));
        if (c == '\n') ++lines;
    }
    dialog.SetPreview(FileText(text));
    // Added after the constructor has laid out the dialog, and only for callers that pass
    // `forAll`.
    wxCheckBox* all = forAll ? AddForAllFilesBox(&dialog) : nullptr;

    const int answer = dialog.ShowModal();
    file.Close();
    // Written after a cancel too, so a caller can apply the cancel to the remaining files.
    if (all) *forAll = all->GetValue();
    // After a cancel `settings` is untouched, as StoreAnswer is the one call here that writes to
    // it.
    if (answer != wxID_OK) return false;
    dialog.StoreAnswer(settings);
    return true;
}

}  // namespace mx
