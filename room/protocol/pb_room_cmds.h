#pragma once
// The smaller protobuf room commands, one family each: change room type (0x7B9), change team id
// (0x387), game report (0x12B), start and stop room sharing (0x209, 0x20B), change game audio mode
// (0x129) and server audio route (0x187). Each entry returns true when the request went to the
// connection; the result reaches the callback on the main thread: 0 with a reply, -1 with a refusing
// reply or none (not decodable), -2 without a reply.
#include <cstdint>
#include <string>

#include "room/protocol/pb_cmd_job_t.h"
#include "room/protocol/report_control_records.h"

namespace korvane::av {

// The result interfaces of the room commands.
class IAVGChangeRoomTypeCallback : public AVObject {
public:
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) = 0;
};
class IAVGChangeTeamIDCallBack : public AVObject {
public:
    // text is always empty; teamId is the reply's (0 without a reply).
    virtual void OnCallback(EAVGCALLBACK_RESULT result, int retCode, const std::string& text,
                            long teamId) = 0;
};
class IAVGGameReportCallback : public AVObject {
public:
    // The position and range that were sent.
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply, int x, int y, int z,
                            unsigned range) = 0;
};
class IAVGRoomSharingCallback : public AVObject {
public:
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) = 0;
};
class IAVGChangeGameAudioModeCallback : public AVObject {
public:
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) = 0;
};
class IAVGChangeAudioBlackListCallback : public AVObject {
public:
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) = 0;
};

// Request and reply numbers, tries and interval (ms) of a family's records.
template <uint16_t SendCmd, uint16_t ReplyCmd, uint32_t Tries = 3, uint32_t Interval = 1000>
struct tagPBSendBase : tagCsCmdDataSend {
    tagPBSendBase() {
        wSendCmd = SendCmd;
        wReplyCmd = ReplyCmd;
        dwTryCount = Tries;
        dwInterval = Interval;
    }
};
template <uint16_t ReplyCmd>
struct tagPBReplyBase : tagCsCmdDataReply {
    tagPBReplyBase() { wReplyCmd = ReplyCmd; }
};

namespace Cs0x7B9_0x7BA {
struct tagDataSend : tagPBSendBase<0x7B9, 0x7BA> {
    int32_t nRoomType = 0;
    int32_t nTransportFlag = 0;  // the role configuration's "udt_flag"
};
struct tagDataReply : tagPBReplyBase<0x7BA> {};
class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};
class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGChangeRoomTypeCallback> {
public:
    virtual bool ChangeRoomType(int roomType, int transportFlag, IAVGChangeRoomTypeCallback* callback);

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x7B9_0x7BA

namespace Cs0x387_0x388 {
struct tagDataSend : tagPBSendBase<0x387, 0x388> {
    int64_t llTeamID = 0;
};
struct tagDataReply : tagPBReplyBase<0x388> {
    int64_t llTeamID = 0;
};
class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    // Needs the team id back.
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};
class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGChangeTeamIDCallBack> {
public:
    virtual bool ChangeTeamID(long teamId, IAVGChangeTeamIDCallBack* callback);

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x387_0x388

namespace Cs0x12B_0x12C {
// A single try: a lost reply is reported after one interval.
struct tagDataSend : tagPBSendBase<0x12B, 0x12C, 1, 1000> {
    int32_t nX = 0, nY = 0, nZ = 0;
    uint32_t dwRange = 0;  // audio receive range
};
struct tagDataReply : tagPBReplyBase<0x12C> {};
class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};
// Keeps its callback after calling it (until the next report replaces it).
class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGGameReportCallback> {
public:
    CCsCmdJob() { m_bDropCallback = false; }
    virtual bool GameReport(int x, int y, int z, unsigned range, IAVGGameReportCallback* callback);

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x12B_0x12C

namespace Cs0x209_0x20A {
struct tagDataSend : tagPBSendBase<0x209, 0x20A> {
    tagReqRoomConnAction action;
};
struct tagDataReply : tagPBReplyBase<0x20A> {};
class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};
class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGRoomSharingCallback> {
public:
    virtual bool StartRoomSharing(tagReqRoomConnAction& action, IAVGRoomSharingCallback* callback);

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x209_0x20A

namespace Cs0x129_0x12A {
struct tagDataSend : tagPBSendBase<0x129, 0x12A> {
    uint32_t dwGameAudioMode = 0;
};
struct tagDataReply : tagPBReplyBase<0x12A> {};
class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};
class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGChangeGameAudioModeCallback> {
public:
    virtual bool ChangeGameAudioMode(unsigned mode, IAVGChangeGameAudioModeCallback* callback);

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x129_0x12A

namespace Cs0x20B_0x20C {
struct tagDataSend : tagPBSendBase<0x20B, 0x20C> {};
struct tagDataReply : tagPBReplyBase<0x20C> {};
class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};
class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGRoomSharingCallback> {
public:
    virtual bool StopRoomSharing(IAVGRoomSharingCallback* callback);

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x20B_0x20C

namespace Cs0x187_0x188 {
struct tagDataSend : tagPBSendBase<0x187, 0x188> {
    tagBlackListAction action;
};
struct tagDataReply : tagPBReplyBase<0x188> {};
class CCmdCodec : public CPBCmdCodecT<tagDataSend, tagDataReply> {
protected:
    bool CodePBBuffer(CBIBuffer& out) override;
    bool DecodePBBuffer(const uint8_t* data, uint32_t len, tagDataSend* send) override;
};
class CCsCmdJob : public CPBCmdJobT<tagDataSend, tagDataReply, CCmdCodec, IAVGChangeAudioBlackListCallback> {
public:
    virtual bool ChangeBlackList(tagBlackListAction& action, IAVGChangeAudioBlackListCallback* callback);

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagDataSend* send, tagDataReply* reply) override;
};
}  // namespace Cs0x187_0x188

}  // namespace korvane::av
