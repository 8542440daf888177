#pragma once
// Test helpers of the voice-message tests: scratch folders, whole files, and codec payloads.
#include <stdlib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/silk/silk_sdk.h"

namespace vyx::ptt::testing {

using Bytes = std::vector<uint8_t>;

// A private folder removed at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/vyx-ptt-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "#!SILK_V3" followed by the given frames, each behind its 16-bit little-endian length.
inline Bytes VoiceFile(const std::vector<Bytes>& frames) {
    Bytes out = {'#', '!', 'S', 'I', 'L', 'K', '_', 'V', '3'};
    for (const Bytes& f : frames) {
        out.push_back(static_cast<uint8_t>(f.size()));
        out.push_back(static_cast<uint8_t>(f.size() >> 8));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Payloads of `packets` packets of `framesPerPacket` 20 ms frames of a 300 Hz tone at `rate` Hz
// (16000 unless given), encoded straight with the codec calls.
inline std::vector<Bytes> TonePackets(int packets, int framesPerPacket, int rate = 16000) {
    int32_t size = 0;
    ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size);
    std::vector<uint8_t> state(static_cast<size_t>(size));
    ZOFT_SKP_SILK_SDK_EncControlStruct control{};
    ZOFT_SKP_Silk_SDK_InitEncoder(state.data(), &control);
    const int frameSamples = rate / 50;
    control.API_sampleRate = rate;
    control.maxInternalSampleRate = rate;
    control.packetSize = frameSamples * framesPerPacket;
    control.bitRate = 15000;
    control.complexity = 2;
    std::vector<Bytes> out;
    int64_t t = 0;
    while (static_cast<int>(out.size()) < packets) {
        int16_t pcm[480];
        for (int i = 0; i < frameSamples; ++i)
            pcm[i] = static_cast<int16_t>(8000 * __builtin_sin(2 * 3.14159265 * 300 * (t++) / rate));
        uint8_t payload[1280];
        int16_t bytes = sizeof payload;
        if (ZOFT_SKP_Silk_SDK_Encode(state.data(), &control, pcm, frameSamples, payload, &bytes) != 0) break;
        if (bytes > 0) out.emplace_back(payload, payload + bytes);
    }
    return out;
}

// One thread running posted jobs in order, numbering them, in place of the SDK's voice thread.
class VoiceThread {
public:
    VoiceThread() : thread_([this] { Run(); }) {}
    ~VoiceThread() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    std::function<void(std::function<void()>)> Poster() {
        return [this](std::function<void()> job) {
            std::lock_guard<std::mutex> guard(lock_);
            jobs_.push_back(std::move(job));
            wake_.notify_all();
        };
    }
    // The number of the job running on the calling thread (the voice thread).
    static inline thread_local int current = 0;

private:
    void Run() {
        for (int n = 1;; ++n) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [&] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            current = n;
            job();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vyx::ptt::testing
