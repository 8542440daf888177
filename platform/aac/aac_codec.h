#pragma once
// The AAC encoder and decoder calls the codec wrappers make, over FFmpeg's libavcodec.
//
// What can be had: AAC-LC encoding with 1024-sample frames, 1 or 2 channels, raw access units
// with their AudioSpecificConfig; decoding of raw AAC-LC, HE-AAC and HE-AAC v2 access units
// configured by an AudioSpecificConfig (1024 or 960-sample core frames).
// What cannot: libavcodec has no HE-AAC (v2) encoder and no 960-sample frames in its encoder.
// The closest working form is used instead: object types 5 and 29 encode as AAC-LC and a
// granule length of 960 runs as 1024; aacEncInfo reports what is really produced (frame length,
// configuration), so callers must take the frame length from it.
#include <cstdint>

struct AacEncoder;
struct AacDecoder;
using HANDLE_AACENCODER = AacEncoder*;
using HANDLE_AACDECODER = AacDecoder*;

enum AACENC_ERROR : int32_t {
    AACENC_OK = 0,
    AACENC_INVALID_HANDLE = 1,         // null handle
    AACENC_MEMORY_ERROR = 2,           // allocation failed
    AACENC_UNSUPPORTED_PARAMETER = 3,  // unknown parameter or a value that cannot be had
    AACENC_INVALID_CONFIG = 4,         // the settings do not make an encoder
    AACENC_INIT_ERROR = 5,             // the encoder could not be opened
    AACENC_ENCODE_ERROR = 6,           // encoding failed or a buffer is too small
};

enum AACENC_PARAM : int32_t {
    AACENC_AOT,             // audio object type: 2 AAC-LC (5 HE-AAC and 29 HE-AAC v2 run as 2)
    AACENC_BITRATE,         // bit/s
    AACENC_SAMPLERATE,      // Hz, 8000..96000
    AACENC_CHANNELMODE,     // 1 mono, 2 stereo
    AACENC_CHANNELORDER,    // 0 or 1 (the same for 1 and 2 channels)
    AACENC_GRANULE_LENGTH,  // samples per channel and frame: 1024 (960 runs as 1024)
    AACENC_TRANSMUX,        // 0: raw access units (the only transport)
    AACENC_AFTERBURNER,     // 0 or 1; accepted, the encoder has a single quality mode
    AACENC_HEADER_PERIOD,   // accepted; raw access units carry no headers
};

// Identifiers of the buffers in a buffer description.
enum : int32_t {
    IN_AUDIO_DATA = 0,       // interleaved 16-bit PCM
    OUT_BITSTREAM_DATA = 3,  // one raw access unit
};

struct AACENC_BufDesc {
    int32_t numBufs;
    void** bufs;
    int32_t* bufferIdentifiers;
    int32_t* bufSizes;    // bytes
    int32_t* bufElSizes;  // bytes per element
};

struct AACENC_InArgs {
    int32_t numInSamples;  // samples over all channels in the input buffer
    int32_t numAncBytes;   // must be 0
};

struct AACENC_OutArgs {
    int32_t numOutBytes;   // bytes of the access unit written (0 while a frame is being collected)
    int32_t numInSamples;  // input samples (over all channels) consumed
    int32_t numAncBytes;
};

struct AACENC_InfoStruct {
    uint32_t maxOutBufBytes;  // largest access unit, bytes
    uint32_t inputChannels;
    uint32_t frameLength;   // samples per channel and frame
    uint32_t encoderDelay;  // samples per channel before the first input sample comes out
    uint8_t confBuf[64];    // AudioSpecificConfig
    uint32_t confSize;      // bytes
};

// Opens an encoder for up to maxChannels channels (1 or 2).
AACENC_ERROR aacEncOpen(HANDLE_AACENCODER* handle, uint32_t maxChannels);
// Closes the encoder and clears the handle.
AACENC_ERROR aacEncClose(HANDLE_AACENCODER* handle);
// Sets one parameter; it takes effect at the next aacEncEncode.
AACENC_ERROR aacEncoder_SetParam(HANDLE_AACENCODER handle, AACENC_PARAM param, uint32_t value);
// With all four pointers null: (re)initialises with the parameters set. Otherwise consumes input
// samples and, once a whole frame is collected, writes one access unit (the first frame only
// primes the encoder and gives no output).
AACENC_ERROR aacEncEncode(HANDLE_AACENCODER handle, const AACENC_BufDesc* inBufDesc,
                          const AACENC_BufDesc* outBufDesc, const AACENC_InArgs* inArgs,
                          AACENC_OutArgs* outArgs);
// Describes the initialised encoder.
AACENC_ERROR aacEncInfo(HANDLE_AACENCODER handle, AACENC_InfoStruct* info);

enum TRANSPORT_TYPE : int32_t {
    TT_MP4_RAW = 0,  // raw access units with an out-of-band AudioSpecificConfig (the only one)
};

enum AAC_DECODER_ERROR : int32_t {
    AAC_DEC_OK = 0,
    AAC_DEC_OUT_OF_MEMORY = 2,
    AAC_DEC_NOT_ENOUGH_BITS = 4098,     // no access unit to decode
    AAC_DEC_INVALID_HANDLE = 8194,      // null handle
    AAC_DEC_UNSUPPORTED_FORMAT = 8197,  // configuration not understood
    AAC_DEC_OUTPUT_BUFFER_TOO_SMALL = 8198,
    AAC_DEC_DECODE_FRAME_ERROR = 16385,  // the access unit is malformed
};

// Flag of aacDecoder_DecodeFrame: conceal a lost frame instead of decoding.
constexpr uint32_t AACDEC_CONCEAL = 1;

struct CStreamInfo {
    int32_t sampleRate;     // output rate, Hz
    int32_t frameSize;      // output samples per channel and frame
    int32_t numChannels;    // output channels
    int32_t aacSampleRate;  // core coder rate, Hz
    int32_t aot;            // audio object type of the configuration
    int32_t outputDelay;    // samples per channel the decoder adds
};

// Opens a decoder; null for a transport other than TT_MP4_RAW or a layer count other than 1.
HANDLE_AACDECODER aacDecoder_Open(TRANSPORT_TYPE transportFmt, uint32_t nrOfLayers);
// Configures the decoder from an AudioSpecificConfig (conf[0], length[0] bytes).
AAC_DECODER_ERROR aacDecoder_ConfigRaw(HANDLE_AACDECODER handle, uint8_t* conf[], const uint32_t length[]);
// Takes one access unit (pBuffer[0], bufferSize[0] bytes); *bytesValid drops by what was taken.
AAC_DECODER_ERROR aacDecoder_Fill(HANDLE_AACDECODER handle, uint8_t* pBuffer[], const uint32_t bufferSize[],
                                  uint32_t* bytesValid);
// Decodes the access unit taken (or conceals with AACDEC_CONCEAL) into interleaved 16-bit PCM;
// timeDataSize is the room in samples over all channels.
AAC_DECODER_ERROR aacDecoder_DecodeFrame(HANDLE_AACDECODER handle, int16_t* pTimeData, int32_t timeDataSize,
                                         uint32_t flags);
// The stream description, or null before a configuration.
CStreamInfo* aacDecoder_GetStreamInfo(HANDLE_AACDECODER handle);
// Closes the decoder.
void aacDecoder_Close(HANDLE_AACDECODER handle);
