// The desktop program's dialog for the choice of the two coordinate fields of a table.
#pragma once

#include <string>

class wxWindow;

namespace mx {

// Shows the numeric fields of the table at `path`. True when the user confirmed:
// fieldRechts and fieldHoch then hold the chosen positions among the numeric fields.
// Unusable tables are reported with a message and give false.
bool AskDbfParametersDialog(wxWindow* parent, const std::string& path, int& fieldRechts, int& fieldHoch);

}  // namespace mx
