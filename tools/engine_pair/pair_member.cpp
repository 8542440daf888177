/*
 * Runs one engine of the pair on virtual audio devices and judges what it hears. The main thread
 * sets up a microphone that plays this member's tone, a speaker whose samples are collected, and
 * an engine that sends through RelayLink. A receive thread feeds delivered packets back into the
 * engine, while EventLog passes engine events to the main thread under a lock. The link's counters
 * are atomic because other threads raise them while the engine runs. Link and event log must
 * outlive the engine instance, which is given pointers to both.
 */
#include "tools/engine_pair/pair_member.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/facade/interface_families.h"
#include "engine/facade/speech_engine.h"
#include "engine/facade/zoft_instance.h"
#include "engine/net/network_sink.h"
#include "tools/engine_pair/pair_wire.h"
#include "tools/engine_pair/tone_continuity.h"
#include "platform/audio/virtual_backend.h"

namespace TE::pair {

namespace {

namespace audio = vyx::platform::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kSettleMs = 400;

// The member's UDP socket to the relay: the engine's packets and retransmission requests go out
// on the engine's threads, delivered packets come in on the receive thread.
class RelayLink : public CNetworkSink {
public:
    RelayLink(uint32_t member, uint16_t relayPort) : m_nMember(member) {
        // A failure leaves m_fd negative; Ok reports it, and the destructor then has nothing to
        // close.
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_relay.sin_family = AF_INET;
        m_relay.sin_port = htons(relayPort);
        m_relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RelayLink() override {
        if (m_fd >= 0) ::close(m_fd);
    }
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    bool Ok() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    // The socket is never bound, so its first send gives it a port. A datagram carrying the member
    // number lets the relay see where this member can be reached.
    void Hello() {
        std::array<uint8_t, 8> buf{};
        Send(std::span<const uint8_t>(buf.data(), EncodeHello(buf, m_nMember)));
    }
    int SendNetPacket(unsigned char* data, int length, int, unsigned tick) override {
        // An empty packet counts as success and sends nothing.
        if (length <= 0) return 0;
        std::array<uint8_t, kMaxDatagramBytes> buf{};
        const size_t n =
            EncodeMedia(buf, m_nMember, tick, std::span<const uint8_t>(data, static_cast<size_t>(length)));
        // If nothing was encoded, n is 0: the packet is not counted and Send returns -1 for the
        // empty span.
        if (n > 0) m_nSent.fetch_add(1);
        return Send(std::span<const uint8_t>(buf.data(), n));
    }
    int SendEOS(int) override { return 0; }

    // Retransmission callback of the decoding channels: asks the relay for the listed packets.
    static int OnArqRequest(uint32_t* idLow, uint32_t* idHigh, uint32_t* count, uint32_t* seqs, void*,
                            void* ctx) {
        // The callback is a plain static function, so the link arrives as the context pointer
        // given to RegisterARQFunc.
        auto* self = static_cast<RelayLink*>(ctx);
        // Limits the request to what buf has room for; sequence numbers beyond the limit are left
        // out of this request.
        const uint32_t n = std::min(*count, kMaxRequestSeqs);
        std::array<uint8_t, 1 + 4 * 4 + 4 * kMaxRequestSeqs> buf{};
        const size_t bytes =
            EncodeRequest(buf, self->m_nMember, *idLow, *idHigh, std::span<const uint32_t>(seqs, n));
        if (bytes > 0) self->m_nRequested.fetch_add(n);
        self->Send(std::span<const uint8_t>(buf.data(), bytes));
        return 0;
    }

    std::atomic<uint64_t> m_nSent{0};       // packets sent
    std::atomic<uint64_t> m_nRequested{0};  // sequence numbers asked for again
    std::atomic<uint64_t> m_nReceived{0};   // packets delivered by the relay
    std::atomic<uint64_t> m_nResent{0};     // of which resent on request

private:
    // Returns 0 only if the whole datagram was accepted, else -1. It reads just the socket and the
    // relay address, both fixed after construction, so engine threads can call it at the same time
    // without a lock.
    int Send(std::span<const uint8_t> bytes) {
        if (bytes.empty()) return -1;
        const ssize_t n = ::sendto(m_fd, bytes.data(), bytes.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&m_relay), sizeof(m_relay));
        return n == static_cast<ssize_t>(bytes.size()) ? 0 : -1;
    }

    uint32_t m_nMember;
    int m_fd = -1;
    sockaddr_in m_relay{};
};

// Engine events, waited for by the main thread.
class EventLog : public CSpeechNotify {
public:
    int SpeechNotify(uint32_t code, uint32_t a, uint32_t b) override {
        // Events are kept and never removed, so one that arrives before anybody waits for it is
        // still found later.
        std::lock_guard guard(m_lock);
        m_events.push_back({code, a, b});
        m_changed.notify_all();
        return 0;
    }
    bool WaitFor(uint32_t code, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_lock);
        // The condition is checked before sleeping, so an event already logged returns at once; at
        // the time limit the result is false.
        return m_changed.wait_for(lock, limit, [&] { return Has(code, nullptr); });
    }
    bool Has(uint32_t code, uint32_t a, uint32_t b) {
        std::lock_guard guard(m_lock);
        const uint32_t ab[2] = {a, b};
        return Has(code, ab);
    }

private:
    // Expects the caller to hold m_lock. A null ab matches on the code alone. WaitFor must use
    // this overload, since the public one would lock the same non-recursive mutex again.
    bool Has(uint32_t code, const uint32_t* ab) const {
        return std::any_of(m_events.begin(), m_events.end(), [&](const auto& e) {
            return e[0] == code && (ab == nullptr || (e[1] == ab[0] && e[2] == ab[1]));
        });
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::array<uint32_t, 3>> m_events;
};

// Hands every delivered packet to the engine until stopped.
void ReceiveLoop(RelayLink& link, CSpeechEngine* qt, const std::atomic<bool>& stop) {
    std::array<uint8_t, kMaxDatagramBytes> buf{};
    while (!stop.load()) {
        pollfd p{link.Fd(), POLLIN, 0};
        // The 20 ms limit lets the loop notice stop soon even when no packets arrive.
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(link.Fd(), buf.data(), buf.size(), 0);
        PairDatagram d;
        // Datagrams that cannot be decoded or are not deliveries are dropped without being
        // counted.
        if (n <= 0 || !DecodePairDatagram(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), &d) ||
            d.kind != PairKind::kDeliver)
            continue;
        link.m_nReceived.fetch_add(1);
        if (d.resent) link.m_nResent.fetch_add(1);
        // Zeroed for every packet, so no bytes of an earlier, longer one remain behind the current
        // one.
        std::array<uint8_t, kMaxPacketBytes> packet{};
        std::copy(d.packet.begin(), d.packet.end(), packet.begin());
        int playDelay = 0;
        qt->ReceiveNetPacket(packet.data(), static_cast<int>(d.packet.size()), d.senderLow, d.senderHigh,
                             &playDelay, d.tick, d.netSeq);
    }
}

// Reports a step that failed and returns 2, which keeps such errors apart from the 1 of a run that
// finished but did not pass. The flush brings the line out at once even when stdout is a pipe.
int Fail(uint32_t member, const char* what, int result) {
    std::printf("member %u: %s failed (%d)\n", member, what, result);
    std::fflush(stdout);
    return 2;
}

}  // namespace

// Once the instance exists, failures are stored in exitCode instead of returning, so that the
// teardown below still runs. The result is 0 for a pass, 1 for a failed measurement and 2 for a
// step that failed.
int RunPairMember(const PairMemberOptions& o) {
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Microphone", .inputChannels = 1, .mic = audio::ToneMic(o.toneHz, 0.25)});
    const uint32_t speaker = backend->AddDevice({.name = "Speaker", .outputChannels = 1});
    // Installed before the engine is created, so that the engine meets the virtual devices from
    // its start.
    audio::SetSharedAudioBackend(backend);

    RelayLink link(o.member, o.relayPort);
    if (!link.Ok()) return Fail(o.member, "socket", -1);
    link.Hello();

    CZOFTInstance* instance = ZOFT_WinDLL_CreateInstanceConfigStr(nullptr, 0);
    if (instance == nullptr) return Fail(o.member, "create", -1);
    void* out = nullptr;
    instance->GetInterface("zoft_qt", &out);
    auto* qt = static_cast<CSpeechEngine*>(out);
    instance->GetInterface("zoft_arq", &out);
    auto* arq = static_cast<CZOFTArq*>(out);
    EventLog events;
    // Notifications and the network sink are connected before StartEngine, so that neither early
    // events nor first packets are missed.
    qt->SetNotify(&events);
    qt->SetNetworkSink(&link);
    qt->SetUserID(o.member, 0);
    qt->EnableMic(true);
    qt->EnableSpeaker(true);

    int exitCode = 0;
    if (o.fec) {
        if (const int r = qt->SetRSPacketRedundance(o.fecData, o.fecParity, true); r != 0)
            exitCode = Fail(o.member, "FEC", r);
    }
    instance->GetInterface("zoft_JitterInfo", &out);
    if (const int r = static_cast<CZOFTJitterCtrl*>(out)->SetJitterMinDelay(o.jitterMinMs); r != 0)
        exitCode = Fail(o.member, "jitter delay", r);
    if (o.arq) {
        arq->SetRttValue(static_cast<uint32_t>(o.rttMs));
        if (const int r = arq->EnableZoftArq(true); r != 0) exitCode = Fail(o.member, "retransmission", r);
        if (const int r = arq->RegisterARQFunc(&RelayLink::OnArqRequest, &link); r != 0)
            exitCode = Fail(o.member, "retransmission callback", r);
    }
    std::vector<int16_t> heard;
    const auto start = Clock::now();
    // Any setup error skips the run; the empty branch leads straight to the teardown.
    if (exitCode != 0) {
    } else if (const int r = qt->StartEngine(); r != 0) {
        exitCode = Fail(o.member, "StartEngine", r);
    } else if (!events.WaitFor(6, 3s)) {
        exitCode = Fail(o.member, "engine ready", -1);
    } else {
        std::atomic<bool> stop{false};
        std::thread receiver(ReceiveLoop, std::ref(link), qt, std::cref(stop));
        const auto end = Clock::now() + std::chrono::milliseconds(o.runMs);
        // Wakes at fixed points in time, so the delay of one round does not add to the next. With
        // runMs at 3000 the loop makes about 149 rounds, from 20 to 2980 ms.
        for (auto next = Clock::now() + 20ms; next < end; next += 20ms) {
            std::this_thread::sleep_until(next);
            for (float v : backend->TakePlayed(speaker))
                heard.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
        }
        // The receiver is joined before StopEngine, so no packet is handed to an engine that is
        // stopping.
        stop = true;
        receiver.join();
        if (const int r = qt->StopEngine(); r != 0) exitCode = Fail(o.member, "StopEngine", r);
    }
    // Destroyed while link and events are still alive; the audio unit's state and the shared
    // backend follow only after the engine is gone.
    ZOFT_WinDLL_DestroyInstance(instance);
    GetSharedAudioUnitGenericInstance()->ClearAllState();
    audio::SetSharedAudioBackend(nullptr);
    if (exitCode != 0) return exitCode;

    // The speaker's samples are counted from the start of StartEngine (the virtual speaker plays
    // only while the engine renders, so the first samples are the engine's first).
    const int readyMs =
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()) -
        static_cast<int>(heard.size() * 1000 / kRate);
    const ToneContinuity c = MeasureToneContinuity(heard, kRate, o.peerToneHz, kSettleMs);
    // Adds the time not covered by collected samples. With 3400 ms elapsed and 144000 samples, or
    // 3000 ms, readyMs is 400, so a tone found 150 ms into the samples counts as heard at 550. A
    // tone never found stays at -1.
    const int heardMs = c.heardMs < 0 ? -1 : c.heardMs + std::max(0, readyMs);
    const bool announced = events.Has(1, o.peer, 1);
    // Zero dips mean nothing if no block was measured, so blocks must be above 0. The peer's tone
    // must also appear in time, and event 1 must have named the peer.
    const bool ok = c.heardMs >= 0 && heardMs <= o.heardWithinMs && c.blocks > 0 && c.dips == 0 && announced;
    std::printf(
        "member %u: heard member %u's %.0f Hz tone %d ms after the start; %d of %d blocks of 20 ms dipped "
        "below half "
        "its level (weakest %.2f); stream announced: %s; packets sent %llu, received %llu (%llu resent on "
        "%llu "
        "requests) -> %s\n",
        o.member, o.peer, o.peerToneHz, heardMs, c.dips, c.blocks, c.minRatio, announced ? "yes" : "no",
        static_cast<unsigned long long>(link.m_nSent.load()),
        static_cast<unsigned long long>(link.m_nReceived.load()),
        static_cast<unsigned long long>(link.m_nResent.load()),
        static_cast<unsigned long long>(link.m_nRequested.load()), ok ? "ok" : "FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace TE::pair
