/*
 * Checks the exact bytes of a multipart body built from two parameters and a file, and the form of
 * the boundary made when the caller gives none.
 */
#include "platform/http/http_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HttpFormTest, PartsFollowOneAnotherWithoutAClosingBoundary) {
    vyx::http::HttpForm form("BOUND");
    form.AddParam("op", "upload");
    form.AddParam("sha", "ab");
    // The zero byte shows that file content is carried by length, so the expected text also states
    // its length, 3.
    const uint8_t file[] = {'x', 0, 'z'};
    form.AddFile(file, "filecontent", "name.bin");
    const std::string expected =
        "--BOUND\r\nContent-Disposition: form-data; name=\"op\"\r\n\r\nupload"
        "\r\n--BOUND\r\nContent-Disposition: form-data; name=\"sha\"\r\n\r\nab"
        "\r\n--BOUND\r\nContent-Disposition: form-data; name=\"filecontent\"; filename=\"name.bin\"\r\n"
        "Content-Type:\r\n\r\n" +
        std::string("x\0z", 3);
    EXPECT_EQ(std::string(form.Body().begin(), form.Body().end()), expected);
    EXPECT_EQ(form.ContentType(), "multipart/form-data;  boundary=BOUND");
}

TEST(HttpFormTest, RandomBoundaryIsDashesAndSixteenHexDigits) {
    vyx::http::HttpForm a;
    vyx::http::HttpForm b;
    // Asserted first because a boundary under 25 characters would leave the digit search from
    // index 24 nothing to reject; 24 + 16 gives 40.
    ASSERT_EQ(a.Boundary().size(), 40u);
    EXPECT_EQ(a.Boundary().substr(0, 24), std::string(24, '-'));
    EXPECT_EQ(a.Boundary().find_first_not_of("0123456789ABCDEF", 24), std::string::npos) << a.Boundary();
    EXPECT_NE(a.Boundary(), b.Boundary());
    EXPECT_TRUE(a.Body().empty());
}

}  // namespace
