/*
 * Feeds held PCM to the SILK SDK and writes a finished packet behind a two-byte length. CreateEnc
 * must come first, since it allocates the SDK state and stores the rate that packet sizes are
 * computed from. The setters fill one control struct, which the next GetEncoded passes to the SDK.
 * The count of gathered frames ties the two together: it decides whether a new packet size applies
 * at once or waits for the packet under way.
 */
#include "engine/codec/silk_enc.h"

#include <algorithm>
#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

// channels and bitRate are only logged; the bit rate reaches the SDK through SetBitRate. If the
// first size query fails, the state stays null and GetEncoded returns 0.
void CSILKEnc::CreateEnc(int sampleRate, int channels, int bitRate) {
    int32_t size = 0;
    if (ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size) == 0 && size > 0) {
        m_pState = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    }
    m_nApiRate = sampleRate;
    ResetEncoder();
    m_oControl.API_sampleRate = sampleRate;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] SILKEnc: Create [SampleRate=%d, Ch=%d, BitRate=%d]\n",
                  sampleRate, channels, bitRate);
}

int CSILKEnc::ResetEncoder() {
    if (!m_pState) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[ERROR] CSILKEnc::ResetEncoder failed!!, m_psEnc == NULL");
        return -1;
    }
    m_pHeld = nullptr;
    // The SDK reports the fresh state's settings; the configured control is kept.
    ZOFT_SKP_SILK_SDK_EncControlStruct status = {};
    ZOFT_SKP_Silk_SDK_InitEncoder(m_pState.get(), &status);
    // A fresh state holds no frames: a packet size that waited for the packet under way applies now.
    if (m_nPendingPacketSize != 0) m_oControl.packetSize = m_nPendingPacketSize;
    m_nPendingPacketSize = 0;
    m_nNullPackets = 0;
    m_nGathered = 0;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] SILKEnc::ResetEncoder");
    return 0;
}

int CSILKEnc::GetEncoded(uint8_t* out, int capacity, int64_t*) {
    const std::span<uint8_t> pcm = HeldPcm();
    if (!m_pState || out == nullptr || capacity < 2 || pcm.empty()) return 0;
    const int samples = std::min(capacity, static_cast<int>(pcm.size())) / 2;
    uint8_t payload[kMaxPayload];
    // Goes in as the room in payload and comes back as the packet's size, 0 while frames are still
    // being gathered.
    int16_t bytes = kMaxPayload;
    const int32_t rc = ZOFT_SKP_Silk_SDK_Encode(m_pState.get(), &m_oControl,
                                                reinterpret_cast<const int16_t*>(pcm.data()), samples, payload,
                                                &bytes);
    // The SDK ends a packet when it holds the packet size's frames, and drops the one under way when
    // coding fails: either way the next frame starts a packet. Input or settings it refuses it does
    // not take.
    const int frameSamples = std::max(1, m_nApiRate / 50);
    // At 16000 Hz a frame is 320 samples, so a packetSize of 960 gives 3 frames. A packetSize of
    // 0, as before the first SetPacketSizeInband, counts as 1 frame.
    const int perPacket = std::max(1, m_oControl.packetSize / frameSamples);
    if (rc == ZOFT_SKP_SILK_ENC_INTERNAL_ERROR || rc == ZOFT_SKP_SILK_ENC_PAYLOAD_BUF_TOO_SHORT || bytes > 0) {
        m_nGathered = 0;
    } else if (rc == 0 && ++m_nGathered >= perPacket) {
        m_nGathered = 0;
    }
    int result = 0;
    // A packet that does not fit together with its prefix is dropped and the call returns 0. A
    // length of 300 (0x012C) is written as 2C 01.
    if (rc == 0 && bytes > 0 && bytes + 2 <= capacity) {
        out[0] = static_cast<uint8_t>(bytes & 0xFF);
        out[1] = static_cast<uint8_t>((bytes >> 8) & 0xFF);
        std::memcpy(out + 2, payload, static_cast<size_t>(bytes));
        result = bytes + 2;
    }
    // Runs before the error return, so a packet lost to a coding failure also lets the waiting
    // size in.
    if (m_nGathered == 0 && m_nPendingPacketSize != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[INFO][CSILKEnc::GetEncoded] update m_encControl.packetSize from %d to  %d",
                      m_oControl.packetSize, m_nPendingPacketSize);
        m_oControl.packetSize = m_nPendingPacketSize;
        m_nPendingPacketSize = 0;
    }
    if (rc != 0) return 0;
    if (bytes > 0) {
        m_nNullPackets = 0;
        return result;
    }
    // Gathering gives empty results too, but a packet of 5 frames has only 4 in a row; the ninth
    // in a row resets. Failed calls have already returned and leave the count alone.
    if (++m_nNullPackets > kNullPacketLimit) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][AUTOENC] SILKEnc encode Reset [m_nullpacketsnum=%d]\n",
                      m_nNullPackets);
        m_nNullPackets = 0;
        ResetEncoder();
    }
    return 0;
}

int CSILKEnc::SetBitRate(int bitRate) {
    m_oControl.maxInternalSampleRate = 24000;
    // Overrides an earlier SetPacketRedundance(0): whichever of the two ran last decides on FEC.
    m_oControl.useInBandFEC = 1;
    m_oControl.useDTX = 0;
    m_oControl.bitRate = std::max(bitRate, 0);
    ReportSendBitRate(bitRate);
    ZoftLogPrintf(2, __FILE__, __LINE__, " SILKEnc::SetBitRate [BitRate=%d]\n", m_oControl.bitRate);
    return 0;
}

int CSILKEnc::SetInternalSampleRate(int) {
    m_oControl.maxInternalSampleRate = 24000;
    return 0;
}

int CSILKEnc::SetComplexity(int) {
    m_oControl.complexity = 1;
    return 0;
}

int CSILKEnc::SetPacketSizeInband(int n) {
    // Samples in n frames of 20 ms: 3 at 16000 Hz give 960.
    const int size = n * m_nApiRate * 20 / 1000;
    if (m_nGathered == 0) {
        m_oControl.packetSize = size;
        m_nPendingPacketSize = 0;
    } else {
        // The frames gathered so far are coded as the packet they were taken for.
        m_nPendingPacketSize = size != m_oControl.packetSize ? size : 0;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "[INFO][AUTOENC] SILKEnc::SetPacketSizeInband [PacketSizeInband=%d]\n", n);
    return 0;
}

int CSILKEnc::SetPacketRedundance(int percent) {
    m_oControl.packetLossPercentage = percent;
    m_oControl.useInBandFEC = percent != 0 ? 1 : 0;
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  " SILKEnc::SetPacketLossPercentage [nPacketLossPercentage=%d],useInBandFEC %s\n", percent,
                  percent != 0 ? "true" : "false");
    return 0;
}

int CSILKEnc::Geterror() {
    return m_pState ? ZOFT_SKP_Silk_SDK_Encode_GetError(m_pState.get()) : 0;
}

int CSILKEnc::GetLookaheadMs() {
    // Rounds microseconds to the nearest millisecond: 7400 gives 7, 7500 gives 8.
    return m_pState ? (ZOFT_SKP_Silk_SDK_Encode_GetDelayUs(m_pState.get()) + 500) / 1000 : 0;
}

}  // namespace TE
