#pragma once
// The voice-message facade as far as the context facade and the public context reach it: its started
// flag is kept here; the voice-message operations come with the voice-message facade and refuse with
// AV_ERR_NOT_IMPLEMENTED until then.
#include <string>

namespace korvane::av {

class AVPTTProxy {
public:
    static AVPTTProxy& GetInstance();
    virtual ~AVPTTProxy() = default;

    // Marks the facade started / stopped (the context's start and stop bracket it).
    virtual void start() { m_started = true; }
    virtual void stop() { m_started = false; }
    bool IsStarted() const { return m_started; }

    virtual int SetAppInfo(const std::string& appId, const std::string& openId);
    virtual int SetAudioCategory(unsigned long category);
    virtual int StopPlayFile();
    virtual int CancelRecording();

private:
    bool m_started = false;
};

}  // namespace korvane::av
