// The desktop program's settings as the formats see them: whole numbers under short
// keys ("icSep", "lFrom") in the program's group. The desktop program implements it on
// its configuration store; the formats read and write their own keys through it.
#pragma once

#include <string>

namespace mx {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored value, or `fallback` when the key is missing.
    virtual long Read(const std::string& key, long fallback) const = 0;
    virtual void Write(const std::string& key, long value) = 0;
};

}  // namespace mx
