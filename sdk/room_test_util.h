/*
 * Test doubles that mostly record the arguments of a call in public members and answer from public
 * fields, so a test sets the answer first and reads the record afterwards. A FakeSession placed in
 * FakeRoomContext::session makes its own room and audio logic. Request() keeps the enter callback,
 * and Answer() later plays the server's reply into it. FakeRoomLogic::state is the shared state:
 * Request() and Answer() move it, and IsRoomLogicConnected() reads it. The context and parameter
 * doubles register themselves as the current instance while they live, so a test should hold one
 * of each at a time.
 */
#pragma once
// Doubles of the room's surroundings: a session with a scriptable room logic and audio logic, the
// context's room side, the application-command logic and a delegate that records what it is told.

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/av_multi_app_logic.h"
#include "room/protocol/cs_0x1b9_0x1ba.h"
#include "room/session/avg_session.h"
#include "room/session/me_audio_stat.h"
#include "room/transport/room_svr_info.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/audio_logic_stub_test_util.h"
#include "runtime/sdk/av_context_parameters.h"
#include "sdk/av_room_context.h"
#include "sdk/av_room_event_data.h"
#include "sdk/avg_session_sink_adapter_mgr.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av::testing {

inline void PollMain() {
    MainThreadHelp::GetInstance()->Poll();
}

// Nothing here runs by itself: timers never fire and ability changes never complete until the test
// calls the stored callback.
class FakeRoomLogic : public IAVGRoomLogic {
public:
    uint32_t GetRoomID() override { return roomId; }
    // Answers true even for a null out, which is then left alone.
    bool GetServerInfo(tagRoomSvrInfo* out) override {
        if (out) *out = server;
        return true;
    }
    EAVGROOM_STATE GetRoomState() override { return state; }
    bool SetFetchAllUserInfoTimer(uint32_t intervalMs, uint32_t maxTimeOut) override {
        fetchTimers.push_back({intervalMs, maxTimeOut});
        return true;
    }
    // The call is recorded and its callback stored even when acceptAbility is false, so a stored
    // callback does not show that the change was accepted.
    bool ChangeAVAbility(tagAVGAbilityOption*, int roomType, IAVGChangeAVAbilityCallback* callback) override {
        abilityRoomTypes.push_back(roomType);
        abilityCallback = callback;
        return acceptAbility;
    }
    uint8_t GetAccType() override { return accType; }

    uint32_t roomId = 0;
    tagRoomSvrInfo server;
    // Moved by FakeSession::Request() and Answer(); a test may also set it directly to place the
    // room in a given state.
    EAVGROOM_STATE state = EAVGROOM_STATE_NONE;
    uint8_t accType = 0;
    bool acceptAbility = true;
    std::vector<std::pair<uint32_t, uint32_t>> fetchTimers;
    std::vector<int> abilityRoomTypes;
    // Holds only the latest callback; a second ChangeAVAbility() replaces the one before it.
    AVScopePtr<IAVGChangeAVAbilityCallback> abilityCallback;
};

class FakeAudioLogic : public AudioLogicStub {
public:
    void SetCheckTimer(uint32_t intervalMs, uint32_t threshold) override {
        checkTimers.push_back({intervalMs, threshold});
    }
    // Copies the whole record as raw bytes, so out must not be null and must point to a full
    // tagMEAudioStatDef. The second argument makes no difference.
    bool GetStat(tagMEAudioStatDef* out, bool) override {
        std::memcpy(static_cast<void*>(out), &stat, sizeof stat);
        return true;
    }
    void InitAudEngine() override { ++initCount; }
    bool IsRecStreamEnabled() override { return recStream; }

    std::vector<std::pair<uint32_t, uint32_t>> checkTimers;
    tagMEAudioStatDef stat;
    int initCount = 0;
    bool recStream = false;
};

// Accepted requests stay open until the test calls Answer(), which lets it inspect the state
// between request and reply.
class FakeSession : public IAVGSession {
public:
    // Servers and key are copied, so a record stays valid after the caller's arrays are gone.
    struct RequestCall {
        std::vector<tagRoomSvrInfo> servers;
        std::string key;
        int flag;
        AVScopePtr<IAVGRoomRequestCallback> callback;
    };

    // Both logics exist from the start. A test may clear either pointer to make its getters answer
    // false, but Answer() needs logic for a successful reply.
    FakeSession() {
        logic.Attach(new FakeRoomLogic);
        audio.Attach(new FakeAudioLogic);
    }

    // Records the call before deciding, so refused requests are counted in requests as well.
    bool Request(uint32_t, const tagRoomSvrInfo* servers, uint32_t count, tagAVGAbilityOption*,
                 const uint8_t* sig, uint32_t sigLen, IAVGRoomRequestCallback* callback, int flag) override {
        requests.push_back({std::vector<tagRoomSvrInfo>(servers, servers + count),
                            std::string(reinterpret_cast<const char*>(sig), sigLen), flag, callback});
        // Only an accepted request moves the room to requesting; a refused one leaves the state as
        // it was.
        if (acceptRequest && logic) logic->state = EAVGROOM_STATE_REQUESTING;
        return acceptRequest;
    }
    void Open() override { ++opens; }
    void Close(int reason, IAVGRoomQuitCallback*) override { closes.push_back(reason); }
    bool GetRoomLogic(IAVGRoomLogic** out) override { return Hand(logic.get(), out); }
    bool GetAudioLogic(IAVGAudioLogic** out) override { return Hand(audio.get(), out); }
    bool QueryAudioLogic(IAVGAudioLogic** out) override { return Hand(audio.get(), out); }
    // Records the new server list and accepts it, without touching the room state or the requests
    // list.
    bool AVRoomIPRedirect(uint32_t, const tagRoomSvrInfo* servers, uint32_t count, tagAVGAbilityOption*,
                          const uint8_t*, uint32_t) override {
        redirects.emplace_back(servers, servers + count);
        return true;
    }
    void SetRoomType(int t) override { roomType = t; }
    int GetRoomType() override { return roomType; }
    void SetRecvMixStreamCount(int n) override { recvMix = n; }
    int GetRecvMixStreamCount() override { return recvMix; }
    void SetSpeakerStreamType(int n) override { speakerType = n; }
    int GetSpeakerStreamType() override { return speakerType; }
    void SetWWisePluginMode(int n) override { wwise = n; }
    int GetWWisePluginMode() override { return wwise; }
    void SetDefaultAudienceAudioCategory(int n) override { audience = n; }
    bool SetaudioStreamsNum(uint32_t n) override {
        // The first call reports a change whatever the number. Setting 0, 0, 4 on a new session
        // answers true, false, true, although streams already starts at 0.
        const bool changed = first || n != streams;
        first = false;
        streams = n;
        return changed;
    }
    uint32_t GetaudioStreamsNumber() override { return streams; }
    int InitSpatializer(bool, const std::string& path) override {
        spatializer = path;
        return 0;
    }
    bool SetUDTParam(const tagSpeciUDTParam* p) override {
        // Counts only calls that carry parameters; a null pointer is accepted but not counted.
        udtParams += p ? 1 : 0;
        return true;
    }
    // What the room does not use answers 0 / false.
    int GetLornScene() override { return 3; }
    // Room type 3 gives role 5, type 2 gives role 2 and anything else gives role 1; the second
    // argument is ignored.
    int GetLornRoleTypeFromRoomType(int type, int) override { return type == 3 ? 5 : type == 2 ? 2 : 1; }
    bool FillAbilityOption(tagAVGAbilityOption*) override { return false; }
    // The two category getters answer different numbers, so a test can tell which of them the code
    // under test used.
    int GetAudioCategory() override { return 7; }
    int GetRealAudioCategory() override { return 8; }
    bool SetallUserNum(uint32_t) override { return false; }
    bool SetaccUserNum(uint32_t) override { return false; }
    bool SetproxyUserNum(uint32_t) override { return false; }
    uint32_t GetallUserNum() override { return 0; }
    uint32_t GetaccUserNum() override { return 0; }
    uint32_t GetproxyUserNum() override { return 0; }
    bool IsRoomRedirecting() override { return false; }
    bool QuitRoomBeforeRoomSwitch() override { return false; }
    bool ResetInterceptReceiveDataState() override { return true; }
    bool RoomSwitch(uint32_t, const tagRoomSvrInfo*, uint32_t, tagAVGAbilityOption*, const uint8_t*,
                    uint32_t) override {
        return false;
    }
    bool IsRoomSwitching() override { return false; }
    int GetLornRoleType() override { return 1; }
    void AVGQuality_SetAudioStat() override {}
    int SendCustomData(const uint8_t*, int, int) override { return 1201; }
    void resetCustomSeqCache(uint64_t) override {}
    int StopSendCustomData() override { return 1201; }

    // Answers the last enter request as the session would, on the calling thread.
    void Answer(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply, uint32_t roomId, int roomType) {
        // The state is set before the callback runs, so code inside the callback already sees a
        // connected room. Entering needs both a successful result and a reply that is absent or
        // carries dwResult 0; otherwise the state stays as it was.
        if (result == EAVGCALLBACK_SUCC && (!reply || reply->dwResult == 0))
            logic->state = EAVGROOM_STATE_ENTERED;
        // Needs at least one earlier Request(). The local pointer holds the callback itself,
        // because a new Request() made from inside it can grow the vector and move its elements.
        AVScopePtr<IAVGRoomRequestCallback> cb = requests.back().callback;
        cb->OnCallback(cb.get(), result, reply, roomId, false, 0, roomType);
    }

    AVScopePtr<FakeRoomLogic> logic;
    AVScopePtr<FakeAudioLogic> audio;
    bool acceptRequest = true;
    std::vector<RequestCall> requests;
    std::vector<int> closes;
    std::vector<std::vector<tagRoomSvrInfo>> redirects;
    int opens = 0;
    int udtParams = 0;
    int roomType = -1, recvMix = 0, speakerType = 0, wwise = -1, audience = 0;
    bool first = true;
    uint32_t streams = 0;
    std::string spatializer;

private:
    // Shared by the logic getters. The reference added here belongs to the caller, who must
    // release it. A null object answers false and leaves *out unwritten.
    template <class T, class I>
    static bool Hand(T* object, I** out) {
        if (!object) return false;
        object->AddRef();
        *out = object;
        return true;
    }
};

// The context as the room sees it: the room state, the session sinks, the role abilities and the
// base services' state queries over one session.
class FakeRoomContext : public AVRoomContext, public AVCoreContextQuery {
public:
    // Registers the object both as the room context and as the core context query, so code
    // reaching either one lands here.
    FakeRoomContext() {
        AVRoomContext::SetInstance(this);
        util::SetAVCoreContext(this);
        fanOut.Attach(new CAVGSessionSinkAdapterMgr);
    }
    // Clears both registrations without looking at which instance holds them, so a second context
    // must not be alive at this point.
    ~FakeRoomContext() override {
        AVRoomContext::SetInstance(nullptr);
        util::SetAVCoreContext(nullptr);
    }
    int GetRoomState() override { return roomState; }
    void SetRoomState(int state) override { roomState = state; }
    void AddSessionSink(IAVGSessionSink* sink) override { fanOut->AddSink(sink); }
    void RemoveSessionSink(IAVGSessionSink* sink) override { fanOut->RemoveSink(sink); }
    void FillAVAbility(int roomType) override { filled.push_back(roomType); }
    int GetState() override { return 2; }
    bool IsCurrentRoomInited() override { return true; }
    // A test gets true only with a session, both of its logics and an entered state; the null
    // checks come first because session starts empty.
    bool IsRoomLogicConnected() override {
        return session && session->logic && session->audio && session->logic->state == EAVGROOM_STATE_ENTERED;
    }

    int roomState = 1;
    // Room types passed to FillAVAbility(), in call order; no ability is really filled.
    std::vector<int> filled;
    AVScopePtr<FakeSession> session;
    AVScopePtr<CAVGSessionSinkAdapterMgr> fanOut;
};

// Context parameters from a map; registered while it lives.
class FakeContextParameters : public AVContextParameters {
public:
    FakeContextParameters() { AVContextParameters::SetInstance(this); }
    ~FakeContextParameters() override { AVContextParameters::SetInstance(nullptr); }
    std::string GetParameter(const std::string& key) override { return Find(current, key); }
    std::string GetParameterStorage(const std::string& key) override { return Find(stored, key); }

    std::map<std::string, std::string> current, stored;

private:
    // A missing key and a key stored with an empty value look the same to the caller. The two maps
    // are searched separately, with no fallback from one to the other.
    static std::string Find(const std::map<std::string, std::string>& m, const std::string& key) {
        auto it = m.find(key);
        return it == m.end() ? std::string() : it->second;
    }
};

// Stands in for the exchange with the application server: the test answers by calling the stored
// enter or redirect callback itself.
class FakeAppLogic : public AVMultiAppLogic {
public:
    bool EnterRoom(multi::app::EnterRoomCallback* callback) override {
        // Stored before the answer is chosen, so the callback is present even when acceptEnter is
        // false.
        enterCallback = callback;
        ++enters;
        return acceptEnter;
    }
    bool SwitchRoom(tag_bi_buf&, const std::string&, bool, multi::app::EnterRoomCallback*) override {
        return false;
    }
    bool Redirect(tag_bi_buf& ticket, multi::app::EnterRoomCallback* callback) override {
        // Copied by length, so the record keeps zero bytes inside the ticket and outlives the
        // caller's buffer.
        redirectTickets.emplace_back(reinterpret_cast<const char*>(ticket.data), ticket.size);
        redirectCallback = callback;
        return true;
    }
    bool ChangeAuthority(uint64_t, const tag_bi_buf&, ChangeAuthorityCallback*) override { return false; }

    bool acceptEnter = true;
    int enters = 0;
    AVScopePtr<multi::app::EnterRoomCallback> enterCallback;
    std::vector<std::string> redirectTickets;
    AVScopePtr<multi::app::EnterRoomCallback> redirectCallback;
};

// Records every delegate call as a line; event data of the known events is copied.
class RecordingRoomDelegate : public IAVCoreRoomMultiDelegate {
public:
    void OnEnterRoomComplete(int32_t code, const std::string& text) override {
        // An empty text leaves a trailing space: code 0 without text is recorded as "enter 0 ".
        Add("enter " + std::to_string(code) + " " + text);
    }
    void OnExitRoomComplete() override { Add("exit"); }
    void OnRoomDisconnect(int32_t code, const std::string& text) override {
        Add("disconnect " + std::to_string(code) + " " + text);
    }
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids) override {
        std::string line = "endpoints " + std::to_string(eventId);
        // Event 2 with ids "a" and "b" becomes "endpoints 2 a b"; no ids leaves just the number.
        for (auto& id : ids) line += " " + id;
        Add(line);
    }
    void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started) override {
        Add("device " + std::to_string(kind) + " " + device + (started ? " on" : " off"));
    }
    void OnRoomEvent(int32_t event, int32_t sub, void* data) override {
        // Line and data are pushed under one lock, so the same index finds both even when calls
        // arrive from several threads.
        std::lock_guard<std::mutex> guard(m_lock);
        lines.push_back("event " + std::to_string(event) + " " + std::to_string(sub));
        const size_t n = RoomEventData::SizeOf(event);
        // The bytes are copied because the pointer is not kept past the call. Null data gives an
        // empty range, and so an empty entry.
        eventData.emplace_back(static_cast<const uint8_t*>(data), data ? static_cast<const uint8_t*>(data) + n
                                                                       : static_cast<const uint8_t*>(data));
    }
    void OnDisableAudioIssue() override { Add("audio issue"); }

    // Both vectors are emptied together, otherwise their indexes would no longer match.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        lines.clear();
        eventData.clear();
    }
    // Returns a copy, so the caller can walk it while further calls are being recorded.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return lines;
    }
    // Takes the index of the line in Lines(). An index past the end, or an entry with fewer bytes
    // than T, gives a value-initialised T, so a zero result may also mean that there was no data.
    template <class T>
    T Data(size_t index) {
        std::lock_guard<std::mutex> guard(m_lock);
        T out{};
        if (index < eventData.size() && eventData[index].size() >= sizeof(T))
            std::memcpy(static_cast<void*>(&out), eventData[index].data(), sizeof(T));
        return out;
    }

    std::mutex m_lock;
    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> eventData;

private:
    void Add(std::string line) {
        std::lock_guard<std::mutex> guard(m_lock);
        lines.push_back(std::move(line));
        // The empty entry keeps the indexes level: after "exit" at 0 and "event 1000 0" at 1, the
        // event's data is at 1.
        eventData.emplace_back();
    }
};

}  // namespace korvane::av::testing
