// The node report schema: field numbers and wire bytes, type names, and protoc's own reading of the
// .proto file against what the generated code writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "report/proto/node_report.pb.h"
#include "testing/build_tree.h"

namespace nr = korvane::av::opensdk::node::report;

namespace {

std::string Hex(const std::string& bytes) {
    std::string out;
    char piece[4];
    // Unsigned on purpose: a signed 0x90 would widen to a negative int and print as ffffff90
    // instead of 90.
    for (unsigned char c : bytes) {
        std::snprintf(piece, sizeof(piece), "%02x", c);
        out += piece;
    }
    return out;
}

// Unset fields take no bytes, so in the rows below every byte comes from a field that was set.
TEST(NodeReportSchemaTest, EmptyMessagesSerialiseToNothing) {
    EXPECT_EQ(nr::node_report().SerializeAsString().size(), 0u);
    EXPECT_EQ(nr::path_enter_room().ByteSizeLong(), 0u);
    EXPECT_EQ(nr::av_audio_arq().ByteSizeLong(), 0u);
}

// Each key on the wire is the field number times 8 plus the wire type, written as a varint. Most
// rows set a single field, so a changed number or type shows up directly in the hex. Data already
// written with the old number would no longer be read as that field.
TEST(NodeReportSchemaTest, PathFieldNumbersOnTheWire) {
    struct Row {
        const char* what;
        std::function<std::string()> bytes;
        const char* hex;
    };
    const Row rows[] = {
        {"enter path number",
         [] {
             nr::path_enter_room m;
             // 08 is field 1 as a varint. 10000 is 78 * 128 + 16, and the low group goes first
             // with its top bit set: 90, then 4e.
             m.set_path(10000);
             return m.SerializeAsString();
         },
         "08904e"},
        {"enter start time (2)",
         [] {
             nr::path_enter_room m;
             m.set_start_time(1);
             return m.SerializeAsString();
         },
         "1001"},
        {"enter end time (19)",
         [] {
             nr::path_enter_room m;
             // 19 * 8 = 152 no longer fits in seven bits, so the key itself takes two bytes, 98
             // 01.
             m.set_end_time(1);
             return m.SerializeAsString();
         },
         "9801"
         "01"},
        {"enter start code (20)",
         [] {
             nr::path_enter_room m;
             // 65536 is the code of a node that was not recorded; it needs three bytes, 80 80 04.
             m.set_start_ret(65536);
             return m.SerializeAsString();
         },
         "a001808004"},
        {"enter end code (37)",
         [] {
             nr::path_enter_room m;
             // A zero that was set is still written, so a reader can tell code 0 from a code that
             // is absent.
             m.set_end_ret(0);
             return m.SerializeAsString();
         },
         "a80200"},
        {"exit end time (13)",
         [] {
             nr::path_exit_room m;
             m.set_end_time(2);
             return m.SerializeAsString();
         },
         "6802"},
        {"exit start code (14)",
         [] {
             nr::path_exit_room m;
             m.set_start_ret(3);
             return m.SerializeAsString();
         },
         "7003"},
        {"exit end code (25)",
         [] {
             nr::path_exit_room m;
             m.set_end_ret(4);
             return m.SerializeAsString();
         },
         "c80104"},
        {"stop context fields 1-5",
         [] {
             nr::path_stop_context m;
             // 50000 takes the three bytes d0 86 03; the keys 08, 10, 18, 20 and 28 stand for
             // fields 1 to 5.
             m.set_path(50000);
             m.set_start_time(1);
             m.set_end_time(2);
             m.set_start_ret(3);
             m.set_end_ret(4);
             return m.SerializeAsString();
         },
         "08d0860310011802200328"
         "04"},
        {"start context end code (17)",
         [] {
             nr::path_start_context m;
             m.set_end_ret(1);
             return m.SerializeAsString();
         },
         "8801"
         "01"},
        {"first-frame end code (13)",
         [] {
             nr::path_recv_fcvf m;
             m.set_end_ret(1);
             return m.SerializeAsString();
         },
         "6801"},
        {"report arq (18)",
         [] {
             nr::node_report m;
             // Calling the mutable accessor is enough to make the submessage present: key 92 01
             // with wire type 2, then length 0.
             m.mutable_audio_arq();
             return m.SerializeAsString();
         },
         "9201"
         "00"},
        {"repeated receive members",
         [] {
             nr::node_report m;
             // Each element gets its own key 5a and length 02, in the order added.
             m.add_video_recv()->set_tinyid(1);
             m.add_video_recv()->set_tinyid(2);
             return m.SerializeAsString();
         },
         "5a020801"
         "5a020802"},
        {"agc unset marker",
         [] {
             nr::av_audio_agc m;
             // All 32 bits set take five bytes: four groups of seven bits, then the last four bits
             // as 0f.
             m.set_audioagcenabled(4294967295u);
             return m.SerializeAsString();
         },
         "08ffffffff0f"},
    };
    // The row's label is printed on failure, since all rows share this one check.
    for (const Row& row : rows) EXPECT_EQ(Hex(row.bytes()), row.hex) << row.what;
}

TEST(NodeReportSchemaTest, TypeNamesCarryThePackage) {
    EXPECT_EQ(nr::basic_info().GetTypeName(), "korvane.av.opensdk.node.report.basic_info");
    EXPECT_EQ(nr::node_report().GetTypeName(), "korvane.av.opensdk.node.report.node_report");
    EXPECT_EQ(nr::recv_info_by_channel().GetTypeName(),
              "korvane.av.opensdk.node.report.recv_info_by_channel");
}

// Returns what protoc prints for the bytes read as the given type. Failures to create or write the
// file come back as text too, so the caller's searches fail and show the reason.
std::string ProtocDecode(const std::string& type, const std::string& bytes) {
    // mkstemp replaces the six X characters in place, so path then names the real file.
    std::string path = testing::TempDir() + "node_report_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return "mkstemp failed";
    // Compared by size, because serialized bytes may contain zeros and a short write must not be
    // decoded.
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    if (!written) return "write failed";
    // The error stream is joined to the output so that protoc's complaints appear in the test's
    // message.
    const std::string command = std::string("'") + VYX_PROTOC + "' --decode=" + type + " -I '" +
                                VYX_REPORT_PROTO_DIR + "' node_report.proto < '" + path + "' 2>&1";
    std::string output;
    // The deleter closes the pipe on return; it is not called when popen gave null, and the output
    // then stays empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) output.append(buffer, n);
    }
    // Removed only after reading to the end of protoc's output.
    std::remove(path.c_str());
    return output;
}

TEST(NodeReportSchemaTest, ProtocReadsAFilledReport) {
    nr::node_report report;
    report.mutable_basic()->set_sdkversion("1.8.3");
    // 2 to the power of 57, which a 32-bit field could not hold.
    report.mutable_basic()->set_tinyid(144115188075855872ull);
    report.mutable_room()->set_apn("UNKNOWN");
    report.mutable_room()->set_endpoint_cnt(2);
    nr::path_enter_room* enter = report.mutable_enter_room();
    enter->set_path(10000);
    enter->set_start_time(1700000000000ull);
    enter->set_connect_end_ret(65536);
    nr::recv_info_by_channel* channel = report.add_video_recv()->add_recv_by_channel();
    channel->set_channeltype(3);
    // Two values packed in one: 200 * 65536 + 40 = 13107240, the number expected below.
    channel->mutable_udt_recv()->set_p2pdelay((200u << 16) | 40u);
    report.mutable_audio_arq()->set_audioarqavgcosttime(12);
    const std::string text =
        ProtocDecode("korvane.av.opensdk.node.report.node_report", report.SerializeAsString());
    // Looks for single fields, so their order and indentation in the text do not matter.
    for (const char* expected :
         {"sdkversion: \"1.8.3\"", "tinyid: 144115188075855872", "apn: \"UNKNOWN\"", "endpoint_cnt: 2",
          "path: 10000", "start_time: 1700000000000", "connect_end_ret: 65536", "channeltype: 3",
          "p2pdelay: 13107240", "audioarqavgcosttime: 12"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

}  // namespace
