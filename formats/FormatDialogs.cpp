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

// A confirmation outranks a refusal; (false, true) gives Refused and (false, false) gives
// Cancelled.
DialogAnswer Answer(bool confirmed, bool refused) {
    if (confirmed) return DialogAnswer::Confirmed;
    return refused ? DialogAnswer::Refused : DialogAnswer::Cancelled;
}

// Confirmed only when both fields were chosen.
DialogAnswer DbfDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    DbfParams& fields = p.Edit<DbfParams>();
    // The dialog works on local copies, so a cancelled or refused dialog leaves both fields as
    // they were.
    int rechts = fields.dbfFieldRechts, hoch = fields.dbfFieldHoch;
    bool refused = false;
    if (!AskDbfParametersDialog(parent, path, rechts, hoch, &refused)) return Answer(false, refused);
    fields.dbfFieldRechts = rechts;
    fields.dbfFieldHoch = hoch;
    // The choice is stored even when incomplete: rechts 3 with hoch -1 is kept, but answers
    // Cancelled.
    return Answer(rechts != -1 && hoch != -1, false);
}

DialogAnswer AsciiDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    // Edits a copy that replaces the parameters only after confirmation.
    AsciiSettings settings = p.Get<AsciiSettings>();
    bool refused = false;
    if (!AskAsciiParametersDialog(parent, path, settings, &refused)) return Answer(false, refused);
    p = settings;
    return DialogAnswer::Confirmed;
}

DialogAnswer ShapeDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    // This dialog has no way to report a refusal, so anything but a confirmation is Cancelled; the
    // same holds for SpringDialog().
    return Answer(ShowShapeParamsDialog(parent, path, p.Edit<ShapeParams>().bCopyDbf), false);
}

DialogAnswer SpringDialog(wxWindow* parent, const std::string& path, FormatParams& p) {
    SpringNetParams& net = p.Edit<SpringNetParams>();
    return Answer(ShowSpringParamsDialog(parent, path, net.bCopy3d, net.bCopyDim, net.bTransformStr), false);
}

}  // namespace

// These four types are the ones whose rows set dialogTime in FormatRegistry.cpp. A new format with
// a dialog needs both the row's setting and an entry here.
void RegisterFormatDialogs() {
    SetFormatDialog(kFileDbf, DbfDialog);
    SetFormatDialog(kFileAscii, AsciiDialog);
    SetFormatDialog(kFileShape, ShapeDialog);
    SetFormatDialog(kFileSpringNet, SpringDialog);
}

}  // namespace mx
