// The speech channel's work per 20 ms microphone chunk, on both threads it crosses, over a real
// loopback connection whose peer answered the upgrade:
// - the microphone thread: the engine's microphone callback (AVAudioCtrlImpl::AudioMicDataCallback)
//   hands the block to the channel, which queues it in its chunk ring; it must allocate nothing;
// - the channel's task: the ring drained, conversion to 16 kHz mono, SILK encoding, batching and
//   (every sixth chunk) one binary frame handed to the TCP channel, over plain TCP or enciphered
//   with TLS (the default transport) for a peer that presents the test authority's certificate.
// Heap allocations are counted per thread for the malloc family (which operator new goes through as
// well), as "heap_allocs_per_chunk"; "allocs_per_cycle" counts operator new in the whole process,
// the loopback peer's recording of what it receives included. Over TLS, OpenSSL's record layer
// allocates inside SSL_write for every record it writes.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/thread_alloc_counter.h"
#include "ptt/asr_receive_buffer.h"
#include "ptt/av_asr_channel.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/task/task_test_util.h"
#include "runtime/task/xp_task_io.h"
#include "sdk/av_audio_ctrl_impl.h"
#include "testing/https_test_server.h"
#include "testing/loopback_peer.h"
#include "testing/signals.h"

namespace {

using namespace korvane::av;

// Sets "heap_allocs_per_chunk": the calling thread's heap allocations since before, per iteration.
void ReportThreadAllocs(benchmark::State& state, long before) {
    state.counters["heap_allocs_per_chunk"] = static_cast<double>(vyx::bench::ThreadHeapAllocs() - before) /
                                              static_cast<double>(state.iterations());
}

class Sink : public IASREventSink {
public:
    void OnRoomEvent(int, int, void*) override { ++events; }
    int events = 0;
};

// The speech service's answer to the upgrade request, with a ready reply after it ("" without a key).
std::string UpgradeReply(const std::string& request) {
    const size_t at = request.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return "";
    const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           AsrReceiveBuffer::ExpectedAccept(key) + "\r\n\r\n\x82\x0a{\"code\":0}";
}

// A TLS peer on 127.0.0.1 for one connection: it presents the test authority's server certificate,
// answers the upgrade and then reads and drops everything, on its own thread.
class TlsSilentPeer {
public:
    TlsSilentPeer() {
        // OpenSSL writes through a plain socket; a client gone first must not end the program.
        std::signal(SIGPIPE, SIG_IGN);
        const auto& certs = vyx::testing::TestCertificates::Get();
        m_ctx = SSL_CTX_new(TLS_server_method());
        if (certs.dir.empty() || !m_ctx ||
            SSL_CTX_use_certificate_file(m_ctx, certs.server_cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_ctx, certs.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        m_listen = vyx::testing::ListenOnLoopback(1, m_port);
        if (m_listen < 0) return;
        m_thread = std::thread([this] { Serve(); });
    }
    ~TlsSilentPeer() {
        m_stop = true;
        if (m_listen >= 0) shutdown(m_listen, SHUT_RDWR);
        if (m_client >= 0) shutdown(m_client, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_client >= 0) close(m_client);
        if (m_listen >= 0) close(m_listen);
        SSL_CTX_free(m_ctx);
    }
    TlsSilentPeer(const TlsSilentPeer&) = delete;
    TlsSilentPeer& operator=(const TlsSilentPeer&) = delete;
    uint16_t Port() const { return m_port; }

private:
    void Serve() {
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0) return;
        m_client = fd;
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            bool answered = false;
            while (!m_stop) {
                const int got = SSL_read(ssl, buffer, sizeof(buffer));
                if (got <= 0) break;
                if (answered) continue;
                request.append(buffer, static_cast<size_t>(got));
                const std::string reply = UpgradeReply(request);
                if (request.find("\r\n\r\n") == std::string::npos || reply.empty()) continue;
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                answered = true;
            }
        }
        SSL_free(ssl);
    }

    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    std::atomic<int> m_client{-1};
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A clock that stands still, so that the heartbeat neither pings the silent peers nor gives up on
// them after five seconds without a reply, however long a run takes on a loaded machine.
class StillClock : public IASRClock {
public:
    uint64_t NowMs() override { return 1000000; }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// A channel whose connection to a silent loopback peer is open (the peer answered the upgrade),
// over plain TCP or over TLS.
struct OpenChannel {
    explicit OpenChannel(bool tls = false) : peer(vyx::testing::LoopbackTcpPeer::Mode::kSilent) {
        MainThreadHelp::GetInstance()->InitTreadId();
        if (tls) {
            tlsPeer = std::make_unique<TlsSilentPeer>();
            channel = std::make_unique<AVASRChannel>(
                AsrTransport{true, tlsPeer->Port(), vyx::testing::TestCertificates::Get().ca_file}, clock);
        } else {
            channel = std::make_unique<AVASRChannel>(AsrTransport{false, peer.Port(), ""}, clock);
        }
        channel->setCallBack(sink);
        channel->startNetThread();
        channel->Connect("127.0.0.1", "en-US");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        if (!tls) {
            while (peer.Received().find("\r\n\r\n") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::string reply = UpgradeReply(peer.Received());
            if (reply.empty()) return;
            peer.SendToClient(reply.data(), reply.size());
        }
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
    std::unique_ptr<TlsSilentPeer> tlsPeer;
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();
    std::shared_ptr<IASRClock> clock = std::make_shared<StillClock>();
    std::unique_ptr<AVASRChannel> channel;
    bool open = false;
};

// range(0): the microphone rate (Hz); range(1): its channels; range(2): 1 for TLS. Each chunk is
// queued and drained by one call on the task, timed inside it; between calls the task's loop runs
// as it does between real chunks, so the socket's writes (and the retirement of what they sent)
// happen there. "heap_allocs_per_chunk" counts every allocation the task's thread made over the
// timed chunks, its socket events included.
void BM_ChunkWorkOnTheTask(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    OpenChannel open(state.range(2) != 0);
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
    size_t next = 0;
    const auto chunk = [&] {
        open.channel->SendAudioData(chunks[next % chunks.size()], rate, channels);
        open.channel->DrainAudio();
        ++next;
    };
    // Warm-up: the buffers reach their size and sent records are retired for reuse.
    for (int i = 0; i < 48; ++i) {
        open.OnTask(chunk);
        if (i % 6 == 5) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    long heapBefore = 0;
    open.OnTask([&] { heapBefore = vyx::bench::ThreadHeapAllocs(); });
    for (auto _ : state) {
        double seconds = 0;
        open.OnTask([&] {
            const auto start = std::chrono::steady_clock::now();
            chunk();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        state.SetIterationTime(seconds);
        // The 20 ms between real chunks let the loop write what a frame queued.
        if (next % 6 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    long heapAfter = 0;
    open.OnTask([&] { heapAfter = vyx::bench::ThreadHeapAllocs(); });
    state.counters["heap_allocs_per_chunk"] =
        static_cast<double>(heapAfter - heapBefore) / static_cast<double>(state.iterations());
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
    const long heapBefore = vyx::bench::ThreadHeapAllocs();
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
    // The whole process's operator new, the task's work and the peer's recording included.
    vyx::bench::ReportAllocs(state, before);
    state.counters["dropped"] = static_cast<double>(open.channel->AudioRing().Dropped() - droppedBefore);
}

BENCHMARK(BM_ChunkWorkOnTheTask)
    ->Args({16000, 1, 0})
    ->Args({48000, 2, 0})
    ->Args({16000, 1, 1})
    ->Args({48000, 2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MicThreadIntoTheRing)
    ->Args({16000, 1})
    ->Args({48000, 2})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace
