// The real engine (facade over the voice graph) created through the exported factory functions and
// run on virtual audio devices.
#include "engine/facade/zoft_instance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/device/device_test_util.h"
#include "engine/facade/zoft_factory.h"
#include "engine/net/network_sink.h"
#include "platform/audio/virtual_backend.h"
#include "testing/signals.h"
#include "testing/spoken_text.h"
#include "testing/tone_level.h"

namespace TE {
namespace {

namespace audio = vyx::platform::audio;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr double kTone = 440.0;

// Events arrive on the engine's device threads; the test thread waits for them.
class WaitingNotify : public CSpeechNotify {
public:
    int SpeechNotify(uint32_t code, uint32_t a, uint32_t b) override {
        std::lock_guard guard(m_lock);
        m_events.push_back({code, a, b});
        m_changed.notify_all();
        return 0;
    }
    int Count(uint32_t code) {
        std::lock_guard guard(m_lock);
        return static_cast<int>(
            std::count_if(m_events.begin(), m_events.end(), [&](const auto& e) { return e[0] == code; }));
    }
    bool WaitFor(uint32_t code, int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] {
            return std::count_if(m_events.begin(), m_events.end(),
                                 [&](const auto& e) { return e[0] == code; }) >= count;
        });
    }
    bool Has(uint32_t code, uint32_t a, uint32_t b) {
        std::lock_guard guard(m_lock);
        return std::any_of(m_events.begin(), m_events.end(),
                           [&](const auto& e) { return e[0] == code && e[1] == a && e[2] == b; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::array<uint32_t, 3>> m_events;
};

// Keeps what the engine sends for the test thread.
class PacketQueue : public CNetworkSink {
public:
    int SendNetPacket(unsigned char* data, int length, int, unsigned tick) override {
        std::lock_guard guard(m_lock);
        m_packets.push_back({std::vector<uint8_t>(data, data + length), tick});
        return 0;
    }
    int SendEOS(int) override { return 0; }
    struct Packet {
        std::vector<uint8_t> data;
        unsigned tick;
    };
    std::vector<Packet> Take() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_packets, {});
    }

private:
    std::mutex m_lock;
    std::vector<Packet> m_packets;
};

// True when the last 100 ms of the speaker carry the tone well above another frequency.
bool ToneIn(const std::vector<int16_t>& heard) {
    constexpr size_t kWindow = kRate / 10;
    if (heard.size() < kWindow) return false;
    std::span<const int16_t> last(heard.data() + heard.size() - kWindow, kWindow);
    const double tone = vyx::testing::ToneAmplitude(last, kRate, kTone);
    return tone > 1000 && tone > 10 * vyx::testing::ToneAmplitude(last, kRate, kTone * 2.5);
}

// The engine's own packets are handed back to it as member 2's stream every 20 ms for 1.5 s, or until
// done says so after a step; returns the ms it took then, or -1 when it ran the whole 1.5 s.
int LoopBack(CSpeechEngine* qt, PacketQueue& sent, const std::function<bool()>& done = {}) {
    uint32_t seq = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int step = 1; step <= 75; ++step) {
        std::this_thread::sleep_until(start + step * 20ms);
        for (auto& p : sent.Take()) {
            int delay = 0;
            qt->ReceiveNetPacket(p.data.data(), static_cast<int>(p.data.size()), 2, 0, &delay, p.tick, seq++);
        }
        if (done && done()) return step * 20;
    }
    return -1;
}

// As LoopBack, until the tone comes out of the virtual speaker; returns the ms it took, or -1.
int LoopBackUntilHeard(CSpeechEngine* qt, PacketQueue& sent, audio::VirtualBackend& backend,
                       uint32_t speaker) {
    std::vector<int16_t> heard;
    return LoopBack(qt, sent, [&] {
        for (float v : backend.TakePlayed(speaker))
            heard.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
        return ToneIn(heard);
    });
}

TEST(ZoftInstanceTest, RealEngineOnVirtualDevicesHearsItsOwnStreamStopsAndStartsAgain) {
    const auto previous = audio::SharedAudioBackend();
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::ToneMic(kTone, 0.25)});
    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    {
        device_test::DeviceWorld world(backend);
        EXPECT_EQ(ZOFT_WinDLL_CreateInstanceConfigStr(nullptr, 9), nullptr);
        CZOFTInstance* instance = ZOFT_WinDLL_CreateInstanceConfigStr(nullptr, 0);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(ZOFT_WinDLL_CreateInstanceConfigStr("NotMixWithOthers", 0), instance) << "one engine";
        EXPECT_EQ(_g_instance_ref.load(), 2);
        EXPECT_EQ(ZOFT_WinDLL_DestroyInstance(instance), 0);
        EXPECT_EQ(gzoftinstance, instance) << "the second user keeps it";

        void* out = nullptr;
        ASSERT_EQ(instance->GetInterface("zoft_qt", &out), 0);
        auto* qt = static_cast<CSpeechEngine*>(out);
        ASSERT_NE(qt, nullptr);
        WaitingNotify notify;
        PacketQueue sent;
        EXPECT_EQ(qt->SetNotify(&notify), 0);
        EXPECT_EQ(qt->SetNetworkSink(&sent), 0);
        EXPECT_EQ(qt->SetUserID(1, 0), 0);
        EXPECT_EQ(qt->EnableMic(true), 0);
        EXPECT_EQ(qt->EnableSpeaker(true), 0);

        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(qt->StartEngine(), 0);
            ASSERT_TRUE(notify.WaitFor(6, round, 2s)) << "capture and playout never both got ready";
            EXPECT_EQ(notify.Count(6), round) << "one ready notification per start";
            const int ms = LoopBackUntilHeard(qt, sent, *backend, speaker);
            EXPECT_GE(ms, 0) << "the tone never came out of the virtual speaker";
            EXPECT_EQ(qt->StopEngine(), 0);
            sent.Take();
        }
        EXPECT_TRUE(notify.Has(1, 2, 1)) << "member 2's stream was announced as speaking";
        EXPECT_EQ(ZOFT_WinDLL_DestroyInstance(instance), 0);
        EXPECT_EQ(gzoftinstance, nullptr);
        EXPECT_EQ(_g_instance_ref.load(), 0);
    }
    audio::SetSharedAudioBackend(previous);
    GetSharedAudioUnitGenericInstance()->ClearAllState();
}

// What a game's interface thread does during a call: it reads the statistics text in a loop while
// the audio threads write the figures it shows, and goes on reading while the engine stops (its
// nodes unlink from the text and are deleted) and is destroyed. Two of them read at once.
class StatTextReader {
public:
    explicit StatTextReader(CZOFTEngieStatInterface* stat) : m_pStat(stat), m_thread([this] { Run(); }) {}
    ~StatTextReader() { Stop(); }
    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // From now on the figures are taken as those of a running call.
    void CallRunning(bool on) { m_bCall = on; }

    int reads = 0, callReads = 0, malformed = 0;
    std::string firstMalformed;
    long firstSent = -1, lastSent = -1, firstReceived = -1, lastReceived = -1;
    int maxPlayDelayMs = 0, firstSeconds = -1, lastSeconds = -1, decLines = 0;

private:
    // A whole text: its fixed parts in order, and a length that is the text's own.
    static bool WellFormed(const char* text, int length) {
        if (length <= 0 || static_cast<size_t>(length) != std::strlen(text) || text[length - 1] != '\n')
            return false;
        const char* at = text;
        for (const char* part : {"V:", " State:", "\nT:", "\nMIX :", "\nENC :", "BufStatistic:\nPFnd ",
                                 "\nFEC:[", "AudioSessionErrorCode:", "MaxCapMeter "}) {
            at = std::strstr(at, part);
            if (at == nullptr) return false;
        }
        return true;
    }
    static long Count(const char* text, const char* line) {
        const char* at = std::strstr(text, line);
        long n = -1;
        return at != nullptr && std::sscanf(at + std::strlen(line), "%ld", &n) == 1 ? n : -1;
    }
    void Run() {
        char text[4096];
        while (!m_bStop) {
            const bool call = m_bCall;
            const int length = m_pStat->getAudioEngineStat(text, sizeof(text));
            ++reads;
            if (length > 0 && !WellFormed(text, length)) {
                if (malformed++ == 0) firstMalformed = text;
            }
            if (call && length > 0) {
                ++callReads;
                const long sent = Count(text, "NetSend : TotalAudCnt:");
                const long received = Count(text, "NetRecv : TotalAudCnt:");
                if (firstSent < 0) firstSent = sent;
                if (firstReceived < 0) firstReceived = received;
                lastSent = sent;
                lastReceived = received;
                int seconds = -1, play = 0;
                if (const char* t = std::strstr(text, "\nT:")) std::sscanf(t, "\nT:%ds", &seconds);
                if (firstSeconds < 0) firstSeconds = seconds;
                lastSeconds = seconds;
                if (const char* p = std::strstr(text, " PLAY:"); p && std::sscanf(p, " PLAY:%d", &play) == 1)
                    maxPlayDelayMs = std::max(maxPlayDelayMs, play);
                decLines += std::strstr(text, "\n DEC") != nullptr ? 1 : 0;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    CZOFTEngieStatInterface* m_pStat;
    std::atomic<bool> m_bStop{false}, m_bCall{false};
    std::thread m_thread;
};

TEST(ZoftInstanceTest, StatisticsTextReadByOtherThreadsDuringACallIsWholeAndItsFiguresMove) {
    const auto previous = audio::SharedAudioBackend();
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::ToneMic(kTone, 0.25)});
    backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    {
        device_test::DeviceWorld world(backend);
        CZOFTInstance* instance = ZOFT_WinDLL_CreateInstanceConfigStr(nullptr, 0);
        ASSERT_NE(instance, nullptr);
        void* qtOut = nullptr;
        void* statOut = nullptr;
        ASSERT_EQ(instance->GetInterface("zoft_qt", &qtOut), 0);
        ASSERT_EQ(instance->GetInterface("zoft_engine_stat_interface_id", &statOut), 0);
        auto* qt = static_cast<CSpeechEngine*>(qtOut);
        WaitingNotify notify;
        PacketQueue sent;
        qt->SetNotify(&notify);
        qt->SetNetworkSink(&sent);
        qt->SetUserID(1, 0);
        qt->EnableMic(true);
        qt->EnableSpeaker(true);

        StatTextReader first(static_cast<CZOFTEngieStatInterface*>(statOut));
        StatTextReader second(static_cast<CZOFTEngieStatInterface*>(statOut));
        ASSERT_EQ(qt->StartEngine(), 0);
        ASSERT_TRUE(notify.WaitFor(6, 1, 2s)) << "capture and playout never both got ready";
        // The engine's own packets come back as member 2's stream every 20 ms for 1.5 s.
        first.CallRunning(true);
        second.CallRunning(true);
        LoopBack(qt, sent);
        first.CallRunning(false);
        second.CallRunning(false);
        EXPECT_EQ(qt->StopEngine(), 0);
        EXPECT_EQ(ZOFT_WinDLL_DestroyInstance(instance), 0);
        std::this_thread::sleep_for(50ms);
        first.Stop();
        second.Stop();

        for (const StatTextReader* r : {&first, &second}) {
            const StatTextReader& reader = *r;
            EXPECT_EQ(reader.malformed, 0) << "of " << reader.reads << " reads; the first:\n"
                                           << reader.firstMalformed;
            EXPECT_GE(reader.callReads, 100) << "the text was read too rarely during the call";
            EXPECT_GE(reader.firstSent, 0) << "the network sink was not in the text";
            EXPECT_GE(reader.lastSent - reader.firstSent, 40) << "the sent packet count did not move";
            EXPECT_GE(reader.firstReceived, 0) << "the network source was not in the text";
            EXPECT_GE(reader.lastReceived - reader.firstReceived, 40)
                << "the received packet count did not move";
            // The engine's age in seconds grows over the call's 1.5 s and stays that of an engine made
            // moments ago.
            EXPECT_GE(reader.firstSeconds, 0);
            EXPECT_GE(reader.lastSeconds - reader.firstSeconds, 1);
            EXPECT_LE(reader.lastSeconds, 10);
            EXPECT_GT(reader.maxPlayDelayMs, 0) << "the jitter buffer's play delay never showed";
            EXPECT_GT(reader.decLines, 0) << "member 2's decoding channel never showed";
        }
    }
    audio::SetSharedAudioBackend(previous);
    GetSharedAudioUnitGenericInstance()->ClearAllState();
}

// A microphone in a quiet room (noise at -60 dBFS) that says `said` (48 kHz mono) from the first
// sample it is read.
audio::MicFeed SayingMic(std::vector<int16_t> said) {
    auto pos = std::make_shared<size_t>(0);
    auto seed = std::make_shared<uint32_t>(7);
    return [said = std::move(said), pos, seed](float* out, uint32_t frames, int channels, int rate) {
        for (uint32_t i = 0; i < frames; ++i) {
            *seed = *seed * 1664525u + 1013904223u;
            float v = (static_cast<float>(*seed >> 8) / 16777216.0f - 0.5f) * 0.002f;
            if (rate == kRate && *pos < said.size()) v += static_cast<float>(said[(*pos)++]) / 32768.0f;
            for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
    };
}

// The engine alone in a game room's call (Opus at 16 kHz mono in 20 ms packets) with noise
// suppression on and no echo or gain control, so that the suppressor alone decides: the microphone
// says `said`, the engine's own packets come back as member 2's stream, and what the speaker played
// for about half a second past the end of `said` is returned.
std::vector<int16_t> CallWithSuppressionOnly(const std::vector<int16_t>& said) {
    const auto previous = audio::SharedAudioBackend();
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = SayingMic(said)});
    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
    std::vector<int16_t> heard;
    {
        device_test::DeviceWorld world(backend);
        CZOFTInstance* instance = ZOFT_WinDLL_CreateInstanceConfigStr(nullptr, 0);
        void* out = nullptr;
        if (instance == nullptr || instance->GetInterface("zoft_qt", &out) != 0) return heard;
        auto* qt = static_cast<CSpeechEngine*>(out);
        PacketQueue sent;
        qt->SetNetworkSink(&sent);
        qt->SetUserID(1, 0);
        qt->SetAudioFormat(16000, 1);
        qt->SetBitRate(30000, false);
        qt->SetCodec(4129, false);
        qt->SetPacketSpan(20);
        qt->EnableAEC(false);
        qt->EnableAGC(false);
        qt->EnableNS(true);
        qt->EnableMic(true);
        qt->EnableSpeaker(true);
        if (qt->StartEngine() == 0) {
            uint32_t seq = 0;
            const auto start = std::chrono::steady_clock::now();
            const size_t wanted = said.size() + kRate / 2;
            for (int step = 1; step <= 250 && heard.size() < wanted; ++step) {
                std::this_thread::sleep_until(start + step * 20ms);
                for (auto& p : sent.Take()) {
                    int delay = 0;
                    qt->ReceiveNetPacket(p.data.data(), static_cast<int>(p.data.size()), 2, 0, &delay, p.tick,
                                         seq++);
                }
                for (float v : backend->TakePlayed(speaker))
                    heard.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
            }
            EXPECT_EQ(qt->StopEngine(), 0);
        }
        EXPECT_EQ(ZOFT_WinDLL_DestroyInstance(instance), 0);
    }
    audio::SetSharedAudioBackend(previous);
    GetSharedAudioUnitGenericInstance()->ClearAllState();
    return heard;
}

// Where said[from, from + 200 ms) best matches heard, in samples of delay, matched at 8 kHz; -1 when
// nothing matches.
long DelayOf(const std::vector<int16_t>& said, const std::vector<int16_t>& heard, size_t from) {
    constexpr size_t kScale = kRate / 8000;
    const std::vector<int16_t> saidLow = vyx::testing::ResampleSinc(said, kRate, 8000);
    const std::vector<int16_t> heardLow = vyx::testing::ResampleSinc(heard, kRate, 8000);
    const size_t at = from / kScale, span = 200 * 8;
    if (saidLow.size() < at + span || heardLow.size() < at + span) return -1;
    const std::span<const int16_t> part = std::span(saidLow).subspan(at, span);
    const std::span<const int16_t> later = std::span(heardLow).subspan(at);
    const size_t lag = vyx::testing::FindDelay(part, later, heardLow.size() - at - span);
    if (vyx::testing::SnrDb(part, later, lag) <= 0.0) return -1;
    return static_cast<long>(lag * kScale);
}

// A call's first word, spoken 60 ms after the microphone starts (as soon as a member can after the
// engine starts), must be heard from its first 20 ms block on, not taken for noise while the
// suppressor's estimate starts up. A call whose receiving side played nothing at all before the
// word (digital silence where the room's noise was said) lost its stream's start on the way back,
// which the suppressor does not decide, and is made again (at most three calls).
TEST(ZoftInstanceTest, TheFirstBlockOfACallsFirstWordIsHeardWithSuppressionOn) {
    std::vector<int16_t> word = vyx::testing::SpokenText("Ready, go north.", "en-us", kRate);
    ASSERT_FALSE(word.empty()) << "espeak-ng did not speak";
    word.erase(word.begin(),
               std::find_if(word.begin(), word.end(), [](int16_t v) { return std::abs(v) > 300; }));
    constexpr size_t kBlock = kRate / 50;
    constexpr size_t kLead = 3 * kBlock;  // the microphone's 60 ms before the word
    // The first block of the word: the first 20 ms that carry a tenth of the loudest block's level.
    double loudest = 0;
    for (size_t b = 0; b + kBlock <= word.size(); b += kBlock)
        loudest = std::max(loudest, vyx::testing::Rms(std::span(word).subspan(b, kBlock)));
    size_t first = 0;
    while (first + kBlock <= word.size() &&
           vyx::testing::Rms(std::span(word).subspan(first, kBlock)) < 0.1 * loudest)
        first += kBlock;
    ASSERT_LT(first, static_cast<size_t>(kRate / 10)) << "the word starts within its first 100 ms";
    std::vector<int16_t> said(kLead, 0);
    said.insert(said.end(), word.begin(), word.end());
    first += kLead;

    double db = -300;
    for (int call = 1; call <= 3; ++call) {
        const std::vector<int16_t> heard = CallWithSuppressionOnly(said);
        ASSERT_GE(heard.size(), said.size()) << "the speaker played too little";
        // Matched on the word's 200 ms after its first block, close enough to the start that the
        // jitter buffer's settling barely moves it.
        const long delay = DelayOf(said, heard, first + kBlock);
        ASSERT_GE(delay, 0) << "the word was not found in what the speaker played";
        const size_t at = static_cast<size_t>(delay) + first;
        ASSERT_LE(at + kBlock, heard.size());
        const double spokenLevel = vyx::testing::Rms(std::span(said).subspan(first, kBlock));
        const double heardLevel = vyx::testing::Rms(std::span(heard).subspan(at, kBlock));
        db = 20 * std::log10((heardLevel + 1e-9) / spokenLevel);
        const double before = vyx::testing::Rms(std::span(heard).subspan(at - kBlock, kBlock));
        std::printf(
            "call %d: word heard %.1f ms after it was said; its first block at %.1f dB of what was "
            "said; the room before it at %.1f\n",
            call, delay * 1000.0 / kRate, db, before);
        if (before > 0) break;
    }
    EXPECT_GT(db, -10.0) << "the first 20 ms of the word were held back";
}

}  // namespace
}  // namespace TE
