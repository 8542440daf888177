#pragma once
// Custom data to room members (0x199, answered by 0x200): the data goes to the listed members through
// the server; the answer's figures reach the caller as a compact JSON text.
#include <cstdint>
#include <list>
#include <string>

#include "room/protocol/pb_cmd_job_t.h"
#include "room/protocol/pb_room_cmds.h"

namespace korvane::av {

class IAVGC2CDATACallback : public AVObject {
public:
    // json: {"int32_ret":…,"uint32_next_timestamp":…,"uint64_random":…} and a line feed, empty without a
    // reply.
    virtual void OnCallback(int eventId, EAVGCALLBACK_RESULT result, int retCode,
                            const std::string& json) = 0;
    // The event id the owner sets before sending; handed back as OnCallback's first argument.
    void SetEventId(int eventId) { m_nEventId = eventId; }
    int GetEventId() const { return m_nEventId; }

private:
    int m_nEventId = 0;
};

namespace Cs0x199_0x200 {

struct tagDataSend : tagPBSendBase<0x199, 0x200> {
    uint32_t dwFlag = 0;              // the caller's send flag
    std::list<uint64_t> listTargets;  // tiny ids, in the caller's order
    std::string strData;
};
struct tagDataReply : tagPBReplyBase<0x200> {
    int32_t nRet = 0;
    uint32_t dwNextTimestamp = 0;
    uint64_t u64Random = 0;
    uint64_t u64Value4 = 0;
};

class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    // Own id, send time (wall-clock ms) and a random number are added at encoding.
    bool CodePBBuffer(CBIBuffer& out) override;
    // Answer fields 1, 3 and 4 are required.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};

class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGC2CDATACallback> {
public:
    virtual bool SendC2Cdata(int flag, std::list<uint64_t>& targets, const std::string& data,
                             IAVGC2CDATACallback* callback);

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};

// The answer's JSON text as the callback receives it.
std::string ReplyJson(const tagDataReply& reply);

}  // namespace Cs0x199_0x200
}  // namespace korvane::av
