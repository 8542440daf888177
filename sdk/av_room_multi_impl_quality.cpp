// Read-only views of the call's quality: the statistics record, the multi-line tips text made from it
// and the sixteen quality statistics figures after their plausibility checks.
#include <algorithm>
#include <array>

#include "cloud/open_id_manager.h"
#include "report/avg_quality_statistics.h"
#include "room/session/avg_room_logic.h"
#include "room/session/i_avg_audio_logic.h"
#include "room/session/me_aud_param.h"
#include "room/session/me_audio_stat.h"
#include "room/session/zoft_singleton_helper.h"
#include "runtime/net/xpnet.h"
#include "runtime/sdk/av_context_info.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/sdk_util.h"
#include "runtime/sdk/version_help.h"
#include "sdk/av_room_context.h"
#include "sdk/av_room_multi_impl.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = "VYX";
// Size of the engine statistics text buffer (bytes).
constexpr size_t kEngineStatBytes = 4096;
// The highest plausible quality evaluation, and the largest plausible further figure.
constexpr uint32_t kMaxQualityEva = 50;
constexpr uint32_t kMaxFurtherFigure = 100000;
// Decoders the statistics carry at most.
constexpr uint32_t kMaxDecoders = 6;

}  // namespace

// Gathers the room logic's figures, the engine's audio record and the push parameters into one
// record. It must run on the main thread with the room initialised. Every failure returns before
// the first write, so the caller's record is then unchanged.
bool AVRoomMultiImpl::GetQualityParam(RoomStatParam* out) {
    if (!util::CheckOnMainThread("ERROR. AV_ERR_NOT_IN_MAIN_THREAD.")) {
        return false;
    }
    if (!util::IsAVCoreRoomMultiInit()) {
        VYX_LOGE(kTag, "ERROR. AV_ERR_ROOM_NOT_EXIST.");
        return false;
    }
    if (!out) return false;
    AVScopePtr<IAVGSession> session;
    if (!GetSession(session)) return false;
    AVScopePtr<IAVGRoomLogic> logic = RoomLogicOf(session.get());
    AVScopePtr<IAVGAudioLogic> audio = AudioLogicOf(session.get());
    if (!logic || !audio) return false;

    // The room logic's figures as of its last hello; the audio part is the room's own.
    logic->GetParas(out);
    // The record holds a bare pointer to this text. Being static, the string outlives the call and
    // any copy of the record; a local one would leave the pointer dangling.
    static const std::string version = VersionHelp::GetVersionText();
    out->sdkVersion = version.c_str();

    auto audioStat = std::make_unique<tagMEAudioStatDef>();
    audio->GetStat(audioStat.get(), false);
    tagMEAudParam push;
    audio->GetPushAudioParam(&push);
    const tagMEAudioStatDef& a = *audioStat;

    out->capSampleRate = push.sampleRate;
    out->capChannelCount = push.channels;
    out->encodeType = push.codecType;
    out->encodeBitRate = push.bitRate;
    out->encodeVad = push.vad;
    out->sendJitter = a.jitter;
    out->sendBitRate = a.uploadBitRate;
    out->sendPktBitRate = a.uploadPktRate;
    out->recvAudio = a.recvBitRate;
    out->arqLossBefore = a.arqSummary[0];
    out->arqLossAfter = a.arqSummary[1];
    out->arqBitsBefore = a.arqSummary[2];
    out->arqBitsAfter = a.arqSummary[3];
    out->arqMaxCount = a.arqSummary[4];
    out->arqAvgCount = a.arqSummary[5];
    out->arqMaxCost = a.arqSummary[6];
    out->arqAvgCost = a.arqSummary[7];
    out->arqRequests = a.arqWord80;
    out->arqReceipts = a.arqWord84;
    out->netType = a.netStatus;
    out->bandwidth = a.bandwidth;
    out->audioCategory = a.engineScene;
    // The same hello round trip that the quality event reports as its delay.
    out->playDelay = a.helloRtt;
    // Whole percent of the packets expected that did not arrive.
    const uint32_t expected = a.expected, received = a.received;
    // Integer arithmetic, multiplied before dividing: 3 lost of 200 gives 300 / 200, so 1.
    // Dividing first would give 0 for any partial loss. More received than expected is taken as 0,
    // because the unsigned difference would wrap.
    out->recvAudioLossRate =
        expected != 0 && expected >= received ? (expected - received) * 100 / expected : 0;

    // These repeat the push parameters already used for the capture and encoder fields, so both
    // groups show the same sample rate, codec, bit rate and VAD.
    out->qosSampleRate = push.sampleRate;
    out->qosCodecType = push.codecType;
    out->qosBitRate = push.bitRate;
    out->aec = push.aec;
    out->agc = push.agc;
    // FEC counts as on when the second redundancy figure is not zero; the tips text applies the
    // same test to fecM.
    out->fecOn = push.rsSecond != 0 ? 1 : 0;
    out->qosVad = push.vad;
    out->packMs = push.packetSpan;
    out->fecN = push.rsFirst;
    out->fecM = push.rsSecond;
    out->jitterControl = push.jitterMax1;
    out->jitterMin = push.jitterMinDelay;
    out->jitterMax = push.jitterMax2;
    out->ds = push.dtx;
    out->arq = push.arqOn;

    // Decoders: parallel arrays of type, sample rate, channel count and the member id's two words.
    out->decoders.clear();
    // The list and its count are reset together because the caller may pass a record that was used
    // before. An engine count of 0 or above 6 leaves both empty; it is not cut down to 6.
    out->decoderCount = 0;
    if (a.engineEntryCount >= 1 && a.engineEntryCount <= kMaxDecoders) {
        out->decoderCount = a.engineEntryCount;
        // The member id is joined from two 32-bit words, array 4 high and array 3 low: 1 and 2
        // give 4294967298. The high word is widened before the shift, since shifting a 32-bit
        // value by 32 is undefined.
        for (uint32_t i = 0; i < a.engineEntryCount; ++i)
            out->decoders.push_back({a.engineArrays[0][i], a.engineArrays[1][i], a.engineArrays[2][i],
                                     uint64_t{a.engineArrays[4][i]} << 32 | a.engineArrays[3][i]});
    }
    return true;
}

// Builds the text in sections from one GetQualityParam record, plus the engine's own statistics
// text. The result is empty when no record can be had, and holds just the basic and net sections
// when the id manager is unavailable.
std::string AVRoomMultiImpl::GetQualityTips() {
    // Tested here without logging, because GetQualityParam writes an error for an uninitialised
    // room and the tips timer would repeat it.
    if (!util::IsOnMainThreadNow() || !util::IsAVCoreRoomMultiInit()) return {};
    RoomStatParam p;
    if (!GetQualityParam(&p)) return {};
    AVContextInfo* info = AVContextInfo::Current();
    AVRoomContext* context = AVRoomContext::Current();
    const int roomType = GetRoomType();
    // The CPU figures are in hundredths, so 1234 prints as 12.34%. The strings behind the c_str()
    // calls may be temporaries; they last until the end of this statement, which is long enough
    // for the formatting.
    std::string tips = util::FormatString(
        "basic info:[tick_count:%llu-%llu]\nAPPID = %u, Identifier = %s\nsdk_version=%s, AppCPU=%0.2f%%, "
        "SYSCPU=%0.2f%%,\nRoomID=%s,RoomType=%d,RoleType=%d,RoleName=%s\n",
        static_cast<unsigned long long>(p.tickCountBegin), static_cast<unsigned long long>(p.tickCountEnd),
        info ? info->sdkAppId() : 0u, info ? info->selfIdentifier().c_str() : "", p.sdkVersion,
        p.appCpu / 100.0, p.sysCpu / 100.0, m_info->GetRelationId().c_str(), roomType, GetRoleType(),
        context ? context->GetRoleNameByRoomType(roomType).c_str() : "");
    // The arguments must match the format in number, order and type. The braces convert narrower
    // fields to the printed type and refuse, at compile time, a conversion that could lose bits.
    tips += util::FormatString(
        "net info:\n Send[kbps_send=%u, loss_rate=%u, loss_rate_udt=%u udt_unsend=%u sendq=%d mode=%d] \n "
        "Recv[kbps_recv=%u, loss_rate=%u, loss_rate_udt=%u recvq=%d mode=%d]\n network[clientIP=%s, "
        "interfaceIP=%s:%u, isTcp:%u, isOc:%u, RTT=%u, UDTEnable=%d]\n",
        p.kbpsSend, unsigned{p.sendLossRate}, unsigned{p.sendLossRateUdt}, p.udtUnsend, int{p.sendQueue},
        int{p.sendMode}, p.kbpsRecv, unsigned{p.recvLossRate}, unsigned{p.recvLossRateUdt}, int{p.recvQueue},
        int{p.recvMode}, xpnet_iptostr(p.clientIp).c_str(), xpnet_iptostr(p.interfaceIp).c_str(),
        unsigned{p.interfacePort}, unsigned{p.isTcp}, unsigned{p.isOc}, p.rtt, int{p.udtEnable});
    AVScopePtr<OpenIdManager> ids;
    // This exit also skips the log line at the end.
    if (!OpenIdManager::GetInstance(ids)) return tips;

    std::string audio = "audio:========\n";
    audio += util::FormatString(
        "audio cap:[AudioCategory=%u, SampleRate=%u, ChannelCount=%u]\nencodec:[EncodeType=%u, "
        "EncodeBR=%u,VAD=%u] recv:[RecvBrPkt=%u, Bw: %u k, Net: %u]\n send:[LossRate=%u, FEC=%u, Jitter=%u, "
        "SendBR=%u, SendBRPkt=%u]\nqos:[CodecType=%u, SampleRate=%u, BR=%u,VAD=%u, AEC=%u, "
        "AGC=%u,PackMS=%u,FEC "
        "NM=%u+%u,JC=%u[%u,%u], DS=%u], Arq=%u\n",
        p.audioCategory, p.capSampleRate, p.capChannelCount, p.encodeType, p.encodeBitRate, p.encodeVad,
        p.recvAudio, p.bandwidth / 1000, p.netType, p.sendAudioLossRate, p.fecM != 0 ? 1u : 0u, p.sendJitter,
        p.sendBitRate, p.sendPktBitRate, p.qosCodecType, p.qosSampleRate, p.qosBitRate, p.qosVad,
        unsigned{p.aec}, unsigned{p.agc}, p.packMs, p.fecN, p.fecM, p.jitterControl, p.jitterMin, p.jitterMax,
        p.ds, unsigned{p.arq});
    // Receive and retransmission figures appear only when at least one decoder is listed. The
    // ratio is a whole number, 10 requests to 4 receipts giving 2, and is 0 without receipts to
    // avoid dividing by zero.
    if (p.decoderCount != 0) {
        audio += util::FormatString(
            "recv:[LossRate=%u, PlayDelay=%u, AudioRecv=%u]\n arq:[LossB=%u, LossA=%u, BitB=%u, BitA=%u, "
            "MaxCnt=%u, AvgCnt=%u, MaxCost=%u, AvgCost=%u, ReqCnt=%u, RcvCnt=%u, Ratio=%u]\n",
            p.recvAudioLossRate, p.playDelay, p.recvAudio, p.arqLossBefore, p.arqLossAfter, p.arqBitsBefore,
            p.arqBitsAfter, p.arqMaxCount, p.arqAvgCount, p.arqMaxCost, p.arqAvgCost, p.arqRequests,
            p.arqReceipts, p.arqReceipts != 0 ? p.arqRequests / p.arqReceipts : 0u);
        audio += "decodec:\n";
        for (const AudioDecodeParam& d : p.decoders)
            audio += util::FormatString("ID: %s [DecodeType=%u, SampleRate=%u, ChannelCount=%u]\n",
                                        OpenIdManager::ToIdentifier(d.tinyId).c_str(), d.decodeType,
                                        d.sampleRate, d.channelCount);
    }
    AVScopePtr<IAVGAudioLogic> logic = AudioLogic();
    if (logic) {
        // The engine writes up to the buffer's size; the last byte stays a terminator whatever it wrote.
        std::array<char, kEngineStatBytes> text{};
        logic->GetEngineStat(text.data(), static_cast<int>(text.size()));
        text.back() = '\0';
        audio += "audio custom:========\n";
        audio += text.data();
    }
    // Figures of this system beside the ones above, for a mouth-to-ear estimate: the time received
    // audio waits in the reliable-UDP transport while it carries the media, and the packet length the
    // engine packs (the room's parameter may leave it unset, 0, and the engine then packs its default).
    TE::CSpeechEngine* const engine = ZoftSingletonHelper::GetInstance()->GetSpeechEngine();
    const int packed = engine != nullptr ? engine->GetPacketSpan() : 0;
    // The engine's text may end without a line break, and the figures need a line of their own.
    // Calling back() is valid because the string starts with the audio heading and so is not
    // empty.
    if (audio.back() != '\n') audio += '\n';
    // The hold time is shown as 0 while the transport is off, and a negative packet length from
    // the engine is shown as 0 too.
    audio += util::FormatString("figures:[udt_hold=%u, packed_ms=%d]\n",
                                p.udtEnable != 0 ? p.udtRecvHoldMs : 0u, std::max(packed, 0));
    tips += audio;
    VYX_LOGD(kTag, "tips_all = %s.", tips.c_str());
    return tips;
}

// Refreshes m_statistics from the report content, after asking the session to bring its audio
// figures up to date. If the statistics object cannot be had, the cache keeps its earlier values.
void AVRoomMultiImpl::updateStatisticParam() {
    AVScopePtr<IAVGSession> session;
    if (GetSession(session)) session->AVGQuality_SetAudioStat();
    AVGQualityStatistics* raw = nullptr;
    if (!AVGQualityStatistics::GetInstance(&raw)) return;
    AVScopePtr<AVGQualityStatistics> stats;
    // The scoped pointer takes charge of the raw one here, so the early return above has nothing
    // to release.
    stats.Attach(raw);
    StatisticsParam& cache = m_statistics;
    // The figures are copied inside the callback, so no reference to the content is kept after it
    // ends.
    stats->WithContent([&cache](const AVGReportContent::tagAVGAllReportContent& content) {
        // The audio shares and evaluation are kept in 1/256; the video ones and the two further
        // figures as they are.
        const auto& audio = content.audioQuality.audioQualityRate.dwQualityPair;
        // The shift divides by 256 and drops the fraction: 20480 becomes 80, and 300 becomes 1.
        // Entries 0 to 5 are the shares and entry 6 is the evaluation.
        for (size_t i = 0; i < 6; ++i) cache.audio[i] = audio[i] >> 8;
        cache.audioQualityEva = audio[6] >> 8;
        const auto& video = content.videoQuality.audioQualityInAV.dwRange;
        for (size_t i = 0; i < 6; ++i) cache.video[i] = video[i];
        cache.videoQualityEva = video[6];
        cache.further[0] = content.connectInfo.dwConnItem40;
        cache.further[1] = content.connectInfo.dwConnItem41;
    });
}

// Refreshes the cache, then hands out a checked copy. The corrections apply to the copy, so the
// cache keeps the raw figures.
bool AVRoomMultiImpl::GetStatisticsParam(StatisticsParam& out) {
    updateStatisticParam();
    const StatisticsParam& cache = m_statistics;
    // Fails only when both evaluations are above 50, and then leaves the output untouched. With
    // audio 60 and video 30 the call succeeds and just the audio shares are cleared.
    if (cache.audioQualityEva > kMaxQualityEva && cache.videoQualityEva > kMaxQualityEva) {
        VYX_LOGE(kTag, "illegal qualityeva audio:%u,video:%u", cache.audioQualityEva, cache.videoQualityEva);
        return false;
    }
    out = cache;
    // An evaluation of 0 or above 50 makes its six shares meaningless, so they are zeroed. The
    // evaluation itself is left as it was, so the caller can still see a value such as 60.
    if (out.audioQualityEva < 1 || out.audioQualityEva > kMaxQualityEva)
        for (uint32_t& v : out.audio) v = 0;
    if (out.videoQualityEva < 1 || out.videoQualityEva > kMaxQualityEva)
        for (uint32_t& v : out.video) v = 0;
    // Each further figure is judged alone: 100000 is kept and 100001 becomes 0, without making the
    // call fail.
    for (uint32_t& v : out.further)
        if (v > kMaxFurtherFigure) v = 0;
    return true;
}

}  // namespace korvane::av
