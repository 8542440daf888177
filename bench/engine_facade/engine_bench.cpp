// The whole engine, made through the factory, per 20 ms frame in full duplex: one tone frame
// captured, processed, encoded and sent, the packets of 1, 6 or 16 remote senders received, and one
// speaker frame decoded, mixed and rendered. The engine is set up as a call on vyx-server sets it up:
// codec, rate, channels, bit rate, packet length and the echo, noise and gain switches come from
// the game room's speaking role in the role document vyx-server serves, applied as the SDK applies
// them (its silence detection aside, see WholeEngine), with as many receive channels as the SDK
// gives the engine and the speaker in the format the device unit opens in a call; the formats the engine then
// runs in are checked against those a real call traces into its log (testing/call_format.h, checked by a
// two-member call test). Beside it, the anchors a user would compare it with on the same frames, in those
// formats (see Anchors): the audio processing module (echo control, noise suppression, gain control) at the
// rate the engine's echo unit processes the call at, soxr where two stages run at different rates, and
// libopus encoding one frame at the role's settings and decoding one frame per remote sender the engine
// mixes. Heap allocations are counted on every thread of the process once warm. Retransmission is on.
//
// BM_WholeEngineAgainstAnchors paces both sides at 20 ms a frame, alike, and counts CPU time: the
// engine's blocks by the process's CPU over all threads, the anchors' by the driving thread's own
// (they run on it alone; the idle engine's threads meanwhile are left out), both less the driving
// thread's CPU inside its sleeps, measured around each sleep in the same block. In the engine's blocks
// every remote sender's packet arrives at a random time in the frame, as in a call, each with the
// wake-ups that costs the engine; the driving thread's own sleeping and waking until then is left
// out of the engine's figure as the anchors' pacing is out of theirs. Many short rounds, each with
// an engine block and the anchors' blocks side by side, see the machine alike; the least of each
// side's blocks over the rounds is kept, and the ratio engine / anchors is printed:
// "ratio_to_anchors" against the module with its full echo canceller, "ratio_to_anchors_mobile_echo"
// against the same anchors with its mobile one; the rounds' medians are printed beside, and the
// same ratios against the anchors this benchmark first had (the module at the echo chain's input
// rate, every sender decoded) end in "_echo_in_rate".
// "handoff_cpu_us_per_frame" is what one hand-off between two threads costs on the machine, measured
// in every round: the engine's design has two a frame, the anchors none, and its network source's
// thread wakes for each packet that reaches it asleep ("receive_wakeups_per_frame", nearly one per
// sender when packets arrive apart). "design_cpu_us_per_frame" puts a price on what the design costs
// that the anchors do not: those hand-offs, and the mixer's conversion of every mixed sender to the
// mix format ("mix_conversion_cpu_us_per_sender"; the anchors convert the mix once);
// "ratio_to_anchors_less_design" is the engine less that against the anchors.
//
// BM_WholeEngineThreads shows where the engine's CPU goes, thread by thread, idle and in the call
// (packets at random times in the frame, as above).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <json/json.h>
#include <opus/opus.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/engine_dsp/webrtc_apm_chain.h"
#include "bench/engine_voice/bench_graph_endpoints.h"
#include "engine/convert/pcm_format_convert.h"
#include "engine/device/audio_unit_render.h"
#include "engine/device/dev_state_table.h"
#include "engine/dsp/aecmaec.h"
#include "engine/facade/zoft_instance.h"
#include "engine/nodes/aecmaec_unit.h"
#include "engine/nodes/echo_canceller.h"
#include "engine/os/sys_semaphore.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/aud_cap_factory.h"
#include "engine/voice/aud_rnd_factory.h"
#include "engine/voice/voice_test_doubles.h"
#include "platform/audio/virtual_backend.h"
#include "room/session/zoft_singleton_helper.h"
#include "server/config_document.h"
#include "testing/call_format.h"

namespace {

using namespace TE;
using vyx::bench::kFrame;

constexpr int kComplexity = 5;

// CPU time of the whole process (all threads), or of the calling thread, in microseconds.
double CpuUs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}
double ProcessCpuUs() {
    return CpuUs(CLOCK_PROCESS_CPUTIME_ID);
}
double ThreadCpuUs() {
    return CpuUs(CLOCK_THREAD_CPUTIME_ID);
}

// The driving thread's sleeps, and the CPU they cost it (the system calls, the timer and the
// wake-up; tens of microseconds each on a virtual machine), which no side's figure should carry.
class Pacer {
public:
    void SleepUntil(std::chrono::steady_clock::time_point t) {
        const double before = ThreadCpuUs();
        std::this_thread::sleep_until(t);
        m_sleepingUs += ThreadCpuUs() - before;
    }
    double SleepingCpuUs() const { return m_sleepingUs; }

private:
    double m_sleepingUs = 0;
};

// The audio settings of one role of the role document.
struct RoleAudio {
    int codec = 0;
    int rate = 0;  // Hz
    int channels = 0;
    int bitRate = 0;  // bit/s
    int frameMs = 0;  // packet length
    bool aec = false, agc = false, ns = false;
};

// The role a member who speaks in a game room takes (type 1), as vyx-server serves it, at the role's
// own bit rate and packet length (the document gives the step a member starts at; a clean call
// climbs to the role's own within seconds).
RoleAudio ServedGameRole() {
    Json::Value root;
    std::istringstream text(vyx::server::ConfigDocument(1, "127.0.0.1"));
    std::string errors;
    RoleAudio r;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &root, &errors)) return r;
    for (const Json::Value& role : root["data"]["conf"]) {
        if (role["type"].asInt() != 1) continue;
        const Json::Value& a = role["audio"];
        r.codec = a["codec_prof"].asInt();
        r.rate = a["sample_rate"].asInt();
        r.channels = a["channel"].asInt();
        const vyx::server::RoleAudio own = vyx::server::ServedRoleAudio(1, true);
        r.bitRate = static_cast<int>(own.bitRate);
        r.frameMs = static_cast<int>(own.frameMs);
        r.aec = a["aec"].asInt() == 1;
        r.agc = a["agc"].asInt() == 1;
        r.ns = a["ans"].asInt() == 1;
    }
    return r;
}
const RoleAudio kRole = ServedGameRole();

// A mono microphone, as the virtual and most real ones are.
std::unique_ptr<CAudCapBase> MakeToneCap() {
    return std::make_unique<vyx::bench::ToneCap>(1);
}
// The device state a call's device unit switches to (on a real device as on the virtual one; a
// headset's state opens the same format), whose row gives the format the speaker is opened in.
constexpr EDevState kCallDevState = 0;
bool IsCallSpeaker(int rate, int channels) {
    const DevStateConfig_t& row = sStateConfg[kCallDevState];
    return rate == static_cast<int>(row.nRndSr) && channels == static_cast<int>(row.nRndCh);
}

// A speaker in the format the device unit opens in a call (48 kHz mono).
class MonoRnd : public TE::testing::RndDouble {
public:
    int GetInputType(int pin, int index, CParStrmType** out) override {
        if (index != 0) return QT_S_NO_MORE_ITEM;
        for (int i = 0; i < static_cast<int>(std::size(AUDR_TYPES)); ++i)
            if (IsCallSpeaker(AUDR_TYPES[i].nSampleRate, AUDR_TYPES[i].nChannels))
                return RndDouble::GetInputType(pin, i, out);
        return QT_S_NO_MORE_ITEM;
    }
    int CheckType(CParStrmType* type) override {
        if (type == nullptr) return 0;
        const StrmTypeDetails_t* d = type->GetDetails();
        return IsCallSpeaker(d->nSampleRate, d->nChannels) ? RndDouble::CheckType(type) : -1;
    }
};
std::unique_ptr<CAudRndBase> MakeRnd() {
    return std::make_unique<MonoRnd>();
}

// The echo-control unit the engine made last, made as the library's own factory makes it; kept so
// that the rates the unit chose for the call's formats can be read back.
std::atomic<AecmaecState*> g_echoUnit{nullptr};
std::unique_ptr<CEchoCanceller> MakeRememberedEchoUnit(int* error, int mode) {
    int32_t err = 0;
    AecmaecState* s = Aecmaec_Creat(&err, mode);
    if (error != nullptr) *error = err;
    if (s == nullptr) return nullptr;
    g_echoUnit = s;
    return std::make_unique<CAecmaecUnit>(s);
}

// When in a 20 ms frame each remote sender's packet arrives: an offset drawn evenly from the frame's
// first 19 ms for every sender and frame, in order of arrival. Two instances of one seed draw the
// same offsets, so a block that only sleeps through them paces as the engine's block does.
class Arrivals {
public:
    static constexpr int kMaxSenders = 16;
    struct Arrival {
        std::chrono::microseconds offset{0};
        int sender = 0;
    };
    void Draw(int senders) {
        m_count = std::min(senders, kMaxSenders);
        for (int s = 0; s < m_count; ++s) m_at[s] = {std::chrono::microseconds(m_offset(m_rng)), s};
        std::sort(m_at.begin(), m_at.begin() + m_count,
                  [](const Arrival& a, const Arrival& b) { return a.offset < b.offset; });
    }
    const Arrival& At(int i) const { return m_at[i]; }
    // A frame of the engine's block without the engine: sleeps through the drawn arrivals.
    void SleepThrough(int senders, Pacer& pacer) {
        const auto start = std::chrono::steady_clock::now();
        Draw(senders);
        for (int i = 0; i < m_count; ++i) pacer.SleepUntil(start + m_at[i].offset);
    }

private:
    std::mt19937 m_rng{79};
    std::uniform_int_distribution<int> m_offset{0, 19000};
    std::array<Arrival, kMaxSenders> m_at{};
    int m_count = 0;
};

class ReadyNotify : public CSpeechNotify {
public:
    int SpeechNotify(uint32_t code, uint32_t, uint32_t) override {
        if (code == 6) ready = true;
        return 0;
    }
    std::atomic<bool> ready{false};
};

// The engine as the SDK holds it, with its device nodes replaced by frame-by-frame doubles.
struct WholeEngine {
    WholeEngine() {
        // Virtual devices with an echo path, as a call on speakers has: the own canceller runs.
        auto backend = vyx::platform::audio::VirtualBackend::CreateWithDefaults();
        backend->SetEchoPath(true);
        vyx::platform::audio::SetSharedAudioBackend(backend);
        CZOFTEngineStat::GetEngineStatInstance()->LoadDefaultConfig();
        // As many receive channels as the SDK gives the engine.
        receiveChannelsSet = CZOFTEngineStat::GetEngineStatInstance()->setRecvMixStrmCnt(
                                 korvane::av::ZoftSingletonHelper::kDefaultRecvMixStreamCount) == 0;
        echoFactory = GetEchoCancellerFactory();
        SetEchoCancellerFactory(&MakeRememberedEchoUnit);
        CAudCapFactory::Clear();
        CAudRndFactory::Clear();
        CAudCapFactory::Add(&MakeToneCap);
        CAudRndFactory::Add(&MakeRnd);
        instance = ZOFT_WinDLL_CreateInstanceConfigStr(nullptr, 0);
        void* out = nullptr;
        instance->GetInterface("zoft_qt", &out);
        qt = static_cast<CSpeechEngine*>(out);
        engine = static_cast<CEngine*>(instance);
        qt->SetNotify(&notify);
        qt->SetNetworkSink(&sink);
        qt->SetUserID(1, 0);
        // As the SDK's media engine applies the role's parameters.
        qt->SetAudioFormat(kRole.rate, kRole.channels);
        qt->SetBitRate(kRole.bitRate, false);
        qt->SetCodec(kRole.codec, false);
        qt->SetPacketSpan(kRole.frameMs);
        engine->SetComplexity(kComplexity, false);
        qt->EnableMic(true);
        qt->EnableSpeaker(true);
        qt->EnableAEC(kRole.aec);
        qt->EnableNS(kRole.ns);
        qt->EnableAGC(kRole.agc);
        // The role's silence detection stays off: it sends nothing for the frames it takes for
        // silence (the steady tone among them), which would stop the remote senders' streams that
        // the benchmark makes of the own packets; the anchors code every frame too.
        qt->EnableVAD(false);
        qt->StartEngine();
        engine->EnableZoftArq(true);
        cap = static_cast<vyx::bench::ToneCap*>(engine->GetTopo()->Cap());
        rnd = static_cast<MonoRnd*>(engine->GetTopo()->Rnd());
        // The render double has no device to report its first callback, as the device node does.
        engine->GetTopo()->GetCtx().HandleEngineEvent(CAudioUnitRender::kEventRenderReady, 0, 0);
    }
    ~WholeEngine() {
        qt->StopEngine();
        ZOFT_WinDLL_DestroyInstance(instance);
        CAudCapFactory::Clear();
        CAudRndFactory::Clear();
        SetEchoCancellerFactory(echoFactory);
        g_echoUnit = nullptr;
        GetSharedAudioUnitGenericInstance()->ClearAllState();
        vyx::platform::audio::SetSharedAudioBackend(nullptr);
    }
    // Warm: pools, the FEC encoder's 500-packet history and every receive channel reach their size,
    // and every timed step has run once (the jitter buffers' reports, every 4 s, register each
    // sender's target delay on their second report): at least 3000 frames and 10 s.
    void Warm(int senders) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; i < 3000 || std::chrono::steady_clock::now() < end; ++i) Frame(senders);
    }
    // One full-duplex frame: the own packet comes back as the stream of every remote sender. The
    // speaker frame is pulled before the frame's packets are handed over: a network delivers them
    // whenever they come, not just ahead of the device's pull, and handed over just ahead of it the
    // receive thread met the pull on every sender's jitter buffer lock (held through the decode) in
    // every frame, each meeting a sleep and a wake-up, which a call has about once in a few hundred
    // packets.
    void Frame(int senders) {
        const uint64_t seen = sink.Count();
        cap->Feed();
        unsigned tick = 0;
        const int len = sink.Next(seen, packet.data(), &tick);
        rnd->Pull(speaker.data(), static_cast<int>(speaker.size()));
        benchmark::DoNotOptimize(speaker.data());
        if (len > 0) {
            for (int s = 0; s < senders; ++s) {
                int delay = 0;
                qt->ReceiveNetPacket(packet.data(), len, static_cast<uint32_t>(2 + s), 0, &delay, tick, seq);
            }
            ++seq;
        } else {
            ++missed;
        }
    }

    // The same frame as a call has it: the speaker frame pulled at the frame's start, and every
    // remote sender's packet handed over at a time of its own in the frame, as a network delivers
    // them (arrivals' offsets, drawn anew for every frame).
    void FrameSpread(int senders, Arrivals& arrivals, Pacer& pacer) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t seen = sink.Count();
        const double t0 = StepCpuUs();
        cap->Feed();
        const double t1 = StepCpuUs();
        rnd->Pull(speaker.data(), static_cast<int>(speaker.size()));
        benchmark::DoNotOptimize(speaker.data());
        const double t2 = StepCpuUs();
        feedUs += t1 - t0;
        pullUs += t2 - t1;
        unsigned tick = 0;
        const int len = sink.Next(seen, packet.data(), &tick);
        if (len <= 0) ++missed;
        arrivals.Draw(senders);
        for (int i = 0; i < senders; ++i) {
            pacer.SleepUntil(start + arrivals.At(i).offset);
            if (len <= 0) continue;
            int delay = 0;
            const double r0 = StepCpuUs();
            qt->ReceiveNetPacket(packet.data(), len, static_cast<uint32_t>(2 + arrivals.At(i).sender), 0,
                                 &delay, tick, seq);
            receiveUs += StepCpuUs() - r0;
        }
        if (len > 0) ++seq;
    }
    // The driving thread's CPU in FrameSpread's steps, summed over frames (microseconds), when
    // measureSteps is set. Each reading is a system call (a thread's CPU clock has no fast path):
    // two per packet would bill the engine's figure with the benchmark's own bookkeeping, more with
    // every sender, so a block that compares the engine with the anchors leaves them out.
    double StepCpuUs() const { return measureSteps ? ThreadCpuUs() : 0.0; }
    bool measureSteps = false;
    double feedUs = 0, pullUs = 0, receiveUs = 0;

    // The receive channels the engine made (0 before it has), and the rate of the echo unit's near
    // end, where its noise suppressor runs (Hz; 0 before the unit is set up).
    int ReceiveChannels() const {
        return engine->GetTopo() != nullptr ? engine->GetTopo()->GetChannelCount() : 0;
    }
    int EchoProcessingRate() const {
        const AecmaecState* s = g_echoUnit.load();
        return s != nullptr ? s->nearRate : 0;
    }
    int EchoCancellerRate() const {
        const AecmaecState* s = g_echoUnit.load();
        return s != nullptr ? s->aecRate : 0;
    }

    bool receiveChannelsSet = false;
    EchoCancellerFactory echoFactory = nullptr;
    CZOFTInstance* instance = nullptr;
    CSpeechEngine* qt = nullptr;
    CEngine* engine = nullptr;
    ReadyNotify notify;
    vyx::bench::LastPacket sink;
    vyx::bench::ToneCap* cap = nullptr;
    MonoRnd* rnd = nullptr;
    std::vector<uint8_t> speaker = std::vector<uint8_t>(kFrame * 2);  // 20 ms of mono 16-bit
    std::vector<uint8_t> packet = std::vector<uint8_t>(2048);
    uint32_t seq = 0;
    int missed = 0;
};

using vyx::testing::CallFormat;

// The codec and formats (Hz, channels) the engine runs in, as its nodes report them once warm.
CallFormat EngineFormat() {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    return {stat->m_codecType.Load(), stat->m_nCapSr.Load(),    stat->m_nCapCh.Load(),
            stat->m_nAECInSr.Load(),  stat->m_nAECOutSr.Load(), stat->m_nEncSr.Load(),
            stat->m_nEncCh.Load(),    stat->m_nPlaySr.Load(),   stat->m_nPlayCh.Load()};
}

// What the engine runs, reported beside its figures: codec, formats, and whether they are those
// of a real call on vyx-server.
void ReportFormat(benchmark::State& state) {
    const CallFormat f = EngineFormat();
    state.counters["codec"] = f.codec;
    state.counters["codec_rate"] = f.codecRate;
    state.counters["codec_channels"] = f.codecChannels;
    state.counters["cap_rate"] = f.capRate;
    state.counters["cap_channels"] = f.capChannels;
    state.counters["echo_in_rate"] = f.echoInRate;
    state.counters["echo_out_rate"] = f.echoOutRate;
    state.counters["play_rate"] = f.playRate;
    state.counters["play_channels"] = f.playChannels;
    state.counters["format_as_call"] = f == vyx::testing::kServedCallFormat ? 1 : 0;
    state.counters["role_bit_rate"] = kRole.bitRate;
}

void BM_WholeEngineFullDuplex(benchmark::State& state) {
    const int senders = static_cast<int>(state.range(0));
    WholeEngine e;
    e.Warm(senders);
    const bool ready = e.notify.ready.load();
    e.missed = 0;
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) e.Frame(senders);
    vyx::bench::ReportAllocs(state, before);
    state.counters["frames_without_packet"] = e.missed;
    state.counters["engine_ready"] = ready ? 1 : 0;
    ReportFormat(state);
}
BENCHMARK(BM_WholeEngineFullDuplex)
    ->Arg(1)
    ->Arg(6)
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The anchors on the same frames: the engine's work done by those libraries, in the formats the
// engine runs the call in. Per 20 ms frame: every decoded sender's packet decoded by libopus (mono,
// as the senders encode), the frames mixed at the codec's rate, converted once to the speaker's rate
// and widened to its channels; the audio processing module (its full echo canceller with the mix as
// its reference, noise suppression, gain control; its mobile canceller where asked) on the
// microphone at apmRate (the echo chain's input rate unless given), as two 10 ms frames, splitting
// its bands itself above 16 kHz; its output converted to the codec's rate; libopus encoding the
// result at the role's settings. The reference is the mix at the codec's rate when the module runs
// at that rate, else the speaker's mix. soxr converts wherever two stages run at different rates:
// in a served call at the echo chain's input rate the mix (16 to 48 kHz) and the module's output (48
// to 16 kHz); at the engine's processing rate the mix (16 to 48 kHz) and the microphone (48 to 16).
struct Anchors {
    Anchors(int decoders, const CallFormat& format, int bitRate,
            vyx::bench::Canceller canceller = vyx::bench::Canceller::kFull, int apmRate = 0)
        : f(format),
          rate(apmRate > 0 ? apmRate : format.echoInRate),
          farFromDecoded(rate == format.codecRate),
          chain(rate, canceller) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_MQ, 0);
        auto make = [&](int from, int to) {
            return from == to ? nullptr : soxr_create(from, to, 1, nullptr, &io, &q, nullptr);
        };
        toChain = make(f.capRate, rate);
        farToChain = farFromDecoded ? nullptr : make(f.playRate, rate);
        outToCodec = make(rate, f.codecRate);
        fromCodec = make(f.codecRate, f.playRate);
        int err = 0;
        enc = opus_encoder_create(f.codecRate, f.codecChannels, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitRate));
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(kComplexity));
        for (int s = 0; s < decoders; ++s)
            decs.push_back(opus_decoder_create(f.codecRate, f.codecChannels, &err));
        mic.resize(static_cast<size_t>(f.capRate / 50));
        for (size_t i = 0; i < mic.size(); ++i)
            mic[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / f.capRate));
        pcm.resize(static_cast<size_t>(f.codecRate / 50 * f.codecChannels));
        decoded.resize(static_cast<size_t>(f.codecRate / 50));
        mix.resize(static_cast<size_t>(f.playRate / 50));
        speaker.resize(mix.size() * static_cast<size_t>(f.playChannels));
        chainIn.resize(static_cast<size_t>(rate / 50));
        far.resize(chainIn.size());
        chainOut.resize(chainIn.size());
        codecMono.resize(static_cast<size_t>(f.codecRate / 50));
        codecIn.resize(codecMono.size() * static_cast<size_t>(f.codecChannels));
    }
    ~Anchors() {
        for (soxr_t c : {toChain, farToChain, outToCodec, fromCodec})
            if (c != nullptr) soxr_delete(c);
        opus_encoder_destroy(enc);
        for (OpusDecoder* d : decs) opus_decoder_destroy(d);
    }
    int Resamplers() const {
        return (toChain != nullptr) + (farToChain != nullptr) + (outToCodec != nullptr) +
               (fromCodec != nullptr);
    }
    // in -> out through conv, or a copy when the rates are equal.
    static void Convert(soxr_t conv, const std::vector<int16_t>& in, std::vector<int16_t>& out) {
        if (conv == nullptr) {
            std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
            return;
        }
        size_t done = 0;
        soxr_process(conv, in.data(), in.size(), nullptr, out.data(), out.size(), &done);
    }
    void Frame() {
        Playout();
        Process();
        Encode();
    }
    // Every sender's frame decoded, mixed, and the mix widened to the speaker.
    void Playout() {
        std::fill(decoded.begin(), decoded.end(), 0);
        const int perChannel = static_cast<int>(decoded.size());
        for (OpusDecoder* d : decs) {
            if (opus_decode(d, packet.data(), packetLen, pcm.data(), perChannel, 0) != perChannel)
                ++decodeErrors;
            for (int i = 0; i < perChannel; ++i) {
                int v = 0;
                for (int c = 0; c < f.codecChannels; ++c) v += pcm[i * f.codecChannels + c];
                decoded[i] =
                    static_cast<int16_t>(std::clamp(decoded[i] + v / f.codecChannels, -32768, 32767));
            }
        }
        Convert(fromCodec, decoded, mix);
        for (size_t i = 0; i < mix.size(); ++i)
            for (int c = 0; c < f.playChannels; ++c) speaker[i * f.playChannels + c] = mix[i];
        benchmark::DoNotOptimize(speaker.data());
    }
    // The chain on the microphone frame with the mix as its far-end reference.
    void Process() {
        Convert(farToChain, farFromDecoded ? decoded : mix, far);
        Convert(toChain, mic, chainIn);
        chain.Run(far.data(), chainIn.data(), chainOut.data());
        Convert(outToCodec, chainOut, codecMono);
    }
    void Encode() {
        for (size_t i = 0; i < codecMono.size(); ++i)
            for (int c = 0; c < f.codecChannels; ++c) codecIn[i * f.codecChannels + c] = codecMono[i];
        packetLen = opus_encode(enc, codecIn.data(), static_cast<int>(codecMono.size()), packet.data(),
                                static_cast<int>(packet.size()));
        benchmark::DoNotOptimize(packet.data());
    }

    CallFormat f;
    int rate;             // the module's, Hz
    bool farFromDecoded;  // the reference is the mix at the codec's rate
    vyx::bench::WebRtcChain<true> chain;
    soxr_t toChain = nullptr, farToChain = nullptr, outToCodec = nullptr, fromCodec = nullptr;
    OpusEncoder* enc = nullptr;
    std::vector<OpusDecoder*> decs;
    std::vector<int16_t> mic, pcm, decoded, mix, speaker, chainIn, far, chainOut, codecMono, codecIn;
    std::array<uint8_t, 1500> packet{};
    int packetLen = 0;
    int decodeErrors = 0;  // frames a decoder did not give whole
};

void BM_AnchorsFullDuplex(benchmark::State& state) {
    Anchors a(static_cast<int>(state.range(0)), vyx::testing::kServedCallFormat, kRole.bitRate);
    // The first frame makes the packet every decoder reads.
    for (int i = 0; i < 100; ++i) a.Frame();
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) a.Frame();
    vyx::bench::ReportAllocs(state, before);
    // Where the anchors' time goes (thread CPU per frame, microseconds): decoding and mixing, the
    // processing module, the encoder.
    constexpr int kParts = 500;
    double playout = 0, process = 0, encode = 0;
    for (int i = 0; i < kParts; ++i) {
        const double t0 = ThreadCpuUs();
        a.Playout();
        const double t1 = ThreadCpuUs();
        a.Process();
        const double t2 = ThreadCpuUs();
        a.Encode();
        const double t3 = ThreadCpuUs();
        playout += t1 - t0;
        process += t2 - t1;
        encode += t3 - t2;
    }
    state.counters["decode_mix_us"] = playout / kParts;
    state.counters["apm_us"] = process / kParts;
    state.counters["encode_us"] = encode / kParts;
    state.counters["resamplers"] = a.Resamplers();
    state.counters["apm_errors"] = a.chain.errors;
}
BENCHMARK(BM_AnchorsFullDuplex)
    ->Arg(1)
    ->Arg(6)
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Run time (ns) and context switches of every thread of the process, by thread name (threads of one
// name summed), from the scheduler's per-thread statistics.
struct ThreadTime {
    double ns = 0;
    double sleeps = 0;     // voluntary context switches: the thread waited for something
    double preempted = 0;  // involuntary ones: the scheduler took the core away
};
std::map<std::string, ThreadTime> ThreadTimes() {
    std::map<std::string, ThreadTime> times;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return times;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm"), sched(base + "/schedstat"), status(base + "/status");
        std::string name, line;
        std::getline(comm, name);
        double run = 0;
        if (!(sched >> run)) continue;
        ThreadTime& t = times[name];
        t.ns += run;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.sleeps += std::stod(line.substr(24));
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) t.preempted += std::stod(line.substr(27));
        }
    }
    closedir(dir);
    return times;
}

// CPU per frame of a paced block, in microseconds: the process's, the driving thread's own, and the
// driving thread's in its sleeps.
struct PacedCpu {
    double process = 0;
    double driver = 0;
    double sleeping = 0;
};

// Runs frames frames at 20 ms intervals; frame(pacer) sleeps within the frame through pacer.
template <class F>
PacedCpu PacedBlock(int frames, F frame) {
    using Clock = std::chrono::steady_clock;
    Pacer pacer;
    auto next = Clock::now();
    const double start = ProcessCpuUs(), own = ThreadCpuUs();
    for (int i = 0; i < frames; ++i) {
        frame(pacer);
        next += std::chrono::milliseconds(20);
        pacer.SleepUntil(next);
    }
    return {(ProcessCpuUs() - start) / frames, (ThreadCpuUs() - own) / frames,
            pacer.SleepingCpuUs() / frames};
}

// The process CPU per frame of a paced block, in microseconds.
template <class F>
double PacedCpuPerFrame(int frames, F frame) {
    return PacedBlock(frames, frame).process;
}

// What one hand-off between two threads costs on this machine, per 20 ms frame: the driving thread
// signals the engine's semaphore once a frame and a thread waiting on it wakes, finds nothing to do
// and waits again. The engine's design has two such hand-offs a frame (the device to the capture
// thread, the capture thread to the network sink's send thread), which the anchors, running on one
// thread, do not pay; the figure shows how much of the engine's figure this machine's wake-ups make.
// The two threads' CPU (the idle engine's threads left out), less the driving thread's sleeping, in
// microseconds.
double HandoffCpuPerFrame(int frames) {
    TE::CZOFTSysSemaphore sem;
    std::atomic<bool> stop{false};
    double waiterUs = 0;
    std::thread waiter([&] {
        const double start = ThreadCpuUs();
        while (sem.Acquire() == 0 && !stop.load()) {
        }
        waiterUs = ThreadCpuUs() - start;
    });
    const PacedCpu c = PacedBlock(frames, [&](Pacer&) { sem.Signal(); });
    stop = true;
    sem.Signal();
    waiter.join();
    return c.driver - c.sleeping + waiterUs / frames;
}

// What the mixer's conversion of one sender's frame to the mix format costs on this machine, per
// 20 ms frame, in microseconds of the driving thread's CPU: the engine's own converter from the
// codec's format to the speaker's (16 kHz mono to 48 kHz mono in a call), on a speech-like frame,
// the least over a few blocks. The engine's design converts every mixed sender before the mix; the
// anchors mix at the codec's rate and convert the mix once.
double MixConversionCpuPerSender(const CallFormat& f) {
    if (f.codecRate == f.playRate && f.codecChannels == f.playChannels) return 0;
    CPCMFormatConvert conv;
    conv.SetFormat(f.codecRate, f.codecChannels, f.playRate, f.playChannels);
    std::vector<int16_t> in(static_cast<size_t>(f.codecRate / 50 * f.codecChannels));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 210.0 * i / f.codecRate) +
                                     2000 * std::sin(2 * M_PI * 1330.0 * i / f.codecRate));
    std::vector<uint8_t> out(static_cast<size_t>(f.playRate / 50 * f.playChannels * 2 + 64));
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    const int inBytes = static_cast<int>(in.size() * 2);
    constexpr int kFrames = 50;
    double least = 1e9;
    for (int block = 0; block < 5; ++block) {
        const double t0 = ThreadCpuUs();
        for (int i = 0; i < kFrames; ++i) {
            conv.Process(bytes, inBytes, out.data(), static_cast<int>(out.size()));
            benchmark::DoNotOptimize(out.data());
        }
        least = std::min(least, (ThreadCpuUs() - t0) / kFrames);
    }
    return least;
}

// The times per frame the network source's thread went to sleep in a block (each packet that
// arrives while it sleeps wakes it: one hand-off between threads), from the scheduler's statistics.
double ReceiveWakeupsPerFrame(const std::map<std::string, ThreadTime>& before,
                              const std::map<std::string, ThreadTime>& after, int frames) {
    const auto b = before.find("NetSrc"), a = after.find("NetSrc");
    if (b == before.end() || a == after.end()) return 0;
    return (a->second.sleeps - b->second.sleeps) / frames;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each block measures both sides in itself, without the driving thread's sleeping and waking (its
// CPU inside the sleeps, measured around each one): the engine's figure is the process's CPU less
// that, so it holds every engine thread and the driving thread's calls into the engine; the
// anchors', which run on the driving thread alone, that thread's CPU less its sleeping, so the idle
// engine's threads meanwhile are left out. Many short rounds, each an engine block and the anchors'
// blocks side by side (their order alternating, so neither side always follows the other), see the
// machine alike: the least of each side's blocks over the rounds gives the ratios, and the median of
// the rounds' own ratios how far one round's figure can be trusted.
//
// Two sets of anchors. The anchors ("ratio_to_anchors", "anchors_cpu_us_per_frame") do what a user
// of those libraries does for the same call: the module at the rate the engine's echo unit processes
// the call's near end at (read back from the unit), the speaker in the format the device unit opens,
// and one decoder per sender the engine has a receive channel for (the engine mixes no more). The
// echo-chain-rate anchors ("..._echo_in_rate"), as this benchmark first had them, run the module at
// the echo chain's input rate and resample its output, and decode every sender.
// "ratio_to_anchors_pacing_in_engine" keeps the sleeping in the engine's figure, as this benchmark
// once printed it. The per-sender cost is the difference between two sender counts' figures.
void BM_WholeEngineAgainstAnchors(benchmark::State& state) {
    const int senders = static_cast<int>(state.range(0));
    constexpr int kBlock = 100;               // frames of the engine's blocks, 2 s
    constexpr int kAnchorBlock = kBlock / 2;  // frames of each of the four anchors' blocks
    constexpr int kRounds = 12;
    // Hand-offs between threads a frame that the engine's design has whatever the senders: the
    // device to the capture thread, the capture thread to the network sink's send thread.
    constexpr int kDesignHandoffs = 2;
    WholeEngine e;
    e.Warm(senders);
    const CallFormat format = EngineFormat();
    const int decoders = std::min(senders, e.ReceiveChannels());
    const int apmRate = e.EchoProcessingRate();
    using vyx::bench::Canceller;
    Anchors a(decoders, format, kRole.bitRate, Canceller::kFull, apmRate);
    // The same anchors with the module's mobile canceller, the engine's own kind, printed beside.
    Anchors m(decoders, format, kRole.bitRate, Canceller::kMobile, apmRate);
    Anchors wide(senders, format, kRole.bitRate, Canceller::kFull);
    Anchors wideMobile(senders, format, kRole.bitRate, Canceller::kMobile);
    Anchors* const sets[] = {&a, &m, &wide, &wideMobile};
    for (int i = 0; i < 100; ++i)
        for (Anchors* set : sets) set->Frame();
    std::vector<double> engineRounds, engineWithPacingRounds, pacingRounds, idleEngineRounds, ratioRounds,
        wideRatioRounds, handoffRounds, wakeupRounds, conversionRounds;
    std::array<std::vector<double>, std::size(sets)> anchorRounds;
    Arrivals arrivals;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            PacedCpu engine;
            std::array<PacedCpu, std::size(sets)> anchors;
            double wakeups = 0;
            const auto runEngine = [&] {
                const std::map<std::string, ThreadTime> before = ThreadTimes();
                engine = PacedBlock(kBlock, [&](Pacer& p) { e.FrameSpread(senders, arrivals, p); });
                wakeups = ReceiveWakeupsPerFrame(before, ThreadTimes(), kBlock);
            };
            const auto runAnchors = [&] {
                for (size_t i = 0; i < std::size(sets); ++i)
                    anchors[i] = PacedBlock(kAnchorBlock, [&](Pacer&) { sets[i]->Frame(); });
            };
            if (r % 2 == 0) {
                runEngine();
                runAnchors();
            } else {
                runAnchors();
                runEngine();
            }
            engineRounds.push_back(engine.process - engine.sleeping);
            engineWithPacingRounds.push_back(engine.process);
            pacingRounds.push_back(engine.sleeping);
            for (size_t i = 0; i < std::size(sets); ++i)
                anchorRounds[i].push_back(std::max(anchors[i].driver - anchors[i].sleeping, 1.0));
            idleEngineRounds.push_back(anchors[0].process - anchors[0].driver);
            ratioRounds.push_back(engineRounds.back() / anchorRounds[0].back());
            wideRatioRounds.push_back(engineRounds.back() / anchorRounds[2].back());
            handoffRounds.push_back(HandoffCpuPerFrame(kBlock / 2));
            wakeupRounds.push_back(wakeups);
            conversionRounds.push_back(MixConversionCpuPerSender(format));
        }
    }
    const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const double engineUs = least(engineRounds), anchorUs = least(anchorRounds[0]),
                 mobileUs = least(anchorRounds[1]), wideUs = least(anchorRounds[2]),
                 wideMobileUs = least(anchorRounds[3]);
    state.counters["engine_cpu_us_per_frame"] = least(engineWithPacingRounds);
    state.counters["pacing_cpu_us_per_frame"] = least(pacingRounds);
    state.counters["engine_less_pacing_cpu_us_per_frame"] = engineUs;
    state.counters["anchors_cpu_us_per_frame"] = anchorUs;
    state.counters["anchors_mobile_echo_cpu_us_per_frame"] = mobileUs;
    state.counters["anchors_cpu_us_per_frame_echo_in_rate"] = wideUs;
    state.counters["anchors_mobile_echo_cpu_us_per_frame_echo_in_rate"] = wideMobileUs;
    state.counters["idle_engine_cpu_us_per_frame"] = Median(idleEngineRounds);
    state.counters["ratio_to_anchors"] = engineUs / anchorUs;
    state.counters["ratio_to_anchors_mobile_echo"] = engineUs / mobileUs;
    state.counters["ratio_to_anchors_echo_in_rate"] = engineUs / wideUs;
    state.counters["ratio_to_anchors_mobile_echo_echo_in_rate"] = engineUs / wideMobileUs;
    state.counters["ratio_to_anchors_pacing_in_engine"] = least(engineWithPacingRounds) / anchorUs;
    state.counters["engine_round_median_us"] = Median(engineRounds);
    state.counters["anchors_round_median_us"] = Median(anchorRounds[0]);
    state.counters["ratio_to_anchors_round_median"] = Median(ratioRounds);
    state.counters["ratio_to_anchors_echo_in_rate_round_median"] = Median(wideRatioRounds);
    state.counters["handoff_cpu_us_per_frame"] = least(handoffRounds);
    state.counters["handoff_round_median_us"] = Median(handoffRounds);
    // What the engine's design costs that the anchors' do not, per frame: the hand-offs between
    // threads (the two fixed ones, and the network source's thread woken by the packets that reach
    // it asleep), each at this machine's hand-off cost, and the mixer's conversion of every mixed
    // sender to the mix format (the anchors convert the mix once). The engine less that, against the
    // anchors, shows what the rest of the engine's work costs beside theirs.
    // Each priced at the least the rounds measured, as the engine's own figure is its least round, so
    // that the engine is not credited with a round's slow hand-offs.
    const double wakeupsPerFrame = Median(wakeupRounds);
    const double designUs = (kDesignHandoffs + wakeupsPerFrame) * least(handoffRounds) +
                            decoders * least(conversionRounds);
    state.counters["receive_wakeups_per_frame"] = wakeupsPerFrame;
    state.counters["mix_conversion_cpu_us_per_sender"] = least(conversionRounds);
    state.counters["design_cpu_us_per_frame"] = designUs;
    state.counters["engine_less_design_cpu_us_per_frame"] = engineUs - designUs;
    state.counters["ratio_to_anchors_less_design"] = (engineUs - designUs) / anchorUs;
    // Whether the own canceller ran in the device state the engine chose.
    const CAecmAec* aec = e.engine->GetTopo()->Aec();
    state.counters["echo_canceller_on"] = aec != nullptr && aec->IsAecOn() ? 1 : 0;
    state.counters["echo_canceller_rate"] = e.EchoCancellerRate();
    state.counters["echo_processing_rate"] = apmRate;
    state.counters["anchor_apm_rate"] = a.rate;
    state.counters["anchor_apm_rate_echo_in_rate"] = wide.rate;
    state.counters["receive_channels"] = e.ReceiveChannels();
    state.counters["receive_channels_as_sdk"] = e.receiveChannelsSet ? 1 : 0;
    state.counters["anchor_decoders"] = decoders;
    state.counters["anchor_resamplers"] = a.Resamplers();
    state.counters["anchor_resamplers_echo_in_rate"] = wide.Resamplers();
    ReportFormat(state);
    int apmErrors = 0, decodeErrors = 0;
    for (const Anchors* set : sets) {
        apmErrors += set->chain.errors;
        decodeErrors += set->decodeErrors;
    }
    state.counters["anchor_apm_errors"] = apmErrors;
    state.counters["anchor_decode_errors"] = decodeErrors;
}
BENCHMARK(BM_WholeEngineAgainstAnchors)
    ->Arg(1)
    ->Arg(6)
    ->Arg(16)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Where the engine's CPU goes, thread by thread, paced at 20 ms a frame: idle (started, no frames)
// and in a full-duplex call. Counters per thread name, per frame: CPU in microseconds idle and in the
// call ("<name>_idle_us", "<name>_us"), and in the call the times the thread went to sleep and was
// preempted ("<name>_sleeps", "<name>_preempted"); the driving thread, which stands in
// for the devices' callback threads and the network receive thread, is "driver". Its CPU in the
// engine's calls is split too: handing over the microphone frame ("driver_feed_us"), pulling the
// speaker frame ("driver_pull_us") and receiving the frame's packets ("driver_receive_us").
void BM_WholeEngineThreads(benchmark::State& state) {
    const int senders = static_cast<int>(state.range(0));
    constexpr int kFrames = 250;  // 5 s
    WholeEngine e;
    e.measureSteps = true;
    for (int i = 0; i < 1000; ++i) e.Frame(senders);
    std::map<std::string, ThreadTime> a, b, c;
    Arrivals arrivals, idleArrivals;
    for (auto _ : state) {
        a = ThreadTimes();
        PacedCpuPerFrame(kFrames, [&](Pacer& p) { idleArrivals.SleepThrough(senders, p); });
        b = ThreadTimes();
        PacedCpuPerFrame(kFrames, [&](Pacer& p) { e.FrameSpread(senders, arrivals, p); });
        c = ThreadTimes();
    }
    state.counters["driver_feed_us"] = e.feedUs / kFrames;
    state.counters["driver_pull_us"] = e.pullUs / kFrames;
    state.counters["driver_receive_us"] = e.receiveUs / kFrames;
    for (const auto& [name, end] : c) {
        if (!a.count(name) || !b.count(name)) continue;
        const std::string key = name == "engine_facade_b" ? "driver" : name;
        state.counters[key + "_idle_us"] = (b[name].ns - a[name].ns) / 1e3 / kFrames;
        state.counters[key + "_us"] = (end.ns - b[name].ns) / 1e3 / kFrames;
        state.counters[key + "_sleeps"] = (end.sleeps - b[name].sleeps) / kFrames;
        state.counters[key + "_preempted"] = (end.preempted - b[name].preempted) / kFrames;
    }
}
BENCHMARK(BM_WholeEngineThreads)->Arg(1)->Arg(6)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
