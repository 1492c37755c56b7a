// The desktop program's dialog for the ASCII table settings.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <string>

#include "formats/table/AsciiTable.h"

class wxCheckBox;
class wxRadioBox;
class wxRadioButton;
class wxTextCtrl;
class wxWindow;

namespace mx {

// Opens `path`, shows the dialog pre-filled from `settings` (when they are remembered)
// and the file's first lines. True when the user confirmed: `settings` then hold the
// answer. False when cancelled or the file cannot be opened (a message says so, and
// *refused is set when given). With `forAll`, the dialog offers "Für alle Dateien dieser
// Art" and *forAll holds whether the user ticked it.
bool AskAsciiParametersDialog(wxWindow* parent, const std::string& path, AsciiSettings& settings,
                              bool* refused = nullptr, bool* forAll = nullptr);

// "ASCII - Parameter": how the Rechtswert and Hochwert columns are found, the decimal
// separator and the first data line. The accessors give tests and callers the controls.
class AsciiParamDialog : public wxDialog {
public:
    explicit AsciiParamDialog(wxWindow* parent);

    // The state before anything is chosen: no mode, fields disabled, separator
    // "Komma" (the one the decimal box does not show) with all its items disabled, and
    // coordinates from line 1 on.
    void ApplyInitialState();
    // Pre-fills the controls from remembered settings.
    void PreFill(const AsciiSettings& settings);
    void SetPreview(const wxString& text);

    // After OK: the answer copied into `settings` (rLen/hLen only in fixed mode).
    void StoreAnswer(AsciiSettings& settings) const;

    wxTextCtrl* Preview() const { return preview_; }
    wxRadioButton* FixedMode() const { return fixed_; }
    wxRadioButton* DelimitedMode() const { return delimited_; }
    wxTextCtrl* FixedRechtsFrom() const { return fixedRechtsFrom_; }
    wxTextCtrl* FixedRechtsLength() const { return fixedRechtsLen_; }
    wxTextCtrl* FixedHochFrom() const { return fixedHochFrom_; }
    wxTextCtrl* FixedHochLength() const { return fixedHochLen_; }
    wxRadioBox* Separator() const { return separator_; }
    wxTextCtrl* DelimitedRechts() const { return delimitedRechts_; }
    wxTextCtrl* DelimitedHoch() const { return delimitedHoch_; }
    wxRadioBox* Decimal() const { return decimal_; }
    wxTextCtrl* FirstLine() const { return firstLine_; }
    wxCheckBox* CopySkipped() const { return copySkipped_; }
    wxCheckBox* Remember() const { return remember_; }
    // The field that the last refused OK put the focus on (null when none was refused);
    // "no mode chosen" puts it on the "Feste Spaltenbreite" button.
    wxWindow* RefusedField() const { return refused_; }

    // Event handlers, public so that tests can drive the dialog without a user.
    void OnFixedMode(wxCommandEvent& event);
    void OnDelimitedMode(wxCommandEvent& event);
    void OnDecimal(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);

private:
    void EnableFixedFields(bool enable);
    void EnableDelimitedFields(bool enable);
    // Offers as column separator the one of "Punkt"/"Komma" that differs from the decimal.
    void OfferSeparatorBesideDecimal();
    // Reads a number field; false (a message says why, and the focus goes to the field)
    // when it is refused.
    bool ReadField(wxTextCtrl* field, long max, long& value);
    // Says why the answer cannot be taken and puts the focus on the field to change.
    void Refuse(wxWindow* field, const wxString& why);
    // The name of a number field in messages.
    wxString FieldLabel(wxWindow* field) const;

    wxTextCtrl* preview_ = nullptr;
    wxRadioButton* fixed_ = nullptr;
    wxRadioButton* delimited_ = nullptr;
    wxRadioButton* noMode_ = nullptr;
    wxTextCtrl* fixedRechtsFrom_ = nullptr;
    wxTextCtrl* fixedRechtsLen_ = nullptr;
    wxTextCtrl* fixedHochFrom_ = nullptr;
    wxTextCtrl* fixedHochLen_ = nullptr;
    wxRadioBox* separator_ = nullptr;
    wxTextCtrl* delimitedRechts_ = nullptr;
    wxTextCtrl* delimitedHoch_ = nullptr;
    wxRadioBox* decimal_ = nullptr;
    wxTextCtrl* firstLine_ = nullptr;
    wxCheckBox* copySkipped_ = nullptr;
    wxCheckBox* remember_ = nullptr;
    wxWindow* refused_ = nullptr;

    // The answer, as the dialog holds it.
    int16_t rFrom_ = 0, hFrom_ = 0, rLen_ = 0, hLen_ = 0;
    uint16_t sep_ = 0, dez_ = 0;
    int32_t lFrom_ = 0;
    bool rememberAnswer_ = false;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace mx
