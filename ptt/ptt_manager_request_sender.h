#pragma once
// PttManagerRequestSender: the voice-message manager's voice-service sender. It builds every request
// on the manager's HTTP clients with the manager's identity, hosts and the SDK version, routes the
// completions the manager forwards, and reports through the manager's stored callbacks. Install it
// with PTTManager::SetRequestSender.

#include "ptt/ptt_manager.h"
#include "ptt/ptt_request_sender.h"
#include "ptt/ptt_voice_requests.h"

namespace vyx::ptt {

class PttManagerRequestSender : public IPTTRequestSender {
public:
    explicit PttManagerRequestSender(PTTManager& manager);

    int32_t SendUploadCredentials(const std::string& path, const std::string& fileName) override;
    int32_t SendDownloadCredentials(const std::string& path, const std::string& fileId) override;
    int32_t SendSpeechToText(const std::string& fileId, const std::string& sourceLanguage,
                             const std::string& translateLanguage) override;
    void PostStreamChunk(const uint8_t* data, uint32_t size, const std::string& fileName, int32_t sequence,
                         bool last, const std::string& userData) override;
    void OnFinish(const std::string& userData, int code, const std::string& url,
                  const std::string& response) override;

private:
    // Takes the manager's current identity, hosts and variant.
    void Sync();

    PTTManager& m_manager;
    PttVoiceRequests m_requests;
};

}  // namespace vyx::ptt
