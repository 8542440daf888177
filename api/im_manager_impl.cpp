/*
 * Exchanges room-administration requests and answers as JSON over the room's member-to-member
 * data. Request checks the receiver, the room and the policy; sendRoomOperatorBOOL then builds the
 * message, notes a request to a single member in m_pending under its UUID and hands the text to
 * the host. Incoming data passes the checks in OnRecC2CMessage and handleTextMessage before it
 * reaches m_poll, which also receives locally made answers for failed sends and timeouts.
 * EnterGroup has to come first, as it records the identifier used as sender and for matching
 * receivers.
 */
#include "api/im_manager_impl.h"

#include <json/writer.h>

#include <charconv>

#include "api/av_error_codes.h"
#include "ptt/ptt_util.h"
#include "runtime/sdk/av_timer.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;
constexpr uint32_t kSweepIntervalMs = 1000;

// The member id a receiver identifier text names (0 when it is not a decimal number).
uint64_t ToMemberId(const std::string& text) {
    uint64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text has to be digits that fit 64 bits: "42" gives 42, while "42a", an empty text
    // or an overflowing number gives 0.
    return ec == std::errc() && end == text.data() + text.size() ? id : 0;
}

std::string WriteCompact(const Json::Value& message) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, message);
}

}  // namespace

// The once-a-second sweep: a worker-task timer whose ticks hop to the main thread, where they reach
// the manager while it lives.
class IMManagerImpl::SweepTimer {
public:
    explicit SweepTimer(IMManagerImpl& manager) : m_alive(std::make_shared<IMManagerImpl*>(&manager)) {}
    // Ticks share the box that holds the manager's address. Emptying it lets a tick still queued
    // on the main thread find null instead of a destroyed manager.
    ~SweepTimer() {
        Stop();
        *m_alive = nullptr;
    }
    void Start() {
        // Entering another room without leaving the first calls Start again; the running timer is
        // then kept.
        if (m_timer) return;
        AVScopePtr<CAVTimerCallBackOnMainThread> onMain;
        onMain.Attach(new CAVTimerCallBackOnMainThread);
        AVScopePtr<Tick> tick;
        tick.Attach(new Tick(m_alive));
        onMain->SetSink(tick.get());
        // Held in a member so that the sink outlives this function while the timer can still fire.
        m_tick = tick;
        if (CreateAVTimer(m_timer, onMain.get())) m_timer->Start(kSweepIntervalMs, false);
    }
    void Stop() {
        // Stops the timer before letting go of the sink its ticks are sent to. Without a timer
        // this does nothing harmful, so Stop may be repeated.
        if (m_timer) m_timer->Stop();
        m_timer = AVScopePtr<AVTimer>();
        m_tick = AVScopePtr<Tick>();
    }

private:
    class Tick : public AVTimerCallBack {
    public:
        explicit Tick(std::shared_ptr<IMManagerImpl*> alive) : m_alive(std::move(alive)) {}
        // Main thread: the manager's handler sweeps.
        void OnTimer(AVTimerCallBack*) override {
            if (*m_alive) (*m_alive)->PollCallBack().CleanTimeoutCacheOnMainThread();
        }

    private:
        std::shared_ptr<IMManagerImpl*> m_alive;
    };
    std::shared_ptr<IMManagerImpl*> m_alive;  // read and cleared on the main thread only
    AVScopePtr<AVTimer> m_timer;
    AVScopePtr<Tick> m_tick;
};

// The host is kept by reference and must outlive the manager. With sweepTimer false, m_timer stays
// null and no periodic sweep is started from here.
IMManagerImpl::IMManagerImpl(IMManagerHost& host, RoomAdminPolicy policy, bool sweepTimer)
    : m_host(host),
      m_policy(std::move(policy)),
      m_poll(std::make_unique<IMManagerPollCallBack>(*this)),
      m_timer(sweepTimer ? std::make_unique<SweepTimer>(*this) : nullptr) {}

// Defined after SweepTimer is complete, which deleting it through a unique_ptr requires.
IMManagerImpl::~IMManagerImpl() = default;

int IMManagerImpl::EnterGroup(const std::string& roomId) {
    if (!util::IsOnMainThreadNow()) {
        VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "not on the main thread");
        return AV_ERR_NOT_ON_MAIN_THREAD;
    }
    // Requests still open from an earlier room are dropped here without an answer.
    m_pending.clear();
    VYX_LOGI(kTag, "roomID:%s", roomId.c_str());
    m_poll->ClearTimeStamps();
    m_selfIdentifier = m_host.SelfIdentifier();
    if (m_timer) m_timer->Start();
    return AV_OK;
}

// Only the sweep ends; open requests stay in m_pending until the next EnterGroup clears them.
void IMManagerImpl::QuiteGroup() {
    if (m_timer) m_timer->Stop();
}

int IMManagerImpl::Request(int operateType, const char* receiver, bool value) {
    if (!receiver) return AV_ERR_INVALID_ARGUMENT;
    const std::string to = receiver;
    if (to == m_host.SelfIdentifier()) {
        VYX_LOGE(kTag, "can not send Room Manager message to self");
        VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "CAN NOT SEND ROOM MANAGER MESSAGE TO SELF");
        return AV_ERR_INVALID_ARGUMENT;
    }
    if (!m_host.IsRoomEntered()) return AV_ERR_ROOM_NOT_EXIST;
    // Indexed by operateType and read only for the kinds tested below; the null entries keep the
    // places of other types.
    static const char* const kNames[] = {"EnableAudioCaptureDevice", nullptr, "EnableAudioSend", nullptr,
                                         "EnableMic"};
    // Switching these on for everyone at once is refused, while switching them off is allowed:
    // kMic to kAll with false goes on to the administrator check.
    if ((operateType == kCaptureDevice || operateType == kAudioSend || operateType == kMic) && to == kAll &&
        value) {
        VYX_LOGE(kTag, "%s:%s receiverID:%s is forbidded", kNames[operateType], value ? "true" : "false",
                 receiver);
        return AV_ERR_INVALID_ARGUMENT;
    }
    // Comes after the other checks, so a non-administrator who is in no room gets
    // AV_ERR_ROOM_NOT_EXIST and not kNotAdministrator.
    if (!m_policy.isAdministrator) {
        VYX_LOGE(kTag, "room manager request type %d refused: this member is not an administrator",
                 operateType);
        return kNotAdministrator;
    }
    return sendRoomOperatorBOOL(operateType, to, value, "", false, 0);
}

int IMManagerImpl::sendRoomOperatorBOOL(int operateType, const std::string& receiver, bool value,
                                        const std::string& uuid, bool isAck, int result) {
    if (!util::IsOnMainThreadNow()) return AV_ERR_NOT_ON_MAIN_THREAD;
    Json::Value message(Json::objectValue);
    message["OperateType"] = operateType;
    message["SenderID"] = m_selfIdentifier;
    message["ReceiverID"] = receiver;
    message["OperateValue"] = value;
    message["VoiceRoomID"] = m_serverRoomId;
    message["Result"] = result;
    message["isACK"] = isAck;
    // An answer keeps the UUID of its request, which is how the requester finds the entry in
    // m_pending; a new request gets a fresh one.
    std::string id = uuid;
    if (!isAck) {
        char text[40] = {};
        vyx::ptt::PTTUtil::GenerateUUID(text, sizeof text);
        id = text;
    }
    message["UUID"] = id;
    const bool toAll = receiver == kAll;
    // Stored before sending, so the entry exists by the time any answer arrives, including the
    // local one for a failed send. Answers and requests to everyone are not tracked.
    if (!isAck && !toAll) m_pending[id] = TaskInfo{message, m_host.NowMs()};

    const std::string text = WriteCompact(message);
    // A receiver of "42" becomes the list {42} with flag 1; kAll becomes {0} with flag 2, where
    // the flag does the addressing.
    const std::list<uint64_t> receivers{toAll ? 0 : ToMemberId(receiver)};
    const int sent = m_host.SendC2CData(1, toAll ? 2 : 1, receivers, text);
    if (sent != 0) {
        // The request did not leave: answer it locally with the room's code.
        Json::Value answer = message;
        answer["isACK"] = true;
        answer["Result"] = sent;
        m_poll->handleRoomOperator(answer);
    }
    VYX_LOGI(kTag, "sendTextMessage result:%d :content %s receiver: %s  type %d isACK:%s", sent, text.c_str(),
             receiver.c_str(), operateType, isAck ? "true" : "false");
    // Returned after a failed send as well, because that failure has already been delivered as an
    // answer with the room's code in Result.
    return AV_OK;
}

void IMManagerImpl::OnRecC2CMessage(const VYX_C2CDATA& record, const Json::Value& json) {
    const uint64_t self = m_host.SelfUin();
    if (record.u64SrcUin == self) {
        VYX_LOGI(kTag, "message is from myself");
        return;
    }
    // Flag 2 addresses everyone, and flag 1 needs this member's id in the list; a record with
    // another flag is ignored.
    bool forMe = record.dwFlag == 2;
    if (record.dwFlag == 1)
        for (uint64_t id : record.listDstUin) forMe = forMe || id == self;
    if (!forMe) {
        VYX_LOGI(kTag, "message is not send to me");
        return;
    }
    handleTextMessage(json, std::to_string(record.u64SrcUin), record.u64SvrTimestamp);
}

void IMManagerImpl::handleTextMessage(Json::Value message, const std::string& sender, uint64_t timeStamp) {
    if (!message.isObject()) return;
    message["TimeStamp"] = Json::UInt64(timeStamp);
    std::string senderId, receiverId;
    ReadJson(message, "SenderID", senderId);
    ReadJson(message, "ReceiverID", receiverId);
    // SenderID is what the sender wrote, whereas sender is the decimal form of the id in the data
    // record. Data from member 42 must therefore say "42", which means identifiers have to be the
    // decimal member ids.
    if (senderId != sender) {
        VYX_LOGE(kTag, "sender check failed IMSender:%s  VYXSender:%s", senderId.c_str(), sender.c_str());
        return;
    }
    if (receiverId != m_selfIdentifier && receiverId != kAll) {
        VYX_LOGE(kTag, "sender receiver failed _ReceiverID %s ,_selfIdentifier %s", receiverId.c_str(),
                 m_selfIdentifier.c_str());
        return;
    }
    uint32_t roomId = 0;
    // A message without a readable room id is dropped just like one for a different room.
    if (!ReadJson(message, "VoiceRoomID", roomId) || roomId != m_serverRoomId) {
        VYX_LOGE(kTag, "room id check failed _VoiceRoomID:%u  _roomIDForServer:%u", roomId, m_serverRoomId);
        return;
    }
    bool isAck = false;
    // If member 7 answers member 5, the message arrives with sender 7 and receiver 5 and is passed
    // on with sender 5 and receiver 7, as in the original request.
    if (ReadJson(message, "isACK", isAck) && isAck) {
        // An answer reads like the request it answers.
        message["SenderID"] = receiverId;
        message["ReceiverID"] = sender;
    }
    m_poll->handleRoomOperator(message);
}

// Consumes the entry, so a UUID is accepted once: a repeated answer, or one arriving after
// EnterGroup has cleared the map, gives false.
bool IMManagerImpl::CheckRookieStatus(const std::string& uuid) {
    const auto it = m_pending.find(uuid);
    if (it == m_pending.end()) return false;
    VYX_LOGI(kTag, "message UUID :%s is available", uuid.c_str());
    m_pending.erase(it);
    return true;
}

void IMManagerImpl::CheckTimeOutRookie() {
    const uint64_t now = m_host.NowMs();
    for (auto& [uuid, task] : m_pending) {
        // The first test guards the unsigned subtraction: if the clock steps back from 1000 to
        // 900, the difference would wrap to a huge value and expire the request at once. A wait of
        // exactly kRequestTimeoutMs has not yet expired.
        if (now <= task.sentMs || now - task.sentMs <= kRequestTimeoutMs) continue;
        if (task.message["isACK"].asBool()) continue;  // its answer is already on the way
        // Changes the stored entry itself, so the next pass sees isACK and does not report the
        // same timeout twice. The loop does not erase the entry.
        task.message["isACK"] = true;
        task.message["Result"] = AV_ERR_TIMEOUT;
        m_poll->handleRoomOperator(task.message);
    }
}

}  // namespace korvane::av
