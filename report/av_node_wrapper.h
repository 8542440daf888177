#pragma once
// The node report of the current enter as the channel and the room write into it: one mark (path,
// node, result code) at a time, stamped with the current time by the report. The reporting
// subsystem registers its implementation; until then marks go nowhere.

#include <atomic>
#include <cstdint>

namespace korvane::av {

class AVNodeWrapper {
public:
    // The enter-room path and the nodes the signalling channel marks on it.
    static constexpr uint32_t kPathEnterRoom = 10000;
    static constexpr uint32_t kNodeEnterStart = 10100;
    static constexpr uint32_t kNodeAppRequestSent = 10101;
    static constexpr uint32_t kNodeAppAnswer = 10102;

    virtual ~AVNodeWrapper() = default;
    // Records node on path with result; kind is 0 for every caller here.
    virtual void SetNodeInternal(int kind, uint32_t path, uint32_t node, int result) = 0;

    // Registers the report's implementation (null clears it; kept alive by the caller).
    static void SetInstance(AVNodeWrapper* wrapper) { s_instance.store(wrapper); }
    // The registered implementation; false (out null) when none.
    static bool GetInstance(AVNodeWrapper** out) {
        *out = s_instance.load();
        return *out != nullptr;
    }
    // Records a mark when a report is registered.
    static void Mark(uint32_t path, uint32_t node, int result) {
        AVNodeWrapper* wrapper = nullptr;
        if (GetInstance(&wrapper)) wrapper->SetNodeInternal(0, path, node, result);
    }

private:
    static inline std::atomic<AVNodeWrapper*> s_instance{nullptr};
};

}  // namespace korvane::av
