// The speech channel's work per 20 ms microphone chunk, on both threads it crosses, over a real
// loopback connection whose peer answered the upgrade:
// - the microphone thread: the engine's microphone callback (AVAudioCtrlImpl::AudioMicDataCallback)
//   hands the block to the channel, which queues it in its chunk ring; it must allocate nothing;
// - the channel's task: the ring drained, conversion to 16 kHz mono, SILK encoding, batching and
//   (every sixth chunk) one binary frame handed to the TCP channel.
// Heap allocations are counted per thread for the malloc family (which operator new goes through as
// well), as "heap_allocs_per_chunk"; "allocs_per_cycle" counts operator new in the whole process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "ptt/asr_receive_buffer.h"
#include "ptt/av_asr_channel.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/task/task_test_util.h"
#include "runtime/task/xp_task_io.h"
#include "sdk/av_audio_ctrl_impl.h"
#include "testing/loopback_peer.h"
#include "testing/signals.h"

// The malloc family of this binary counts the calls of the thread it runs on (glibc's own entry
// points do the work), so that one thread's allocations are seen apart from the others'.
namespace {
thread_local long t_heapAllocs = 0;
}
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
    ++t_heapAllocs;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    ++t_heapAllocs;
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    ++t_heapAllocs;
    return __libc_realloc(block, size);
}
}

namespace {

using namespace korvane::av;

// Sets "heap_allocs_per_chunk": the calling thread's heap allocations since before, per iteration.
void ReportThreadAllocs(benchmark::State& state, long before) {
    state.counters["heap_allocs_per_chunk"] =
        static_cast<double>(t_heapAllocs - before) / static_cast<double>(state.iterations());
}

class Sink : public IASREventSink {
public:
    void OnRoomEvent(int, int, void*) override { ++events; }
    int events = 0;
};

// A channel whose connection to a silent loopback peer is open (the peer answered the upgrade).
struct OpenChannel {
    OpenChannel() : peer(vyx::testing::LoopbackTcpPeer::Mode::kSilent) {
        MainThreadHelp::GetInstance()->InitTreadId();
        channel = std::make_unique<AVASRChannel>(AsrTransport{false, peer.Port(), ""});
        channel->setCallBack(sink);
        channel->startNetThread();
        channel->Connect("127.0.0.1", "en-US");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (peer.Received().find("\r\n\r\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string request = peer.Received();
        const size_t at = request.find("Sec-WebSocket-Key: ");
        if (at == std::string::npos) return;
        const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
        const std::string reply =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            AsrReceiveBuffer::ExpectedAccept(key) + "\r\n\r\n\x82\x0a{\"code\":0}";
        peer.SendToClient(reply.data(), reply.size());
        while (sink->events == 0 && std::chrono::steady_clock::now() < deadline) {
            MainThreadHelp::GetInstance()->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        open = sink->events == 1;
    }
    ~OpenChannel() {
        channel.reset();
        MainThreadHelp::GetInstance()->Poll();
    }
    // Runs fn on the channel's task and waits for it.
    void OnTask(const std::function<void()>& fn) {
        std::promise<void> done;
        CXPTaskBase::PushTask(channel->GetTask(), testing::MakeCall([&] {
                                  fn();
                                  done.set_value();
                                  return 0;
                              }));
        done.get_future().wait();
    }
    vyx::testing::LoopbackTcpPeer peer;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::unique_ptr<AVASRChannel> channel;
    bool open = false;
};

// range(0): the microphone rate (Hz); range(1): its channels. The chunks are queued and drained on
// the task itself, one at a time.
void BM_ChunkWorkOnTheTask(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    OpenChannel open;
    if (!open.open) {
        state.SkipWithError("the loopback connection did not open");
        return;
    }
    const size_t samples = static_cast<size_t>(rate / 50 * channels);
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(rate, samples * 50, 5);
    std::vector<CBIBuffer> chunks(50);
    for (size_t i = 0; i < chunks.size(); ++i)
        chunks[i].CopyFrom(reinterpret_cast<const uint8_t*>(speech.data() + samples * i),
                           static_cast<uint32_t>(samples * 2));
    open.OnTask([&] {
        const auto chunk = [&](size_t i) {
            open.channel->SendAudioData(chunks[i % chunks.size()], rate, channels);
            open.channel->DrainAudio();
        };
        // Warm-up: the buffers reach their size.
        for (size_t i = 0; i < 24; ++i) chunk(i);
        const long before = vyx::bench::AllocCount();
        const long heapBefore = t_heapAllocs;
        size_t i = 0;
        for (auto _ : state) chunk(i++);
        vyx::bench::ReportAllocs(state, before);
        ReportThreadAllocs(state, heapBefore);
    });
    state.counters["dropped"] = static_cast<double>(open.channel->AudioRing().Dropped());
}

// The microphone thread's part, from the engine's callback into the ring, while the task drains the
// ring on its own. range(0), range(1): rate and channels. Every eighth chunk the timing pauses until
// the task has emptied the ring, as the 20 ms between real chunks would let it.
void BM_MicThreadIntoTheRing(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    OpenChannel open;
    if (!open.open) {
        state.SkipWithError("the loopback connection did not open");
        return;
    }
    const size_t samples = static_cast<size_t>(rate / 50 * channels);
    std::vector<int16_t> speech = vyx::testing::SpeechLike(rate, samples * 50, 5);
    CZOFTDataInterface::audio_param format{rate, channels, 16};
    CZOFTDataInterface::usr_data user{static_cast<AVMicDataFeed*>(open.channel.get()), 0, 0};
    const auto callback = [&](size_t i) {
        int length = static_cast<int>(samples * 2);
        AVAudioCtrlImpl::AudioMicDataCallback(0, reinterpret_cast<char*>(speech.data() + samples * (i % 50)),
                                              &length, &format, &user);
    };
    const auto waitEmpty = [&] {
        while (open.channel->AudioRing().QueuedBytes() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    // Warm-up: the callback's buffer reaches the block size.
    for (size_t i = 0; i < 8; ++i) callback(i);
    waitEmpty();
    const uint64_t droppedBefore = open.channel->AudioRing().Dropped();
    const long heapBefore = t_heapAllocs;
    const long before = vyx::bench::AllocCount();
    size_t i = 0;
    for (auto _ : state) {
        callback(i++);
        if (i % 8 == 0) {
            state.PauseTiming();
            waitEmpty();
            state.ResumeTiming();
        }
    }
    ReportThreadAllocs(state, heapBefore);
    // The whole process's operator new, the task's work included.
    vyx::bench::ReportAllocs(state, before);
    state.counters["dropped"] = static_cast<double>(open.channel->AudioRing().Dropped() - droppedBefore);
}

BENCHMARK(BM_ChunkWorkOnTheTask)->Args({16000, 1})->Args({48000, 2})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MicThreadIntoTheRing)
    ->Args({16000, 1})
    ->Args({48000, 2})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace
