/*
 * Turns the emulator's XML into a NetInfo, treating a missing element and an unreadable one
 * differently: a missing required element fails the load, while one whose text does not read
 * counts as zero. LoadFromFile fills a local record through ReadValue, ReadDrops and ReadStep and
 * moves it into m_info only at the end, so a failed load leaves the earlier configuration in
 * place.
 */
#include "room/transport/net_emulation_config.h"

#include <tinyxml.h>

#include <sstream>

namespace korvane::av {
namespace {

// The text of parent's child name read as T by stream extraction; false when the child is missing,
// 0 when its text does not read.
template <class T>
bool ReadValue(const TiXmlElement* parent, const char* name, T& out) {
    const TiXmlElement* element = parent ? parent->FirstChildElement(name) : nullptr;
    if (element == nullptr) return false;
    out = T{};
    const char* text = element->GetText();
    if (text != nullptr) {
        std::istringstream stream(text);
        T value{};
        if (stream >> value) out = value;
    }
    return true;
}

// "2,3" → {2, 3}; pieces that do not read give 0.
std::vector<uint32_t> SplitDropNum(const std::string& text) {
    std::vector<uint32_t> result;
    std::istringstream stream(text);
    std::string piece;
    // getline yields no piece for an empty text, so an empty drop_num gives an empty list, while
    // "2,,3" gives {2, 0, 3}.
    while (std::getline(stream, piece, ',')) {
        std::istringstream pieceStream(piece);
        uint32_t value = 0;
        if (!(pieceStream >> value)) value = 0;
        result.push_back(value);
    }
    return result;
}

bool ReadDrops(const TiXmlElement* parent, uint32_t& intervalNum, std::vector<uint32_t>& dropNum) {
    const TiXmlElement* drop = parent->FirstChildElement("continuous_drop");
    std::string text;
    // drop may be null here: ReadValue then returns false, so the next line dereferences it only
    // when it exists.
    if (!ReadValue(drop, "interval_num", intervalNum)) return false;
    const TiXmlElement* numbers = drop->FirstChildElement("drop_num");
    if (numbers == nullptr) return false;
    dropNum = SplitDropNum(numbers->GetText() ? numbers->GetText() : "");
    return true;
}

bool ReadStep(const TiXmlElement* step, DynamicNetPara& out) {
    return ReadValue(step, "time", out.fTime) && ReadValue(step, "random_drop", out.dwRandomDrop) &&
           ReadValue(step, "delay", out.dwDelay) && ReadValue(step, "jitter", out.dwJitter) &&
           ReadValue(step, "throttle", out.dwThrottle) && ReadDrops(step, out.dwIntervalNum, out.vecDropNum);
}

}  // namespace

bool NetEmulationConfig::LoadFromFile(const std::string& path) {
    TiXmlDocument document;
    if (!document.LoadFile(path.c_str())) return false;
    const TiXmlElement* root = document.RootElement();
    NetInfo info;
    // Also covers a null root, since ReadValue refuses a null parent before root is used directly.
    if (!ReadValue(root, "injury_type", info.dwInjuryType)) return false;
    // Optional: without it the direction stays 0, outgoing.
    ReadValue(root, "injury_direction", info.dwInjuryDirection);
    const TiXmlElement* fixed = root->FirstChildElement("const_injury");
    if (fixed == nullptr || !ReadValue(fixed, "random_drop", info.dwRandomDrop) ||
        !ReadValue(fixed, "delay", info.dwDelay) || !ReadValue(fixed, "jitter", info.dwJitter) ||
        !ReadValue(fixed, "throttle", info.dwThrottle) ||
        !ReadDrops(fixed, info.dwIntervalNum, info.vecDropNum)) {
        return false;
    }
    const TiXmlElement* changing = root->FirstChildElement("change_injury");
    if (changing == nullptr) return false;
    for (const TiXmlElement* step = changing->FirstChildElement("injury_step"); step != nullptr;
         step = step->NextSiblingElement()) {
        DynamicNetPara para;
        // An incomplete step ends the list without failing the load: with three steps and the
        // second incomplete, only the first is kept.
        if (!ReadStep(step, para)) break;
        info.vecSteps.push_back(std::move(para));
    }
    m_info = std::move(info);
    return true;
}

}  // namespace korvane::av
