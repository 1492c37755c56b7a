#include "formats/table/DbfParamDialog.h"

namespace mx {

// Not yet implemented.
bool AskDbfParametersDialog(wxWindow*, const std::string&, int&, int&) { return false; }

}  // namespace mx
