// One member on the SDK context moved to other servers or another room without leaving: by an address
// redirect the server pushes after the member's second hello (the room asks the application server
// again with the redirect ticket and reports the redirect started and completed), and by a switch to
// another room with a ticket for it (the switch result comes before the room type).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "sdk/member_process_test_util.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace {

using korvane::av::testing::Member;
using korvane::av::testing::SpawnMember;

TEST(RoomRedirectTest, ServerRedirectPushMovesTheRoomWithoutLeavingIt) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {"--redirect-after-hellos", "2"});
    ASSERT_TRUE(server.Ready());
    const std::string dir = server.Dir() + "/a";
    mkdir(dir.c_str(), 0700);
    Member a = SpawnMember({SDK_ROOM_MEMBER_BIN, std::to_string(server.appPort), "4301", "hall", "9"}, dir);
    const int code = a.Wait();
    const std::string out = a.Output();
    EXPECT_EQ(code, 0) << out;
    const size_t started = out.find("member: event 1000 0");
    const size_t done = out.find("member: event 1001 0");
    ASSERT_NE(started, std::string::npos) << out;
    ASSERT_NE(done, std::string::npos) << out;
    EXPECT_LT(started, done);
    EXPECT_EQ(out.find("member: disconnect"), std::string::npos) << out;
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("push 0x31F address redirect type 1"), std::string::npos) << log;
    // The member entered through the application server twice: once with its ticket, once redirected.
    EXPECT_NE(log.find("enter 0x01 from \"4301\""), std::string::npos) << log;
}

TEST(RoomSwitchTest, MemberMovesToAnotherRoomWithItsTicket) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string dir = server.Dir() + "/a";
    mkdir(dir.c_str(), 0700);
    Member a = SpawnMember(
        {SDK_ROOM_OPS_BIN, std::to_string(server.appPort), "4401", "hall", "switch", "attic"}, dir);
    const int code = a.Wait();
    const std::string out = a.Output();
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("chorus: switching 0"), std::string::npos) << out;
    const size_t switched = out.find("chorus: switch 0 \n");
    const size_t typed = out.find("chorus: room type 1 ");
    ASSERT_NE(switched, std::string::npos) << out;
    ASSERT_NE(typed, std::string::npos) << out;
    EXPECT_LT(switched, typed);
    EXPECT_NE(out.find("pending \"\""), std::string::npos) << out;
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("\"attic\" type 1 (joined"), std::string::npos) << log;
}

}  // namespace
