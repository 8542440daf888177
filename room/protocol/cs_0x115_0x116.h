#pragma once
// The hello (0x115 / 0x116): the keep-alive of the room connection and the client's report of the
// period, sent once per period with a single try; the job is re-sendable, so a hello goes out even while
// the previous one is unanswered.
#include <cstdint>
#include <vector>

#include "room/protocol/hello_info.h"
#include "room/protocol/pb_cmd_job_t.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/protocol/report_control_records.h"

namespace korvane::av {

namespace Cs0x115_0x116 {

// The period's report; the field numbers of the hello message are noted.
struct tagDataSend : tagPBSendBase<0x115, 0x116, 1, 2000> {
    uint32_t dwTimeBegin = 0;   // 1, wall-clock s
    uint32_t dwUTimeBegin = 0;  // 2, ms tick
    uint32_t dwTimeEnd = 0;     // 3, wall-clock s
    uint32_t dwUTimeEnd = 0;    // 4, ms tick
    uint32_t dwExpectPkg = 0;   // 6
    uint32_t dwRecvPkg = 0;     // 5
    uint32_t dwRecvBytes = 0;   // 7
    uint32_t dwRTT = 0;         // 8 and the compact statistics' round-trip time, ms
    uint32_t dwValue11 = 0;     // 11
    uint32_t dwValue14 = 0;     // 14
    uint16_t wExeCpuRate = 0;   // 15, 1/10000
    uint16_t wSysCpuRate = 0;   // 16, 1/10000
    uint8_t cFlag = 0;          // 13
    uint16_t wAvgLossGap = 0;   // 12
    uint32_t dwValue18 = 0, dwValue19 = 0, dwValue20 = 0, dwValue21 = 0, dwValue22 = 0, dwValue23 = 0;
    tagAudioReportState audioReport;      // 26
    uint32_t dwAudioExpect = 0;           // compact statistics
    uint32_t dwAudioRecved = 0;           // compact statistics
    tagVideoReportState videoReport;      // 27
    uint32_t dwAudioBandwidth = 0;        // 28
    uint32_t dwAudioBandwidthStatus = 0;  // 40
    uint32_t dwByteCount = 0;             // 29 as (bytes x 8) / 2000
    uint32_t dwValue30 = 0;               // 30
};

struct tagDataReply : tagPBReplyBase<0x116> {
    uint16_t wValue1 = 0;
    tag_bi_buf bufRoomSig;  // a new room signature, empty when the answer has none
    uint16_t wValue3 = 0;
    std::vector<tagReportRes> vecReportRes;  // one empty record per element of field 4
    uint32_t dwSvrValue = 0;
    uint32_t dwRoomType = 0;
    uint32_t dwAllUserNum = 0, dwAccUserNum = 0, dwProxyUserNum = 0;
};

}  // namespace Cs0x115_0x116

using tagHelloSend = Cs0x115_0x116::tagDataSend;
using tagHelloReply = Cs0x115_0x116::tagDataReply;

class IHelloCallback : public AVObject {
public:
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagHelloSend* send, tagHelloReply* reply) = 0;
};

// The hello job's outward operations.
class IHelloJob : public AVObject {
public:
    // Keeps info (calls its Init) and makes the job re-sendable; false for null.
    virtual bool Init(CHelloInfo* info) = 0;
    // A new send record (1 try, 2000 ms) in *out, owned by the caller; false for a null out.
    virtual bool CreateSendData(tagHelloSend** out) = 0;
    // Sends send (not safe) and keeps callback on success; in every case starts the next period with
    // the record's end times. False for a null send or a refused send.
    virtual bool Hello(tagHelloSend* send, IHelloCallback* callback) = 0;
};

namespace Cs0x115_0x116 {

class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    // Every listed field is written; out-of-range values are only logged. A non-empty request is
    // appended to the two-second report.
    bool CodePBBuffer(CBIBuffer& out) override;
    // Needs container field 3; feeds the server value to the quality statistics and appends the answer,
    // without its room signature, to the two-second report.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};

class CCsCmdJob : public CAVGCsCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IHelloCallback, IHelloJob> {
public:
    bool Init(CHelloInfo* info) override;
    bool CreateSendData(tagHelloSend** out) override;
    bool Hello(tagHelloSend* send, IHelloCallback* callback) override;

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;

private:
    AVScopePtr<CHelloInfo> m_pHelloInfo;
};

}  // namespace Cs0x115_0x116
}  // namespace korvane::av
