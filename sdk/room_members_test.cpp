// Two members, each its own process on the SDK context, enter one room on the local backend: both
// enter with 0, each room notes the other's join, every hello raises room event 500, and leaving
// gives event 100 before the exit result.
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

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(RoomMembersTest, TwoMembersEnterSeeEachOtherAndLeave) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string port = std::to_string(server.appPort);
    const std::string dirA = server.Dir() + "/a", dirB = server.Dir() + "/b";
    mkdir(dirA.c_str(), 0700);
    mkdir(dirB.c_str(), 0700);
    // A stays long enough to see B join and a few hellos (one every 2000 ms).
    Member a = SpawnMember({SDK_ROOM_MEMBER_BIN, port, "4101", "hall", "6"}, dirA);
    sleep(1);
    Member b = SpawnMember({SDK_ROOM_MEMBER_BIN, port, "4102", "hall", "4"}, dirB);
    const int codeA = a.Wait();
    const int codeB = b.Wait();
    const std::string outA = a.Output(), outB = b.Output();
    EXPECT_EQ(codeA, 0) << outA;
    EXPECT_EQ(codeB, 0) << outB;
    for (const std::string* out : {&outA, &outB}) {
        EXPECT_NE(out->find("member: enter 0"), std::string::npos) << *out;
        // Leaving: the enter-time record before the exit result.
        const size_t record = out->find("member: event 100 1");
        const size_t exit = out->find("member: exit");
        EXPECT_NE(record, std::string::npos) << *out;
        EXPECT_NE(exit, std::string::npos) << *out;
        EXPECT_LT(record, exit) << *out;
    }
    // A hello every 2000 ms, each with event 500: A is in the room for 6 s, B for 4 s.
    EXPECT_GE(Count(outA, "member: event 500"), 2) << outA;
    EXPECT_GE(Count(outB, "member: event 500"), 1) << outB;
    // Each room's sink heard of the other member.
    EXPECT_NE(outA.find("RoomLogic_OnUserJoin *-4102"), std::string::npos) << outA;
    EXPECT_NE(outB.find("RoomLogic_OnUserJoin *-4101"), std::string::npos) << outB;
}

}  // namespace
