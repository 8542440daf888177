#pragma once
// Application command 0x01 (answered by 0x02): asks the application server for the room's signature
// and room-server list. The job sends the request up to three times, each try to another address of
// the server, and reports the first answer with servers, or the failure after three counted
// failures. Everything runs on the main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/app_network.h"
#include "cloud/cs_cmd_job_timer.h"
#include "cloud/cs_cmd_packet.h"
#include "cloud/enter_room_callback.h"
#include "cloud/multi_video_cs_cmd_callback_on_main_thread.h"
#include "cloud/multi_video_cs_cmd_callback_safe_delegate.h"

namespace korvane::av::multi::app::CsCmd0x01_0x02 {

// Tags of the request's fields.
enum : uint16_t {
    kTagOne = 1,
    kTagBussType = 4,
    kTagFive = 5,
    kTagAppId = 11,
    kTagAuthBits = 12,
    kTagEnterKind = 14,
    kTagTicket = 15,
    kTagTwentyOne = 21,
    kTagVersion = 22,
    kTagRoomId = 36,
    kTagRoomFlag = 37,
};

// The longest room id text the request carries (bytes).
constexpr size_t kMaxRoomIdBytes = 127;

struct Request : public CsCmdRequest {
    Request() : CsCmdRequest(1) {}
    uint16_t wRelationType = 0;
    uint32_t dwTick = 0;
    std::map<uint16_t, std::vector<uint8_t>> fields;  // tag -> the complete encoded field
    std::vector<uint8_t> extra;                       // written after the fields when not empty
    uint32_t dwReqIndex = 0;

    // Sets field tag to value; false (field unchanged) when value exceeds the 16-bit length.
    bool SetField(uint16_t tag, const void* value, size_t length);
    bool SetU8(uint16_t tag, uint8_t v) { return SetField(tag, &v, 1); }
    bool SetU32(uint16_t tag, uint32_t v);
    bool SetU64(uint16_t tag, uint64_t v);
    void RemoveField(uint16_t tag) { fields.erase(tag); }
    bool HasField(uint16_t tag) const { return fields.count(tag) != 0; }
    // The value bytes of field tag (empty when absent).
    std::vector<uint8_t> FieldValue(uint16_t tag) const;
};

struct Response : public CsCmdResponse {
    Response() : CsCmdResponse(2) {}
    tag_bi_buf signature;
    std::vector<RoomServerInfo> servers;
};

class Codec : public CBICmdCodecBase<Request, Response> {
protected:
    void SetCodeStruct() override;
    void SetDecodeStruct(Request* send) override;
};

class Job : public AVObject {
public:
    // Retry intervals after the first and the second try (ms).
    static constexpr uint32_t kRetryIntervalMs = 6500;
    static constexpr unsigned kMaxTries = 3;
    static constexpr uint32_t kTimerId = 1;
    // The failure code and text of an undecodable answer.
    static constexpr int kErrDecode = 65536;
    // The process-wide request index, raised by one for every send (main thread only).
    static inline uint32_t kEnterRoomReqIndex = 0;

    Job(AVRoomMultiInfo* info, Network* network, const CsCmdJobTimerFactory& timerFactory);
    ~Job() override;

    // Starts a cycle with a fresh request; false when callback is missing or the request cannot be
    // built (a ticket over 65535 bytes), else the result of the first send.
    bool EnterRoom(EnterRoomCallback* callback);
    // Starts a cycle for another room (room id text, flag true gives field 37 = 0).
    bool SwitchRoom(const tag_bi_buf& ticket, const std::string& roomId, bool flag,
                    EnterRoomCallback* callback);
    // Starts a cycle asking for a new server list with ticket; false while a send is outstanding, for an
    // empty ticket (after removing fields 12 and 15) and without field 14.
    bool Redirect(const tag_bi_buf& ticket, EnterRoomCallback* callback);
    // Drops the callback and ends the cycle.
    void ResetCallback();
    // Timer 1: sends the next try while the cycle runs.
    void OnTimer(unsigned id);
    void HandleResponse(int result, Response* response);
    void HandleError(int code, const std::string& info);

    // The channel's results (main thread).
    void MultiVideoCsCmd_OnSuccess(const CBIBuffer& payload);
    void MultiVideoCsCmd_OnError(int code, const std::string& info);

    bool IsOutstanding() const { return m_outstanding; }
    unsigned Tries() const { return m_tries; }
    const Request& GetRequest() const { return *m_request; }

private:
    // Fills the request's common fields from the room information; false when a field cannot be set.
    bool FillRequest();
    void ClearLastTimerReqData();
    bool SendNextTimerReq();
    void TakeCallback(EnterRoomCallback* callback);

    AVScopePtr<AVRoomMultiInfo> m_info;
    AVWeakPtr<Network> m_network;
    CScopePtr<Request> m_request;
    AVScopePtr<EnterRoomCallback> m_callback;
    AVScopePtr<MultiVideoCsCmdCallbackSafeDelegate<Job>> m_delegate;
    std::unique_ptr<CsCmdJobTimer> m_timer;
    Codec m_codec;
    unsigned m_tries = 0;
    unsigned m_answers = 0;
    uint64_t m_startTick = 0;
    bool m_stopped = true;
    uint32_t m_firstInterval = kRetryIntervalMs;
    uint32_t m_secondInterval = kRetryIntervalMs;
    bool m_multiAddress = false;
    bool m_outstanding = false;
};

}  // namespace korvane::av::multi::app::CsCmd0x01_0x02
