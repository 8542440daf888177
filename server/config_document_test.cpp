#include "server/config_document.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>

#include "runtime/sdk/json_text.h"

namespace {

// The game room's two roles (type 1 speaking, type 4 listening) get the interactive setting, 20 ms
// packets and the engine's smallest jitter minimum; the other roles keep 40 ms packets and their
// larger minimum.
TEST(ConfigDocument, GameRoomRolesAreInteractive) {
    const std::string text = vyx::server::ConfigDocument(7, "10.0.0.2");
    Json::Value root;
    ASSERT_TRUE(korvane::av::util::ParseJsonText(text, root)) << text;
    EXPECT_EQ(root["data"]["sequence"].asInt(), 7);
    EXPECT_EQ(root["remote_ip"].asString(), "10.0.0.2");
    std::map<int, const Json::Value*> byType;
    for (const Json::Value& role : root["data"]["conf"]) byType[role["type"].asInt()] = &role;
    ASSERT_EQ(byType.size(), 6u) << text;
    for (const auto& [type, role] : byType) {
        SCOPED_TRACE((*role)["role"].asString());
        const Json::Value& audio = (*role)["audio"];
        const bool interactive = type == 1 || type == 4;
        EXPECT_EQ(audio["frame"].asInt(), interactive ? 20 : 40);
        if (interactive) {
            EXPECT_EQ(audio["min_antishake"].asInt(), 80);
        } else {
            EXPECT_GE(audio["min_antishake"].asInt(), 400);
        }
        EXPECT_EQ(audio["aec"].asInt(), 1);
        EXPECT_LE(audio["min_antishake"].asInt(), audio["max_antishake_min"].asInt());
    }
}

}  // namespace
