// Two chorus members, each its own process on the SDK context, in one room on the local backend: the
// requester routes its audio to the accompanier and invites it, the accompanier accepts, the requester
// stops and restores its route, and the accompanier learns that the requester ended the chorus.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/member_process_test_util.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace {

using korvane::av::testing::Member;
using korvane::av::testing::SpawnMember;

TEST(RoomChorusTest, RequesterAndAccompanierSingAndStopInOrder) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string port = std::to_string(server.appPort);
    const std::string dirA = server.Dir() + "/a", dirB = server.Dir() + "/b";
    mkdir(dirA.c_str(), 0700);
    mkdir(dirB.c_str(), 0700);
    Member accompanier = SpawnMember({SDK_ROOM_OPS_BIN, port, "4202", "stage", "accompanier"}, dirB);
    Member requester = SpawnMember({SDK_ROOM_OPS_BIN, port, "4201", "stage", "requester", "4202"}, dirA);
    const int codeA = requester.Wait();
    const int codeB = accompanier.Wait();
    const std::string outA = requester.Output(), outB = accompanier.Output();
    EXPECT_EQ(codeA, 0) << outA;
    EXPECT_EQ(codeB, 0) << outB;
    EXPECT_NE(outA.find("chorus: start 0"), std::string::npos) << outA;
    EXPECT_NE(outA.find("chorus: event 3 code 0 with 4202"), std::string::npos) << outA;
    EXPECT_NE(outA.find("chorus: stop 0"), std::string::npos) << outA;
    EXPECT_NE(outA.find("chorus: event 6 code 0 with 4202"), std::string::npos) << outA;
    EXPECT_NE(outA.find("chorus: route 2 2"), std::string::npos) << outA;
    EXPECT_NE(outB.find("chorus: event 7 code 0 with 4201"), std::string::npos) << outB;
    EXPECT_NE(outB.find("chorus: accept 0"), std::string::npos) << outB;
    EXPECT_NE(outB.find("chorus: event 10 code 0 with 4201"), std::string::npos) << outB;
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("custom data 0x199"), std::string::npos);
    EXPECT_NE(log.find("command 0x187 answered with result 0"), std::string::npos);
}

}  // namespace
