// Member-to-member data is outside input to the room server: whatever the bytes, data it lets pass as
// something other than an administration request must read the same way to a lenient reader (as a
// client may use): an object whose integer "eventID" is not 1, or an administration answer.
#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "server/room_administration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (vyx::server::RoomAdministration::IsAdministrationRequest(text)) return 0;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) std::abort();
    } catch (const Json::Exception&) {
        std::abort();  // passed data must read without trouble
    }
    if (!root.isObject() || !root["eventID"].isInt()) std::abort();
    if (root["eventID"].asInt() == 1 && !(root["isACK"].isBool() && root["isACK"].asBool())) std::abort();
    return 0;
}
