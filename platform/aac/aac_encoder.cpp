// AAC-LC encoding over libavcodec's native encoder.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/aac/aac_codec.h"
#include "platform/aac/av_handles.h"

using namespace vyx::platform::aac;

// Turns interleaved 16-bit PCM into AAC-LC packets, at most one per encode call.
// aacEncoder_SetParam records settings, and a new sample rate or channel count marks the encoder
// dirty. Initialise then builds the codec context and frame, either on an all-null aacEncEncode
// call or at the next encode. aacEncEncode gathers samples in `frame` across calls until a codec
// frame is full, sends it and copies out the packet that comes back. The state lives in the handle
// without a lock, so calls on one handle must not overlap.
struct AacEncoder {
    uint32_t maxChannels = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    // Zero means not set; Initialise then picks 64000 per channel, so 128000 for stereo.
    uint32_t bitRate = 0;
    bool dirty = true;  // settings changed since the last initialisation
    CodecContextPtr context;
    FramePtr frame;
    PacketPtr packet;
    int32_t collected = 0;  // samples per channel in `frame`
    int64_t pts = 0;
};

namespace {

// Builds the context and frame in locals and moves them in only when every step succeeded. The old
// ones are dropped first, so after a failure `context` is null and the next encode tries again.
// Samples collected but not yet sent are discarded.
AACENC_ERROR Initialise(AacEncoder& e) {
    e.context.reset();
    e.frame.reset();
    if (e.sampleRate == 0 || e.channels == 0 || e.channels > e.maxChannels) return AACENC_INVALID_CONFIG;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return AACENC_INIT_ERROR;
    CodecContextPtr context(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    if (!context || !frame || !e.packet) return AACENC_MEMORY_ERROR;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = static_cast<int>(e.sampleRate);
    av_channel_layout_default(&context->ch_layout, static_cast<int>(e.channels));
    context->bit_rate = e.bitRate ? e.bitRate : 64000 * e.channels;
    context->profile = FF_PROFILE_AAC_LOW;
    // The limit of 64 bytes on extradata bounds the copy that aacEncInfo makes into confBuf.
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || context->frame_size <= 0 || !context->extradata ||
        context->extradata_size > 64) {
        return AACENC_INIT_ERROR;
    }
    // av_frame_get_buffer sizes the planes from format, sample count and channel layout, so these
    // must be set before it.
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = context->frame_size;
    frame->sample_rate = context->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0) {
        return AACENC_MEMORY_ERROR;
    }
    e.context = std::move(context);
    e.frame = std::move(frame);
    e.collected = 0;
    e.pts = 0;
    e.dirty = false;
    return AACENC_OK;
}

// The buffer with identifier `id` of a description, or null.
int32_t FindBuffer(const AACENC_BufDesc* desc, int32_t id) {
    if (!desc || !desc->bufs || !desc->bufferIdentifiers || !desc->bufSizes) return -1;
    for (int32_t i = 0; i < desc->numBufs; ++i) {
        if (desc->bufferIdentifiers[i] == id && desc->bufs[i]) return i;
    }
    return -1;
}

}  // namespace

AACENC_ERROR aacEncOpen(HANDLE_AACENCODER* handle, uint32_t maxChannels) {
    QuietLibraryLog();
    if (!handle) return AACENC_INVALID_HANDLE;
    *handle = nullptr;
    if (maxChannels < 1 || maxChannels > 2) return AACENC_INVALID_CONFIG;
    auto e = std::make_unique<AacEncoder>();
    e->maxChannels = maxChannels;
    // The packet is allocated once here and reused by every encode; Initialise does not replace
    // it.
    e->packet.reset(av_packet_alloc());
    if (!e->packet) return AACENC_MEMORY_ERROR;
    *handle = e.release();
    return AACENC_OK;
}

AACENC_ERROR aacEncClose(HANDLE_AACENCODER* handle) {
    if (!handle) return AACENC_INVALID_HANDLE;
    // Takes ownership, so the encoder is freed on return. A handle that already holds null is
    // accepted, which makes a second close harmless.
    std::unique_ptr<AacEncoder> owned(*handle);
    *handle = nullptr;
    return AACENC_OK;
}

AACENC_ERROR aacEncoder_SetParam(HANDLE_AACENCODER e, AACENC_PARAM param, uint32_t value) {
    if (!e) return AACENC_INVALID_HANDLE;
    switch (param) {
        case AACENC_AOT:
            // HE-AAC and HE-AAC v2 cannot be encoded here: they run as AAC-LC.
            if (value != 2 && value != 5 && value != 29) return AACENC_UNSUPPORTED_PARAMETER;
            return AACENC_OK;
        case AACENC_BITRATE:
            if (value == 0) return AACENC_UNSUPPORTED_PARAMETER;
            e->bitRate = value;
            // An open context gets the new rate directly. The encoder is not marked dirty, so
            // collected samples and `pts` survive.
            if (e->context) e->context->bit_rate = value;
            return AACENC_OK;
        case AACENC_SAMPLERATE:
            // Only the range is checked here; a rate the codec does not take fails later, in
            // Initialise.
            if (value < 8000 || value > 96000) return AACENC_UNSUPPORTED_PARAMETER;
            // The |= keeps an earlier pending change when this value is the same as before.
            e->dirty |= value != e->sampleRate;
            e->sampleRate = value;
            return AACENC_OK;
        case AACENC_CHANNELMODE:
            if (value < 1 || value > e->maxChannels) return AACENC_UNSUPPORTED_PARAMETER;
            e->dirty |= value != e->channels;
            e->channels = value;
            return AACENC_OK;
        case AACENC_CHANNELORDER:
        case AACENC_AFTERBURNER:
            return value <= 1 ? AACENC_OK : AACENC_UNSUPPORTED_PARAMETER;
        case AACENC_GRANULE_LENGTH:
            // No 960-sample frames in this encoder: such a request runs with 1024.
            return value == 1024 || value == 960 ? AACENC_OK : AACENC_UNSUPPORTED_PARAMETER;
        case AACENC_TRANSMUX:
            return value == 0 ? AACENC_OK : AACENC_UNSUPPORTED_PARAMETER;
        case AACENC_HEADER_PERIOD:
            return AACENC_OK;
    }
    return AACENC_UNSUPPORTED_PARAMETER;
}

AACENC_ERROR aacEncEncode(HANDLE_AACENCODER e, const AACENC_BufDesc* inBufDesc,
                          const AACENC_BufDesc* outBufDesc, const AACENC_InArgs* inArgs,
                          AACENC_OutArgs* outArgs) {
    if (!e) return AACENC_INVALID_HANDLE;
    // Four nulls ask for initialisation alone, which lets a caller use aacEncInfo before the first
    // audio.
    if (!inBufDesc && !outBufDesc && !inArgs && !outArgs) return Initialise(*e);
    if (!inBufDesc || !outBufDesc || !inArgs || !outArgs) return AACENC_ENCODE_ERROR;
    *outArgs = AACENC_OutArgs{};
    // Both tests are needed: an explicit initialisation that fails can leave `dirty` false with no
    // context.
    if (e->dirty || !e->context) {
        if (const AACENC_ERROR err = Initialise(*e); err != AACENC_OK) return err;
    }
    const int32_t in = FindBuffer(inBufDesc, IN_AUDIO_DATA);
    const int32_t out = FindBuffer(outBufDesc, OUT_BITSTREAM_DATA);
    if (in < 0 || out < 0 || inArgs->numInSamples < 0) return AACENC_ENCODE_ERROR;
    const int32_t channels = static_cast<int32_t>(e->channels);
    // numInSamples counts all channels together and bufSizes is in bytes. With stereo, 2000
    // samples and 4000 bytes give 1000 per channel; if 600 of 1024 are already collected, `take`
    // is 424 and 848 samples are reported as consumed. The caller has to offer the rest again.
    const int32_t available = std::min(inArgs->numInSamples, inBufDesc->bufSizes[in] / 2) / channels;
    const int32_t take = std::min(available, e->context->frame_size - e->collected);
    if (take > 0) {
        // The codec may still hold a reference to the frame sent last, so the buffer must be made
        // private before it is overwritten. Once filling has begun the frame has not been sent
        // again, so the check is needed only at the start.
        if (e->collected == 0 && av_frame_make_writable(e->frame.get()) < 0) return AACENC_MEMORY_ERROR;
        const auto* pcm = static_cast<const int16_t*>(inBufDesc->bufs[in]);
        for (int32_t c = 0; c < channels; ++c) {
            auto* plane = reinterpret_cast<float*>(e->frame->extended_data[c]) + e->collected;
            // Splits interleaved samples into one float plane per channel, scaled so that -32768
            // becomes -1.0. For stereo, i = 3 and c = 1 read pcm[7].
            for (int32_t i = 0; i < take; ++i) plane[i] = pcm[i * channels + c] * (1.0f / 32768.0f);
        }
        e->collected += take;
        outArgs->numInSamples = take * channels;
    }
    if (e->collected < e->context->frame_size) return AACENC_OK;
    // Reset before the calls that can fail; otherwise a full frame would leave no room and later
    // calls could take no input.
    e->collected = 0;
    e->frame->pts = e->pts;
    e->pts += e->context->frame_size;
    if (avcodec_send_frame(e->context.get(), e->frame.get()) < 0) return AACENC_ENCODE_ERROR;
    const int r = avcodec_receive_packet(e->context.get(), e->packet.get());
    // The codec can need more input before its first packet, so this is success with numOutBytes
    // at 0 although input was consumed.
    if (r == AVERROR(EAGAIN)) return AACENC_OK;
    if (r < 0) return AACENC_ENCODE_ERROR;
    const int32_t size = e->packet->size;
    const bool fits = size <= outBufDesc->bufSizes[out];
    if (fits) {
        std::memcpy(outBufDesc->bufs[out], e->packet->data, static_cast<size_t>(size));
        outArgs->numOutBytes = size;
    }
    // Releases the data whether or not it fitted; a packet too large for the output buffer is
    // lost.
    av_packet_unref(e->packet.get());
    return fits ? AACENC_OK : AACENC_ENCODE_ERROR;
}

AACENC_ERROR aacEncInfo(HANDLE_AACENCODER e, AACENC_InfoStruct* info) {
    if (!e) return AACENC_INVALID_HANDLE;
    if (!info || !e->context) return AACENC_INIT_ERROR;
    *info = AACENC_InfoStruct{};
    info->maxOutBufBytes = 768 * e->channels;  // 6144 bits per channel
    info->inputChannels = e->channels;
    info->frameLength = static_cast<uint32_t>(e->context->frame_size);
    info->encoderDelay = static_cast<uint32_t>(e->context->initial_padding);
    info->confSize = static_cast<uint32_t>(e->context->extradata_size);
    std::memcpy(info->confBuf, e->context->extradata, info->confSize);
    return AACENC_OK;
}
