#pragma once
// The room session's view of the engine bridge: its sink and identity, the receive path, the engine
// lifecycle with pause and resume, synchronisation stamps and the quality summaries.

#include <cstdint>

#include "room/session/i_media_engine_sink.h"
#include "runtime/task/ref_count.h"

namespace korvane::av {

class IMultiMediaEngine : public CRefCountSafe {
public:
    // Sets the session sink (null detaches). True.
    virtual bool SetMediaEngineSink(IMediaEngineSink* sink) = 0;
    // Keeps the user id the engine gets at the next InitAudEngine. True.
    virtual bool SetUserID(uint64_t id) = 0;
    // Hands one incoming packet (media head included) to the engine: 0 refused, 1 taken.
    virtual int ReceiveNetData(int kind, uint64_t sender, uint32_t seq, uint8_t* data, uint32_t len,
                               int* outResult, uint32_t seqOverride) = 0;
    // Packed quality distributions (nothing written before the first room score).
    virtual bool GetAudioQuality(uint64_t& breaks, uint64_t& codec, uint64_t& low) = 0;
    // The reliable-UDP switch (non-zero on).
    virtual bool SetUdtSwitch(uint32_t on) = 0;
    // Stores the hello round-trip time (ms) and the hello value.
    virtual bool OnHelloEnd(uint32_t rtt, uint16_t value) = 0;
    // Initialises the engine for the room: false when the engine cannot be had.
    virtual bool InitAudEngine() = 0;
    // Releases the room's use of the engine: 0.
    virtual int UnInitAudEngine() = 0;
    // The application's pause: the engine's result, or 0xFFFFFFFF without an engine.
    virtual uint32_t PauseEngine() = 0;
    // The application's resume: asks the session to restart the engine. 0.
    virtual uint32_t StartEngine() = 0;
    // The capture stamp of the last frame played from sender and the local stamp it was played at;
    // an unknown sender leaves both unchanged. True.
    virtual bool GetTATimeStamp(uint64_t sender, uint32_t* capture, uint32_t* play) = 0;
    // Starts the engine when no pause is in force (worker thread).
    virtual void StartEngineInternal() = 0;
    // The engine's mix count: its result, or 0 when the engine is not initialised.
    virtual int SetAudioMixCount(int count) = 0;
};

}  // namespace korvane::av
