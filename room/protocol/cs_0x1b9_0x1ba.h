#pragma once
// Change ability (0x1B9 / 0x1BA): sends the client's ability option and installs the transport skip
// tables of the server's answer.
#include <deque>
#include <memory>
#include <mutex>

#include "room/protocol/ability_option.h"
#include "room/protocol/pb_cmd_job_t.h"
#include "room/protocol/pb_room_cmds.h"

namespace korvane::av {

class IAVGChangeAVAbilityCallback : public AVObject {
public:
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) = 0;
};

// The base of the change-ability job: declares its entry.
class CChangeAVAbilityHandler : public AVObject {
public:
    // Sends option (not copied; the record keeps a reference); false for a null option or a refused send.
    virtual bool ChangeAVAbility(tagAVGAbilityOption* option, IAVGChangeAVAbilityCallback* callback) = 0;
};

namespace Cs0x1B9_0x1BA {

struct tagDataSend : tagPBSendBase<0x1B9, 0x1BA> {
    CScopePtr<tagAVGAbilityOption> pAbilityOption;
};
struct tagDataReply : tagPBReplyBase<0x1BA> {
    std::unique_ptr<tagAbilityOptionRes> pAbilityOptionRes;  // null when the answer carries none
};

class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    // Fails when the option is missing or does not convert.
    bool CodePBBuffer(CBIBuffer& out) override;
    // The ability answer, when present, must convert.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};

class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGChangeAVAbilityCallback,
                                    CChangeAVAbilityHandler> {
public:
    // A change asked for while another is outstanding waits for that one's result and is sent then:
    // the changes reach the server one at a time, in the order they were asked for.
    bool ChangeAVAbility(tagAVGAbilityOption* option, IAVGChangeAVAbilityCallback* callback) override;
    // Changes waiting behind the outstanding one.
    size_t QueuedCount();

protected:
    // The framework's rule; on success hands the answer's skip tables to the transport parameters.
    void HandleReplyData(EAVGCALLBACK_RESULT& result, tagDataSend* send, tagDataReply* reply) override;
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;

private:
    struct Queued {
        CScopePtr<tagAVGAbilityOption> option;
        AVScopePtr<IAVGChangeAVAbilityCallback> callback;
    };
    bool Send(tagAVGAbilityOption* option, IAVGChangeAVAbilityCallback* callback);
    // Sends the oldest waiting change; one whose send fails gets a failure and the next is tried.
    void SendNextQueued();

    std::mutex m_queueLock;
    std::deque<Queued> m_queued;
};

}  // namespace Cs0x1B9_0x1BA
}  // namespace korvane::av
