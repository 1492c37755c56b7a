// Attaches the desktop program's parameter dialogs to the rows of the format table.
#pragma once

namespace mx {

// Call after RegisterAllFormats(). Safe to call twice.
void RegisterFormatDialogs();

}  // namespace mx
