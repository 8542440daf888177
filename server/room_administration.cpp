#include "server/room_administration.h"

#include <json/json.h>

#include <charconv>
#include <memory>
#include <vector>

namespace vyx::server {

bool RoomAdministration::AddEntry(std::string_view entry) {
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 >= entry.size()) return false;
    std::vector<uint64_t> uins;
    std::string_view rest = entry.substr(eq + 1);
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        uint64_t uin = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), uin);
        if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return false;
        uins.push_back(uin);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    auto& room = m_admins[std::string(entry.substr(0, eq))];
    room.insert(uins.begin(), uins.end());
    return true;
}

bool RoomAdministration::IsAdministrator(const std::string& room, uint64_t uin) const {
    const auto it = m_admins.find(room);
    return it != m_admins.end() && it->second.count(uin) != 0;
}

bool RoomAdministration::IsAdministrationRequest(std::string_view data) {
    // Read strictly (no comments, no repeated keys, nothing after the object): only data that can mean
    // one thing to every reader passes as something else; all the rest counts as administration.
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(data.data(), data.data() + data.size(), &root, &errors)) return true;
    } catch (const Json::Exception&) {
        return true;  // nesting beyond the reader's limit
    }
    if (!root.isObject()) return true;
    const Json::Value& id = root["eventID"];
    if (!id.isInt()) return true;
    if (id.asInt() != 1) return false;
    // An acknowledgement answers a request an administrator sent: any member may send it.
    const Json::Value& ack = root["isACK"];
    return !(ack.isBool() && ack.asBool());
}

}  // namespace vyx::server
