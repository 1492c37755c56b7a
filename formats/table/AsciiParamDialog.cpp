#include "formats/table/AsciiParamDialog.h"

namespace mx {

// Not yet implemented.
bool AskAsciiParametersDialog(wxWindow*, const std::string&, AsciiSettings&) { return false; }

}  // namespace mx
