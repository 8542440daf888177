// The send path (capture, echo control, pre-processing, auxiliary-input mixer) and the render
// pull (mixer, tee, render) per 20 ms frame, with the heap allocations each costs once warm.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "engine/buffer/pcm_strm_type.h"
#include "engine/nodes/aecm_aec.h"
#include "engine/nodes/aud_cap_base.h"
#include "engine/nodes/aud_rnd_base.h"
#include "engine/nodes/aux_in_mix.h"
#include "engine/nodes/mix.h"
#include "engine/nodes/node_dev_unit.h"
#include "engine/nodes/null_audio_devices_test_util.h"
#include "engine/nodes/prep.h"
#include "engine/nodes/tee.h"
#include "engine/observer/data_observer.h"
#include "engine/os/zoft_log.h"
#include "testing/signals.h"

namespace {

using namespace TE;

// Drives the audio nodes by hand, without a graph, by playing the part of their neighbours through
// CParserNotify. For sending, the benchmark thread feeds a fake capture device and waits while the
// device's thread runs echo control, pre-processing and the auxiliary mixer in turn. For
// rendering, a device callback pulls through the tee, which makes the mixer pull the senders'
// speech. Buffers come from reusable slots, so the harness itself need not allocate per frame, and
// this works only because one frame is finished before the next begins. Most benchmarks run
// untimed frames first and read the allocation count after them.
void QuietLog(int, const char*, const char*) {}

// The time stands still, so no interval the observer measures with this clock ever runs out.
uint32_t FrozenClock() {
    return 1000;
}

// Fixed answers for the nodes: 48 kHz mono capture, 48 kHz stereo render, and no echo control by
// the system.
struct DevUnit : CNodeDevUnit {
    int GetScene() override { return 0; }
    int GetCapSr() override { return 48000; }
    int GetCapCh() override { return 1; }
    int GetRndSr() override { return 48000; }
    int GetRndCh() override { return 2; }
    bool IsIdleState() override { return false; }
    bool IsHighQuanlityState() override { return true; }
    bool HasSystemEchoControl() override { return false; }
    int GetCurrentDevState() override { return 0; }
};

// Create hands back a raw pointer, which Attach takes over, so the returned smart pointer is the
// owner.
CRefPtr<CPCMStrmType> Pcm(int rate, int channels) {
    CPCMStrmType* raw = nullptr;
    CPCMStrmType::Create(&raw, rate, channels, 16, 200000);
    CRefPtr<CPCMStrmType> t;
    t.Attach(raw);
    return t;
}

// A buffer with a block of its own that can be handed out again and again.
struct Slot {
    CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
    CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
    explicit Slot(int size) { blk->Alloc(size); }
    // Resets the buffer for its next use. The block is put back because a node may have pointed
    // the buffer at another one. The bytes in the block are kept, and so are fields not listed
    // here. It returns the same buffer each time, so the previous use must be over.
    CDatBuf* Fresh() {
        buf->m_pBlk = blk;
        buf->m_nOffset = 0;
        buf->m_nLength = 0;
        buf->m_nFlags = 0;
        buf->m_pStrmType = nullptr;
        return buf;
    }
};

// The engine and an observer whose tick thread idles, quiet logs, a device unit.
struct Engine {
    DevUnit unit;
    CZOFTDataObserver* obs;
    // The log callback and the device unit are in place before the observer exists, and the
    // observer has its clock before its thread starts.
    Engine() {
        CZOFTExtLog::SetLogMethodEx(&QuietLog);
        SetNodeDevUnit(&unit);
        obs = CZOFTDataObserver::CreateInstance();
        obs->SetClock(FrozenClock);
        obs->StartTickThread();
        // Gives the tick thread time to start and settle before a benchmark counts allocations,
        // since the count covers the whole process.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The tick thread stops before the observer is destroyed, and the device unit is unregistered
    // while the member it points to still exists.
    ~Engine() {
        obs->StopTickThread();
        CZOFTDataObserver::DestroyInstance();
        SetNodeDevUnit(nullptr);
        CZOFTExtLog::SetLogMethodEx(nullptr);
    }
};

// A capture device holding one 48 kHz mono frame of speech at a time.
class CapDevice : public TE::testing::NullCapDevice {
public:
    CapDevice() : NullCapDevice("cap") {}
    // Stops the device while the speech and the FillBuffer override still exist; in the base
    // destructor both would be gone. After a full BM_SendPath run this is the second stop.
    ~CapDevice() override { BeforeStopParser(); }
    // Called by the capture side. The exchange claims the ready flag, so one Feed yields at most
    // one frame, and a call without a fed frame returns 0 bytes.
    int FillBuffer(uint8_t* dst, int bytes, uint32_t*, int* delay, uint64_t&) override {
        if (!m_bReady.exchange(false)) return 0;
        std::memcpy(dst, m_speech.data() + m_nPos, static_cast<size_t>(bytes));
        // Steps by samples: 1920 bytes are 960. Wrapping at the size less 960 leaves room for a
        // whole frame at any position; with 192000 samples the position returns to 0 after 199
        // frames.
        m_nPos = (m_nPos + bytes / 2) % (m_speech.size() - 960);
        *delay = 0;
        return bytes;
    }
    // The flag is set before the event, so the thread that wakes finds the frame ready.
    void Feed() {
        m_bReady = true;
        ActiveEvent();
    }
    std::vector<int16_t> m_speech = vyx::testing::SpeechLike(48000, 48000 * 4, 5);
    // Atomic because the benchmark thread sets it and the capture thread clears it. The read
    // position needs no such care, as only FillBuffer uses it.
    std::atomic<bool> m_bReady{false};
    size_t m_nPos = 0;
};

// The send graph after the capture node, run on the capture thread for each delivered frame.
class SendChain : public CParserNotify {
public:
    SendChain() {
        // Input 0 takes the microphone and input 1 the far-end reference. The output is 16 kHz
        // mono, the format the two later nodes are set to.
        aec.SetInputType(0, Pcm(48000, 1));
        aec.SetInputType(1, Pcm(48000, 2));
        aec.SetOutputType(0, Pcm(16000, 1));
        aec.StartParser();
        aec.SetAecSetting(1);
        aec.EnableNS(true);
        prep.EnableVAD(true);
        prep.EnableAGC(true);
        prep.EnableOutput(true);
        prep.SetInputType(0, Pcm(16000, 1));
        prep.StartParser();
        aux.EnableMic(true);
        aux.SetInputType(0, Pcm(16000, 1));
        std::vector<int16_t> far = vyx::testing::SpeechLike(48000, 1920, 6);
        std::vector<int16_t> stereo(3840);
        for (size_t i = 0; i < 1920; ++i) stereo[2 * i] = stereo[2 * i + 1] = far[i];
        Slot* s = &farSlot;
        // Copies 3840 bytes, the first 960 stereo frames, which are 20 ms at 48 kHz.
        std::memcpy(s->blk->GetData(), stereo.data(), 7680 / 2);
        // Fresh sets the length to 0, so the length is written after it. The samples copied above
        // stay in the block.
        farSlot.Fresh()->m_nLength = 3840;
    }
    // Runs the whole chain on the capture thread. A negative result from echo control, or a
    // pre-processor that needs more input, ends the chain early for this frame.
    int NotifyBuffer(int, CDatBuf* buf) override {
        // Passes the buffer itself and not Fresh, which would clear the length set in the
        // constructor. The same 20 ms serve as reference for each frame.
        aec.ProcessInput(1, farSlot.buf);  // the render side's reference for this frame
        aec.ProcessInput(0, buf);
        CDatBuf* a = aecOut.Fresh();
        if (aec.ProcessOutput(0, a) >= 0) {
            prep.ProcessInput(0, a);
            CDatBuf* p = prepOut.Fresh();
            if (prep.ProcessOutput(0, p) != QT_S_NEED_INPUT) {
                aux.ProcessInput(0, p);
                aux.ProcessOutput(0, auxOut.Fresh());
                // Fresh set the length to 0, so a mixer that writes nothing adds nothing.
                sentBytes += auxOut.buf->m_nLength;
            }
        }
        // Counted even when no audio was sent, or the waiting benchmark thread would spin for
        // ever. The release pairs with its acquire load and makes sentBytes, a plain long, visible
        // there.
        delivered.fetch_add(1, std::memory_order_release);
        return 0;
    }
    int GetOutputBuffer(int, CDatBuf** out) override {
        // The smart pointer takes a reference of its own and Detach passes it to the caller, while
        // the slot keeps its own.
        CRefPtr<CDatBuf> b(capOut.Fresh());
        *out = b.Detach();
        return 0;
    }
    int GetInputBuffer(int, CDatBuf**) override { return -1; }
    int PullInput(int, CDatBuf*, bool) override { return -1; }
    int SendNotifyUpstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int SendNotifyDownstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int GetDownstreamParserStreamType(int, int, CParStrmType**) override { return 3; }

    CAecmAec aec;
    CPrep prep;
    CAuxInMix aux;
    Slot capOut{3840}, aecOut{3840}, prepOut{3840}, auxOut{3840}, farSlot{7680};
    std::atomic<long> delivered{0};
    long sentBytes = 0;
};

void BM_SendPath(benchmark::State& state) {
    Engine engine;
    SendChain chain;
    // Declared after the chain, so it is destroyed first and its thread stops while the chain it
    // notifies still exists.
    CapDevice cap;
    cap.SetParserNotify(&chain);
    cap.SetOutputType(0, Pcm(48000, 1));
    // Comes last, as the device can call the chain once it has started.
    cap.AfterStartParser();
    auto frame = [&] {
        const long before = chain.delivered.load(std::memory_order_acquire);
        cap.Feed();
        // Busy-waits until the capture thread has finished the frame. The time therefore includes
        // the hand-over between threads, and only one frame is ever in flight, as the slots
        // require.
        while (chain.delivered.load(std::memory_order_acquire) == before) {
        }
    };
    for (int i = 0; i < 300; ++i) frame();  // warm: formats settle, detectors learn
    const long allocs = vyx::bench::AllocCount();
    // Can be read without a lock: the last frame is complete and none has been fed since.
    const long sentBefore = chain.sentBytes;
    for (auto _ : state) frame();
    vyx::bench::ReportAllocs(state, allocs);
    cap.BeforeStopParser();
    // Bytes of 16 kHz mono leaving the auxiliary-input mixer per frame (640 while talking).
    state.counters["sent_bytes_per_frame"] =
        static_cast<double>(chain.sentBytes - sentBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SendPath)->Unit(benchmark::kMicrosecond);

// The receive graph behind the device: the render pull asks the tee, an empty tee pulls the
// mixer, and the mixer pulls each sender's decoded frame.
class RecvGraph : public CParserNotify {
public:
    // Each sender gets speech from a seed of its own. Its 192000 values are read as interleaved
    // stereo, which makes 2 s at 48 kHz.
    explicit RecvGraph(int senders) {
        for (int i = 0; i < senders; ++i) {
            speech.push_back(vyx::testing::SpeechLike(48000, 48000 * 2 * 2, static_cast<uint32_t>(10 + i)));
            inputs.push_back(std::make_unique<Slot>(3840));
        }
        mix.SetParserNotify(this);
        mix.SetStrmCnt(senders);
        mix.SetSpeakerOff(false);
        mix.StartParser();
        tee.SetParserNotify(&teeSide);
        tee.StartParser();
    }
    // The mixer's inputs: 48 kHz stereo frames of each sender.
    int GetInputBuffer(int pin, CDatBuf** out) override {
        CRefPtr<CDatBuf> b(inputs[static_cast<size_t>(pin)]->Fresh());
        *out = b.Detach();
        return 0;
    }
    int PullInput(int pin, CDatBuf* buf, bool) override {
        const std::vector<int16_t>& s = speech[static_cast<size_t>(pin)];
        // All senders read at the same position, which is moved only after the mix, so their
        // frames stay aligned.
        std::memcpy(buf->m_pBlk->GetData(), s.data() + pos, 3840);
        buf->m_nLength = 3840;
        return 0;
    }
    int NotifyBuffer(int, CDatBuf*) override { return 0; }
    int GetOutputBuffer(int, CDatBuf**) override { return -1; }
    int SendNotifyUpstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int SendNotifyDownstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int GetDownstreamParserStreamType(int, int, CParStrmType**) override { return 3; }

    // The render node's side: pulls through the tee.
    struct RenderSide : CParserNotify {
        // Must be set before the first pull, as PullInput uses it unchecked.
        RecvGraph* g = nullptr;
        Slot rndIn{3840};
        int GetInputBuffer(int, CDatBuf** out) override {
            CRefPtr<CDatBuf> b(rndIn.Fresh());
            *out = b.Detach();
            return 0;
        }
        // Asks the tee first. If the tee is empty, it mixes one frame, feeds it to the tee and
        // asks again. A failed mix returns -1 before the position moves.
        int PullInput(int, CDatBuf* buf, bool) override {
            int rc = g->tee.ProcessOutput(0, buf);
            if (rc == QT_S_NEED_INPUT) {
                CDatBuf* m = g->mixOut.Fresh();
                if (g->mix.MixProcess(m) < 0) return -1;
                // One stereo frame is 1920 values. With 192000 per sender the modulus is 190080,
                // so the position returns to 0 after 99 mixes and a full frame always fits.
                g->pos = (g->pos + 1920) % (g->speech[0].size() - 1920);
                g->tee.ProcessInput(0, m);
                // Output 1 is read for each mixed frame too, so the cost of both tee outputs is in
                // the measurement.
                g->tee.ProcessOutput(1, g->farOut.Fresh());  // the echo side's reference
                rc = g->tee.ProcessOutput(0, buf);
            }
            // Negative results pass through as errors; every other status becomes 0.
            return rc < 0 ? rc : 0;
        }
        int NotifyBuffer(int, CDatBuf*) override { return 0; }
        int GetOutputBuffer(int, CDatBuf**) override { return -1; }
        int SendNotifyUpstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
        int SendNotifyDownstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
        int GetDownstreamParserStreamType(int, int, CParStrmType**) override { return 3; }
    };
    struct TeeSide : RenderSide {};

    CMix mix;
    CTee tee;
    TeeSide teeSide;
    std::vector<std::vector<int16_t>> speech;
    std::vector<std::unique_ptr<Slot>> inputs;
    Slot mixOut{CMix::kPostBytes}, farOut{512};
    size_t pos = 0;
};

// The mixer alone in a call's format: every sender's decoder gives 20 ms of 16 kHz mono speech (the
// codec's rate), announced with its first frame; the mix runs at 48 kHz stereo and its output is
// the speaker's 48 kHz mono.
class CallFormatSenders : public CParserNotify {
public:
    explicit CallFormatSenders(int senders) {
        for (int i = 0; i < senders; ++i) {
            speech.push_back(vyx::testing::SpeechLike(16000, 16000 * 2, static_cast<uint32_t>(20 + i)));
            inputs.push_back(std::make_unique<Slot>(3840));
        }
        type = Pcm(16000, 1);
        mix.SetParserNotify(this);
        mix.SetStrmCnt(senders);
        mix.SetSpeakerOff(false);
        mix.StartParser();
    }
    int GetInputBuffer(int pin, CDatBuf** out) override {
        CRefPtr<CDatBuf> b(inputs[static_cast<size_t>(pin)]->Fresh());
        *out = b.Detach();
        return 0;
    }
    int PullInput(int pin, CDatBuf* buf, bool) override {
        const std::vector<int16_t>& s = speech[static_cast<size_t>(pin)];
        // 20 ms of 16 kHz mono are 320 samples, or 640 bytes.
        std::memcpy(buf->m_pBlk->GetData(), s.data() + pos, 640);
        buf->m_nLength = 640;
        // Only the first frame of each input carries the flag and the type. Fresh clears both for
        // later frames, so the mixer has to remember the format.
        if (!announced[static_cast<size_t>(pin)]) {
            announced[static_cast<size_t>(pin)] = true;
            buf->m_nFlags |= DBF_TYPE_CHANGED;
            buf->m_pStrmType = static_cast<CPCMStrmType*>(type);
        }
        return 0;
    }
    int NotifyBuffer(int, CDatBuf*) override { return 0; }
    int GetOutputBuffer(int, CDatBuf**) override { return -1; }
    int SendNotifyUpstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int SendNotifyDownstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    // The speaker's format, as the render node downstream offers it.
    int GetDownstreamParserStreamType(int, int index, CParStrmType** out) override {
        if (index != 0) return 3;
        *out = Pcm(48000, 1).Detach();
        return 0;
    }

    // One frame of the mix; its length in bytes.
    int Frame() {
        CDatBuf* m = out.Fresh();
        if (mix.MixProcess(m) < 0) return -1;
        // Moves once per mix, after all inputs were read. With 32000 samples the modulus is 31680,
        // so it returns to 0 after 99 frames.
        pos = (pos + 320) % (speech[0].size() - 320);
        return m->m_nLength;
    }

    CMix mix;
    CRefPtr<CPCMStrmType> type;
    std::vector<std::vector<int16_t>> speech;
    std::vector<std::unique_ptr<Slot>> inputs;
    // Sized for the largest number of inputs the mixer takes, so a valid input number is always in
    // range.
    std::vector<bool> announced = std::vector<bool>(CMix::kMaxInputs, false);
    Slot out{CMix::kPostBytes};
    size_t pos = 0;
};

void BM_MixCallFormat(benchmark::State& state) {
    Engine engine;
    CallFormatSenders senders(static_cast<int>(state.range(0)));
    // The warm-up also takes in the first frames, where the senders announce their type.
    for (int i = 0; i < 50; ++i) senders.Frame();
    const long allocs = vyx::bench::AllocCount();
    long bytes = 0;
    for (auto _ : state) bytes += senders.Frame();
    vyx::bench::ReportAllocs(state, allocs);
    // 20 ms of 48 kHz mono come to 1920 bytes.
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MixCallFormat)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond);

class RndDevice : public TE::testing::NullRndDevice {
public:
    RndDevice() : NullRndDevice("rnd") {}
    bool CanWriteDevice() override { return true; }
    // The device's render callback for one 20 ms buffer.
    int Callback(uint8_t* dst, int bytes) { return FillFromGraph(dst, bytes); }
};

void BM_RenderPull(benchmark::State& state) {
    Engine engine;
    RecvGraph graph(static_cast<int>(state.range(0)));
    RecvGraph::RenderSide side;
    // Connects the device's pulls to this graph's tee and mixer; it has to be done before the
    // first callback.
    side.g = &graph;
    RndDevice rnd;
    rnd.SetInputType(0, Pcm(48000, 2));
    rnd.SetDevVol(120);  // the volume step runs too
    rnd.SetParserNotify(&side);
    std::vector<uint8_t> device(3840);
    for (int i = 0; i < 50; ++i) rnd.Callback(device.data(), 3840);
    const long allocs = vyx::bench::AllocCount();
    long filled = 0;
    for (auto _ : state) filled += rnd.Callback(device.data(), 3840);
    vyx::bench::ReportAllocs(state, allocs);
    state.counters["bytes_per_pull"] = static_cast<double>(filled) / static_cast<double>(state.iterations());
    state.counters["meter"] = rnd.GetDevMeter();
}
BENCHMARK(BM_RenderPull)->Arg(1)->Arg(6)->Unit(benchmark::kMicrosecond);

// One spatialised sender (binaural rendering and the look-ahead dynamics) per 20 ms frame.
void BM_Spatializer(benchmark::State& state) {
    CSpatializer sp(48000);
    sp.SetPosition(80.0f, 0.0f, 45.0f);
    std::vector<int16_t> speech = vyx::testing::SpeechLike(48000, 48000, 7);
    std::vector<int16_t> frame(1920);
    size_t pos = 0;
    // There is no warm-up here. Allocations made by the constructor are left out, but those of the
    // first frames are part of the average.
    const long allocs = vyx::bench::AllocCount();
    for (auto _ : state) {
        // The frame is filled again each time because Process gets it by a writable pointer and no
        // separate output. Both channels start with the same sample.
        for (size_t i = 0; i < 960; ++i) frame[2 * i] = frame[2 * i + 1] = speech[pos + i];
        // With 48000 samples the modulus is 47040, so the position returns to 0 after 49 frames
        // and the 960 samples read always exist.
        pos = (pos + 960) % (speech.size() - 960);
        sp.Process(frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
    vyx::bench::ReportAllocs(state, allocs);
}
BENCHMARK(BM_Spatializer)->Unit(benchmark::kMicrosecond);

}  // namespace
