#pragma once
// The room logic's handling of protobuf pushes: which pushes are taken, what they are handed to, and
// which are acknowledged. The room logic implements IScPBPushTarget and calls DispatchScPBPush with
// every protobuf frame the connection reports as a push.
#include <cstdint>
#include <list>
#include <string>

#include "room/protocol/avg_cs_processor.h"
#include "room/protocol/report_control_records.h"

namespace korvane::av {

struct tagPBCmdPacket;

// Custom data another member sent (push 0x199).
struct VYX_C2CDATA {
    uint32_t dwFlag = 0;
    uint64_t u64SrcUin = 0;
    std::list<uint64_t> listDstUin;
    uint64_t u64SvrTimestamp = 0;
    uint64_t u64SendTime = 0;  // sender's clock, ms since 1970
    std::string strData;
};

// What the dispatch needs of the room logic.
class IScPBPushTarget {
public:
    virtual ~IScPBPushTarget() = default;
    // The room state; pushes are taken only in state 3 (entered).
    virtual uint32_t GetRoomState() = 0;
    // Whether uin is a current member of the room.
    virtual bool IsRoomMember(uint64_t uin) = 0;
    // The room sink's control push (any record may be null).
    virtual void OnRecvQosPush(tagAudioControl* audio, tagVideoControl* video, tagNetControl* net) = 0;
    // Applies pushed transport parameters.
    virtual void OnReceiveUDTParamPb(tagNetControl* net) = 0;
    // Whether a room sink exists (an address redirect needs one).
    virtual bool HasRoomSink() = 0;
    virtual void OnRecvIpRedirectScPush(const std::string& ip, uint32_t redirectType) = 0;
    virtual void OnC2CDataEvent(int value, int extra, VYX_C2CDATA& data) = 0;
};

// Decodes push, hands it to target and acknowledges it through processor where the push asks for it;
// true when the push was taken. Custom data is taken only from a current member other than ourselves.
bool DispatchScPBPush(tagPBCmdPacket* push, IScPBPushTarget& target, IAVGCsProcessor* processor);

}  // namespace korvane::av
