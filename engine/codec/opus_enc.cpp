/*
 * Codes 16-bit PCM into Opus packets, either one held buffer per packet or several gathered into a
 * longer one. CreateEnc puts the in-band count back to 0, at which GetEncoded only gathers, so
 * SetPacketSizeInband has to follow it and precede the first GetEncoded. With count 1 the held PCM
 * goes straight to libopus; with a higher count GetEncoded returns 0 until that many frames are
 * in. A count changed in mid-packet waits as pending until GetEncoded completes the packet or
 * ResetEncoder discards it.
 */
#include "engine/codec/opus_enc.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

COPUSEnc::~COPUSEnc() {
    DestroyEnc();
}

void COPUSEnc::DestroyEnc() {
    if (m_pEnc != nullptr) opus_encoder_destroy(m_pEnc);
    m_pEnc = nullptr;
}

void COPUSEnc::CreateEnc(int sampleRate, int channels, int bitRate) {
    const bool rateOk = sampleRate == 8000 || sampleRate == 12000 || sampleRate == 16000 ||
                        sampleRate == 24000 || sampleRate == 48000;
    // The old encoder goes first, so a refused format leaves none rather than one with the
    // previous settings.
    DestroyEnc();
    if (rateOk && (channels == 1 || channels == 2)) {
        int err = 0;
        m_pEnc = opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_VOIP, &err);
        if (err != OPUS_OK) DestroyEnc();
    }
    m_nChannels = channels;
    m_nRate = sampleRate;
    if (m_pEnc != nullptr) {
        opus_encoder_ctl(m_pEnc, OPUS_SET_BITRATE(bitRate));
        opus_encoder_ctl(m_pEnc, OPUS_SET_COMPLEXITY(5));
        opus_encoder_ctl(m_pEnc, OPUS_SET_INBAND_FEC(0));
        opus_encoder_ctl(m_pEnc, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
        opus_encoder_ctl(m_pEnc, OPUS_SET_DTX(0));
    }
    m_nAccumBytes = 0;
    m_nAccumFrames = 0;
    m_nInband = 0;
    m_nPendingInband = 0;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] COPUSEnc: Create [SampleRate=%d, Ch=%d, BitRate=%d]\n",
                  sampleRate, channels, bitRate);
}

int COPUSEnc::GetEncoded(uint8_t* out, int capacity, int64_t*) {
    const std::span<uint8_t> pcm = HeldPcm();
    if (m_pEnc == nullptr || out == nullptr || capacity <= 0) return 0;
    const uint8_t* in = pcm.data();
    int inBytes = static_cast<int>(pcm.size());
    if (m_nInband != 1) {
        if (m_nAccumBytes + inBytes > kAccumBytes - 1) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "pcmSize = %d len = %d large than sizeof(m_szPCMBuf) = %d\n",
                          m_nAccumBytes, inBytes, kAccumBytes);
        } else if (inBytes > 0) {
            std::memcpy(m_accum + m_nAccumBytes, in, static_cast<size_t>(inBytes));
            m_nAccumBytes += inBytes;
        }
        // With count 3 and 20 ms frames of 16000 Hz mono (640 bytes each), two calls return 0 and
        // the third codes 1920 bytes, 960 samples, as one 60 ms packet.
        if (++m_nAccumFrames != m_nInband) return 0;
        in = m_accum;
        inBytes = m_nAccumBytes;
        // Cleared before coding, so a failed encode doesn't carry its samples into the next
        // packet. The bytes themselves stay in m_accum for the call below.
        m_nAccumBytes = 0;
        m_nAccumFrames = 0;
    }
    int n = 0;
    if (inBytes > 0 && in != nullptr) {
        // An existing encoder implies 1 or 2 channels, so the divisor is never 0.
        const int samplesPerChannel = inBytes / 2 / m_nChannels;
        n = opus_encode(m_pEnc, reinterpret_cast<const opus_int16*>(in), samplesPerChannel, out, capacity);
        if (n <= 0) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] COPUSEnc::opus_encode [inputsize=%d],outlen:%d \n",
                          inBytes, n);
            // libopus reports errors as negative values; callers see them as 0, the same as no
            // output yet.
            n = 0;
        }
    }
    // The packet under way is complete, coded or not: a count set meanwhile starts with the next frame.
    if (m_nPendingInband != 0) ApplyInband(m_nPendingInband);
    return n;
}

int COPUSEnc::ResetEncoder() {
    if (m_pEnc != nullptr) opus_encoder_ctl(m_pEnc, OPUS_RESET_STATE);
    m_nAccumBytes = 0;
    m_nAccumFrames = 0;
    // The gathered frames are gone, so no packet is under way and a waiting count can start now.
    // The count in force otherwise survives the reset.
    if (m_nPendingInband != 0) ApplyInband(m_nPendingInband);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] COPUSEnc::ResetEncoder");
    return 0;
}

int COPUSEnc::SetBitRate(int bitRate) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] COPUSEnc::SetBitRate [nBitrate=%d]\n", bitRate);
    // Reported even without an encoder, before the -1 below.
    ReportSendBitRate(bitRate);
    if (m_pEnc == nullptr) return -1;
    return opus_encoder_ctl(m_pEnc, OPUS_SET_BITRATE(bitRate));
}

int COPUSEnc::SetComplexity(int n) {
    // A request for 3 applies 5 and one for 12 applies 10, while the log shows the number asked
    // for.
    const int applied = std::clamp(n, 5, 10);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] COPUSEnc::SetComplexity [nComplexity=%d]\n", n);
    if (m_pEnc == nullptr) return -1;
    return opus_encoder_ctl(m_pEnc, OPUS_SET_COMPLEXITY(applied));
}

int COPUSEnc::GetComplexity() const {
    if (m_pEnc == nullptr) return -1;
    // Stays -1 if the control fails, the same answer as without an encoder.
    opus_int32 value = -1;
    opus_encoder_ctl(m_pEnc, OPUS_GET_COMPLEXITY(&value));
    return value;
}

namespace {

int FrameDuration(int n) {
    switch (n) {
        case 2:
            return OPUS_FRAMESIZE_40_MS;
        case 3:
            return OPUS_FRAMESIZE_60_MS;
        case 4:
            return OPUS_FRAMESIZE_80_MS;
        case 5:
            return OPUS_FRAMESIZE_100_MS;
        default:
            return OPUS_FRAMESIZE_20_MS;
    }
}

}  // namespace

int COPUSEnc::SetPacketSizeInband(int n) {
    if (n == m_nInband) {
        // Asking again for the count in force cancels a change still waiting.
        m_nPendingInband = 0;
        if (m_pEnc != nullptr) opus_encoder_ctl(m_pEnc, OPUS_SET_EXPERT_FRAME_DURATION(FrameDuration(n)));
        return 0;
    }
    // The frames gathered so far are coded as the packet they were taken for; the new count starts
    // with the first frame after it.
    if (GatheredFrames() > 0) {
        m_nPendingInband = n;
        return 0;
    }
    ApplyInband(n);
    return 0;
}

void COPUSEnc::ApplyInband(int n) {
    const int duration = FrameDuration(n);
    // The duration has to match the gathered PCM: libopus rejects input shorter than the set
    // duration and codes no more than that duration from longer input.
    if (m_pEnc != nullptr) opus_encoder_ctl(m_pEnc, OPUS_SET_EXPERT_FRAME_DURATION(duration));
    m_nPendingInband = 0;
    if (n == m_nInband) return;
    m_nInband = n;
    m_nAccumFrames = 0;
    m_nAccumBytes = 0;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] COPUSEnc::SetPacketSizeInband [nPacketSize=%d]\n", duration);
}

int COPUSEnc::SetPacketRedundance(int n) {
    const int r = std::min(n, 15);
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "[INFO] COPUSEnc::SetPacketRedundance using inbandfec:%d [nPacketRedundance=%d] ret:%d\n",
                  r != 0 ? 1 : 0, r, 0);
    return 0;
}

int COPUSEnc::GetLookaheadMs() {
    opus_int32 lookahead = 0;  // samples
    // The checks run left to right, so the control is reached only with an encoder and the
    // division below only with a positive rate.
    if (m_pEnc == nullptr || m_nRate <= 0 || opus_encoder_ctl(m_pEnc, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK)
        return 0;
    // Rounds to the nearest millisecond: 312 samples at 48000 Hz are 6.5 ms and give 7. The
    // product is 64-bit so that it can't overflow.
    return static_cast<int>((static_cast<int64_t>(lookahead) * 1000 + m_nRate / 2) / m_nRate);
}

}  // namespace TE
