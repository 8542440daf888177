/*
 * Gathers media-quality figures and writes them into a node_report message on request. Setters
 * feed either typed samples, created on first use and held per send figure, encode channel or
 * peer, or plain totals and atomic statuses. ConvertPBQuality then reads them in order: send,
 * encode, audio, and finally per-peer receive or decode figures. The sample lock covers samples
 * and peer maps, the state lock the plain totals and user flags, and the interval lock the
 * interval map; where locks nest, the sample lock comes first. One reset deletes samples and
 * intervals, the other clears the remaining figures.
 */
#include "report/av_quality_report.h"

#include <algorithm>
#include <cstdlib>

#include "report/proto/node_report.pb.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/av_context_info.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace pb = opensdk::node::report;

namespace {

#define QUALITY_LOG(level, ...) VYX_LOG((level), LogWriter::kTag, __VA_ARGS__)

std::mutex g_instanceLock;
std::atomic<AVQualityReport*> g_instance{nullptr};

// The fixed samples share one array: send figures first, then one run of emEncDataTypeCount slots
// per encode channel. Channel 0, type 0 thus lands at emUDTSendDataTypeCount, right behind the
// last send slot. Callers check the ranges first, as an oversized type would land in the next
// channel's run.
constexpr size_t kEncSample(uint32_t channel, uint32_t type) {
    return emUDTSendDataTypeCount + emEncDataTypeCount * channel + type;
}

uint64_t SelfTinyId() {
    AVContextInfo* info = AVContextInfo::Current();
    return info ? info->selfTinyId() : 0;
}

uint32_t NowSeconds() {
    return static_cast<uint32_t>(xp_time());
}

}  // namespace

// Double-checked creation: the acquire load pairs with the release store, so a thread that sees
// the pointer also sees the constructed object. The second load can be relaxed because the mutex
// orders it, and it is needed because another thread may have created the store while this one
// waited.
AVQualityReport* AVQualityReport::GetInstance() {
    if (AVQualityReport* report = g_instance.load(std::memory_order_acquire)) return report;
    std::lock_guard<std::mutex> guard(g_instanceLock);
    AVQualityReport* report = g_instance.load(std::memory_order_relaxed);
    if (!report) {
        report = new AVQualityReport;
        g_instance.store(report, std::memory_order_release);
    }
    return report;
}

// Unpublishes the pointer before clearing and deleting, so a later GetInstance builds a new store.
// Pointers obtained earlier dangle afterwards, so their users must have stopped by then.
void AVQualityReport::Destroy() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    std::unique_ptr<AVQualityReport> report(g_instance.exchange(nullptr));
    if (report) {
        report->ResetAll();
        report->ResetQualityInfo();
    }
}

AVQualityReport::AVQualityReport() = default;
AVQualityReport::~AVQualityReport() = default;

// Creates the sample on first use; the caller holds m_samplesLock. The kind counts only at
// creation, so for an existing slot the argument is ignored and whichever setter came first has
// fixed how values are combined.
AVSampleData& AVQualityReport::Ensure(Slot& slot, AVSampleData::emSampleType kind) {
    if (!slot) slot = std::make_unique<AVSampleData>(kind);
    return *slot;
}

// A slot that was never filled reads as 0, so in the report a missing sample and a zero result
// look alike.
uint64_t AVQualityReport::ResultOf(const Slot& slot, uint32_t a, uint32_t b) {
    return slot ? slot->GetResult(a, b) : 0;
}

void AVQualityReport::SetSendValue(uint32_t type, uint32_t value) {
    if (type >= emUDTSendDataTypeCount) return;
    std::lock_guard<std::mutex> guard(m_samplesLock);
    if (type == emUDTSendTotalSpeed) {
        Ensure(m_samples[type], AVSampleData::kNonZeroAverage).AddSampleUint32(value);
        return;
    }
    AVSampleData& sample = Ensure(m_samples[type], AVSampleData::kAverage);
    const Slot& speed = m_samples[emUDTSendTotalSpeed];
    // The other send figures count only while the speed sample reports IsOpening(), so values
    // arriving before any speed was set are dropped. Their slot is created even then.
    if (speed && speed->IsOpening()) sample.AddSampleUint32(value);
}

void AVQualityReport::SetSendValueBool(uint32_t type, uint8_t flag) {
    if (type >= emUDTSendDataTypeCount) return;
    std::lock_guard<std::mutex> guard(m_samplesLock);
    Slot& slot = m_samples[type];
    // A false with no sample yet has nothing to end, so no sample is made; the first true creates
    // it, and later falses then reach it.
    if (!slot && !flag) return;
    Ensure(slot, AVSampleData::kDuration).AddSampleBool(flag != 0);
}

// Files one receive figure under peer, channel and type, making the peer's block on first sight.
// Type 0 is sampled as an average, every other type as a last value. Even one block here makes
// ConvertPBQuality choose ReportRecvInfo over ReportDecodeMap.
void AVQualityReport::SetRecvReportValue(uint64_t tinyId, uint32_t channel, uint32_t type, uint32_t value) {
    if (channel >= emRecvChnCount || type >= emRecvDataTypeCount) {
        QUALITY_LOG(LOG_LEVEL_ERROR, "ChnType %d or DataType %d error!", channel, type);
        return;
    }
    std::lock_guard<std::mutex> guard(m_samplesLock);
    auto& block = m_recvMap[tinyId];
    if (!block) block = std::make_unique<Block<emRecvDataTypeCount>>();
    Ensure((*block)[channel][type], type == 0 ? AVSampleData::kAverage : AVSampleData::kLastValue)
        .AddSampleUint32(value);
}

// Files figures the same way as SetRecvReportValue, but into m_enterMap, which is reported only
// through ReportRecvInfo and so only for channels that also have a non-zero packet total.
void AVQualityReport::SetEnterReportValue(uint64_t tinyId, uint32_t channel, uint32_t type, uint32_t value) {
    if (channel >= emRecvChnCount || type >= emEnterDataTypeCount) {
        QUALITY_LOG(LOG_LEVEL_ERROR, "ChnType %d or DataType %d error!", channel, type);
        return;
    }
    std::lock_guard<std::mutex> guard(m_samplesLock);
    auto& block = m_enterMap[tinyId];
    if (!block) block = std::make_unique<Block<emEnterDataTypeCount>>();
    Ensure((*block)[channel][type], type == 0 ? AVSampleData::kAverage : AVSampleData::kLastValue)
        .AddSampleUint32(value);
}

void AVQualityReport::SetAVSyncInfo(uint32_t less200, uint32_t less400, uint32_t less600, uint32_t less800,
                                    uint32_t less1000, uint32_t big1000, uint32_t duration1,
                                    uint32_t duration2, uint32_t duration3, uint32_t count) {
    // Replaces the previous figures instead of adding to them. Of the three durations only the
    // longest is kept: 100, 300 and 200 store 300.
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_syncBuckets = {less200, less400, less600, less800, less1000, big1000};
    m_notSyncCount = count;
    m_notSyncDuration = std::max({duration1, duration2, duration3});
}

void AVQualityReport::SetAVSyncPeriodMax(int32_t offsetMs) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    // Compares magnitudes but stores the signed offset: after 80, an offset of -120 replaces it
    // and a following 100 does not. Widening to 64 bits matters for the smallest int32_t, whose
    // absolute value does not fit in 32 bits.
    if (std::abs(int64_t{offsetMs}) > std::abs(int64_t{m_notSyncMax})) m_notSyncMax = offsetMs;
}

int32_t AVQualityReport::GetAVSyncMax() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_notSyncMax;
}

void AVQualityReport::AddAudioSample(uint32_t sendValue, uint32_t recvValue) {
    // The user-state flags are read as whole values; the sums take no lock on this per-hello path.
    bool ownAudio;
    bool otherAudio;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        ownAudio = m_userState[kOwnAudioOn];
        otherAudio = m_userState[kOtherAudioOn];
    }
    // Sum and count grow only while the flag is on, so periods with audio off do not pull down the
    // average in ReportAudioInfo.
    if (ownAudio) {
        m_audioSendSum.fetch_add(sendValue, std::memory_order_relaxed);
        m_audioSendCount.fetch_add(1, std::memory_order_relaxed);
    }
    if (otherAudio) {
        m_audioRecvSum.fetch_add(recvValue, std::memory_order_relaxed);
        m_audioRecvCount.fetch_add(1, std::memory_order_relaxed);
    }
}

void AVQualityReport::AddAudioTime(uint32_t sendMs, uint32_t recvMs) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (m_userState[kOwnAudioOn]) m_audioEncodeTime += sendMs;
    if (m_userState[kOtherAudioOn]) m_audioDecodeTime += recvMs;
}

namespace {
// Stores value unless the stored value is already final (1).
void StoreUnlessOne(std::atomic<uint32_t>& target, uint32_t value) {
    // A failed exchange reloads current, so the loop notices a 1 stored by another thread and
    // gives up. The values 2, 1, 2 in turn end at 1; ResetQualityInfo leaves that state by
    // assigning directly.
    uint32_t current = target.load();
    while (current != 1 && !target.compare_exchange_weak(current, value)) {
    }
}
}  // namespace

void AVQualityReport::SetHasAudioSendPkg(uint32_t value) {
    StoreUnlessOne(m_hasAudioSendPkg, value);
}

void AVQualityReport::SetHasAudioRecvPkg(uint32_t value) {
    StoreUnlessOne(m_hasAudioRecvPkg, value);
}

// The eight ARQ setters each own one index of m_arq, and ReportAudioInfo copies the same indexes
// into the message by position, so a changed index here needs the same change there.
void AVQualityReport::SetAudioArqLossBefore(uint64_t value) {
    m_arq[0] = value;
}
void AVQualityReport::SetAudioArqLossAfter(uint64_t value) {
    m_arq[1] = value;
}
void AVQualityReport::SetAudioArqBitrateBefore(uint64_t value) {
    m_arq[2] = value;
}
void AVQualityReport::SetAudioArqBitrateAfter(uint64_t value) {
    m_arq[3] = value;
}
void AVQualityReport::SetAudioArqMaxReqCnt(uint64_t value) {
    m_arq[4] = value;
}
void AVQualityReport::SetAudioArqAvgReqCnt(uint64_t value) {
    m_arq[5] = value;
}
void AVQualityReport::SetAudioArqMaxCostTime(uint64_t value) {
    m_arq[6] = value;
}
void AVQualityReport::SetAudioArqAvgCostTime(uint64_t value) {
    m_arq[7] = value;
}

void AVQualityReport::SetUserState(uint32_t event, bool flag) {
    if (event >= m_userState.size()) return;
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_userState[event] = flag;
}

bool AVQualityReport::GetUserState(uint32_t event) {
    if (event >= m_userState.size()) return false;
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_userState[event];
}

void AVQualityReport::GetAudioTime(uint64_t* encodeMs, uint64_t* decodeMs) {
    std::lock_guard<std::mutex> guard(m_stateLock);
    if (encodeMs) *encodeMs = m_audioEncodeTime;
    if (decodeMs) *decodeMs = m_audioDecodeTime;
}

// Bytes are collected as a sum over time, since the report hands the encoding time to that sample;
// the other types are averaged. As with the send figures, a value counts only while a gate sample,
// here the channel's emEncTime, is open.
void AVQualityReport::SetEncValue(uint32_t channel, uint32_t type, uint32_t value) {
    if (channel >= kEncChnCount || type >= emEncDataTypeCount) return;
    std::lock_guard<std::mutex> guard(m_samplesLock);
    AVSampleData& sample = Ensure(m_samples[kEncSample(channel, type)],
                                  type == emEncBytes ? AVSampleData::kSumOverTime : AVSampleData::kAverage);
    const Slot& time = m_samples[kEncSample(channel, emEncTime)];
    if (time && time->IsOpening()) sample.AddSampleUint32(value);
}

// Can create the emEncTime sample, without which SetEncValue and SetEncResolution drop the values
// of other types.
void AVQualityReport::SetEncValueBool(uint32_t channel, uint32_t type, bool flag) {
    if (channel >= kEncChnCount || type >= emEncDataTypeCount) return;
    std::lock_guard<std::mutex> guard(m_samplesLock);
    Slot& slot = m_samples[kEncSample(channel, type)];
    if (!slot && !flag) return;
    Ensure(slot, AVSampleData::kDuration).AddSampleBool(flag);
}

void AVQualityReport::SetEncResolution(uint32_t channel, uint32_t index) {
    if (channel >= kEncChnCount) return;
    std::lock_guard<std::mutex> guard(m_samplesLock);
    AVSampleData& sample = Ensure(m_samples[kEncSample(channel, emEncResolution)], AVSampleData::kHistogram);
    const Slot& time = m_samples[kEncSample(channel, emEncTime)];
    if (time && time->IsOpening()) sample.AddSampleUint32(index);
}

void AVQualityReport::SetDecValue(uint64_t tinyId, uint32_t channel, uint32_t type, uint32_t value) {
    if (channel >= emRecvChnCount || type >= emDecDataTypeCount) return;
    // Indexed by the type value, so the order must follow the decode enum; an entry missing at the
    // end would silently become the kind with value 0. Unlike on the encode side, no time sample
    // gates these values.
    static constexpr AVSampleData::emSampleType kKinds[emDecDataTypeCount] = {
        AVSampleData::kSumOverTime, AVSampleData::kSumOverTime, AVSampleData::kSumOverTime,
        AVSampleData::kTotal,       AVSampleData::kSumOverTime, AVSampleData::kAverage};
    std::lock_guard<std::mutex> guard(m_samplesLock);
    auto& block = m_decMap[tinyId];
    if (!block) block = std::make_unique<Block<emDecDataTypeCount>>();
    Ensure((*block)[channel][type], kKinds[type]).AddSampleUint32(value);
}

void AVQualityReport::SetDecValueBool(uint64_t tinyId, uint32_t channel, uint32_t type, bool flag) {
    if (channel >= emRecvChnCount || type >= emDecDataTypeCount) return;
    std::lock_guard<std::mutex> guard(m_samplesLock);
    auto& block = m_decMap[tinyId];
    // The block is made even when a false flag then returns early, so ReportDecodeMap still adds
    // an entry for the peer, without channels until one has decoding time.
    if (!block) block = std::make_unique<Block<emDecDataTypeCount>>();
    Slot& slot = (*block)[channel][type];
    if (!slot && !flag) return;
    Ensure(slot, AVSampleData::kDuration).AddSampleBool(flag);
}

void AVQualityReport::SetDecResolution(uint64_t tinyId, uint32_t channel, uint32_t index) {
    if (channel >= emRecvChnCount) return;
    std::lock_guard<std::mutex> guard(m_samplesLock);
    auto& block = m_decMap[tinyId];
    if (!block) block = std::make_unique<Block<emDecDataTypeCount>>();
    Ensure((*block)[channel][emDecResolution], AVSampleData::kHistogram).AddSampleUint32(index);
}

void AVQualityReport::SetDecIntervalValue(uint64_t tinyId, uint32_t channel, uint32_t ms) {
    std::lock_guard<std::mutex> guard(m_intervalLock);
    // A missing key starts at 0 and each call adds, so 40 and then 60 give 100. The leading false
    // keeps decode intervals apart from encode intervals of the same peer and channel.
    m_intervalMap[IntervalKey{false, tinyId, channel}] += ms;
}

void AVQualityReport::SetEncIntervalValue(uint64_t tinyId, uint32_t type, uint32_t ms) {
    // Here 0 stands for the local user. The type serves as the channel part of the key:
    // ReportEncodeInfo looks intervals up under the local id and the encode channel number.
    if (tinyId == 0) tinyId = SelfTinyId();
    QUALITY_LOG(LOG_LEVEL_INFO, "AVQualityReport SetEncIntervalValue: emType = %d, intervalTime = %u", type,
                ms);
    std::lock_guard<std::mutex> guard(m_intervalLock);
    m_intervalMap[IntervalKey{true, tinyId, type}] += ms;
}

uint64_t AVQualityReport::GetIntevalTime(uint64_t tinyId, uint32_t channel, bool encode) {
    std::lock_guard<std::mutex> guard(m_intervalLock);
    return IntevalTimeLocked(tinyId, channel, encode);
}

// The caller holds m_intervalLock, which is not recursive, so code already inside that lock has to
// use this method and not GetIntevalTime. Using find keeps a query from inserting an empty entry.
uint64_t AVQualityReport::IntevalTimeLocked(uint64_t tinyId, uint32_t channel, bool encode) {
    const auto found = m_intervalMap.find(IntervalKey{encode, tinyId, channel});
    return found == m_intervalMap.end() ? 0 : found->second;
}

void AVQualityReport::SetVideoIntevalInfo(uint64_t a, uint64_t b) {
    m_videoInteval[0] += a;
    m_videoInteval[1] += b;
}

void AVQualityReport::SetAudioAgc(uint32_t enabled, uint32_t before, uint32_t after) {
    m_agcEnabled = enabled;
    m_agcBefore = before;
    m_agcAfter = after;
}

// Status 3 is final until ResetQualityInfo; before that any value replaces the old one, even a
// lower one, so 2, 1, 3, 1 ends at 3.
void AVQualityReport::SetSendPkgStatus(uint32_t channel, uint32_t status) {
    if (channel >= m_sendPkgStatus.size()) return;
    uint32_t current = m_sendPkgStatus[channel].load();
    while (current != 3 && !m_sendPkgStatus[channel].compare_exchange_weak(current, status)) {
    }
}

uint32_t AVQualityReport::GetSendPkgStatus(uint32_t channel) {
    return channel < m_sendPkgStatus.size() ? m_sendPkgStatus[channel].load() : 0;
}

// Moves forward only: a status lower than the current one is refused and 4 is final, so 2, 1, 3
// ends at 3. The checks sit inside the loop because a failed exchange reloads current and the
// decision must be made again.
void AVQualityReport::SetRecvPkgStatus(uint32_t channel, uint32_t status) {
    if (channel >= m_recvPkgStatus.size()) return;
    uint32_t current = m_recvPkgStatus[channel].load();
    do {
        if (current == 4 || status < current) return;
    } while (!m_recvPkgStatus[channel].compare_exchange_weak(current, status));
    QUALITY_LOG(LOG_LEVEL_VERBOSE, "=XX= SetRecvPkgStatus, index = %d, m_nRecvPkgStatus[index] = %d", channel,
                status);
}

uint32_t AVQualityReport::GetRecvPkgStatus(uint32_t channel) {
    return RecvPkgStatusLocked(channel);
}

// Reading can change the status: a 3 turns into 4 once the last successful decode lies three
// seconds or more back. With a success at 100, a query at 102 still gives 3 and one at 103 gives
// 4. Since SetRecvPkgStatus treats 4 as final, later decodes do not bring 3 back before
// ResetQualityInfo. It works on atomics alone, so GetRecvPkgStatus calls it without a mutex.
uint32_t AVQualityReport::RecvPkgStatusLocked(uint32_t channel) {
    if (channel >= m_recvPkgStatus.size()) return 5;
    const uint32_t success = channel == 2 ? m_subDecSuccessTime.load() : m_mainDecSuccessTime.load();
    const uint32_t now = NowSeconds();
    uint32_t expected = 3;
    // Requiring success < now keeps the unsigned subtraction from wrapping when the stored time is
    // ahead of the clock, and 0 means no success is recorded. The exchange expects exactly 3, so
    // any other status stays as it is.
    if (success != 0 && success < now && now - success >= 3)
        m_recvPkgStatus[channel].compare_exchange_strong(expected, 4);
    return m_recvPkgStatus[channel].load();
}

// Merges the states seen so far: the first status is taken as it is, and 1 combined with 2 in
// either order becomes 3. Anything else keeps the current value, so 3 stays.
void AVQualityReport::SetHasEncodeOrDecode(uint32_t status) {
    uint32_t current = m_encodeOrDecode.load();
    uint32_t next;
    do {
        next = current;
        if (current == 0)
            next = status;
        else if ((current == 1 && status == 2) || (current == 2 && status == 1))
            next = 3;
        if (next == current) return;
    } while (!m_encodeOrDecode.compare_exchange_weak(current, next));
}

void AVQualityReport::SetMainDecSuccessTime(uint32_t seconds) {
    m_mainDecSuccessTime = seconds;
}

void AVQualityReport::SetSubDecSuccessTime(uint32_t seconds) {
    m_subDecSuccessTime = seconds;
}

void AVQualityReport::ResetAll() {
    // Samples first, intervals second, the same nesting that ConvertPBQuality reaches through its
    // report methods; the reverse order could deadlock against it.
    std::lock_guard<std::mutex> guard(m_samplesLock);
    for (Slot& slot : m_samples) slot.reset();
    m_recvMap.clear();
    m_decMap.clear();
    m_enterMap.clear();
    std::lock_guard<std::mutex> intervalGuard(m_intervalLock);
    m_intervalMap.clear();
}

// Direct stores skip the rules of the setters, so statuses that are otherwise final return to 0
// here. Samples and intervals are left to ResetAll.
void AVQualityReport::ResetQualityInfo() {
    m_audioSendBitrate = 0;
    m_audioRecvBitrate = 0;
    m_audioSendSum = 0;
    m_audioRecvSum = 0;
    m_audioSendCount = 0;
    m_audioRecvCount = 0;
    m_videoInteval[0] = 0;
    m_videoInteval[1] = 0;
    m_mainDecSuccessTime = 0;
    m_subDecSuccessTime = 0;
    for (auto& status : m_sendPkgStatus) status = 0;
    for (auto& status : m_recvPkgStatus) status = 0;
    m_hasAudioSendPkg = 0;
    m_hasAudioRecvPkg = 0;
    m_encodeOrDecode = 0;
    for (auto& figure : m_arq) figure = 0;
    m_agcEnabled = kAgcUnset;
    m_agcBefore = kAgcUnset;
    m_agcAfter = kAgcUnset;
    // The state-guarded figures are written by the room logic's timer at any time: reset them under
    // their lock.
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_audioEncodeTime = 0;
    m_audioDecodeTime = 0;
    m_notSyncTimeRate = 0;
    m_notSyncCount = 0;
    m_notSyncDuration = 0;
    m_notSyncMax = 0;
    m_syncBuckets = {};
    // With the flags off, AddAudioSample and AddAudioTime record nothing until SetUserState turns
    // them on again.
    m_userState = {};
}

void AVQualityReport::CalcAVSyncTimeRate() {
    uint64_t rate = 0;
    if (m_notSyncCount != 0) {
        // Each bucket takes one byte, the first in the lowest, in half-percent steps of the count:
        // 50 and 25 out of 100 give 100 and 50, packed as 0x3264. A share stays inside its byte as
        // long as the bucket does not exceed the count, which gives at most 200.
        for (size_t k = 0; k < m_syncBuckets.size(); ++k)
            rate |= (uint64_t{m_syncBuckets[k]} * 200u / m_notSyncCount) << (8 * k);
    }
    m_notSyncTimeRate = rate;
    QUALITY_LOG(LOG_LEVEL_DEBUG,
                "AVQualityReport OnTimer CalcAVSyncTimeRate m_less200 = %u, m_less400 = %u, m_less600 = %u, "
                "m_less800= %u, m_less1000 = %u, m_big1000= %u, m_not_sync_count= %u, "
                "m_not_sync_time_rate=%llu",
                m_syncBuckets[0], m_syncBuckets[1], m_syncBuckets[2], m_syncBuckets[3], m_syncBuckets[4],
                m_syncBuckets[5], m_notSyncCount, static_cast<unsigned long long>(rate));
}

void AVQualityReport::ConvertPBQuality(pb::node_report* message, bool log) {
    if (!message) return;
    // Held for the whole conversion, because the report methods read slots and maps without
    // locking them again. Peers that have only decode figures are reported just when m_recvMap is
    // empty.
    std::lock_guard<std::mutex> guard(m_samplesLock);
    ReportUDTSend(*message, log);
    ReportEncodeInfo(*message, log);
    ReportAudioInfo(*message);
    if (!m_recvMap.empty())
        ReportRecvInfo(*message, log);
    else
        ReportDecodeMap(*message, log);
}

void AVQualityReport::ReportUDTSend(pb::node_report& message, bool log) {
    const Slot& speed = m_samples[emUDTSendTotalSpeed];
    // Without a total speed the block is left out entirely. The test comes before the mutable_
    // calls because those would already create the submessage.
    if (!speed || speed->GetResult(0, 1) == 0) return;
    uint32_t v[emUDTSendDataTypeCount];
    for (uint32_t i = 0; i < emUDTSendDataTypeCount; ++i)
        v[i] = static_cast<uint32_t>(ResultOf(m_samples[i], 0, 1));
    pb::udt_send_info* send = message.mutable_video_send()->mutable_udt_send();
    send->set_sendlossrateraw(v[0]);
    send->set_sendlossrateresend(v[1]);
    send->set_sendresendrate(v[2]);
    send->set_sendavgrtt(v[3]);
    send->set_sendunsenddata(v[4]);
    send->set_sendavgcwnd(v[5]);
    send->set_sendtotalspeed(v[6]);
    send->set_senddropvideotick(v[7]);
    send->set_sendskipframerate(v[8]);
    if (log)
        QUALITY_LOG(
            LOG_LEVEL_ERROR,
            "=AH=, ReportUDTSend sendlossrateraw:%u, sendlossrateresend:%u, sendresendrate:%u, "
            "sendavgrtt:%u, sendunsenddata:%u,sendavgcwnd:%u, sendtotalspeed:%u, senddropvideotick:%u, "
            "sendskipframerate:%u",
            v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

void AVQualityReport::ReportEncodeInfo(pb::node_report& message, bool log) {
    const uint64_t self = SelfTinyId();
    for (uint32_t i = 0; i < kEncChnCount; ++i) {
        const Slot& time = m_samples[kEncSample(i, emEncTime)];
        if (!time) {
            if (log) QUALITY_LOG(LOG_LEVEL_INFO, "Time len not exist");
            continue;
        }
        const uint32_t t = static_cast<uint32_t>(time->GetResult(0, 1));
        if (t == 0) {
            if (log) QUALITY_LOG(LOG_LEVEL_ERROR, "Time len is zero");
            continue;
        }
        // Added only after both tests, so a channel without encoding time leaves no empty element
        // behind.
        pb::video_encode_info* encode = message.mutable_video_send()->add_video_encode();
        encode->set_enccapturefps(
            static_cast<uint32_t>(ResultOf(m_samples[kEncSample(i, emEncCaptureFps)], 0, 1)));
        encode->set_encbitrate(static_cast<uint32_t>(ResultOf(m_samples[kEncSample(i, emEncBytes)], t, 8)));
        encode->set_encfps(static_cast<uint32_t>(ResultOf(m_samples[kEncSample(i, emEncFps)], 0, 1)));
        const Slot& resolution = m_samples[kEncSample(i, emEncResolution)];
        encode->set_encresolution(resolution ? resolution->GetResult64() : 0);
        encode->set_enctime(t);
        encode->set_channeltype(i);
        encode->set_sendpkgstatus(GetSendPkgStatus(i));
        // Takes m_intervalLock inside the sample lock, the same order as in ResetAll. The local id
        // was read once, so all channels use the same key.
        encode->set_enctotalintevaltime(GetIntevalTime(self, i, true));
        if (log) {
            QUALITY_LOG(LOG_LEVEL_INFO, "ReportEncodeInfo  i = %d, pkg_send_state = %u", i,
                        encode->sendpkgstatus());
            QUALITY_LOG(LOG_LEVEL_INFO,
                        "ReportEncodeInfo i = %d, sendpkgstatus = %u, enctime = %u, encbitrate = %u, "
                        "enccapturefps = %u, encfps = %u, encresolution = 0x%llx, enctotalintevaltime = %llu",
                        i, encode->sendpkgstatus(), t, encode->encbitrate(), encode->enccapturefps(),
                        encode->encfps(), static_cast<unsigned long long>(encode->encresolution()),
                        static_cast<unsigned long long>(encode->enctotalintevaltime()));
        }
    }
}

void AVQualityReport::ReportAudioInfo(pb::node_report& message) {
    // Each count is loaded once, so the zero test and the division use the same value even if
    // ResetQualityInfo runs in between. A sum of 12,000,000 over 3 samples gives 6000 after the
    // first division and a rate of 2000.
    const uint64_t sendCount = m_audioSendCount.load();
    const uint64_t recvCount = m_audioRecvCount.load();
    const uint32_t sendRate =
        sendCount == 0 ? 0 : static_cast<uint32_t>(m_audioSendSum.load() / 2000 / sendCount);
    const uint32_t recvRate =
        recvCount == 0 ? 0 : static_cast<uint32_t>(m_audioRecvSum.load() / 2000 / recvCount);
    m_audioSendBitrate = sendRate;
    m_audioRecvBitrate = recvRate;

    // Stays held to the end, because the audio times, the sync figures and CalcAVSyncTimeRate all
    // rely on it. It nests inside the sample lock, so code under m_stateLock must not take
    // m_samplesLock.
    std::lock_guard<std::mutex> guard(m_stateLock);
    pb::audio_send_info* send = message.mutable_audio_send();
    send->set_audiosendbitrate(sendRate);
    send->set_hasaudiosendpkg(m_hasAudioSendPkg.load());
    send->set_audiosndtotalenctime(m_audioEncodeTime);
    pb::audio_recv_info* recv = message.mutable_audio_recv();
    recv->set_audiorcvbitrate(recvRate);
    recv->set_hasaudiorecvpkg(m_hasAudioRecvPkg.load());
    recv->set_audiorcvtotaldectime(m_audioDecodeTime);
    QUALITY_LOG(LOG_LEVEL_DEBUG,
                "ReportAudioInfo audiosndtotalenctime = %llu, audiosendbitrate = %d, audiorcvtotaldectime = "
                "%llu, audiorcvbitrate = %d\r\n",
                static_cast<unsigned long long>(m_audioEncodeTime), sendRate,
                static_cast<unsigned long long>(m_audioDecodeTime), recvRate);
    message.mutable_main_video_inteval()->set_encodeordecode(m_encodeOrDecode.load());

    pb::av_audio_agc* agc = message.mutable_audio_agc();
    agc->set_audioagcenabled(m_agcEnabled.load());
    agc->set_audioagclevelbefore(m_agcBefore.load());
    agc->set_audioagclevelafter(m_agcAfter.load());
    QUALITY_LOG(LOG_LEVEL_VERBOSE,
                "ReportAudioInfo audioagcenabled = %u, audioagclevelbefore = %u, audioagclevelafter = %u",
                agc->audioagcenabled(), agc->audioagclevelbefore(), agc->audioagclevelafter());

    // Refreshes m_notSyncTimeRate from the current buckets; read before this call, it would still
    // be the rate of the previous report.
    CalcAVSyncTimeRate();
    pb::av_not_sync_time* sync = message.mutable_av_not_sync();
    sync->set_notsynctimerate(m_notSyncTimeRate);
    sync->set_notsynccount(m_notSyncCount);
    sync->set_notsyncduration(m_notSyncDuration);
    sync->set_notsyncmax(m_notSyncMax);
    QUALITY_LOG(LOG_LEVEL_DEBUG,
                "ReportAudioInfo notsynccount = %u, notsyncduration = %u, notsynctimerate = %llu",
                m_notSyncCount, m_notSyncDuration, static_cast<unsigned long long>(m_notSyncTimeRate));

    uint64_t a[8];
    for (size_t i = 0; i < 8; ++i) a[i] = m_arq[i].load();
    pb::av_audio_arq* arq = message.mutable_audio_arq();
    arq->set_audioarqbeforelossrate(a[0]);
    arq->set_audioarqafterlossrate(a[1]);
    arq->set_audioarqbeforebitrate(a[2]);
    arq->set_audioarqafterbitrate(a[3]);
    arq->set_audioarqmaxrequestcnt(a[4]);
    arq->set_audioarqavgrequestcnt(a[5]);
    arq->set_audioarqmaxcosttime(a[6]);
    arq->set_audioarqavgcosttime(a[7]);
    using ull = unsigned long long;
    QUALITY_LOG(LOG_LEVEL_DEBUG,
                "ReportAudioInfo m_AudioArqBeforeLossRate = %llu, m_AudioArqAfterLossRate = %llu, "
                "m_AudioArqBeforeBitRate = %llu, m_AudioArqAfterBitRate = %llu.",
                ull{a[0]}, ull{a[1]}, ull{a[2]}, ull{a[3]});
    QUALITY_LOG(LOG_LEVEL_DEBUG,
                "ReportAudioInfo m_AudioArqMaxRequestCnt = %llu, m_AudioArqAvgRequestCnt = %llu, "
                "m_AudioArqMaxCostTime = %llu, m_AudioArqAvgCostTime = %llu.",
                ull{a[4]}, ull{a[5]}, ull{a[6]}, ull{a[7]});
}

namespace {
// Fills video_decode from a decode block's channel; D is the decoding time in ms. Returns the bit rate.
template <class Block>
uint32_t FillDecode(pb::recv_info_by_channel& element, const Block& block, uint32_t channel, uint32_t d) {
    auto result = [&](uint32_t type, uint32_t a, uint32_t b) -> uint64_t {
        const auto& slot = block[channel][type];
        return slot ? slot->GetResult(a, b) : 0;
    };
    // Both callers have already skipped a decoding time of 0, so the submessage appears only for
    // channels with decoding time.
    pb::video_decode_info* decode = element.mutable_video_decode();
    decode->set_decbitrate(static_cast<uint32_t>(result(emDecBytes, d, 8)));
    decode->set_decfps(static_cast<uint32_t>(result(emDecFrames, d, 10000)));
    const auto& resolution = block[channel][emDecResolution];
    decode->set_decresolution(resolution ? resolution->GetResult64() : 0);
    decode->set_decstuck(static_cast<uint32_t>(result(emDecStuck, 0, 1)));
    decode->set_dectime(d);
    decode->set_decdelay(static_cast<uint32_t>(result(emDecDelay, 0, 1)));
    return decode->decbitrate();
}

// The format must consume exactly these nine arguments in this order and width, so both decode
// lines have to change together with the call. The interval is read from element, so it must have
// been set before.
void LogDecode(const char* format, uint64_t tinyId, uint32_t channel,
               const pb::recv_info_by_channel& element) {
    const pb::video_decode_info& d = element.video_decode();
    VYX_LOG(LOG_LEVEL_ERROR, LogWriter::kTag, format, static_cast<unsigned long long>(tinyId), channel,
            d.decbitrate(), d.decfps(), static_cast<unsigned long long>(d.decresolution()), d.decstuck(),
            d.dectime(), static_cast<unsigned long long>(element.intevaltime()), d.decdelay());
}

constexpr const char* kDecodeLine =
    "ReportDecodeInfo tinyid:%llu, channeltype:%d, decbitrate:%u, decfps:%u, decresolution:0x%llx, "
    "decstuck:%u, dectime:%u, intevalTime:%llu, decdelay:%u";
constexpr const char* kDecodeLine1 =
    "ReportDecodeInfo-1 tinyid:%llu, channeltype:%d, decbitrate:%u, decfps:%u, decresolution:0x%llx, "
    "decstuck:%u, dectime:%u, intevalTime:%llu, decdelay:%u";
}  // namespace

// Walks the peers with receive figures and joins in their first-frame, interval and decode figures
// by the same id. A channel appears only if its total-packet sample exists and is non-zero, while
// the peer's entry is added even when all its channels are skipped.
void AVQualityReport::ReportRecvInfo(pb::node_report& message, bool log) {
    QUALITY_LOG(LOG_LEVEL_VERBOSE, "=XF= av_quality begin");
    for (const auto& [tinyId, block] : m_recvMap) {
        pb::video_recv_info* info = message.add_video_recv();
        info->set_tinyid(tinyId);
        for (uint32_t channel = 0; channel < emRecvChnCount; ++channel) {
            const auto& slots = (*block)[channel];
            if (!slots[emRecvTotalPkg]) continue;
            const uint32_t total = static_cast<uint32_t>(slots[emRecvTotalPkg]->GetResult(0, 1));
            if (total == 0) {
                if (log)
                    QUALITY_LOG(LOG_LEVEL_ERROR, "ReportUDTRecv uTinyId:%llu, ChnType:%d, uTotalPkg=0!!",
                                static_cast<unsigned long long>(tinyId), channel);
                continue;
            }
            pb::recv_info_by_channel* element = info->add_recv_by_channel();
            element->set_channeltype(channel);
            if (channel < 3) {
                // Channels from 3 up have no status, and the lookup would answer 5 for them.
                // Asking may itself move a 3 to 4.
                element->set_recv_pkg_status(RecvPkgStatusLocked(channel));
                if (log)
                    QUALITY_LOG(LOG_LEVEL_INFO, "ReportDecodeInfo uTinyId:%llu, i = %d, recv_pkg_status = %u",
                                static_cast<unsigned long long>(tinyId), channel, element->recv_pkg_status());
            }
            uint32_t v[emRecvDataTypeCount];
            for (uint32_t t = 0; t < emRecvDataTypeCount; ++t)
                v[t] = static_cast<uint32_t>(ResultOf(slots[t], 0, 1));
            pb::udt_recv_info* recv = element->mutable_udt_recv();
            recv->set_lossrateraw(v[0]);
            recv->set_lossrateresend(v[1]);
            recv->set_resendrate(v[2]);
            recv->set_p2pdelay(v[3]);
            recv->set_hellortt(v[4]);
            recv->set_delayconfig(v[5]);
            recv->set_chnclear(v[6]);
            recv->set_droppkg(v[7]);
            recv->set_timestamperr(v[8]);
            recv->set_totalpkg(v[9]);
            recv->set_losspkg(v[10]);
            recv->set_failpkg(v[11]);
            // v[3] and v[5] each carry two 16-bit figures, the maximum in the high half:
            // 0x00C80032 is logged as 200 and 50. The message gets the packed value unsplit.
            if (log)
                QUALITY_LOG(LOG_LEVEL_INFO,
                            "ReportUDTRecv uTinyId:%llu, ChnType:%d, LossRateRaw:%u, LossRateResend:%u, "
                            "ResendRate:%u, P2PDelayMax:%u, P2PDelayMin:%u, HelloRtt:%u, DelayConfigMax:%u, "
                            "DelayConfigMin:%u, ChnClear:%u, DropPkg:%u, TimeStampErr:%u, TotalPkg:%u, "
                            "LossPkg:%u, FailPkg:%u",
                            static_cast<unsigned long long>(tinyId), channel, v[0], v[1], v[2], v[3] >> 16,
                            v[3] & 0xFFFFu, v[4], v[5] >> 16, v[5] & 0xFFFFu, v[6], v[7], v[8], v[9], v[10],
                            v[11]);

            // First-frame figures of the channel.
            const auto enter = m_enterMap.find(tinyId);
            // Looked up with find, so reporting adds no empty block for a peer without first-frame
            // figures.
            if (enter != m_enterMap.end()) {
                const auto& e = (*enter->second)[channel];
                uint32_t f[emEnterDataTypeCount];
                for (uint32_t t = 0; t < emEnterDataTypeCount; ++t)
                    f[t] = static_cast<uint32_t>(ResultOf(e[t], 0, 1));
                pb::enter_room_info* first = element->mutable_enter_room();
                first->set_iframefirstsequence(f[0]);
                first->set_iframeelapserecv(f[1]);
                first->set_iframeelapseoutput(f[2]);
                first->set_iframedecodeflag(f[3]);
                if (log)
                    QUALITY_LOG(LOG_LEVEL_INFO,
                                "ReportEnterInfo tinyid:%llu, channeltype:%d, iframefirstsequence:%u, "
                                "iframeelapserecv:%u, iframeelapseoutput:%u, iframedecodeflag:%u",
                                static_cast<unsigned long long>(tinyId), channel, f[0], f[1], f[2], f[3]);
            }

            // Decode figures of the channel.
            {
                std::lock_guard<std::mutex> intervalGuard(m_intervalLock);
                element->set_intevaltime(IntevalTimeLocked(tinyId, channel, false));
            }
            uint32_t bitrate = 0;
            const auto decode = m_decMap.find(tinyId);
            // A peer may lack decode figures, and channels from 3 up are not joined here; the bit
            // rate logged below is then 0.
            if (channel < 3 && decode != m_decMap.end()) {
                const auto& time = (*decode->second)[channel][emDecTime];
                const uint32_t d = time ? static_cast<uint32_t>(time->GetResult(0, 1)) : 0;
                if (d != 0) {
                    bitrate = FillDecode(*element, *decode->second, channel, d);
                    if (log) LogDecode(kDecodeLine, tinyId, channel, *element);
                }
            }
            if (log) QUALITY_LOG(LOG_LEVEL_INFO, "=W= Dec Bitrate = %u", bitrate);
        }
    }
    QUALITY_LOG(LOG_LEVEL_VERBOSE, "=XF= av_quality end");
}

// Used while no receive figures exist: channels are chosen by non-zero decoding time instead of
// packet count. Besides reporting, it can advance the receive status, which ReportRecvInfo does
// not do from 2 to 3.
void AVQualityReport::ReportDecodeMap(pb::node_report& message, bool log) {
    const uint32_t now = NowSeconds();
    for (const auto& [tinyId, block] : m_decMap) {
        pb::video_recv_info* info = message.add_video_recv();
        info->set_tinyid(tinyId);
        for (uint32_t channel = 0; channel < emRecvChnCount; ++channel) {
            const auto& time = (*block)[channel][emDecTime];
            const uint32_t d = time ? static_cast<uint32_t>(time->GetResult(0, 1)) : 0;
            if (d == 0) continue;
            pb::recv_info_by_channel* element = info->add_recv_by_channel();
            element->set_channeltype(channel);
            {
                std::lock_guard<std::mutex> intervalGuard(m_intervalLock);
                element->set_intevaltime(IntevalTimeLocked(tinyId, channel, false));
            }
            if (channel < 3) {
                element->set_recv_pkg_status(RecvPkgStatusLocked(channel));
                if (log)
                    QUALITY_LOG(LOG_LEVEL_ERROR,
                                "ReportDecodeInfo-1 uTinyId:%llu, i = %d, recv_pkg_status = %u",
                                static_cast<unsigned long long>(tinyId), channel, element->recv_pkg_status());
            }
            const uint32_t bitrate = FillDecode(*element, *block, channel, d);
            if (channel < 3 && bitrate != 0 && m_recvPkgStatus[channel].load() == 2) {
                const bool sub = channel == 2;
                const uint32_t success = sub ? m_subDecSuccessTime.load() : m_mainDecSuccessTime.load();
                // Promotes status 2 to 3 when the bit rate is non-zero and the last success is
                // either unrecorded or exactly one second old: with now at 500, success values 0
                // and 499 qualify, 498 and 500 do not. The element already carries the earlier
                // status, so that is overwritten too.
                if (success == 0 || success + 1 == now) {
                    SetRecvPkgStatus(channel, 3);
                    element->set_recv_pkg_status(3);
                    QUALITY_LOG(LOG_LEVEL_INFO,
                                sub ? "ReportDecodeInfo-1 new recv_pkg_status, uTinyId:%llu, i = %d, "
                                      "recv_pkg_status = %u, nSubDecSuccessTime %d"
                                    : "ReportDecodeInfo-1 new recv_pkg_status, uTinyId:%llu, i = %d, "
                                      "recv_pkg_status = %u, nMainDecSuccessTime %d",
                                static_cast<unsigned long long>(tinyId), channel, 3u, success);
                }
            }
            if (log) LogDecode(kDecodeLine1, tinyId, channel, *element);
        }
    }
}

}  // namespace korvane::av
