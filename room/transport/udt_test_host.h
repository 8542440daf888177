#pragma once
// Test fixtures of the transport: a tick source moved by hand, a log capture, packet buffers, and a
// fake host for the sender (records sends and timers) and the receiver (records releases, loss
// requests and dropped channels).
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "room/transport/udt_interfaces.h"
#include "room/transport/udt_recv_records.h"
#include "room/transport/udt_runtime.h"

namespace udt_test {

// A tick source the test moves by hand (ms).
class ManualTick : public ITickCount {
public:
    uint32_t GetTickCount() override { return now.load(); }
    std::atomic<uint32_t> now{100000};
};

// Installs a tick source for the test's duration.
class TickScope {
public:
    explicit TickScope(ITickCount* tick) { SetUDTTickCount(tick); }
    ~TickScope() { SetUDTTickCount(nullptr); }
};

// Captures the transport's log lines (level 4 included) while it exists.
class LogCapture {
public:
    LogCapture() {
        Current() = this;
        SetLogFunction(&Write);
    }
    ~LogCapture() {
        SetLogFunction(nullptr);
        Current() = nullptr;
    }
    // Lines containing text.
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const std::string& line : m_lines) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    static LogCapture*& Current() {
        static LogCapture* current = nullptr;
        return current;
    }
    static void Write(int, const char*, const char*, int, const char*, const char* format,
                      va_list arguments) {
        char text[1024];
        std::vsnprintf(text, sizeof(text), format, arguments);
        if (LogCapture* self = Current()) {
            std::lock_guard<std::mutex> guard(self->m_lock);
            self->m_lines.emplace_back(text);
        }
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A packet buffer holding its bytes. Created with one reference (the creator's).
class TestRawData : public IUDTRawData {
public:
    explicit TestRawData(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    uint8_t* GetNativeBuf() override { return m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
};

// The bytes of a test packet: its sequence in the first four bytes, padded to size.
inline std::vector<uint8_t> PacketBytes(uint32_t seq, size_t size = 200) {
    std::vector<uint8_t> bytes(std::max<size_t>(size, 4));
    std::memcpy(bytes.data(), &seq, 4);
    return bytes;
}

inline uint32_t SeqOf(const std::vector<uint8_t>& bytes) {
    uint32_t seq = 0;
    std::memcpy(&seq, bytes.data(), 4);
    return seq;
}

// The sender's host: every packet handed to the network, and the armed timers.
class FakeSendHost : public IUDTSendEventCallBack {
public:
    bool UDTSendDataToNet(uint8_t* buf, unsigned len) override {
        ++sentCount;
        if (keepSent) sent.emplace_back(buf, buf + len);
        std::free(buf);  // the host owns the copy
        return true;
    }
    bool UDTSetTimer(unsigned intervalMs, unsigned id) override {
        timers[id] = intervalMs;
        return true;
    }
    bool UDTKillTimer(unsigned id) override {
        if (id == 0xFFFFFFFF)
            timers.clear();
        else
            timers.erase(id);
        return true;
    }
    // Sequences of the packets sent since the last call.
    std::vector<uint32_t> TakeSent() {
        std::vector<uint32_t> seqs;
        for (const auto& bytes : sent) seqs.push_back(SeqOf(bytes));
        sent.clear();
        return seqs;
    }
    std::vector<std::vector<uint8_t>> sent;
    size_t sentCount = 0;  // packets handed over in all
    bool keepSent = true;  // false: count them only (benchmarks)
    std::map<unsigned, unsigned> timers;  // id -> interval ms
};

// The server's receive parameters with their usual values (0 would set the playout delays to 0).
inline tagUDTRecvParams UsualRecvParams(uint16_t maxResend = 0xFFFF, uint16_t mode = 0) {
    tagUDTRecvParams p;
    p.wTimelineDeltaMax = 6000;
    p.wTimelineDelta = 1000;
    p.wMode = mode;
    p.wPushGopN = 2;
    p.wMaxResendCnt = maxResend;
    p.wResendCtrl = 0xFFFF;
    p.dwBufExWaitFactor = 0xFFFFFFFF;
    p.wBufStepFactor = 0xFFFF;
    return p;
}

// A received packet as the receiver sees it: an opaque handle whose head facts the host knows.
class TestRecvData : public IUDTRawData {
public:
    TestRecvData(uint32_t seq, const tagUdtPacketHeadInfo& head) : seq(seq), head(head) {}
    const uint32_t seq;
    tagUdtPacketHeadInfo head;  // benchmarks reuse a packet with a new head once it was released
};

// The receiver's host: released packets, loss requests and dropped channels. Thread-safe: the
// receiver calls it on its own thread.
class FakeRecvHost : public IUDTRecvEventCallBack {
public:
    struct Released {
        uint64_t sender;
        uint32_t seq;
    };
    void OnUDTRecvOutData(IUDTRawData* packet, int* result) override {
        std::lock_guard<std::mutex> guard(lock);
        if (auto* data = static_cast<TestRecvData*>(packet)) released.push_back({0, data->seq});
        if (result) *result = playDelay;
    }
    void UdtRecvHandleEvent(uint16_t kind, uint8_t* items, unsigned count, unsigned, unsigned v2) override {
        std::lock_guard<std::mutex> guard(lock);
        if (kind != 0 || v2 == 0) return;
        const auto* replies = reinterpret_cast<const tagReplyData*>(items);
        requests.emplace_back(replies, replies + count);
    }
    int UdtParsePacketHeadInfo(IUDTRawData* packet, tagUdtPacketHeadInfo& info) override {
        info = static_cast<TestRecvData*>(packet)->head;
        return 1;
    }
    void OnUDTRecvNoPacket(uint64_t sender, uint8_t subType) override {
        std::lock_guard<std::mutex> guard(lock);
        dropped.emplace_back(sender, subType);
    }
    // Sequences released since the last call.
    std::vector<uint32_t> TakeReleased() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<uint32_t> seqs;
        for (const Released& r : released) seqs.push_back(r.seq);
        released.clear();
        return seqs;
    }
    // Every sequence asked for again so far, in request order.
    std::vector<uint32_t> RequestedSeqs() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<uint32_t> seqs;
        for (const auto& request : requests)
            for (const tagReplyData& item : request) seqs.push_back(item.dwSenerSeq);
        return seqs;
    }

    std::mutex lock;
    int playDelay = 0;
    std::vector<Released> released;
    std::vector<std::vector<tagReplyData>> requests;
    std::vector<std::pair<uint64_t, uint8_t>> dropped;
};

}  // namespace udt_test
