/*
 * Turns the plain records gathered during a room into the protobuf quality report. The top-level
 * FillPB walks down the nested records, and each one writes into the submessage that its parent
 * obtained from a mutable_ call. Histograms pass through two shared templates that emit either
 * scaled shares or raw counts, while running sums become averages at this point. The conversions
 * are const and change no record, so sums and counters must be complete before the call. The
 * output is not cleared first: a field skipped for lack of data keeps whatever the message already
 * held.
 */
#include "report/avg_report_content.h"

#include "report/proto/quality_report.pb.h"

namespace korvane::av::AVGReportContent {

namespace {

// Field i of a histogram message: bucket i as twice its percentage of the total (rounded down);
// nothing is set for an empty histogram.
template <class Message, std::size_t Buckets, std::size_t Limits>
void FillRanges(const HistogramRecord<Buckets, Limits>& record, Message* out) {
    // Guards the division below. The submessage already exists by now, because the caller obtained
    // it through mutable_, so an empty histogram arrives as a present message with no fields set
    // by this call.
    if (record.dwTotal == 0) return;
    std::array<uint32_t, Buckets> v{};
    // With 3 of 8 values in a bucket this gives 3 * 200 / 8 = 75, meaning 37.5 %. Each bucket is
    // rounded down separately, so the shares may add up to less than 200: three buckets holding
    // one value each give 66 + 66 + 66 = 198. The product is 32-bit and stays exact for bucket
    // counts up to 21474836.
    for (std::size_t i = 0; i < Buckets; ++i) v[i] = record.dwRange[i] * 200u / record.dwTotal;
    out->set_dwrange1(v[0]);
    out->set_dwrange2(v[1]);
    out->set_dwrange3(v[2]);
    out->set_dwrange4(v[3]);
    // These must be compile-time branches: for a four-bucket record the discarded setters are
    // never instantiated, so its message type need not have them and v is not indexed past its
    // end.
    if constexpr (Buckets >= 7) {
        out->set_dwrange5(v[4]);
        out->set_dwrange6(v[5]);
        out->set_dwrange7(v[6]);
    }
    if constexpr (Buckets >= 8) out->set_dwrange8(v[7]);
}

// The render interval messages carry the raw counts instead.
template <class Message, class Record>
void FillCounts(const Record& record, Message* out) {
    // There is no division here; the test keeps an empty histogram from writing eight explicit
    // zeros, matching FillRanges. The record must have at least eight buckets.
    if (record.dwTotal == 0) return;
    const auto& c = record.dwRange;
    out->set_dwcount1(c[0]);
    out->set_dwcount2(c[1]);
    out->set_dwcount3(c[2]);
    out->set_dwcount4(c[3]);
    out->set_dwcount5(c[4]);
    out->set_dwcount6(c[5]);
    out->set_dwcount7(c[6]);
    out->set_dwcount8(c[7]);
}

}  // namespace

void tagAVGAudioBasicInfo::FillPB(pb::AudioBasicInfo* out) const {
    out->set_dwaudioitem1(dwAudioItem1);
    out->set_dwaudiobreak1(dwAudioBreak1);
    out->set_dwaudiobreak2(dwAudioBreak2);
    out->set_dwaudioitem4(dwAudioItem4);
    out->set_dwaudioitem5(dwAudioItem5);
    // The dwAvg members hold running sums, so they are divided only here, and the record keeps its
    // sums if it is converted again. Integer division rounds down: a sum of 10 over 4 updates
    // gives 2. Without updates the three averages are not set.
    if (dwAudioStatCount > 0) {
        out->set_dwavgsendloss(dwAvgSendLoss / dwAudioStatCount);
        out->set_dwavgrecvloss(dwAvgRecvLoss / dwAudioStatCount);
        out->set_dwavghellorttsample(dwAvgHelloRttSample / dwAudioStatCount);
    }
}

void tagAVGAudioQualityRate::SetAAudioQuality(uint64_t a, uint64_t b) {
    for (int i = 1; i <= 7; ++i) {
        // The shift runs from 48 for pair 1 down to 0 for pair 7, so the top byte of a and b is
        // ignored.
        const int shift = 8 * (7 - i);
        // The byte from a becomes the high half and the byte from b the low half: 0x12 and 0x34
        // give 0x1234, or 4660. A pair never exceeds 65535.
        dwQualityPair[i - 1] = static_cast<uint32_t>(((a >> shift) & 0xFF) * 256 + ((b >> shift) & 0xFF));
    }
}

void tagAVGAudioQualityRate::FillPB(pb::AudioQualityRate* out) const {
    out->set_dwqualitypair1(dwQualityPair[0]);
    out->set_dwqualitypair2(dwQualityPair[1]);
    out->set_dwqualitypair3(dwQualityPair[2]);
    out->set_dwqualitypair4(dwQualityPair[3]);
    out->set_dwqualitypair5(dwQualityPair[4]);
    out->set_dwqualitypair6(dwQualityPair[5]);
    out->set_dwqualitypair7(dwQualityPair[6]);
}

void tagAVGAudioQuality::FillPB(pb::AudioQuality* out) const {
    audioBasicInfo.FillPB(out->mutable_audiobasicinfo());
    // Buckets and Limits are deduced from the HistogramRecord base of the argument. The stored
    // limits play no part in the output; only dwRange and dwTotal do.
    FillRanges(audioSendBitRate, out->mutable_audiosendbitrate());
    FillRanges(audioRecvBitRate, out->mutable_audiorecvbitrate());
    FillRanges(audioSendLossPackRate, out->mutable_audiosendlosspackrate());
    FillRanges(audioRecvLossPackRate, out->mutable_audiorecvlosspackrate());
    FillRanges(audioLinkDelay, out->mutable_audiolinkdelay());
    audioQualityRate.FillPB(out->mutable_audioqualityrate());
    // Four buckets, so only dwrange1 to dwrange4 can be set.
    FillRanges(audioJitter, out->mutable_audiojitter());
}

void tagAVGAudioVideoQuality::FillPB(pb::AudioVideoQuality* out) const {
    FillRanges(audioVideoSendBitRate, out->mutable_audiovideosendbitrate());
    FillRanges(audioVideoRecvBitRate, out->mutable_audiovideorecvbitrate());
    FillRanges(audioVideoSendLossPackRate, out->mutable_audiovideosendlosspackrate());
    FillRanges(audioVideoRecvLossPackRate, out->mutable_audiovideorecvlosspackrate());
    FillRanges(audioVideoSendLossPackMode, out->mutable_audiovideosendlosspackmode());
    FillRanges(audioVideoRecvLossPackMode, out->mutable_audiovideorecvlosspackmode());
}

void tagAVGVideoQuality::FillPB(pb::VideoQuality* out) const {
    FillRanges(videoSendMainBigViewBitRate, out->mutable_videosendmainbigviewbitrate());
    FillRanges(videoSendMainSmallViewBitRate, out->mutable_videosendmainsmallviewbitrate());
    FillRanges(videoSendSubViewBitRate, out->mutable_videosendsubviewbitrate());
    FillRanges(videoRecvMainViewBitRate, out->mutable_videorecvmainviewbitrate());
    FillRanges(videoRecvMainViewDecodeBitRate, out->mutable_videorecvmainviewdecodebitrate());
    FillRanges(videoRecvSubViewBitRate, out->mutable_videorecvsubviewbitrate());
    FillRanges(videoRecvDecodeSubViewBitRate, out->mutable_videorecvdecodesubviewbitrate());
    FillRanges(videoSendLossPackRate, out->mutable_videosendlosspackrate());
    FillRanges(videoRecvLossPackRate, out->mutable_videorecvlosspackrate());
    FillRanges(videoSendBigViewEncodeFrameRate, out->mutable_videosendbigviewencodeframerate());
    FillRanges(videoSendSmallViewEncodeFrameRate, out->mutable_videosendsmallviewencodeframerate());
    FillRanges(videoSendSubViewEncodeFrameRate, out->mutable_videosendsubviewencodeframerate());
    FillRanges(videoRecvMainViewDecodeFrameRate, out->mutable_videorecvmainviewdecodeframerate());
    FillRanges(videoRecvSubViewDecodeFrameRate, out->mutable_videorecvsubviewdecodeframerate());
    FillRanges(videoEncodeResolution, out->mutable_videoencoderesolution());
    FillRanges(videoCaptureFrameRate, out->mutable_videocaptureframerate());
    FillRanges(videoSendMainViewCount, out->mutable_videosendmainviewcount());
    FillRanges(videoJitter, out->mutable_videojitter());
    // Seven buckets: dwrange5 to dwrange7 are written but dwrange8 is not. CopyShares requires
    // eight buckets, so whoever fills this record must set dwTotal along with dwRange, otherwise
    // nothing is written.
    FillRanges(audioQualityInAV, out->mutable_audioqualityinav());
    // Raw counts, not shares of 200: the receiver needs the sum of the eight fields to work out a
    // percentage.
    FillCounts(cameraVFRenderInteval, out->mutable_cameravfrenderinteval());
    FillCounts(subVFRenderInteval, out->mutable_subvfrenderinteval());
}

void tagAVGBasicInfo::FillPB(pb::BasicInfo* out) const {
    out->set_sdevicename(sDeviceName);
    out->set_dwdevicetype(dwDeviceType);
    out->set_dwcpucount(dwCpuCount);
    out->set_dwlogiccpucount(dwLogicCpuCount);
    out->set_scpufreq(sCpuFreq);
    out->set_dwcpuarch(dwCpuArch);
    out->set_dwcpufeatures(dwCpuFeatures);
    out->set_sostype(sOSType);
    out->set_sapn(sAPN);
    out->set_dwnettype(dwNetType);
    out->set_sappidat3rd(sAppIdAt3rd);
    out->set_sidentifier(sIdentifier);
    out->set_ddwtinyid(ddwTinyID);
    out->set_dwappinfotag1(dwAppInfoTag1);
    out->set_dwappinfotag2(dwAppInfoTag2);
    out->set_dwappid(dwAppID);
    out->set_dwsdkversion(dwSDKversion);
    out->set_dwenteranswervalue(dwEnterAnswerValue);
    // add_ appends to a repeated field, so without this clear a second conversion into the same
    // message would list the addresses twice.
    out->clear_dwclientip();
    for (uint32_t ip : dwClientIP) out->add_dwclientip(ip);
}

void tagAVGConnectInfo::FillPB(pb::ConnectInfo* out) const {
    out->set_ddwroomid(ddwRoomID);
    out->set_dwmemberjoincount(dwMemberJoinCount);
    out->set_smemberlist(sMemberList);
    out->set_dwstartmark(dwStartMark);
    out->set_dwloginwanip(dwLoginWanIP);
    out->set_dwloginwanport(dwLoginWanPort);
    out->set_interfaceip(InterfaceIP);
    out->set_dwinterfaceport(dwInterfacePort);
    out->set_dwconneted(dwConneted);
    out->set_dwendresult(dwEndResult);
    out->set_dwenterroomtime(dwEnterroomTime);
    out->set_dwexitroomtime(dwExitroomTime);
    out->set_dwrecstreamms(dwRecStreamMs);
    out->set_dwplaystreamms(dwPlayStreamMs);
    out->set_dwconnitem15(dwConnItem15);
    out->set_dwconnitem17(dwConnItem17);
    out->set_dwconnitem19(dwConnItem19);
    out->set_dwconnitem20(dwConnItem20);
    out->set_dwtransportmode(dwTransportMode);
    out->set_dwconnitem22(dwConnItem22);
    out->set_dwconnitem23(dwConnItem23);
    out->set_dwlastcmdresult(dwLastCmdResult);
    out->set_dwconnitem25(dwConnItem25);
    out->set_dwdevinfoconst(dwDevInfoConst);
    out->set_dwconnitem27(dwConnItem27);
    out->set_dwconnitem28(dwConnItem28);
    out->set_dwconnitem29(dwConnItem29);
    out->set_dwconnitem30(dwConnItem30);
    out->set_dwconnitem31(dwConnItem31);
    out->set_dwconnitem32(dwConnItem32);
    out->set_dwconnitem33(dwConnItem33);
    // The record starts this at 10001 rather than 0, so a room that never stores a code reports
    // 10001.
    out->set_ddwerrcode(ddwErrcode);
    out->set_ddwconnitem37(ddwConnItem37);
    out->set_ddwconnitem38(ddwConnItem38);
    out->set_ddwconnitem39(ddwConnItem39);
    out->set_dwconnitem40(dwConnItem40);
    out->set_dwconnitem41(dwConnItem41);
    out->set_dwexitdurationms(dwExitDurationMs);
    // These sums have their own divisor, separate from the audio statistics count. Whoever adds to
    // them must raise dwRoomStatCount in step: 250 ms over 4 updates is sent as 62.
    if (dwRoomStatCount > 0) {
        out->set_dwavgroomloss(dwAvgRoomLoss / dwRoomStatCount);
        out->set_dwavghellortt(dwAvgHelloRtt / dwRoomStatCount);
    }
}

void tagAVGAllReportContent::FillPB(pb::AllReportContent* out) const {
    out->set_dwreportmark(dwReportMark);
    basicInfo.FillPB(out->mutable_basicinfo());
    connectInfo.FillPB(out->mutable_connectinfo());
    audioQuality.FillPB(out->mutable_audioquality());
    audioVideoQuality.FillPB(out->mutable_audiovideoquality());
    videoQuality.FillPB(out->mutable_videoquality());
    // Limits are inclusive: a single delay of 100 falls into the second bucket (limit 100), so
    // dwrange2 becomes 200 and the others 0.
    FillRanges(intServerDelay, out->mutable_intserverdelay());
    FillRanges(jxCpuUsagRate, out->mutable_jxcpuusagrate());
    FillRanges(sysCpuUsageRate, out->mutable_syscpuusagerate());
    // Member counts of 5, 6 and 2000 land in buckets 1, 2 and 8, each sent as 66.
    FillRanges(roomMemberCount, out->mutable_roommembercount());
}

}  // namespace korvane::av::AVGReportContent
