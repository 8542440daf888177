/*
 * Mixes the playback streams into one frame per render pull. MixProcess pulls a 20 ms frame from
 * the linked inputs, converts them to a common mix format and sums up to m_nToMixLimit of them
 * with ramped gains; PostProcess then applies gain control, application audio, the speaker switch
 * and generated noise, and a last converter adapts the result to the output format. SetOutputType,
 * SetStrmCnt and StartParser raise m_bFormatDirty, and the next MixProcess recalculates the
 * formats and tags its output with the type. A lock guards the spatializers, while sender ids,
 * levels and positions are atomics.
 */
#include "engine/nodes/mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/dsp/qdsp_dump.h"
#include "engine/dsp/speech_math.h"
#include "engine/nodes/auto_dec.h"
#include "engine/nodes/buf_room.h"
#include "engine/nodes/node_dev_unit.h"
#include "engine/observer/data_observer.h"
#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"
#include "engine/stat/engine_stat.h"

namespace TE {

namespace {

const CPCMStrmTypeList kMixInTypes(MIX_IN_TYPES, static_cast<int>(std::size(MIX_IN_TYPES)));
const CPCMStrmTypeList kMixOutTypes(MIX_OUT_TYPES, static_cast<int>(std::size(MIX_OUT_TYPES)));

// Shared by every mixer: failed accompaniment reads, size-check counters, refused positions.
std::atomic<int> s_logCountMixToPlay{0};
std::atomic<int> s_normalCounter{0};
std::atomic<int> s_innormalCounter{0};
std::atomic<int> s_logUpdateSpatializer{0};

bool InTable(const PCMTypeEntry_t* t, size_t n, int rate, int ch) {
    for (size_t i = 0; i < n; ++i) {
        if (t[i].nSampleRate == rate && t[i].nChannels == ch) return true;
    }
    return false;
}

// Gate for a format announced inside a running stream: one or two channels at one of seven rates.
// A refused format leaves the input's converter as it was.
bool AnnouncedFormatOk(int rate, int ch) {
    static constexpr int kRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
    return (ch == 1 || ch == 2) && std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

// The order follows the longer coefficient set: 3 and 3 give order 2, 2 and 2 give order 1. Just
// coefficients and shape are written, so reloading during a stream does not clear the filter's
// history here.
void LoadFilter(VYX_Filter_memory* f, const float* b, int nb, const float* a, int na, int channels) {
    std::copy(b, b + nb, f->B);
    std::copy(a, a + na, f->A);
    f->nb = nb;
    f->na = na;
    f->order = std::max(nb, na) - 1;
    f->channels = channels;
    f->kind = kVyxFilterIir;
}

}  // namespace

CMix::CMix() : CParserBase("mix") {
    if (CNodeDevUnit* unit = GetNodeDevUnit(); unit != nullptr && unit->GetRndSr() > 0) {
        m_nOutSampleRate = unit->GetRndSr();
        m_nOutCh = unit->GetRndCh();
    }
    MakeOutType();
    m_oPostBuf.Create(kPostBytes);
    for (int i = 0; i < kMaxInputs; ++i) {
        m_inputs[i].staging.Create(kStagingBytes);
        m_inputs[i].conv.SetFormat(48000, 2, m_nMixSampleRate, m_nMixCh);
    }
    for (int i = 0; i < m_nStrmCnt; ++i) m_inputs[i].index = i;
    m_pPostAgc = std::make_unique<VYX_AGC_memory>();
    VYX_AGCReset_API(m_pPostAgc.get());
    // 65535 stands for a gain of 1: MixProcess scales by gainWord / 65535, so the first frame is
    // mixed unscaled.
    m_oAgcReport.gainWord = 65535;
    m_pAccFilter1 = std::make_unique<VYX_Filter_memory>();
    m_pAccFilter2 = std::make_unique<VYX_Filter_memory>();
    m_pSpatialFilter = std::make_unique<VYX_Filter_memory>();
    VYX_FilterReset_API(m_pAccFilter1.get());
    VYX_FilterReset_API(m_pAccFilter2.get());
    VYX_FilterReset_API(m_pSpatialFilter.get());
    SetupFilters();
    CZOFTEngineStat::GetEngineStatInstance()->onReportSpeakerStat(!m_bSpeakerOff);
}

CMix::~CMix() {
    ReleaseHeld();
}

bool CMix::MakeOutType() {
    // A recalculation that keeps the output format (an input going quiet or coming back) keeps the
    // type: this runs on the render pull, which allocates nothing once warm.
    if (m_pOutType != nullptr) {
        const StrmTypeDetails_t* d = m_pOutType->GetDetails();
        if (d->nSampleRate == m_nOutSampleRate && d->nChannels == m_nOutCh) return true;
    }
    CPCMStrmType* raw = nullptr;
    // A failed creation raises m_bError and leaves the previous type object in place, so the swap
    // below waits for success.
    if (CPCMStrmType::Create(&raw, m_nOutSampleRate, m_nOutCh, 16, 200000) != 0) {
        m_bError = true;
        return false;
    }
    m_pOutType = nullptr;
    m_pOutType.Attach(raw);
    return true;
}

// Takes the decoders' level notifications and passes other ones to the base. The pin is checked
// against kMaxInputs, so a level for a pin beyond the current count is still stored.
int CMix::HandleUpstreamNotify(int pin, int id, SysGenericType_t a, SysGenericType_t b) {
    if (id != AUTODEC_NOTIFY_LEVEL) return CParserBase::HandleUpstreamNotify(pin, id, a, b);
    if (pin < 0 || pin >= kMaxInputs) return QT_E_INVALID_ARG;
    m_inputs[pin].level.store(a, std::memory_order_relaxed);
    return 0;
}

int CMix::GetInputCount(int* n) {
    *n = m_nStrmCnt;
    return 0;
}

int CMix::GetOutputCount(int* n) {
    *n = 1;
    return 0;
}

int CMix::GetInputType(int pin, int index, CParStrmType** out) {
    if (pin >= m_nStrmCnt) return QT_E_INVALID_ARG;
    if (index > 5) return QT_S_NO_MORE_ITEM;
    const int rc = kMixInTypes.GetType(index, out, nullptr);
    if (rc == static_cast<int>(0x80000000)) m_bError = true;
    return rc;
}

// A null type or one without a rate succeeds and just asks for a recalculation. Any other must
// match a MIX_IN_TYPES entry in both rate and channels; then the input's converter follows at
// once.
int CMix::SetInputType(int pin, CParStrmType* type) {
    if (pin < 0 || pin >= m_nStrmCnt) return QT_E_INVALID_ARG;
    if (type == nullptr || type->GetDetails()->nSampleRate <= 0) {
        m_bFormatDirty = true;
        return 0;
    }
    const StrmTypeDetails_t* d = type->GetDetails();
    if (!InTable(MIX_IN_TYPES, std::size(MIX_IN_TYPES), d->nSampleRate, d->nChannels)) {
        return static_cast<int>(0xFFFFFFFF);
    }
    Input& in = m_inputs[pin];
    in.rate = d->nSampleRate;
    in.channels = d->nChannels;
    in.conv.SetFormat(in.rate, in.channels, m_nMixSampleRate, m_nMixCh);
    return 0;
}

int CMix::GetOutputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (index > 17) return QT_S_NO_MORE_ITEM;
    return kMixOutTypes.GetType(index, out, nullptr);
}

int CMix::SetOutputType(int pin, CParStrmType* type) {
    if (pin != 0) return QT_E_INVALID_ARG;
    // Set before the type is checked, so a null or refused type also makes the next MixProcess
    // query downstream again and announce the output type. The format stored below holds until
    // then: the recalculation replaces it with the best match for the mix format.
    m_bFormatDirty = true;
    if (type == nullptr) return 0;
    const StrmTypeDetails_t* d = type->GetDetails();
    if (!InTable(MIX_OUT_TYPES, std::size(MIX_OUT_TYPES), d->nSampleRate, d->nChannels)) {
        return static_cast<int>(0xFFFFFFFF);
    }
    m_nOutSampleRate = d->nSampleRate;
    m_nOutCh = d->nChannels;
    if (!MakeOutType()) return static_cast<int>(0x80000000);
    ZoftLogPrintf(2, __FILE__, __LINE__, "[MIX] SetOutputType m_nOutSampleRate=%d m_nOutCh=%d\n",
                  m_nOutSampleRate, m_nOutCh);
    return 0;
}

int CMix::GetInputStreamMode(int, int index, int* mode) {
    if (mode == nullptr) return static_cast<int>(0x80000001);
    if (index != 0) {
        *mode = 0;
        return QT_S_NO_MORE_ITEM;
    }
    *mode = STREAM_MODE_PULL;
    return 0;
}

int CMix::SetInputStreamMode(int, int mode) {
    return mode == STREAM_MODE_PULL ? 0 : static_cast<int>(0xFFFFFFFF);
}

int CMix::GetOutputStreamMode(int pin, int index, int* mode) {
    return GetInputStreamMode(pin, index, mode);
}

int CMix::SetOutputStreamMode(int pin, int mode) {
    return SetInputStreamMode(pin, mode);
}

// 3840 bytes hold one 20 ms frame of 16-bit stereo at 48 kHz: 48000 x 2 / 25.
int CMix::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin >= m_nStrmCnt || req == nullptr) return QT_E_INVALID_ARG;
    *req = {1, 3840, 0};
    return 0;
}

int CMix::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = {1, kPostBytes, 0};
    return 0;
}

// Asks for downstream types from index 0 up and stops at the first failure, so entries below
// m_nDownstream are non-null, which FindBestMatch relies on. Without m_pNotify the list stays
// empty.
void CMix::RefreshDownstream() {
    for (CRefPtr<CParStrmType>& t : m_downstream) t = nullptr;
    m_nDownstream = 0;
    if (m_pNotify == nullptr) return;
    for (int j = 0; j < kMaxInputs; ++j) {
        CParStrmType* raw = nullptr;
        if (m_pNotify->GetDownstreamParserStreamType(0, j, &raw) != 0 || raw == nullptr) break;
        m_downstream[m_nDownstream++].Attach(raw);
    }
}

int CMix::StartParser() {
    RefreshDownstream();
    m_bFormatDirty = true;
    for (int i = 0; i < m_nStrmCnt; ++i) {
        m_inputs[i].index = i;
        m_inputs[i].linked = m_pNotify != nullptr;
    }
    ZoftLogPrintf(2, __FILE__, __LINE__, "[MIX] StartParser, inputs %d, mix limit %d\n", m_nStrmCnt,
                  m_nToMixLimit);
    return 0;
}

int CMix::StopParser() {
    ReleaseHeld();
    return 0;
}

void CMix::ReleaseHeld() {
    for (Input& in : m_inputs) in.held = nullptr;
}

// An unchanged count returns without touching anything. A new one also resets the mix limit, drops
// held frames and staged audio and clears the probes, so SetInputProbe has to be called again
// afterwards; track weights, sender ids and spatializers stay with their slots.
int CMix::SetStrmCnt(int n) {
    n = std::clamp(n, 0, kMaxInputs);
    if (n == m_nStrmCnt) return 0;
    m_nStrmCnt = m_nToMixLimit = n;
    ZoftLogPrintf(1, __FILE__, __LINE__, "[ERROR][Mix] SetStrmCnt m_nToMixLimit=: %d", n);
    for (Input& in : m_inputs) {
        in.held = nullptr;
        in.probe = nullptr;
        in.index = -1;
        in.linked = false;
        in.staging.Clear();
    }
    for (int i = 0; i < n; ++i) {
        m_inputs[i].index = i;
        m_inputs[i].linked = m_pNotify != nullptr;
    }
    m_bFormatDirty = true;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[MIX] m_nStrmCnt=%d\n", n);
    return 0;
}

int CMix::OnRndFmtChange() {
    CNodeDevUnit* unit = GetNodeDevUnit();
    if (unit == nullptr) return static_cast<int>(0xFFFFFFFF);
    CPCMStrmType* raw = nullptr;
    const int rc = CPCMStrmType::Create(&raw, unit->GetRndSr(), unit->GetRndCh(), 16, 200000);
    if (rc != 0) return rc;
    CRefPtr<CPCMStrmType> t;
    t.Attach(raw);
    return SetOutputType(0, t);
}

// The probe is borrowed, not owned: it must stay alive until it is replaced here or cleared by
// SetStrmCnt.
void CMix::SetInputProbe(int input, const CPullProbe* probe) {
    if (input >= 0 && input < kMaxInputs) m_inputs[input].probe = probe;
}

// Stores the goal only; UpdateWeight notices the changed target at the input's next mixed frame. A
// new sender id on the input puts the weight back to 1.
void CMix::SetTrackWeight(int input, float target, float rampUpMs, float rampDownMs) {
    if (input < 0 || input >= kMaxInputs) return;
    Input& in = m_inputs[input];
    in.target = target;
    in.rampUpMs = rampUpMs;
    in.rampDownMs = rampDownMs;
}

// Installs, replaces or, with null, removes the input's renderer. The change flag is raised so
// that a new instance receives the stored position on its first frame.
void CMix::SetSpatializer(int input, std::unique_ptr<CSpatializer> sp) {
    if (input < 0 || input >= kMaxInputs) return;
    {
        std::lock_guard lock(m_oSpatialLock);
        if (sp != nullptr && m_inputs[input].spatializer != nullptr)
            sp->ContinueFrom(*m_inputs[input].spatializer);
        m_inputs[input].spatializer.swap(sp);
        m_inputs[input].positionChanged.store(true, std::memory_order_release);
    }
    sp.reset();  // the replaced instance, outside the lock
}

bool CMix::HasSpatializer(int input) const {
    if (input < 0 || input >= kMaxInputs) return false;
    std::lock_guard lock(m_oSpatialLock);
    return m_inputs[input].spatializer != nullptr;
}

// Writes the position to every input whose sender id matches; an id found nowhere still returns 0.
// The id is rebuilt from its halves: high 1 and low 2 give 4294967298.
int CMix::UpdateSpatializer(uint32_t idLow, uint32_t idHigh, float azimuth, float elevation, float distance) {
    if (!m_bSpatializer) {
        if (s_logUpdateSpatializer.fetch_add(1) % 100 == 0) {
            ZoftLogPrintf(0, __FILE__, __LINE__,
                          "[ERROR] UpdateSpatializer not support, enableSpatializer = false!!!");
        }
        return static_cast<int>(0xFFFFFFFF);
    }
    // A position that is not a number would reach the renderer's integer conversions.
    if (!std::isfinite(azimuth) || !std::isfinite(elevation) || !std::isfinite(distance))
        return static_cast<int>(0xFFFFFFFF);
    const uint64_t id = (static_cast<uint64_t>(idHigh) << 32) | idLow;
    static std::atomic<uint32_t> s_updates{0};
    for (Input& in : m_inputs) {
        if (in.uid.load() != id) continue;
        in.azimuth.store(azimuth, std::memory_order_relaxed);
        in.elevation.store(elevation, std::memory_order_relaxed);
        in.distance.store(std::max(distance, 40.0f), std::memory_order_relaxed);
        // Release pairs with the acquire exchange in MixProcess: once the mixer sees the flag, it
        // also sees the position stored above. Raised earlier, it could be consumed with old
        // coordinates.
        in.positionChanged.store(true, std::memory_order_release);
        if (s_updates.fetch_add(1) % 500 == 499) {
            ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] UpdateSpatializer (%u,%u,%f,%f,%f) u64:%llu\n",
                          idLow, idHigh, azimuth, elevation, distance, static_cast<unsigned long long>(id));
        }
    }
    return 0;
}

// Leaves the input's new frame in held, or nothing when the pull fails or the stream ends. The
// recalc flag is raised when the mix format may have to change: on a new format, an end of stream,
// or a return after silence.
void CMix::PullNextFrame(int pin, CDatBuf* out, bool* recalc) {
    Input& in = m_inputs[pin];
    // Dropped first, so that the early returns below leave no stale frame to be mixed twice.
    in.held = nullptr;
    // An idle channel (no sender) is left unpulled: its pull would fail without a trace.
    if (in.probe != nullptr && in.probe->PullGivesNothing()) {
        in.empty = true;
        return;
    }
    CDatBuf* raw = nullptr;
    if (m_pNotify == nullptr || m_pNotify->GetInputBuffer(pin, &raw) != 0 || raw == nullptr) {
        in.empty = true;
        return;
    }
    CRefPtr<CDatBuf> buf;
    buf.Attach(raw);
    buf->m_llTS = out->m_llTS;
    buf->m_llSysTime = out->m_llSysTime;
    if (m_pNotify->PullInput(pin, buf, false) < 0) {
        in.empty = true;
        return;
    }
    if (buf->m_nFlags & DBF_UID_VALID) {
        const uint64_t uid = (static_cast<uint64_t>(buf->m_nUidHi) << 32) | buf->m_nUidLo;
        // Another sender now uses this slot. It starts at full weight without a ramp, instead of
        // inheriting the volume or a half-finished ramp of the previous one.
        if (uid != in.uid.load()) {
            ZoftLogPrintf(
                2, __FILE__, __LINE__, "[INFO][MIX] UID Changed Reset TrackWeight[u64:%llu]-->[u64:%llu]\n",
                static_cast<unsigned long long>(in.uid.load()), static_cast<unsigned long long>(uid));
            in.uid.store(uid);
            in.target = in.prevTarget = in.weight = 1.0f;
            in.step = 0.0f;
            in.rampUpMs = in.rampDownMs = 1000.0f;
        }
    }
    bool refused = false;
    if ((buf->m_nFlags & DBF_TYPE_CHANGED) && buf->m_pStrmType != nullptr) {
        const StrmTypeDetails_t* d = buf->m_pStrmType->GetDetails();
        // This buffer is already in the new format, so the converter is switched before it is
        // converted; recalc lets the mix format rise to it first.
        if (AnnouncedFormatOk(d->nSampleRate, d->nChannels)) {
            in.rate = d->nSampleRate;
            in.channels = d->nChannels;
            in.conv.SetFormat(in.rate, in.channels, m_nMixSampleRate, m_nMixCh);
            *recalc = true;
        } else {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[INFO][MIX] CMixChannel::PullNextFrame wrong!! nSampleRate = %d,nChannels = %d \n",
                          d->nSampleRate, d->nChannels);
            refused = true;
        }
    }
    if (!refused) {
        if (buf->m_nFlags & DBF_EOS) {
            in.empty = true;
            *recalc = true;
            return;
        }
        // While quiet, the input held no frame and CalcMixAndOutFormat ignored it, so its rate or
        // channels may now exceed the mix format.
        if (in.empty) {
            in.empty = false;
            *recalc = true;
        }
    }
    in.held = buf;
}

// Picks the output format from the downstream types, trying in turn: an exact match, a format at
// least as good in both respects, enough rate with fewer channels, and the highest rate on offer.
// With no list the wanted format is kept.
void CMix::FindBestMatch(int wantRate, int wantCh, int* rate, int* ch) {
    *rate = wantRate;
    *ch = wantCh;
    if (m_nDownstream == 0) return;
    auto fmt = [&](int i) { return m_downstream[i]->GetDetails(); };
    for (int i = 0; i < m_nDownstream; ++i) {
        if (fmt(i)->nSampleRate == wantRate && fmt(i)->nChannels == wantCh) return;
    }
    int best = -1;
    // Takes the smallest step up, rate before channels: 16000 mono against 48000 stereo, 24000
    // stereo and 24000 mono ends at 24000 mono.
    for (int i = 0; i < m_nDownstream; ++i) {
        const StrmTypeDetails_t* d = fmt(i);
        if (d->nSampleRate < wantRate || d->nChannels < wantCh) continue;
        if (best < 0 || d->nSampleRate < fmt(best)->nSampleRate ||
            (d->nSampleRate == fmt(best)->nSampleRate && d->nChannels < fmt(best)->nChannels)) {
            best = i;
        }
    }
    if (best < 0) {
        // Rate outranks channels: 48000 stereo against 44100 stereo and 48000 mono gives 48000
        // mono.
        for (int i = 0; i < m_nDownstream; ++i) {
            const StrmTypeDetails_t* d = fmt(i);
            if (d->nSampleRate < wantRate) continue;
            if (best < 0 || d->nChannels > fmt(best)->nChannels ||
                (d->nChannels == fmt(best)->nChannels && d->nSampleRate < fmt(best)->nSampleRate)) {
                best = i;
            }
        }
    }
    if (best < 0) {
        // Nothing reaches the wanted rate. Among equal top rates more channels win, as long as
        // they do not exceed the wanted count.
        for (int i = 0; i < m_nDownstream; ++i) {
            const StrmTypeDetails_t* d = fmt(i);
            if (best < 0 || d->nSampleRate > fmt(best)->nSampleRate) {
                best = i;
            } else if (d->nSampleRate == fmt(best)->nSampleRate && d->nChannels > fmt(best)->nChannels &&
                       d->nChannels <= wantCh) {
                best = i;
            }
        }
    }
    *rate = fmt(best)->nSampleRate;
    *ch = fmt(best)->nChannels;
}

void CMix::SetupFilters() {
    // These two filters are constants rather than derived from the mix rate; PostProcess runs them
    // at 48000 and 44100 Hz alone.
    static constexpr float kB1[3] = {0.845085f, -1.302402f, 0.701797f};
    static constexpr float kA1[3] = {1.0f, -1.302402f, 0.546882f};
    static constexpr float kB2[2] = {0.973078f, -0.918976f};
    static constexpr float kA2[2] = {1.0f, -0.892054f};
    LoadFilter(m_pAccFilter1.get(), kB1, 3, kA1, 3, m_nMixCh);
    LoadFilter(m_pAccFilter2.get(), kB2, 2, kA2, 2, m_nMixCh);
    // Two peaking equalisers for spatialised output: +7.5 dB at 100 Hz, -13 dB at 1150 Hz.
    const float half = static_cast<float>(m_nMixSampleRate) * 0.5f;
    auto w = [&](float f) { return 2.0f * std::numbers::pi_v<float> * f / half; };
    float b1[3], a1[3], b2[3], a2[3];
    VYX_FDAbandEQfilter_A2D(b1, a1, w(100.0f), 2.3713737f, w(700.0f), 1.4125376f);
    VYX_FDAbandEQfilter_A2D(b2, a2, w(1150.0f), 0.22387213f, w(600.0f), 0.3548134f);
    float b[5], a[5];
    int nb = 0, na = 0;
    // Multiplying the numerators and the denominators merges both equalisers into one filter: two
    // sets of three coefficients give five, so order 4 in a single run.
    VYX_Polynomial_MUT(b, &nb, b1, 3, b2, 3);
    VYX_Polynomial_MUT(a, &na, a1, 3, a2, 3);
    LoadFilter(m_pSpatialFilter.get(), b, nb, a, na, 2);
}

void CMix::ConfigurePostAgc() {
    if (m_pPostAgc == nullptr) return;
    // The cast cuts fractions: 6.7 dB becomes 6, and anything between -1 and 1 becomes 0, which
    // discards the gain control for good.
    const int target = m_nPostAgcMode < 1 ? 0 : static_cast<int>(m_fPostAgcDb.load());
    if (target == 0) {
        // Once switched off the post-mix gain control stays off for the node's life.
        m_pPostAgc.reset();
        m_oAgcReport.gainWord = 65535;
        return;
    }
    // Recalculations also come from an input ending or returning; with target and format unchanged
    // the gain control is not set up again.
    if (target == m_nPostAgcTarget && m_pPostAgc->rate == m_nMixSampleRate &&
        m_pPostAgc->channels == m_nMixCh)
        return;
    m_nPostAgcTarget = target;
    m_pPostAgc->channels = m_nMixCh;
    m_pPostAgc->rate = m_nMixSampleRate;
    m_pPostAgc->maxGainDb = static_cast<float>(target);
    m_pPostAgc->startGainDb = static_cast<float>(target);
    VYX_AGCCalcu_API(m_pPostAgc.get());
}

// Recomputes what depends on the formats. The mix rate and channel count only rise here, to the
// highest found among inputs holding a frame: 16000 mono joined by 48000 stereo mixes at 48000
// stereo and stays there.
void CMix::CalcMixAndOutFormat(bool nodeDirty) {
    for (int i = 0; i < m_nStrmCnt; ++i) {
        const Input& in = m_inputs[i];
        if (in.held == nullptr) continue;
        if (in.rate > m_nMixSampleRate) {
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "CalcMixAndOutFormat, coming Type sr:%d, ch:%d , mix samplerate change from %d to %d \n",
                in.rate, in.channels, m_nMixSampleRate, in.rate);
            m_nMixSampleRate = in.rate;
        }
        if (in.channels > m_nMixCh) {
            ZoftLogPrintf(
                2, __FILE__, __LINE__,
                "CalcMixAndOutFormat, coming Type sr:%d, ch:%d , mix channel change from %d to %d \n",
                in.rate, in.channels, m_nMixCh, in.channels);
            m_nMixCh = in.channels;
        }
    }
    for (Input& in : m_inputs) in.conv.SetFormat(in.rate, in.channels, m_nMixSampleRate, m_nMixCh);
    // 20 ms of 16-bit samples: rate x channels x 2 bytes / 50, so 44100 stereo gives 3528 bytes.
    m_nMixFrameBytes = m_nMixSampleRate * m_nMixCh / 25;
    m_oMixFmt = {m_nMixSampleRate, m_nMixCh, 16};
    m_oMixer.channels = m_nMixCh;
    m_oMixer.rate = m_nMixSampleRate;
    m_oMixer.inputs = std::max(1, m_nStrmCnt);
    VYX_NatureMixCalcu_API(&m_oMixer);
    m_nPrevWeights = m_nWeights;
    for (float& g : m_oMixer.gains) g = static_cast<float>(m_nPrevWeights) / 100.0f;
    ConfigurePostAgc();
    SetupFilters();
    const int oldRate = m_nOutSampleRate;
    const int oldCh = m_nOutCh;
    int rate = m_nMixSampleRate;
    int ch = m_nMixCh;
    // When neither differs and the node is not dirty, the output already equals the mix format and
    // downstream need not be asked.
    if (m_nMixSampleRate != m_nOutSampleRate || m_nMixCh != m_nOutCh || nodeDirty) {
        RefreshDownstream();
        FindBestMatch(m_nMixSampleRate, m_nMixCh, &rate, &ch);
    }
    m_nOutSampleRate = rate;
    m_nOutCh = ch;
    MakeOutType();
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    stat->onReportPCMStrmType(4, m_nOutSampleRate, m_nOutCh);
    m_bPostConv = m_nMixSampleRate != m_nOutSampleRate || m_nMixCh != m_nOutCh;
    if (m_bPostConv) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO][MIX] m_oPostProc: [sr:%d, ch:%d] -> [sr:%d, ch:%d]",
                      m_nMixSampleRate, m_nMixCh, m_nOutSampleRate, m_nOutCh);
        m_oPostConv.SetFormat(m_nMixSampleRate, m_nMixCh, m_nOutSampleRate, m_nOutCh);
    }
    if (oldRate != m_nOutSampleRate || oldCh != m_nOutCh) {
        ZoftLogPrintf(2, __FILE__, __LINE__,
                      "[MIX]: channel mix Format [sr=%d, ch=%d], out Format [sr=%d, ch=%d]\n",
                      m_nMixSampleRate, m_nMixCh, m_nOutSampleRate, m_nOutCh);
    }
    m_bFormatDirty = false;
}

// Advances the gain by one 20 ms frame. It runs just for frames that are mixed, so a ramp pauses
// while the input delivers nothing.
void CMix::UpdateWeight(Input& in) {
    if (in.target != in.prevTarget) {
        const float diff = in.target - in.prevTarget;
        const float ramp = in.target > in.prevTarget ? in.rampUpMs : in.rampDownMs;
        // From 1 to 0 over 1000 ms the step is -1 x 20 / 1000 = -0.02, done in 50 frames. A ramp
        // of 0 or less, or of 10000 ms and more, makes the whole change in one frame.
        in.step = ramp > 0.0f && ramp < 10000.0f ? diff * 20.0f / ramp : diff;
        in.prevTarget = in.target;
    }
    // The step is not cleared on arrival: later frames add it again and the check below pulls the
    // weight back to the target.
    in.weight += in.step;
    // Within rounding of the target counts as arrived, so n steps of the ramp take n frames.
    constexpr float kEps = 1e-5f;
    if ((in.step > 0.0f && in.weight > in.target - kEps) ||
        (in.step < 0.0f && in.weight < in.target + kEps)) {
        in.weight = in.target;
    }
}

// Produces one output frame: pull, recalculate formats, convert and gather inputs, mix,
// post-process, convert to the output format, announce a type change. Returns 0xFFFFFFFF when out
// is null or the target has too little room for the mix.
int CMix::MixProcess(CDatBuf* out) {
    if (out == nullptr) return static_cast<int>(0xFFFFFFFF);
    // Kept aside because CalcMixAndOutFormat clears the flag, while typeChanged still needs it.
    const bool nodeDirty = m_bFormatDirty;
    bool recalc = false;
    // The pulls come before the format is settled, so a frame that raises the mix rate is already
    // mixed at that rate.
    for (int pin = 0; pin < m_nStrmCnt; ++pin) {
        if (m_inputs[pin].index >= 0 && m_inputs[pin].linked) PullNextFrame(pin, out, &recalc);
    }
    const int oldOutRate = m_nOutSampleRate;
    const int oldOutCh = m_nOutCh;
    bool typeChanged = false;
    if (nodeDirty || recalc || m_nWeights != m_nPrevWeights) {
        CalcMixAndOutFormat(nodeDirty);
        typeChanged = nodeDirty || oldOutRate != m_nOutSampleRate || oldOutCh != m_nOutCh;
        if (typeChanged) {
            ZoftLogPrintf(2, __FILE__, __LINE__,
                          "[MIX] m_nMixSampleRate=%d m_nMixCh=%d m_nOutSampleRate=%d m_nOutCh=%d\n",
                          m_nMixSampleRate, m_nMixCh, m_nOutSampleRate, m_nOutCh);
        }
    }
    // Without a post conversion the mix is made directly in the output block; otherwise in
    // m_oPostBuf, from which it is converted at the end.
    std::span<uint8_t> target =
        m_bPostConv ? std::span<uint8_t>(m_oPostBuf.Data(), static_cast<size_t>(m_oPostBuf.Size()))
                    : BufRoom(out);
    if (static_cast<int>(target.size()) < m_nMixFrameBytes) {
        ReleaseHeld();
        return static_cast<int>(0xFFFFFFFF);
    }
    auto* mix = reinterpret_cast<int16_t*>(target.data());
    const int samples = m_nMixFrameBytes / 2;

    const bool wantSpatial =
        m_bSpatializer && m_nMixCh == 2 && (m_nMixSampleRate == 48000 || m_nMixSampleRate == 16000);
    std::unique_lock spatialLock(m_oSpatialLock, std::defer_lock);
    // The render pull does not wait for SetSpatializer: if that holds the lock, this frame goes
    // out unspatialised. Once taken, the lock lasts until return, so no renderer can be swapped
    // out during the loop.
    const bool spatial = wantSpatial && spatialLock.try_lock();
    // Mono senders into a stereo mix, the common call: widening every sender to two equal channels
    // and mixing both only repeats every sum, gain and level twice, since the mixer works per sample
    // frame. Their frames are summed as one channel straight from the decoders' buffers (a sender at
    // a lower rate resampled as one channel first) and the mix is widened once, which gives the same
    // samples.
    const bool mono = CanMixMono(spatial);
    int k = 0;
    for (int pin = 0; pin < m_nStrmCnt; ++pin) {
        Input& in = m_inputs[pin];
        if (mono) {
            // Staging stays empty: every frame below either mixes or drops its input.
            if (in.held == nullptr) continue;
            const int16_t* frame = reinterpret_cast<const int16_t*>(in.held->Payload().data());
            if (in.rate != m_nMixSampleRate) {
                // Resampled whatever the mix limit, as the stereo path does, so that its history
                // stays the stream's.
                const std::span<uint8_t> p = in.held->Payload();
                // Writes to the staging memory without Produce, so its fill stays 0. For a 48 kHz
                // mix n must be 1920 bytes, half the 3840 of the stereo frame.
                const int n = in.conv.ProcessBeforeWidening(p.data(), static_cast<int>(p.size()),
                                                            in.staging.Data(), in.staging.Size());
                frame = reinterpret_cast<const int16_t*>(in.staging.Data());
                if (k >= m_nToMixLimit || n <= 0) continue;
                if (n * 2 != m_nMixFrameBytes) {
                    // Widened, the stereo path would have found this size and dropped the frame.
                    WarnOddFrame(n * 2);
                    continue;
                }
            }
            if (k >= m_nToMixLimit) continue;
            UpdateWeight(in);
            m_oMixer.gains[k] = in.weight;
            // Points into the held buffer or staging, so neither may be released before the mixer
            // has run; ReleaseHeld follows after it.
            m_mixInputs[k] = frame;
            ++k;
            if (s_normalCounter.fetch_add(1) >= 500) {
                s_normalCounter = 0;
                s_innormalCounter = 0;
            }
            continue;
        }
        if (in.held != nullptr) {
            std::span<uint8_t> p = in.held->Payload();
            // Converted even when the mix limit then discards it, so the resampler's history
            // follows the stream without gaps.
            const int n = in.conv.Process(p.data(), static_cast<int>(p.size()), in.staging.FreeSpace(),
                                          in.staging.Free());
            if (n > 0) in.staging.Produce(n);
            in.held = nullptr;
        }
        if (k >= m_nToMixLimit) {
            in.staging.Clear();
            continue;
        }
        if (in.staging.Fill() == 0) continue;
        if (in.staging.Fill() != m_nMixFrameBytes) {
            WarnOddFrame(in.staging.Fill());
            in.staging.Clear();
            continue;
        }
        UpdateWeight(in);
        auto* frame = reinterpret_cast<int16_t*>(in.staging.Data());
        if (spatial && pin <= 20 && in.spatializer != nullptr) {
            if (in.positionChanged.exchange(false, std::memory_order_acquire)) {
                in.spatializer->SetPosition(in.distance.load(std::memory_order_relaxed),
                                            in.elevation.load(std::memory_order_relaxed),
                                            in.azimuth.load(std::memory_order_relaxed));
            }
            in.spatializer->Process(frame);
        }
        m_oMixer.gains[k] = in.weight;
        // The mixer reads this memory after the Clear below, which therefore may reset just the
        // fill; nothing may write to staging before the mix.
        m_mixInputs[k] = frame;
        ++k;
        in.staging.Clear();
        if (s_normalCounter.fetch_add(1) >= 500) {
            s_normalCounter = 0;
            s_innormalCounter = 0;
        }
    }
    if (m_pPostAgc != nullptr && m_nPostAgcTarget > 0) {
        // The gainWord was reported for the previous frame, as PostProcess runs later. The gains
        // were set from the weights in this call, so the factor does not accumulate: 32768 gives
        // about 0.5.
        const float scale = static_cast<float>(m_oAgcReport.gainWord) / 65535.0f;
        for (int i = 0; i < k; ++i) m_oMixer.gains[i] *= scale;
    }
    // The mixer writes every sample of a whole frame; without inputs the frame is silence.
    if (k == 0 || samples > kVyxNatureMixMaxSamples || samples % std::max(1, m_nMixCh) != 0)
        std::memset(mix, 0, static_cast<size_t>(m_nMixFrameBytes));
    if (k > 0) {
        m_oMixer.inputs = k;
        if (mono) {
            MixMonoIntoStereo(samples / 2, mix);
        } else {
            VYX_NatureMixRun_API(&m_oMixer, m_mixInputs, samples, mix, nullptr);
        }
        VYX_fwrite_findordef(mix, 2, static_cast<size_t>(samples), "mixout", 0);
    }
    if (mono) ReleaseHeld();
    PostProcess(mix, samples);

    if (!m_bPostConv) {
        out->m_nLength = m_nMixFrameBytes;
    } else {
        if (out->m_pBlk == nullptr) {
            // CalcMixAndOutFormat has cleared the flag; it is raised again because no buffer
            // carried the new type this time, and the next call would otherwise see no change to
            // announce.
            m_bFormatDirty = m_bFormatDirty || typeChanged;
            return QT_S_NO_MORE_ITEM;
        }
        std::span<uint8_t> room = BufRoom(out);
        const int n =
            m_oPostConv.Process(target.data(), m_nMixFrameBytes, room.data(), static_cast<int>(room.size()));
        out->m_nLength = std::max(0, n);
    }
    if (typeChanged) {
        out->m_pStrmType = static_cast<CPCMStrmType*>(m_pOutType);
        if (m_bPostConv) {
            out->m_nFlags |= DBF_TYPE_CHANGED;
        } else {
            out->m_nFlags = DBF_TYPE_CHANGED;
        }
    }
    return 0;
}

// Logs at counts 0, 10 and 20, then stays quiet until the count reaches 200 and restarts. A run of
// about 500 mixed frames also restarts it. The counters are shared by all mixers.
void CMix::WarnOddFrame(int bytes) {
    const int c = s_innormalCounter.load();
    if (c == 0 || c == 10 || c == 20) {
        ZoftLogPrintf(1, __FILE__, __LINE__,
                      "[WARNING] MixProcess -- the real size( %d ) is not equal to the expected "
                      "size( %d ), %lu.\n",
                      bytes, m_nMixFrameBytes, static_cast<unsigned long>(xc_time_of_day_ms()));
    }
    s_innormalCounter = c >= 200 ? 0 : c + 1;
}

// Decides for the whole frame: one input that does not qualify sends all of them down the stereo
// path. Without a held frame the answer is false, and the stereo path writes silence.
bool CMix::CanMixMono(bool spatial) const {
    // The mixer takes at most kVyxNatureMixMaxSamples samples a run, stereo as well as mono.
    if (m_nMixCh != 2 || m_nMixFrameBytes % 4 != 0 || m_nMixFrameBytes / 2 > kVyxNatureMixMaxSamples)
        return false;
    // The look-ahead keeps the last frames of the stereo mix; they must be two equal channels (as
    // they are when the mix was widened from mono, or was silent) for one channel to carry them.
    const VYX_DelayInt_memory& line = m_oMixer.lookAheadLine;
    if (line.length < 0 || line.length % 2 != 0 || line.length > 40) return false;
    for (int j = 0; j < line.length; j += 2) {
        if (line.history[j] != line.history[j + 1]) return false;
    }
    bool any = false;
    for (int pin = 0; pin < m_nStrmCnt; ++pin) {
        const Input& in = m_inputs[pin];
        if (in.held == nullptr) continue;
        if (in.channels != 1) return false;
        if (spatial && pin <= 20 && in.spatializer != nullptr) return false;
        const std::span<uint8_t> p = in.held->Payload();
        // The payload is read in place as int16_t, so its address has to be aligned for that type.
        if (reinterpret_cast<uintptr_t>(p.data()) % alignof(int16_t) != 0) return false;
        // For a 48 kHz stereo mix an input at the same rate needs 1920 bytes. One at 16 kHz needs
        // 640: 640 x 48000 equals 1920 x 16000.
        if (in.rate == m_nMixSampleRate) {
            if (static_cast<int>(p.size()) * 2 != m_nMixFrameBytes) return false;
        } else {
            // A sender at another rate is resampled as one channel into its staging, as the stereo
            // path does before widening; a whole 20 ms frame in only, as that path mixes.
            if (!in.conv.ResamplesThenWidensMono() || in.conv.OutRate() != m_nMixSampleRate ||
                static_cast<int64_t>(p.size()) * m_nMixSampleRate !=
                    static_cast<int64_t>(m_nMixFrameBytes / 2) * in.rate ||
                in.staging.Fill() != 0)
                return false;
        }
        any = true;
    }
    return any;
}

void CMix::MixMonoIntoStereo(int frames, int16_t* mix) {
    // The mixer's meter, gain and look-ahead all run per sample frame: configured for one channel
    // for this run, with the look-ahead's stereo history taken as one channel and given back as two.
    VYX_NatureMix_memory& m = m_oMixer;
    VYX_DelayInt_memory& line = m.lookAheadLine;
    const int length = line.length;
    // Ascending order works in place, since 2j is never behind j: 5,5,9,9 becomes 5,9.
    for (int j = 0; j < length / 2; ++j) line.history[j] = line.history[2 * j];
    line.length = length / 2;
    const int32_t channels = m.channels, levelChannels = m.level.channels,
                  dynamicChannels = m.dynamic.channels;
    // The three channel counts change together and are restored one by one, or the next stereo run
    // would treat its samples as one channel.
    m.channels = m.level.channels = m.dynamic.channels = 1;
    VYX_NatureMixRun_API(&m, m_mixInputs, frames, m_mono, nullptr);
    m.channels = channels;
    m.level.channels = levelChannels;
    m.dynamic.channels = dynamicChannels;
    line.length = length;
    // Runs from the end, because writing slots 2j and 2j + 1 from the front would overwrite values
    // not yet read: 7,8 becomes 7,7,8,8.
    for (int j = length / 2 - 1; j >= 0; --j) line.history[2 * j] = line.history[2 * j + 1] = line.history[j];
    for (int i = 0; i < frames; ++i) mix[2 * i] = mix[2 * i + 1] = m_mono[i];
}

// The order decides what each listener gets: eSrcMixNetStream sees the streams before application
// audio, ePlay and eSrcSyncPlay the full mix before the speaker switch, eSrcSyncSpeaker the frame
// after it. Generated noise comes last, so no observer point receives it and a muted frame still
// carries it.
void CMix::PostProcess(int16_t* frame, int samples) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    if (m_pPostAgc != nullptr && m_nPostAgcTarget > 0) {
        m_oAgcInfo.externalNoise = 12345.0f;
        VYX_AGCRun_API(m_pPostAgc.get(), frame, samples, frame, &m_oAgcInfo, &m_oAgcReport);
    }
    const bool headset = CZOFTEngineStat::isHeadSetOn();
    // In scene 8 without a headset a true m_bHowlingOn is not copied, so the value held by the
    // statistics stays; false is copied in every case.
    if (!(stat->m_nScene == 8 && !headset && m_bHowlingOn)) stat->m_bHowling = m_bHowlingOn;
    if (m_bSpatializer) VYX_FilterRun_API(m_pSpatialFilter.get(), frame, samples, frame);

    CZOFTDataObserver* obs = CZOFTDataObserver::GetDataObServerInstance();
    const int bytes = samples * 2;
    auto* raw = reinterpret_cast<uint8_t*>(frame);
    if (obs != nullptr) {
        obs->UserDefinedVoiceDispose(eSrcMixNetStream, raw, bytes, &m_oMixFmt);
        if (obs->isenable(eMixToPlay)) {
            if (obs->ReadData(eMixToPlay, reinterpret_cast<uint8_t*>(m_scratch), bytes, &m_oMixFmt) == 0) {
                if (!headset && (m_nMixSampleRate == 48000 || m_nMixSampleRate == 44100)) {
                    VYX_FilterRun_API(m_pAccFilter1.get(), m_scratch, samples, m_scratch);
                    VYX_FilterRun_API(m_pAccFilter2.get(), m_scratch, samples, m_scratch);
                }
                obs->UserDefinedVoiceDispose(eSrcPostMixToPlay, reinterpret_cast<uint8_t*>(m_scratch), bytes,
                                             &m_oMixFmt);
                m_oMixMgr[0].Mix(m_oMixFmt, frame, m_scratch, frame, samples);
            } else if (s_logCountMixToPlay.fetch_add(1) + 1 >= 100) {
                // Reached at the 100th failed read counted over all mixers; successful reads in
                // between do not reset the count.
                ZoftLogPrintf(1, __FILE__, __LINE__,
                              "can not get mix to send data,outdev pull mixtoplay data %d\n",
                              s_logCountMixToPlay.load());
                s_logCountMixToPlay = 0;
            }
        }
        if (obs->isenable(eSrcSyncMixtoPlay)) {
            // Zeroed first, so a callback that writes nothing adds silence.
            std::memset(m_work, 0, static_cast<size_t>(bytes));
            obs->UserDefinedVoiceDispose(eSrcSyncMixtoPlay, reinterpret_cast<uint8_t*>(m_work), bytes,
                                         &m_oMixFmt);
            m_oMixMgr[1].Mix(m_oMixFmt, frame, m_work, frame, samples);
        }
        CNodeDevUnit* unit = GetNodeDevUnit();
        const bool blocked = unit != nullptr && unit->GetCurrentDevState() == 7 && headset;
        if (obs->isenable(eLoopback) && !blocked) {
            if (obs->ReadData(sSrcSpeakerLoopback, reinterpret_cast<uint8_t*>(m_work), bytes, &m_oMixFmt) ==
                0) {
                m_oMixMgr[2].Mix(m_oMixFmt, frame, m_work, frame, samples);
            }
        }
        if (obs->isenable(ePlay)) obs->WriteData(ePlay, raw, bytes, &m_oMixFmt);
        obs->UserDefinedVoiceDispose(eSrcSyncPlay, raw, bytes, &m_oMixFmt);
    }
    if (m_bSpeakerOff) std::memset(frame, 0, static_cast<size_t>(bytes));
    if (obs != nullptr) obs->UserDefinedVoiceDispose(eSrcSyncSpeaker, raw, bytes, &m_oMixFmt);
    const int grcng = m_nGrcng;
    if (grcng != 0) {
        float level = static_cast<float>(grcng);
        // The noise follows the gain control: a setting of -60 with gainWord 6554, a gain of about
        // 0.1, gives about -80. The check for a positive word keeps log10 away from 0.
        if (m_pPostAgc != nullptr && m_oAgcReport.gainWord > 0) {
            level += 20.0f * std::log10(static_cast<float>(m_oAgcReport.gainWord) / 65535.0f);
        }
        // Set up again when level or format moves. The seed is written the first time alone, so
        // later changes do not restart it here.
        if (!m_bNoiseReady || level != m_oNoise.level || m_oNoise.rate != m_nMixSampleRate ||
            m_oNoise.channels != m_nMixCh) {
            if (!m_bNoiseReady) m_oNoise.seed = 12345;
            m_oNoise.kind = 10;
            m_oNoise.rate = m_nMixSampleRate;
            m_oNoise.channels = m_nMixCh;
            m_oNoise.level = level;
            VYX_GeneratorCalcu_API(&m_oNoise);
            m_bNoiseReady = true;
        }
        VYX_GeneratorRun_API(&m_oNoise, frame, samples, frame);
    }
}

}  // namespace TE
