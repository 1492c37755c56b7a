#include "formats/vector/SpringParamDialog.h"

namespace mx {

// Not yet implemented: handle nothing.
void ShowSpringParamsDialog(wxWindow*, const std::string&, bool& bCopy3d, bool& bCopyDim, bool& bTransformStr) {
    bCopy3d = bCopyDim = bTransformStr = false;
}

}  // namespace mx
