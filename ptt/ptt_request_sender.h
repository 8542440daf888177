#pragma once
// The voice-service exchanges the voice-message manager starts: the upload and download credentials,
// speech to text and the chunks of a streaming recognition, and the routing of their completions.
// The implementation builds the requests on the manager's HTTP clients and reports through the
// manager's stored callbacks.

#include <cstdint>
#include <string>

namespace vyx::ptt {

class IPTTRequestSender {
public:
    // Asks for upload credentials for the file at path, stored under fileName; 0 when sent, else the
    // code the upload reports.
    virtual int32_t SendUploadCredentials(const std::string& path, const std::string& fileName) = 0;
    // Asks for download credentials for fileId, to be stored at path; 0 when sent, else the code the
    // download reports.
    virtual int32_t SendDownloadCredentials(const std::string& path, const std::string& fileId) = 0;
    // Asks for the text of the uploaded fileId; 0 when sent, else the code the conversion reports.
    virtual int32_t SendSpeechToText(const std::string& fileId, const std::string& sourceLanguage,
                                     const std::string& translateLanguage) = 0;
    // Posts one chunk (bytes of the voice file) of the streaming recognition named fileName with its
    // sequence number and last flag; userData travels with its completion.
    virtual void PostStreamChunk(const uint8_t* data, uint32_t size, const std::string& fileName,
                                 int32_t sequence, bool last, const std::string& userData) = 0;
    // A completion of one of the manager's HTTP clients.
    virtual void OnFinish(const std::string& userData, int code, const std::string& url,
                          const std::string& response) = 0;
    virtual ~IPTTRequestSender() = default;
};

}  // namespace vyx::ptt
