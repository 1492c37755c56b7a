#include "core/Formats.h"

namespace mx {

void RegisterTableFormats();
void RegisterVectorFormats();
void RegisterRasterFormats();

void RegisterAllFormats() {
    RegisterTableFormats();
    RegisterVectorFormats();
    RegisterRasterFormats();
}

}  // namespace mx
