#pragma once
// Conversions between the report and control records and their access messages. Each returns true on
// success; outgoing conversions check each value against a plausible range and only log a failed
// check ("Check failed: %s %s %s\n", debug level), sending the value unchanged.
#include "room/protocol/report_control_records.h"

namespace korvane::im::groupvideo::access {
class AudioReportState;
class ChannelInfo;
class VideoReportState;
class ReportRes;
class AudioControl;
class VideoControl;
class ViewStruct;
class NetControl;
class S2CIpRedirectReq;
class AccountInfo;
}  // namespace korvane::im::groupvideo::access

namespace korvane::av::AVGRoomLogic::PBCmdCodec {

namespace pbmsg = im::groupvideo::access;

// Fails for a null target (no log line) or a channel report that does not convert.
bool CodeAudioReportState(const tagAudioReportState& in, pbmsg::AudioReportState* out);
// Fails for a null target (no log line).
bool CodeChannelInfo(const MEReportDef& in, pbmsg::ChannelInfo* out);
// Writes fields 8, 15 and 16 only; fails for a null target.
bool CodeVideoReportState(const tagVideoReportState& in, pbmsg::VideoReportState* out);
// Copies nothing; always true.
bool DecodeReportRes(const pbmsg::ReportRes& in, tagReportRes* out);
bool DecodeAudioControl(const pbmsg::AudioControl& in, tagAudioControl* out);
// Creates a view for each present field 1-3.
bool DecodeVideoControl(const pbmsg::VideoControl& in, tagVideoControl* out);
bool DecodeViewStruct(const pbmsg::ViewStruct& in, tagViewStruct* out);
// Fails for a null target or a missing field 1 (no log line); absent fields take their defaults.
bool DecodeNetControl(const pbmsg::NetControl& in, tagNetControl* out);
// Fails unless fields 1 and 2 are present.
bool DecodeS2CIpRedirectReq(const pbmsg::S2CIpRedirectReq& in, tagS2CIpRedirectReq* out);
// Fails for a null target or a missing field 1 or 2.
bool DecodeAccount(const pbmsg::AccountInfo& in, tagUserInfo* out);

}  // namespace korvane::av::AVGRoomLogic::PBCmdCodec
