#pragma once
// The role-derived parameters: the room type and capture stream give the role; the role's values of
// the cloud role configuration give the role figures, the audio parameter record for the audio logic
// and the special transport record for the session. Missing keys, keys of the wrong type and the
// value -1 fall back to the defaults.

#include <map>
#include <string>

#include "cloud/config/av_config_value.h"
#include "cloud/config_sys_info_new.h"
#include "room/protocol/ability_option.h"
#include "room/session/i_avg_audio_logic.h"

namespace korvane::av::EncParamBuilder {

// The role type (1..6) of a room type with the capture stream on or off.
int RoleTypeOf(int roomType, bool sendStreamOn);
// The document's "data" -> "scheme" when it is an integer other than -1, else 3.
int SchemeOf(const AVConfigValue& document);
// The role figures "au_scheme", "fps", "scheme", "type", "udt_flag", "width".
std::map<std::string, int> RoleInfoOf(const AVConfigValue& document, const AVConfigValue& role,
                                      const AVConfigValue& video, const AVConfigValue& audio,
                                      const AVConfigValue& net);
// The audio record of the role's audio value, with the AAC codec corrected by the server's client
// configuration; false (out untouched) when the audio value is not an object.
bool BuildAudParam(const AVConfigValue& audio, const ConfigSysInfoNew& config, tagAudParam& out);
// The transport record of the role's net value; connectH5 forces dwFlag to 1.
tagSpeciUDTParam BuildUDTParam(const AVConfigValue& net, int scheme, bool connectH5);

}  // namespace korvane::av::EncParamBuilder
