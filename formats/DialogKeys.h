// What the parameter dialogs share: their keyboard, and the tick box of a window that
// asks once for many files.
#pragma once

class wxCheckBox;
class wxDialog;

namespace mx {

// Enter (or the keypad's Enter) anywhere in the dialog presses its OK button, as it does
// in every desktop dialog: a check box or a choice that has the focus does not swallow
// it. Escape already presses "Abbrechen" (wxID_CANCEL). Makes OK the default button.
void EnterPressesOk(wxDialog* dialog);

// Puts the tick box "Für alle Dateien dieser Art" (ticked) below the dialog's content and
// returns it: its answer then holds for every further file of the same kind.
wxCheckBox* AddForAllFilesBox(wxDialog* dialog);
extern const char* const kForAllFilesLabel;

}  // namespace mx
