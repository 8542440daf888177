#pragma once
// VoiceService: the backend's voice service and speech service under "/v4/group_open_http_svc/":
// upload and download credentials for the object store ("get_voice_upload_url",
// "get_voice_download_token"; the S3 variant asks the same commands and reads "region", "host",
// "date" and the token as its signature), "convert_voice_to_text" of a stored voice file and the
// kept-alive "convert_voice_to_text_stream" of chunks as they are recorded. Every request carries
// the auth buffer (a room ticket enciphered under the application key) and is refused unless it
// names the request's application and user and has not expired. Replies are JSON objects with
// "ErrorCode" (0 for success).
// A voice file name belongs to the member (identifier) that first asked to upload it, by an upload
// credential or a chunk stream: only that member gets upload credentials for it or streams to it;
// others are refused with kNotOwner. Downloads and recognition stay open to every member whose auth
// buffer holds. A claim whose file never reached the store is forgotten after Limits::claimLifeMs;
// one whose file did stays for Limits::storedClaimLifeMs after its last upload, also when the store
// has dropped the file. The store is told each file's owner, so that a full store makes room with
// the uploader's own files. Claims are bounded: a full table forgets the oldest claim whose file
// never came, else refuses a member over its share with kNoRoom.
// Chunk streams are bounded: at most Limits::streams at once (a new one drops the one idle longest),
// each at most Limits::streamBytes and Limits::streamSamples, dropped after Limits::streamIdleMs
// without a chunk. Each chunk is decoded once, as it arrives.
// Fault switches, set through "/voice-faults/<command>" with the store's signature of kind "fault",
// make every request of one command answer a fixed body (an empty body: no reply at all).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/object_store.h"
#include "server/speech_recognizer.h"
#include "server/voice_stream_decoder.h"

namespace vyx::server {

class VoiceService {
public:
    // Refusal values of "ErrorCode" (the service's own).
    static constexpr int kAuthRefused = 70001;
    static constexpr int kBadRequest = 70002;
    static constexpr int kNoSuchFile = 70003;
    static constexpr int kUnknownCommand = 70004;
    static constexpr int kNotOwner = 70005;  // the voice file belongs to another member
    static constexpr int kTooLarge = 70006;  // a chunk stream beyond its limits
    static constexpr int kNoRoom = 70007;    // the member holds its share of voice file names

    struct Limits {
        size_t claims = 4096;                   // voice file names bound to members at most
        uint64_t claimLifeMs = 600000;          // a claim without a stored file is forgotten after (ms)
        uint64_t storedClaimLifeMs = 86400000;  // a claim whose file came, after its last upload (ms)
        size_t streams = 8;                     // chunk streams at once
        size_t streamBytes = 512u << 10;        // bytes of one chunk stream
        size_t streamSamples = 16000 * 60;      // decoded samples of one chunk stream (60 s)
        uint64_t streamIdleMs = 30000;          // a stream without a chunk for this long is dropped (ms)
    };

    enum class ClaimResult { kClaimed, kNotOwner, kNoRoom };

    // appKey: the application key the auth buffers are enciphered under.
    VoiceService(ObjectStore& store, SpeechRecognizer& recognizer, std::string appKey);
    VoiceService(ObjectStore& store, SpeechRecognizer& recognizer, std::string appKey, Limits limits);
    ~VoiceService();

    // "https://host:port" of the object store's routes, once the server listens (before it serves).
    void SetBaseUrl(const std::string& baseUrl);

    // Answers one request: a POST to the service (path "/v4/group_open_http_svc/<command>") or a
    // PUT / DELETE of a fault switch.
    StoreReply Handle(const StoreRequest& request);

    // Chunk streams and claims kept (tests).
    size_t StreamCount();
    size_t ClaimCount();

private:
    struct Stream {
        std::string owner;
        std::string bytes;  // the voice file so far
        std::unique_ptr<VoiceStreamDecoder> decoder;
        int nextSeq = 0;
        uint64_t lastMs = 0;
        std::string text;  // the text last recognised
    };
    struct Claim {
        std::string owner;
        uint64_t atMs = 0;    // asked for or uploaded last (ms)
        bool stored = false;  // its file reached the store
    };
    // Binds name to owner unless another member holds it or the table is full (under m_lock).
    ClaimResult ClaimLocked(const std::string& name, const std::string& owner, uint64_t nowMs);
    // Forgets streams idle too long and claims whose file never came (under m_lock).
    void SweepLocked(uint64_t nowMs);
    StoreReply HandleStreamChunk(const StoreRequest& request);
    StoreReply HandleFault(const StoreRequest& request);
    StoreReply HandleCommand(const std::string& command, const StoreRequest& request,
                             const std::string& baseUrl);
    // The "/store/..." path a file id names (a path or a URL under baseUrl); empty when none.
    std::string StorePath(const std::string& fileId, const std::string& baseUrl) const;
    std::string CheckAuth(const StoreRequest& request) const;

    ObjectStore& m_store;
    SpeechRecognizer& m_recognizer;
    std::string m_appKey;
    Limits m_limits;
    std::mutex m_lock;  // guards the base URL, the faults, the claims and the streams
    std::string m_baseUrl;
    std::map<std::string, std::string> m_faults;  // command -> fixed body
    std::map<std::string, Stream> m_streams;      // voice file name -> chunks so far
    std::map<std::string, Claim> m_claims;        // voice file name -> the member it belongs to
    uint64_t m_lastSweepMs = 0;
};

}  // namespace vyx::server
