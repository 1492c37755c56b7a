// Keyboard behaviour shared by the parameter dialogs.
#pragma once

class wxDialog;

namespace mx {

// Enter (or the keypad's Enter) anywhere in the dialog presses its OK button, as it does
// in every desktop dialog: a check box or a choice that has the focus does not swallow
// it. Escape already presses "Abbrechen" (wxID_CANCEL). Makes OK the default button.
void EnterPressesOk(wxDialog* dialog);

}  // namespace mx
