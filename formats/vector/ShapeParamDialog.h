// The desktop program's question whether a shapefile's .dbf is copied.
#pragma once

#include <string>

class wxWindow;

namespace mx {

// Decides bCopyDbf for the shapefile at `path`, asking the user where there is a choice.
void ShowShapeParamsDialog(wxWindow* parent, const std::string& path, bool& bCopyDbf);

}  // namespace mx
