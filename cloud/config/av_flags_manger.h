#pragma once
// The process-wide holder of the service-controlled feature flags, as the role configuration store
// feeds it: every accepted document's flags text. The feature-flag module registers its holder;
// until then flag texts go nowhere.

#include <atomic>
#include <string>

namespace korvane::av {

class AVFlagsManger {
public:
    virtual ~AVFlagsManger() = default;
    // Parses text (decimal or "0x" hexadecimal) into the current flags, telling listeners of a change.
    virtual void UpdateFlagsString(const std::string& text) = 0;

    // Registers the process's holder (null clears it; the caller keeps it alive while registered).
    static void SetInstance(AVFlagsManger* manager) { s_instance.store(manager); }
    // The registered holder, or null.
    static AVFlagsManger* Current() { return s_instance.load(); }

private:
    static inline std::atomic<AVFlagsManger*> s_instance{nullptr};
};

}  // namespace korvane::av
