#pragma once
// AVFlagsManger: the process-wide holder of the service-controlled feature flags. The role
// configuration store hands it every accepted document's flags text; the network diagnosis asks it
// whether its bits are on. The word and the listener list are guarded by one lock, since the store
// writes on the worker task while the diagnosis reads from its callers' threads.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/config/av_flags.h"

namespace korvane::av {

class AVFlagsManger {
public:
    using Listener = void (*)(const AVFlags& newFlags, const AVFlags& oldFlags);

    virtual ~AVFlagsManger() = default;

    // The registered holder if one was set, else the singleton (created on first use).
    static AVFlagsManger* GetInstance();
    // Frees the singleton; the next GetInstance creates a fresh one with flags 0.
    static void DestoryInstance();
    // Registers a replacement holder (tests; null returns to the singleton). The caller keeps it alive.
    static void SetInstance(AVFlagsManger* manager) { s_registered.store(manager); }
    // The holder the store feeds: the same as GetInstance.
    static AVFlagsManger* Current() { return GetInstance(); }

    // Appends fn unless present / removes every entry equal to fn.
    void AddListener(Listener fn);
    void RemoveListener(Listener fn);
    // Parses text into the current flags; on a change logs "new flags = %s" and tells the listeners
    // (new, old) in the order added.
    virtual void UpdateFlagsString(const std::string& text);
    AVFlags GetFlags();
    // Whether any bit of mask is set in the current flags.
    bool IsFlagOn(unsigned long long mask);

private:
    static inline std::atomic<AVFlagsManger*> s_registered{nullptr};

    std::mutex m_lock;
    std::vector<Listener> m_listeners;
    AVFlags m_flags;
};

}  // namespace korvane::av
