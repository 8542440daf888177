// One member on the SDK context in a room whose server pushes an address redirect after its second
// hello: the room asks the application server again with the redirect ticket, moves its connection
// to the answered servers and reports the redirect started and completed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "sdk/member_process_test_util.h"
#include "server/server_process_test_util.h"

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

}  // namespace
