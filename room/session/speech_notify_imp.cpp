/*
 * Translates numbered engine notifications into events on one counted session sink. The same mutex
 * guards the swap of the sink and the delivery, so a sink cannot be released by SetSink while an
 * event is running in it. For that reason a sink must not call SetSink from OnMEEvent: the mutex
 * is not recursive.
 */
#include "room/session/speech_notify_imp.h"

namespace korvane::av {

void CSpeechNotifyImp::SetSink(IMediaEngineSink* sink) {
    // Taken before the old reference is dropped, so setting the same sink again cannot free it.
    if (sink) sink->AddRef();
    IMediaEngineSink* old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = m_sink;
        m_sink = sink;
    }
    // Released outside the lock, so a sink destroyed here does not run its destructor under
    // m_lock.
    if (old) old->Release();
}

int CSpeechNotifyImp::SpeechNotify(uint32_t type, uint32_t value, uint32_t extra) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_sink) return static_cast<int>(0xFFFFFFFF);
    switch (type) {
        // For example value 2 and extra 5 give the halves {2, 5}, which is member
        // 0x0000000500000002.
        case 2: {
            // The speaking member's id, low half then high half, lives for the call.
            uint32_t id[2] = {value, extra};
            m_sink->OnMEEvent(0, kMEEventMemberSpeaking, 0, reinterpret_cast<uintptr_t>(id));
            break;
        }
        case 3:
            if (value != 0) m_sink->OnMEEvent(0, kMEEventSelfSpeaking, 0, 0);
            break;
        case 4:
            m_sink->OnMEEvent(0, kMEEventNoAudioData, 0, 0);
            break;
        case 5:
            m_sink->OnMEEvent(0, kMEEventLittleAudioData, 0, 0);
            break;
        case 6:
            m_sink->OnMEEvent(0, kMEEventEngineReady, 0, 0);
            break;
        case 7:
            m_sink->OnMEEvent(0, kMEEventEngineNotify7, 0, 0);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace korvane::av
