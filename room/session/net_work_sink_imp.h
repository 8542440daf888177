#pragma once
// The engine's network sink: puts the 6-byte media head before each outgoing voice packet, hands it
// to the room session and meters what was sent.

#include <array>
#include <cstdint>
#include <mutex>

#include "engine/net/network_sink.h"
#include "room/session/bit_rate_stat.h"
#include "room/session/i_media_engine_sink.h"

namespace korvane::av {

class CNetWorkSinkImp : public TE::CNetworkSink {
public:
    // Longest packet passed on (bytes).
    static constexpr int kMaxPacket = 2048;
    // Media head size (bytes): stamp (4, host order), media type 1, 1.
    static constexpr uint32_t kHeadSize = 6;
    // Bytes a packet's payload is counted without (headers inside the engine's packet).
    static constexpr int kPayloadOverhead = 18;
    // Bytes added per packet for the transport around it.
    static constexpr int kPacketOverhead = 48;

    CNetWorkSinkImp();
    ~CNetWorkSinkImp() override;

    // Sets the session sink and clears the packet count and rate bookkeeping.
    void Init(IMediaEngineSink* sink);
    // Replaces the session sink (null detaches the sink from the session).
    void SetSink(IMediaEngineSink* sink);

    // Passes a packet of at most 2048 bytes to the session behind its head. Always 0xFFFFFFFF.
    int SendNetPacket(unsigned char* data, int length, int timestamp, unsigned tick) override;
    int SendEOS(int) override { return 0; }

    // The upload payload and packet rates (kilobits of 1024 bits per second), 0 after 3 s without a
    // packet.
    uint32_t ulGetAudioBr();
    uint32_t ulGetAudioPktBr();
    uint32_t SentPackets();

    // The clock the meters are stamped with (ms); a seam for tests.
    uint64_t (*clock)() = nullptr;

private:
    uint64_t Now() const;
    // One reader's rate (packets: the packet reader), zeroed when no packet came since its last call and the
    // last one is old.
    uint32_t ReadRate(std::mutex& readerLock, const uint32_t& rateField, uint32_t& lastCount,
                      uint64_t& lastTick, bool packets);

    std::mutex m_lock;  // guards the session sink, the meters and the counts
    IMediaEngineSink* m_sink = nullptr;
    std::array<uint8_t, kMaxPacket> m_copy{};
    BitRateStat m_payloadMeter;
    BitRateStat m_packetMeter;
    uint32_t m_payloadRate = 0;  // kbit/s
    uint32_t m_packetRate = 0;   // kbit/s
    uint32_t m_sent = 0;
    uint64_t m_lastSend = 0;  // ms
    std::mutex m_brLock;
    uint32_t m_brCount = 0;
    uint64_t m_brTick = 0;
    std::mutex m_pktLock;
    uint32_t m_pktCount = 0;
    uint64_t m_pktTick = 0;
};

}  // namespace korvane::av
