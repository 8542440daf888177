/*
 * Takes microphone PCM frames, offers them to the data observer, levels them with a gain control,
 * damps howling and decides whether they hold speech. The input side queues each buffer first and
 * then works on its samples in place; the output side takes buffers from that queue and delivers
 * them as speech, as silence or as an end of stream. The two sides meet in the queue, the speech
 * state and a few atomic settings. A type has to be set before the start, because the start builds
 * the processing state from the stored format. Level measurements are published as a snapshot for
 * readers outside the processing path.
 */
#include "engine/nodes/prep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/qdsp_dump.h"
#include "engine/graph/par_ctx.h"
#include "engine/nodes/node_dev_unit.h"
#include "engine/observer/data_observer.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

constexpr uint32_t kPropertyReply = 536;

// All three conditions must hold: a device unit exists, its state is 7 and a headset is on.
// Without a device unit nothing is blocked.
bool HeadsetBlocksLoopback() {
    CNodeDevUnit* unit = GetNodeDevUnit();
    return unit != nullptr && unit->GetCurrentDevState() == 7 && CZOFTEngineStat::isHeadSetOn();
}

}  // namespace

CPrep::CPrep() : CXFormParserBase("prep") {
    m_pAgc = std::make_unique<VYX_AGC_memory>();
    m_pPesvIn = std::make_unique<VYX_PESV_memory>();
    m_pPesvOut = std::make_unique<VYX_PESV_memory>();
    m_pVad = std::make_unique<VYX_VOLN_memory>();
    // Publishes once from the fresh meters so that a snapshot can be read before the first start.
    PublishPesv(true);
    if (CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance()) {
        m_sigVoiceDispose.connect(obs, &CZOFTDataObserver::UserDefinedVoiceDispose);
    }
}

CPrep::~CPrep() {
    // A graph torn down without a stop deletes its nodes still linked to the statistics text.
    if (CZOFTEngineStat::HasInstance()) CZOFTEngineStat::GetEngineStatInstance()->SetPrepNode(nullptr);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] ~Prep -- AGC %s ,AdaptionOn: %s\n",
                  m_bAGCOn ? "[ON ]" : "[OFF]", "false");
    m_sigVoiceDispose.disconnect_all();
    m_oQueue.Clear();
}

// Answers false, and only when nSize equals the expected size; a null or differently sized
// parameter is left untouched. The result is 0 in each case.
int CPrep::HandleProperty(CPropertyParam* param) {
    if (param != nullptr && param->nSize == kPropertyReply) param->value.bValue = false;
    return 0;
}

// This check also stores: it keeps a private copy of the type and fills m_oFmt, from which Prepare
// builds everything. A null type clears the stored type but leaves m_oFmt as it was. The sample
// width is set to 16 bits whatever the type says.
int CPrep::CheckInputType(CParStrmType* type) {
    if (type == nullptr) {
        m_pPrepType = nullptr;
        return 0;
    }
    CPCMStrmType* raw = nullptr;
    if (CPCMStrmType::Create(&raw) != 0) return static_cast<int>(0x80000000);
    CRefPtr<CPCMStrmType> copy;
    copy.Attach(raw);
    copy->CopyFrom(type);
    copy->PCMUpdateFormat();
    m_pPrepType = copy;
    m_oFmt = {copy->GetDetails()->nSampleRate, copy->GetDetails()->nChannels, 16};
    return 0;
}

// The node does not convert, so its single output type is a clone of the input type; until an
// input type is set there is none to offer.
int CPrep::GetOutputType(int index, CParStrmType** out) {
    if (index != 0 || m_pPrepType == nullptr) return QT_S_NO_MORE_ITEM;
    return m_pPrepType->Clone(out);
}

void CPrep::EnableOutput(bool on) {
    // exchange returns the old value, so the microphone state is reported only on a real change
    // and a repeated call stays silent.
    if (m_bOutputOn.exchange(on) != on) CZOFTEngineStat::GetEngineStatInstance()->onReportMicStat(on);
}

// Marks speech and reloads the hangover, the number of voiceless frames ProcessInput still accepts
// before it ends the speech state: 300 with the gain control off outside scene 8, otherwise 50.
void CPrep::SetSpeechState() {
    m_nSpeechState = 1;
    const int scene = CZOFTEngineStat::GetEngineStatInstance()->m_nScene;
    m_nHangover = !m_bAGCOn && scene != 8 ? 300 : 50;
}

// Sends the voice event and keeps the speech time: active at 5000 ms and inactive at 7500 ms adds
// 2500. The start is zeroed afterwards, so a second inactive call adds nothing to the total.
void CPrep::NotifyVADStat(int state) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] Prep -- VAD Voice [%s] Detected\n",
                  state == 1 ? "Active" : "Inactive");
    if (m_pCtx != nullptr) m_pCtx->HandleEngineEvent(PREP_EVENT_VAD, state == 1 ? 1 : 0, 0);
    const uint64_t now = xc_tick_count();
    if (state == 1) {
        m_nSpeechStartMs = now;
    } else if (m_nSpeechStartMs != 0) {
        m_nSpeechTotalMs += now - m_nSpeechStartMs;
        m_nSpeechStartMs = 0;
    }
}

// Uses the active settings m_fFst and m_fMax, not the pending ones, and runs VYX_AGCCalcu_API once
// the fields are filled in. The gain word restarts at 65535, which ProcessInput turns into a
// pre-gain of 1.0.
void CPrep::PrepareAgc() {
    VYX_AGCReset_API(m_pAgc.get());
    m_pAgc->channels = m_oFmt.channels;
    m_pAgc->rate = m_oFmt.sampleRate;
    m_pAgc->maxGainDb = m_fMax;
    m_pAgc->minGainDb = 0.0f;
    m_pAgc->startGainDb = m_fFst;
    m_pAgc->boostSign = m_pAgc->boostLow = m_pAgc->boostHigh = m_pAgc->boostStep = -1.0f;
    // The gain control reports a microphone volume word; the node applies it as the pre-gain.
    m_pAgc->flags = kAgcAnalog;
    m_pAgc->mode = 0;
    m_pAgc->bypass = 0;
    VYX_AGCCalcu_API(m_pAgc.get());
    m_oAgcReport = {};
    m_oAgcReport.gainWord = 65535;
    m_nGainWord = 65535;
}

void CPrep::PrepareVad() {
    const int rate = m_oFmt.sampleRate;
    // Rates that are multiples of 8000 are brought down to 8000 by DetectVoice; others, such as
    // 44100, are analysed at their own rate. Both methods must agree on this choice.
    m_nVadRate = rate % 8000 == 0 ? 8000 : rate;
    *m_pVad = {};
    VYX_VOLNCalcu_API2(m_pVad.get(), m_nVadRate);
}

// Rebuilds the gain control, both level meters, the pre-gain and the voice detector from m_oFmt,
// so the format must be stored first. The frame counts go back to zero together with the meters,
// because the 501-frame thresholds refer to the meters' content.
void CPrep::Prepare() {
    PrepareAgc();
    for (VYX_PESV_memory* p : {m_pPesvIn.get(), m_pPesvOut.get()}) {
        *p = {};
        p->channels = m_oFmt.channels;
        p->rate = m_oFmt.sampleRate;
        p->dcRemoval = 0;
        VYX_PESVResetCalcu_API(p);
    }
    m_nPesvInFrames = m_nPesvOutFrames = 0;
    PublishPesv(true);
    m_oPreGain = {};
    m_oPreGain.channels = m_oFmt.channels;
    m_oPreGain.rate = m_oFmt.sampleRate;
    m_oPreGain.inputs = 1;
    VYX_NatureMixCalcu_API(&m_oPreGain);
    m_oPreGain.gains[0] = 1.0f;
    PrepareVad();
}

// The type goes in before Prepare, which reads the stored format. Clearing m_bTypeSent makes
// ProcessOutput attach the new type to the next frame it delivers. The type must not be null.
void CPrep::ApplyFormat(CParStrmType* type) {
    const StrmTypeDetails_t* d = type->GetDetails();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CPrep]: New Format: %d -- %d\n", d->nSampleRate,
                  d->nChannels);
    SetInputType(0, type);
    Prepare();
    if (m_pHowling != nullptr) m_pHowling->Prepare(m_oFmt.sampleRate);
    m_bHowlingReady = false;
    m_bTypeSent = false;
}

int CPrep::StartParser() {
    m_nVadFrames = m_nSpeechFrames = 0;
    m_nProcessed = 0;
    m_nZeroFrames = 0;
    m_oQueue.Clear();
    m_pEOS = nullptr;
    m_nVadState = 0;
    m_nSpeechStartMs = m_nSpeechTotalMs = 0;
    // A run starts in the speech state, so with voice detection on, the first frames go out until
    // 50 in a row without voice have passed.
    m_nSpeechState = 1;
    m_nHangover = 50;
    m_nSilenceDelay = 0;
    m_bEOSSent = false;
    m_nAgcLevel = -5;
    // The pending pair becomes active here, before Prepare reads it. A change that ProcessInput
    // notices later is logged but not copied into the active pair.
    if (m_fPendingFst != m_fFst || m_fPendingMax != m_fMax) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CPrep]: The settings is set before start.\n");
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CPrep]: fst:%f->%f\n", m_fFst, m_fPendingFst.load());
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CPrep]: max:%f->%f\n", m_fMax, m_fPendingMax.load());
        m_fFst = m_fPendingFst;
        m_fMax = m_fPendingMax;
    }
    Prepare();
    // The node is registered with the statistics after Prepare, so they get it with its state
    // already built.
    CZOFTEngineStat::GetEngineStatInstance()->SetPrepNode(this);
    m_bHowlingReady = false;
    return 0;
}

int CPrep::StopParser() {
    CZOFTEngineStat::GetEngineStatInstance()->SetPrepNode(nullptr);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][AGC] prepstop -- AGC %s\n", m_bAGCOn ? "[ON ]" : "[OFF]");
    // A level summary needs at least 501 measured input frames. The output row also needs equal
    // counts on both meters, so that the two rows cover the same number of frames.
    if (m_nPesvInFrames >= 501) {
        float inL = 0, inS = 0, outL = 0, outS = 0, x = 0, y = 0;
        VYX_PESV_API(m_pPesvIn.get(), &inL, &inS, &x, &y);
        VYX_PESV_API(m_pPesvOut.get(), &outL, &outS, &x, &y);
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[AGC]prepstop --PESV_AGC:RMS_DB   PEAK_DB    RMS_SV   PEAK_SV\n");
        ZoftLogPrintf(2, __FILE__, __LINE__, "[AGC]prepstop --PESV_in :%7.3f   %7.3f    %5.3f    %5.3f\n",
                      inL, inL, inS, inS);
        if (m_bAGCOn && m_nPesvOutFrames == m_nPesvInFrames) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[AGC]prepstop --PESV_out:%7.3f   %7.3f    %5.3f    %5.3f\n",
                          outL, outL, outS, outS);
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[AGC]prepstop --PESV_agcsettings:AGCOn[%d],vvol[%7.3f,%7.3f,%5.3f],dy[%d]\n",
                          m_bAGCOn ? 1 : 0, m_fFst, m_fMax, 0.0f, 0);
        }
    } else if (m_nZeroFrames > 0 && m_nZeroFrames <= 150) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[AGC]prepstop --PESV failed: input is all zero\n");
    } else {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[AGC]prepstop --PESV failed: fewer than 501 frames measured\n");
    }
    // Closes a speech span that is still open, so the total includes it.
    NotifyVADStat(2);
    m_oQueue.Clear();
    m_pEOS = nullptr;
    return 0;
}

// Runs once per microphone frame. The buffer is queued before the checks on its length and on the
// output switch, so a return after those checks leaves it for ProcessOutput. A null buffer is
// ignored with 0.
int CPrep::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (buf == nullptr) return 0;
    // Debug switch files force the gain control off or on.
    if (VYX_findfile("agcoff")) m_bAGCOn = false;
    // Tested second, so agcon wins when both files exist.
    if (VYX_findfile("agcon")) m_bAGCOn = true;
    // exchange(false) takes each request once. State 2 is set without a notification, so the next
    // speech frame ProcessOutput delivers is announced as a new start.
    if (m_bSinkReset.exchange(false)) {
        m_nVadState = 2;
        m_oQueue.Clear();
    }
    if (m_bAgcReset.exchange(false) && m_pAgc) VYX_AGCReset_API(m_pAgc.get());
    if (m_bAgcStepClear.exchange(false)) m_oAgcInfo.step = 0;
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    // The unsigned 32-bit difference stays right when the tick count wraps: a stamp of 4294967290
    // and a tick of 4 give 10 ms.
    const uint32_t inputDelayMs = static_cast<uint32_t>(xc_tick_count()) - buf->m_nStamp;
    m_nInputDelayMs.store(inputDelayMs, std::memory_order_relaxed);
    stat->m_nPrepInDelay = inputDelayMs;
    CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
    // When no packet is needed, the buffer loses its samples and becomes an end of stream, which
    // ends this call at the DBF_EOS test below.
    if (obs != nullptr && !obs->IsNeedSendPacket()) {
        buf->m_pBlk = nullptr;
        buf->m_nOffset = 0;
        buf->m_nLength = 0;
        buf->m_nFlags |= DBF_EOS;
    }
    m_oQueue.QueueIn(buf);
    // Dropping the oldest buffers bounds the delay when the output side falls behind. QueueOut
    // hands over a reference, which must be released here.
    while (m_oQueue.GetCount() > kQueueLimit) {
        CDatBuf* old = nullptr;
        if (m_oQueue.QueueOut(&old) != 0) break;
        old->Release();
    }
    // A new format has to be in place before the samples of the same buffer are processed.
    if ((buf->m_nFlags & DBF_TYPE_CHANGED) && buf->m_pStrmType != nullptr) ApplyFormat(buf->m_pStrmType);
    if (m_fPendingFst != m_fFst || m_fPendingMax != m_fMax) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[Info][CPrep]: wrong set!! The settings must be set before start!!\n");
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CPrep]: fst:%f->%f\n", m_fFst, m_fPendingFst.load());
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CPrep]: max:%f->%f\n", m_fMax, m_fPendingMax.load());
        PrepareAgc();
    }
    // An end of stream has no samples to process. Marking speech lets ProcessOutput pass the
    // queued buffer on while output is enabled.
    if (buf->m_nFlags & DBF_EOS) {
        SetSpeechState();
        return 0;
    }
    const int frame = FrameSize();
    // The length must match one frame exactly, and a frame must fit m_half, which receives a copy
    // below. A mismatch is logged and skips processing but still returns 0.
    if (buf->m_nLength != frame || frame <= 0 || frame > static_cast<int>(sizeof(m_half))) {
        ZoftLogPrintf(1, __FILE__, __LINE__, "[Info]buf %p,len %d is may be wrong\n", static_cast<void*>(buf),
                      buf->m_nLength);
        return 0;
    }
    auto* s = reinterpret_cast<int16_t*>(buf->Payload().data());
    const int n = frame / 2;
    VYX_fwrite_findordef(s, 2, static_cast<size_t>(n), "prepin", 0);
    // The observer gets the frame before the node's own gain stages, and also while output is
    // switched off, since that test comes later.
    if (obs != nullptr) {
        auto* raw = reinterpret_cast<uint8_t*>(s);
        if (obs->isenable(eMic)) obs->WriteData(eMic, raw, frame, &m_oFmt);
        obs->UserDefinedVoiceDispose(eSrcSyncMic, raw, frame, &m_oFmt);
        const bool blocked = HeadsetBlocksLoopback();
        if (!blocked) m_sigVoiceDispose.emit(eVoiceDispose, raw, frame, &m_oFmt);
        if (obs->isenable(eLoopback) && !blocked && obs->isenable(sSrcSpeakerLoopback)) {
            // The halved copy goes to m_half so that the frame itself keeps its level.
            for (int i = 0; i < n; ++i) m_half[i] = static_cast<int16_t>(s[i] * 0.5f);
            obs->WriteData(sSrcSpeakerLoopback, reinterpret_cast<uint8_t*>(m_half), frame, &m_oFmt);
        }
        if (obs->isenable(eSrcOutLoopback)) obs->WriteData(eSrcOutLoopback, raw, frame, &m_oFmt);
    }
    if (!m_bOutputOn) return 0;

    const int previousLevel = m_nAgcLevel;
    m_nAgcLevel = m_bAGCOn ? -5 * m_nLevelFactor : 0;
    // Runs only on the frame where the level goes from negative to 0; a zero word also holds back
    // the gain report below.
    if (m_nAgcLevel == 0 && previousLevel < 0) m_oAgcReport.gainWord = 0;
    const bool agc = m_bAGCOn;
    if (agc) {
        // This meter reads the frame before any gain and m_pPesvOut reads it after the gain
        // control, so the pair shows what the gain control did.
        VYX_PESVRun_API(m_pPesvIn.get(), s, n);
        ++m_nPesvInFrames;
    }
    // Voice detection runs last but must judge the signal before gain and howling suppression, so
    // a copy is taken now.
    std::memcpy(m_vadCopy, s, static_cast<size_t>(frame));
    // Counts silent frames among the first 150 and latches -1 at the first nonzero sample: three
    // silent frames and then sound give 1, 2, 3, -1.
    if (m_nProcessed < 150 && m_nZeroFrames >= 0) {
        const bool allZero = std::all_of(s, s + n, [](int16_t v) { return v == 0; });
        m_nZeroFrames = allZero ? m_nZeroFrames + 1 : -1;
    }
    ++m_nProcessed;
    const int scene = stat->m_nScene;
    const bool headset = CZOFTEngineStat::isHeadSetOn();
    const bool howling = scene == 8 && m_bHowlingOn && !headset;
    // Created on first use and then kept; ApplyFormat prepares an existing detector again for a
    // new rate.
    if (howling && m_pHowling == nullptr) {
        m_pHowling = std::make_unique<CHowlingDetector>();
        m_pHowling->Prepare(m_oFmt.sampleRate);
    }
    if (!howling) stat->m_bHowling = m_bHowlingOn;

    if (m_bVADOn || agc || howling) {
        if (agc) {
            // The word reported by one gain control run reaches the pre-gain two frames later: the
            // next frame stores it in m_nGainWord after applying the older one. A word of 32768
            // gives a gain of about 0.5.
            m_oPreGain.gains[0] = static_cast<float>(m_nGainWord) / 65535.0f;
            const int16_t* in[1] = {s};
            VYX_NatureMixRun_API(&m_oPreGain, in, n, s, m_preGainLevels);
            m_nGainWord = m_oAgcReport.gainWord;
            float level = -90.0f;
            if (m_oPreGain.gains[0] > 1.0f) {
                const int frames = n / std::max(1, m_oFmt.channels);
                float sum = 0.0f;
                for (int i = 0; i < frames; ++i) sum += m_preGainLevels[i];
                level = frames > 0 ? sum / static_cast<float>(frames) : -90.0f;
            }
            m_oAgcInfo.referenceLevel = level;
            m_oAgcInfo.externalNoise = 12345.0f;
            m_oAgcReport.forcedState = 0;
            // Zero is skipped because its logarithm is minus infinity. 65535 gives 0 dB and 32768
            // about -6 dB. The measured output level is passed along only after 501 frames,
            // otherwise null.
            if (m_oAgcReport.gainWord != 0) {
                const float g = 20.0f * std::log10(static_cast<float>(m_oAgcReport.gainWord) / 65535.0f);
                float e = 0;
                if (m_nPesvOutFrames >= 501) {
                    float sc = 0, x = 0, y = 0;
                    VYX_PESV_API(m_pPesvOut.get(), &e, &sc, &x, &y);
                }
                stat->onReportAgcGains(g, m_pAgc->Nm, m_fFst, m_nPesvOutFrames >= 501 ? &e : nullptr);
            }
        }
        VYX_AGCRun_API(m_pAgc.get(), s, n, s, &m_oAgcInfo, &m_oAgcReport);
        if (agc) {
            VYX_PESVRun_API(m_pPesvOut.get(), s, n);
            ++m_nPesvOutFrames;
        }
        if (howling) ProcessHowling(s, n);
        // Halves the level in scene 8 with howling control on, except when a headset is on and the
        // gain control is off.
        if (scene == 8 && m_bHowlingOn && !(headset && !agc)) {
            for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(s[i] * 0.5f);
        }
        const bool voice = DetectVoice(m_vadCopy, n);
        // 0.70794576 is -3 dB. If the halving above applied too, a sample of 10000 goes to 5000
        // and then 3539, as the cast drops the fraction.
        if (agc && scene == 8) {
            for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(s[i] * 0.70794576f);
        }
        VYX_fwrite_findordef(s, 2, static_cast<size_t>(n), "agcout", 0);
        if (m_bVADOn) {
            ++m_nVadFrames;
            if (!voice) {
                // Counts voiceless frames in a row, since a voiced frame reloads the hangover.
                // From 50, the fiftieth ends the speech state and asks for the silent tail that
                // ProcessOutput sends. At 0 the test fails, so this happens once per pause.
                if (m_nHangover > 0 && --m_nHangover == 0) {
                    m_nSpeechState = 0;
                    if (obs != nullptr) {
                        obs->SetDelayDisableBitStream(true);
                        ZoftLogPrintf(2, __FILE__, __LINE__, "CZOFTDataObserver [%s]  %s",
                                      "DelayDisableBitStream", "Begin");
                    }
                }
            } else {
                ++m_nSpeechFrames;
                SetSpeechState();
            }
        } else {
            // Without voice detection each frame counts as speech, so output is not cut.
            SetSpeechState();
        }
    } else {
        SetSpeechState();
    }
    // The meters run only with the gain control on, so only then are they read again.
    PublishPesv(agc);
    return 0;
}

// Fills a private copy and publishes it whole, so readers do not touch the meters while frames run
// through them. With measure false the last levels stay and only the counts and switches are
// refreshed.
void CPrep::PublishPesv(bool measure) {
    if (measure) {
        VYX_PESV_API(m_pPesvIn.get(), &m_oPesvLast.in[0], &m_oPesvLast.in[1], &m_oPesvLast.in[2],
                     &m_oPesvLast.in[3]);
        VYX_PESV_API(m_pPesvOut.get(), &m_oPesvLast.out[0], &m_oPesvLast.out[1], &m_oPesvLast.out[2],
                     &m_oPesvLast.out[3]);
    }
    m_oPesvLast.inFrames = m_nPesvInFrames;
    m_oPesvLast.outFrames = m_nPesvOutFrames;
    m_oPesvLast.zeroFrames = m_nZeroFrames;
    m_oPesvLast.agcLevel = m_nAgcLevel.load(std::memory_order_relaxed);
    m_oPesvLast.agcOn = m_bAGCOn;
    m_oPesvShared.Publish(m_oPesvLast);
}

// Handles only the first channel and at most as many samples as m_firstChannel holds; other
// channels stay unchanged. The ready flag limits the log line to once per start or format change.
void CPrep::ProcessHowling(int16_t* frame, int samples) {
    if (m_pHowling == nullptr || !m_pHowling->Valid()) return;
    if (!m_bHowlingReady) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][CPrep]: howling-process is ready !!!\n");
        m_bHowlingReady = true;
    }
    const int ch = std::max(1, m_oFmt.channels);
    const int count = std::min(samples / ch, static_cast<int>(std::size(m_firstChannel)));
    bool suppressing = false;
    if (ch == 1) {
        suppressing = m_pHowling->Process(frame, count);
    } else {
        // Samples are interleaved, so for stereo this picks indexes 0, 2, 4 and so on, and the
        // loop below writes them back to the same places.
        for (int i = 0; i < count; ++i) m_firstChannel[i] = frame[i * ch];
        suppressing = m_pHowling->Process(m_firstChannel, count);
        for (int i = 0; i < count; ++i) frame[i * ch] = m_firstChannel[i];
    }
    CZOFTEngineStat::GetEngineStatInstance()->m_nHowlingHB = suppressing ? 4 : 3;
}

// Works on the first channel only, in m_vadWork, and leaves the frame untouched. Without a
// detector it reports voice, so audio is kept rather than cut.
bool CPrep::DetectVoice(const int16_t* frame, int samples) {
    if (m_pVad == nullptr) return true;
    const int ch = std::max(1, m_oFmt.channels);
    // At 48000 Hz the step is 6, so 960 samples per channel become 160 at 8000 Hz. At 44100 Hz the
    // step is 1, matching PrepareVad.
    const int step = m_oFmt.sampleRate % 8 == 0 && m_nVadRate == 8000 ? m_oFmt.sampleRate / 8000 : 1;
    int n = 0;
    for (int i = 0; i < samples / ch; i += step) m_vadWork[n++] = frame[i * ch];
    const int16_t* in[1] = {m_vadWork};
    VYX_NatureMixRun_API(&m_pVad->mix, in, n, m_vadWork, nullptr);
    VYX_AGC_frameinfo info{};
    info.externalNoise = 12345.0f;
    VYX_AGC_report report{};
    // Only the speech decision is read: the detector's gain and output are never used.
    VYX_AGCRun_API(&m_pVad->agc, m_vadWork, n, nullptr, &info, &report);
    return report.speech != 0;
}

// The result code matters to the caller: a speech frame returns QT_S_NO_MORE_ITEM with the buffer
// filled, a silent frame or an end of stream returns 0, and QT_S_NEED_INPUT means nothing was
// delivered.
int CPrep::ProcessOutput(int pin, CDatBuf* out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
    const bool needPacket = obs == nullptr || obs->IsNeedSendPacket();
    if (!needPacket) {
        // Only one end of stream is sent while no packets are needed; the flag is cleared once
        // they are needed again.
        if (m_bEOSSent) return QT_S_NEED_INPUT;
        CDatBuf* raw = nullptr;
        if (m_oQueue.QueueOut(&raw) != 0 || raw == nullptr) return QT_S_NEED_INPUT;
        CRefPtr<CDatBuf> eos;
        eos.Attach(raw);
        eos->CopyTo(out);
        out->m_nFlags |= DBF_EOS;
        ZoftLogPrintf(2, __FILE__, __LINE__, "CPrep Send EOS\n");
        m_bEOSSent = true;
        return 0;
    }
    m_bEOSSent = false;
    CDatBuf* raw = nullptr;
    if (m_oQueue.QueueOut(&raw) != 0 || raw == nullptr) return QT_S_NEED_INPUT;
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    std::span<uint8_t> p = buf->Payload();
    const float gain = m_fSendGain;
    // A gain within 0.001 of 1 is skipped. Longer buffers go through in pieces of at most
    // kMaxSamples, the limit per volume call.
    if (std::fabs(gain - 1.0f) > 0.001f && p.size() >= 2) {
        auto* s = reinterpret_cast<int16_t*>(p.data());
        int left = static_cast<int>(p.size() / 2);
        while (left > 0) {
            const int n = std::min(left, CVolumeManager::kMaxSamples);
            m_oVolume.ApplyDigtalVolume(m_oFmt, s, n, s, gain);
            s += n;
            left -= n;
        }
    }
    // Attaches the type once, to the next delivered frame, until ApplyFormat asks for it again. It
    // runs after CopyTo because it adds to the flags of the finished output buffer.
    auto attachType = [&] {
        if (!m_bTypeSent && m_pPrepType != nullptr) {
            out->m_pStrmType = static_cast<CPCMStrmType*>(m_pPrepType);
            out->m_nFlags |= DBF_TYPE_CHANGED;
            ZoftLogPrintf(2, __FILE__, __LINE__, "Update strmType sr = %d ch = %d\n", m_oFmt.sampleRate,
                          m_oFmt.channels);
            m_bTypeSent = true;
        }
    };
    if (m_nSpeechState == 1 && m_bOutputOn) {
        if (m_nVadState == 1) {
            // The first speech frame sets 19, so the repeat event with value 2 comes on frames 20,
            // 40, 60 and so on of a speech span.
            if (--m_nKeepAlive <= 0) {
                if (m_pCtx != nullptr) m_pCtx->HandleEngineEvent(PREP_EVENT_VAD, 2, 0);
                m_nKeepAlive = 20;
            }
        } else {
            m_nVadState = 1;
            NotifyVADStat(1);
            m_nKeepAlive = 19;
        }
        m_nSilenceDelay = 0;
        buf->CopyTo(out);
        attachType();
        return QT_S_NO_MORE_ITEM;
    }
    // After speech ends, the queued frames are zeroed and still sent until kSilenceFrames have
    // gone out; then the request is withdrawn. A speech frame in between resets the count.
    if (obs != nullptr && obs->IsDelayDisableBitStream()) {
        std::memset(p.data(), 0, p.size());
        buf->CopyTo(out);
        attachType();
        if (++m_nSilenceDelay >= kSilenceFrames) {
            obs->SetDelayDisableBitStream(false);
            ZoftLogPrintf(2, __FILE__, __LINE__, "DelayDisableBitStream End\n");
        }
        return 0;
    }
    // The first frame after the silent tail turns into a single end of stream and its samples are
    // not delivered. State 2 keeps this from repeating until speech returns.
    if (m_nVadState != 2) {
        m_nVadState = 2;
        NotifyVADStat(2);
        out->m_nFlags = DBF_EOS;
        return 0;
    }
    // The buffer has already left the queue, so frames without speech are discarded here and do
    // not pile up.
    return QT_S_NEED_INPUT;
}

CPrep::PesvSnapshot CPrep::GetPesvSnapshot() const {
    PesvSnapshot r = m_oPesvShared.Read();
    r.agcOn = m_bAGCOn;  // the switch as it stands now, not as of the last frame
    return r;
}

}  // namespace TE
