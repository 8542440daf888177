#pragma once
// The enter-room command's body codec (0x109 / 0x10A): the request record becomes a
// CreateRoomAndInReq, the answer's CreateRoomAndInRes fills the reply record and feeds the quality
// statistics. The job that sends it belongs to the room logic.
#include <cstdint>
#include <memory>

#include "room/protocol/ability_option.h"
#include "room/protocol/pb_cmd_job_t.h"
#include "room/protocol/pb_room_cmds.h"

namespace korvane::av::Cs0x109_0x10A {

struct tagDataSend : tagPBSendBase<0x109, 0x10A> {
    CScopePtr<tagAVGAbilityOption> pAbilityOption;
    int32_t nScene = 0;  // -1: none (field 6 left out)
    int64_t llTeamID = 0;
    uint32_t dwGameAudioMode = 0;
    uint32_t dwRoomType = 0;
};

struct tagDataReply : tagPBReplyBase<0x10A> {
    uint32_t dwValue1 = 0;
    uint32_t dwRoomID = 0;
    uint32_t dwRoomExtID = 0;                                // extra room value
    uint32_t dwRoomSubID = 0;                                // second room id
    uint32_t dwExisted = 0;                                  // 0: the room was newly created
    std::unique_ptr<tagAbilityOptionRes> pAbilityOptionRes;  // null when absent
    uint32_t dwRoomFlag = 0;
    uint32_t dwSvrValue = 0;
    uint32_t dwRoomType = 0;  // assigned room type, 0 when the answer has none
};

class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    // Fields 1 (ability option), 8, 9, 12 always; 6 unless the scene is -1.
    bool CodePBBuffer(CBIBuffer& out) override;
    // Needs container field 1; an ability answer that does not convert fails the decode, after the
    // quality statistics were fed.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};

}  // namespace korvane::av::Cs0x109_0x10A
