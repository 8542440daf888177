// The quality report schema: the enumerations' members, empty and repeated fields on the wire, type
// names.
#include <gtest/gtest.h>

#include <string>

#include "report/proto/quality_report.pb.h"

namespace qr = korvane::av::quality::report;

namespace {

TEST(QualityReportSchemaTest, EnumerationsAcceptOnlyTheirMembers) {
    // The lists pair members with close non-members: 22 passes and 23 fails, -14 passes and -15
    // fails, 10002 passes and 10003 fails, so the gaps between the groups are tested too.
    for (int v :
         {0, 22, -1, -104, -101, -14, -6, 101, 104, 111, 114, 121, 122, 131, 1000, 1003, 10000, 10001, 10002})
        EXPECT_TRUE(qr::EndReason_IsValid(v)) << v;
    for (int v : {-5, 23, 10003, -100, -15, 100, 105, 123, 999}) EXPECT_FALSE(qr::EndReason_IsValid(v)) << v;
    for (int bit = 0; bit < 16; ++bit) EXPECT_TRUE(qr::CPUFeatures_IsValid(1 << bit)) << bit;
    // A combination such as 3 (bits 0 and 1) is no member itself; 65536 is bit 16, just past the
    // last flag.
    for (int v : {0, 3, 65536}) EXPECT_FALSE(qr::CPUFeatures_IsValid(v)) << v;
}

TEST(QualityReportSchemaTest, EmptySubMessageIsItsTagWithLengthZero) {
    qr::AllReportContent report;
    report.mutable_intserverdelay();
    // 0x3a is 7 * 8 + 2: field 7, length-delimited. The explicit size 2 keeps the zero byte, at
    // which a plain literal would end.
    EXPECT_EQ(report.SerializeAsString(), std::string("\x3a\x00", 2));
    qr::VideoQuality video;
    video.mutable_subvfrenderinteval();  // field 21: two-byte tag
    EXPECT_EQ(video.SerializeAsString(), std::string("\xaa\x01\x00", 3));
}

TEST(QualityReportSchemaTest, ClientAddressesAreWrittenOneTagPerElement) {
    qr::BasicInfo basic;
    basic.add_dwclientip(3);
    basic.add_dwclientip(5);
    // 0x98 0x01 is the varint 152 = 19 * 8 + 0, so field 19 as a varint. A packed field would have
    // one tag and a length instead.
    EXPECT_EQ(basic.SerializeAsString(), std::string("\x98\x01\x03\x98\x01\x05", 6));
}

TEST(QualityReportSchemaTest, TypeNamesCarryThePackage) {
    EXPECT_EQ(qr::AllReportContent().GetTypeName(), "korvane.av.quality.report.AllReportContent");
    EXPECT_EQ(qr::SubVFRenderInteval().GetTypeName(), "korvane.av.quality.report.SubVFRenderInteval");
}

}  // namespace
