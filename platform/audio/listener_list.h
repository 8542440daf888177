#pragma once
// The change listeners of an audio backend. A listener runs without any lock of the list held, so a
// unit may add its own listener while its caller holds a lock that another listener takes when it
// runs; each listener runs under a lock of its own, so that once RemoveListener returns it never
// runs again (a listener may remove itself, or any other, while it runs).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/audio/audio_backend.h"

namespace vyx::platform::audio {

class ListenerList {
public:
    int Add(DeviceListener listener) {
        auto entry = std::make_shared<Entry>();
        entry->listener = std::move(listener);
        std::lock_guard guard(m_lock);
        const int token = m_nNextToken++;
        m_entries.emplace(token, std::move(entry));
        return token;
    }

    int Remove(int token) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard guard(m_lock);
            const auto it = m_entries.find(token);
            if (it == m_entries.end()) return kErrBadArgument;
            entry = std::move(it->second);
            m_entries.erase(it);
        }
        // Waits for a run of this listener on another thread; its own thread holds the lock already.
        std::lock_guard running(entry->run);
        entry->removed = true;
        return kOk;
    }

    // Every listener, in the order they were added, for each event in turn.
    void Notify(const std::vector<std::pair<DeviceEvent, uint32_t>>& events) {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard guard(m_lock);
            entries.reserve(m_entries.size());
            for (const auto& [token, entry] : m_entries) entries.push_back(entry);
        }
        for (const auto& [event, id] : events) {
            for (const auto& entry : entries) {
                std::lock_guard running(entry->run);
                if (!entry->removed) entry->listener(event, id);
            }
        }
    }

private:
    struct Entry {
        DeviceListener listener;
        std::recursive_mutex run;  // held while the listener runs
        bool removed = false;      // under run
    };
    std::mutex m_lock;  // guards the map only; never held while a listener runs
    std::map<int, std::shared_ptr<Entry>> m_entries;
    int m_nNextToken = 1;
};

}  // namespace vyx::platform::audio
