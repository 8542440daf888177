#include "server/config_document.h"

#include "server/audio_rate_controller.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>

#include "runtime/sdk/json_text.h"

namespace {

// The game room's two roles (type 1 speaking, type 4 listening) get the interactive setting, 20 ms
// packets and the engine's smallest jitter minimum; the other roles keep 40 ms packets and their
// larger minimum. The document gives every role the step a member starts at, which the room's rate
// controller's first push to a member of the role gives too; the role's own step is the most a later
// push gives.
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
        // A member joining a room of this role: the step the controller first pushes to it.
        const uint32_t roomType = type == 1 || type == 4 ? 1 : type == 2 || type == 3 ? 2 : 3;
        const bool sending = type == 1 || type == 2 || type == 5;
        const vyx::server::RoleAudio own = vyx::server::ServedRoleAudio(roomType, sending);
        EXPECT_EQ(own.frameMs, interactive ? 20u : 40u);
        vyx::server::AudioRateController rate;
        rate.Join(1, {own.bitRate, own.frameMs}, 0);
        rate.Listen(2);
        const auto pushes = rate.Decide(0);
        ASSERT_EQ(pushes.size(), 1u);
        EXPECT_EQ(audio["frame"].asUInt(), pushes[0].step.spanMs);
        EXPECT_EQ(audio["kbps"].asUInt() * 1000, pushes[0].step.bitRate);
        EXPECT_LT(pushes[0].step.bitRate, own.bitRate);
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
