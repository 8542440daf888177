#pragma once
// The binary server pushes without state of their own: member changes (0x19 / 0x1A, whose handler is
// the member manager), member network states (0x2D / 0x2E) and the kick-out (0x62 / 0x63). Bodies are
// big-endian; every acknowledgement body is one u32 0.
#include <cstdint>
#include <vector>

#include "room/protocol/avg_sc_push_handler_t.h"
#include "room/protocol/avg_user_info.h"
#include "runtime/sdk/bi_cmd_codec_base.h"
#include "room/protocol/cs_cmd_data.h"
#include "room/protocol/report_control_records.h"
#include "runtime/bin/bi_bundle.h"

namespace korvane::av {

// The acknowledgement of the three pushes: one u32, 0.
struct tagZeroPushReply : tagScPushDataReply {
    uint32_t dwZero = 0;
};

namespace Sc0x19_0x1A {

struct tagDataRecv : tagScPushDataRecv {
    uint16_t wCount = 0;
    uint32_t dwSeq = 0;  // update sequence
    std::vector<tagUserInfo> vecUserInfo;
    uint32_t dwValueLast = 0;
};
using tagDataReply = tagZeroPushReply;

// Body: count u16, sequence u32, count x {update kind u16, id u64, state u8, second state u8}, last
// value u32. A member item that cannot be read fails the decode.
class CCmdCodec : public CBICmdCodecBase<tagDataReply, tagDataRecv> {
protected:
    void SetCodeStruct() override;
    void SetDecodeStruct(tagDataReply* send) override;
};

}  // namespace Sc0x19_0x1A

namespace Sc0x2D_0x2E {

struct tagNetStateItem {
    uint64_t u64Uin = 0;
    uint16_t wNetState = 0;
    uint32_t dwValue = 0;
};

struct tagDataRecv : tagScPushDataRecv {
    std::vector<tagNetStateItem> vecItems;
    uint32_t dwValueLast = 0;
};
using tagDataReply = tagZeroPushReply;

// Body: count u16, count x {id u64, network state u16, value u32}, last value u32.
class CCmdCodec : public CBICmdCodecBase<tagDataReply, tagDataRecv> {
protected:
    void SetCodeStruct() override;
    void SetDecodeStruct(tagDataReply* send) override;
};

class IUserNetStateSink : public AVObject {
public:
    // An array of tagAVGUserNetState records.
    virtual void OnNotify(bi_array* states) = 0;
};

class CScPushHandler : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IUserNetStateSink> {
protected:
    // Hands a non-empty list to the sink; always acknowledges.
    bool HandleRecvData(tagDataRecv* recv, tagDataReply* ack) override;
};

}  // namespace Sc0x2D_0x2E

namespace Sc0x62_0x63 {

struct tagDataRecv : tagScPushDataRecv {
    uint32_t dwValue1 = 0;
    uint16_t wValue2 = 0;
    uint8_t cClientType = 0;
    uint32_t dwValueLast = 0;
};
using tagDataReply = tagZeroPushReply;

// Body: first value u32, second value u16, client type u8, last value u32.
class CCmdCodec : public CBICmdCodecBase<tagDataReply, tagDataRecv> {
protected:
    void SetCodeStruct() override;
    void SetDecodeStruct(tagDataReply* send) override;
};

class IServerKickOutSink : public AVObject {
public:
    virtual void OnNotify(uint8_t clientType) = 0;
};

class CScPushHandler : public CAVGScPushHandlerT<tagDataRecv, tagDataReply, CCmdCodec, IServerKickOutSink> {
protected:
    // Gives the client type to the sink; always acknowledges.
    bool HandleRecvData(tagDataRecv* recv, tagDataReply* ack) override;
};

}  // namespace Sc0x62_0x63

}  // namespace korvane::av
