/*
 * Checks the code translations and the file id check through tables of inputs and expected
 * answers. The first two tests depend on their arguments alone, while the last sets the storage
 * host list in the environment and removes it at its end. A failing row prints its code or id, and
 * the remaining rows still run.
 */
#include "api/ptt_code_translation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace korvane::av {
namespace {

TEST(PttCodeTranslationTest, EachKindMapsTheServiceAndManagerCodes) {
    struct Case {
        int code;
        int upload, download, speech, streaming;
    };
    // Columns follow the field order: code, upload, download, speech, streaming. A code kept by
    // one kind falls to the fallback of the others, as 8196 stays for upload but gives 12294,
    // 32769 and 32775.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {10002, 7012, 7012, 7012, 7012},
        {10011, 7012, 7012, 7012, 7012},
        {10003, 8194, 12290, 32776, 32776},
        {10004, 8197, 12294, 32769, 32777},
        {10009, 8197, 12294, 32769, 32777},
        {20003, 7005, 7005, 7005, 7005},
        {20005, 1004, 1004, 1004, 1004},
        {-1, 8197, 12294, 32769, 32785},
        {8196, 8196, 12294, 32769, 32775},
        {12293, 8197, 12293, 32769, 32775},
        {12297, 8197, 12297, 32769, 32775},
        {32784, 8197, 12294, 32784, 32784},
        {4099, 8197, 12294, 32769, 4099},
        {50012, 8197, 12294, 32769, 50012},
        {777, 8197, 12294, 32769, 32775},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranslateUploadCode(c.code), c.upload) << c.code;
        // The https id lets storage codes stand; with another id the 12294 rows would give 1004.
        EXPECT_EQ(TranslateDownloadCode(c.code, "https://store.vyx.localhost/x"), c.download) << c.code;
        EXPECT_EQ(TranslateSpeechCode(c.code), c.speech) << c.code;
        EXPECT_EQ(TranslateStreamingCode(c.code), c.streaming) << c.code;
    }
}

TEST(PttCodeTranslationTest, StorageFailuresStandOnlyForStorageAddresses) {
    struct Case {
        int code;
        const char* fileId;
        int result;
    };
    // "https:" alone is enough, since only the prefix is compared. 12290 keeps its value with
    // "store/x" because it is returned before the id is examined.
    const Case cases[] = {
        {12294, "HTTPS://store/x", 12294}, {12291, "hTtP://store/x", 12291}, {777, "https:", 12294},
        {12295, "store/x", 1004},          {12294, "ftp://store/x", 1004},   {12290, "store/x", 12290},
    };
    for (const Case& c : cases) EXPECT_EQ(TranslateDownloadCode(c.code, c.fileId), c.result) << c.fileId;
}

TEST(PttCodeTranslationTest, OnlyHttpsIdsOnTheConfiguredStorageHostsAreTrusted) {
    // One entry has no port and the other has one, to cover both ways of matching. The space after
    // the comma must not become part of the second entry, or the row with port 8443 would fail.
    setenv("VYX_PTT_STORAGE_HOSTS", "store.test, 127.0.0.1:8443", 1);
    struct Case {
        const char* fileId;
        bool trusted;
    };
    const Case cases[] = {
        {"https://store.test/store/a.silk", true},
        {"HTTPS://STORE.TEST:9/a", true},
        {"https://127.0.0.1:8443/store/a", true},
        {"https://127.0.0.1:8444/store/a", false},
        {"http://store.test/a", false},
        {"https://store.test.evil/a", false},
        {"https://user@store.test/a", false},
        {"https://evil/store.test/a", false},
        {"https:///a", false},
        {"store.test/a", false},
        {"/store/a.silk", true},
        {"//evil/store/a.silk", false},
        {"/store/../etc/passwd", false},
        {"/", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsTrustedStorageId(c.fileId), c.trusted) << c.fileId;
    // The voice service's own host is trusted too.
    EXPECT_TRUE(IsTrustedStorageId("https://127.0.0.1:8444/store/a", "127.0.0.1:8444"));
    // The service's host carries a port here, so it is held to that port like a configured entry.
    EXPECT_FALSE(IsTrustedStorageId("https://127.0.0.1:8445/store/a", "127.0.0.1:8444"));
    // Reached even after a failed row, because EXPECT checks do not end the test; the list would
    // otherwise stay set for later tests in the process.
    unsetenv("VYX_PTT_STORAGE_HOSTS");
}

}  // namespace
}  // namespace korvane::av
