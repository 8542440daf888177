/*
 * Pins down the behaviour of the variant value that callers rely on: which accesses insert
 * members, how names are ordered, that copies share nothing, and what a read of the wrong type
 * returns and logs. Values are built through the bracket operator and inspected through GetMember,
 * which works on copies and so does not disturb the object being examined.
 */
#include "cloud/config/av_config_value.h"

#include <gtest/gtest.h>

#include "cloud/cloud_test_util.h"

namespace korvane::av {
namespace {

using Names = std::vector<std::string>;

TEST(ConfigValueTest, BracketInsertsNullMembersAndGetMemberNeverDoes) {
    AVConfigValue object(AVConfigValueType_Object);
    EXPECT_TRUE(object.GetMember("absent").IsNull());
    EXPECT_EQ(object.GetMembers(), Names{});
    // The same lookup through brackets does insert, so the name list changes from empty to one
    // entry.
    EXPECT_TRUE(object["absent"].IsNull());
    EXPECT_EQ(object.GetMembers(), Names{"absent"});
    EXPECT_TRUE(object.IsMember("absent"));

    AVConfigValue null;
    // The result is unused on purpose: the access alone turns the null into an object holding a
    // null x.
    null["x"];
    EXPECT_TRUE(null.IsObject());
    EXPECT_EQ(null.GetMembers(), Names{"x"});

    AVConfigValue array(AVConfigValueType_Object);
    array.SetMember(3, AVConfigValue(7));
    EXPECT_EQ(array.GetMembers(), Names{"index003"});
    EXPECT_EQ(array.GetMember(3).AsInt32(), 7);
    array.RemoveMember(3);
    EXPECT_FALSE(array.IsMember(3));
    // Three digits are a minimum width, so larger positions get longer names. As names sort by
    // bytes, index1000 comes between index100 and index101.
    EXPECT_EQ(AVConfigValue::IndexName(1000), "index1000");
}

TEST(ConfigValueTest, MembersListInByteOrder) {
    AVConfigValue object;
    for (const char* name : {"b", "a", "B"}) object[name] = AVConfigValue(1);
    // B is byte 0x42 and a is 0x61, so capitals come first. The extra parentheses stop the macro
    // from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(object.GetMembers(), (Names{"B", "a", "b"}));
}

TEST(ConfigValueTest, CopiesAreDeepAndTextsStopAtTheirFirstNul) {
    AVConfigValue source;
    source["inner"]["n"] = AVConfigValue(1);
    AVConfigValue copy(source);
    // Changing a nested member of the copy would show up in source if the two shared a member map.
    copy["inner"]["n"] = AVConfigValue(2);
    copy["inner"]["m"] = AVConfigValue(true);
    EXPECT_EQ(source.GetMember("inner").GetMember("n").AsInt32(), 1);
    EXPECT_FALSE(source.GetMember("inner").IsMember("m"));

    AVConfigValue& self = source;
    // An assignment that released its own payload before copying would lose the content here.
    source = self;
    EXPECT_EQ(source.GetMember("inner").GetMember("n").AsInt32(), 1);
    // Assigning a value its own member replaces it with a copy of that member.
    source = source["inner"];
    // The right-hand side lived inside the map being replaced, so it had to be copied before that
    // map was released.
    EXPECT_EQ(source.GetMembers(), (Names{"n"}));

    // The explicit length puts all five bytes into the string; without it the literal would
    // already end at ab.
    const AVConfigValue text(std::string("ab\0cd", 5));
    EXPECT_EQ(text.AsString(), "ab");
    AVConfigValue copied;
    copied = text;
    EXPECT_EQ(copied.AsString(), "ab");

    EXPECT_TRUE(AVConfigValue(static_cast<AVConfigValueType>(7)).IsNull());
    EXPECT_EQ(AVConfigValue(AVConfigValueType_Double).AsDouble(), 0.0);
    EXPECT_TRUE(AVConfigValue::defaultObject.IsObject());
}

TEST(ConfigValueTest, MismatchedReadsLogTheirTypeAndReadNeutralValues) {
    testing::SdkLogCapture log;
    const AVConfigValue text(std::string("5"));
    // The text is not parsed as a number, so "5" reads 0 and not 5.
    EXPECT_EQ(text.AsInt32(), 0);
    EXPECT_NE(log.Text().find("AV_ASSERT_MESSAGE type != AVConfigValueType_Int32"), std::string::npos);

    const AVConfigValue null;
    EXPECT_FALSE(null.AsBoolean());
    EXPECT_EQ(null.AsDouble(), 0.0);
    EXPECT_EQ(AVConfigValue(true).AsInt32(), 1);
    // Asking a null value for a member is what logs the Object message searched for below.
    EXPECT_TRUE(null.GetMember("x").IsNull());
    const std::string lines = log.Text();
    for (const char* message : {"type != AVConfigValueType_Boolean", "type != AVConfigValueType_Double",
                                "type != AVConfigValueType_Object"}) {
        EXPECT_NE(lines.find(message), std::string::npos) << message;
    }

    // A null value takes SetMember (with its message); another kind asked for a member logs and
    // becomes an object.
    AVConfigValue set;
    set.SetMember("k", AVConfigValue(1));
    EXPECT_EQ(set.GetMember("k").AsInt32(), 1);
    // The 3 is discarded when the bracket access turns the number into an object.
    AVConfigValue number(3);
    number["k"] = AVConfigValue(2);
    EXPECT_NE(log.Text().find("operator[] type error"), std::string::npos);
    EXPECT_EQ(number.GetMember("k").AsInt32(), 2);
}

}  // namespace
}  // namespace korvane::av
