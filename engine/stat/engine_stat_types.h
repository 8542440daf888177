#pragma once

#include <cstdint>

namespace TE {

// The engine's version text.
inline constexpr const char* ZOFT_VERSION_TEXT = "ZOFT_1.0.0";

// Run state of the engine, named by strEngineRunState.
enum EEngineRunState : int32_t {
    E_UNKOWN = 0,
    E_CREATE = 1,
    E_INIT = 2,
    E_START = 3,
    E_PAUSE = 4,
    E_RESUME = 5,
    E_STOP = 6,
    E_UNINIT = 7,
    E_DESTROY = 8,
};

// Who owns audio interruptions, named by interruptOwnerStr.
enum EAudioInterruptOwner : int32_t {
    eInterruptOwnerSDK = 0,
    eInterruptOwnerClient = 1,
};

// Sample rate as the echo-control node reports it (Hz).
using SampleRateParamType = int32_t;

extern const char* const strEngineRunState[9];
extern const char* const interruptOwnerStr[2];
extern const char* const outRouteStr[7];
extern const char* const inRouteStr[5];
extern const char* const micOrientationStr[5];
extern const char* const micPolarPatternStr[4];
extern const char* const androidDeviceType[6];
extern const char* const strAccompanyArray[5];
extern const char* const strRecordArray[4];

// Codec name for a codec id ("UNKNOWN" when absent).
const char* CodecName(int codec);

// Name at index in a table of count entries, or "" when out of range.
const char* NameAt(const char* const* table, int count, int index);

// The information block of getAudioEngineInfo.
struct tagAudioEngineStat_t {
    uint32_t nSwitch;  // bit 0 microphone on, bit 1 speaker on
    bool bLoopback;
    int32_t nDevState;
    int32_t nScene;
    bool bPaused;
    bool bStreamSwitch;
    int32_t nCapMeter;
    int32_t nRndMeter;
    int32_t nOutRoute;
    int32_t nDevErrCode;
    int32_t nPLCKind;
};

// One decoding-channel slot.
struct DecChannelSlot_t {
    int32_t nCodec = -1;
    int32_t nValA = -1;
    int32_t nValB = -1;
    uint64_t llUid = 0;
    bool bActive = false;
    bool bEntered = true;
    uint32_t nLastPlayMeCapTimeStamp = 0;  // ms
    uint32_t nLastPlaySysTimeStamp = 0;    // ms
    int32_t nDynamicVolume = 0;
    bool bReceiving = true;       // cleared by the sender's end of stream
    uint32_t nRecvEndTs = 0;      // packet timestamp of that end of stream
    int32_t nPlayoutDelayMs = 0;  // jitter-buffer playout delay plus decoder delay
};

inline constexpr int DEC_CHANNEL_SLOTS = 20;

}  // namespace TE
