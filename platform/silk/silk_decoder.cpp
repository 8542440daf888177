// The speech decoder: serves the frames of a payload one 20 ms frame per call and conceals lost
// or malformed ones (libopus packet-loss concealment).
#include <opus/opus.h>

#include <cstring>
#include <new>
#include <span>

#include "platform/silk/silk_payload.h"
#include "platform/silk/silk_sdk.h"

namespace vyx::platform::silk {
namespace {

// Written by InitDecoder and compared before a state is used, so memory that lacks it is refused.
constexpr uint32_t kDecoderMark = 0x53444543;

// Lies at the start of the caller's memory block, with the libopus decoder behind it. It holds
// what must survive between calls while a payload of several frames is being served.
struct DecoderState {
    uint32_t mark = kDecoderMark;
    int32_t lastError = 0;
    int32_t apiRate = 0;     // rate the frame decoder runs at; 0 before the first call
    int32_t internalFs = 0;  // Hz, of the last decoded frame
    // Taken from the last payload that parsed; concealment reports it unchanged.
    int32_t framesInPacket = 0;
    int32_t nextFrame = 0;  // frame of the held payload the next call returns; 0: a new payload
    bool hasRedundancy = false;
    // Describes the bytes in payload and is meaningful only together with them.
    PayloadLayout layout;
    // A copy, so that later frames of a packet do not depend on the caller's buffer.
    uint8_t payload[ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES];
};

// Rounds up to a multiple of 16: 16 stays 16 and 17 becomes 32.
constexpr size_t Align(size_t n) {
    return (n + 15) & ~size_t{15};
}

// The offset must agree with the one in Get_Decoder_Size, or the libopus decoder would run past
// the block.
OpusDecoder* FrameDecoder(DecoderState* s) {
    return reinterpret_cast<OpusDecoder*>(reinterpret_cast<uint8_t*>(s) + Align(sizeof(DecoderState)));
}

bool IsApiRate(int32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000;
}

}  // namespace
}  // namespace vyx::platform::silk

using namespace vyx::platform::silk;

int32_t ZOFT_SKP_Silk_SDK_Get_Decoder_Size(int32_t* decSizeBytes) {
    if (!decSizeBytes) return ZOFT_SKP_SILK_INVALID_STATE;
    *decSizeBytes = static_cast<int32_t>(Align(sizeof(DecoderState)) +
                                         Align(static_cast<size_t>(opus_decoder_get_size(1))));
    return ZOFT_SKP_SILK_NO_ERROR;
}

int32_t ZOFT_SKP_Silk_SDK_InitDecoder(void* decState) {
    if (!decState) return ZOFT_SKP_SILK_INVALID_STATE;
    // The libopus decoder behind the state stays uninitialised here. The rate of 0 matches no
    // accepted rate, which makes the first Decode call set it up.
    new (decState) DecoderState{};
    return ZOFT_SKP_SILK_NO_ERROR;
}

int32_t ZOFT_SKP_Silk_SDK_Decode_GetError(const void* decState) {
    const auto* s = static_cast<const DecoderState*>(decState);
    // Gives the result stored by the last Decode call that got past its argument checks.
    return s && s->mark == kDecoderMark ? s->lastError : ZOFT_SKP_SILK_INVALID_STATE;
}

int32_t ZOFT_SKP_Silk_SDK_Decode_GetInternalFs(const void* decState) {
    const auto* s = static_cast<const DecoderState*>(decState);
    // 0 stands both for an unusable state and for one that has not decoded a frame yet.
    // Concealment leaves the value as it was.
    return s && s->mark == kDecoderMark ? s->internalFs : 0;
}

int32_t ZOFT_SKP_Silk_SDK_Decode(void* decState, ZOFT_SKP_SILK_SDK_DecControlStruct* decControl,
                                 int32_t lostFlag, const uint8_t* inData, int32_t nBytesIn,
                                 int16_t* samplesOut, int16_t* nSamplesOut) {
    auto* s = static_cast<DecoderState*>(decState);
    if (!s || s->mark != kDecoderMark || !decControl || !samplesOut || !nSamplesOut)
        return ZOFT_SKP_SILK_INVALID_STATE;
    *nSamplesOut = 0;
    if (!IsApiRate(decControl->API_sampleRate)) {
        s->lastError = ZOFT_SKP_SILK_DEC_INVALID_SAMPLING_FREQUENCY;
        return s->lastError;
    }
    // A new rate restarts the frame decoder, which loses its history, and drops the unserved
    // frames of the held payload.
    if (decControl->API_sampleRate != s->apiRate) {
        if (opus_decoder_init(FrameDecoder(s), decControl->API_sampleRate, 1) != OPUS_OK) {
            // Forces another initialisation on the next call, since this decoder is not usable.
            s->apiRate = 0;
            s->lastError = ZOFT_SKP_SILK_INVALID_STATE;
            return s->lastError;
        }
        s->apiRate = decControl->API_sampleRate;
        s->nextFrame = 0;
    }
    const int32_t frameSamples = s->apiRate / 50;
    // Fills one frame for a loss or an error and reports it with the given result. It abandons the
    // held payload, so the next call with data begins a new one.
    auto conceal = [&](int32_t result) {
        s->nextFrame = 0;
        // Null data asks libopus to continue the signal from its history.
        const int n = opus_decode(FrameDecoder(s), nullptr, 0, samplesOut, frameSamples, 0);
        // If even that fails the frame becomes silence, so the caller still gets the full length.
        if (n != frameSamples)
            std::memset(samplesOut, 0, sizeof(int16_t) * static_cast<size_t>(frameSamples));
        *nSamplesOut = static_cast<int16_t>(frameSamples);
        decControl->frameSize = frameSamples;
        decControl->framesPerPacket = s->framesInPacket;
        decControl->moreInternalDecoderFrames = 0;
        decControl->inBandFECOffset = 0;
        s->lastError = result;
        return result;
    };
    if (lostFlag) return conceal(ZOFT_SKP_SILK_NO_ERROR);
    // New input is read only between payloads; while frames remain, inData and nBytesIn are
    // ignored.
    if (s->nextFrame == 0) {
        if (!inData || nBytesIn <= 0) return conceal(ZOFT_SKP_SILK_DEC_PAYLOAD_ERROR);
        // Must come before the copy, which would otherwise overrun the held buffer.
        if (nBytesIn > ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES) return conceal(ZOFT_SKP_SILK_DEC_PAYLOAD_TOO_LARGE);
        std::memcpy(s->payload, inData, static_cast<size_t>(nBytesIn));
        // Parses the held copy, as later calls read the frames through this layout. After a
        // failure nextFrame is still 0, so a partly filled layout is not used.
        if (!ParsePayload(std::span<const uint8_t>(s->payload, static_cast<size_t>(nBytesIn)), s->layout)) {
            return conceal(ZOFT_SKP_SILK_DEC_PAYLOAD_ERROR);
        }
        s->framesInPacket = s->layout.frames;
        s->hasRedundancy = s->layout.lbrrLength > 0;
    }
    const FrameRecord& record = s->layout.records[s->nextFrame];
    const int n = opus_decode(FrameDecoder(s), s->payload + record.dataOffset,
                              static_cast<opus_int32>(record.dataLength), samplesOut, frameSamples, 0);
    // A coded frame of another duration counts as malformed too. Concealment then overwrites the
    // output and gives up the rest of the packet.
    if (n != frameSamples) return conceal(ZOFT_SKP_SILK_DEC_PAYLOAD_ERROR);
    s->internalFs = RateOfCode(record.rateCode);
    // For three frames nextFrame goes 1, 2 and then back to 0, while the caller sees more frames
    // announced after the first two calls only.
    ++s->nextFrame;
    const bool more = s->nextFrame < s->framesInPacket;
    if (!more) s->nextFrame = 0;
    *nSamplesOut = static_cast<int16_t>(frameSamples);
    decControl->frameSize = frameSamples;
    decControl->framesPerPacket = s->framesInPacket;
    decControl->moreInternalDecoderFrames = more ? 1 : 0;
    decControl->inBandFECOffset = s->hasRedundancy ? 1 : 0;
    s->lastError = ZOFT_SKP_SILK_NO_ERROR;
    return ZOFT_SKP_SILK_NO_ERROR;
}

// Works on the payload alone and needs no decoder state, so it can look at a packet before or
// without decoding it.
void ZOFT_SKP_Silk_SDK_get_TOC(const uint8_t* inData, int32_t nBytesIn, ZOFT_SKP_Silk_TOC_struct* toc) {
    if (!toc) return;
    *toc = ZOFT_SKP_Silk_TOC_struct{};
    PayloadLayout layout;
    if (!inData || nBytesIn <= 0 ||
        !ParsePayload(std::span<const uint8_t>(inData, static_cast<size_t>(nBytesIn)), layout)) {
        // The other fields keep their reset values.
        toc->corrupt = 1;
        return;
    }
    toc->framesInPacket = layout.frames;
    // The first record speaks for the packet, although each record has its own rate code.
    toc->fs_kHz = RateOfCode(layout.records[0].rateCode) / 1000;
    toc->inbandLBRR = layout.lbrrLength > 0 ? 1 : 0;
    for (int32_t i = 0; i < layout.frames; ++i) {
        toc->vadFlags[i] = layout.records[i].vad;
        toc->sigtypeFlags[i] = layout.records[i].voiced;
    }
}

// Starts a walk over a payload by copying it into the coder state, so the caller's buffer may go
// away afterwards. On bad input the length is 0 and the error stays set until the next init.
void ZOFT_SKP_Silk_range_dec_init(ZOFT_SKP_Silk_range_coder_state* psRC, const uint8_t* buffer,
                                  int32_t bufferLength) {
    if (!psRC) return;
    psRC->bufferIx = 0;
    if (!buffer || bufferLength < 0 || bufferLength > ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES) {
        psRC->bufferLength = 0;
        psRC->error = ZOFT_SKP_SILK_DEC_PAYLOAD_TOO_LARGE;
        return;
    }
    std::memcpy(psRC->buffer, buffer, static_cast<size_t>(bufferLength));
    psRC->bufferLength = bufferLength;
    psRC->error = 0;
}

void ZOFT_SKP_Silk_decode_parameters(ZOFT_SKP_Silk_decoder_state* psDec,
                                     ZOFT_SKP_Silk_decoder_control* psDecCtrl) {
    // After an error further calls change nothing, so a walking loop can test the error once per
    // step.
    if (!psDec || psDec->sRC.error != 0) return;
    ZOFT_SKP_Silk_range_coder_state& rc = psDec->sRC;
    FrameRecord record;
    // The struct belongs to the caller, so its length and position are checked before they are
    // turned into unsigned sizes.
    if (rc.bufferLength < 0 || rc.bufferLength > ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES || rc.bufferIx < 0 ||
        !ReadFrameRecord(std::span<const uint8_t>(rc.buffer, static_cast<size_t>(rc.bufferLength)),
                         static_cast<size_t>(rc.bufferIx), record)) {
        rc.error = ZOFT_SKP_SILK_DEC_PAYLOAD_ERROR;
        return;
    }
    rc.bufferIx = static_cast<int32_t>(record.next);
    // With 100 bytes and a first record that ends at 60, the position becomes 60 and 40 bytes are
    // left.
    psDec->nBytesLeft = rc.bufferLength - rc.bufferIx;
    psDec->FrameTermination = record.termination;
    // The details are optional; the walk itself needs just the state.
    if (psDecCtrl) {
        psDecCtrl->fs_kHz = RateOfCode(record.rateCode) / 1000;
        psDecCtrl->frameBytes = static_cast<int32_t>(record.dataLength);
        psDecCtrl->vadFlag = record.vad;
        psDecCtrl->sigtype = record.voiced;
    }
}
