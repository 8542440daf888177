// Decodes messages serialised by the generated code with protoc's own reading
// of the .proto files, so the schema in the source tree and the compiled
// library cannot drift apart unnoticed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/proto/groupvideo_common.pb.h"
#include "testing/build_tree.h"

namespace pb = korvane::im::groupvideo::access;
namespace groupvideo = korvane::im::groupvideo;

namespace {

// Runs protoc --decode on the bytes; returns its text output (and errors).
std::string ProtocDecode(const std::string& type, const std::string& protoFile, const std::string& bytes) {
    // mkstemp needs the six X at the end and replaces them in place, so afterwards path holds the
    // real file name. The bytes go through a file because they may contain zeros or quotes, which
    // a command line cannot carry.
    std::string path = testing::TempDir() + "protoc_decode_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        return "mkstemp failed";
    }
    // A short write counts as a failure: protoc would otherwise decode a truncated message and the
    // mismatch would look like a schema error.
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written) {
        std::remove(path.c_str());
        return "write failed";
    }
    // The paths are quoted for the shell; type and protoFile are not, so they must be plain words.
    // protoFile is looked up under the -I directory. Merging stderr into stdout puts protoc's
    // error text into the returned string, where the comparison with the expected text shows it.
    const std::string command = std::string("'") + VYX_PROTOC + "' --decode=" + type + " -I '" +
                                VYX_ROOM_PROTO_DIR + "' " + protoFile + " < '" + path + "' 2>&1";
    std::string output;
    // The deleter runs pclose on return, which waits for the child. Its exit status is not looked
    // at; the tests judge by the text alone.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return "popen failed";
    }
    char buffer[4096];
    size_t n = 0;
    // fread may return less than a full buffer at the end, so only n bytes are appended; zero ends
    // the loop.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) {
        output.append(buffer, n);
    }
    // Removed only after the output has been read to its end, since the command takes this file as
    // its input.
    std::remove(path.c_str());
    return output;
}

TEST(ProtocDecode, HeadWithAccessHeadAndHelloExtension) {
    pb::GroupVideoHead head;
    head.set_uint32_version(1);
    pb::AccessHead* accessHead = head.mutable_msg_access_head();
    accessHead->set_uint32_seq(7);
    accessHead->set_uint32_sub_cmd(pb::SUB_CMD_0x115);
    // This is 2^57 + 1, too large for a double to hold exactly, so a detour through floating point
    // would lose the final 1.
    accessHead->set_uint64_uin(144115188075855873ull);
    accessHead->set_bytes_room_sig(std::string("\x01\xff", 2));
    // The sign checks the type as well: if the .proto said uint32, protoc would print 4294967295.
    accessHead->set_int32_result(-1);
    accessHead->mutable_msg_simple_body_ext()->set_uint32_rtt(35);

    // protoc prints the names from the .proto file, so a renamed field fails here although its
    // bytes are unchanged, and a field missing there would appear as a bare number. Sub command
    // 0x115 is printed in decimal, 277, and the two signature bytes as octal escapes.
    EXPECT_EQ(ProtocDecode("korvane.im.groupvideo.access.GroupVideoHead", "group_video_access.proto",
                           head.SerializeAsString()),
              "uint32_version: 1\n"
              "msg_access_head {\n"
              "  uint32_seq: 7\n"
              "  uint32_sub_cmd: 277\n"
              "  uint64_uin: 144115188075855873\n"
              "  bytes_room_sig: \"\\001\\377\"\n"
              "  int32_result: -1\n"
              "  msg_simple_body_ext {\n"
              "    uint32_rtt: 35\n"
              "  }\n"
              "}\n");
}

TEST(ProtocDecode, RequestBodies) {
    pb::GroupVideoBodyReq custom;
    pb::C2CSignalTransferReq* data = custom.mutable_msg_c2c_signal_transfer_req();
    data->set_uint32_data_flag(2);
    // Repeated values print one line per element whether or not they are packed, so this test
    // covers their order and type but not their encoding.
    data->add_rpt_uint64_dst_uin(10);
    data->add_rpt_uint64_dst_uin(11);
    data->set_bytes_data("hi");
    EXPECT_EQ(ProtocDecode("korvane.im.groupvideo.access.GroupVideoBodyReq", "group_video_access.proto",
                           custom.SerializeAsString()),
              "msg_c2c_signal_transfer_req {\n"
              "  uint32_data_flag: 2\n"
              "  rpt_uint64_dst_uin: 10\n"
              "  rpt_uint64_dst_uin: 11\n"
              "  bytes_data: \"hi\"\n"
              "}\n");

    pb::GroupVideoBodyReq enter;
    pb::CreateRoomAndInReq* req = enter.mutable_msg_create_room_and_in_req();
    pb::AbilityOption* option = req->mutable_msg_ability_option();
    option->mutable_msg_general_limit()->set_uint32_link_type(1);
    // The chained mutable calls create both enclosing messages, and each level must appear in the
    // expected text.
    option->mutable_msg_speci_param()->mutable_msg_speci_aud_param()->set_uint32_codec(4);
    // The zero is printed because the field was set explicitly; without this call its line would
    // be absent.
    req->set_uint64_team_id(0);
    req->set_uint32_room_type(2);
    EXPECT_EQ(ProtocDecode("korvane.im.groupvideo.access.GroupVideoBodyReq", "group_video_access.proto",
                           enter.SerializeAsString()),
              "msg_create_room_and_in_req {\n"
              "  msg_ability_option {\n"
              "    msg_general_limit {\n"
              "      uint32_link_type: 1\n"
              "    }\n"
              "    msg_speci_param {\n"
              "      msg_speci_aud_param {\n"
              "        uint32_codec: 4\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "  uint64_team_id: 0\n"
              "  uint32_room_type: 2\n"
              "}\n");
}

TEST(ProtocDecode, AnswerBodyWithSkipTables) {
    pb::GroupVideoBodyRes body;
    pb::CreateRoomAndInRes* res = body.mutable_msg_create_room_and_in_res();
    res->set_uint32_room_id(1234);
    // Only the microphone table gets a row, and only one of its fields is set. Exchanged numbers
    // for the two tables in the .proto would show up as the other table's name.
    res->mutable_msg_ability_option_res()->add_rpt_msg_udt_skip_table_mic()->set_uint32_total_frm(3);
    res->set_uint32_room_type(1);
    EXPECT_EQ(ProtocDecode("korvane.im.groupvideo.access.GroupVideoBodyRes", "group_video_access.proto",
                           body.SerializeAsString()),
              "msg_create_room_and_in_res {\n"
              "  uint32_room_id: 1234\n"
              "  msg_ability_option_res {\n"
              "    rpt_msg_udt_skip_table_mic {\n"
              "      uint32_total_frm: 3\n"
              "    }\n"
              "  }\n"
              "  uint32_room_type: 1\n"
              "}\n");
}

// This type comes from the second .proto file and a package without the access part, so both
// arguments differ from the tests above. Coordinate z is left unset and therefore has no line.
TEST(ProtocDecode, DataControlExtent) {
    groupvideo::DataControlExtent extent;
    extent.mutable_msg_scene_coordinate()->set_int32_x(5);
    extent.mutable_msg_scene_coordinate()->set_int32_y(-3);
    extent.mutable_msg_game_audio_setting()->set_uint32_team_id(9);
    EXPECT_EQ(ProtocDecode("korvane.im.groupvideo.DataControlExtent", "groupvideo_common.proto",
                           extent.SerializeAsString()),
              "msg_scene_coordinate {\n"
              "  int32_x: 5\n"
              "  int32_y: -3\n"
              "}\n"
              "msg_game_audio_setting {\n"
              "  uint32_team_id: 9\n"
              "}\n");
}

}  // namespace
