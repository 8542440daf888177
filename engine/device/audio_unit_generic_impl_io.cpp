// The device unit's audio-thread entries: they translate between the units' float client format and
// the engine's 16-bit PCM and hand each block to the registered node. They never wait: they try the
// unit's lock and give up the cycle when it is taken.
#include <cstring>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/device/dev_error.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

using TE::CZOFTEngineStat;

namespace {
// Larger blocks skip the silence check and are only logged. 15360 bytes are 3840 float samples,
// for instance 1920 stereo frames.
constexpr uint32_t kSilenceCompareMax = 15360;  // bytes of the engine's silence frame
}

// Fills out with silence before anything else, so each early return, a busy lock included, plays
// silence rather than stale memory. Otherwise the render delegate writes 16-bit PCM into
// m_pcmBlock and m_pToUnit converts that into out.
int AudioUnitGenericImpl::PlayoutHandler(float* out, uint32_t frames) {
    const uint32_t floatBytes = frames * static_cast<uint32_t>(GetRndCh()) * sizeof(float);
    std::memset(out, 0, floatBytes);
    if (!m_bPlayoutStarted) return 0;
    if (m_oLock.TryAcquire() != 0) return 0;
    // The flag is tested again because playout may have been stopped between the first test and
    // taking the lock.
    if (!m_bPlayoutStarted) {
        m_oLock.Release();
        return 0;
    }
    if (m_bFirstPlayCallback) {
        m_nPlayCount += 1;
        m_nPlayBytes += floatBytes;
        // Without a headset the first four callbacks are only counted; the fifth sets the net
        // stream flag that SwitchToDevState cleared. With 480 stereo frames each is 3840 bytes, so
        // the log shows 5 and 19200.
        if (m_nPlayCount >= 5 || CZOFTEngineStat::isHeadSetOn()) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[AudioUnitGenericImpl]::PlayoutHandlerImpl %u\n",
                          static_cast<unsigned>(xc_time_of_day_ms()));
            ZoftLogPrintf(2, __FILE__, __LINE__, "xxx Recv First %d Playout callback,datatmpSize = %d\n",
                          static_cast<int>(m_nPlayCount), static_cast<int>(m_nPlayBytes));
            m_bFirstPlayCallback = false;
            TE::SetRouteChangeRecvNetStream(true);
            m_nPlayCount = m_nPlayBytes = 0;
        }
    }
    // A 16-bit sample is half the size of a float: 480 stereo frames are 3840 float bytes and 1920
    // PCM bytes.
    const uint32_t pcmBytes = floatBytes / 2;
    // A block that does not fit in m_pcmBlock is not rendered at all, and the cycle stays silent.
    if (m_pPlayDelegate && pcmBytes <= m_pcmBlock.size() * sizeof(int16_t) && m_pToUnit) {
        // The delegate's result is not looked at, so whatever it leaves unwritten must already be
        // zero.
        std::memset(m_pcmBlock.data(), 0, pcmBytes);
        ZoftAudioBufferList list{1, {{1, pcmBytes, m_pcmBlock.data()}}};
        uint32_t flags = 0;
        m_pPlayDelegate->AUCallbackHandler(&flags, nullptr, 0, frames, &list, false);
        if (m_pToUnit->Convert(m_pcmBlock.data(), pcmBytes, out, floatBytes) != 0)
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "Playout Callback -- AudioConverterConvertBuffer Failed, %d\n", -1);
    }
    m_oLock.Release();
    // Looks at the first sample only, so a block that begins with zero leaves the report to a
    // later callback.
    if (!m_bFirstRenderSeen && frames > 0 && out[0] != 0.0f) {
        m_bFirstRenderSeen = true;
        TE::ReportFirstRender();
    }
    return 0;
}

// Pulls the input into m_capScratch, converts it into m_pcmBlock and passes it to the capture
// delegate on bus 1. The lock is held through the delegate call because PlayoutHandler uses the
// same m_pcmBlock; a playout cycle that falls in that time stays silent.
int AudioUnitGenericImpl::RecordingHandler(uint32_t frames) {
    if (!m_bRecordingStarted) return 0;
    if (m_oLock.TryAcquire() != 0) return 0;
    if (!m_bRecordingStarted) {
        m_oLock.Release();
        return 0;
    }
    if (m_bFirstCapCallback) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[AudioUnitGenericImpl]::RecordingHandlerImpl bFirstCapCallback %u\n",
                      static_cast<unsigned>(xc_time_of_day_ms()));
        m_bFirstCapCallback = false;
    }
    if (m_pCapDelegate == nullptr || !m_oRecordingAU) {
        m_oLock.Release();
        return 0;
    }
    const uint32_t bytes = frames * static_cast<uint32_t>(GetCapCh()) * m_nClientBits / 8;
    // A block too large for the scratch buffer is not rendered and takes the same failure path as
    // a failed Render.
    int status = bytes <= m_capScratch.size() * sizeof(float)
                     ? m_oRecordingAU->Render(m_capScratch.data(), frames)
                     : -1;
    const uint32_t now = static_cast<uint32_t>(xc_time_of_day_ms());
    if (m_nState != 7) {
        ++m_nRecCallbackLogCount;
        // Logs the first five callbacks and then every 500th. The time is the gap since the
        // previous callback, not since the previous log line, as m_nLastRecMs moves on each time.
        if (m_nRecCallbackLogCount <= 5 || m_nRecCallbackLogCount % 500 == 0) {
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "inNumberFrames = %d capsr = %d,capCh = %d dataTmpSize = %d timepass %u ms State %s\n",
                static_cast<int>(frames), GetCapSr(), GetCapCh(), static_cast<int>(bytes), now - m_nLastRecMs,
                GetDevStateDescription());
        }
        m_nLastRecMs = now;
    }
    if (status == 0) {
        // Silence accounting on the rendered block.
        if (bytes <= kSilenceCompareMax) {
            bool silent = true;
            for (uint32_t i = 0; i < bytes / sizeof(float) && silent; ++i) silent = m_capScratch[i] == 0.0f;
            if (silent) {
                // The counter logs the 51st silent block, restarts at 1 and so logs again every 50
                // silent blocks, at the 101st and so on. Blocks with sound do not reset it, so the
                // silent blocks need not be consecutive.
                if (m_nSilenceCount == 0 || m_nSilenceCount % 50 != 0) {
                    m_nSilenceCount += 1;
                } else {
                    ZoftLogPrintf(
                        2, __FILE__, __LINE__,
                        "[AudioUnitGenericImpl]::RecordingHandlerImpl Cap Silence = %d totalLen = %d\n",
                        static_cast<int>(bytes), static_cast<int>(m_nSilentCapBytes + bytes));
                    m_nSilenceCount = 1;
                }
                m_nSilentCapBytes += bytes;
            }
        } else {
            ZoftLogPrintf(2, __FILE__, __LINE__, "the Len has exceed compare maxLen = %d\n",
                          static_cast<int>(kSilenceCompareMax));
        }
    }
    // The lock is given back before logging and reporting, so neither holds up the other threads.
    if (status != 0) {
        m_oLock.Release();
        ZoftLogPrintf(1, __FILE__, __LINE__, "Recording Callback -- AudioUnitRender Failed, %d\n", status);
        TE::ReportDevErrorBit(TE::kDevErrInputRender);
        return 0;
    }
    const uint32_t pcmBytes = bytes / 2;
    if (m_pFromUnit->Convert(m_capScratch.data(), bytes, m_pcmBlock.data(), pcmBytes) != 0) {
        m_oLock.Release();
        ZoftLogPrintf(1, __FILE__, __LINE__, "Recording Callback -- AudioConverterConvertBuffer Failed, %d\n",
                      -1);
        TE::ReportDevErrorBit(TE::kDevErrInputRender);
        return 0;
    }
    ZoftAudioBufferList list{1, {{1, pcmBytes, m_pcmBlock.data()}}};
    uint32_t flags = 0;
    // Unlike playout, the delegate's own status is returned to the unit.
    status = m_pCapDelegate->AUCallbackHandler(&flags, nullptr, 1, frames, &list, false);
    m_oLock.Release();
    return status;
}
