#pragma once
// The speech codec SDK the engine and the voice messages call: encoder, decoder, packet table of
// contents, the parameter walk used for the in-band FEC search, and the resampler.
//
// Rates: the API sample rate of encoder and decoder is 8000, 12000, 16000 or 24000 Hz; frames are
// 20 ms; a packet holds 1 to 5 frames (20..100 ms). The payload format is this library's own
// (each frame is coded by libopus in its VoIP mode); it does not interoperate with other streams.
//
// Payload layout: 1 to 5 frame records, then, when the last record says so, the in-band
// redundancy (LBRR) section: a complete payload of its own carrying the previous packet at a
// lower bit rate. A frame record is a descriptor byte, a length of 1 byte (below 128) or 2 bytes
// (high bit set, 15 bits big-endian) and that many coded bytes. Descriptor bits: 7-6 internal
// rate (0: 8, 1: 12, 2: 16, 3: 24 kHz), 5-4 termination (ZOFT_SKP_SILK_LAST_FRAME,
// ZOFT_SKP_SILK_MORE_FRAMES, ZOFT_SKP_SILK_LBRR_FOLLOWS), 3 voice activity, 2 voiced, 1-0 the
// format mark 2.
#include <cstdint>

#include "platform/resample/resampler.h"

// Results. 0 is success; every failure is negative.
enum : int32_t {
    ZOFT_SKP_SILK_NO_ERROR = 0,
    ZOFT_SKP_SILK_ENC_INPUT_INVALID_NO_OF_SAMPLES = -1,  // not a whole number of 10 ms, or more than a packet
    ZOFT_SKP_SILK_ENC_FS_NOT_SUPPORTED = -2,             // API or maximum internal rate not 8/12/16/24 kHz
    ZOFT_SKP_SILK_ENC_PACKET_SIZE_NOT_SUPPORTED = -3,    // packet size not 1..5 frames of 20 ms
    ZOFT_SKP_SILK_ENC_PAYLOAD_BUF_TOO_SHORT = -4,        // the packet does not fit the output capacity
    ZOFT_SKP_SILK_ENC_INVALID_LOSS_RATE = -5,            // packet loss percentage not 0..100
    ZOFT_SKP_SILK_ENC_INVALID_COMPLEXITY_SETTING = -6,   // complexity not 0..2
    ZOFT_SKP_SILK_ENC_INVALID_INBAND_FEC_SETTING = -7,   // in-band FEC switch not 0 or 1
    ZOFT_SKP_SILK_ENC_INVALID_DTX_SETTING = -8,          // DTX switch not 0 or 1
    ZOFT_SKP_SILK_ENC_INTERNAL_ERROR = -9,               // the frame coder failed
    ZOFT_SKP_SILK_DEC_INVALID_SAMPLING_FREQUENCY = -10,  // API rate not 8/12/16/24 kHz
    ZOFT_SKP_SILK_DEC_PAYLOAD_TOO_LARGE = -11,  // payload longer than ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES
    ZOFT_SKP_SILK_DEC_PAYLOAD_ERROR = -12,      // malformed payload (the output is concealment)
    ZOFT_SKP_SILK_INVALID_STATE = -13,          // null or uninitialised state or argument
};

// Frame termination values reported by the parameter walk.
enum : int32_t {
    ZOFT_SKP_SILK_LAST_FRAME = 0,   // last frame of the packet, no redundancy follows
    ZOFT_SKP_SILK_MORE_FRAMES = 1,  // another frame record follows
    ZOFT_SKP_SILK_LBRR_FOLLOWS =
        2,  // last frame; the rest of the payload is the previous packet's redundancy
};

constexpr int32_t ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET = 5;
constexpr int32_t ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES = 4096;  // longest payload the decoder accepts

// Encoder settings, read by every Encode call and reported by InitEncoder.
struct ZOFT_SKP_SILK_SDK_EncControlStruct {
    int32_t API_sampleRate;         // input rate, Hz: 8000, 12000, 16000, 24000
    int32_t maxInternalSampleRate;  // highest coded rate, Hz: 8000, 12000, 16000, 24000
    int32_t packetSize;             // samples per packet at the API rate: 1..5 frames of 20 ms
    int32_t bitRate;                // target bit rate of the frames, bit/s (kept within 5000..80000)
    int32_t packetLossPercentage;   // expected loss, 0..100; redundancy is sent when above 0 with FEC on
    int32_t complexity;             // 0 low, 1 medium, 2 high
    int32_t useInBandFEC;           // 1: each packet carries the previous one at a lower rate
    int32_t useDTX;                 // 1: no packet while the input is silent
};

// Decoder settings and what the last Decode call found.
struct ZOFT_SKP_SILK_SDK_DecControlStruct {
    int32_t API_sampleRate;             // in: output rate, Hz: 8000, 12000, 16000, 24000
    int32_t frameSize;                  // out: samples per frame at the API rate
    int32_t framesPerPacket;            // out: frames in the payload being decoded
    int32_t moreInternalDecoderFrames;  // out: 1 while the payload holds frames not yet returned
    int32_t inBandFECOffset;            // out: 1 when the payload carries the previous packet's redundancy
};

// Table of contents of a payload.
struct ZOFT_SKP_Silk_TOC_struct {
    int32_t framesInPacket;
    int32_t fs_kHz;      // internal rate of the first frame, kHz
    int32_t inbandLBRR;  // 1 when the previous packet's redundancy is present
    int32_t corrupt;     // 1 when the payload cannot be used
    int32_t vadFlags[ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET];      // voice activity per frame
    int32_t sigtypeFlags[ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET];  // 1 voiced, 0 unvoiced, per frame
};

// Reader of one payload for the parameter walk (holds a copy of the bytes).
struct ZOFT_SKP_Silk_range_coder_state {
    int32_t bufferLength;  // bytes
    int32_t bufferIx;      // read position, bytes
    int32_t error;         // 0, or a negative result once the payload proved malformed
    uint8_t buffer[ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES];
};

// State of the parameter walk over a payload's frames (not a decoder state: it decodes no audio).
struct ZOFT_SKP_Silk_decoder_state {
    ZOFT_SKP_Silk_range_coder_state sRC;
    int32_t nFramesDecoded;    // kept by the caller of the walk
    int32_t nBytesLeft;        // bytes after the last frame record read
    int32_t FrameTermination;  // termination value of that record
};

// What the parameter walk read of the last frame record.
struct ZOFT_SKP_Silk_decoder_control {
    int32_t fs_kHz;      // internal rate, kHz
    int32_t frameBytes;  // coded bytes of the frame
    int32_t vadFlag;
    int32_t sigtype;  // 1 voiced
};

// Resampler state for ZOFT_SKP_Silk_resampler_*: plain bytes owned by the caller.
struct ZOFT_SKP_Silk_resampler_state_struct {
    vyx::platform::Resampler resampler;
};

// Size in bytes of an encoder state (the caller allocates it); 0 on success.
int32_t ZOFT_SKP_Silk_SDK_Get_Encoder_Size(int32_t* encSizeBytes);

// Initialises an encoder state of Get_Encoder_Size bytes and writes its current settings (all 0
// for a fresh state) to encStatus; 0 on success.
int32_t ZOFT_SKP_Silk_SDK_InitEncoder(void* encState, ZOFT_SKP_SILK_SDK_EncControlStruct* encStatus);

// Encodes nSamplesIn samples (a whole number of 10 ms at the API rate, at most one packet) with
// the settings of encControl. *nBytesOut is the capacity of outData on entry and the payload
// length on return: 0 while the packet is still being collected (or is silent with DTX on).
int32_t ZOFT_SKP_Silk_SDK_Encode(void* encState, const ZOFT_SKP_SILK_SDK_EncControlStruct* encControl,
                                 const int16_t* samplesIn, int32_t nSamplesIn, uint8_t* outData,
                                 int16_t* nBytesOut);

// The result of the encoder's last call (0 or a negative result).
int32_t ZOFT_SKP_Silk_SDK_Encode_GetError(const void* encState);

// How much later than its input the encoder's packets hold the audio (its look-ahead), in
// microseconds; 0 before the first Encode call set the rate.
int32_t ZOFT_SKP_Silk_SDK_Encode_GetDelayUs(const void* encState);

// Size in bytes of a decoder state (the caller allocates it); 0 on success.
int32_t ZOFT_SKP_Silk_SDK_Get_Decoder_Size(int32_t* decSizeBytes);

// Initialises a decoder state of Get_Decoder_Size bytes; 0 on success.
int32_t ZOFT_SKP_Silk_SDK_InitDecoder(void* decState);

// Decodes one 20 ms frame at decControl->API_sampleRate into samplesOut (room for 480 samples)
// and writes the sample count to *nSamplesOut. A payload of several frames is served by
// successive calls with the same payload while moreInternalDecoderFrames is set. With lostFlag 1
// the payload is not read and the frame is concealed. A malformed payload is concealed too and
// reported as ZOFT_SKP_SILK_DEC_PAYLOAD_ERROR.
int32_t ZOFT_SKP_Silk_SDK_Decode(void* decState, ZOFT_SKP_SILK_SDK_DecControlStruct* decControl,
                                 int32_t lostFlag, const uint8_t* inData, int32_t nBytesIn,
                                 int16_t* samplesOut, int16_t* nSamplesOut);

// The result of the decoder's last call (0 or a negative result).
int32_t ZOFT_SKP_Silk_SDK_Decode_GetError(const void* decState);

// The internal rate of the last decoded frame, Hz (0 before the first one).
int32_t ZOFT_SKP_Silk_SDK_Decode_GetInternalFs(const void* decState);

// Fills the table of contents of a payload (corrupt = 1 when it is malformed).
void ZOFT_SKP_Silk_SDK_get_TOC(const uint8_t* inData, int32_t nBytesIn, ZOFT_SKP_Silk_TOC_struct* toc);

// Starts a parameter walk over `buffer`: copies it and sets the position to its start; a null
// buffer or a length outside 0..ZOFT_SKP_SILK_MAX_PAYLOAD_BYTES sets the error.
void ZOFT_SKP_Silk_range_dec_init(ZOFT_SKP_Silk_range_coder_state* psRC, const uint8_t* buffer,
                                  int32_t bufferLength);

// Reads the next frame record: sets FrameTermination and nBytesLeft, fills psDecCtrl, or sets
// psDec->sRC.error when the record is malformed. With ZOFT_SKP_SILK_LBRR_FOLLOWS the last
// nBytesLeft bytes of the payload are the previous packet's redundancy, a payload of its own.
void ZOFT_SKP_Silk_decode_parameters(ZOFT_SKP_Silk_decoder_state* psDec,
                                     ZOFT_SKP_Silk_decoder_control* psDecCtrl);

// Sets up the resampler for Fs_Hz_in to Fs_Hz_out (each 8000..192000); 0, or -1 for other rates.
int32_t ZOFT_SKP_Silk_resampler_init(ZOFT_SKP_Silk_resampler_state_struct* S, int32_t Fs_Hz_in,
                                     int32_t Fs_Hz_out);

// Clears the resampler's history, keeping its rates; 0, or -1 for a null state.
int32_t ZOFT_SKP_Silk_resampler_clear(ZOFT_SKP_Silk_resampler_state_struct* S);

// Converts inLen samples; writes exactly inLen x Fs_Hz_out / Fs_Hz_in samples to out whenever
// inLen is a whole number of 10 ms (over a stream of other lengths the total stays exact).
// 0, or -1 for a state that is not set up.
int32_t ZOFT_SKP_Silk_resampler(ZOFT_SKP_Silk_resampler_state_struct* S, int16_t out[], const int16_t in[],
                                int32_t inLen);
