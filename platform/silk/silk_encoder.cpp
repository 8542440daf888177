// The speech encoder: collects 20 ms frames into packets and codes each frame with libopus in
// its VoIP mode; with in-band FEC a second, lower-rate coder provides the redundancy that the
// next packet carries.
#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "platform/silk/silk_payload.h"
#include "platform/silk/silk_sdk.h"

namespace vyx::platform::silk {
namespace {

// Written by InitEncoder and checked by the calls that take a state, so memory without it is
// refused.
constexpr uint32_t kEncoderMark = 0x53454e43;
constexpr int32_t kMaxFrameSamples = 480;      // 20 ms at 24 kHz
constexpr int32_t kMainFrameBytes = 400;       // cap of one coded frame
constexpr int32_t kRedundantFrameBytes = 200;  // cap of one redundant frame
// Five frames at their cap with 3 more bytes for each: 5 * 403 is 2015.
constexpr int32_t kMainBytes = 5 * (kMainFrameBytes + 3);
constexpr int32_t kRedundantBytes = 5 * (kRedundantFrameBytes + 3);
// Limits in bits per second, applied to both coders. The redundant one runs at half rate, so a
// setting of 8000 gives it 5000, not 4000.
constexpr int32_t kMinBitRate = 5000;
constexpr int32_t kMaxBitRate = 80000;

// A packet being collected: frame records lie one behind the other in bytes, and length is where
// the next one goes.
struct Packet {
    int32_t length = 0;
    int32_t lastRecord = -1;  // offset of the last record's descriptor
    int32_t frames = 0;
    bool allSilent = true;  // every frame was a DTX frame
    uint8_t bytes[kMainBytes];
};

// Lies at the start of the caller's memory block, followed by the main and the redundant libopus
// encoder. Main and redundant packets grow side by side, frame by frame, until the packet is full.
struct EncoderState {
    uint32_t mark = kEncoderMark;
    int32_t lastError = 0;
    ZOFT_SKP_SILK_SDK_EncControlStruct applied{};  // settings in force
    // False until both coders are initialised; the rest of the settings may not be trusted to be
    // in force before that.
    bool coderReady = false;
    int32_t frameSamples = 0;
    // Samples waiting for a full frame; below frameSamples whenever a call returns.
    int32_t pendingSamples = 0;
    int16_t pending[kMaxFrameSamples];
    Packet main;
    Packet redundant;
    int32_t previousRedundantLength = 0;  // the previous packet's redundancy, a whole payload
    uint8_t previousRedundant[kRedundantBytes];
};

// Rounds up to a multiple of 16, so 400 stays and 401 becomes 416. This keeps the coders behind
// the state aligned.
constexpr size_t Align(size_t n) {
    return (n + 15) & ~size_t{15};
}

size_t MainCoderOffset() {
    return Align(sizeof(EncoderState));
}
// The second coder begins where the first one's aligned space ends. Get_Encoder_Size builds on the
// same offset, so the three parts cannot overlap.
size_t RedundantCoderOffset() {
    return MainCoderOffset() + Align(static_cast<size_t>(opus_encoder_get_size(1)));
}

OpusEncoder* MainCoder(EncoderState* s) {
    return reinterpret_cast<OpusEncoder*>(reinterpret_cast<uint8_t*>(s) + MainCoderOffset());
}
OpusEncoder* RedundantCoder(EncoderState* s) {
    return reinterpret_cast<OpusEncoder*>(reinterpret_cast<uint8_t*>(s) + RedundantCoderOffset());
}

bool IsApiRate(int32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000;
}

// Maps a rate to the code stored in a frame record: 8000 gives 0, 12000 gives 1, 16000 gives 2 and
// higher rates give 3.
int32_t RateCode(int32_t rate) {
    return rate <= 8000 ? 0 : rate <= 12000 ? 1 : rate <= 16000 ? 2 : 3;
}

int32_t OpusBandwidth(int32_t rate) {
    switch (RateCode(rate)) {
        case 0:
            return OPUS_BANDWIDTH_NARROWBAND;
        case 1:
            return OPUS_BANDWIDTH_MEDIUMBAND;
        case 2:
            return OPUS_BANDWIDTH_WIDEBAND;
        default:
            return OPUS_BANDWIDTH_SUPERWIDEBAND;
    }
}

// Reads the bandwidth from the coded frame itself, because libopus may choose a narrower band than
// the maximum it was given. The fallback serves for an empty frame or an unknown bandwidth.
int32_t RateCodeOfPacket(const uint8_t* data, int32_t len, int32_t fallback) {
    if (len < 1) return fallback;
    switch (opus_packet_get_bandwidth(data)) {
        case OPUS_BANDWIDTH_NARROWBAND:
            return 0;
        case OPUS_BANDWIDTH_MEDIUMBAND:
            return 1;
        case OPUS_BANDWIDTH_WIDEBAND:
            return 2;
        case OPUS_BANDWIDTH_SUPERWIDEBAND:
        case OPUS_BANDWIDTH_FULLBAND:
            return 3;
        default:
            return fallback;
    }
}

// Returns the first problem found and changes nothing.
int32_t Validate(const ZOFT_SKP_SILK_SDK_EncControlStruct& c) {
    if (!IsApiRate(c.API_sampleRate) || !IsApiRate(c.maxInternalSampleRate))
        return ZOFT_SKP_SILK_ENC_FS_NOT_SUPPORTED;
    // Cannot be zero, as the rate has just been checked, so the divisions below are defined.
    const int32_t frame = c.API_sampleRate / 50;
    // A size of 0 or a negative multiple of the frame passes the remainder test and is caught by
    // the lower bound.
    if (c.packetSize % frame != 0 || c.packetSize / frame < 1 ||
        c.packetSize / frame > ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET) {
        return ZOFT_SKP_SILK_ENC_PACKET_SIZE_NOT_SUPPORTED;
    }
    if (c.packetLossPercentage < 0 || c.packetLossPercentage > 100)
        return ZOFT_SKP_SILK_ENC_INVALID_LOSS_RATE;
    if (c.complexity < 0 || c.complexity > 2) return ZOFT_SKP_SILK_ENC_INVALID_COMPLEXITY_SETTING;
    if (c.useInBandFEC != 0 && c.useInBandFEC != 1) return ZOFT_SKP_SILK_ENC_INVALID_INBAND_FEC_SETTING;
    if (c.useDTX != 0 && c.useDTX != 1) return ZOFT_SKP_SILK_ENC_INVALID_DTX_SETTING;
    return ZOFT_SKP_SILK_NO_ERROR;
}

void Configure(OpusEncoder* coder, const ZOFT_SKP_SILK_SDK_EncControlStruct& c, int32_t bitRate) {
    // Indexed by a complexity that Validate has limited to 0 to 2.
    static constexpr int32_t kOpusComplexity[] = {2, 5, 8};
    opus_encoder_ctl(coder, OPUS_SET_BITRATE(std::clamp(bitRate, kMinBitRate, kMaxBitRate)));
    opus_encoder_ctl(coder, OPUS_SET_COMPLEXITY(kOpusComplexity[c.complexity]));
    opus_encoder_ctl(
        coder, OPUS_SET_MAX_BANDWIDTH(OpusBandwidth(std::min(c.API_sampleRate, c.maxInternalSampleRate))));
    opus_encoder_ctl(coder, OPUS_SET_DTX(c.useDTX));
    opus_encoder_ctl(coder, OPUS_SET_PACKET_LOSS_PERC(c.packetLossPercentage));
    // The in-band FEC of libopus stays off, since the redundancy is a separate coded frame that
    // Finish attaches to the next packet.
    opus_encoder_ctl(coder, OPUS_SET_INBAND_FEC(0));
    opus_encoder_ctl(coder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(coder, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS));
}

// Both the switch and an expected loss are needed; the redundancy costs bytes that pay off only
// when packets get lost.
bool FecActive(const ZOFT_SKP_SILK_SDK_EncControlStruct& c) {
    return c.useInBandFEC == 1 && c.packetLossPercentage > 0;
}

// Brings the coders in line with the caller's settings on each Encode call. Bad settings return
// before anything is touched, and unchanged ones return without calling libopus.
int32_t Apply(EncoderState* s, const ZOFT_SKP_SILK_SDK_EncControlStruct& c) {
    if (const int32_t err = Validate(c); err != ZOFT_SKP_SILK_NO_ERROR) return err;
    if (s->coderReady && std::memcmp(&c, &s->applied, sizeof c) == 0) return ZOFT_SKP_SILK_NO_ERROR;
    // Only the first use or a new API rate restarts the coders. Other changes are configured in
    // place, so the signal history and the frames already collected survive.
    if (!s->coderReady || c.API_sampleRate != s->applied.API_sampleRate) {
        if (opus_encoder_init(MainCoder(s), c.API_sampleRate, 1, OPUS_APPLICATION_VOIP) != OPUS_OK ||
            opus_encoder_init(RedundantCoder(s), c.API_sampleRate, 1, OPUS_APPLICATION_VOIP) != OPUS_OK) {
            // One of the two may already have been restarted, so the next call has to initialise
            // both again.
            s->coderReady = false;
            return ZOFT_SKP_SILK_ENC_INTERNAL_ERROR;
        }
        s->frameSamples = c.API_sampleRate / 50;
        // Waiting samples and collected frames belong to the old rate and cannot be continued at
        // the new one.
        s->pendingSamples = 0;
        s->main = Packet{};
        s->redundant = Packet{};
        s->previousRedundantLength = 0;
        s->coderReady = true;
    }
    Configure(MainCoder(s), c, c.bitRate);
    Configure(RedundantCoder(s), c, c.bitRate / 2);
    // Otherwise switching FEC off and on again could attach redundancy of a packet from long
    // before.
    if (!FecActive(c)) s->previousRedundantLength = 0;
    s->applied = c;
    return ZOFT_SKP_SILK_NO_ERROR;
}

// Voice activity and voicing of a frame from its level and zero-crossing rate.
void Classify(std::span<const int16_t> frame, int32_t& vad, int32_t& voiced) {
    double energy = 0.0;
    int32_t crossings = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        // Summed in double, as the squares of a loud frame add up to more than 32 bits can hold.
        energy += static_cast<double>(frame[i]) * frame[i];
        if (i > 0 && ((frame[i] < 0) != (frame[i - 1] < 0))) ++crossings;
    }
    // Compares the mean square with 100 squared, so a frame counts as active when its RMS level is
    // above 100.
    vad = energy / static_cast<double>(frame.size()) > 100.0 * 100.0 ? 1 : 0;
    // Voiced speech changes sign rarely: a 320-sample frame must have fewer than 40 crossings. An
    // inactive frame is never voiced.
    voiced = vad && crossings < static_cast<int32_t>(frame.size() / 8) ? 1 : 0;
}

// Codes one frame and appends it to the packet as a record. On failure it returns false and leaves
// the packet's length and frame count as they were. The cap must not exceed the size of the local
// buffer.
bool CodeFrame(OpusEncoder* coder, std::span<const int16_t> frame, int32_t cap, int32_t fallbackRate,
               int32_t vad, int32_t voiced, Packet& packet) {
    uint8_t coded[kMainFrameBytes];
    const int32_t len = opus_encode(coder, frame.data(), static_cast<int>(frame.size()), coded, cap);
    if (len < 1) return false;
    FrameRecord fields;
    fields.rateCode = RateCodeOfPacket(coded, len, RateCode(fallbackRate));
    // Provisional: whether a frame is the last is known when the packet is finished, and
    // SetTermination then rewrites it.
    fields.termination = ZOFT_SKP_SILK_MORE_FRAMES;
    fields.vad = vad;
    fields.voiced = voiced;
    const size_t next = WriteFrameRecord(packet.bytes, static_cast<size_t>(packet.length), fields,
                                         std::span<const uint8_t>(coded, static_cast<size_t>(len)));
    if (next == 0) return false;
    // Has to be taken before length moves on, as it is the start of the record just written.
    packet.lastRecord = packet.length;
    packet.length = static_cast<int32_t>(next);
    ++packet.frames;
    // A coded frame of one or two bytes is a DTX frame.
    if (len > 2) packet.allSilent = false;
    return true;
}

// Replaces bits 4 and 5 of the last record's descriptor and keeps the others: 0x15 with
// termination 2 becomes 0x25. The packet must hold at least one record, and the value must fit in
// two bits.
void SetTermination(Packet& packet, int32_t termination) {
    uint8_t& desc = packet.bytes[packet.lastRecord];
    desc = static_cast<uint8_t>((desc & ~0x30) | (termination << 4));
}

// Writes the finished packet to out; returns the payload length (0 for a silent DTX packet) or an error.
int32_t Finish(EncoderState* s, std::span<uint8_t> out) {
    const bool fec = FecActive(s->applied);
    // The redundancy is added only if it fits behind the main packet. With 60 bytes of main, 40 of
    // redundancy and room for 90, the main packet goes out alone.
    const bool withRedundancy =
        fec && s->previousRedundantLength > 0 &&
        s->main.length + s->previousRedundantLength <= static_cast<int32_t>(out.size());
    int32_t result = 0;
    if (s->applied.useDTX == 1 && s->main.allSilent) {
        result = 0;
    } else if (s->main.length > static_cast<int32_t>(out.size())) {
        result = ZOFT_SKP_SILK_ENC_PAYLOAD_BUF_TOO_SHORT;
    } else {
        // Must be set before the copy, since it tells the decoder whether redundancy follows.
        SetTermination(s->main, withRedundancy ? ZOFT_SKP_SILK_LBRR_FOLLOWS : ZOFT_SKP_SILK_LAST_FRAME);
        std::memcpy(out.data(), s->main.bytes, static_cast<size_t>(s->main.length));
        result = s->main.length;
        if (withRedundancy) {
            std::memcpy(out.data() + s->main.length, s->previousRedundant,
                        static_cast<size_t>(s->previousRedundantLength));
            result += s->previousRedundantLength;
        }
    }
    // The old redundancy is used up or skipped at this point, even if it was not sent, because it
    // would describe the wrong packet next time.
    s->previousRedundantLength = 0;
    // Kept only if every main frame has its redundant twin; a gap would put the recovered frames
    // in the wrong place. This happens even when the main packet did not fit, so the next one can
    // still make up for it.
    if (fec && s->redundant.frames == s->main.frames && !(s->applied.useDTX == 1 && s->redundant.allSilent)) {
        // Closes the redundancy as a complete payload that can be decoded on its own.
        SetTermination(s->redundant, ZOFT_SKP_SILK_LAST_FRAME);
        std::memcpy(s->previousRedundant, s->redundant.bytes, static_cast<size_t>(s->redundant.length));
        s->previousRedundantLength = s->redundant.length;
    }
    // Collecting starts afresh after an error too, so a packet that did not fit is not offered
    // again.
    s->main = Packet{};
    s->redundant = Packet{};
    return result;
}

EncoderState* AsEncoder(void* p) {
    auto* s = static_cast<EncoderState*>(p);
    return s && s->mark == kEncoderMark ? s : nullptr;
}

}  // namespace
}  // namespace vyx::platform::silk

using namespace vyx::platform::silk;

int32_t ZOFT_SKP_Silk_SDK_Get_Encoder_Size(int32_t* encSizeBytes) {
    if (!encSizeBytes) return ZOFT_SKP_SILK_INVALID_STATE;
    *encSizeBytes =
        static_cast<int32_t>(RedundantCoderOffset() + Align(static_cast<size_t>(opus_encoder_get_size(1))));
    return ZOFT_SKP_SILK_NO_ERROR;
}

int32_t ZOFT_SKP_Silk_SDK_InitEncoder(void* encState, ZOFT_SKP_SILK_SDK_EncControlStruct* encStatus) {
    if (!encState) return ZOFT_SKP_SILK_INVALID_STATE;
    // The libopus encoders are not set up here but by the first Encode call, when the rate is
    // known.
    auto* s = new (encState) EncoderState{};
    if (encStatus) *encStatus = s->applied;
    return ZOFT_SKP_SILK_NO_ERROR;
}

int32_t ZOFT_SKP_Silk_SDK_Encode_GetError(const void* encState) {
    const auto* s = static_cast<const EncoderState*>(encState);
    return s && s->mark == kEncoderMark ? s->lastError : ZOFT_SKP_SILK_INVALID_STATE;
}

int32_t ZOFT_SKP_Silk_SDK_Encode_GetDelayUs(const void* encState) {
    const auto* s = static_cast<const EncoderState*>(encState);
    // Without applied settings there is neither a coder to ask nor a rate to divide by, so the
    // delay is 0 before the first Encode.
    if (!s || s->mark != kEncoderMark || !s->coderReady || s->applied.API_sampleRate <= 0) return 0;
    opus_int32 lookahead = 0;  // samples at the API rate
    auto* coder = MainCoder(const_cast<EncoderState*>(s));
    if (opus_encoder_ctl(coder, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK) return 0;
    // At 16000 Hz a lookahead of 104 samples gives 6500 microseconds. The 64-bit product avoids
    // overflow, which would begin above 2147 samples.
    return static_cast<int32_t>(static_cast<int64_t>(lookahead) * 1000000 / s->applied.API_sampleRate);
}

int32_t ZOFT_SKP_Silk_SDK_Encode(void* encState, const ZOFT_SKP_SILK_SDK_EncControlStruct* encControl,
                                 const int16_t* samplesIn, int32_t nSamplesIn, uint8_t* outData,
                                 int16_t* nBytesOut) {
    EncoderState* s = AsEncoder(encState);
    if (!s) return ZOFT_SKP_SILK_INVALID_STATE;
    // Records the error for GetError and reports no output, so the caller cannot mistake the old
    // capacity for a payload length.
    auto fail = [&](int32_t err) {
        s->lastError = err;
        if (nBytesOut) *nBytesOut = 0;
        return err;
    };
    if (!encControl || !samplesIn || !outData || !nBytesOut || *nBytesOut < 0)
        return fail(ZOFT_SKP_SILK_INVALID_STATE);
    // Takes the capacity from nBytesOut before that is reset to 0 for the calls that finish no
    // packet.
    const std::span<uint8_t> out(outData, static_cast<size_t>(*nBytesOut));
    *nBytesOut = 0;
    if (const int32_t err = Apply(s, *encControl); err != ZOFT_SKP_SILK_NO_ERROR) return fail(err);
    const int32_t tenMs = s->applied.API_sampleRate / 100;
    // Input comes in multiples of 10 ms and is at most one packet long. With unchanged settings
    // less than a packet is waiting from before, so one call finishes at most one packet.
    if (nSamplesIn <= 0 || nSamplesIn % tenMs != 0 || nSamplesIn > s->applied.packetSize) {
        return fail(ZOFT_SKP_SILK_ENC_INPUT_INVALID_NO_OF_SAMPLES);
    }
    const int32_t framesPerPacket = s->applied.packetSize / s->frameSamples;
    const bool fec = FecActive(s->applied);
    int32_t result = ZOFT_SKP_SILK_NO_ERROR;
    int32_t used = 0;
    while (used < nSamplesIn) {
        // Takes what completes the frame or what is left, whichever is less. With 160 of 320
        // samples waiting and 320 given, the first pass takes 160 and codes a frame, and the
        // second leaves 160 waiting.
        const int32_t take = std::min(nSamplesIn - used, s->frameSamples - s->pendingSamples);
        std::memcpy(s->pending + s->pendingSamples, samplesIn + used,
                    sizeof(int16_t) * static_cast<size_t>(take));
        s->pendingSamples += take;
        used += take;
        if (s->pendingSamples < s->frameSamples) break;
        // The samples stay in place for coding; the next pass is the first to overwrite them.
        s->pendingSamples = 0;
        const std::span<const int16_t> frame(s->pending, static_cast<size_t>(s->frameSamples));
        int32_t vad = 0, voiced = 0;
        Classify(frame, vad, voiced);
        const int32_t coded = std::min(s->applied.API_sampleRate, s->applied.maxInternalSampleRate);
        if (!CodeFrame(MainCoder(s), frame, kMainFrameBytes, coded, vad, voiced, s->main)) {
            // A packet with a missing frame would shift the audio behind it, so both packets are
            // dropped together and collecting restarts with the next frame.
            s->main = Packet{};
            s->redundant = Packet{};
            result = ZOFT_SKP_SILK_ENC_INTERNAL_ERROR;
            continue;
        }
        // A failure here does not spoil the main packet; Finish notices the differing frame counts
        // and drops the redundancy.
        if (fec) CodeFrame(RedundantCoder(s), frame, kRedundantFrameBytes, coded, vad, voiced, s->redundant);
        // At least, not exactly: a smaller packet size may be set while more frames than that are
        // already collected.
        if (s->main.frames >= framesPerPacket) {
            const int32_t bytes = Finish(s, out);
            // Finish returns lengths and error codes in one value, and the negative ones are
            // errors.
            if (bytes < 0) {
                result = bytes;
            } else {
                *nBytesOut = static_cast<int16_t>(bytes);
            }
        }
    }
    s->lastError = result;
    return result;
}
