#pragma once
// Endpoints of a voice graph driven frame by frame in the benchmarks: a capture device that hands
// out one prepared tone frame per wake-up and a network sink that keeps the last packet sent.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/net/network_sink.h"
#include "engine/nodes/null_audio_devices_test_util.h"

namespace vyx::bench {

inline constexpr int kFrame = 960;  // samples per channel in 20 ms at 48 kHz

// A capture device handing out one prepared 48 kHz tone frame (stereo or mono) per wake-up.
class ToneCap : public TE::testing::NullCapDevice {
public:
    explicit ToneCap(int channels = 2) : NullCapDevice("cap"), m_nChannels(channels) {
        for (int i = 0; i < kFrame * 50; ++i) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
            for (int c = 0; c < channels; ++c) m_tone.push_back(v);
        }
    }
    ~ToneCap() override { BeforeStopParser(); }
    // Offers only 48 kHz in its channel count.
    int GetOutputType(int pin, int index, TE::CParStrmType** out) override {
        if (index != 0) return TE::QT_S_NO_MORE_ITEM;
        for (int i = 0; i < static_cast<int>(std::size(TE::CAP_TYPES)); ++i) {
            if (TE::CAP_TYPES[i].nSampleRate == 48000 && TE::CAP_TYPES[i].nChannels == m_nChannels)
                return NullCapDevice::GetOutputType(pin, i, out);
        }
        return TE::QT_S_NO_MORE_ITEM;
    }
    int CheckType(TE::CPCMStrmType* type) override {
        if (type == nullptr) return 0;
        TE::StrmTypeDetails_t d{};
        type->GetDetails(&d);
        return d.nSampleRate == 48000 && d.nChannels == m_nChannels ? 0 : -1;
    }
    int FillBuffer(uint8_t* dst, int bytes, uint32_t*, int* delay, uint64_t&) override {
        if (!m_bReady.exchange(false) || bytes != kFrame * 2 * m_nChannels) return 0;
        std::memcpy(dst, m_tone.data() + m_nPos, static_cast<size_t>(bytes));
        m_nPos = (m_nPos + static_cast<size_t>(kFrame * m_nChannels)) % m_tone.size();
        *delay = 0;
        return bytes;
    }
    // Hands one frame to the capture thread, after it took the previous one.
    void Feed() {
        while (m_bReady.load()) std::this_thread::yield();
        m_bReady = true;
        ActiveEvent();
    }

private:
    int m_nChannels;
    std::vector<int16_t> m_tone;
    std::atomic<bool> m_bReady{false};
    size_t m_nPos = 0;
};

// Keeps the last packet a graph sent, without allocating. The driving thread sleeps until the
// packet arrives, as an application's own thread would: a waiter that spun would bill its spinning
// to whatever is being measured.
class LastPacket : public TE::CNetworkSink {
public:
    int SendNetPacket(unsigned char* data, int length, int, unsigned tick) override {
        {
            std::lock_guard guard(m_lock);
            m_nLength = std::min(length, static_cast<int>(sizeof(m_data)));
            std::memcpy(m_data, data, static_cast<size_t>(m_nLength));
            m_nTick = tick;
            ++m_nCount;
        }
        m_cv.notify_one();
        return 0;
    }
    int SendEOS(int) override { return 0; }
    // Waits (at most 200 ms) for a packet after `seen` and copies it out: its length, or 0.
    int Next(uint64_t seen, uint8_t* out, unsigned* tick) {
        std::unique_lock guard(m_lock);
        if (!m_cv.wait_for(guard, std::chrono::milliseconds(200), [&] { return m_nCount > seen; })) return 0;
        std::memcpy(out, m_data, static_cast<size_t>(m_nLength));
        *tick = m_nTick;
        return m_nLength;
    }
    uint64_t Count() {
        std::lock_guard guard(m_lock);
        return m_nCount;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    uint8_t m_data[2048] = {};
    int m_nLength = 0;
    unsigned m_nTick = 0;
    uint64_t m_nCount = 0;
};

}  // namespace vyx::bench
