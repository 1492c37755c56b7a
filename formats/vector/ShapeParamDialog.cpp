#include "formats/vector/ShapeParamDialog.h"

namespace mx {

// Not yet implemented: copy the table.
void ShowShapeParamsDialog(wxWindow*, const std::string&, bool& bCopyDbf) { bCopyDbf = true; }

}  // namespace mx
