/*
 * Lets a test play the server, the transport and the listener around a real room logic.
 * TestRoomLogic overrides the two factory methods, so the logic receives FakeCs connections and a
 * ManualMgr member list. The test drives a connection through Raise and its recorded commands,
 * then reads the logic's reactions from the connection's lists, RecordingRoomSink and the
 * completion recorders. RecordingRoomSink and RecordingRequestCallback lock their lists, so their
 * calls may come from other threads; FakeCs, ManualMgr and RecordingQuitCallback do not, so use
 * them from one thread at a time.
 */
#pragma once
// Test doubles of the room-logic tests: a room connection that records what is sent and lets the test
// play the server and the connection's state, a room logic whose connections are those doubles, a
// sink that records the room events, and recording completions.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "room/protocol/avg_user_info.h"
#include "room/protocol/cs_0x11_0x12.h"
#include "room/protocol/room_cmd_test_util.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/protocol/tlv_codec.h"
#include "room/session/avg_room_logic.h"
#include "room/transport/udt_recv_records.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av::testing {

// Begins disconnected and does not change state by itself: Connect only counts the attempt, and
// the test moves the state with Raise. It also implements the UDT receive callback, so loss
// requests land in the same object as the media.
class FakeCs : public CsCmdDouble<ICoreCsProcessor>, public IUDTRecvEventCallBack {
public:
    FakeCs() : CsCmdDouble(EAVGCS_STATE_DISCONNECTED) {}

    // Media packets sent: the bytes, the transport extension's bytes and the sub-type.
    struct Media {
        Bytes data;
        Bytes ext;
        uint8_t subType = 0;
    };
    std::vector<Media> media;
    bool recordMedia = true;  // off: packets are only counted (benchmarks)
    int mediaCount = 0;
    int refusedMedia = 0;  // packets offered while not connected: refused as the connection does
    bool SendStream(const uint8_t* data, uint32_t len, CTLVCodec* extension, uint32_t,
                    uint8_t subType) override {
        // A refused packet shows up in refusedMedia only; mediaCount and media stay as they were.
        if (state != EAVGCS_STATE_CONNECTED) {
            ++refusedMedia;
            return false;
        }
        ++mediaCount;
        // Leaves before any copying, so in this mode mediaCount grows while media stays empty.
        if (!recordMedia) return true;
        Media m;
        m.data.assign(data, data + len);
        CBIBuffer ext;
        // The extension is serialized during the call, so the record does not depend on the
        // caller's codec afterwards. With a null extension the buffer stays empty.
        if (extension != nullptr) extension->GetBufferOut(ext);
        m.ext = ToBytes(ext);
        m.subType = subType;
        media.push_back(std::move(m));
        return true;
    }
    // Loss requests handed to the transport (member, sequence), and how many per call.
    std::vector<std::pair<uint64_t, uint32_t>> lossRequests;
    // Keeps the call boundaries that the flat lossRequests list loses: calls with 2 and then 3
    // items give counts 2, 3 and five pairs.
    std::vector<unsigned> lossRequestCounts;
    void OnUDTRecvOutData(IUDTRawData*, int*) override {}
    void UdtRecvHandleEvent(uint16_t kind, uint8_t* items, unsigned count, unsigned, unsigned) override {
        // Only kind 0 is recorded. For it, items is read as an array of tagReplyData and count is
        // the number of entries, not bytes.
        if (kind != 0) return;
        lossRequestCounts.push_back(count);
        const auto* replies = reinterpret_cast<const tagReplyData*>(items);
        for (unsigned i = 0; i < count; ++i)
            lossRequests.emplace_back(replies[i].llAccount, replies[i].dwSenerSeq);
    }
    int UdtParsePacketHeadInfo(IUDTRawData*, tagUdtPacketHeadInfo&) override { return -1; }
    void OnUDTRecvNoPacket(uint64_t, uint8_t) override {}

    bool Connect() override {
        ++connects;
        return true;
    }
    bool ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* ack, CBICmdCodec* codec) override {
        CBIBuffer out;
        if (codec != nullptr && ack != nullptr) codec->CodeST(ack, out);
        // A null push or ack is recorded as command 0, and the body is coded only when both codec
        // and ack are given.
        acks.push_back({push ? push->wCmd : uint16_t{0}, ack ? ack->wAckCmd : uint16_t{0}, ToBytes(out)});
        return true;
    }
    bool ReplyScPBPush(tagPBCmdPacket*, tagScPushDataReply* ack, CBICmdCodec* codec) override {
        CBIBuffer out;
        if (codec != nullptr && ack != nullptr) codec->CodeST(ack, out);
        // The push number is recorded as 0 here because the packet itself is not looked at; tell
        // these entries apart by ackCmd and body.
        acks.push_back({0, ack ? ack->wAckCmd : uint16_t{0}, ToBytes(out)});
        return true;
    }

    // The transport switches and parameters, recorded as text lines ("CanStartUDT 1", ...).
    bool CanStartUDT(bool allow) override {
        // The switch calls share one list with the parameter, channel and room state calls, so a
        // test can check their order relative to each other.
        udt.push_back(std::string("CanStartUDT ") + (allow ? "1" : "0"));
        return true;
    }
    void EnableUDTSend(bool on) override { udt.push_back(std::string("EnableUDTSend ") + (on ? "1" : "0")); }
    void SetRTT(uint32_t) override {}
    void SetUDTParams(tagUDTSendParams* s, tagUDTRecvParams* r) override {
        udt.push_back("SetUDTParams");
        // A null pointer leaves the parameters recorded by an earlier call in place.
        if (s) sendParams = *s;
        if (r) recvParams = *r;
    }
    bool IsUDTSend() override { return false; }
    bool IsUDTRecv() override { return udtRecv; }
    void CalcUDTSendLoss(tagUDTLossRate&) override {}
    void CalcUDTRecvLoss(tagUDTLossRate&, bool) override {}
    // The transport receiver's state as the test sets it.
    bool udtRecv = false;
    tagRecvInfo recvInfo;
    std::vector<tagRecvChnStatInfo> recvChannels;
    void EnableUDT_V2(bool on) override { udt.push_back(std::string("EnableUDT_V2 ") + (on ? "1" : "0")); }
    void ClearUDTRecvChn(uint64_t member, uint32_t channel) override {
        udt.push_back("ClearUDTRecvChn " + std::to_string(member) + " " + std::to_string(channel));
    }
    void SetUDTRoomState(EAVGROOM_STATE state) override {
        udt.push_back("SetUDTRoomState " + std::to_string(state));
    }
    void GetUDTRecvDownLossInfo(uint32_t&, uint32_t&, uint32_t&, uint32_t&) override {}
    bool GetUdtRecvInfo(tagRecvInfo& info) override {
        // Filled in even when udtRecv is off and the call returns false.
        info = recvInfo;
        return udtRecv;
    }
    uint32_t GetUdtRecvChnInfo(tagRecvChnStatInfo* infos, uint32_t count) override {
        uint32_t n = 0;
        // Stops at the smaller of the two sizes: with 3 channels set and room for 2, the first 2
        // are copied and 2 is returned.
        for (; n < count && n < recvChannels.size(); ++n) infos[n] = recvChannels[n];
        return n;
    }

    // Moves the connection to newState and tells its sink, as the connection does.
    void Raise(EAVGCS_STATE newState) {
        EAVGCS_STATE old = state;
        // The state changes before the sink is told, so a sink that sends media from inside the
        // callback is judged by the new state. Raising to connected, for example, lets that packet
        // through.
        state = newState;
        if (sink) sink->OnCsStateChanged(old, newState);
    }
    // Whether request i still waits for its outcome.
    bool Pending(size_t i) { return static_cast<bool>(sent.at(i).callback); }

    struct Ack {
        uint16_t push;
        uint16_t ackCmd;
        Bytes body;
    };

    tagRoomSvrInfo server;
    // Empty until NewCsProcessor sets it, which is why Raise tests it first.
    AVScopePtr<IAVGCsSink> sink;
    int connects = 0;
    std::vector<Ack> acks;
    std::vector<std::string> udt;
    tagUDTSendParams sendParams;
    tagUDTRecvParams recvParams;
};

// A member list whose timers are recorded; the test fires them.
class ManualMgr : public CAVGUserInfoMgr {
public:
    // Ids of the timers now armed. Arming one twice leaves a single entry, and stopping one that
    // is not armed does nothing; the interval is not kept.
    std::set<unsigned> armed;

protected:
    void ArmTimer(unsigned id, uint32_t, bool) override { armed.insert(id); }
    void StopTimer(unsigned id) override { armed.erase(id); }
};

// A room logic whose connections are FakeCs doubles, kept in creation order, with a manual member list.
class TestRoomLogic : public CAVGRoomLogic {
public:
    // Holds its own reference to each double, so a test can still inspect a connection after the
    // logic has let go of it.
    std::vector<AVScopePtr<FakeCs>> connections;
    bool refuseConnections = false;
    // The unchecked cast holds because NewUserInfoMgr below creates nothing but ManualMgr; an
    // override returning another type would break it.
    ManualMgr* Members() { return static_cast<ManualMgr*>(GetUserInfoMgr()); }

protected:
    AVScopePtr<CAVGUserInfoMgr> NewUserInfoMgr() override {
        AVScopePtr<ManualMgr> members(ScopePtrNew);
        return AVScopePtr<CAVGUserInfoMgr>(members.get());
    }
    bool NewCsProcessor(tagRoomInfo*, const tagRoomSvrInfo* server, IAVGCsSink* sink,
                        ICoreCsProcessor** out) override {
        // A refusal leaves *out unwritten and adds nothing to connections.
        if (refuseConnections) return false;
        AVScopePtr<FakeCs> cs(ScopePtrNew);
        // Copies the server record, so server must not be null; the room info argument is ignored.
        cs->server = *server;
        cs->sink = sink;
        connections.push_back(cs);
        // This reference belongs to the caller, who receives a raw pointer. Without it, the
        // caller's Release would use up the one held by connections.
        cs->AddRef();
        *out = cs.get();
        return true;
    }
};

// Records the room events as text lines ("state 0->1", "breakup", ...).
class RecordingRoomSink : public IAVGRoomSink {
public:
    void OnStateChanged(IAVGRoomLogic*, uint32_t o, uint32_t n) override {
        Add("state " + std::to_string(o) + "->" + std::to_string(n));
    }
    void OnUserDelete(IAVGRoomLogic*, bi_array* users) override { Users("delete", users); }
    void OnUserInfoUpdate(IAVGRoomLogic*, bi_array* users) override { Users("update", users); }
    void OnUserJoin(IAVGRoomLogic*, bi_array* users) override { Users("join", users); }
    void OnUserPosChanged(IAVGRoomLogic*, bi_array* users) override { Users("pos", users); }
    void OnChangeAbilityOption(IAVGRoomLogic*, tagAVGAbilityOption*) override { Add("ability"); }
    void OnHelloBegin(IAVGRoomLogic*, Cs0x115_0x116::tagDataSend*) override { Add("hello begin"); }
    void OnHelloEnd(IAVGRoomLogic*, uint32_t, uint16_t) override { Add("hello end"); }
    void OnRecvQosPush(IAVGRoomLogic*, tagAudioControl* a, tagVideoControl* v, tagNetControl* n) override {
        // One letter per part present: audio and net control without video control gives "qos
        // a-n".
        Add(std::string("qos ") + (a ? "a" : "-") + (v ? "v" : "-") + (n ? "n" : "-"));
    }
    void OnUserNetStateNotify(IAVGRoomLogic*, bi_array*) override { Add("netstate"); }
    void OnSelfAudioBeSelected(IAVGRoomLogic*, bool selected) override {
        Add(std::string("selected ") + (selected ? "1" : "0"));
    }
    void OnRecvOtherScPush(IAVGRoomLogic*, tagScPushPacketRecv*) override { Add("other push"); }
    void OnRecvStream(IAVGRoomLogic*, tagStreamPacket*, int*, uint32_t) override { Add("stream"); }
    void OnServerRefused(IAVGRoomLogic*, uint16_t cmd, int code) override {
        Add("refused " + std::to_string(cmd) + " " + std::to_string(code));
    }
    void OnConnectBreakup(IAVGRoomLogic*) override { Add("breakup"); }
    void OnConnectResume(IAVGRoomLogic*) override { Add("resume"); }
    void OnServerKickOut(IAVGRoomLogic*, uint8_t type) override { Add("kickout " + std::to_string(type)); }
    void OnRecvIpRedirectScPush(IAVGRoomLogic*, const xp::strutf8&, uint32_t, uint32_t) override {
        Add("redirect");
    }
    void OnIpRedirectStatus(IAVGRoomLogic*, int, int) override { Add("redirect status"); }
    void OnRoomSwitchStart(IAVGRoomLogic*) override { Add("switch start"); }
    void OnRoomSwitchStatus(IAVGRoomLogic*, int, uint32_t, int) override { Add("switch status"); }
    void OnNeedSyncAudioBanRequest(IAVGRoomLogic*) override { Add("audio ban"); }
    void OnRoomEvent(IAVGRoomLogic*, int eventId, int value, void*) override {
        Add("event " + std::to_string(eventId) + " " + std::to_string(value));
    }
    void OnRoomTypeChanged(IAVGRoomLogic*, int o, int n) override {
        Add("roomtype " + std::to_string(o) + "->" + std::to_string(n));
    }
    void OnRoomUserUpdate(IAVGRoomLogic*, uint32_t, uint32_t, uint32_t) override { Add("user counts"); }
    void OnAudioStreamsNumUpdate(IAVGRoomLogic*) override { Add("streams"); }
    void OnUinPositionChanged(IAVGRoomLogic*, uint64_t, int, int, int) override { Add("uin pos"); }
    void OnSelfPositionChanged(IAVGRoomLogic*, int*, float*, float*, float*, int) override {
        Add("self pos");
    }

    // Member events as "join 7,8" (ids in array order; "pos -" for no array).
    void Users(const std::string& what, bi_array* users) {
        // Members 7 and 8, the second having quit, give "join 7,8q". An empty array gives just the
        // event name and a space, unlike the "-" of a null one.
        std::string line = what + " ";
        if (users == nullptr) {
            Add(line + "-");
            return;
        }
        for (int32_t i = 0; i < users->get_size(); ++i) {
            bi_object* object = nullptr;
            if (!users->get_object1(i, &object)) continue;
            auto* user = dynamic_cast<tagAVGUserInfo*>(object);
            if (i > 0) line += ",";
            // An entry that is not a tagAVGUserInfo is written as "?", so it stays visible in the
            // line.
            line += user ? std::to_string(user->u64Uin) + (user->HasQuited() ? "q" : "") : "?";
            // Gives back the reference that came with the object from get_object1.
            object->Release();
        }
        Add(line);
    }

    void Add(const std::string& line) {
        // The line is built before this point, so the lock is held only for the append.
        std::lock_guard<std::mutex> guard(m_lock);
        events.push_back(line);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        // Returns a copy, so a test can walk it while further events are being added.
        return events;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        events.clear();
    }

    std::mutex m_lock;
    std::vector<std::string> events;
};

class RecordingRequestCallback : public IAVGRoomRequestCallback {
public:
    struct Call {
        int result;
        uint32_t roomId;
        bool newRoom;
        uint32_t roomIdHigh;
        int roomType;
        uint32_t thread;
    };
    void OnCallback(IAVGRoomRequestCallback*, EAVGCALLBACK_RESULT result, tagCsCmdDataReply*, uint32_t roomId,
                    bool newRoom, uint32_t roomIdHigh, int roomType) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stores the id of the thread running the callback, so a test can check where completions
        // are delivered. The reply is not recorded.
        calls.push_back({result, roomId, newRoom, roomIdHigh, roomType, CurrentThreadId()});
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return calls;
    }
    std::mutex m_lock;
    std::vector<Call> calls;
};

// Keeps only the result codes, in order of arrival, and without a lock: read results once the quit
// has completed.
class RecordingQuitCallback : public IAVGRoomQuitCallback {
public:
    void OnCallback(IAVGRoomQuitCallback*, EAVGCALLBACK_RESULT result, tagCsCmdDataReply*) override {
        results.push_back(result);
    }
    std::vector<int> results;
};

}  // namespace korvane::av::testing
