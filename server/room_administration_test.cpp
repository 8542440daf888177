#include "server/room_administration.h"

#include <gtest/gtest.h>

namespace vyx::server {
namespace {

TEST(RoomAdministrationTest, OnlyDataSurelyOfAnotherKindPassesAsOrdinary) {
    const struct {
        const char* data;
        bool administration;
    } cases[] = {
        {R"({"eventID":0,"chorusStatus":1})", false},
        {R"({"eventID":2})", false},
        {R"({"eventID":1,"OperateType":4})", true},
        {R"({"eventID":1.0})", true},
        {R"({"eventID":1,"isACK":true,"Result":0})", false},  // answers come from any member
        {R"({"eventID":1,"isACK":false})", true},
        {R"({"eventID":1,"isACK":"true"})", true},
        {R"({"eventID":1,"isACK":true,"isACK":false})", true},  // reads as the integer 1 to clients
        {R"({"eventID":0,"eventID":1})", true},                 // repeated key: readers may take either
        {R"({"eventID":0} {"eventID":1})", true},               // a second document after the first
        {R"({"eventID":0} // note)", true},                     // comments are not JSON
        {R"({"eventID":"0"})", true},                           // not an integer
        {R"({"message":"hello"})", true},                       // no event id at all
        {R"([{"eventID":0}])", true},
        {"not json", true},
        {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoomAdministration::IsAdministrationRequest(c.data), c.administration) << c.data;
    // Nesting deeper than the reader takes is refused, not thrown at the server.
    const std::string deep = R"({"eventID":0,"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
    EXPECT_TRUE(RoomAdministration::IsAdministrationRequest(deep));
}

TEST(RoomAdministrationTest, EntriesNameRoomsAndMembers) {
    RoomAdministration admins;
    EXPECT_FALSE(admins.IsAdministrator("lobby", 1001)) << "nobody administers a room by default";
    EXPECT_TRUE(admins.AddEntry("lobby=1001,1003"));
    EXPECT_TRUE(admins.AddEntry("hall=7"));
    for (const char* bad :
         {"lobby", "=1001", "lobby=", "lobby=1001,", "lobby=x", "lobby=1001,,2", "lobby=-1"})
        EXPECT_FALSE(admins.AddEntry(bad)) << bad;
    EXPECT_TRUE(admins.IsAdministrator("lobby", 1001));
    EXPECT_TRUE(admins.IsAdministrator("lobby", 1003));
    EXPECT_FALSE(admins.IsAdministrator("lobby", 1002));
    EXPECT_FALSE(admins.IsAdministrator("lobby", 7)) << "administrators are per room";
    EXPECT_TRUE(admins.IsAdministrator("hall", 7));
}

}  // namespace
}  // namespace vyx::server
