// Custom data (room event 404) and speech-to-text results (407) carry text from other members and
// from the recognition service: mapping it to a public event never throws and always gives the keys
// the application reads, with their types.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/room_event_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    if (auto e = korvane::av::MapRoomEventToPublic(404, 3, text.c_str())) {
        if (e->type != 1092 || !e->data["content"].isString() || !e->data["senderid"].isUInt64() ||
            e->data["sub_type"].asInt() != 3)
            std::abort();
    }
    if (auto e = korvane::av::MapRoomEventToPublic(407, 1, text.c_str())) {
        if (e->type != 1093 || !e->data["result"].isInt() || !e->data["sub_type"].isInt()) std::abort();
        if (e->data.isMember("voice_text_str") && !e->data["voice_text_str"].isString()) std::abort();
        if (e->data.isMember("error_info") && !e->data["error_info"].isString()) std::abort();
    }
    return 0;
}
