/*
 * Plays PCM audio in push or pull mode. In push mode ProcessInput queues buffers and the render
 * thread moves them to the device; in pull mode FillFromGraph fetches buffers on demand and the
 * render thread merely starts and stops the device. Both ways run each block through the digital
 * gain, then the meter, and advance the base time from which GetClockTime works. StartParser and
 * StopParser run push mode, AfterStartParser and BeforeStopParser pull mode. A stop sets m_bStop,
 * signals the event, waits for the thread and only then releases the device.
 */
#include "engine/nodes/aud_rnd_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/graph/par_ctx.h"
#include "engine/observer/data_observer.h"
#include "engine/observer/volume_table.h"
#include "engine/os/debug_dump.h"
#include "engine/os/full_path.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

const CPCMStrmTypeList kRndTypes(AUDR_TYPES, static_cast<int>(std::size(AUDR_TYPES)));
// Indexed by the state value, so the order must follow the State enumeration.
const char* const STATE_NAME[] = {"STOPPED ", "STARTING", "STARTED ", "STOPPING"};

// Shared by all instances, so the first meter value is logged once per process.
std::atomic<bool> s_firstRndMeter{true};

// Upper limit on a push-mode sleep: the device drains without signalling, so the loop has to look
// again by itself.
constexpr int kPushWaitMs = 200;

}  // namespace

CAudRndBase::CAudRndBase(const char* name) : CRndBase(name) {
    SetThreadName("RndThread");
    CPCMStrmType* raw = nullptr;
    // Until a type is set the node assumes 8 kHz mono with 20 ms frames (200000 units of 100 ns).
    // If creation fails the pointer stays null, which is why later code tests it.
    if (CPCMStrmType::Create(&raw, 8000, 1, 16, 200000) == 0) m_pInType.Attach(raw);
    if (CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance()) {
        m_sigPlayStarted.connect(obs, &CZOFTDataObserver::OnSystemPlayStarted);
    }
}

CAudRndBase::~CAudRndBase() {
    // Set before the signal, because the loops test the flag after waking; the pull loop has no
    // time-out and would sleep on.
    m_bStop = true;
    m_oRndEvent.Set();
    SysThread_WaitForExit();
    m_sigPlayStarted.disconnect_all();
    // Closed after the thread has ended, since it can write to the dumps through ApplyDigitalGain.
    CloseDumps();
}

void CAudRndBase::CloseDumps() {
    if (m_pDumpBefore != nullptr) std::fclose(m_pDumpBefore);
    if (m_pDumpAfter != nullptr) std::fclose(m_pDumpAfter);
    // Nulled so that a second call, as from SetupDumps and then the destructor, does not close a
    // file twice.
    m_pDumpBefore = m_pDumpAfter = nullptr;
    m_bVolDump = false;
}

void CAudRndBase::SetupDumps() {
    CloseDumps();
    char path[512];
    if (GetFullPath(FULL_PATH_DOCUMENTS, "dumpvol.config", path, sizeof(path)) == nullptr ||
        !ZoftDebugSwitchExists(path)) {
        return;
    }
    const StrmTypeDetails_t* d = m_pInType != nullptr ? m_pInType->GetDetails() : nullptr;
    const int rate = d != nullptr ? d->nSampleRate : 0;
    const int ch = d != nullptr ? d->nChannels : 0;
    char name[64];
    std::snprintf(name, sizeof(name), "beforeVolAdjust_%d_%d.pcm", rate, ch);
    if (GetFullPath(FULL_PATH_DEBUG_DUMP, name, path, sizeof(path)) != nullptr)
        m_pDumpBefore = ZoftOpenDumpFile(path, "wb");
    std::snprintf(name, sizeof(name), "afterVolAdjust_%d_%d.pcm", rate, ch);
    if (GetFullPath(FULL_PATH_DEBUG_DUMP, name, path, sizeof(path)) != nullptr)
        m_pDumpAfter = ZoftOpenDumpFile(path, "wb");
    // Both files must be open, because ApplyDigitalGain tests only this flag before writing to
    // either. If one failed, the other stays unused until CloseDumps.
    m_bVolDump = m_pDumpBefore != nullptr && m_pDumpAfter != nullptr;
}

int CAudRndBase::FrameSize() const {
    return m_pInType != nullptr ? m_pInType->GetFrameSize() : 0;
}

// Gives units of 100 ns, assuming 16-bit samples, the only width CheckType accepts. At 48 kHz mono
// a second has 96000 bytes, so 1920 bytes are 200000, or 20 ms. Multiplying before dividing keeps
// the precision.
int64_t CAudRndBase::BytesToTime(int64_t bytes) const {
    if (m_pInType == nullptr) return 0;
    const StrmTypeDetails_t* d = m_pInType->GetDetails();
    const int64_t perSecond = static_cast<int64_t>(d->nSampleRate) * d->nChannels * 2;
    return perSecond > 0 ? bytes * 10000000 / perSecond : 0;
}

void CAudRndBase::ChangeState(State next) {
    // The exchange stores the new state and returns the old one in a single step, so the log shows
    // the real transition.
    const int prev = m_nState.exchange(next);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][CAudRndBase] -- State Change [%s -> %s]\n", STATE_NAME[prev],
                  STATE_NAME[next]);
}

int CAudRndBase::CheckType(CParStrmType* type) {
    // Null passes because SetInputType uses it to clear the current type.
    if (type == nullptr) return 0;
    if (type->GetCat() != 1 || type->GetType() != 4097) return static_cast<int>(0xFFFFFFFF);
    const StrmTypeDetails_t* d = type->GetDetails();
    if (d->nBitsPerSample != 16) return static_cast<int>(0xFFFFFFFF);
    for (const PCMTypeEntry_t& e : AUDR_TYPES) {
        if (e.nSampleRate == d->nSampleRate && e.nChannels == d->nChannels) return 0;
    }
    return static_cast<int>(0xFFFFFFFF);
}

int CAudRndBase::GetInputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (index > 9) return QT_S_NO_MORE_ITEM;
    return kRndTypes.GetType(index, out, nullptr);
}

int CAudRndBase::SetInputType(int pin, CParStrmType* type) {
    if (pin != 0) return QT_E_INVALID_ARG;
    const int rc = CheckType(type);
    if (rc != 0) return rc;
    if (type == nullptr) {
        m_pInType = nullptr;
        return 0;
    }
    // The node keeps a copy of its own, so later changes to the caller's object do not reach it. A
    // failed creation returns before m_pInType is touched, leaving the previous type in force.
    CPCMStrmType* raw = nullptr;
    if (CPCMStrmType::Create(&raw) != 0) return static_cast<int>(0x80000000);
    CRefPtr<CPCMStrmType> copy;
    copy.Attach(raw);
    copy->CopyFrom(type);
    copy->PCMUpdateFormat();
    m_pInType = copy;
    SetType(copy);
    const StrmTypeDetails_t* d = copy->GetDetails();
    m_oStat.nSampleRate = static_cast<uint32_t>(d->nSampleRate);
    m_oStat.nChannels = static_cast<uint32_t>(d->nChannels);
    m_oStat.nBits = static_cast<uint32_t>(d->nBitsPerSample);
    CZOFTEngineStat::GetEngineStatInstance()->onReportPCMStrmType(6, d->nSampleRate, d->nChannels);
    return 0;
}

int CAudRndBase::GetInputStreamMode(int pin, int index, int* mode) {
    if (pin != 0 || mode == nullptr) return QT_E_INVALID_ARG;
    if (index == 0) {
        *mode = STREAM_MODE_PULL;
    } else if (index == 1) {
        *mode = STREAM_MODE_PUSH;
    } else {
        return QT_S_NO_MORE_ITEM;
    }
    return 0;
}

int CAudRndBase::SetInputStreamMode(int pin, int mode) {
    if (pin != 0) return QT_E_INVALID_ARG;
    // The mode decides which start and stop methods do the work. Changing it while running would
    // make the matching stop method return without stopping the thread.
    m_nStrmMode = mode;
    return 0;
}

int CAudRndBase::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    const int frame = std::max(1, FrameSize());
    const StrmTypeDetails_t* d = m_pInType != nullptr ? m_pInType->GetDetails() : nullptr;
    const int second = d != nullptr ? d->nSampleRate * d->nChannels * 2 : 16000;
    // Enough frames for one second less what the device queue takes, rounded up and at least one.
    // With 640-byte frames, 32000 bytes per second and no device queue this is 32639 / 640, so 50.
    req->nCount = std::max(1, (frame + second - GetDeviceQueueSize() - 1) / frame);
    req->nSize = frame;
    req->nAlign = 2;
    return 0;
}

void CAudRndBase::MakeSilence() {
    // Rebuilt at each start because the size follows the input type; never smaller than one 16-bit
    // sample.
    const int frame = std::max(2, FrameSize());
    m_pSilence = MakeRefObj<CDatBlk>();
    m_pSilence->Alloc(frame);
    std::memset(m_pSilence->GetData(), 0, static_cast<size_t>(frame));
}

void CAudRndBase::ComputeThreshold() {
    // The device is kept above 60 ms of audio (no extra delay).
    const StrmTypeDetails_t* d = m_pInType != nullptr ? m_pInType->GetDetails() : nullptr;
    // At 48 kHz mono this is 96000 x 60 / 1000 = 5760 bytes.
    m_nThreshold = d != nullptr ? d->nSampleRate * d->nChannels * 2 * 60 / 1000 : 0;
}

int CAudRndBase::StartParser() {
    SetupDumps();
    if (m_nStrmMode == STREAM_MODE_PULL) return 0;
    m_bEOS = false;
    m_llLastClock = 0;
    MakeSilence();
    // Cleared before the thread is created, which would otherwise take the flag of the previous
    // stop and exit at once.
    m_bStop = false;
    ComputeThreshold();
    const int rc = InitDevice();
    if (rc != 0) return rc;
    m_oStat.nSilence = 0;
    m_oStat.nBuffered = 0;
    if (SysThread_Create(nullptr, nullptr) != 0) {
        // Undoes InitDevice, so a failed start leaves nothing for StopParser to clean up;
        // m_bDevStarted is still false.
        UninitDevice();
        return static_cast<int>(0x80010004);
    }
    m_bDevStarted = true;
    return 0;
}

int CAudRndBase::StopParser() {
    if (m_nStrmMode == STREAM_MODE_PULL || !m_bDevStarted) return 0;
    m_bStop = true;
    m_oRndEvent.Set();
    SysThread_WaitForExit();
    // Released only after the thread has ended, because the push loop uses both the device and the
    // silence block until its last step.
    UninitDevice();
    m_pSilence = nullptr;
    m_bDevStarted = false;
    m_bEOS = false;
    // Drops buffers that were never played, so the next start does not begin with old audio.
    m_oQueue.Clear();
    return 0;
}

int CAudRndBase::AfterStartParser() {
    if (m_nStrmMode != STREAM_MODE_PULL) return 0;
    m_bEOS = false;
    m_llLastClock = 0;
    MakeSilence();
    m_bStop = false;
    ComputeThreshold();
    m_fMeter.store(0.0f, std::memory_order_relaxed);
    // Bytes kept from the previous run would otherwise be the first thing FillFromGraph hands out.
    m_nLeftover = m_nLeftoverPos = 0;
    const int rc = InitDevice();
    if (rc != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[WARNING][CAudRndBase]  OutDev -- Output Device is not available !!\n");
        return rc;
    }
    m_oStat.nSilence = 0;
    m_oStat.nBuffered = 0;
    // Has to be set before the thread exists, since PullLoop reads and clears it.
    m_bFirstSignalledWake = true;
    if (SysThread_Create(nullptr, nullptr) != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[WARNING][CAudRndBase]  OutDev -- Output Device is not available !!\n");
        UninitDevice();
        return static_cast<int>(0x80010004);
    }
    m_bDevStarted = true;
    return 0;
}

int CAudRndBase::BeforeStopParser() {
    ZoftLogPrintf(2, __FILE__, __LINE__, " Started %s,SysThreadHandle %p StrmMode %s %s\n",
                  m_bDevStarted ? "true" : "false", reinterpret_cast<void*>(m_hThread),
                  m_nStrmMode == STREAM_MODE_PULL ? "Pull" : "Push", "BeforeStopParser");
    if (m_nStrmMode != STREAM_MODE_PULL) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "m_nARBStrmMode != PAR_STRM_MODE_PULL\n");
        return 0;
    }
    // Both tests are needed: the thread is created before m_bDevStarted is set, and an existing
    // thread must still be stopped.
    if (!m_bDevStarted && !HasThread()) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "Not Started\n");
        return 0;
    }
    m_bStop = true;
    m_oRndEvent.Set();
    SysThread_WaitForExit();
    ZoftLogPrintf(2, __FILE__, __LINE__, "After wait the state is %s\n",
                  IsExited() ? "Exited" : "Not Exited");
    UninitDevice();
    m_pSilence = nullptr;
    m_bDevStarted = false;
    m_bEOS = false;
    ZoftLogPrintf(2, __FILE__, __LINE__, "poslook, CAudRndBase::BeforeStopParser......");
    return 0;
}

int CAudRndBase::GetClockTime(long long* clock, unsigned long long*) {
    CSysAutoLock guard(&m_oClockLock);
    // The end of the audio written, plus the silence written after it, minus what the device still
    // holds. Base 1000000, silence 200000 and 1920 bytes buffered at 48 kHz mono give 1000000.
    int64_t now = m_llBaseTime + m_llSilence - BytesToTime(GetBufferedSize());
    // WriteBuffer resets the base and the silence, which can move the result back; callers get the
    // last value until the clock catches up.
    if (now < m_llLastClock) now = m_llLastClock;
    m_llLastClock = now;
    if (clock != nullptr) *clock = now;
    return 0;
}

int CAudRndBase::SetDevVol(uint32_t volume) {
    // The render thread picks the new gain up with its next block (the volume manager rebuilds its
    // state when the gain it is given changes).
    const uint32_t v = std::min<uint32_t>(volume, VOLUME_TABLE_SIZE - 1);
    m_fGain.store(Myvolumes[v], std::memory_order_relaxed);
    return 0;
}

int CAudRndBase::GetDevVol(uint32_t* volume) {
    if (volume == nullptr) return static_cast<int>(0xFFFFFFFF);
    const float gain = std::max(0.0f, m_fGain.load(std::memory_order_relaxed));
    // Zero and negative gains report volume 0 without a table search.
    if (gain == 0.0f) {
        *volume = 0;
        return 0;
    }
    *volume = static_cast<uint32_t>(std::min(VolumeTableIndexAtLeast(gain), VOLUME_TABLE_SIZE - 1));
    return 0;
}

int CAudRndBase::ApplyDigitalGain(CDatBuf* buf) {
    if (m_pInType == nullptr || buf == nullptr) return static_cast<int>(0xFFFFFFFF);
    std::span<uint8_t> payload = buf->Payload();
    if (payload.size() < 2) return static_cast<int>(0xFFFFFFFF);
    const StrmTypeDetails_t* d = m_pInType->GetDetails();
    m_oVolFmt = {d->nSampleRate, d->nChannels, 16};
    if (m_bVolDump) std::fwrite(payload.data(), 1, payload.size(), m_pDumpBefore);
    int rc = 0;
    const float gain = m_fGain.load(std::memory_order_relaxed);
    // Near unity the samples are left untouched rather than rounded through a multiplication.
    if (std::abs(gain - 1.0f) > 0.001f) {
        auto* s = reinterpret_cast<int16_t*>(payload.data());
        int left = static_cast<int>(payload.size() / 2);
        while (left > 0 && rc == 0) {
            // The volume manager gets at most kMaxSamples per call, so longer payloads go in
            // pieces. An error ends the loop and leaves the remaining samples unscaled.
            const int n = std::min(left, CVolumeManager::kMaxSamples);
            rc = m_oVolume.ApplyDigtalVolume(m_oVolFmt, s, n, s, gain);
            s += n;
            left -= n;
        }
    }
    // Written even after an error, so both dumps stay the same length and can be compared position
    // by position.
    if (m_bVolDump) std::fwrite(payload.data(), 1, payload.size(), m_pDumpAfter);
    return rc;
}

void CAudRndBase::UpdateMeter(CDatBuf* buf) {
    int peak = 0;
    // Without a buffer the peak is 0, so inserted silence lets the meter decay.
    if (buf != nullptr) {
        std::span<uint8_t> p = buf->Payload();
        const auto* s = reinterpret_cast<const int16_t*>(p.data());
        // Widened to int first, because the absolute value of -32768 does not fit 16 bits; the
        // result 32768 is cut to 32767 below.
        for (size_t i = 0; i < p.size() / 2; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    }
    MeasurePeak(peak);
    m_nMeterValue = static_cast<int16_t>(std::min(m_fMeter.load(std::memory_order_relaxed), 32767.0f));
    int16_t& window = m_nWindows[m_nWindowIndex];
    window = std::max(window, m_nMeterValue);
    // A window holds the maximum of 100 calls and five windows make one report, so with 20 ms
    // blocks a window closes every 2 s and a report goes out every 10 s.
    if (++m_nWindowFrames < 100) return;
    m_nWindowFrames = 0;
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->m_nRndMeter = window;
    if (s_firstRndMeter.exchange(false)) ZoftLogPrintf(2, __FILE__, __LINE__, " FirstRndMeter %d\n", window);
    if (++m_nWindowIndex < 5) return;
    m_nWindowIndex = 0;
    stat->onReportDevMeter(6, m_nWindows);
    stat->m_fRndGain = GetDigitalGain();
    // Done after the report: the five new windows become the older half and the first half starts
    // again at zero. Each report thus carries the current round followed by the previous one.
    std::copy(m_nWindows, m_nWindows + 5, m_nWindows + 5);
    std::fill(m_nWindows, m_nWindows + 5, int16_t{0});
}

int CAudRndBase::GetStat(AudRndStat_t* stat) {
    if (stat == nullptr) return static_cast<int>(0xFFFFFFFF);
    CSysAutoLock guard(&m_oFormatLock);
    int64_t buffered = BytesToTime(GetBufferedSize());
    // In push mode audio also waits in the queue: its length is the end time of the last queued
    // buffer minus the end time of the last written one.
    if (m_nStrmMode == STREAM_MODE_PUSH) buffered += m_llQueuedEnd - m_llBaseTime;
    // Converts to units of 10 ms, so 60 ms (600000) becomes 6; a negative difference counts as
    // empty.
    m_oStat.nBuffered = static_cast<uint32_t>(std::max<int64_t>(0, buffered / 100000));
    *stat = m_oStat;
    return 0;
}

// Only records the wish for another format. The new type is parked in m_pPendingType and m_bReinit
// is raised, while m_pInType stays as it is, so running size and time calculations do not shift.
// Asking for the current format creates nothing.
int CAudRndBase::SetInputFormat(int rate, int channels) {
    const StrmTypeDetails_t* d = m_pInType != nullptr ? m_pInType->GetDetails() : nullptr;
    if (d == nullptr || d->nSampleRate != rate || d->nChannels != channels) {
        CSysAutoLock guard(&m_oFormatLock);
        ZoftLogPrintf(2, __FILE__, __LINE__, " AudRndBase -- SetInputFormat, SampleRate: %d, Channels: %d.\n",
                      rate, channels);
        CPCMStrmType* raw = nullptr;
        const int rc = CPCMStrmType::Create(&raw, rate, channels, 16, 200000);
        if (rc != 0) {
            ZoftLogPrintf(0, __FILE__, __LINE__,
                          "[Error][CAudRndBase][SetInputFormat]: Create new Type(%d %d) Failed\n", rate,
                          channels);
            return rc;
        }
        // Lets go of an earlier pending type, so of several changes in a row only the latest
        // remains.
        m_pPendingType = nullptr;
        m_pPendingType.Attach(raw);
        m_bReinit = true;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][CAudRndBase][SetInputFormat]: (%d %d) m_bReinitialize:%s\n",
                  rate, channels, m_bReinit ? "Y" : "N");
    return 0;
}

int CAudRndBase::GetBufferedSizeAndSystemTime(uint64_t* time) {
    if (time != nullptr) *time = 0;
    return GetBufferedSize();
}

int CAudRndBase::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    // After the end of stream further buffers are accepted and dropped until a start or stop
    // clears m_bEOS.
    if (m_bEOS || buf == nullptr) return 0;
    if (m_bDbgZero) {
        std::span<uint8_t> p = buf->Payload();
        std::memset(p.data(), 0, p.size());
    }
    if (buf->m_nFlags & DBF_EOS) {
        // Travels through the queue like audio, so everything queued before it is handled first.
        m_oQueue.QueueIn(buf);
        m_bEOS = true;
        m_oRndEvent.Set();
        return 0;
    }
    if ((buf->m_nFlags & DBF_TYPE_CHANGED) && buf->m_pStrmType != nullptr) {
        const StrmTypeDetails_t* d = buf->m_pStrmType->GetDetails();
        SetInputFormat(d->nSampleRate, d->nChannels);
    }
    m_llQueuedEnd = buf->m_llTS + BytesToTime(buf->m_nLength);
    m_oQueue.QueueIn(buf);
    // Signalled after queueing, so the woken thread finds the buffer.
    m_oRndEvent.Set();
    return 0;
}

void CAudRndBase::WriteBuffer(CDatBuf* buf) {
    std::span<uint8_t> p = buf->Payload();
    int written = 0;
    WriteToDevice(p.data(), static_cast<int>(p.size()), &written);
    // Taken only after the device write, so a slow device does not block GetClockTime.
    CSysAutoLock guard(&m_oClockLock);
    // Uses the bytes the device accepted, not the payload size. The timestamp fixes the position
    // anew, so the silence counted so far is reset.
    m_llBaseTime = buf->m_llTS + BytesToTime(written);
    m_llSilence = 0;
}

void CAudRndBase::WriteSilenceFrame() {
    if (m_pSilence == nullptr) return;
    int written = 0;
    WriteToDevice(m_pSilence->GetData(), m_pSilence->GetSize(), &written);
    CSysAutoLock guard(&m_oClockLock);
    // Silence has no timestamp; counting it apart lets the clock run on through a gap until the
    // next real buffer.
    m_llSilence += BytesToTime(m_pSilence->GetSize());
}

// Relies on each write raising the buffered size; if the device takes nothing, only m_bStop ends
// the loop.
int CAudRndBase::prerollSilenceFrame() {
    while (GetBufferedSize() <= m_nThreshold && !m_bStop) WriteSilenceFrame();
    return 0;
}

int CAudRndBase::SysThreadProc() {
    if (m_nStrmMode == STREAM_MODE_PULL) {
        PullLoop();
    } else {
        PushLoop();
    }
    return 0;
}

void CAudRndBase::PullLoop() {
    ChangeState(STARTING);
    // Remembers whether the device started, so that StopDevice is not called for one that did not.
    // A failed start does not end the thread, which stays to wait for the stop.
    bool running = true;
    if (StartDevice() != 0) {
        ZoftLogPrintf(
            1, __FILE__, __LINE__,
            "[Warning]CAudRndBase: Start Device Failed, maybe  mediaserver crash, wait to  reset to "
            "recover\n");
        running = false;
    }
    ChangeState(STARTED);
    {
        CSysAutoLock guard(&m_oClockLock);
        // Silence written before the start becomes the base. With 60 ms of it still buffered the
        // clock therefore begins near 0, not at -60 ms.
        m_llBaseTime = m_llSilence;
        m_llSilence = 0;
    }
    for (;;) {
        // In pull mode the device's callback does the work: this thread only waits for a signal
        // (the stop, or the first one after a start), so it sleeps without a time-out instead of
        // waking five times a second for nothing.
        if (m_oRndEvent.Wait() != 0) continue;
        if (m_bStop) {
            if (running) StopDevice();
            ChangeState(STOPPED);
            return;
        }
        if (m_bFirstSignalledWake) {
            // Cleared on first use, so listeners hear of the start of playback once per start.
            m_bFirstSignalledWake = false;
            m_sigPlayStarted.emit();
        }
    }
}

// Works in three phases: fill the device above the threshold, start it and keep it fed, then drain
// it after the end of stream. A stop can end the first two early. If the end of stream arrives
// while filling, the feeding phase is skipped.
void CAudRndBase::PushLoop() {
    ChangeState(STARTING);
    bool eos = false;
    for (;;) {
        m_oRndEvent.Wait(kPushWaitMs);
        if (m_bStop) {
            ChangeState(STOPPED);
            return;
        }
        while (GetBufferedSize() <= m_nThreshold) {
            CDatBuf* raw = nullptr;
            if (m_oQueue.QueueOut(&raw) != 0) break;
            CRefPtr<CDatBuf> buf;
            // Takes over the reference handed out by the queue, so the buffer is released at the
            // end of each pass.
            buf.Attach(raw);
            if (buf->m_nFlags & DBF_EOS) {
                // Whatever was queued behind the end of stream is discarded.
                m_oQueue.Clear();
                eos = true;
                break;
            }
            ApplyDigitalGain(buf);
            UpdateMeter(buf);
            WriteBuffer(buf);
        }
        if (eos) {
            // Audio queued before the end of stream is still played: pad and start.
            while (GetBufferedSize() <= m_nThreshold && !m_bStop) {
                ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] CAudRndBase: EOS Silence Padding\n");
                WriteSilenceFrame();
            }
            break;
        }
        if (GetBufferedSize() > m_nThreshold) break;
    }
    const int rc = StartDevice();
    if (rc != 0) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[WARNING] CAudRndBase: Start Device Failed !!\n");
        ChangeState(STOPPED);
        // The thread ends here, but m_bDevStarted is not cleared, so StopParser still waits for it
        // and releases the device.
        return;
    }
    ChangeState(STARTED);
    // The signals for these buffers may already have been used up while filling; without a new one
    // they could wait up to 200 ms.
    if (!m_oQueue.Empty()) m_oRndEvent.Set();
    while (!eos) {
        m_oRndEvent.Wait(kPushWaitMs);
        if (m_bStop) {
            StopDevice();
            ChangeState(STOPPED);
            return;
        }
        while (CanWriteDevice()) {
            CDatBuf* raw = nullptr;
            if (m_oQueue.QueueOut(&raw) != 0) {
                const int buffered = GetBufferedSize();
                // An empty queue is no problem while the device holds enough. Below the threshold
                // one silence frame is written per wake and the event carries the missing bytes:
                // threshold 5760 with 1920 buffered reports 3840.
                if (buffered < m_nThreshold) {
                    if (m_pCtx != nullptr)
                        m_pCtx->NotifyParserEvent(RND_EVENT_UNDERFLOW, m_nThreshold - buffered, 0);
                    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] CAudRndBase: Push Mode Break\n");
                    WriteSilenceFrame();
                    UpdateMeter(nullptr);
                    if (m_pSilence != nullptr) {
                        // Counted in units of 100 ns, so a 20 ms frame adds 200000.
                        m_oStat.nSilence += static_cast<uint32_t>(BytesToTime(m_pSilence->GetSize()));
                    }
                }
                break;
            }
            CRefPtr<CDatBuf> buf;
            buf.Attach(raw);
            if (buf->m_nFlags & DBF_EOS) {
                m_oQueue.Clear();
                eos = true;
                break;
            }
            ApplyDigitalGain(buf);
            UpdateMeter(buf);
            WriteBuffer(buf);
        }
    }
    DrainAfterEOS();
}

void CAudRndBase::DrainAfterEOS() {
    ChangeState(STOPPING);
    // Pads with silence first, so the device does not run dry while it plays the last real
    // samples.
    while (GetBufferedSize() <= m_nThreshold && !m_bStop) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] CAudRndBase: EOS Silence Padding\n");
        WriteSilenceFrame();
    }
    // The device plays out what it holds until only the padding is left.
    while (!m_bStop) {
        int64_t silence = 0;
        {
            CSysAutoLock guard(&m_oClockLock);
            silence = m_llSilence;
        }
        const StrmTypeDetails_t* d = m_pInType != nullptr ? m_pInType->GetDetails() : nullptr;
        // The reverse of BytesToTime: 600000 at 48 kHz mono is 5760 bytes. Without a type the
        // result is 0 and the loop waits for an empty device.
        const int64_t silenceBytes =
            d != nullptr ? silence * d->nSampleRate * d->nChannels * 2 / 10000000 : 0;
        // m_llSilence counts only what followed the last real buffer, so once the device holds no
        // more than that, the real audio has been played.
        if (GetBufferedSize() <= silenceBytes) break;
        m_oRndEvent.Wait(kPushWaitMs);
    }
    StopDevice();
    ChangeState(STOPPED);
}

// Fills dst from kept bytes and fresh buffers and returns the count, which is below the requested
// size when the graph gives nothing usable. A request for 1000 bytes with 640-byte buffers takes
// 640, then 360, and keeps 280 for the next call.
int CAudRndBase::FillFromGraph(uint8_t* dst, int bytes) {
    int filled = 0;
    while (filled < bytes) {
        // Kept bytes go first, since they precede anything still to be pulled.
        if (m_nLeftover > 0) {
            const int n = std::min(m_nLeftover, bytes - filled);
            std::memcpy(dst + filled, m_leftover + m_nLeftoverPos, static_cast<size_t>(n));
            filled += n;
            m_nLeftover -= n;
            m_nLeftoverPos = m_nLeftover > 0 ? m_nLeftoverPos + n : 0;
            continue;
        }
        CDatBuf* raw = nullptr;
        if (m_pNotify == nullptr || m_pNotify->GetInputBuffer(0, &raw) != 0 || raw == nullptr) break;
        CRefPtr<CDatBuf> buf;
        buf.Attach(raw);
        {
            CSysAutoLock guard(&m_oClockLock);
            // Tells the graph which stream position it is asked to supply.
            buf->m_llTS = m_llBaseTime;
        }
        buf->m_nFlags = 4;
        const uint64_t start = xc_tick_count();
        const int rc = m_pNotify->PullInput(0, buf, false);
        const uint64_t spent = xc_tick_count() - start;
        if (spent > 60)
            ZoftLogPrintf(1, __FILE__, __LINE__, "*******PullData has spent %ums\n",
                          static_cast<unsigned>(spent));
        if (rc < 0) break;
        if ((buf->m_nFlags & DBF_TYPE_CHANGED) && buf->m_pStrmType != nullptr) {
            const StrmTypeDetails_t* d = buf->m_pStrmType->GetDetails();
            const StrmTypeDetails_t* mine = m_pInType != nullptr ? m_pInType->GetDetails() : nullptr;
            // A buffer in another format is dropped and the fill ends short, because its bytes
            // would be played at the wrong rate or channel count. If the format is unchanged the
            // buffer is used as usual.
            if (SetInputFormat(d->nSampleRate, d->nChannels) != 0 || mine == nullptr ||
                mine->nSampleRate != d->nSampleRate || mine->nChannels != d->nChannels) {
                break;
            }
        }
        std::span<uint8_t> p = buf->Payload();
        // An empty payload makes no progress, so going on could loop forever.
        if (p.empty()) break;
        // Applied to the whole payload before it is split, so kept bytes are already scaled and
        // metered and must not pass through here again.
        ApplyDigitalGain(buf);
        UpdateMeter(buf);
        {
            CSysAutoLock guard(&m_oClockLock);
            // Advances by the whole payload, including the part kept for later, so the next pull
            // asks for the position after it.
            m_llBaseTime += BytesToTime(static_cast<int64_t>(p.size()));
        }
        const int n = std::min(static_cast<int>(p.size()), bytes - filled);
        std::memcpy(dst + filled, p.data(), static_cast<size_t>(n));
        filled += n;
        // Limited to the size of m_leftover so the copy cannot run past the array.
        const int rest = std::min(static_cast<int>(p.size()) - n, static_cast<int>(sizeof(m_leftover)));
        if (rest > 0) {
            std::memcpy(m_leftover, p.data() + n, static_cast<size_t>(rest));
            m_nLeftover = rest;
            m_nLeftoverPos = 0;
        }
    }
    return filled;
}

}  // namespace TE
