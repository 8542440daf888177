#pragma once
// A sender and a receiver of the transport joined through a simulated server over lossy, jittery
// links, on a tick the simulation moves itself. The sender's packets cross the uplink to the server,
// which acknowledges them (over a lossy link too) and forwards the first copy of each down to the
// receiver; the receiver's loss requests go up to the server, which resends from what it holds.
// Media is one audio stream of 20 ms packets. Used by the link test and the transport benchmark.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "room/transport/avg_udt_recv.h"
#include "room/transport/avg_udt_send.h"
#include "room/transport/udt_test_host.h"

namespace udt_test {

struct LinkSimConfig {
    double lossRate = 0.2;      // each link, each direction
    uint32_t baseDelayMs = 20;  // one way
    uint32_t jitterMs = 50;     // added uniformly in [0, jitter)
    uint32_t packets = 1000;    // audio packets of 20 ms
    uint32_t seed = 29;
};

struct LinkSimFigures {
    uint32_t sent = 0;           // packets the sender stored
    uint32_t delivered = 0;      // packets the receiver released
    uint32_t countedLost = 0;    // packets the receiver counted lost at release
    uint32_t senderResends = 0;  // transmissions beyond the first on the uplink
    uint32_t lossRequests = 0;   // sequences the receiver asked for again
    uint32_t inOrder = 1;        // 1 when every release followed the previous one's sequence
    uint32_t firstSeq = 0, lastSeq = 0;
    double meanDelayMs = 0;  // production to release
    uint32_t maxDelayMs = 0;
};

class LinkSim {
public:
    explicit LinkSim(const LinkSimConfig& config)
        : m_config(config),
          m_random(config.seed),
          m_send(&m_sendHost),
          m_recvHost(*this),
          m_recv(&m_recvHost) {
        m_scope = std::make_unique<TickScope>(&m_tick);
        tagUDTSendParams sp;
        sp.cCongestion = 1;
        sp.wRTTDelta = 20;
        m_send.UDTSetSendParams(sp);
        m_send.Start();
        m_recv.UDTSetRecvParams(UsualRecvParams(5));
        m_recv.SetRoomState(3);
        m_recv.StartManual();
        m_packets.resize(config.packets);
    }
    ~LinkSim() {
        m_recv.Stop();
        m_send.Stop();
    }

    // Runs until every packet was produced and the receiver had time to drain.
    LinkSimFigures Run() {
        const uint32_t start = m_tick.now;
        const uint32_t end = start + m_config.packets * 20 + 8000;
        uint32_t produced = 0;
        while (m_tick.now < end) {
            const uint32_t now = m_tick.now;
            if (produced < m_config.packets && now - start >= produced * 20) Produce(++produced);
            for (auto& [id, interval] : m_sendHost.timers)
                if (interval && (now - start) % interval == 0) m_timerDue.push_back(id);
            for (unsigned id : m_timerDue) m_send.UDTOnTimer(id);
            m_timerDue.clear();
            CollectUplink();
            Arrivals();
            if ((now - start) % 10 == 0) m_recv.RunRound();
            m_tick.now += 5;
        }
        return Figures();
    }

    // The receiver's host.
    class RecvHost : public IUDTRecvEventCallBack {
    public:
        explicit RecvHost(LinkSim& sim) : m_sim(sim) {}
        void OnUDTRecvOutData(IUDTRawData* packet, int* result) override {
            if (result) *result = 0;
            if (packet) m_sim.Released(static_cast<TestRecvData*>(packet)->seq);
        }
        void UdtRecvHandleEvent(uint16_t kind, uint8_t* items, unsigned count, unsigned, unsigned) override {
            if (kind != 0) return;
            const auto* replies = reinterpret_cast<const tagReplyData*>(items);
            for (unsigned i = 0; i < count; ++i) m_sim.Requested(replies[i].dwSenerSeq);
        }
        int UdtParsePacketHeadInfo(IUDTRawData* packet, tagUdtPacketHeadInfo& info) override {
            info = static_cast<TestRecvData*>(packet)->head;
            return 1;
        }
        void OnUDTRecvNoPacket(uint64_t, uint8_t) override {}

    private:
        LinkSim& m_sim;
    };

private:
    static constexpr uint64_t kSenderId = 77;
    static constexpr uint32_t kStampBase = 50000;

    enum class Hop { Up, Ack, Down, Request };
    struct InFlight {
        Hop hop;
        uint32_t seq;
    };
    struct PacketLife {
        uint32_t producedTick = 0;
        uint32_t transmissions = 0;
        bool atServer = false;
    };

    bool Lost() { return std::uniform_real_distribution<double>(0, 1)(m_random) < m_config.lossRate; }
    uint32_t Delay() {
        return m_config.baseDelayMs +
               std::uniform_int_distribution<uint32_t>(0, m_config.jitterMs - 1)(m_random);
    }
    void Travel(Hop hop, uint32_t seq) {
        if (Lost()) return;
        m_flight.emplace(m_tick.now + Delay(), InFlight{hop, seq});
    }

    void Produce(uint32_t seq) {
        m_packets[seq - 1].producedTick = m_tick.now;
        std::vector<uint8_t> bytes = PacketBytes(seq, 160);
        const uint32_t stamp = kStampBase + (seq - 1) * 20;
        std::memcpy(bytes.data() + 4, &stamp, 4);
        auto* raw = new TestRawData(std::move(bytes));
        m_send.UDTSaveRawData(raw, raw->GetSize(), seq, kUdtSubAudio);
        raw->Release();
        ++m_figures.sent;
    }
    void CollectUplink() {
        for (const auto& bytes : m_sendHost.sent) {
            const uint32_t seq = SeqOf(bytes);
            if (seq == 0 || seq > m_packets.size()) continue;
            if (m_packets[seq - 1].transmissions++ > 0) ++m_figures.senderResends;
            Travel(Hop::Up, seq);
        }
        m_sendHost.sent.clear();
    }
    void Arrivals() {
        while (!m_flight.empty() && m_flight.begin()->first <= m_tick.now) {
            const InFlight hop = m_flight.begin()->second;
            m_flight.erase(m_flight.begin());
            switch (hop.hop) {
                case Hop::Up:
                    Travel(Hop::Ack, hop.seq);
                    if (!m_packets[hop.seq - 1].atServer) {
                        m_packets[hop.seq - 1].atServer = true;
                        Travel(Hop::Down, hop.seq);
                    }
                    break;
                case Hop::Ack:
                    m_ack[0] = hop.seq;
                    m_send.UDTRecvACK(m_ack, 1);
                    break;
                case Hop::Request:
                    if (m_packets[hop.seq - 1].atServer) Travel(Hop::Down, hop.seq);
                    break;
                case Hop::Down: {
                    tagUdtPacketHeadInfo head;
                    head.cMediaType = 1;
                    head.cPkgCount = 1;
                    head.dwDataTimeStamp = kStampBase + (hop.seq - 1) * 20;
                    auto* data = new TestRecvData(hop.seq, head);
                    m_recv.UDTReceiveNetData(hop.seq, kSenderId, ++m_downSeq,
                                             static_cast<uint16_t>(head.dwDataTimeStamp), kUdtSubAudio, data,
                                             172);
                    data->Release();
                    break;
                }
            }
        }
    }
    void Released(uint32_t seq) {
        if (m_lastReleased != 0 && seq <= m_lastReleased) m_figures.inOrder = 0;
        if (m_figures.firstSeq == 0) m_figures.firstSeq = seq;
        m_lastReleased = seq;
        ++m_figures.delivered;
        const uint32_t delay = m_tick.now - m_packets[seq - 1].producedTick;
        m_delaySum += delay;
        m_figures.maxDelayMs = std::max(m_figures.maxDelayMs, delay);
    }
    void Requested(uint32_t seq) {
        ++m_figures.lossRequests;
        if (seq >= 1 && seq <= m_packets.size()) Travel(Hop::Request, seq);
    }
    LinkSimFigures Figures() {
        m_figures.lastSeq = m_lastReleased;
        m_figures.meanDelayMs =
            m_figures.delivered ? static_cast<double>(m_delaySum) / m_figures.delivered : 0;
        tagRecvChnStatInfo record;
        if (m_recv.GetRecvChnInfo(&record, 1) == 1) m_figures.countedLost = record.dwTotalLoss;
        return m_figures;
    }

    LinkSimConfig m_config;
    std::mt19937 m_random;
    ManualTick m_tick;
    std::unique_ptr<TickScope> m_scope;
    FakeSendHost m_sendHost;
    CAVGUdtSend m_send;
    RecvHost m_recvHost;
    CAVGUdtRecv m_recv;
    std::multimap<uint32_t, InFlight> m_flight;  // arrival tick -> hop
    std::vector<PacketLife> m_packets;
    std::vector<unsigned> m_timerDue;
    uint32_t m_ack[1] = {};
    uint32_t m_downSeq = 0;
    uint32_t m_lastReleased = 0;
    uint64_t m_delaySum = 0;
    LinkSimFigures m_figures;
};

}  // namespace udt_test
