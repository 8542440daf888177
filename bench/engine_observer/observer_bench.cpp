// The observer's data paths and the automatic encoder per 20 ms frame of 48000 Hz stereo (Opus:
// mono), with the heap allocations each costs once warm.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/codec/codec_ids.h"
#include "engine/nodes/auto_enc.h"
#include "engine/observer/data_observer.h"
#include "engine/os/zoft_log.h"
#include "testing/signals.h"

namespace {

using AP = CZOFTDataInterface::audio_param;
using UD = CZOFTDataInterface::usr_data;

// Drops the engine's log lines, so that writing them does not add to the measured time.
void QuietLog(int, const char*, const char*) {}

// Time stands still at 1000, so nothing the observer derives from this clock changes between
// iterations.
uint32_t FrozenClock() {
    return 1000;
}

// Writes 20 ms of 16-bit samples in the format passed in: rate / 50 samples of 2 bytes per
// channel, hence the division by 25. 48000 Hz stereo gives 3840 bytes, 16000 Hz mono 640. The
// buffer must hold that much, because *len is only set here, not read as a limit.
int Fill(int, char* buf, int* len, AP* fmt, UD*) {
    const int bytes = fmt->sampleRate * fmt->channels / 25;
    std::memset(buf, 0x11, static_cast<size_t>(bytes));
    *len = bytes;
    return 0;
}

// Same data as Fill under a second function address, so that a benchmark can register two distinct
// callbacks on one source.
int Fill2(int src, char* buf, int* len, AP* fmt, UD* usr) {
    return Fill(src, buf, len, fmt, usr);
}

int Observe(int, char* buf, int*, AP*, UD*) {
    benchmark::DoNotOptimize(buf[0]);
    return 0;
}

// An observer whose tick thread runs but stays idle, so the benchmark drives the paths itself.
struct IdleObserver {
    TE::CZOFTDataObserver obs;
    IdleObserver() {
        TE::CZOFTExtLog::SetLogMethodEx(&QuietLog);
        obs.SetClock(FrozenClock);
        obs.StartTickThread();
        // Gives the new thread time to start before the warm-up calls and the allocation snapshot.
        // This is a plain wait, not a handshake.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Stops the thread before the member obs is destroyed, which follows the destructor body.
    ~IdleObserver() { obs.StopTickThread(); }
};

void BM_QueuedPush(benchmark::State& state) {
    IdleObserver o;
    o.obs.reg(TE::eMic, Observe, nullptr, 0);
    const AP fmt = {48000, 2, 16};
    std::vector<uint8_t> frame(3840, 3);
    // A first write and push outside the loop keeps first-use allocations out of the count. 3840
    // bytes are 960 samples x 2 channels x 2 bytes.
    o.obs.WriteData(TE::eMic, frame.data(), 3840, &fmt);
    o.obs.PushData(TE::eMic);
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        o.obs.WriteData(TE::eMic, frame.data(), 3840, &fmt);
        o.obs.PushData(TE::eMic);
    }
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_QueuedPush);

void BM_QueuedPullTwoCallbacksResampled(benchmark::State& state) {
    IdleObserver o;
    o.obs.reg(TE::eMixToPlay, Fill, nullptr, 0);
    o.obs.reg(TE::eMixToPlay, Fill2, nullptr, 0);
    const AP engine = {16000, 1, 16};
    std::vector<uint8_t> frame(640);
    o.obs.PullData(TE::eMixToPlay);
    // The reader asks for 16 kHz mono, so one 20 ms read is 320 samples or 640 bytes.
    o.obs.ReadData(TE::eMixToPlay, frame.data(), 640, &engine);
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        o.obs.PullData(TE::eMixToPlay);
        o.obs.ReadData(TE::eMixToPlay, frame.data(), 640, &engine);
        o.obs.ReadData(TE::eMixToPlay, frame.data(), 640, &engine);
    }
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_QueuedPullTwoCallbacksResampled);

void BM_SyncMixTwoCallbacks(benchmark::State& state) {
    IdleObserver o;
    o.obs.reg(TE::eSrcSyncMixtoPlay, Fill, nullptr, 0);
    o.obs.reg(TE::eSrcSyncMixtoPlay, Fill2, nullptr, 0);
    const AP fmt = {48000, 2, 16};
    std::vector<uint8_t> frame(3840, 1);
    // Every call gets the same buffer, which is not refilled, so whatever one call leaves in it is
    // the next call's input.
    o.obs.UserDefinedVoiceDispose(TE::eSrcSyncMixtoPlay, frame.data(), 3840, &fmt);
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) o.obs.UserDefinedVoiceDispose(TE::eSrcSyncMixtoPlay, frame.data(), 3840, &fmt);
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_SyncMixTwoCallbacks);

void BM_NetStreamSender(benchmark::State& state) {
    IdleObserver o;
    o.obs.reg(TE::eNetStream, Observe, nullptr, 0);
    const AP fmt = {48000, 1, 16};
    std::vector<uint8_t> frame(1920, 1);
    o.obs.NotifyNetStream(0, 42, frame.data(), 1920, &fmt);
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) o.obs.NotifyNetStream(0, 42, frame.data(), 1920, &fmt);
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_NetStreamSender);

void BM_AutoEncOpusFrame(benchmark::State& state) {
    TE::CZOFTExtLog::SetLogMethodEx(&QuietLog);
    TE::CAutoEnc enc;
    TE::CPCMStrmType* raw = nullptr;
    TE::CPCMStrmType::Create(&raw, 48000, 1, 16, 200000);
    TE::CRefPtr<TE::CParStrmType> type;
    type.Attach(raw);
    enc.SetInputType(0, type);
    enc.SetCodec(TE::CODEC_ID_OPUS, false);
    enc.StartParser();
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(48000, 960);
    TE::CRefPtr<TE::CDatBuf> in = TE::MakeRefObj<TE::CDatBuf>();
    TE::CRefPtr<TE::CDatBlk> inBlk = TE::MakeRefObj<TE::CDatBlk>();
    inBlk->Alloc(1920);
    std::memcpy(inBlk->GetData(), speech.data(), 1920);
    in->m_pBlk = inBlk;
    in->m_nLength = 1920;
    TE::CRefPtr<TE::CDatBuf> out = TE::MakeRefObj<TE::CDatBuf>();
    TE::CRefPtr<TE::CDatBlk> outBlk = TE::MakeRefObj<TE::CDatBlk>();
    outBlk->Alloc(1060);
    out->m_pBlk = outBlk;
    for (int i = 0; i < 3; ++i) {  // past the type and settings announcements
        enc.ProcessInput(0, in);
        enc.ProcessOutput(0, out);
        // The one output buffer serves every round, so a stream type set on it in this round is
        // dropped before the next.
        out->m_pStrmType = nullptr;
    }
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) {
        // Moves the timestamp on by one 20 ms frame, the same 200000 the input type was created
        // with; the samples stay the same.
        in->m_llTS += 200000;
        enc.ProcessInput(0, in);
        benchmark::DoNotOptimize(enc.ProcessOutput(0, out));
    }
    vyx::bench::ReportAllocs(state, before);
}
BENCHMARK(BM_AutoEncOpusFrame);

}  // namespace
