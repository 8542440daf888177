#pragma once
// The engine's speech notification: turns numbered engine notifications into session events.

#include <cstdint>
#include <mutex>

#include "engine/facade/engine_interfaces.h"
#include "room/session/i_media_engine_sink.h"

namespace korvane::av {

class CSpeechNotifyImp : public TE::CSpeechNotify {
public:
    explicit CSpeechNotifyImp(IMediaEngineSink* sink) { SetSink(sink); }
    ~CSpeechNotifyImp() override { SetSink(nullptr); }

    // Replaces the session sink.
    void SetSink(IMediaEngineSink* sink);
    // 0 with a session sink (the notification raised as its event, or ignored), else 0xFFFFFFFF.
    int SpeechNotify(uint32_t type, uint32_t value, uint32_t extra) override;

private:
    std::mutex m_lock;
    IMediaEngineSink* m_sink = nullptr;
};

}  // namespace korvane::av
