// The sound after a successful run.
#pragma once

#include <wx/string.h>

// Where "tada.wav" is: beside the program (build tree), in the data folder of an
// installation relative to the program, or in the data folder the build was configured
// for. Empty when none has it.
wxString FindSuccessSound();

// Plays the wave file to its end. No usable sound device: silence. No file: the
// system bell.
void PlaySuccessSound(const wxString& path);
