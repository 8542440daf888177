/*
 * Answers voice commands sent as HTTP POSTs: it signs upload and download tokens, turns stored
 * voice files into text, and takes a voice file in numbered chunks while returning the text so
 * far. A request passes the canned replies, then the credential check, then the command itself.
 * Before an upload is signed or a chunk accepted, the file name is claimed for the member's
 * identifier, and a store callback later marks that claim as stored. Claims, open streams, canned
 * replies and the base URL share one non-recursive mutex; the "Locked" methods expect it held,
 * while recognition and store writes run with it released.
 */
#include "server/voice_service.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include "server/auth_ticket.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {

constexpr const char* kPrefix = "/v4/group_open_http_svc/";
constexpr const char* kFaultPrefix = "/voice-faults/";

// An empty indentation makes the writer put the whole object on one line.
StoreReply Json(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return {200, Json::writeString(builder, value), "application/json"};
}

// Failures of a command still travel with HTTP status 200; the client has to read ErrorCode, where
// 0 means success.
StoreReply Error(int code, const std::string& text) {
    Json::Value reply;
    reply["ErrorCode"] = code;
    reply["ErrorInfo"] = text;
    return Json(reply);
}

// Bodies come from clients: no error text is formatted, and nesting beyond the reader's limit (which
// it throws for) is a refusal like any other malformed body.
bool ParseObject(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        // The reader also accepts an array or a bare value as the root. Those are turned away here
        // because Member looks up by key, which jsoncpp allows only on an object or null.
        return reader->parse(text.data(), text.data() + text.size(), &out, nullptr) && out.isObject();
    } catch (const Json::Exception&) {
        return false;
    }
}

// A missing key and a value of another type both give an empty string, which IsFileName and
// StorePath then refuse, so callers need no separate check.
std::string Member(const Json::Value& object, const char* key) {
    return object[key].isString() ? object[key].asString() : std::string();
}

// A voice file name may only be a name: letters, digits and "-", 1 to 64 of them.
bool IsFileName(const std::string& name) {
    // With slashes and dots refused below, "/store/" + name stays a single path segment. The cast
    // to unsigned char matters because isalnum is undefined for negative char values.
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

// Monotonic time, so a change of the wall clock cannot expire streams or claims early. It serves
// only for differences; the "date" in replies and the ticket check use std::time.
uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Bounds the canned replies held in m_faults.
constexpr size_t kFaultsKept = 64;

// The error code and text of a refused claim.
std::pair<int, const char*> Refusal(VoiceService::ClaimResult claim) {
    // Call this only for a claim that failed: kClaimed would fall through to the not-owner answer.
    if (claim == VoiceService::ClaimResult::kNoRoom)
        return {VoiceService::kNoRoom, "too many voice files kept for this member"};
    return {VoiceService::kNotOwner, "the voice file belongs to another member"};
}

// An absent parameter and an empty one look the same to callers. A chunk without "seq", for
// example, compares as "" and is refused as out of order.
std::string Param(const StoreRequest& request, const char* key) {
    const auto it = request.params.find(key);
    return it == request.params.end() ? std::string() : it->second;
}

}  // namespace

VoiceService::VoiceService(ObjectStore& store, SpeechRecognizer& recognizer, std::string appKey)
    : VoiceService(store, recognizer, std::move(appKey), Limits{}) {}

VoiceService::VoiceService(ObjectStore& store, SpeechRecognizer& recognizer, std::string appKey,
                           Limits limits)
    : m_store(store), m_recognizer(recognizer), m_appKey(std::move(appKey)), m_limits(limits) {
    // The store learns whose each voice file is as it arrives, and the claim that its file came.
    m_store.SetOwnerOf([this](const std::string& path) {
        // 7 is the length of "/store/", so "/store/abc-1" looks up the claim "abc-1". Paths
        // elsewhere and names without a claim yield an empty owner.
        if (path.rfind("/store/", 0) != 0) return std::string();
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_claims.find(path.substr(7));
        if (it == m_claims.end()) return std::string();
        it->second.stored = true;
        // Restarting the age here makes storedClaimLifeMs count from the file's arrival rather
        // than from the claim.
        it->second.atMs = NowMs();
        return it->second.owner;
    });
}

VoiceService::~VoiceService() {
    // The callback captured this, and the store is only referenced, so it can outlive the service;
    // left in place, the callback would run on a destroyed object.
    m_store.SetOwnerOf({});
}

size_t VoiceService::StreamCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Sweeping first keeps idle streams out of the count. ClaimCount does not sweep, so expired
    // claims still count there until the next sweep.
    SweepLocked(NowMs());
    return m_streams.size();
}

size_t VoiceService::ClaimCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_claims.size();
}

// Needs m_lock held. Streams go before claims because an open stream keeps its unstored claim
// alive; a stream dropped here can thus release its claim in the same pass.
void VoiceService::SweepLocked(uint64_t nowMs) {
    for (auto it = m_streams.begin(); it != m_streams.end();)
        it = nowMs - it->second.lastMs >= m_limits.streamIdleMs ? m_streams.erase(it) : std::next(it);
    // Claims are looked at once a second at most: each asks the store whether the file came.
    if (nowMs - m_lastSweepMs < 1000 && m_claims.size() < m_limits.claims) return;
    m_lastSweepMs = nowMs;
    for (auto it = m_claims.begin(); it != m_claims.end();) {
        Claim& claim = it->second;
        // Catches a file that is in the store although the callback has not marked its claim.
        // Unlike the callback, this leaves atMs alone, so the age still runs from the last claim.
        if (!claim.stored && m_store.Has("/store/" + it->first)) claim.stored = true;
        // A name whose file came stays its uploader's, also once the store dropped the file.
        const bool forgotten =
            claim.stored ? nowMs - claim.atMs >= m_limits.storedClaimLifeMs
                         : nowMs - claim.atMs >= m_limits.claimLifeMs && !m_streams.count(it->first);
        it = forgotten ? m_claims.erase(it) : std::next(it);
    }
}

// Needs m_lock held. Claiming a name again as its owner succeeds and renews its age, which is what
// each further chunk of a stream does; another owner's name is refused while the claim lives.
VoiceService::ClaimResult VoiceService::ClaimLocked(const std::string& name, const std::string& owner,
                                                    uint64_t nowMs) {
    SweepLocked(nowMs);
    const auto it = m_claims.find(name);
    if (it != m_claims.end()) {
        if (it->second.owner != owner) return ClaimResult::kNotOwner;
        it->second.atMs = nowMs;
        return ClaimResult::kClaimed;
    }
    if (m_claims.size() >= m_limits.claims) {
        // Full: the oldest claim whose file never came goes; else, when the claimer holds no more
        // than its share (the claims divided among the members holding them), the oldest claim of
        // the member holding the most. A name whose file came is never handed to another member
        // while its uploader keeps within its share.
        auto victim = m_claims.end();
        // The counts per member are complete only after the full pass, and they are used only when
        // no unstored claim was found to drop.
        std::map<std::string, size_t> held;
        for (auto c = m_claims.begin(); c != m_claims.end(); ++c) {
            ++held[c->second.owner];
            if (!c->second.stored && (victim == m_claims.end() || c->second.atMs < victim->second.atMs))
                victim = c;
        }
        if (victim == m_claims.end()) {
            // A claimer holding nothing yet counts as one more member. With 100 claims held by
            // three members, a newcomer's share is 100 / 4 = 25 and it gets in, while a member
            // already holding 33 has a share of 100 / 3 = 33 and is refused a 34th.
            const size_t share = m_limits.claims / (held.size() + (held.count(owner) ? 0 : 1));
            if (held[owner] + 1 > share) return ClaimResult::kNoRoom;
            // The claimer is below its share here, hence below the average, so the member holding
            // the most is someone else and has at least one claim to give up.
            const auto most = std::max_element(
                held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
            for (auto c = m_claims.begin(); c != m_claims.end(); ++c)
                if (c->second.owner == most->first &&
                    (victim == m_claims.end() || c->second.atMs < victim->second.atMs))
                    victim = c;
        }
        m_claims.erase(victim);
    }
    // The new claim starts as not stored; the callback or a sweep changes that once the file is
    // there.
    m_claims.emplace(name, Claim{owner, nowMs});
    return ClaimResult::kClaimed;
}

void VoiceService::SetBaseUrl(const std::string& baseUrl) {
    // Handle reads the base URL under the same lock, so it can be changed while requests are
    // served.
    std::lock_guard<std::mutex> guard(m_lock);
    m_baseUrl = baseUrl;
}

// Canned replies are managed by PUT and DELETE, so their prefix is tested before the POST check
// that would answer them with 404. rfind with position 0 is a "starts with" test.
StoreReply VoiceService::Handle(const StoreRequest& request) {
    if (request.path.rfind(kFaultPrefix, 0) == 0) return HandleFault(request);
    if (request.method != "POST" || request.path.rfind(kPrefix, 0) != 0) return {404, "", "text/plain"};
    const std::string command = request.path.substr(std::strlen(kPrefix));
    std::string baseUrl;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto fault = m_faults.find(command);
        // A canned body replaces the whole answer, before the credentials or even the command's
        // existence are looked at.
        if (fault != m_faults.end()) return {200, fault->second, "application/json"};
        // Copied so that one request uses one base URL throughout, and so that the lock is free
        // again before HandleCommand, which takes it itself.
        baseUrl = m_baseUrl;
    }
    const std::string refusal = CheckAuth(request);
    if (!refusal.empty()) {
        ServerLog("voice: %s refused: %s", command.c_str(), refusal.c_str());
        return Error(kAuthRefused, refusal);
    }
    StoreReply reply = HandleCommand(command, request, baseUrl);
    ServerLog("voice: %s answered (%zu bytes)", command.c_str(), reply.body.size());
    return reply;
}

// A PUT to "/voice-faults/get_voice_upload_url" makes its body the reply to every
// get_voice_upload_url command until a DELETE on the same path or its eviction. The authorization
// header must equal the store's "fault" signature for that path.
StoreReply VoiceService::HandleFault(const StoreRequest& request) {
    const auto auth = request.headers.find("authorization");
    if (auth == request.headers.end() || auth->second != m_store.Sign("fault", request.path))
        return {403, "", "text/plain"};
    const std::string command = request.path.substr(std::strlen(kFaultPrefix));
    std::lock_guard<std::mutex> guard(m_lock);
    if (request.method == "PUT") {
        // Replacing a command's reply evicts nothing. A new one at the bound pushes out the map's
        // first entry, chosen by position and not by age.
        if (!m_faults.count(command) && m_faults.size() >= kFaultsKept) m_faults.erase(m_faults.begin());
        m_faults[command] = request.body;
    }
    else if (request.method == "DELETE")
        m_faults.erase(command);
    else
        return {405, "", "text/plain"};
    return {200, "", "text/plain"};
}

// Returns the reason for a refusal, or an empty string when the ticket is accepted. The identifier
// checked here is the one that claims are later made under.
std::string VoiceService::CheckAuth(const StoreRequest& request) const {
    return AuthTicket::CheckAuthBuffer(Param(request, "authbuffer"), m_appKey, Param(request, "identifier"),
                                       Param(request, "sdkappid"), static_cast<uint32_t>(std::time(nullptr)));
}

// Accepts a file id both as a full URL under the base URL and as the bare path a finished chunk
// stream returns: either form of "/store/abc-1" gives "/store/abc-1". Anything else, such as
// "/store/a/b", gives an empty string.
std::string VoiceService::StorePath(const std::string& fileId, const std::string& baseUrl) const {
    std::string path = fileId;
    if (!baseUrl.empty() && path.rfind(baseUrl, 0) == 0) path = path.substr(baseUrl.size());
    if (path.rfind("/store/", 0) != 0 || !IsFileName(path.substr(7))) return {};
    return path;
}

StoreReply VoiceService::HandleCommand(const std::string& command, const StoreRequest& request,
                                       const std::string& baseUrl) {
    Json::Value reply;
    reply["ErrorCode"] = 0;
    const std::string date = std::to_string(std::time(nullptr));
    // Must come before the body is parsed: a chunk's body is raw voice data and its arguments are
    // in the query.
    if (command == "convert_voice_to_text_stream") return HandleStreamChunk(request);
    Json::Value body;
    if (!ParseObject(request.body, body)) return Error(kBadRequest, "the body is not a JSON object");
    if (command == "get_voice_upload_url") {
        const std::string name = Member(body, "voice_filename");
        if (!IsFileName(name)) return Error(kBadRequest, "bad voice_filename");
        const std::string path = "/store/" + name;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The name is claimed before anything is signed, so a refused member gets no token.
            // The lock ends with this block, ahead of the call into the store.
            const ClaimResult claim = ClaimLocked(name, Param(request, "identifier"), NowMs());
            if (claim != ClaimResult::kClaimed) {
                ServerLog("voice: upload credentials for %s refused: %s", name.c_str(),
                          Refusal(claim).second);
                return Error(Refusal(claim).first, Refusal(claim).second);
            }
        }
        reply["upload_url"] = baseUrl + path;
        reply["upload_token"] = m_store.Sign("upload", path);
        reply["region"] = "local";
        reply["host"] = baseUrl.substr(baseUrl.find("//") + 2);
        reply["date"] = date;
        return Json(reply);
    }
    const std::string path = StorePath(Member(body, "voice_url"), baseUrl);
    if (path.empty()) return Error(kBadRequest, "bad voice_url");
    if (command == "get_voice_download_token") {
        reply["voice_url"] = baseUrl + path;
        // The store is not asked for the file here, so a token does not tell that the file exists.
        reply["download_token"] = m_store.Sign("download", path);
        reply["region"] = "local";
        reply["host"] = baseUrl.substr(baseUrl.find("//") + 2);
        reply["date"] = date;
        return Json(reply);
    }
    if (command == "convert_voice_to_text") {
        const std::optional<std::string> file = m_store.Get(path);
        if (!file) return Error(kNoSuchFile, "no such voice file");
        // The model is English: every language asked for is recognised as English.
        const auto samples =
            DecodeVoiceFile(std::span(reinterpret_cast<const uint8_t*>(file->data()), file->size()));
        // Runs on the request's own thread without m_lock, so a long recognition does not hold up
        // other members' commands.
        reply["text"] = m_recognizer.Recognize(std::span<const int16_t>(samples.data(), samples.size()));
        return Json(reply);
    }
    return Error(kUnknownCommand, "unknown command");
}

// Chunks of one name must come in order from seq 0, the last one with end=1. Each answer carries
// the text so far; only the last one stores the file and returns its path. An error in order or
// size drops the stream, and the client has to begin again at 0.
StoreReply VoiceService::HandleStreamChunk(const StoreRequest& request) {
    const std::string name = Param(request, "voice_filename");
    if (!IsFileName(name)) return Error(kBadRequest, "bad voice_filename");
    const std::string owner = Param(request, "identifier");
    const bool last = Param(request, "end") == "1";
    const uint64_t now = NowMs();
    std::unique_ptr<VoiceStreamDecoder> finished;  // the last chunk's whole stream
    std::string file;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const ClaimResult claim = ClaimLocked(name, owner, now);
        if (claim != ClaimResult::kClaimed) {
            ServerLog("voice: chunk stream %s refused: %s", name.c_str(), Refusal(claim).second);
            return Error(Refusal(claim).first, Refusal(claim).second);
        }
        auto it = m_streams.find(name);
        if (it == m_streams.end()) {
            // Only seq 0 may open a stream, so a late chunk of a dropped stream cannot start one
            // in the middle.
            if (Param(request, "seq") != "0") return Error(kBadRequest, "chunk out of order");
            // The claim above has already swept out idle streams, so reaching the bound means that
            // many are active; the one quiet longest makes way.
            if (m_streams.size() >= m_limits.streams) {
                auto idlest = m_streams.begin();
                for (auto s = m_streams.begin(); s != m_streams.end(); ++s)
                    if (s->second.lastMs < idlest->second.lastMs) idlest = s;
                ServerLog("voice: chunk stream %s dropped for a new one (%zu at once)", idlest->first.c_str(),
                          m_streams.size());
                m_streams.erase(idlest);
            }
            it = m_streams.emplace(name, Stream{}).first;
            it->second.owner = owner;
            it->second.decoder = std::make_unique<VoiceStreamDecoder>();
        }
        Stream& stream = it->second;
        // Compared as text, so "01" does not pass for 1. A client that restarts with seq 0 while
        // the stream expects 3 is refused once, which drops the old stream; its next seq 0 then
        // opens a new one.
        if (Param(request, "seq") != std::to_string(stream.nextSeq)) {
            m_streams.erase(it);
            return Error(kBadRequest, "chunk out of order");
        }
        // Tested before appending, so the kept bytes stay within streamBytes.
        if (stream.bytes.size() + request.body.size() > m_limits.streamBytes) {
            m_streams.erase(it);
            return Error(kTooLarge, "voice stream too long");
        }
        ++stream.nextSeq;
        stream.lastMs = now;
        stream.bytes += request.body;
        stream.decoder->Append(
            std::span(reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size()));
        // Compressed voice can decode to far more samples than its bytes suggest, hence a second
        // bound. The count is known only after decoding, so one chunk may overshoot it before the
        // stream goes.
        if (stream.decoder->Samples().size() > m_limits.streamSamples) {
            m_streams.erase(it);
            return Error(kTooLarge, "voice stream too long");
        }
        if (last) {
            // Bytes and decoder are moved out because erasing destroys the stream. A non-null
            // finished then tells the code after the lock that this was the last chunk.
            file = std::move(stream.bytes);
            finished = std::move(stream.decoder);
            m_streams.erase(it);
        }
    }
    Json::Value reply;
    reply["ErrorCode"] = 0;
    reply["voice_url"] = "";
    if (finished) {
        // The final text is worth waiting for, so this uses the blocking call, unlike the chunks
        // before it.
        reply["text"] = m_recognizer.Recognize(finished->Samples());
        finished.reset();
        // m_lock must be free here, as the owner callback locks it. When the store refuses the
        // file, the client gets the error in place of the text just recognised.
        if (!m_store.Put("/store/" + name, std::move(file))) return Error(kTooLarge, "voice file too large");
        // The file id, as the store's upload answer gives it: the object's path in the store.
        reply["voice_url"] = "/store/" + name;
        return Json(reply);
    }
    // The text so far, recognised again only when the recognizer is free: the samples are copied
    // for a recognition that runs, and no worker waits for the recognizer.
    const auto samples = [&] {
        // The stream is looked up again because another request may have finished or dropped it
        // since the lock was released. As this locks m_lock itself, TryRecognize must be called
        // without it.
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_streams.find(name);
        return it != m_streams.end() ? it->second.decoder->Samples() : std::basic_string<int16_t>();
    };
    if (std::optional<std::string> text = m_recognizer.TryRecognize(samples)) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Kept for later chunks that find the recognizer busy. If the stream ended meanwhile, the
        // text still goes into this reply.
        if (auto it = m_streams.find(name); it != m_streams.end()) it->second.text = *text;
        reply["text"] = *text;
    } else {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_streams.find(name);
        // The recognizer was busy, so the last kept text is repeated; it is empty when no chunk of
        // this stream has been recognised yet.
        reply["text"] = it != m_streams.end() ? it->second.text : std::string();
    }
    return Json(reply);
}

}  // namespace vyx::server
