/*
 * Sets environment variables, calls the settings functions and compares the parsed result or the
 * default they fall back to. This works within one process because the functions read the
 * environment at each call. The environment is shared by all tests in the process, so the tests
 * unset the variables they changed before they end; a new test has to do the same or its values
 * reach later ones. Most cases pair a valid value with near misses just outside the accepted form
 * or range.
 */
#include "platform/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

namespace {

TEST(SettingsTest, SsoKeyIsSixteenBytesFromHexOrTheDefault) {
    unsetenv("VYX_SSO_KEY");
    EXPECT_EQ(vyx::settings::SsoKey(), "vyx-sso-key-0001");
    // Each byte equals its index, which shows a swapped or skipped pair at once. The last digit is
    // upper case, so both letter cases are covered, and the first byte is zero, so the length
    // check proves that the key is not cut at a terminator.
    setenv("VYX_SSO_KEY", "000102030405060708090a0b0c0d0e0F", 1);
    const std::string key = vyx::settings::SsoKey();
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(key[1], 1);
    EXPECT_EQ(static_cast<unsigned char>(key[15]), 0x0F);
    // The two values fail in different places: the first at the length check, the second, which
    // has the full 32 characters, at its first digit.
    for (const char* bad : {"0001", "zz0102030405060708090a0b0c0d0e0f"}) {
        setenv("VYX_SSO_KEY", bad, 1);
        EXPECT_EQ(vyx::settings::SsoKey(), "vyx-sso-key-0001") << bad;
    }
    unsetenv("VYX_SSO_KEY");
}

TEST(SettingsTest, RawHttpIsOffUnlessSetToOne) {
    unsetenv("VYX_ALLOW_RAW_HTTP");
    EXPECT_FALSE(vyx::settings::AllowRawHttp());
    setenv("VYX_ALLOW_RAW_HTTP", "1", 1);
    EXPECT_TRUE(vyx::settings::AllowRawHttp());
    unsetenv("VYX_ALLOW_RAW_HTTP");
    // The authority file has no built-in default, so unset gives an empty text.
    unsetenv("VYX_CA_FILE");
    EXPECT_EQ(vyx::settings::CaFile(), "");
}

TEST(SettingsTest, RoomAdministrationIsClosedByDefault) {
    // Cleared first, so that values inherited from the shell running the tests cannot decide the
    // result.
    for (const char* name : {"VYX_ROOM_ADMIN", "VYX_ROOM_ADMIN_SENDERS", "VYX_ROOM_ADMIN_OPEN"}) unsetenv(name);
    EXPECT_FALSE(vyx::settings::RoomAdmin());
    EXPECT_TRUE(vyx::settings::RoomAdminSenders().empty());
    EXPECT_FALSE(vyx::settings::RoomAdminOpen());
    setenv("VYX_ROOM_ADMIN", "1", 1);
    // "yes" must not count as on: the switch compares with the exact text "1", so a loosely
    // written value leaves it closed.
    setenv("VYX_ROOM_ADMIN_OPEN", "yes", 1);
    // The list has a leading blank, a blank entry and a trailing comma. It splits into " 1001", "
    // ", "1002" and "", of which two survive trimming.
    setenv("VYX_ROOM_ADMIN_SENDERS", " 1001, ,1002,", 1);
    EXPECT_TRUE(vyx::settings::RoomAdmin());
    EXPECT_FALSE(vyx::settings::RoomAdminOpen()) << "only \"1\" opens execution";
    EXPECT_EQ(vyx::settings::RoomAdminSenders(), (std::vector<std::string>{"1001", "1002"}));
    for (const char* name : {"VYX_ROOM_ADMIN", "VYX_ROOM_ADMIN_SENDERS", "VYX_ROOM_ADMIN_OPEN"}) unsetenv(name);
}

TEST(SettingsTest, StreamIdSendersAreRefusedUnlessSetToOne) {
    unsetenv("VYX_ACCEPT_STREAM_ID_SENDERS");
    EXPECT_FALSE(vyx::settings::AcceptStreamIdSenders());
    // Any text but "1" keeps the switch off, even one that reads like consent.
    setenv("VYX_ACCEPT_STREAM_ID_SENDERS", "yes", 1);
    EXPECT_FALSE(vyx::settings::AcceptStreamIdSenders());
    setenv("VYX_ACCEPT_STREAM_ID_SENDERS", "1", 1);
    EXPECT_TRUE(vyx::settings::AcceptStreamIdSenders());
    unsetenv("VYX_ACCEPT_STREAM_ID_SENDERS");
}

TEST(SettingsTest, ConfigurationServiceDefaultsToTheLocalBackend) {
    unsetenv("VYX_ANYCAST_IP");
    unsetenv("VYX_CONF_HOST");
    EXPECT_EQ(vyx::settings::AnycastIp(), "127.0.0.1");
    EXPECT_EQ(vyx::settings::ConfHost(), "conf.vyx.localhost");
    // The port stays part of the text: the function returns the value as it is and does not split
    // or check it.
    setenv("VYX_CONF_HOST", "localhost:8443", 1);
    EXPECT_EQ(vyx::settings::ConfHost(), "localhost:8443");
    unsetenv("VYX_CONF_HOST");
}

}  // namespace

namespace {

TEST(SettingsTest, AppKeyIsSixteenCharactersOrTheDefault) {
    unsetenv("VYX_APP_KEY");
    EXPECT_EQ(vyx::settings::AppKey(), "vyx-demo-app-key");
    setenv("VYX_APP_KEY", "0123456789abcdef", 1);
    EXPECT_EQ(vyx::settings::AppKey(), "0123456789abcdef");
    // A key of the wrong length is replaced as a whole, neither padded nor cut to 16 characters.
    setenv("VYX_APP_KEY", "short", 1);
    EXPECT_EQ(vyx::settings::AppKey(), "vyx-demo-app-key");
    unsetenv("VYX_APP_KEY");
}

TEST(SettingsTest, LogSignKeyIsThirtyTwoLettersAndDigitsOrTheDefault) {
    unsetenv("VYX_LOG_SIGN_KEY");
    // The default is read from the function rather than repeated here, so the test holds it only
    // to its length and to being the value that bad keys give.
    const std::string fallback = vyx::settings::LogSignKey();
    EXPECT_EQ(fallback.size(), 32u);
    setenv("VYX_LOG_SIGN_KEY", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 1);
    EXPECT_EQ(vyx::settings::LogSignKey(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    // One value is too short, one has 32 characters but ends in a dash, and one is a single
    // character too long, so the length and the character check are each tested alone.
    for (const char* bad :
         {"short", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234-", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}) {
        setenv("VYX_LOG_SIGN_KEY", bad, 1);
        EXPECT_EQ(vyx::settings::LogSignKey(), fallback) << bad;
    }
    unsetenv("VYX_LOG_SIGN_KEY");
}

TEST(SettingsTest, LogUploadHostsAreACommaList) {
    unsetenv("VYX_LOG_UPLOAD_HOSTS");
    EXPECT_EQ(vyx::settings::LogUploadHosts(), std::vector<std::string>{"store.vyx.localhost"});
    // Blanks around an entry go, the empty entries between and after the commas are dropped, and
    // the port of the second host is kept.
    setenv("VYX_LOG_UPLOAD_HOSTS", " a.test ,,127.0.0.1:8443,", 1);
    EXPECT_EQ(vyx::settings::LogUploadHosts(), (std::vector<std::string>{"a.test", "127.0.0.1:8443"}));
    unsetenv("VYX_LOG_UPLOAD_HOSTS");
}

}  // namespace

namespace {

TEST(SettingsTest, AudioBackendIsPulseVirtualOrLeftToTheLayer) {
    // A null value stands for an unset variable, which the loop has to tell apart from an empty
    // one. Both give an empty result, as does "alsa", a name that is not accepted.
    const struct {
        const char* value;
        const char* expected;
    } rows[] = {{nullptr, ""}, {"pulse", "pulse"}, {"virtual", "virtual"}, {"alsa", ""}, {"", ""}};
    for (const auto& row : rows) {
        if (row.value)
            setenv("VYX_AUDIO_BACKEND", row.value, 1);
        else
            unsetenv("VYX_AUDIO_BACKEND");
        EXPECT_EQ(vyx::settings::AudioBackend(), row.expected) << (row.value ? row.value : "(unset)");
    }
    unsetenv("VYX_AUDIO_BACKEND");
}

TEST(SettingsTest, VirtualEchoIsADelayAndAGainOrNone) {
    // The rows cover both ends of each range (10 and 1000 ms, -60 and 0 dB), values one step
    // outside, a missing half, trailing units and "nan". A refused row expects zero for both
    // fields, because a bad gain discards a good delay too.
    const struct {
        const char* value;
        int delayMs;
        double gainDb;
    } rows[] = {{nullptr, 0, 0},      {"60,-6", 60, -6},   {"10,0", 10, 0},    {"1000,-60", 1000, -60},
                {"25,-3.5", 25, -3.5}, {"9,-6", 0, 0},      {"1001,-6", 0, 0},  {"60,3", 0, 0},
                {"60,-61", 0, 0},      {"60", 0, 0},        {"60,", 0, 0},      {",-6", 0, 0},
                {"60ms,-6", 0, 0},     {"60,-6dB", 0, 0},   {"60,nan", 0, 0}};
    for (const auto& row : rows) {
        if (row.value)
            setenv("VYX_VIRTUAL_ECHO", row.value, 1);
        else
            unsetenv("VYX_VIRTUAL_ECHO");
        const vyx::settings::EchoPathSetting echo = vyx::settings::VirtualEcho();
        EXPECT_EQ(echo.delayMs, row.delayMs) << (row.value ? row.value : "(unset)");
        // Comparing doubles exactly is fine here, because the gains used, -3.5 included, have
        // exact binary forms.
        EXPECT_EQ(echo.gainDb, row.gainDb) << (row.value ? row.value : "(unset)");
    }
    unsetenv("VYX_VIRTUAL_ECHO");
}

}  // namespace

namespace {

TEST(SettingsTest, VoiceMessageHostsDefaultToTheLocalBackend) {
    unsetenv("VYX_PTT_HOST");
    unsetenv("VYX_PTT_SPEECH_HOST");
    EXPECT_EQ(vyx::settings::PttHost(), "ptt.vyx.localhost");
    EXPECT_EQ(vyx::settings::PttSpeechHost(), "asr.vyx.localhost");
    setenv("VYX_PTT_HOST", "localhost:9443", 1);
    setenv("VYX_PTT_SPEECH_HOST", "localhost:9444", 1);
    EXPECT_EQ(vyx::settings::PttHost(), "localhost:9443");
    EXPECT_EQ(vyx::settings::PttSpeechHost(), "localhost:9444");
    unsetenv("VYX_PTT_HOST");
    unsetenv("VYX_PTT_SPEECH_HOST");
}

TEST(SettingsTest, EndpointHostsAreNamedEntriesAndNoneIsBuiltIn) {
    unsetenv("VYX_ENDPOINT_HOSTS");
    EXPECT_EQ(vyx::settings::EndpointHost("SG"), "");
    // One list covers a plain host, a host with a port, a name with an empty host and an entry
    // without '='.
    setenv("VYX_ENDPOINT_HOSTS", "SG=sg.example,SG_LOG=log.example:8443,US_ZH=,bad", 1);
    EXPECT_EQ(vyx::settings::EndpointHost("SG"), "sg.example");
    EXPECT_EQ(vyx::settings::EndpointHost("SG_LOG"), "log.example:8443");
    // A name listed with an empty host looks the same to the caller as a name that is not listed.
    EXPECT_EQ(vyx::settings::EndpointHost("US_ZH"), "");
    // "S" is the start of two listed names but equal to neither, so a prefix match would fail
    // here.
    EXPECT_EQ(vyx::settings::EndpointHost("S"), "");
    EXPECT_EQ(vyx::settings::EndpointHost("bad"), "");
    unsetenv("VYX_ENDPOINT_HOSTS");
}

TEST(SettingsTest, StopExitWaitIsMillisecondsWithADefault) {
    unsetenv("VYX_STOP_EXIT_WAIT_MS");
    EXPECT_EQ(vyx::settings::StopExitWaitMs(), 10000u);
    setenv("VYX_STOP_EXIT_WAIT_MS", "250", 1);
    EXPECT_EQ(vyx::settings::StopExitWaitMs(), 250u);
    // Respectively no digits, trailing text, a negative number and a value above the limit of
    // 600000. strtoul turns "-5" into a huge unsigned number, which the same limit then refuses.
    for (const char* bad : {"x", "12ms", "-5", "9999999"}) {
        setenv("VYX_STOP_EXIT_WAIT_MS", bad, 1);
        EXPECT_EQ(vyx::settings::StopExitWaitMs(), 10000u) << bad;
    }
    unsetenv("VYX_STOP_EXIT_WAIT_MS");
}

TEST(SettingsTest, HttpAnswerCapIsBytesWithASixteenMebibyteDefault) {
    unsetenv("VYX_HTTP_MAX_ANSWER");
    EXPECT_EQ(vyx::settings::HttpMaxAnswerBytes(), 16u << 20);
    setenv("VYX_HTTP_MAX_ANSWER", "4096", 1);
    EXPECT_EQ(vyx::settings::HttpMaxAnswerBytes(), 4096u);
    // The last two values are one below the minimum of 1024 and one above the maximum of
    // 4294967295. "4k" shows that size suffixes are not understood: it is refused, not read as 4
    // or 4096.
    for (const char* bad : {"x", "4k", "-4096", "1023", "4294967296"}) {
        setenv("VYX_HTTP_MAX_ANSWER", bad, 1);
        EXPECT_EQ(vyx::settings::HttpMaxAnswerBytes(), 16u << 20) << bad;
    }
    unsetenv("VYX_HTTP_MAX_ANSWER");
}

}  // namespace

// Scheme and port are checked together but fall back separately. "WS" is refused because the
// comparison is case-sensitive, and 0 and 65536 lie just outside the valid ports.
TEST(SettingsTest, SpeechServiceIsTlsOnPort8089UnlessSetOtherwise) {
    struct Case {
        const char* scheme;
        const char* port;
        const char* wantScheme;
        uint16_t wantPort;
    };
    for (const Case& c : {Case{nullptr, nullptr, "wss", 8089}, Case{"ws", "9000", "ws", 9000},
                          Case{"WS", "0", "wss", 8089}, Case{"tcp", "65536", "wss", 8089},
                          Case{"wss", "80x", "wss", 8089}}) {
        if (c.scheme) setenv("VYX_ASR_SCHEME", c.scheme, 1);
        if (c.port) setenv("VYX_ASR_PORT", c.port, 1);
        EXPECT_EQ(vyx::settings::AsrScheme(), c.wantScheme) << (c.scheme ? c.scheme : "unset");
        EXPECT_EQ(vyx::settings::AsrPort(), c.wantPort) << (c.port ? c.port : "unset");
        // Cleared in each round because a null field in a row sets nothing, and would otherwise
        // see the value of the row before.
        unsetenv("VYX_ASR_SCHEME");
        unsetenv("VYX_ASR_PORT");
    }
}

TEST(SettingsTest, TicketValidityIsDecimalOrTheDefault) {
    unsetenv("VYX_TICKET_EXPIRY");
    unsetenv("VYX_TICKET_AUTH_BITS");
    unsetenv("VYX_TICKET_LIFETIME_S");
    // By default a ticket is good for six hours from when it is made.
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_EQ(vyx::settings::TicketLifetimeS(), 21600u);
    EXPECT_GE(vyx::settings::TicketExpiry(), now + 21600);
    EXPECT_LE(vyx::settings::TicketExpiry(), now + 21602);
    EXPECT_EQ(vyx::settings::TicketAuthBits(), 0xFFFFFFFFu);
    // The accepted range includes both ends, 60 and 604800; one second beyond either gives the
    // default, not the nearest limit.
    for (const auto& [text, lifetime] : std::vector<std::pair<const char*, uint32_t>>{{"3600", 3600},
                                                                                      {"60", 60},
                                                                                      {"604800", 604800},
                                                                                      {"59", 21600},
                                                                                      {"604801", 21600},
                                                                                      {"1h", 21600}}) {
        setenv("VYX_TICKET_LIFETIME_S", text, 1);
        EXPECT_EQ(vyx::settings::TicketLifetimeS(), lifetime) << text;
    }
    setenv("VYX_TICKET_LIFETIME_S", "3600", 1);
    // Shows that the configured lifetime reaches the expiry: with the default of 21600 the result
    // would be 18000 seconds too late.
    EXPECT_LE(vyx::settings::TicketExpiry(), static_cast<uint32_t>(std::time(nullptr)) + 3600);
    unsetenv("VYX_TICKET_LIFETIME_S");
    setenv("VYX_TICKET_EXPIRY", "1800000000", 1);
    setenv("VYX_TICKET_AUTH_BITS", "5", 1);
    // A fixed expiry is returned as given, with no lifetime added to it.
    EXPECT_EQ(vyx::settings::TicketExpiry(), 1800000000u);
    EXPECT_EQ(vyx::settings::TicketAuthBits(), 5u);
    // "4294967296" has ten digits and passes the length check, so only the range check stops it.
    // "-1" and " 5" fail because the parser takes digits alone, with no sign or leading blank.
    for (const char* bad : {"4294967296", "-1", "12a", " 5"}) {
        setenv("VYX_TICKET_AUTH_BITS", bad, 1);
        EXPECT_EQ(vyx::settings::TicketAuthBits(), 0xFFFFFFFFu) << bad;
    }
    unsetenv("VYX_TICKET_EXPIRY");
    unsetenv("VYX_TICKET_AUTH_BITS");
}
