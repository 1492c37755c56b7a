// The desktop program's choice of the SPRING companions handled with a net file.
#pragma once

#include <string>

class wxWindow;

namespace mx {

// Decides the three companion flags for the net at `path`, asking the user where there
// is a choice.
void ShowSpringParamsDialog(wxWindow* parent, const std::string& path, bool& bCopy3d, bool& bCopyDim,
                            bool& bTransformStr);

}  // namespace mx
