#pragma once
// Fetch all members (0x0B / 0x0C, binary frames): asks the room server for the whole member list
// after the update sequence the member manager last applied.
#include <cstdint>
#include <vector>

#include "room/protocol/avg_cs_cmd_job_t.h"
#include "room/protocol/report_control_records.h"

namespace korvane::av::Cs0x0B_0x0C {

struct tagDataSend : tagCsCmdDataSend {
    tagDataSend() {
        wSendCmd = 0x0B;
        wReplyCmd = 0x0C;
    }
    uint32_t dwSeq = 0;  // update sequence last applied
};

struct tagDataReply : tagCsCmdDataReply {
    tagDataReply() { wReplyCmd = 0x0C; }
    uint32_t dwValue1 = 0;
    uint32_t dwSeq = 0;  // update sequence of the list
    std::vector<tagUserInfo> vecUserInfo;
    uint32_t dwValueLast = 0;
};

// Body: sequence u32 out; first value u32, sequence u32, count u16, count x {id u64, state u8,
// second state u8}, last value u32 in (big-endian). A member list shorter than its count fails.
class CCmdCodec : public CBICmdCodecBase<tagDataSend, tagDataReply> {
protected:
    void SetCodeStruct() override;
    void SetDecodeStruct(tagDataSend* send) override;
};

// The member manager's result interface.
class IFetchCallback : public AVObject {
public:
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagDataReply* reply) = 0;
};

class CCsCmdJob : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IFetchCallback> {
public:
    // Sends the fetch; true when it went to the connection.
    bool FetchAll(uint32_t seq, IFetchCallback* callback);

protected:
    // -1 without a decoded reply; otherwise 0, also when the list lacks the own id (logged).
    void HandleReplyData(EAVGCALLBACK_RESULT& result, tagDataSend* send, tagDataReply* reply) override;
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};

}  // namespace korvane::av::Cs0x0B_0x0C
