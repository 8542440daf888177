// AAC decoding of raw access units over libavcodec (AAC-LC, HE-AAC, HE-AAC v2).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/aac/aac_codec.h"
#include "platform/aac/audio_specific_config.h"
#include "platform/aac/av_handles.h"

using namespace vyx::platform::aac;

namespace {

// For two channels that limit is 12288 bits or 1536 bytes, so the buffer has room to spare;
// aacDecoder_Fill refuses anything larger.
constexpr size_t kMaxAccessUnit = 8192;         // bytes; 6144 bits per channel is the format's limit
constexpr int32_t kMaxFrameSamples = 2048 * 2;  // output samples over all channels (HE-AAC stereo)
constexpr int32_t kConcealedFrames = 4;         // lost frames over which the repeated frame fades out

}  // namespace

// State of one decoder. A unit waits in accessUnit between aacDecoder_Fill and
// aacDecoder_DecodeFrame, and the PCM made from it is kept in last so that a later loss can be
// concealed.
struct AacDecoder {
    CodecContextPtr context;
    FramePtr frame;
    PacketPtr packet;
    // The padding is there because libavcodec may read a little past the end of its input.
    std::vector<uint8_t> accessUnit = std::vector<uint8_t>(kMaxAccessUnit + AV_INPUT_BUFFER_PADDING_SIZE);
    size_t accessUnitBytes = 0;  // 0: nothing filled
    CStreamInfo info{};
    bool configured = false;
    std::vector<int16_t> last = std::vector<int16_t>(kMaxFrameSamples);  // the last decoded frame
    int32_t lastSamples = 0;                                             // over all channels
    // Position in the fade-out; a decoded frame or a new configuration sets it back to 0.
    int32_t lostInRow = 0;
};

// The frame and packet are allocated once here and reused for each unit. If either allocation
// fails, the unique_ptr frees what exists; on success the caller owns the handle until
// aacDecoder_Close.
HANDLE_AACDECODER aacDecoder_Open(TRANSPORT_TYPE transportFmt, uint32_t nrOfLayers) {
    if (transportFmt != TT_MP4_RAW || nrOfLayers != 1) return nullptr;
    QuietLibraryLog();
    auto d = std::make_unique<AacDecoder>();
    d->frame.reset(av_frame_alloc());
    d->packet.reset(av_packet_alloc());
    if (!d->frame || !d->packet) return nullptr;
    return d.release();
}

void aacDecoder_Close(HANDLE_AACDECODER handle) {
    // Destroying the owner frees the decoder with its context, frame and packet; a null handle
    // does nothing.
    std::unique_ptr<AacDecoder> owned(handle);
}

AAC_DECODER_ERROR aacDecoder_ConfigRaw(HANDLE_AACDECODER d, uint8_t* conf[], const uint32_t length[]) {
    if (!d) return AAC_DEC_INVALID_HANDLE;
    if (!conf || !length || !conf[0]) return AAC_DEC_UNSUPPORTED_FORMAT;
    const std::span<const uint8_t> asc(conf[0], length[0]);
    const auto parsed = ParseAudioSpecificConfig(asc);
    // The old configuration goes before the parse result is looked at, so a refused one leaves the
    // decoder unconfigured instead of running on with outdated settings.
    d->configured = false;
    d->context.reset();
    if (!parsed) return AAC_DEC_UNSUPPORTED_FORMAT;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    CodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context) return AAC_DEC_OUT_OF_MEMORY;
    // The context takes ownership of extradata and releases it with libavcodec's own allocator, so
    // it must come from av_mallocz, which also zeroes the required padding.
    context->extradata = static_cast<uint8_t*>(av_mallocz(asc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return AAC_DEC_OUT_OF_MEMORY;
    std::memcpy(context->extradata, asc.data(), asc.size());
    context->extradata_size = static_cast<int>(asc.size());
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return AAC_DEC_UNSUPPORTED_FORMAT;
    // The new context is stored only once it is open; until then an early return frees it.
    d->context = std::move(context);
    // SBR doubles the frame: a core of 1024 samples at 24000 Hz comes out as 2048 at 48000 Hz.
    // Types 5 and 29 count as SBR even when both rates are equal.
    const bool sbr = parsed->sampleRate != parsed->coreSampleRate || parsed->aot == 5 || parsed->aot == 29;
    d->info = CStreamInfo{};
    d->info.sampleRate = parsed->sampleRate;
    d->info.aacSampleRate = parsed->coreSampleRate;
    d->info.frameSize = parsed->frameLength * (sbr ? 2 : 1);
    d->info.numChannels = parsed->channels;
    d->info.aot = parsed->aot;
    d->info.outputDelay = 0;
    // A unit filled earlier belongs to the old stream and is dropped. With lastSamples at 0,
    // concealment gives silence until a frame has been decoded.
    d->accessUnitBytes = 0;
    d->lastSamples = 0;
    d->lostInRow = 0;
    d->configured = true;
    return AAC_DEC_OK;
}

// The pointer stays the same for the decoder's life, but what it points to changes with decoding
// and configuring.
CStreamInfo* aacDecoder_GetStreamInfo(HANDLE_AACDECODER d) {
    return d && d->configured ? &d->info : nullptr;
}

AAC_DECODER_ERROR aacDecoder_Fill(HANDLE_AACDECODER d, uint8_t* pBuffer[], const uint32_t bufferSize[],
                                  uint32_t* bytesValid) {
    if (!d) return AAC_DEC_INVALID_HANDLE;
    if (!pBuffer || !bufferSize || !bytesValid || !pBuffer[0] || *bytesValid > bufferSize[0])
        return AAC_DEC_UNSUPPORTED_FORMAT;
    // Raw transport: the valid bytes at the end of the buffer are one access unit.
    const size_t take = *bytesValid;
    // Nothing new was offered, so a unit filled before stays in place.
    if (take == 0) return AAC_DEC_OK;
    if (take > kMaxAccessUnit) return AAC_DEC_DECODE_FRAME_ERROR;
    // With a buffer of 100 bytes and 40 valid, bytes 60 to 99 are copied.
    std::memcpy(d->accessUnit.data(), pBuffer[0] + (bufferSize[0] - take), take);
    // Clears what a longer earlier unit may have left behind this one, since the decoder can read
    // into the padding.
    std::memset(d->accessUnit.data() + take, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    d->accessUnitBytes = take;
    *bytesValid = 0;
    return AAC_DEC_OK;
}

AAC_DECODER_ERROR aacDecoder_DecodeFrame(HANDLE_AACDECODER d, int16_t* pTimeData, int32_t timeDataSize,
                                         uint32_t flags) {
    if (!d) return AAC_DEC_INVALID_HANDLE;
    if (!d->configured || !pTimeData) return AAC_DEC_UNSUPPORTED_FORMAT;
    if (flags & AACDEC_CONCEAL) {
        // The last frame again, fading to silence over a few lost frames.
        const int32_t n = d->lastSamples > 0 ? d->lastSamples : d->info.frameSize * d->info.numChannels;
        // Checked before lostInRow moves, so a repeated call with enough room gets the same step
        // of the fade.
        if (timeDataSize < n) return AAC_DEC_OUTPUT_BUFFER_TOO_SMALL;
        // The gain runs from 1.0 to 0.75 in the first lost frame and from 0.25 to 0 in the fourth;
        // after that both ends are clamped to 0.
        const double from = std::max(0.0, 1.0 - static_cast<double>(d->lostInRow) / kConcealedFrames);
        const double to = std::max(0.0, 1.0 - static_cast<double>(d->lostInRow + 1) / kConcealedFrames);
        for (int32_t i = 0; i < n; ++i) {
            // Interpolating within the frame makes the next one start at the gain this one was
            // heading for, which avoids a jump in level. The samples in last stay unscaled, so the
            // gains do not multiply up.
            const double g = from + (to - from) * i / n;
            pTimeData[i] = d->lastSamples > 0 ? static_cast<int16_t>(std::lrint(d->last[i] * g)) : 0;
        }
        ++d->lostInRow;
        // A unit that was filled but not decoded is given up with the concealed frame.
        d->accessUnitBytes = 0;
        return AAC_DEC_OK;
    }
    if (d->accessUnitBytes == 0) return AAC_DEC_NOT_ENOUGH_BITS;
    AVPacket* pkt = d->packet.get();
    pkt->data = d->accessUnit.data();
    pkt->size = static_cast<int>(d->accessUnitBytes);
    // The unit counts as used whatever the outcome, so after an error the caller has to fill
    // again.
    d->accessUnitBytes = 0;
    const int sent = avcodec_send_packet(d->context.get(), pkt);
    // The packet only borrowed the decoder's buffer, so the pointer is taken back before the
    // packet is reused.
    pkt->data = nullptr;
    pkt->size = 0;
    if (sent < 0) return AAC_DEC_DECODE_FRAME_ERROR;
    const int got = avcodec_receive_frame(d->context.get(), d->frame.get());
    if (got == AVERROR(EAGAIN)) return AAC_DEC_NOT_ENOUGH_BITS;
    if (got < 0) return AAC_DEC_DECODE_FRAME_ERROR;
    AVFrame* f = d->frame.get();
    const int32_t channels = f->ch_layout.nb_channels;
    const int32_t n = f->nb_samples * channels;
    AAC_DECODER_ERROR result = AAC_DEC_OK;
    if (f->format != AV_SAMPLE_FMT_FLTP || channels < 1 || n > kMaxFrameSamples) {
        result = AAC_DEC_DECODE_FRAME_ERROR;
    } else if (timeDataSize < n) {
        // The frame is already decoded at this point and is lost to the caller; last and info keep
        // describing the frame before it.
        result = AAC_DEC_OUTPUT_BUFFER_TOO_SMALL;
    } else {
        for (int32_t c = 0; c < channels; ++c) {
            const auto* plane = reinterpret_cast<const float*>(f->extended_data[c]);
            for (int32_t i = 0; i < f->nb_samples; ++i) {
                // Interleaves the float planes. Full scale 1.0 becomes 32768, one more than 16
                // bits can hold, and is clamped to 32767.
                pTimeData[i * channels + c] =
                    static_cast<int16_t>(std::clamp(std::lrint(plane[i] * 32768.0f), -32768L, 32767L));
            }
        }
        std::copy_n(pTimeData, n, d->last.begin());
        d->lastSamples = n;
        d->lostInRow = 0;
        // The description now follows the real frame, which replaces the values worked out from
        // the configuration.
        d->info.frameSize = f->nb_samples;
        d->info.numChannels = channels;
        d->info.sampleRate = f->sample_rate;
    }
    // Reached on success and on both refusals, so the frame's buffers are released before the next
    // unit.
    av_frame_unref(f);
    return result;
}
