#pragma once
// The records every command and push exchanges with the connection: the send and reply records of a
// client command and the receive and acknowledgement records of a server push. Each family derives its
// own records from these and adds its fields.
#include <cstdint>

#include "runtime/sdk/scope_ptr.h"
#include "room/protocol/simple_body_ext.h"
#include "runtime/bin/bi_records.h"
#include "runtime/bin/st_obj.h"

namespace korvane::av {

struct tagCsCmdDataSend : public tag_st_obj {
    uint16_t wSendCmd = 0;         // request number
    uint16_t wReplyCmd = 0;        // expected reply number
    uint32_t dwTryCount = 3;       // frames sent at most
    uint32_t dwInterval = 1000;    // ms between tries
    uint32_t dwChannelSendId = 0;  // the channel's id of the queued frame (set by the connection)
    tag_bi_buf body;               // raw body of the generic codec
    CScopePtr<tagSimpleBodyExt> pSimpleBodyExt;  // access-head field 31 of protobuf frames, optional
};

struct tagCsCmdDataReply : public tag_st_obj {
    uint16_t wReplyCmd = 0;  // expected reply number, set when the codec creates the record
    uint32_t dwResult = 1;   // the server's result code after a successful decode
    tag_bi_str strErrMsg;    // UTF-8 error text
    tag_bi_buf body;
};

struct tagScPushDataRecv : public tag_st_obj {
    tag_bi_buf body;  // the push body
};

struct tagScPushDataReply : public tag_st_obj {
    uint16_t wAckCmd = 0;  // acknowledgement number (push + 1)
    uint32_t dwResult = 1;
    tag_bi_buf body;  // raw body sent when the handler gives no codec
};

// The result every command callback reports.
enum EAVGCALLBACK_RESULT : int {
    EAVGCALLBACK_SUCC = 0,
    EAVGCALLBACK_FAIL = -1,
    EAVGCALLBACK_TIMEOUT = -2,
};

// The frame kind a command is sent in.
enum ECSCMD_PACKET_TYPE : int {
    ECSCMD_PACKET_BINARY = 0,
    ECSCMD_PACKET_PB = 1,
    ECSCMD_PACKET_UDT = 2,
};

// Connection state.
enum EAVGCS_STATE : uint32_t {
    EAVGCS_STATE_DISCONNECTED = 0,
    EAVGCS_STATE_CONNECTING = 1,
    EAVGCS_STATE_CONNECTED = 2,
};

}  // namespace korvane::av
