#pragma once

#include <atomic>
#include <cstdint>

#include "engine/stat/engine_stat_types.h"

namespace TE {

// A statistics value that one engine thread writes while others read it: whole-value relaxed loads
// and stores, and copyable so that the record can still be reset by assignment.
template <class T>
class StatValue {
public:
    StatValue(T value = T{}) : m_value(value) {}  // NOLINT(google-explicit-constructor): value-like
    StatValue(const StatValue& other) : m_value(other.Load()) {}
    StatValue& operator=(const StatValue& other) {
        m_value.store(other.Load(), std::memory_order_relaxed);
        return *this;
    }
    StatValue& operator=(T value) {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return Load(); }  // NOLINT(google-explicit-constructor)
    T Load() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

// The plain members of the engine statistics with their defaults; LoadDefaultConfig
// restores them by assigning a fresh record.
struct CZOFTEngineStatRecord {
    // Identity.
    const char* m_pVersion = ZOFT_VERSION_TEXT;
    StatValue<uint32_t> m_nTimeBase = 0u;  // ms on NowMs()'s clock: the engine's creation
    StatValue<bool> m_bEnableStatText = false;
    bool m_bTopoCreated = false;     // a graph was created since the last reset
    uint32_t m_nTopoCreateTime = 0;  // ms
    StatValue<int> m_nZoftRef = 0;
    StatValue<void*> m_pZoftInstance = nullptr;
    char m_strDevMaker[64] = {};
    char m_strDevModel[64] = {};
    bool m_bLowMachine = false;

    // Timing.
    // Written by the thread that saw the engine get ready (a device thread, often).
    StatValue<uint32_t> m_nDevStartingTime = 0u;  // ms
    StatValue<uint32_t> m_nDevTotalTime = 0u;     // ms
    // Written by the jitter buffers on the render and network threads.
    StatValue<int> m_nPlayDelay = 0;    // ms
    StatValue<int> m_nJitterDelay = 0;  // ms
    // How long the audio being played has waited since its capture, beyond the fastest transit of
    // a complete packet of its sender: the wait for the rest of its packet to be captured, each
    // packet's lateness, and the jitter buffer's hold with the decoder (ms).
    StatValue<int> m_nPlayedAgeMs = 0;
    // How much older than their capture stamps say the audio this engine sends is: the capture
    // chain's processing (echo control, suppression and their rate converters) and the encoder's
    // look-ahead (ms). A receiver's played age cannot see the sender's, which its stamps carry.
    StatValue<int> m_nCapDspDelayMs = 0;
    StatValue<int> m_nEncLookaheadMs = 0;

    // Switches.
    uint32_t m_nLastMicChange = 0;  // ms
    uint32_t m_nLastSpkChange = 0;  // ms
    uint32_t m_nMicOpenTime = 0;    // ms accumulated
    bool m_bLoopbackState = false;
    StatValue<bool> m_bEnginePause = false;
    StatValue<bool> m_bRnn = false;             // set by the control thread, read by the echo canceller
    StatValue<bool> m_bEnableNetStream = true;  // set by the control thread, read by the decoders
    // Set by the control thread while the statistics text may be read.
    StatValue<bool> m_bMixWithOthers = true;
    StatValue<EAudioInterruptOwner> m_eInterruptOwner = eInterruptOwnerSDK;
    StatValue<int> m_nSpeakerStreamType = 0;
    StatValue<int> m_nRecvMixStrmCnt = 6;
    StatValue<int> m_nScene = 8;  // refreshed from the audio unit while the device threads read it
    StatValue<bool> m_bSceneChanged = false;  // set by the control thread, taken by the encoder
    bool m_bStreamSwitch = true;

    // Device.
    StatValue<int> m_nOutRoute = 2;  // written by the device property listener
    int m_nInRoute = 0;
    int m_nExSetOutRoute = -1;
    int m_nMicOrientation = -1;
    int m_nMicPolarPattern = -1;
    // Written by the device threads, read by the statistics refresh.
    StatValue<int> m_nDeviceErrCode = 0;
    StatValue<int> m_nDevState = 0;
    StatValue<int> m_nCapMeter = 0;
    StatValue<int> m_nRndMeter = 0;
    StatValue<uint32_t> m_nMaxCapMeter = 0u;  // largest capture meter + 100000
    StatValue<bool> m_bFirstCapMeter = true;
    StatValue<bool> m_bFirstRndMeter = true;

    // Formats (Hz, channels), reported by the capture, render and mixing threads.
    StatValue<int> m_nCapSr = -1, m_nCapCh = -1;
    StatValue<int> m_nPlaySr = -1, m_nPlayCh = -1;
    StatValue<int> m_nMixSr = -1, m_nMixCh = -1;
    StatValue<int> m_nEncSr = -1, m_nEncCh = -1;
    int m_nCapHwSr = -1, m_nCapHwCh = -1;
    int m_nPlayHwSr = -1, m_nPlayHwCh = -1;
    // Reported by the echo canceller and the encoder as their formats change.
    StatValue<int> m_nAECInSr = 0, m_nAECInCh = 0;
    StatValue<int> m_nAECFarSr = 0, m_nAECFarCh = 0;
    StatValue<int> m_nAECOutSr = 0, m_nAECOutCh = 0;
    StatValue<int> m_codecType = -1;
    StatValue<int> m_nEncBitRate = -1;  // written by the capture thread

    // Processing.
    bool m_bAGC = false, m_bNS = false, m_bVAD = false;
    // Written by the capture and render threads.
    StatValue<bool> m_bHardwareAEC = false, m_bSoftwareAEC = false;
    StatValue<bool> m_bHowling = false;
    int m_nExSetAEC = -1;
    StatValue<int> m_nNSState = 0;  // S value of the echo-control node, written by the capture thread
    StatValue<float> m_fCapGain = 1.0f, m_fRndGain = 1.0f;  // written by the capture and render threads
    int m_nCapDelay = 0;                                    // ms
    uint32_t m_nCapDigitalVol = 100, m_nRndDigitalVol = 100;
    int m_nVoiceChangeType = 0, m_nKaraokeType = 0;
    StatValue<int> m_nPLCKind = 2;     // the engine's default concealment kind
    StatValue<bool> m_bWWise = false;  // set by the control thread, read by the echo canceller
    bool m_bPullGameBuf = false, m_bEffectPlay = false;
    bool m_b3DSetPath = false, m_bSpatializer = false;
    StatValue<uint32_t> m_nPrepInDelay = 0;  // ms, written by the capture thread
    StatValue<uint32_t> m_nAuxInDelay = 0;   // ms, written by the auxiliary input's thread

    // Data observer state shown when accompaniment or recording is active.
    int m_nAccompanyState = 4;  // index into strAccompanyArray ("None")
    bool m_bAccompanyDisableSend = false, m_bAccompanyDisablePlay = false;
    int m_nRecordState = 3;  // index into strRecordArray ("None")
    bool m_bRecordMic = false, m_bRecordRemote = false, m_bRecordAccompany = false;

    // Display values that the status text shows as they are.
    bool m_bWin10 = false;
    int m_nCapMager = 0, m_nMCCh = 0, m_nRndMager = 1, m_nMRCh = 0;
    bool m_b274329C = false;
    bool m_bAdapterIO = false, m_bAdapterAGC = false, m_bAdapterHQ = false, m_bMSReset = false;
    int m_nAdapterCP = 0, m_nAdapterLR = 0, m_nAdapterMR = 0;
    int m_nBypass = 1;
    int m_nCapShown = 0;
    float m_fIOBuffer = 0.0f;  // s
    float m_fInputGain = 1.0f;
    uint32_t m_nFirstPlayTick = 0;  // ms
    bool m_bRecordPermission = false;
    StatValue<bool> m_bServerMixer = false;  // set by a decoder
    bool m_bJack = true, m_b35mm = false;
    StatValue<int> m_nHowlingHB = -1;  // written by the capture thread
    int m_nDevType = 0;  // index into androidDeviceType
    uint32_t m_nCapHwVol = 0, m_nRndHwVol = 0;

    // Decoding channels.
    DecChannelSlot_t m_decSlots[DEC_CHANNEL_SLOTS];
    int m_nLastDecChIndex = -1;
    bool m_bLastDecChEnter = false;
    uint64_t m_llLastDecChUid = 0;
    // What the last status text listed; written while it is formatted, under its lock.
    int m_nDecListed = 0;  // active slots listed in the last status text
    int m_reportCodec[DEC_CHANNEL_SLOTS] = {};
    int m_reportValA[DEC_CHANNEL_SLOTS] = {};
    int m_reportValB[DEC_CHANNEL_SLOTS] = {};

    // Jitter buffer statistics: PFnd, Least, Target, Filter, CurBuf, Acce, Preem, Plc, Loss, FEC;
    // written by the jitter buffers under m_decSlotLock.
    int m_bufStatistic[10] = {};

    // Send dynamic volume and the tick (ms) of its last reset.
    StatValue<int> m_nSendDynamicVolume = 0;
    StatValue<uint32_t> m_nSendDynamicVolumeTime = 0;
};

}  // namespace TE
