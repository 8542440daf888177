/*
 * Turns 16-bit PCM into SILK payloads for recording and SILK packets back into samples for
 * playback. The public encode collects samples into frames of silkSamplesPerFrame, runs noise
 * suppression over a full frame, makes one encoder call and hands the payload to the callback;
 * decode returns the samples of one packet. setEncodeParam or setDecodeParam has to succeed first
 * and takes over the public settings at that moment, so set them before it. Empty state vectors
 * mark a direction that is not set up. Payload spans point into one shared buffer that the next
 * encoding overwrites.
 */
#include "ptt/jx_silk_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/dsp/noise_suppressor.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {
namespace {

constexpr int32_t kMaxInternalRate = 24000;  // Hz
constexpr int32_t kComplexity = 2;
constexpr int32_t kNsRate = 16000;  // Hz, whatever the API rate
constexpr int32_t kNsFrameMs = 20;
constexpr size_t kMaxSamplesPerInternalFrame = 480;  // 20 ms at 24000 Hz

}  // namespace

JXSilkCodec::~JXSilkCodec() {
    cleanEncode();
}

// NS_inst is overwritten here, so an earlier instance must go through freeNsx first;
// setEncodeParam does that through cleanEncode.
bool JXSilkCodec::initNsx() {
    if (VYX_ZOFT_Ns_Create(&NS_inst) != 0 || !NS_inst) return false;
    VYX_ZOFT_Ns_Init(NS_inst, kNsRate, kNsFrameMs);
    return true;
}

void JXSilkCodec::freeNsx() {
    if (NS_inst) VYX_ZOFT_Ns_Free(NS_inst);
    NS_inst = nullptr;
}

bool JXSilkCodec::initAgc() {
    stgain = 65535;
    return true;
}

void JXSilkCodec::freeAgc() {
    stgain = 0;
}

bool JXSilkCodec::allocEncodeBuffer() {
    m_frameBuffer.assign(silkSamplesPerFrame, 0);
    m_nsScratch.assign(silkSamplesPerFrame, 0);
    m_frameBufferLength = silkSamplesPerFrame * 2;
    // The payload area is as large as the PCM it encodes, 320 bytes for 160 samples; at least 1
    // byte keeps it from looking like a missing buffer.
    m_payload.assign(std::max<uint32_t>(m_frameBufferLength, 1), 0);
    m_frameBufferedSamples = 0;
    m_frameCount = 0;
    return !m_frameBuffer.empty();
}

// m_frameCount is kept, so frameCount() still gives the total after a clean; allocEncodeBuffer
// resets it. Samples of an unfinished frame are dropped, not encoded.
void JXSilkCodec::deallocEncodeBuffer() {
    m_frameBuffer = {};
    m_nsScratch = {};
    m_payload = {};
    m_frameBufferLength = 0;
    m_frameBufferedSamples = 0;
}

void JXSilkCodec::cleanEncode() {
    m_encState = {};
    m_encControl = {};
    freeNsx();
    freeAgc();
    deallocEncodeBuffer();
}

bool JXSilkCodec::setEncodeParam() {
    cleanEncode();
    int32_t size = 0;
    int32_t result = -1;
    if (ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size) == 0 && size > 0) {
        m_encState.assign(static_cast<size_t>(size), 0);
        m_encControl.assign(1, ZOFT_SKP_SILK_SDK_EncControlStruct{});
        result = ZOFT_SKP_Silk_SDK_InitEncoder(m_encState.data(), &m_encControl.front());
        ZOFT_SKP_SILK_SDK_EncControlStruct& control = m_encControl.front();
        // These settings must follow InitEncoder, which fills the control record itself and would
        // overwrite them.
        control.API_sampleRate = static_cast<int32_t>(silkSampleRate);
        control.maxInternalSampleRate = kMaxInternalRate;
        control.bitRate = static_cast<int32_t>(silkBitRate);
        control.complexity = kComplexity;
        // In samples: 8000 * 20 / 1000 = 160. silkSamplesPerFrame is not derived from this, so a
        // caller that picks 16000 Hz must also set it to 320.
        control.packetSize = static_cast<int32_t>(silkSampleRate * silkDurationPreFrame / 1000);
    }
    if (encodeEnableAgc) initAgc();
    // The answer does not affect the result of the setup: with NS_inst null, encodeOneFrame
    // encodes the raw frame.
    if (encodeEnableNsx) initNsx();
    allocEncodeBuffer();
    VYX_LOGI("VYX",
             "PTT_silk, setEncodeParam, API_sampleRate:%u, bitRate:%u, enableAgc:%d, enableNsx:%d, "
             "frameBufferLength:%u, frameBuffer:0x%lx",
             silkSampleRate, silkBitRate, encodeEnableAgc ? 1 : 0, encodeEnableNsx ? 1 : 0,
             m_frameBufferLength,
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_frameBuffer.data())));
    return !m_encState.empty() && !m_encControl.empty() && !m_frameBuffer.empty() && result == 0;
}

int JXSilkCodec::encode(std::span<const uint8_t> pcm, int, const EncodeCallback& callback) {
    if (pcm.size() < 2 || m_frameBuffer.empty()) return 0;
    int callCount = 0;
    const size_t samples = pcm.size() / 2;
    // Frames may span calls: with 160 samples per frame, a call with 400 encodes at samples 160
    // and 320 and leaves 80 buffered for the next one.
    for (size_t i = 0; i < samples; ++i) {
        int16_t sample;
        // Copied bytewise because pcm is a byte buffer that need not be aligned for int16_t.
        std::memcpy(&sample, pcm.data() + 2 * i, 2);
        m_frameBuffer[static_cast<size_t>(m_frameBufferedSamples++)] = sample;
        if (static_cast<uint32_t>(m_frameBufferedSamples) < silkSamplesPerFrame) continue;
        const std::span<const uint8_t> payload = encodeOneFrame(
            m_frameBuffer, static_cast<int>(m_frameBufferLength), static_cast<int>(silkSamplesPerFrame));
        // Reset before the check for failure, or the next sample would be written past the full
        // buffer.
        m_frameBufferedSamples = 0;
        if (payload.empty()) continue;  // a frame whose encoding failed is lost
        ++m_frameCount;
        ++callCount;
        if (callback) callback(payload, m_frameCount, callCount);
    }
    return callCount;
}

std::span<const uint8_t> JXSilkCodec::encodeOneFrame(std::span<int16_t> frame, int byteLength,
                                                     int sampleCount) {
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(byteLength, 0)) / 2, frame.size());
    if (encodeEnableNsx && NS_inst && m_nsScratch.size() >= n) {
        VYX_ZOFT_Ns_Process(NS_inst, frame.data(), m_nsScratch.data(), static_cast<int32_t>(n));
        std::copy_n(m_nsScratch.begin(), n, frame.begin());
    }
    return encode(std::span<const int16_t>(frame.data(), n), sampleCount);
}

std::span<const uint8_t> JXSilkCodec::encode(std::span<const int16_t> samples, int) {
    if (m_encState.empty() || m_encControl.empty() || m_payload.empty()) return {};
    // An in and out value: the room in m_payload before the call, the payload size after it. The
    // cap keeps a larger buffer length from overflowing the 16-bit type.
    int16_t bytes = static_cast<int16_t>(std::min<uint32_t>(m_frameBufferLength, 32767));
    const int32_t result =
        ZOFT_SKP_Silk_SDK_Encode(m_encState.data(), &m_encControl.front(), samples.data(),
                                 static_cast<int32_t>(samples.size()), m_payload.data(), &bytes);
    if (result != 0 || bytes <= 0) return {};
    return std::span<const uint8_t>(m_payload.data(), static_cast<size_t>(bytes));
}

bool JXSilkCodec::setDecodeParam() {
    if (!m_decState.empty()) return false;
    int32_t size = 0;
    if (ZOFT_SKP_Silk_SDK_Get_Decoder_Size(&size) != 0 || size <= 0) return false;
    m_decState.assign(static_cast<size_t>(size), 0);
    m_decControl.assign(1, ZOFT_SKP_SILK_SDK_DecControlStruct{});
    if (ZOFT_SKP_Silk_SDK_InitDecoder(m_decState.data()) != 0) {
        // Emptying the state lets a later setDecodeParam try again, since a non-empty one means
        // that the decoder exists.
        m_decState = {};
        m_decControl = {};
        return false;
    }
    m_decControl.front().API_sampleRate = static_cast<int32_t>(silkSampleRate);
    return true;
}

std::optional<std::vector<int16_t>> JXSilkCodec::decode(std::span<const uint8_t> payload, bool lostFlag) {
    if (m_decState.empty() || m_decControl.empty() || payload.empty() || lostFlag) return std::nullopt;
    // A packet may carry more than one frame, or frames at 24 kHz: each internal frame is decoded into
    // a scratch area of the largest frame and appended, so no packet can overrun the output.
    std::vector<int16_t> out;
    out.reserve(silkSamplesPerFrame);
    int16_t frame[kMaxSamplesPerInternalFrame];
    ZOFT_SKP_SILK_SDK_DecControlStruct& control = m_decControl.front();
    // Each round passes the same packet; the decoder keeps its place in its own state and sets
    // moreInternalDecoderFrames while frames remain. The bound ends the loop even if that flag
    // stays set.
    for (int round = 0; round < ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET; ++round) {
        int16_t samples = 0;
        const int32_t result =
            ZOFT_SKP_Silk_SDK_Decode(m_decState.data(), &control, 0, payload.data(),
                                     static_cast<int32_t>(payload.size()), frame, &samples);
        // An error is logged but does not end the packet: samples that still came out are kept,
        // and the flag decides on another round.
        if (result != 0)
            VYX_LOGE("VYX", "PTT_silk ZOFT_SKP_Silk_SDK_Decode ret:0x%x, error:0x%x, outSamples:%d",
                     static_cast<unsigned>(result),
                     static_cast<unsigned>(ZOFT_SKP_Silk_SDK_Decode_GetError(m_decState.data())), samples);
        if (samples > 0)
            out.insert(out.end(), frame,
                       frame + std::min<size_t>(static_cast<size_t>(samples), kMaxSamplesPerInternalFrame));
        if (!control.moreInternalDecoderFrames) break;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string JXSilkCodec::description() const {
    char line[512];
    std::snprintf(
        line, sizeof line,
        "PTT_silk, silkSampleRate:%u, silkBitRate:%u, silkDurationPreFrame:%u, silkSamplesPerFrame:%u, "
        "encodeEnableAgc:%d, encodeEnableNsx:%d, needSavePcmFile:%d, frameBufferLength:%u, "
        "frameBufferedSamples:%d, frameCount:%lld, NS_inst:0x%lx",
        silkSampleRate, silkBitRate, silkDurationPreFrame, silkSamplesPerFrame, encodeEnableAgc ? 1 : 0,
        encodeEnableNsx ? 1 : 0, needSavePcmFile ? 1 : 0, m_frameBufferLength, m_frameBufferedSamples,
        static_cast<long long>(m_frameCount),
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(NS_inst)));
    return line;
}

}  // namespace vyx::ptt
