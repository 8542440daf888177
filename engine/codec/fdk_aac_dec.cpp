/*
 * Turns self-describing AAC packets, or their absence, into PCM served in the sizes the caller
 * asks for. GetFrame works from a byte queue and calls DecodeOne when the queue is short;
 * DecodeOne consumes the held packet, reconfigures the codec if the packet's configuration
 * changed, decodes or conceals, passes the result through the engine's concealer and appends it.
 * Codec frames and requests may differ in length, and the queue carries the remainder. A loss
 * before the first accepted configuration gives no audio.
 */
#include "engine/codec/fdk_aac_dec.h"

#include <algorithm>
#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

// DecodeOne loads this once per frame, so a change from another thread takes effect between frames
// and not in the middle of one. Relaxed order is enough because no other data is published with
// it.
std::atomic<int> m_memplckind{2};

namespace {

constexpr int kFrameLenByCode[6] = {480, 512, 960, 1024, 1920, 2048};
constexpr int kPlcBlock = 960;
// Shared by all decoders, so the concealer's message appears once per process.
std::atomic<bool> g_plcRunLogged{false};

}  // namespace

CFDKAACDec::~CFDKAACDec() {
    Close();
}

void CFDKAACDec::Close() {
    if (m_hDec != nullptr) aacDecoder_Close(m_hDec);
    m_hDec = nullptr;
    m_pInfo = nullptr;
}

void CFDKAACDec::CreateDec(int sampleRate, int channels) {
    m_oPlc = PlcState{};
    m_oPlc.channels = channels == 2 ? 2 : 1;
    m_oPlc.rate = sampleRate;
    // These fields describe the format to VYX_PLCCalcu_API, so they must be filled in before the
    // call.
    m_oPlc.kind = 2;
    m_oPlc.frame = kPlcBlock;
    m_oPlc.state = -1;
    VYX_PLCCalcu_API(&m_oPlc);
    m_nPlcBlock = kPlcBlock;
    Init(sampleRate, channels);
}

void CFDKAACDec::Init(int sampleRate, int channels) {
    Close();
    m_nSampleRate = sampleRate;
    m_nChannels = channels == 2 ? 2 : 1;
    m_nFrameLen = 1920;
    // Raw transport has no headers in the stream, so the codec cannot decode until DecodeOne has
    // given it a configuration with ConfigRaw.
    m_hDec = aacDecoder_Open(TT_MP4_RAW, 1);
    if (m_hDec == nullptr)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][AUTODEC] FDKAACDec::CFDKAACEnc Error opening decoder\n");
}

void CFDKAACDec::RunPlc(int16_t* pcm, int samplesPerChannel, int channels, bool received) {
    if (!g_plcRunLogged.exchange(true))
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] PLC%d run!\n",
                      m_memplckind.load(std::memory_order_relaxed));
    // Frames longer than 30 ms run as two halves.
    const bool halves = samplesPerChannel * 100 > 3 * m_nSampleRate;
    const int block = halves ? samplesPerChannel / 2 : samplesPerChannel;
    if (block != m_nPlcBlock || m_oPlc.channels != channels) {
        m_oPlc.frame = block;
        m_oPlc.channels = channels;
        VYX_PLCCalcu_API(&m_oPlc);
        m_nPlcBlock = block;
    }
    const int good = received ? 1 : 0;
    // Input and output are the same area, so the result replaces the codec's PCM in place. The
    // second half must follow the first, as the concealer carries its state from block to block.
    VYX_PLCRun_API(&m_oPlc, pcm, block * channels, pcm, good);
    if (halves)
        VYX_PLCRun_API(&m_oPlc, pcm + block * channels, block * channels, pcm + block * channels, good);
}

bool CFDKAACDec::DecodeOne() {
    const std::span<uint8_t> data = m_pHeld ? m_pHeld->Payload() : std::span<uint8_t>{};
    // An empty payload is tested first, so the flags are read only when a buffer is held.
    const bool lost = data.empty() || (m_pHeld->m_nFlags & DBF_CONCEAL);
    const int kind = m_memplckind.load(std::memory_order_relaxed);
    int channels = m_nChannels;
    bool decoded = false;
    int samplesPerChannel = 0;
    if (!lost) {
        // Header 0x26 means 2 configuration bytes, code 3 (1024 samples) and one channel. Codes 6
        // and 7 have no table entry and leave the frame length as it was.
        const uint8_t header = data[0];
        const int n = header >> 4;
        const int code = (header >> 1) & 7;
        if (code < 6) m_nFrameLen = kFrameLenByCode[code];
        channels = (header & 1) + 1;
        // The configuration must fit inside the packet before it is compared or copied. Its length
        // comes from four bits, so it is at most 15 and fits the 16-byte arrays.
        if (n == 0 || 1 + n > static_cast<int>(data.size())) return false;
        const uint8_t* conf = data.data() + 1;
        // Configuring is skipped while header and configuration bytes repeat. The initial length
        // of -1 matches no packet, so the first one always configures.
        if (n != m_nConfLen || header != m_nHeader ||
            std::memcmp(conf, m_conf, static_cast<size_t>(n)) != 0) {
            uint8_t confCopy[16];
            std::memcpy(confCopy, conf, static_cast<size_t>(n));
            uint8_t* confs[1] = {confCopy};
            const uint32_t lens[1] = {static_cast<uint32_t>(n)};
            if (aacDecoder_ConfigRaw(m_hDec, confs, lens) != AAC_DEC_OK) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][AUTODEC] FDKAACDec::ConfigRaw Error\n");
                // Forgetting the configuration makes the next packet try again, even if it carries
                // the same bytes.
                m_nConfLen = -1;
                return false;
            }
            m_pInfo = aacDecoder_GetStreamInfo(m_hDec);
            if (m_pInfo == nullptr) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][AUTODEC] FDKAACDec::GetStreamInfo Error\n");
                m_nConfLen = -1;
                return false;
            }
            std::memcpy(m_conf, conf, static_cast<size_t>(n));
            m_nConfLen = n;
            m_nHeader = header;
        }
        uint8_t* au = data.data() + 1 + n;
        const uint32_t auLen = static_cast<uint32_t>(data.size()) - 1 - static_cast<uint32_t>(n);
        uint32_t valid = auLen;
        uint8_t* bufs[1] = {au};
        if (aacDecoder_Fill(m_hDec, bufs, &auLen, &valid) != AAC_DEC_OK)
            ZoftLogPrintf(1, __FILE__, __LINE__, "[INFO][AUTODEC] FDKAACDec: Fill failed\n");
        const AAC_DECODER_ERROR err = aacDecoder_DecodeFrame(m_hDec, m_area, kMaxFrameSamples, 0);
        if (err == AAC_DEC_NOT_ENOUGH_BITS)
            ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][AUTODEC] FDKAACDec: not enough\n");
        else if (err != AAC_DEC_OK)
            ZoftLogPrintf(1, __FILE__, __LINE__, "[INFO][AUTODEC] FDKAACDec: Decode Errorh\n");
        decoded = err == AAC_DEC_OK;
    } else {
        if (m_pInfo == nullptr) return false;  // nothing configured yet: nothing to continue
        // With kind 2 the codec conceals the first loss of a run; later ones start from silence
        // and are left to the engine's concealer.
        if (kind == 2 && m_bLastLost) {
            std::fill(std::begin(m_area), std::end(m_area), 0);
        } else if (aacDecoder_DecodeFrame(m_hDec, m_area, kMaxFrameSamples, AACDEC_CONCEAL) != AAC_DEC_OK) {
            std::fill(std::begin(m_area), std::end(m_area), 0);
        }
    }
    // Releases the packet, so the span taken from it must not be used below.
    m_pHeld = nullptr;
    // A packet that failed to decode queues nothing but ends the run of losses; true means that
    // its configuration was accepted.
    if (!lost && !decoded) {
        m_bLastLost = false;
        return true;
    }
    if (m_pInfo != nullptr) {
        // The codec's own figures replace those of the header, as its output is what gets queued.
        samplesPerChannel = m_pInfo->frameSize;
        channels = m_pInfo->numChannels;
    }
    if (samplesPerChannel <= 0 || channels < 1 || channels > 2 ||
        samplesPerChannel * channels > kMaxFrameSamples)
        return true;
    if (kind > 0) {
        // With kind 2 the first loss counts as received, because the codec has already filled it
        // in; from the second on the concealer is told of a loss. Kind 1 reports each loss.
        const bool received = !lost || (kind == 2 && !m_bLastLost);
        RunPlc(m_area, samplesPerChannel, channels, received);
    }
    const int bytes = samplesPerChannel * channels * 2;
    const int room = kQueueBytes - m_nQueued;
    // PCM beyond the room left in the queue is cut off instead of written past its end.
    const int n = std::min(bytes, room);
    std::memcpy(m_queue + m_nQueued, m_area, static_cast<size_t>(n));
    m_nQueued += n;
    m_bLastLost = lost;
    return true;
}

int CFDKAACDec::GetFrame(uint8_t* out, int bytes, StatSyncData_t* sync) {
    if (sync != nullptr) {
        sync->concealed = 0;
        sync->frames_left = 0;
    }
    // A request larger than the queue could never be met, so it is refused at once.
    if (m_hDec == nullptr || out == nullptr || bytes <= 0 || bytes > kQueueBytes) return 0;
    bool concealedNow = false;
    if (m_nQueued < bytes) {
        // Worked out before DecodeOne, which releases the held buffer.
        const bool lost = !m_pHeld || m_pHeld->Payload().empty() || (m_pHeld->m_nFlags & DBF_CONCEAL);
        const int before = m_nQueued;
        if (!DecodeOne()) return 0;
        // A loss counts as concealed only if it really added PCM.
        concealedNow = lost && m_nQueued > before;
        if (sync != nullptr && concealedNow) sync->concealed = 1;
    }
    if (m_nQueued < bytes) return 0;
    std::memcpy(out, m_queue, static_cast<size_t>(bytes));
    m_nQueued -= bytes;
    // Moves the remainder to the front. With 2048 bytes decoded and 1920 served, 128 stay; after
    // 15 such calls 1920 are waiting and the next call needs no decoding.
    std::memmove(m_queue, m_queue + bytes, static_cast<size_t>(m_nQueued));
    if (sync != nullptr) sync->frames_left = m_nQueued / bytes;
    m_oCounter.OnPcm(concealedNow);
    return bytes;
}

int CFDKAACDec::GetDecodeDelay() {
    if (m_pInfo == nullptr || m_nSampleRate <= 0) return 0;
    // The codec gives its delay in samples; 960 at 48 kHz would be 20 ms.
    return m_pInfo->outputDelay * 1000 / m_nSampleRate;
}

int CFDKAACDec::Reset() {
    m_pHeld = nullptr;
    m_nQueued = 0;
    // Init opens a new decoder that knows no configuration, so the remembered one must go, or a
    // matching packet would skip ConfigRaw.
    m_nConfLen = -1;
    m_nHeader = 0;
    m_bLastLost = false;
    Init(m_nSampleRate, m_nChannels);
    m_oCounter.Reset();
    return 0;
}

}  // namespace TE
