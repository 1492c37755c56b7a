// The parameter dialogs of the desktop program, attached to their formats' rows.
#include "formats/FormatDialogs.h"

#include "core/run/Formats.h"
#include "formats/table/AsciiParamDialog.h"
#include "formats/table/DbfParamDialog.h"
#include "formats/table/DbfTable.h"
#include "formats/vector/Shape.h"
#include "formats/vector/ShapeParamDialog.h"
#include "formats/vector/SpringNet.h"
#include "formats/vector/SpringParamDialog.h"

namespace mx {
namespace {

// Confirmed only when both fields were chosen.
bool DbfDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    DbfParams& fields = p.Edit<DbfParams>();
    int rechts = fields.dbfFieldRechts, hoch = fields.dbfFieldHoch;
    if (!AskDbfParametersDialog(parent, path, rechts, hoch)) return false;
    fields.dbfFieldRechts = rechts;
    fields.dbfFieldHoch = hoch;
    return rechts != -1 && hoch != -1;
}

bool AsciiDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    AsciiSettings settings = p.Get<AsciiSettings>();
    if (!AskAsciiParametersDialog(parent, path, settings)) return false;
    p = settings;
    return true;
}

bool ShapeDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    ShowShapeParamsDialog(parent, path, p.Edit<ShapeParams>().bCopyDbf);
    return true;
}

bool SpringDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    SpringNetParams& net = p.Edit<SpringNetParams>();
    ShowSpringParamsDialog(parent, path, net.bCopy3d, net.bCopyDim, net.bTransformStr);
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
