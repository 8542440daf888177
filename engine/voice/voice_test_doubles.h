#pragma once
// Capture and render devices without hardware for the voice-graph tests: the capture hands out
// the frames the test queued, the render plays what the test pulls through the graph.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/nodes/aud_cap_base.h"
#include "engine/nodes/aud_rnd_base.h"
#include "engine/nodes/null_audio_devices_test_util.h"

namespace TE::testing {

class CapDouble : public NullCapDevice {
public:
    CapDouble() : NullCapDevice("cap") {}
    ~CapDouble() override { BeforeStopParser(); }
    // One queued frame when its size matches the request, else nothing.
    int FillBuffer(uint8_t* dst, int bytes, uint32_t*, int* delay, uint64_t&) override {
        std::lock_guard guard(m_lock);
        if (m_frames.empty() || static_cast<int>(m_frames.front().size() * 2) != bytes) return 0;
        std::memcpy(dst, m_frames.front().data(), static_cast<size_t>(bytes));
        m_frames.pop_front();
        *delay = 0;
        return bytes;
    }
    // Queues one frame (interleaved samples) and wakes the capture thread, like a device callback.
    void Feed(std::vector<int16_t> frame) {
        {
            std::lock_guard guard(m_lock);
            m_frames.push_back(std::move(frame));
        }
        ActiveEvent();
    }

private:
    std::mutex m_lock;
    std::deque<std::vector<int16_t>> m_frames;
};

class RndDouble : public NullRndDevice {
public:
    RndDouble() : NullRndDevice("rnd") {}
    ~RndDouble() override {
        StopParser();
        BeforeStopParser();
    }
    // One device callback: bytes of PCM pulled through the graph.
    int Pull(uint8_t* dst, int bytes) { return FillFromGraph(dst, bytes); }
};

}  // namespace TE::testing
