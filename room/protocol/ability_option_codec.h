#pragma once
// Conversions between the ability records and their access messages: the request direction
// (tagAVGAbilityOption to AbilityOption) lower-cases some texts of the record in place, so it takes
// the record as modifiable; the answer direction fills a freshly constructed tagAbilityOptionRes.
// Every operation answers true on success; a null argument or a failing part logs the assertion line.
#include "room/protocol/ability_option.h"

namespace korvane::im::groupvideo::access {
class AbilityOption;
class GeneralLimit;
class CPULimit;
class AudioLimit;
class VideoLimit;
class CameraLimit;
class VideoCodecLimit;
class VideoPAC;
class VideoFormat;
class SpeciParam;
class SpeciVidParam;
class SpeciAudParam;
class SpeciUDTParam;
class AbilityOptionRes;
class VideoLimitRes;
class UdtCodeTable;
}  // namespace korvane::im::groupvideo::access

namespace korvane::av::AVGRoomLogic::PBCmdCodec {

namespace abmsg = im::groupvideo::access;

// Fields 1-4 from the general, audio and video limits and the special parameters.
bool CodeAbilityOption(tagAVGAbilityOption* record, abmsg::AbilityOption* out);
// strOS goes out (and stays) lower-cased; link type 2 for TCP, else 1; role type 0xFFFFFFFF unset.
bool CodeGeneralLimit(tagGeneralLimit& general, abmsg::GeneralLimit* out);
// strName and strText6 go out (and stay) lower-cased.
bool CodeCPULimit(tagCPULimit& cpu, abmsg::CPULimit* out);
bool CodeAudioLimit(tagAudioLimit& audio, abmsg::AudioLimit* out);
// Always ten codec limits; the camera only when present.
bool CodeVideoLimit(tagVideoLimit& video, abmsg::VideoLimit* out);
bool CodeCameraLimit(tagCameraLimit* camera, abmsg::CameraLimit* out);
bool CodeVideoCodecLimit(tagVideoCodecLimit& limit, abmsg::VideoCodecLimit* out);
bool CodeVideoPAC(tagVideoPAC& pac, abmsg::VideoPAC* out);
bool CodeVideoFormat(tagVideoFormat& format, abmsg::VideoFormat* out);
// The present parts; a non-empty result is also appended to the two-second report (kind 4).
bool CodeSpeciLimit(tagSpeciParam& speci, abmsg::SpeciParam* out);
bool CodeSpeciVidParam(tagSpeciVidParam* param, abmsg::SpeciVidParam* out);
bool CodeSpeciAudParam(tagSpeciAudParam* param, abmsg::SpeciAudParam* out);
bool CodeSpeciUDTParam(tagSpeciUDTParam* param, abmsg::SpeciUDTParam* out);

// The video limit result and both skip tables; rows after a failed row stay zero.
bool DecodeAbilityOptionRes(const abmsg::AbilityOptionRes& in, tagAbilityOptionRes* out);
bool DecodeVideoLimitRes(const abmsg::VideoLimitRes& in, tagVideoLimitRes* out);
// Absent fields leave 0.
bool DecodeUdtCodeTable(const abmsg::UdtCodeTable& in, tagUDTSkipInfo* out);

}  // namespace korvane::av::AVGRoomLogic::PBCmdCodec
