#pragma once

#include <cstdint>

#include "engine/device/dev_stat.h"
#include "engine/stat/engine_stat_types.h"

// The statistics interface handed out for "zoft_engine_stat_interface_id".
class CZOFTEngieStatInterface {
public:
    // Writes the multi-line status text into text (size bytes): its length, or 0 with text zeroed.
    virtual int getAudioEngineStat(char* text, int size) = 0;
    // Copies the information block: 0, or -1 for null.
    virtual int getAudioEngineInfo(TE::tagAudioEngineStat_t* out) = 0;
    // Timestamps (ms) of the active slot of member (uidHi << 32 | uidLo): 0, or -1.
    virtual int getAudioSynChroInfoReport(uint32_t uidLo, uint32_t uidHi, uint32_t* lastPlayMeCapTimeStamp,
                                          uint32_t* lastPlaySysTimeStamp) = 0;
    // Dynamic volume of a member's active slot, -1 when none.
    virtual int GetDynamicVolume(uint32_t uidLo, uint32_t uidHi) = 0;
    // The send dynamic volume, reset to 0 when older than 200 ms.
    virtual int GetSendDynamicVolume() = 0;
    // Seconds the microphone has been on.
    virtual uint32_t getMicOpenTotalTime() = 0;
    // Device-state block from the audio unit: its result, -1 for null.
    virtual int getDevState(DevStat_t* out) = 0;
    // Number of decoding channels of the next graph, 1..20: 0, or -1.
    virtual int setRecvMixStrmCnt(int n) = 0;
    virtual int getRecvMixStrmCnt() = 0;
    // Capture-to-play delay in ms.
    virtual int getCapPlayDelay() = 0;
    virtual int setInterruptOwner(TE::EAudioInterruptOwner owner) = 0;
    // Speaker stream type 0..2: 0, or -1.
    virtual int setSpeakerStreamType(int type) = 0;
    virtual int EnableRnn(bool enable) = 0;
    virtual int EnableNetStream(bool enable) = 0;
    virtual int SetRecvNetStream(bool recv) = 0;
    virtual bool IsNeedRecvNetStream() = 0;

protected:
    ~CZOFTEngieStatInterface() = default;
};

// The interface handed out for "zoft_RecvNetStream": the receive-network-stream flag.
class CZOFTRecvNetStream {
public:
    virtual int SetRecvNetStream(bool recv) = 0;
    virtual bool IsNeedRecvNetStream() = 0;

protected:
    ~CZOFTRecvNetStream() = default;
};
