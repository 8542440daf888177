/*
 * Encodes queued PCM into packets that carry their own configuration: a header byte, the
 * configuration bytes and one raw access unit. GetEncoded appends the held buffer to a byte queue
 * and encodes once a whole codec frame is there, so 20 ms inputs can feed frames of another
 * length. Init opens and configures the encoder and derives sizes and header from what it reports;
 * the settings are kept in members so that ResetEncoder can repeat it. Packets of one codec id are
 * also copied to the encoded-stream sink.
 */
#include "engine/codec/fdk_aac_enc.h"

#include <cstring>

#include "engine/codec/codec_ids.h"
#include "engine/codec/encoded_stream_sink.h"
#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// The index is the length code sent in the header. The decoder has the same table, so both must
// change together.
constexpr int kFrameLenByCode[6] = {480, 512, 960, 1024, 1920, 2048};
constexpr const char* kPrefix = "[INFO][AUTOENC] FDKAACEnc::CFDKAACEnc ";

// Returning false on failure lets Init chain the settings with &&, stopping at the first one
// refused after its own message is logged.
bool SetParam(HANDLE_AACENCODER enc, AACENC_PARAM param, uint32_t value, const char* failText) {
    if (aacEncoder_SetParam(enc, param, value) == AACENC_OK) return true;
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s%s\n", kPrefix, failText);
    return false;
}

}  // namespace

CFDKAACEnc::~CFDKAACEnc() {
    Close();
}

void CFDKAACEnc::Close() {
    if (m_hEnc != nullptr) aacEncClose(&m_hEnc);
    m_hEnc = nullptr;
}

void CFDKAACEnc::CreateEnc(int sampleRate, int channels, int codecId, int bitRate) {
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    m_nCodecId = codecId;
    m_nBitRate = bitRate;
    m_nQueued = 0;
    if (Init(channels, codecId) == 0)
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] CFDKAACEnc: Create [SampleRate=%d, Ch=%d, BitRate=%d]\n",
                      sampleRate, channels, bitRate);
}

int CFDKAACEnc::Init(int channels, int codecId) {
    Close();
    // Cleared before anything can fail: with a frame size of 0, GetEncoded gives nothing until
    // Init succeeds.
    m_nFrameLen = 0;
    m_nInBytesPerFrame = 0;
    // The defaults serve CODEC_ID_HEAAC_960 and any id not named below. Type 2 is AAC-LC and 29 is
    // HE-AAC v2.
    int aot = 29;
    int granule = 960;
    if (codecId == CODEC_ID_AACLC) {
        aot = 2;
        granule = 1024;
    } else if (codecId == CODEC_ID_HEAAC_1024) {
        granule = 1024;
    }
    if (channels < 1 || channels > 6) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "%sUnsupported WAV channels %d\n", kPrefix, channels);
        return -1;
    }
    if (aacEncOpen(&m_hEnc, static_cast<uint32_t>(channels)) != AACENC_OK) {
        m_hEnc = nullptr;
        ZoftLogPrintf(2, __FILE__, __LINE__, "%sUnable to open encoder\n", kPrefix);
        return -1;
    }
    const bool ok = SetParam(m_hEnc, AACENC_AOT, aot, "Unable to set the AOT") &&
                    SetParam(m_hEnc, AACENC_SAMPLERATE, m_nSampleRate, "Unable to set the m_nSample_rate") &&
                    SetParam(m_hEnc, AACENC_GRANULE_LENGTH, granule, "Unable to set the granule length") &&
                    SetParam(m_hEnc, AACENC_CHANNELMODE, channels, "Unable to set the channel mode") &&
                    SetParam(m_hEnc, AACENC_CHANNELORDER, 1, "Unable to set the wav channel order") &&
                    SetParam(m_hEnc, AACENC_BITRATE, m_nBitRate, "Unable to set the bitrate") &&
                    SetParam(m_hEnc, AACENC_TRANSMUX, 0, "Unable to set the ADTS transmux") &&
                    SetParam(m_hEnc, AACENC_AFTERBURNER, 1, "Unable to set the afterburner mode") &&
                    SetParam(m_hEnc, AACENC_HEADER_PERIOD, 1, "Unable to set the afterburner mode");
    if (!ok) {
        Close();
        return -1;
    }
    // A call without buffers makes the encoder apply the settings, so it must come after them and
    // before aacEncInfo.
    if (const AACENC_ERROR err = aacEncEncode(m_hEnc, nullptr, nullptr, nullptr, nullptr); err != AACENC_OK) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "%sUnable to initialize the encoder 0x%x\n", kPrefix,
                      static_cast<unsigned>(err));
        Close();
        return -1;
    }
    AACENC_InfoStruct info = {};
    // The configuration length must fit both m_conf and the four header bits that carry it.
    if (aacEncInfo(m_hEnc, &info) != AACENC_OK || info.confSize >= sizeof(m_conf)) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "%sUnable to get the encoder info\n", kPrefix);
        Close();
        return -1;
    }
    // The encoder may run another frame length than the one asked for (960 runs as 1024 here):
    // every size and the header follow what it reports.
    const int frameLen = static_cast<int>(info.frameLength);
    int code = -1;
    for (int i = 0; i < 6; ++i)
        if (kFrameLenByCode[i] == frameLen) code = i;
    if (code < 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "AAC Encode FrameLen %d nost support!...", frameLen);
        Close();
        return -1;
    }
    // The header has one bit for the channel count, so 3 to 6 channels, which the encoder itself
    // opened with, end here.
    if (channels != 1 && channels != 2) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "AAC Encode Channel %d nost support!...", channels);
        Close();
        return -1;
    }
    m_nFrameLen = frameLen;
    m_nInBytesPerFrame = frameLen * channels * 2;
    m_nDelaySamples = static_cast<int>(info.encoderDelay);
    m_nConfLen = static_cast<int>(info.confSize);
    std::memcpy(m_conf, info.confBuf, static_cast<size_t>(m_nConfLen));
    // A 2-byte configuration, 1024 samples (code 3) and stereo give 0x20 | 0x06 | 0x01 = 0x27.
    m_nHeader = static_cast<uint8_t>((m_nConfLen << 4) | (code << 1) | (channels - 1));
    ZoftLogPrintf(2, __FILE__, __LINE__,
                  "CFDKAACEnc::int Codec:%d SampleRate:%d, Chn:%d, Bitrate:%d, AOT:%d, frameLen:%d", codecId,
                  m_nSampleRate, channels, m_nBitRate, aot, frameLen);
    return 0;
}

// Expects one call per EncodeFrame, since the held PCM is appended on entry. At most one frame is
// encoded per call, and what remains waits in the queue.
int CFDKAACEnc::GetEncoded(uint8_t* out, int capacity, int64_t* sampleTs) {
    const std::span<uint8_t> pcm = HeldPcm();
    const int len = static_cast<int>(pcm.size());
    // A buffer that does not fit is refused whole, so the queue never holds part of one.
    if (m_nQueued + len > kQueueBytes) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "m_nAACEncbufSize = %d nLen = %d\n large than datasize = %d\n",
                      m_nQueued, len, kQueueBytes);
        return 0;
    }
    if (len > 0) {
        std::memcpy(m_queue + m_nQueued, pcm.data(), static_cast<size_t>(len));
        m_nQueued += len;
    }
    if (m_hEnc == nullptr || out == nullptr || m_nInBytesPerFrame <= 0 || m_nQueued < m_nInBytesPerFrame)
        return 0;

    void* inBufs[1] = {m_queue};
    int32_t inIds[1] = {IN_AUDIO_DATA};
    int32_t inSizes[1] = {m_nInBytesPerFrame};
    int32_t inEl[1] = {2};
    void* outBufs[1] = {m_outArea};
    int32_t outIds[1] = {OUT_BITSTREAM_DATA};
    int32_t outSizes[1] = {kOutArea};
    int32_t outEl[1] = {1};
    const AACENC_BufDesc inDesc = {1, inBufs, inIds, inSizes, inEl};
    const AACENC_BufDesc outDesc = {1, outBufs, outIds, outSizes, outEl};
    // The encoder counts samples over all channels: 4096 bytes of stereo are 2048, not 1024.
    const AACENC_InArgs inArgs = {m_nInBytesPerFrame / 2, 0};
    AACENC_OutArgs outArgs = {};
    const AACENC_ERROR err = aacEncEncode(m_hEnc, &inDesc, &outDesc, &inArgs, &outArgs);
    // The frame leaves the queue before the result is checked, so a failed frame is dropped and
    // not tried again on the next call.
    m_nQueued -= m_nInBytesPerFrame;
    std::memmove(m_queue, m_queue + m_nInBytesPerFrame, static_cast<size_t>(m_nQueued));
    if (err != AACENC_OK || outArgs.numOutBytes <= 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][AUTOENC] FDKAACEnc::GetEncoded  Encoding failed\n");
        return 0;
    }
    const int total = 1 + m_nConfLen + outArgs.numOutBytes;
    // Checked before the first write, so out is untouched when the packet does not fit.
    if (total > capacity) return 0;
    out[0] = m_nHeader;
    std::memcpy(out + 1, m_conf, static_cast<size_t>(m_nConfLen));
    std::memcpy(out + 1 + m_nConfLen, m_outArea, static_cast<size_t>(outArgs.numOutBytes));
    // Capture time of the newest input in 100 ns units; the stamp below is moved from its start to
    // the end of the audio just encoded. At 48 kHz mono, time 200000 is sample 960; adding the 960
    // of this input and taking off 896 still queued gives 1024.
    const int64_t time = m_pHeld ? m_pHeld->m_llTS : 0;
    if (sampleTs != nullptr)
        // Whole seconds and the rest apart, so capture times since the epoch do not overflow.
        *sampleTs = time / 10000000 * m_nSampleRate + time % 10000000 * m_nSampleRate / 10000000 +
                    m_nSampleRate / 50 - m_nQueued / (m_nChannels * 2);
    if (m_nCodecId == CODEC_ID_HEAAC_960) WriteToObserver(out, total);
    return total;
}

void CFDKAACEnc::WriteToObserver(const uint8_t* frame, int len) {
    CEncodedStreamSink* sink = GetEncodedStreamSink();
    // Tested for each packet, so the record is not built while the tap is off.
    if (sink == nullptr || !sink->IsEncodedStreamEnabled()) return;
    uint8_t record[kObserverHeadBytes + 1 + 16 + kOutArea];
    if (len < 0 || kObserverHeadBytes + len > static_cast<int>(sizeof(record))) return;
    // 1920 samples count as 400000 units of 100 ns, so 1024 give 213333.
    const uint32_t duration = static_cast<uint32_t>(static_cast<int64_t>(m_nFrameLen) * 400000 / 1920);
    const int64_t start = (m_pHeld ? m_pHeld->m_llTS : 0) - duration;
    // Seven words fill bytes 0 to 27, the start time 28 to 35 and the packet length 36 to 39.
    // Readers depend on these offsets; memcpy places the 64-bit time where it need not be aligned.
    const uint32_t words[7] = {kObserverHeadBytes,
                               static_cast<uint32_t>(m_nCodecId),
                               static_cast<uint32_t>(m_nSampleRate),
                               static_cast<uint32_t>(m_nChannels),
                               static_cast<uint32_t>(m_nBitRate),
                               static_cast<uint32_t>(m_nFrameLen),
                               duration};
    std::memcpy(record, words, sizeof(words));
    std::memcpy(record + 28, &start, 8);
    const uint32_t bytes = static_cast<uint32_t>(len);
    std::memcpy(record + 36, &bytes, 4);
    std::memcpy(record + kObserverHeadBytes, frame, static_cast<size_t>(len));
    sink->WriteEncodedStream(record, kObserverHeadBytes + len);
}

int CFDKAACEnc::GetEncodeDelay() {
    if (m_nSampleRate <= 0) return 20;
    // 2048 samples at 48 kHz are 42 ms after the integer division, so the answer is 62. Without a
    // sample rate the 20 stands alone.
    return m_nDelaySamples * 1000 / m_nSampleRate + 20;
}

int CFDKAACEnc::ResetEncoder() {
    // Queued PCM is thrown away, so no audio from before the reset reaches the new encoder.
    m_nQueued = 0;
    Init(m_nChannels, m_nCodecId);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] CFDKAACEnc::ResetEncoder");
    return 0;
}

int CFDKAACEnc::SetBitRate(int bitRate) {
    // Stored even without an encoder, so the next Init uses it. The statistics are updated only
    // when there is an encoder to take the rate.
    m_nBitRate = bitRate;
    if (m_hEnc == nullptr) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "%sUnable to set the bitrate\n", kPrefix);
        return 1;
    }
    ReportSendBitRate(bitRate);
    aacEncoder_SetParam(m_hEnc, AACENC_BITRATE, static_cast<uint32_t>(bitRate));
    ZoftLogPrintf(2, __FILE__, __LINE__, "%sSetBitRate: %d", kPrefix, bitRate);
    return 0;
}

}  // namespace TE
