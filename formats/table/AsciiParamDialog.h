// The desktop program's dialog for the ASCII table settings.
#pragma once

#include <string>

#include "core/Job.h"

class wxWindow;

namespace mx {

// Opens `path`, shows the dialog pre-filled from `settings` (when they are remembered)
// and the file's first lines. True when the user confirmed: `settings` then hold the
// answer. False when cancelled or the file cannot be opened (a message says so).
bool AskAsciiParametersDialog(wxWindow* parent, const std::string& path, AsciiSettings& settings);

}  // namespace mx
