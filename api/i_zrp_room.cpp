/*
 * Forwards room calls to the AVRoomProxy that the context proxy hands out, converting between this
 * interface's vectors and the pointers, lengths or std::list the proxy takes. ChangeRoomType also
 * builds a completion object, keeps it in the room and lets it raise event 21 when the proxy
 * reports back. The audio-route getters fill the caller's lists only after the proxy has returned
 * 0.
 */
#include "vyx/i_zrp_room.h"

#include <cstdio>
#include <list>

#include "api/av_context_proxy.h"
#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_ref_count.h"
#include "sdk/av_core_context.h"
#include "vyx/i_zrp_context.h"

using korvane::av::AVCallback;
using korvane::av::AVContextProxy;
using korvane::av::AVRoomProxy;

namespace {

AVRoomProxy* Facade() {
    return AVContextProxy::CreateInstance()->GetRoom();
}

// Pushing to the front turns the order round: {"a","b","c"} becomes c, b, a. An empty vector gives
// an empty list.
std::list<std::string> Reversed(const std::vector<std::string>& items) {
    std::list<std::string> out;
    for (const std::string& item : items) out.push_front(item);
    return out;
}

// The completion of one ChangeRoomType: event 21 with the type that call asked for.
class RoomTypeCompletion : public AVCallback {
public:
    // Borrows the context as a raw pointer, so the context must outlive this completion.
    RoomTypeCompletion(IZRPContext* context, int roomType) : m_context(context), m_roomType(roomType) {}
    void OnComplete(int code, const std::string& text) override {
        std::fprintf(stderr, "ChangeRoomType:%d,result:%d msg:%s\n", m_roomType, code, text.c_str());
        Json::Value data(Json::objectValue);
        // Filled in for a failed change too, so a listener must look at result before taking this
        // as the room's current type.
        data["new_room_type"] = m_roomType;
        data["sub_event_type"] = 4;
        data["result"] = code;
        data["error_info"] = text;
        m_context->eventNotifyMsg(21, data);
    }

private:
    IZRPContext* m_context;
    int m_roomType;
};

}  // namespace

struct IZRPRoom::Completion {
    AVScopePtr<AVCallback> callback;
};

IZRPRoom::IZRPRoom(IZRPContext* context) : m_context(context) {}

IZRPRoom::~IZRPRoom() = default;

std::string IZRPRoom::GetQualityTips() {
    return Facade()->GetQualityTips();
}

std::string IZRPRoom::GetRoomID() {
    // Called for its effect alone: the context proxy has to exist before the static GetContext is
    // used.
    AVContextProxy::CreateInstance();
    std::string roomId;
    // A failed lookup gives an empty string, with no error code for the caller.
    return AVContextProxy::GetContext()->GetRoomID(roomId) == 0 ? roomId : std::string();
}

int IZRPRoom::ChangeRoomType(int roomType) {
    auto completion = std::make_shared<Completion>();
    completion->callback.Attach(new RoomTypeCompletion(m_context, roomType));
    // Stored before the proxy is called, so the room already holds the callback if the answer
    // comes early. A further ChangeRoomType replaces it and drops the room's hold on the previous
    // one.
    m_roomTypeCompletion = completion;
    return Facade()->ChangeRoomType(roomType, completion->callback.get());
}

int IZRPRoom::GetRoomType() {
    return Facade()->GetRoomType();
}

int IZRPRoom::SendCustomData(const std::vector<uint8_t>& data, int repeatCount) {
    return Facade()->SendCustomData(data.data(), static_cast<int>(data.size()), repeatCount);
}

int IZRPRoom::StopSendCustomData() {
    return Facade()->StopSendCustomData();
}

int IZRPRoom::UpdateAudioRecvRange(int range) {
    return Facade()->UpdateAudioRecvRange(range);
}

// The [3] in the parameters is not enforced by the language, since arrays arrive as pointers;
// callers must supply three elements for each.
int IZRPRoom::UpdateSelfPosition(const int position[3], const float axisForward[3],
                                 const float axisRightward[3], const float axisUpward[3]) {
    return Facade()->UpdateSelfPosition(position, axisForward, axisRightward, axisUpward);
}

int IZRPRoom::StartRoomSharing(const std::string& roomId, const std::string& targetOpenId,
                               const std::vector<uint8_t>& authBuffer) {
    return Facade()->StartRoomSharing(roomId.c_str(), targetOpenId.c_str(), authBuffer.data(),
                                      static_cast<int>(authBuffer.size()));
}

int IZRPRoom::StopRoomSharing() {
    return Facade()->StopRoomSharing();
}

int IZRPRoom::SetServerAudioRoute(int sendType, const std::vector<std::string>& sendList, int recvType,
                                  const std::vector<std::string>& recvList) {
    // Both lists reach the proxy in reverse: a sendList of {"u1","u2"} is passed as u2, u1.
    return Facade()->SetServerAudioRoute(sendType, Reversed(sendList), recvType, Reversed(recvList));
}

int IZRPRoom::GetServerAudioRoute(int* sendType, std::vector<std::string>& sendList, int* recvType,
                                  std::vector<std::string>& recvList) {
    // The answer goes into locals first, so on failure the caller's values and lists keep their
    // old contents.
    int send = 0, recv = 0;
    std::list<std::string> sends, recvs;
    const int ret = Facade()->GetServerAudioRoute(send, sends, recv, recvs);
    if (ret != 0) return ret;
    // Either type pointer may be null when the caller does not want that value; the lists are
    // references and are always replaced on success.
    if (sendType) *sendType = send;
    if (recvType) *recvType = recv;
    sendList.assign(sends.begin(), sends.end());
    recvList.assign(recvs.begin(), recvs.end());
    return ret;
}

int IZRPRoom::GetCurrentSendAudioRoute(std::vector<std::string>& list) {
    int send = 0, recv = 0;
    std::list<std::string> sends, recvs;
    // The 0 returned on failure looks the same as a send type of 0, and the list is left
    // untouched, so clear it beforehand if old entries would mislead.
    if (Facade()->GetServerAudioRoute(send, sends, recv, recvs) != 0) return 0;
    list.assign(sends.begin(), sends.end());
    return send;
}

// Queries the whole route like its send counterpart, but keeps the receiving half; failure again
// gives 0 and an unchanged list.
int IZRPRoom::GetCurrentRecvAudioRoute(std::vector<std::string>& list) {
    int send = 0, recv = 0;
    std::list<std::string> sends, recvs;
    if (Facade()->GetServerAudioRoute(send, sends, recv, recvs) != 0) return 0;
    list.assign(recvs.begin(), recvs.end());
    return recv;
}

int IZRPRoom::SwitchRoom(const std::string& roomId, const std::vector<uint8_t>& authBuffer) {
    return Facade()->SwitchRoom(roomId.c_str(), authBuffer.data(), static_cast<int>(authBuffer.size()));
}

int IZRPRoom::StartChorusWithOpenID(const std::string& openId) {
    return Facade()->StartChorus(openId.c_str());
}

int IZRPRoom::StopChorus() {
    return Facade()->StopChorus();
}

int IZRPRoom::StartChorusVocalAccompaniment(const std::string& openId) {
    return Facade()->StartChorusVocalAccompaniment(openId.c_str());
}

int IZRPRoom::StopChorusVocalAccompaniment() {
    return Facade()->StopChorusVocalAccompainement();
}
