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

namespace TE::testing {

class CapDouble : public CAudCapBase {
public:
    CapDouble() : CAudCapBase("cap") {}
    ~CapDouble() override { BeforeStopParser(); }
    int GetDevCnt(int* n) override { return *n = 1, 0; }
    int GetDevName(int, char*, int, char*, int) override { return 0; }
    int SelDev(int) override { return 0; }
    int GetSelDev(int* i) override { return *i = 0, 0; }
    int GetCurrentDeviceInfo(char*, int, char*, int) override { return 0; }
    int IOSHandleFormatChange() override { return 0; }
    int SelMicSrc() override { return 0; }
    int GetDevMicBoost(bool* on) override { return *on = false, 0; }
    int SetDevMicBoost(bool) override { return 0; }
    int InitCapture() override { return 0; }
    int UninitCapture() override { return 0; }
    int StartCapture() override { return 0; }
    int StopCapture() override { return 0; }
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

class RndDouble : public CAudRndBase {
public:
    RndDouble() : CAudRndBase("rnd") {}
    ~RndDouble() override {
        StopParser();
        BeforeStopParser();
    }
    int GetDevCnt(int* n) override { return *n = 1, 0; }
    int GetDevName(int, char*, int, char*, int) override { return 0; }
    int SelDev(int) override { return 0; }
    int GetSelDev(int* i) override { return *i = 0, 0; }
    int GetCurrentDeviceInfo(char*, int, char*, int) override { return 0; }
    int GetDataToPlay(uint8_t*, int) override { return 0; }
    int GetDeviceQueueSize() override { return 0; }
    int InitDevice() override { return 0; }
    int UninitDevice() override { return 0; }
    int StartDevice() override { return 0; }
    int StopDevice() override { return 0; }
    int WriteToDevice(uint8_t*, int bytes, int* written) override { return *written = bytes, 0; }
    bool CanWriteDevice() override { return false; }
    int GetBufferedSize() override { return 0; }
    // One device callback: bytes of PCM pulled through the graph.
    int Pull(uint8_t* dst, int bytes) { return FillFromGraph(dst, bytes); }
};

}  // namespace TE::testing
