#pragma once

// Test doubles of graph nodes, shared by the graph's tests.

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/par_strm_type.h"
#include "engine/graph/push_src_parser_base.h"
#include "engine/graph/rnd_base.h"
#include "engine/graph/xform_parser_base.h"
#include "engine/os/zoft_log.h"

namespace TE::testing {

// Captures the engine's log lines while it lives (installs itself as the log function).
class EngineLogCapture {
public:
    EngineLogCapture() { CZOFTExtLog::SetLogMethodEx(&Capture); }
    // Lines the test did not take go with it, so that the next test's capture starts empty.
    ~EngineLogCapture() {
        CZOFTExtLog::SetLogMethodEx(nullptr);
        Take();
    }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;
    // The lines captured so far, emptying the capture.
    static std::vector<std::string> Take() {
        std::lock_guard guard(Lock());
        return std::exchange(Lines(), {});
    }

private:
    static void Capture(int, const char*, const char* text) {
        std::lock_guard guard(Lock());
        Lines().emplace_back(text);
    }
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
};

// A PCM stream type (category 1, type 4097) with one reference held by the result.
inline CRefPtr<CParStrmType> PcmType(int rate, int channels) {
    CParStrmType* raw = nullptr;
    CParStrmType::CreateAudio(&raw, 4097, rate, channels, 16, 200000, 0);
    CRefPtr<CParStrmType> type;
    type.Attach(raw);
    return type;
}

// Records the hooks every node runs, as "<hook>:<name>".
struct HookLog {
    std::vector<std::string> calls;
    std::vector<std::string> Only(const std::string& hook) const {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            if (c.rfind(hook + ":", 0) == 0) out.push_back(c.substr(hook.size() + 1));
        }
        return out;
    }
};

// Hook recording and failure injection for any node base.
template <class Base>
class Hooked : public Base {
public:
    Hooked(const char* name, HookLog* log) : Base(name), m_pLog(log) {}
    int StartParser() override { return Record("Start", m_nStartRc); }
    int StopParser() override { return Record("Stop", 0); }
    int BeforeStartParser() override { return Record("BeforeStart", m_nBeforeStartRc); }
    int AfterStopParser() override { return Record("AfterStop", 0); }
    int AfterStartParser() override { return Record("AfterStart", m_nAfterStartRc); }
    int BeforeStopParser() override { return Record("BeforeStop", 0); }

    int m_nStartRc = 0;
    int m_nBeforeStartRc = 0;
    int m_nAfterStartRc = 0;

private:
    int Record(const char* hook, int rc) {
        if (m_pLog) m_pLog->calls.push_back(std::string(hook) + ":" + this->GetParserName());
        return rc;
    }
    HookLog* m_pLog;
};

// A self-pushing source offering 48000 Hz stereo PCM with a settable buffer requirement.
class FakeSrc : public Hooked<CPushSrcParserBase> {
public:
    using Hooked::Hooked;
    int GetOutputType(int pin, int index, CParStrmType** out) override {
        if (pin != 0) return QT_E_INVALID_ARG;
        if (index != 0) return QT_S_NO_MORE_ITEM;
        *out = PcmType(48000, 2).Detach();
        return 0;
    }
    // Produces only 48000 Hz stereo.
    int SetOutputType(int, CParStrmType* type) override {
        if (type == nullptr) return 0;
        StrmTypeDetails_t d{};
        type->GetDetails(&d);
        return (d.nSampleRate == 48000 && d.nChannels == 2) ? 0 : -1;
    }
    int GetOutputBufReq(int, ParBufReq_t* req) override {
        *req = m_oReq;
        return 0;
    }
    // Pushes one buffer of its output pool downstream, as a capture thread does.
    int PushOne() {
        CDatBuf* raw = nullptr;
        if (m_pNotify->GetOutputBuffer(0, &raw) != 0) return -1;
        CRefPtr<CDatBuf> buf;
        buf.Attach(raw);
        return m_pNotify->NotifyBuffer(0, buf);
    }
    ParBufReq_t m_oReq{1, 3840, 0};
};

// A transform accepting the PCM types in m_accept, answering ProcessOutput from a script.
class FakeXform : public Hooked<CXFormParserBase> {
public:
    FakeXform(const char* name, HookLog* log) : Hooked(name, log) {
        m_accept.emplace_back(48000, 2);
        m_accept.emplace_back(48000, 1);
    }
    int GetInputType(int index, CParStrmType** out) override { return Offer(index, out); }
    int GetOutputType(int index, CParStrmType** out) override { return Offer(index, out); }
    int CheckInputType(CParStrmType* type) override { return Check(type); }
    int CheckOutputType(CParStrmType* type) override { return Check(type); }
    int ProcessInput(int, CDatBuf*) override {
        ++m_nInputs;
        return m_nInputRc;
    }
    int ProcessOutput(int, CDatBuf* buf) override {
        const int n = m_nOutputs++;
        if (buf != nullptr) buf->m_nLength = 10;
        if (n < static_cast<int>(m_script.size())) return m_script[static_cast<size_t>(n)];
        return 0;
    }
    using Hooked::GetInputType;
    using Hooked::GetOutputType;

    std::vector<std::pair<int, int>> m_accept;  // (rate, channels) offered and accepted, in order
    std::vector<int> m_script;
    int m_nInputRc = 0;
    std::atomic<int> m_nInputs{0};
    std::atomic<int> m_nOutputs{0};

private:
    int Offer(int index, CParStrmType** out) {
        if (index < 0 || index >= static_cast<int>(m_accept.size())) return QT_S_NO_MORE_ITEM;
        *out =
            PcmType(m_accept[static_cast<size_t>(index)].first, m_accept[static_cast<size_t>(index)].second)
                .Detach();
        return 0;
    }
    int Check(CParStrmType* type) {
        if (type == nullptr) return 0;
        StrmTypeDetails_t d{};
        type->GetDetails(&d);
        for (const auto& [rate, ch] : m_accept) {
            if (d.nSampleRate == rate && d.nChannels == ch) return 0;
        }
        return -1;
    }
};

// A renderer counting the buffers it receives; it can offer pull on its input.
class FakeRnd : public Hooked<CRndBase> {
public:
    using Hooked::Hooked;
    int GetInputType(int, int index, CParStrmType** out) override {
        if (index != 0) return QT_S_NO_MORE_ITEM;
        *out = PcmType(48000, 2).Detach();
        return 0;
    }
    int SetInputType(int, CParStrmType*) override { return 0; }
    int GetInputStreamMode(int pin, int index, int* mode) override {
        if (!m_bPull) return Hooked::GetInputStreamMode(pin, index, mode);
        if (index != 0) return QT_S_NO_MORE_ITEM;
        *mode = STREAM_MODE_PULL;
        return 0;
    }
    int SetInputStreamMode(int pin, int mode) override {
        return m_bPull ? (mode == STREAM_MODE_PULL || mode == 0 ? 0 : -1)
                       : Hooked::SetInputStreamMode(pin, mode);
    }
    int ProcessInput(int, CDatBuf*) override {
        ++m_nReceived;
        return 0;
    }
    int GetInputBufReq(int, ParBufReq_t* req) override {
        *req = m_oReq;
        return 0;
    }
    unsigned GetParserFlags() override { return PARSER_FLAG_RND | PARSER_FLAG_CLOCK; }
    // Pulls one frame through the graph, as a device callback does.
    int PullOne() {
        CDatBuf* raw = nullptr;
        if (m_pNotify->GetInputBuffer(0, &raw) != 0) return -1;
        CRefPtr<CDatBuf> buf;
        buf.Attach(raw);
        return m_pNotify->PullInput(0, buf, false);
    }

    bool m_bPull = false;
    ParBufReq_t m_oReq{1, 3840, 0};
    std::atomic<int> m_nReceived{0};
};

}  // namespace TE::testing
