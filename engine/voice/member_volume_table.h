#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace TE {

// Playback volume in percent per member id. Set on the caller's thread, read by the jitter intake on
// the network thread without a lock: a fixed open-addressed table whose slots, once given an id,
// keep it, so a reader probes ids and loads a volume with atomic reads alone. Writers are
// serialised among themselves. When every slot is taken a new id is refused and reads 100.
class CMemberVolumeTable {
public:
    static constexpr int kSlots = 1024;
    static constexpr int kDefault = 100;

    // Stores volume for id; false when the table is full.
    bool Set(uint64_t id, int volume) {
        std::lock_guard lock(m_oWriteLock);
        if (id == 0) {
            m_nZeroVolume.store(volume, std::memory_order_relaxed);
            m_bZeroSet.store(true, std::memory_order_release);
            return true;
        }
        for (size_t n = 0, i = Home(id); n < kSlots; ++n, i = (i + 1) % kSlots) {
            Slot& s = m_slots[i];
            const uint64_t held = s.id.load(std::memory_order_relaxed);
            if (held == id) {
                s.volume.store(volume, std::memory_order_relaxed);
                return true;
            }
            if (held == 0) {
                // The volume goes first: a reader that finds the id finds its volume.
                s.volume.store(volume, std::memory_order_relaxed);
                s.id.store(id, std::memory_order_release);
                return true;
            }
        }
        return false;
    }

    // The volume set for id, or 100.
    int Get(uint64_t id) const {
        if (id == 0)
            return m_bZeroSet.load(std::memory_order_acquire) ? m_nZeroVolume.load(std::memory_order_relaxed)
                                                              : kDefault;
        for (size_t n = 0, i = Home(id); n < kSlots; ++n, i = (i + 1) % kSlots) {
            const Slot& s = m_slots[i];
            const uint64_t held = s.id.load(std::memory_order_acquire);
            if (held == id) return s.volume.load(std::memory_order_relaxed);
            if (held == 0) return kDefault;
        }
        return kDefault;
    }

private:
    struct Slot {
        std::atomic<uint64_t> id{0};  // 0: free
        std::atomic<int> volume{kDefault};
    };
    static size_t Home(uint64_t id) {
        id ^= id >> 33;
        id *= 0xff51afd7ed558ccdULL;
        id ^= id >> 33;
        return static_cast<size_t>(id % kSlots);
    }

    std::mutex m_oWriteLock;
    std::array<Slot, kSlots> m_slots;
    std::atomic<bool> m_bZeroSet{false};
    std::atomic<int> m_nZeroVolume{kDefault};
};

}  // namespace TE
