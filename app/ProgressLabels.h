// The progress window's time lines in German. wxWidgets creates them with its own
// English labels, looked up in its translation catalogues; the program provides a
// small catalogue of its own for exactly these labels.
#pragma once

class wxWindow;

// Makes progress windows created from now on show "Verstrichene Zeit : " and
// "Verbleibende Zeit : ". Safe to call more than once.
void UseGermanProgressLabels();

// Puts the German labels (and "Abbrechen" on the cancel button) onto an already created progress window whose labels are
// still in another language (when some other code owns the translations). Returns
// true when a label was changed.
bool RelabelProgressWindow(wxWindow* progressWindow);

// The labels as they are shown.
extern const char* const kElapsedLabel;
extern const char* const kRemainingLabel;
extern const char* const kCancelLabel;
