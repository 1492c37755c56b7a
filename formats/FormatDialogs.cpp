// The parameter dialogs of the desktop program, attached to their formats' rows.
#include "formats/FormatDialogs.h"

#include "core/run/Formats.h"
#include "formats/table/AsciiParamDialog.h"
#include "formats/table/DbfParamDialog.h"
#include "formats/vector/ShapeParamDialog.h"
#include "formats/vector/SpringParamDialog.h"

namespace mx {
namespace {

// Confirmed only when both fields were chosen.
bool DbfDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    int rechts = p.dbfFieldRechts, hoch = p.dbfFieldHoch;
    if (!AskDbfParametersDialog(parent, path, rechts, hoch)) return false;
    p.dbfFieldRechts = rechts;
    p.dbfFieldHoch = hoch;
    return rechts != -1 && hoch != -1;
}

bool AsciiDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    AsciiSettings settings = p.ascii;
    if (!AskAsciiParametersDialog(parent, path, settings)) return false;
    p.ascii = settings;
    return true;
}

bool ShapeDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    ShowShapeParamsDialog(parent, path, p.bCopyDbf);
    return true;
}

bool SpringDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    ShowSpringParamsDialog(parent, path, p.bCopy3d, p.bCopyDim, p.bTransformStr);
    return true;
}

}  // namespace

void RegisterFormatDialogs() {
    SetFormatDialog(kFileDbf, DbfDialog);
    SetFormatDialog(kFileAscii, AsciiDialog);
    SetFormatDialog(kFileShape, ShapeDialog);
    SetFormatDialog(kFileSpringNet, SpringDialog);
}

}  // namespace mx
