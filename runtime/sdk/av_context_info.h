#pragma once
// The SDK context's identity as the services below it read it: the application id and the user's
// ids given at start. The context registers its implementation with SetInstance once it has started;
// until then Current() is null and callers use zero values and empty texts.

#include <atomic>
#include <cstdint>
#include <string>

namespace korvane::av {

class AVContextInfo {
public:
    virtual ~AVContextInfo() = default;
    // The SDK application id given at start.
    virtual uint32_t sdkAppId() = 0;
    // The current user's open id text.
    virtual std::string selfIdentifier() = 0;
    // The current user's tiny id.
    virtual uint64_t selfTinyId() = 0;

    // Registers the process's identity (null clears it; the caller keeps it alive while registered).
    static void SetInstance(AVContextInfo* info) { s_instance.store(info); }
    // The registered identity, or null.
    static AVContextInfo* Current() { return s_instance.load(); }

private:
    static inline std::atomic<AVContextInfo*> s_instance{nullptr};
};

}  // namespace korvane::av
