#pragma once
// VoiceService: the backend's voice service and speech service under "/v4/group_open_http_svc/":
// upload and download credentials for the object store ("get_voice_upload_url",
// "get_voice_download_token"; the S3 variant asks the same commands and reads "region", "host",
// "date" and the token as its signature), "convert_voice_to_text" of a stored voice file and the
// kept-alive "convert_voice_to_text_stream" of chunks as they are recorded. Every request carries
// the auth buffer (a room ticket enciphered under the application key) and is refused unless it
// names the request's application and user and has not expired. Replies are JSON objects with
// "ErrorCode" (0 for success).
// Fault switches, set through "/voice-faults/<command>" with the store's signature of kind "fault",
// make every request of one command answer a fixed body (an empty body: no reply at all).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "server/object_store.h"
#include "server/speech_recognizer.h"

namespace vyx::server {

class VoiceService {
public:
    // Refusal values of "ErrorCode" (the service's own).
    static constexpr int kAuthRefused = 70001;
    static constexpr int kBadRequest = 70002;
    static constexpr int kNoSuchFile = 70003;
    static constexpr int kUnknownCommand = 70004;

    // appKey: the application key the auth buffers are enciphered under.
    VoiceService(ObjectStore& store, SpeechRecognizer& recognizer, std::string appKey);

    // "https://host:port" of the object store's routes, once the server listens (before it serves).
    void SetBaseUrl(const std::string& baseUrl);

    // Answers one request: a POST to the service (path "/v4/group_open_http_svc/<command>") or a
    // PUT / DELETE of a fault switch.
    StoreReply Handle(const StoreRequest& request);

private:
    struct Stream {
        std::string bytes;  // the voice file so far
        int nextSeq = 0;
    };
    StoreReply HandleFault(const StoreRequest& request);
    StoreReply HandleCommand(const std::string& command, const StoreRequest& request,
                             const std::string& baseUrl);
    // The "/store/..." path a file id names (a path or a URL under baseUrl); empty when none.
    std::string StorePath(const std::string& fileId, const std::string& baseUrl) const;
    std::string CheckAuth(const StoreRequest& request) const;

    ObjectStore& m_store;
    SpeechRecognizer& m_recognizer;
    std::string m_appKey;
    std::mutex m_lock;  // guards the base URL, the faults and the streams
    std::string m_baseUrl;
    std::map<std::string, std::string> m_faults;  // command -> fixed body
    std::map<std::string, Stream> m_streams;      // voice file name -> chunks so far
};

}  // namespace vyx::server
