#pragma once
// The data of one member-volume report (event 1020): each open id with its current level.
#include <json/value.h>

#include <list>
#include <string>

namespace korvane::av {

class AVAudioCtrlProxy;

// {open id: level} for members, levels read from facade one by one.
Json::Value MemberVolumes(AVAudioCtrlProxy& facade, const std::list<std::string>& members);

}  // namespace korvane::av
