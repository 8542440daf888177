/*
 * Runs a capture thread that pulls frames from an input device and pushes them into the graph,
 * leaving device specifics to virtual calls. Starting opens the device and then creates the
 * thread, which starts the capture itself and waits on m_oCapEvent. On a wake it handles device
 * changes, stop and re-initialisation in that order, then drains frames through signal check,
 * timestamps, filtering, gain, meter and delivery. Control calls steer it with flags such as
 * m_bStop and m_bReinit, set under m_oLock, which the thread holds while it serves a wake.
 * Stopping waits for the thread before the device is closed.
 */
#include "engine/nodes/aud_cap_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/dsp/qdsp_dump.h"
#include "engine/graph/par_ctx.h"
#include "engine/nodes/node_dev_unit.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

std::atomic<int32_t> InDevMaxPeak{0};

namespace {

const CPCMStrmTypeList kCapTypes(CAP_TYPES, static_cast<int>(std::size(CAP_TYPES)));

// Shared by every capture thread: consecutive normal wake-ups and the time-out log counter.
std::atomic<uint32_t> s_normalCounter{0};
std::atomic<uint32_t> s_timeoutCounter{0};

// Bounds one wake to 11 frames, 220 ms of audio at 20 ms a frame, so that a backlog cannot keep
// the thread from looking at its flags and releasing the lock.
constexpr int kMaxFramesPerWake = 11;
constexpr int kWaitMs = 500;
constexpr int kDetectFrame = 250;
constexpr int kDetectLoudLimit = 172;
constexpr int kPeakOffset = 200000;
constexpr uint32_t kTypeChanged = DBF_TYPE_CHANGED;
constexpr uint32_t kCaptureFlags = 0x200C;

int16_t* Samples(CDatBuf* buf) {
    return reinterpret_cast<int16_t*>(buf->m_pBlk->GetData() + buf->m_nOffset);
}

}  // namespace

CAudCapBase::CAudCapBase(const char* name) : CPushSrcParserBase(name) {
    SetThreadName("CapThread");
}

// Waits for the thread without asking it to end; the stop flag and the wake come from
// BeforeStopParser, so the node has to be stopped first.
CAudCapBase::~CAudCapBase() {
    SysThread_WaitForExit();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Info]InDevMeter MaxValue = %d\n", InDevMaxPeak.load());
}

int CAudCapBase::GetOutputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    return kCapTypes.GetType(index, out, nullptr);
}

int CAudCapBase::CheckType(CPCMStrmType* type) {
    return kCapTypes.IsInListOrNull(type) ? 0 : static_cast<int>(0xFFFFFFFF);
}

// Works on a copy and checks it before taking the lock, so a rejected format leaves the current
// one in place. A null type passes the check and clears the output type, but keeps the last rate
// and channel count.
int CAudCapBase::SetOutputType(int pin, CParStrmType* type) {
    if (pin != 0) return QT_E_INVALID_ARG;
    CRefPtr<CPCMStrmType> copy;
    if (type != nullptr) {
        CPCMStrmType* raw = nullptr;
        if (CPCMStrmType::Create(&raw) != 0) return static_cast<int>(0x80000000);
        copy.Attach(raw);
        copy->CopyFrom(type);
    }
    const int rc = CheckType(copy);
    if (rc != 0) return rc;
    CSysAutoLock guard(&m_oLock);
    if (copy == nullptr) {
        m_pOutType = nullptr;
        return 0;
    }
    m_pOutType = copy;
    const StrmTypeDetails_t* d = copy->GetDetails();
    m_nSampleRate = d->nSampleRate;
    m_nChannels = d->nChannels;
    // Samples per channel in 20 ms: 16000 gives 320 and 44100 gives 882.
    m_nFrameSamples = static_cast<int>(m_nSampleRate * 0.02);
    // The filter's state belongs to the previous format, so it is cleared before the new channel
    // count is set.
    m_oDcc = {};
    m_oDcc.channels = m_nChannels;
    SetType(copy);
    CZOFTEngineStat::GetEngineStatInstance()->onReportPCMStrmType(5, m_nSampleRate, m_nChannels);
    return 0;
}

int CAudCapBase::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = {1, kCapTypes.GetMaxFrameSize(), 0};
    return 0;
}

int CAudCapBase::AfterStartParser() {
    if (m_pOutType == nullptr) return static_cast<int>(0xFFFFFFFF);
    m_nFrames = 0;
    {
        CSysAutoLock guard(&m_oLock);
        // A disabled node, or one whose device already runs, reports success without touching the
        // device.
        if (!m_bEnabled || m_bDevStarted) return 0;
        m_bStop = false;
        // Makes the first frame compare the stream position with the clock again. m_llPos and
        // m_bTSValid survive a stop, so a restart cannot take the timestamps backwards.
        m_bTSSynced = false;
        m_bCapTimer = false;
        // The check follows the device changes from the node's first start on. A later start keeps
        // the count the check last saw: a device lost while the graph restarted, before the capture
        // thread looked, is checked again all the same.
        if (!m_bDetectCounting) {
            m_nDetectDeviceChanges = GetDeviceChangeCount();
            m_bDetectCounting = true;
        }
    }
    // Reset before the capture thread starts measuring.
    m_fMeter.store(0.0f, std::memory_order_relaxed);
    int result = 0;
    {
        CSysAutoLock guard(&m_oLock);
        // The device is opened before the thread exists because the thread begins with
        // StartCapture. If either step fails the device is closed again, and the two return codes
        // tell the steps apart.
        if (InitCapture() != 0) {
            UninitCapture();
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[WARNING][CAudCapBase]  InDev -- Input Device not available !!\n");
            result = static_cast<int>(0x80010001);
        } else if (SysThread_Create(nullptr, nullptr) != 0) {
            m_bStop = true;
            m_oCapEvent.Set();
            SysThread_WaitForExit();
            UninitCapture();
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[WARNING][CAudCapBase]  InDev -- Input Device not available !!\n");
            result = static_cast<int>(0x80010002);
        } else {
            m_bDevStarted = true;
        }
    }
    CZOFTEngineStat::GetEngineStatInstance()->m_sigDevStateSwitched.connect(this,
                                                                            &CAudCapBase::OnDevStateSwitched);
    return result;
}

int CAudCapBase::BeforeStopParser() {
    ZoftLogPrintf(2, __FILE__, __LINE__, " Started %s,SysThreadHandle %p\n", m_bDevStarted ? "true" : "false",
                  reinterpret_cast<void*>(m_hThread));
    // Both conditions matter: a thread that ended by itself after a failed re-initialisation
    // leaves m_bDevStarted true, and the device still has to be closed below.
    if (!m_bDevStarted && !HasThread()) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "Not Started\n");
        return 0;
    }
    CZOFTEngineStat::GetEngineStatInstance()->m_sigDevStateSwitched.disconnect(this);
    {
        CSysAutoLock guard(&m_oLock);
        // The flag goes up before the event, because the thread looks at m_bStop after a
        // successful wait and not after a time-out. The lock is released before the wait for exit,
        // since the thread needs it to reach that test.
        m_bStop = true;
        m_oCapEvent.Set();
    }
    SysThread_WaitForExit();
    ZoftLogPrintf(2, __FILE__, __LINE__, "After wait the state is %s\n",
                  IsExited() ? "Exited" : "Not Exited");
    // Closing comes after the wait because the thread calls into the device until it ends.
    UninitCapture();
    m_bDevStarted = false;
    return 0;
}

int CAudCapBase::Enable(bool on) {
    // Stored before the start, since AfterStartParser opens nothing while the switch is off.
    m_bEnabled = on;
    return on ? StartParser() : StopParser();
}

// Changes the type here but leaves the device to the capture thread, which sees m_bReinit after
// its next successful wait. When the device is not running, the next start opens it with the new
// format. SetOutputType takes the node lock a second time, which works because the lock is
// recursive.
int CAudCapBase::SetOutputFormat(int rate, int channels) {
    if (m_pOutType == nullptr) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "SetOutputFormat failed, null m_pOutType");
        return static_cast<int>(0xFFFFFFFF);
    }
    CSysAutoLock guard(&m_oLock);
    if (rate == m_nSampleRate && channels == m_nChannels) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CAudCapBase][SetOutputFormat]: Not new Format\n");
        return 0;
    }
    m_bTypeChanged = true;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CAudCapBase][SetOutputFormat]: New Format -- %d : %d\n",
                  rate, channels);
    CPCMStrmType* raw = nullptr;
    // The frame duration is in 100 ns units, so 200000 is 20 ms.
    int rc = CPCMStrmType::Create(&raw, rate, channels, 16, 200000);
    if (rc != 0) {
        ZoftLogPrintf(0, __FILE__, __LINE__,
                      "[Error][CAudCapBase][SetOutputFormat]: Create new Type Failed\n");
        return rc;
    }
    CRefPtr<CPCMStrmType> type;
    type.Attach(raw);
    rc = SetOutputType(0, type);
    if (rc != 0) {
        ZoftLogPrintf(0, __FILE__, __LINE__,
                      "[Error][CAudCapBase][SetOutputFormat]: Set Output Type Failed\n");
        return rc;
    }
    if (m_bDevStarted) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[Info][CAudCapBase][SetOutputFormat]: Capture-thread is running, Reinitialize\n");
        m_bReinit = true;
    }
    return 0;
}

int CAudCapBase::ResetCapTS2() {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s, nCapTickCnt set to 0", "ResetCapTS2");
    return 0;
}

int CAudCapBase::SetDevVol(uint32_t volume) {
    CSysAutoLock guard(&m_oLock);
    return CAudDevBase::SetDevVol(volume);
}

int CAudCapBase::EnableCapTimer(bool on) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Info] EnableCapTimer %s\n", on ? "true" : "false");
    m_bCapTimer = on;
    return 0;
}

int CAudCapBase::SetVirtual_Mic_Kind(int kind) {
    m_nVirtualMicKind = kind;
    return 0;
}

int CAudCapBase::SetVirtual_Mic_Gain(uint32_t vol) {
    // The range runs from a gain of about 0.006 up to 32, since 2097120 / 65535 = 32; 65535 itself
    // is unity. A value outside it keeps the old gain and still returns 0.
    if (vol >= 400 && vol <= 2097120) {
        m_fVirtualMicGain = static_cast<float>(vol / 65535.0);
    } else {
        ZoftLogPrintf(1, __FILE__, __LINE__, "wrong param: vol: %u", vol);
    }
    return 0;
}

int CAudCapBase::ApplyDigitalGain(CDatBuf* buf) {
    const float gain = GetDigitalGain();
    if (gain == 1.0f || buf == nullptr) return 0;
    std::span<uint8_t> payload = buf->Payload();
    const size_t n = payload.size() / 2;
    if (n == 0) return 0;
    auto* s = reinterpret_cast<int16_t*>(payload.data());
    for (size_t i = 0; i < n; ++i) {
        // Clamping comes before the cast because converting an out-of-range float to int16_t is
        // undefined. A sample of 20000 at gain 2.0 becomes 40000 and is stored as 32767.
        const float v = std::clamp(static_cast<float>(s[i]) * gain, -32768.0f, 32767.0f);
        s[i] = static_cast<int16_t>(v);
    }
    return 0;
}

int64_t CAudCapBase::BytesToTime(int64_t bytes) const {
    const int64_t bytesPerSecond = static_cast<int64_t>(m_nSampleRate) * m_nChannels * 2;
    // At 48000 Hz stereo a second is 192000 bytes, so 3840 bytes give 200000, or 20 ms.
    // Multiplying first keeps the fraction that an early division would lose; without a format the
    // result is 0.
    return bytesPerSecond > 0 ? bytes * 10000000 / bytesPerSecond : 0;
}

// The buffer carries no block and no length, just the flag. Without a receiver or a free buffer
// the end of stream is skipped silently.
void CAudCapBase::SendEOS() {
    if (m_pNotify == nullptr) return;
    CDatBuf* raw = nullptr;
    if (m_pNotify->GetOutputBuffer(0, &raw) != 0 || raw == nullptr) return;
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    buf->m_pBlk = nullptr;
    buf->m_nOffset = 0;
    buf->m_nLength = 0;
    buf->m_nFlags = DBF_EOS;
    const auto tick = static_cast<uint32_t>(xc_tick_count());
    // Stamped 20 ticks back, so 1000 becomes 980. Values up to 20 stay as they are, because the
    // unsigned subtraction could otherwise wrap.
    buf->m_nStamp = tick > 20 ? tick - 20 : tick;
    m_pNotify->NotifyBuffer(0, buf);
}

int CAudCapBase::SysThreadProc() {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] CAudCapBase::SysThreadProc... ");
    bool running = true;
    if (StartCapture() != 0) {
        ZoftLogPrintf(
            0, __FILE__, __LINE__,
            "[ERROR] CAudCapBase -- SysThreadProc, Start Capture Failed.maybe  mediaserver crash, wait to  "
            "reset to recover\n");
        // The thread lives on after a failed start so that a stop or a re-initialisation can still
        // reach it; the flag keeps the stop path from stopping a capture that never began.
        running = false;
    }
    if (m_pCtx != nullptr) m_pCtx->HandleEngineEvent(CAP_EVENT_THREAD_BEGIN, 0, 0);
    {
        CSysAutoLock guard(&m_oLock);
        // Makes the first delivered frame carry the stream type.
        m_bTypeChanged = true;
        // A device change made while the node was stopped, or a start without any device, is
        // answered now rather than after the first wait.
        RecheckAfterDeviceChange();
        ReportNoDeviceIfPending();
    }
    for (;;) {
        const uint64_t before = xc_time_of_day_ms();
        if (m_oCapEvent.Wait(kWaitMs) != 0) {
            s_normalCounter = 0;
            const uint32_t t = s_timeoutCounter.load();
            if (t == 0) {
                ZoftLogPrintf(1, __FILE__, __LINE__, "[WARNING] Capture -- Wait time out, %lu.\n",
                              static_cast<unsigned long>(xc_time_of_day_ms()));
            }
            // Counts 0 to 12 and starts over, so with one capture thread a warning appears once in
            // 13 time-outs, about 6.5 s at 500 ms each.
            s_timeoutCounter = t > 11 ? 0 : t + 1;
            // Without any device nothing wakes the thread: a pending check has its answer.
            CSysAutoLock guard(&m_oLock);
            RecheckAfterDeviceChange();
            ReportNoDeviceIfPending();
            continue;
        }
        const uint64_t spent = xc_time_of_day_ms() - before;
        if (spent > 160) {
            ZoftLogPrintf(1, __FILE__, __LINE__, "[WARNING] Capture -- Wait large spent %u ms\n",
                          static_cast<unsigned>(spent));
        }
        // fetch_add returns the old value, so the 301st wake without a time-out in between clears
        // both counters, and the next time-out is logged at once.
        if (s_normalCounter.fetch_add(1) >= 300) {
            s_normalCounter = 0;
            s_timeoutCounter = 0;
        }
        CSysAutoLock guard(&m_oLock);
        // Woken by a device change: a microphone lost without a successor is answered now.
        if (RecheckAfterDeviceChange()) ReportNoDeviceIfPending();
        if (m_bStop) {
            if (NodeDevScene() != 2) SendEOS();
            if (running) StopCapture();
            return 0;
        }
        if (m_bReinit) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[INFO][CAudCapBase]: Out Format Change, Reinitialize Device\n");
            // Ends the old format's stream before the device is rebuilt. The four steps run in
            // order and stop at the first failure, which also ends the thread; m_bDevStarted stays
            // true, so BeforeStopParser still cleans up.
            SendEOS();
            m_bReinit = false;
            const char* failed = nullptr;
            if (StopCapture() != 0) {
                failed = "[Error][CAudCapBase][HandleFormatChange]: StopCapture Failed\n";
            } else if (UninitCapture() != 0) {
                failed = "[Error][CAudCapBase][HandleFormatChange]: UninitCapture Failed\n";
            } else if (InitCapture() != 0) {
                failed = "[Error][CAudCapBase][HandleFormatChange]: InitCapture Failed\n";
            } else if (StartCapture() != 0) {
                failed = "[Error][CAudCapBase][HandleFormatChange]: StartCapture Failed\n";
            }
            if (failed != nullptr) {
                ZoftLogPrintf(0, __FILE__, __LINE__, "%s", failed);
                ZoftLogPrintf(0, __FILE__, __LINE__, "[Error][CAudCapBase]: HandleFormatChange Failed\n");
                return 0;
            }
            // A successful rebuild also recovers from a StartCapture that failed when the thread
            // began.
            running = true;
            continue;
        }
        if (!Drain()) return 0;
    }
}

bool CAudCapBase::Drain() {
    for (int n = 0; n < kMaxFramesPerWake; ++n) {
        // Running out of frames is the normal end of a drain, and the thread goes back to waiting;
        // false is returned solely for a stop.
        if (!OneFrame()) return true;
        if (m_bStop) {
            SendEOS();
            return false;
        }
    }
    ZoftLogPrintf(1, __FILE__, __LINE__, "[Warning] InDev -- NotifyBuffer runs too slow.\n");
    return true;
}

bool CAudCapBase::OneFrame() {
    if (m_pNotify == nullptr || m_pOutType == nullptr) return false;
    CDatBuf* raw = nullptr;
    // The output buffer is obtained before the device is read, so when none is free the audio
    // stays in the device for a later wake.
    if (m_pNotify->GetOutputBuffer(0, &raw) != 0 || raw == nullptr) return false;
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    if (CNodeDevUnit* unit = GetNodeDevUnit();
        unit != nullptr && (unit->GetCapSr() != m_nSampleRate || unit->GetCapCh() != m_nChannels)) {
        // Has to precede the frame size below, because it may replace m_pOutType with the device's
        // actual format.
        IOSHandleFormatChange();
    }
    const int frameBytes = m_pOutType->GetFrameSize();
    const int room = buf->m_pBlk != nullptr ? buf->m_pBlk->GetSize() - buf->m_nOffset : 0;
    if (room <= 0 || room < frameBytes) return false;
    uint32_t scratch = 0;
    int delay = 0;
    const int got =
        FillBuffer(buf->m_pBlk->GetData() + buf->m_nOffset, frameBytes, &scratch, &delay, m_llDevTime);
    if (got <= 0) return false;
    buf->m_nLength = got;
    int16_t* s = Samples(buf);
    const int count = got / 2;

    // The check hears the samples before the filter and the digital gain, so gain cannot turn a
    // silent microphone into a signal.
    if (m_bDetectOn && !m_bDetectDone) DetectSignal(s, count);

    // Late frames continue the stream; re-synchronisation only ever moves the position forward.
    const int64_t now = static_cast<int64_t>(xc_time_of_day_ms()) * 10000;
    // Dates the frame's first sample by going back over this frame and the bytes still waiting
    // behind it. At 16000 Hz mono, got = 640 and delay = 1280 make 1920 bytes, so the capture time
    // is 60 ms before now.
    const int64_t capTime = now - BytesToTime(static_cast<int64_t>(delay) + got);
    if (!m_bTSSynced) {
        if (!m_bTSValid || m_llPos < capTime) {
            m_llPos = capTime;
            ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][Indev]:poslook RndDev Reset 1, nTS:%lld \n",
                          static_cast<long long>(m_llPos));
        }
        if (m_llPos < 0) {
            m_llPos = 0;
            ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][Indev]:poslook RndDev Reset 2, m_nTS:%lld.. \n",
                          static_cast<long long>(m_llPos));
        }
        m_bTSSynced = true;
        m_bTSValid = true;
    }
    // m_llTS advances by the audio's own duration and stays continuous, while m_llSysTime is
    // derived afresh from the clock and varies with scheduling.
    buf->m_llTS = m_llPos;
    buf->m_llSysTime = capTime;
    buf->m_nStamp = static_cast<uint32_t>(xc_tick_count());
    buf->m_nFlags = kCaptureFlags;
    m_llPos += BytesToTime(got);
    ++m_nFrames;

    VYX_fwrite_findordef(s, sizeof(int16_t), static_cast<size_t>(count), "indev", -123);
    if (count >= 1) VYX_DCCRun_API(&m_oDcc, s, count, s);
    ApplyDigitalGain(buf);
    UpdateMeter(s, count);

    if (m_bTypeChanged) {
        buf->m_nFlags |= kTypeChanged;
        buf->m_pStrmType = static_cast<CPCMStrmType*>(m_pOutType);
        m_bTypeChanged = false;
    }
    const uint64_t deliverMs = xc_time_of_day_ms();
    m_pNotify->NotifyBuffer(0, buf);
    // Taken before delivery, the time measures from one hand-over to the next, so a slow
    // NotifyBuffer shows up at the following frame. The first frame after a start is exempt
    // because the stored time dates from before the stop.
    if (m_nFrames >= 2 && m_nLastDeliverMs != 0 && deliverMs - m_nLastDeliverMs > 80) {
        ZoftLogPrintf(0, __FILE__, __LINE__, "[CAudCapBase][ERROR] NotifyBuffer interval: %d\n",
                      static_cast<int>(deliverMs - m_nLastDeliverMs));
    }
    m_nLastDeliverMs = deliverMs;
    return true;
}

void CAudCapBase::DetectSignal(const int16_t* samples, int count) {
    for (int i = 0; i < count; ++i) {
        // Widening to int first lets -32768 become 32768, which int16_t cannot hold.
        const int a = std::abs(static_cast<int>(samples[i]));
        if (a > 1000) ++m_nDetectLoud;
        m_nDetectMax = std::max(m_nDetectMax, a);
    }
    // The counter rises after this test, so the verdict falls on the 251st frame, about 5 s in. A
    // peak of at most 30 reports no signal; a higher peak with up to 172 loud samples reports a
    // weak one; anything more sends no event.
    if (m_nDetectFrames == kDetectFrame) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[CAudCapBase] DetectSignal :%d ,m_dwDetectTotal: %d ,detect OK!!", m_nDetectMax,
                      m_nDetectLoud);
        if (m_pCtx != nullptr) {
            if (m_nDetectMax <= 30) {
                m_pCtx->HandleEngineEvent(CAP_EVENT_NO_SIGNAL, 0, 0);
            } else if (m_nDetectLoud <= kDetectLoudLimit) {
                m_pCtx->HandleEngineEvent(CAP_EVENT_WEAK_SIGNAL, 0, 0);
            }
        }
        m_bDetectDone = true;
    }
    ++m_nDetectFrames;
}

bool CAudCapBase::RecheckAfterDeviceChange() {
    const uint32_t changes = GetDeviceChangeCount();
    // Compares for difference, so several changes between two looks lead to one new check. The new
    // count is stored at once, and even a finished check begins again from zero.
    if (changes == m_nDetectDeviceChanges) return false;
    m_nDetectDeviceChanges = changes;
    DropStaleAudio();
    m_bDetectDone = false;
    m_nDetectFrames = m_nDetectLoud = m_nDetectMax = 0;
    return true;
}

void CAudCapBase::ReportNoDeviceIfPending() {
    if (!m_bDetectOn || m_bDetectDone || !HasNoDevice()) return;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[CAudCapBase] DetectSignal: no input device\n");
    if (m_pCtx != nullptr) m_pCtx->HandleEngineEvent(CAP_EVENT_NO_SIGNAL, 0, 0);
    // Marks the check finished even without a context, so the event is not repeated at each
    // time-out.
    m_bDetectDone = true;
}

void CAudCapBase::UpdateMeter(const int16_t* samples, int count) {
    int peak = 0;
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    MeasurePeak(peak);
    // The limit is needed because a peak can be 32768, one more than int16_t holds.
    m_nMeterValue = static_cast<int16_t>(std::min(m_fMeter.load(std::memory_order_relaxed), 32767.0f));
    int16_t& window = m_nWindows[m_nWindowIndex];
    window = std::max(window, m_nMeterValue);
    const int32_t candidate = window + kPeakOffset;
    int32_t seen = InDevMaxPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends as soon as another node has stored a value
    // at least as high. A window of 12000 competes as 212000.
    while (candidate > seen && !InDevMaxPeak.compare_exchange_weak(seen, candidate)) {
    }
    // A window covers 100 frames, 2 s at 20 ms each, and is reported by itself; five of them make
    // the 10 s cycle below.
    if (++m_nWindowFrames < 100) return;
    m_nWindowFrames = 0;
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->onReportDevMeter(5, window);
    stat->m_fCapGain = GetDigitalGain();
    if (++m_nWindowIndex < 5) return;
    m_nWindowIndex = 0;
    // A single window of zero keeps the stored device error; it is cleared after five windows in a
    // row with some level.
    const bool allSet = std::all_of(m_nWindows, m_nWindows + 5, [](int16_t w) { return w != 0; });
    if (allSet && stat->m_nDeviceErrCode != 0) {
        stat->m_nDeviceErrCode = 0;
        stat->onReportDeviceErrorCode(0);
    }
    // Reported before the shift, while the first half holds the current five windows and the
    // second half the previous five. The copy then has to come before the fill, or the current
    // values would be lost.
    stat->onReportDevMeter(5, m_nWindows);
    std::copy(m_nWindows, m_nWindows + 5, m_nWindows + 5);
    std::fill(m_nWindows, m_nWindows + 5, int16_t{0});
    ZoftLogPrintf(2, __FILE__, __LINE__, "Cap bufferd Size = %d\n", GetDeviceBufSize());
}

}  // namespace TE
