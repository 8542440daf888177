#pragma once
// Test helpers of the command-family tests: the request side of a connection double (shared with the
// room-logic tests' connection double), which encodes each request with its codec as the connection
// does and answers it with reply body bytes through the same codec, a connection double built on it,
// and doubles of the reporting services the codecs feed (installed in their singleton slots).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report/avg_quality_statistics.h"
#include "report/two_second_report.h"
#include "room/protocol/avg_cs_processor.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av::testing {

using Bytes = std::vector<uint8_t>;

// A new reference-counted object held by the returned pointer.
template <class T>
AVScopePtr<T> Make() {
    return AVScopePtr<T>(ScopePtrNew);
}

inline Bytes ToBytes(const CBIBuffer& b) {
    return Bytes(b.GetNativeBuf(), b.GetNativeBuf() + b.GetSize());
}
inline Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The request side shared by the connection doubles: it records each command sent while connected,
// encodes a request's body with its codec and ends a request with a reply or a timeout, as the
// connection does. Interface is the connection interface the double stands in for.
template <class Interface>
class CsCmdDouble : public Interface {
public:
    struct Sent {
        CScopePtr<tagCsCmdDataSend> send;
        std::unique_ptr<CBICmdCodec> codec;
        AVScopePtr<IAVGCsCmdCallback> callback;
        bool safe = false;
        bool protobuf = false;
    };

    explicit CsCmdDouble(EAVGCS_STATE initial) : state(initial) {}

    EAVGCS_STATE GetCsState() override { return state; }
    bool SendCsCmd(tagCsCmdDataSend* s, std::unique_ptr<CBICmdCodec> c, bool safe,
                   IAVGCsCmdCallback* cb) override {
        return Queue(s, std::move(c), safe, false, cb);
    }
    bool SendPBCsCmd(tagCsCmdDataSend* s, std::unique_ptr<CBICmdCodec> c, bool safe,
                     IAVGCsCmdCallback* cb) override {
        return Queue(s, std::move(c), safe, true, cb);
    }
    bool SendUDTCsCmd(tagCsCmdDataSend*, std::unique_ptr<CBICmdCodec>, bool, IAVGCsCmdCallback*) override {
        return false;
    }
    bool RemoveCsCmdCallback(IAVGCsCmdCallback* cb) override {
        for (Sent& s : sent) {
            if (s.callback.get() == cb) s.callback.reset();
        }
        return true;
    }
    bool RecvMergedPacket(const uint8_t*, uint32_t) override { return false; }
    bool SendStream(const uint8_t*, uint32_t, CTLVCodec*, uint32_t, uint8_t) override { return false; }

    // The body the connection would frame for request i; empty when encoding fails.
    Bytes Body(size_t i = 0) {
        CBIBuffer out;
        if (!sent.at(i).codec->CodeST(sent.at(i).send.get(), out)) return {};
        return ToBytes(out);
    }
    // Answers request i with body and the head's result code, as the connection does: a decoded
    // reply gives 0 with the record, a failed decode -1 with whatever the codec handed out.
    void Answer(size_t i, const Bytes& body, uint32_t resultCode = 0) {
        Sent& s = sent.at(i);
        tag_st_obj* record = nullptr;
        bool ok =
            s.codec->DecodeBuffer(body.data(), static_cast<uint32_t>(body.size()), &record, s.send.get());
        CScopePtr<tagCsCmdDataReply> reply;
        reply.Attach(dynamic_cast<tagCsCmdDataReply*>(record));
        if (ok && reply) reply->dwResult = resultCode;
        Finish(i, ok ? EAVGCALLBACK_SUCC : EAVGCALLBACK_FAIL, reply.get());
    }
    // Ends request i with every try unanswered.
    void TimeOut(size_t i) { Finish(i, EAVGCALLBACK_TIMEOUT, nullptr); }

    EAVGCS_STATE state;
    std::vector<Sent> sent;

private:
    bool Queue(tagCsCmdDataSend* s, std::unique_ptr<CBICmdCodec> c, bool safe, bool protobuf,
               IAVGCsCmdCallback* cb) {
        if (state != EAVGCS_STATE_CONNECTED) return false;
        Sent entry;
        entry.send = s;
        entry.codec = std::move(c);
        entry.callback = cb;
        entry.safe = safe;
        entry.protobuf = protobuf;
        sent.push_back(std::move(entry));
        return true;
    }
    void Finish(size_t i, EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) {
        AVScopePtr<IAVGCsCmdCallback> cb = std::move(sent.at(i).callback);
        if (cb) cb->OnCallback(result, sent.at(i).send.get(), reply);
    }
};

class CmdProcessor : public CsCmdDouble<IAVGCsProcessor> {
public:
    CmdProcessor() : CsCmdDouble(EAVGCS_STATE_CONNECTED) {}

    bool Connect() override { return true; }
    bool ReplyScPush(tagScPushPacketRecv*, tagScPushDataReply* ack, CBICmdCodec* codec) override {
        return Acknowledge(ack, codec);
    }
    bool ReplyScPBPush(tagPBCmdPacket*, tagScPushDataReply* ack, CBICmdCodec* codec) override {
        return Acknowledge(ack, codec);
    }

    // One push acknowledgement as the connection would frame it: number, result and encoded body.
    struct Ack {
        uint16_t cmd = 0;
        uint32_t result = 0;
        Bytes body;
    };
    std::vector<Ack> acks;

private:
    bool Acknowledge(tagScPushDataReply* ack, CBICmdCodec* codec) {
        if (ack == nullptr || codec == nullptr) return false;
        CBIBuffer out;
        if (!codec->CodeST(ack, out)) return false;
        acks.push_back(Ack{ack->wAckCmd, ack->dwResult, ToBytes(out)});
        return true;
    }
};

class FakeTwoSecondReport : public TwoSecondReport {
public:
    bool WritePBDate(const char*, int type, const char* data, int length) override {
        writes.emplace_back(type, std::string(data, static_cast<size_t>(length)));
        return true;
    }
    // The bytes written for type, in order.
    std::vector<std::string> Of(int type) const {
        std::vector<std::string> out;
        for (const auto& [t, bytes] : writes) {
            if (t == type) out.push_back(bytes);
        }
        return out;
    }
    std::vector<std::pair<int, std::string>> writes;
};

// What the room commands wrote into the process's quality statistics.
struct QualityStatisticsSeen {
    uint64_t roomId = 0, roomIdEx = 0;   // the manager report record's room id and room key
    uint32_t basicValue = 0;             // basic information field 18
    std::vector<uint32_t> serverValues;  // basic information field 19, ascending
};

// The process's two-second report double (created in its slot on first use), cleared for a new test.
inline FakeTwoSecondReport& TwoSecondReportDouble() {
    AVScopePtr<FakeTwoSecondReport> report;
    SingletonObjectManager::GetObject(kSingletonTwoSecondReport, report);
    return *report;
}
// The process's quality statistics (the singleton keeps them alive).
inline AVGQualityStatistics& QualityStatistics() {
    AVGQualityStatistics* statistics = nullptr;
    AVGQualityStatistics::GetInstance(&statistics);
    statistics->Release();
    return *statistics;
}
inline QualityStatisticsSeen QualityStatisticsNow() {
    QualityStatisticsSeen seen;
    QualityStatistics().WithContent([&](AVGReportContent::tagAVGAllReportContent& c) {
        seen.basicValue = c.basicInfo.dwEnterAnswerValue;
        seen.serverValues.assign(c.basicInfo.dwClientIP.begin(), c.basicInfo.dwClientIP.end());
    });
    QualityStatistics().WithManagerReport([&](AVGReportContent::tagAVGManagerReportInfo& r) {
        seen.roomId = r.ddwRoomID;
        seen.roomIdEx = r.ddwRoomIDEx;
    });
    return seen;
}

}  // namespace korvane::av::testing
