// The speech channel's work per 20 ms microphone chunk on its task, over a real loopback connection
// whose peer answered the upgrade: conversion to 16 kHz mono, SILK encoding, batching and (every
// sixth chunk) one binary frame handed to the TCP channel. Also the caller's side of SendAudioData
// (copy and post). Allocations per chunk are reported.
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
#include "testing/loopback_peer.h"
#include "testing/signals.h"

namespace {

using namespace korvane::av;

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

// range(0): the microphone rate (Hz); range(1): its channels.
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
    open.OnTask([&] {
        // Warm-up: the buffers reach their size.
        for (int i = 0; i < 24; ++i)
            open.channel->AsySendAudioData(
                reinterpret_cast<const uint8_t*>(speech.data() + samples * (i % 50)),
                static_cast<uint32_t>(samples * 2), rate, channels);
        const long before = vyx::bench::AllocCount();
        size_t i = 0;
        for (auto _ : state) {
            open.channel->AsySendAudioData(
                reinterpret_cast<const uint8_t*>(speech.data() + samples * (i++ % 50)),
                static_cast<uint32_t>(samples * 2), rate, channels);
        }
        vyx::bench::ReportAllocs(state, before);
    });
}

// The microphone thread's part: copy the chunk and post it to the task.
void BM_SendAudioDataPost(benchmark::State& state) {
    OpenChannel open;
    if (!open.open) {
        state.SkipWithError("the loopback connection did not open");
        return;
    }
    const std::vector<int16_t> speech = vyx::testing::SpeechLike(48000, 1920, 5);
    CBIBuffer chunk;
    chunk.CopyFrom(reinterpret_cast<const uint8_t*>(speech.data()), 3840);
    const long before = vyx::bench::AllocCount();
    for (auto _ : state) open.channel->SendAudioData(chunk, 48000, 2);
    vyx::bench::ReportAllocs(state, before);
}

BENCHMARK(BM_ChunkWorkOnTheTask)->Args({16000, 1})->Args({48000, 2})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SendAudioDataPost)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
