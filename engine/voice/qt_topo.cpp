/*
 * Creates, links, runs and tears down the voice graph, together with a thread that checks each
 * channel for speech breaks. The constructor creates the nodes and keeps any failure in
 * m_nCreateResult, which Init returns later. Init links the nodes through BuildTopo; Start sets
 * the packet sizes, starts the graph and launches the thread; Stop joins the thread before it
 * stops the graph. Uninit drops the links but keeps the nodes, so a later Init links the same ones
 * again.
 */
#include "engine/voice/qt_topo.h"

#include <sys/time.h>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/observer/data_observer.h"
#include "engine/os/qt_result.h"
#include "engine/os/sys_calc_time_consumption.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"
#include "engine/voice/aud_cap_factory.h"
#include "engine/voice/aud_rnd_factory.h"

namespace TE {

namespace {

// Whether output 0 of `from` is linked to `to`, as the graph holds it.
bool Feeds(CTopoNode* from, CTopoNode* to) {
    CTopoNode* next = nullptr;
    return from != nullptr && to != nullptr && from->GetDownStream(0, &next) == 0 && next == to;
}

}  // namespace

uint32_t CQTTopo::WallClockMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Microseconds are rounded to the nearest millisecond, and a carry works out by itself: 10 s
    // and 999600 us give 10000 + 1000 = 11000. The cast keeps the low 32 bits, so the value wraps
    // about every 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u +
                                 static_cast<uint64_t>((tv.tv_usec + 500) / 1000));
}

CQTTopo::CQTTopo() {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    const int n = stat->getRecvMixStrmCnt();
    // From now on the channel count is fixed.
    stat->m_bTopoCreated = true;
    m_channels.resize(static_cast<size_t>(n > 0 ? n : 6));
    // Must follow the resize, because GetChannelCount reads the vector's size. Each delegate
    // carries its channel's index, and BuildTopo later pairs delegate i with channel i.
    for (int i = 0; i < GetChannelCount(); ++i)
        m_nackDelegates.push_back(std::make_unique<ChannelNackDelegate>(this, i));
    m_nCreateResult = CreateParsers();
    BuildAbilityBlock();
}

CQTTopo::~CQTTopo() {
    if (m_bStarted) {
        Stop();
        Uninit();
    }
    UnregisterAudioDeviceNotification();
    // The detector thread is joined before this part of the object goes.
    m_bSpeechBreakStop = true;
    // Wakes the detector from its wait of up to 200 ms, so the join below need not sit it out. The
    // stop flag is set first because the thread checks it on waking.
    m_oSpeechBreakSem.Signal();
    SysThread_WaitForExit();
    // The graph was given raw node pointers by AddParser, so it has to let go of them before the
    // owners below delete the nodes.
    CTopo::Uninit();
    for (CQTDecChannel& ch : m_channels) ch.DestroyParsers();
    m_pNetSrc.reset();
    m_pNetSink.reset();
    m_pMix.reset();
    m_pCap.reset();
    m_pRnd.reset();
    m_pPrep.reset();
    m_pAuxInMix.reset();
    m_pAutoEnc.reset();
    m_pDmx.reset();
    m_pTee.reset();
    m_pQTEnc.reset();
    m_pFecEnc.reset();
    m_pAec.reset();
}

int CQTTopo::CreateParsers() {
    const int n = GetChannelCount();
    m_pNetSrc = std::make_unique<CNetSrc>();
    m_pNetSink = std::make_unique<CNetSink>();
    m_pMix = std::make_unique<CMix>();
    // The mixer and the demultiplexer get the same count as the channel list, since BuildTopo
    // links channel i to mixer input i and demultiplexer output i.
    m_pMix->SetStrmCnt(n);
    for (CQTDecChannel& ch : m_channels) ch.CreateParsers();
    m_pCap = CAudCapFactory::Create();
    // An early return leaves the nodes created further down null and RegisterMethods uncalled; the
    // constructor stores the code so that Init and BuildTopo refuse to go on.
    if (!m_pCap) return QT_E_CREATE_CAPTURE;
    m_pRnd = CAudRndFactory::Create();
    if (!m_pRnd) return QT_E_CREATE_RENDERER;
    m_pPrep = std::make_unique<CPrep>();
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    // The node connects its voice signal to the audio-data observer itself; connecting it here as well
    // delivered every captured frame twice.
    m_pAuxInMix = std::make_unique<CAuxInMix>();
    stat->onReportMicStat(false);
    m_pAutoEnc = std::make_unique<CAutoEnc>();
    m_pDmx = std::make_unique<CDmx>();
    m_pTee = std::make_unique<CTee>();
    m_pQTEnc = std::make_unique<CQTEnc>();
    m_pFecEnc = std::make_unique<CFECEncParser>();
    m_pDmx->SetStrmCnt(n);
    m_pAec = std::make_unique<CAecmAec>("CAecmAec");
    RegisterMethods();
    return 0;
}

int CQTTopo::BuildTopo() {
    if (m_nCreateResult != 0) return m_nCreateResult;
    CSysAutoLock lock(&m_oTopoLock);
    CPCMStrmType* raw = nullptr;
    // One PCM type, 48000 Hz with 2 channels of 16 bits, is passed for the two links at the
    // devices: tee to render and capture to echo control. The other links pass null.
    CPCMStrmType::Create(&raw, 48000, 2, 16, 200000);
    CRefPtr<CPCMStrmType> type;
    type.Attach(raw);
    m_oRRNotify.Set(this, &CQTTopo::GRRStatProc);

    CTopoNode* src = AddParser(m_pNetSrc.get());
    CTopoNode* dmx = AddParser(m_pDmx.get());
    CTopoNode* mix = AddParser(m_pMix.get());
    CTopoNode* tee = AddParser(m_pTee.get());
    CTopoNode* rnd = AddParser(static_cast<CRndBase*>(m_pRnd.get()));
    CTopoNode* cap = AddParser(m_pCap.get());
    CTopoNode* prep = AddParser(m_pPrep.get());
    CTopoNode* aux = AddParser(m_pAuxInMix.get());
    CTopoNode* autoEnc = AddParser(m_pAutoEnc.get());
    CTopoNode* qtEnc = AddParser(m_pQTEnc.get());
    CTopoNode* sink = AddParser(m_pNetSink.get());
    CTopoNode* fecEnc = AddParser(m_pFecEnc.get());
    CTopoNode* aec = AddParser(m_pAec.get());

    bool failed = false;
    // A failure sticks but does not stop the linking: the remaining links are still attempted, and
    // the caller gets a single QT_E_BUILD_TOPO at the end.
    auto check = [&failed](int rc) { failed = failed || rc != 0; };
    check(Link(src, 0, dmx, 0, nullptr, 0));
    check(Link(tee, 0, rnd, 0, type.Get(), 0));
    check(Link(mix, 0, tee, 0, nullptr, 0));
    m_pDmx->SetChannelLeaveListener(&m_oRRNotify);

    for (int i = 0; i < GetChannelCount(); ++i) {
        CQTDecChannel& ch = m_channels[static_cast<size_t>(i)];
        CTopoNode* fecDec = AddParser(ch.m_pFecDec.get());
        CTopoNode* qtDec = AddParser(ch.m_pQTDec.get());
        CTopoNode* jitter = AddParser(ch.m_pJitter.get());
        CTopoNode* autoDec = AddParser(ch.m_pAutoDec.get());
        // A channel that cannot link carries no audio; the others still do.
        Link(autoDec, 0, mix, i, nullptr, 0);
        Link(jitter, 0, autoDec, 0, nullptr, 0);
        Link(dmx, i, fecDec, 0, nullptr, 0);
        Link(fecDec, 0, qtDec, 0, nullptr, 0);
        Link(qtDec, 0, jitter, 0, nullptr, 0);
        ch.m_pFecDec->SetStatListener(this, &CQTTopo::GRRStatProc);
        ch.m_pJitter->SetDelegate(m_nackDelegates[static_cast<size_t>(i)].get());
        // An idle channel is not pulled: the mixer asks the decoder, which asks the jitter buffer,
        // each only where the graph really links them so (a node put between them ends this).
        ch.m_pAutoDec->SetSourceProbe(Feeds(jitter, autoDec) ? ch.m_pJitter.get() : nullptr);
        m_pMix->SetInputProbe(i, Feeds(autoDec, mix) ? ch.m_pAutoDec.get() : nullptr);
    }

    check(Link(cap, 0, aec, 0, type.Get(), 0));
    // The tee's second output brings the mixed playback to the echo control as its reference, next
    // to the microphone signal on input 0.
    check(Link(tee, 1, aec, 1, nullptr, 0));
    check(Link(aec, 0, prep, 0, nullptr, 0));
    check(Link(prep, 0, aux, 0, nullptr, 0));
    check(Link(aux, 0, autoEnc, 0, nullptr, 0));
    check(Link(autoEnc, 0, qtEnc, 0, nullptr, 0));
    check(Link(qtEnc, 0, fecEnc, 0, nullptr, 0));
    check(Link(fecEnc, 0, sink, 0, nullptr, 0));
    // A render-format change makes the mixer produce the device's new format.
    m_pRnd->m_sigRndFmtChange.connect(m_pMix.get(), &CMix::OnRndFmtChangeSlot);
    return failed ? QT_E_BUILD_TOPO : 0;
}

int CQTTopo::Init() {
    if (m_bInited) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[CQTTopo] QTTopo -- Already Initialized.\n");
        return 0;
    }
    if (m_nCreateResult != 0) return m_nCreateResult;
    CTopo::Init();
    const int rc = BuildTopo();
    if (rc != 0) {
        // Undoes CTopo::Init after a failed build. m_bInited is still false here, so a later Init
        // makes a full new attempt.
        CTopo::Uninit();
        return rc;
    }
    m_bInited = true;
    return 0;
}

int CQTTopo::Uninit() {
    CTopo::Uninit();
    // The links are gone, and with them what the probes stood for.
    for (int i = 0; i < GetChannelCount(); ++i) {
        if (m_pMix) m_pMix->SetInputProbe(i, nullptr);
        if (CAutoDec* dec = m_channels[static_cast<size_t>(i)].m_pAutoDec.get()) dec->SetSourceProbe(nullptr);
    }
    m_bInited = false;
    return 0;
}

// Splits the packet span between encoder and packetiser, depending on the codec. With a span of 60
// ms, codec 4129 puts 3 frames into one encoder packet and leaves the packetiser at 1, while a
// codec in the default case, such as 4097, keeps the encoder at 1 and has the packetiser join 3.
// Codecs 4106 and 4107 know only two sizes, 2 below 80 ms and 4 from there on; 4108 stays at 1 and
// 1.
void CQTTopo::ApplyPacketisation() {
    if (!m_pAutoEnc) return;
    const int s = m_nPacketSpan;
    int encFrames = 1;
    int packetFrames = 1;
    switch (m_pAutoEnc->GetCodec()) {
        case 4102:
        case 4103:
        case 4129:
            encFrames = s / 20;
            break;
        case 4106:
        case 4107:
            encFrames = s < 80 ? 2 : 4;
            break;
        case 4108:
            break;
        default:
            packetFrames = s / 20;
            break;
    }
    m_pAutoEnc->SetPacketSizeInband(encFrames, false);
    if (m_pQTEnc) m_pQTEnc->SetFramePerPacket(packetFrames);
}

int CQTTopo::Start() {
    if (m_bStarted) {
        ZoftLogPrintf(2, __FILE__, __LINE__, " [CQTTopo] -- Already Started.\n");
        return 0;
    }
    // Applied at each start, so a codec or span chosen while the graph was stopped takes effect
    // before the first frame is encoded.
    ApplyPacketisation();
    int rc = CTopo::Start();
    m_oRRDetails.ClearRRDetails();
    if (rc == 0) {
        // Jitter-buffer reports reach the statistics handler through the context.
        m_oCtx.InstallParserEventListener(JITTER_EVENT_REPORT, &m_oRRNotify);
        m_bStarted = true;
        m_nStartTimeMs = WallClockMs();
        // Cleared before the thread is created: a flag left over from an earlier Stop would end
        // the new thread at its first check.
        m_bSpeechBreakStop = false;
        SetThreadName("SpeechBreak");
        rc = SysThread_Create(nullptr, nullptr);
    }
    if (CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance()) obs->StartTickThread();
    return rc;
}

int CQTTopo::Stop() {
    // Read before CTopo::Stop, because the cleanup further down depends on whether the graph was
    // running on entry.
    const bool running = CTopo::IsStarted();
    if (CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance()) {
        // Stopping a paused engine first lifts the pause and reports a resume, so the statistics
        // do not keep showing it as paused.
        if (obs->IsEnginePaused()) {
            obs->SetEnginePause(false);
            CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
            stat->onReportEnginePauseStat(false);
            stat->OnReportEngineRunState(E_RESUME);
        }
        obs->StopTickThread();
    }
    UnregisterAudioDeviceNotification();
    int rc = 0;
    if (running || m_bStarted) {
        m_bSpeechBreakStop = true;
        m_oSpeechBreakSem.Signal();
        {
            // A detector tick still running holds the stop up: the wait is timed and logged.
            CSysCalcTimeConsumption timing(__FILE__, __LINE__, __PRETTY_FUNCTION__, "TimerAbort");
            SysThread_WaitForExit();
        }
        rc = CTopo::Stop();
        // Receiver reports and the stored audio format are dropped only when the graph really ran.
        if (running) {
            m_oRRNotify.Clear();
            m_oRRDetails.ClearRRDetails();
            m_nSampleRate = 0;
            m_nChannels = 0;
        }
    } else {
        rc = CTopo::Stop();
    }
    m_bStarted = false;
    // By now the detector thread has been joined or was not running, so none of its ticks can
    // touch the counters during the reset.
    m_oSpeechBreak.ResetCounters();
    return rc;
}

int CQTTopo::SysThreadProc() {
    for (;;) {
        // Serves as both the 200 ms timer and the wake-up call. The result is ignored because the
        // flag alone decides whether to leave; a signal without the flag would merely bring the
        // next tick early.
        m_oSpeechBreakSem.Acquire(200);
        if (m_bSpeechBreakStop) break;
        SpeechBreakTick();
        m_oCtx.HandleEngineEvent(QTTOPO_EVENT_TICK, 0, 0);
    }
    return 0;
}

void CQTTopo::SpeechBreakTick() {
    CSysAutoLock lock(&m_oSpeechBreak.ResultLock());
    // Checked again under the lock, since a stop may have been requested while this tick waited
    // for it.
    if (m_bSpeechBreakStop) return;
    const int n = std::min(GetChannelCount(), CSpeechBreakDetector::kMaxChannels);
    for (int c = 0; c < n; ++c) {
        CQTDecChannel& ch = m_channels[static_cast<size_t>(c)];
        CJitter* jitter = ch.m_pJitter.get();
        if (jitter == nullptr) continue;
        SpeechBreakSnapshot snap;
        snap.bHasAutoDec = ch.m_pAutoDec != nullptr;
        {
            // Taken inside the detector's result lock, so other code needing both must take them
            // in that order. The scope only copies and resets figures, which keeps the jitter
            // buffer blocked briefly.
            CSysAutoLock jl(&jitter->Lock());
            snap.nGapCount = jitter->TakeGapCount();
            snap.nPeak = jitter->TakeMaxOutputSample();
            snap.nFecFigure = jitter->FecFigure();
            snap.llUid = jitter->CurrentSender();
            if (CJbmPcmAdaptiveBuffer* pcm = jitter->AdaptiveBuffer()) {
                snap.fAccelerate = pcm->m_fAccelerateAcc;
                snap.fExpand = pcm->m_fExpandAcc;
                snap.nLongPlcRuns = pcm->m_nLongPlcRuns;
                snap.nPlcBlocks = pcm->m_nPlcBlocks;
                // The totals are zeroed under the same lock that covered the reads, so each
                // snapshot holds just what built up since the previous tick and nothing counted in
                // between is lost.
                pcm->m_fAccelerateAcc = pcm->m_fExpandAcc = 0;
                pcm->m_fAccelerateRun = pcm->m_fExpandRun = 0;
                pcm->m_nLongPlcRuns = pcm->m_nPlcBlocks = pcm->m_nPlcRun = 0;
            }
            if (CDecBase* dec = jitter->Decoder()) {
                snap.nContiPlc = dec->GetContiPlcNum();
                snap.nDecLost = dec->GetDecLostTotal_12sNum();
                snap.nInternalFs = dec->GetInternalFs();
                dec->ContiPlcNumReset();
            }
        }
        // The evaluation works on the copy, after the jitter lock has been released.
        m_oSpeechBreak.TickChannel(c, snap);
    }
}

int CQTTopo::GetSpeechBreakInfo_Multi(SpeechBreakResult_t* out, int* n) {
    return m_oSpeechBreak.GetResults(out, n);
}

}  // namespace TE
