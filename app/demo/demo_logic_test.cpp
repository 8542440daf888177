/*
 * Tests the demo's logic without its windows: the main logic, the voice-message logic, the
 * settings and the event dispatch. The logic objects run on the real SDK through WatchedSdk, which
 * notes chosen calls before passing them on. Tests press buttons by calling the logic's methods,
 * feed in SDK events by calling OnEvent with hand-made JSON, and then compare the visible state,
 * the log lines and the noted calls. The two fixtures build a new SDK and logic object for each
 * test, while the DispatchCenter instance, the poll helper's pause state and the effect count
 * reach beyond one logic object.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/demo/demo_main_logic.h"
#include "app/demo/demo_settings.h"
#include "app/demo/dispatch_center.h"
#include "app/demo/engine_poll_helper.h"
#include "app/demo/ptt_view_logic.h"
#include "platform/userdefaults/user_defaults.h"
#include "runtime/sdk/sdk_test_util.h"
#include "testing/own_data_dir.h"

namespace vyx::demo {
namespace {

// Registered during static initialisation, because googletest wants its environments before the
// tests start. It takes ownership of the object, so g_env must not be deleted; the variable only
// gives the call a place to run.
const auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new korvane::av::testing::SdkDataDirEnvironment);

// The real SDK, with the calls whose arguments (or absence) a test looks at recorded on the way.
class WatchedSdk : public DemoSdk {
public:
    std::vector<uint8_t> GenAuthBuffer(uint32_t appId, const std::string& roomId, const std::string& openId,
                                       const std::string& key) override {
        // As in the other overrides, the note is taken before the real call, so a call that the
        // SDK refuses is counted too.
        appIds.push_back(appId);
        return DemoSdk::GenAuthBuffer(appId, roomId, openId, key);
    }
    long SwitchRoom(const std::string& roomId, const std::vector<uint8_t>& ticket) override {
        switchedTo.push_back(roomId);
        return DemoSdk::SwitchRoom(roomId, ticket);
    }
    long SpeechToText(const std::string& fileId) override {
        speechToText.push_back(fileId);
        return DemoSdk::SpeechToText(fileId);
    }
    long ApplyPTTAuthbuffer(const std::vector<uint8_t>& ticket) override {
        pttTickets.push_back(ticket);
        return DemoSdk::ApplyPTTAuthbuffer(ticket);
    }
    long PlayRecordedFile(const std::string& path, int voiceType) override {
        voiceTypes.push_back(voiceType);
        return DemoSdk::PlayRecordedFile(path, voiceType);
    }
    long GetVoiceFileDuration(const std::string& path) override {
        durationsAsked.push_back(path);
        return DemoSdk::GetVoiceFileDuration(path);
    }
    std::vector<std::string> durationsAsked;
    long Pause() override {
        ++pauses;
        return DemoSdk::Pause();
    }
    long Resume() override {
        ++resumes;
        return DemoSdk::Resume();
    }
    int pauses = 0, resumes = 0;
    std::vector<uint32_t> appIds;
    std::vector<std::string> switchedTo, speechToText;
    std::vector<int> voiceTypes;
    std::vector<std::vector<uint8_t>> pttTickets;
};

// Declares sdk before main, because main is built on a reference to it and must be destroyed
// first.
class DemoLogicTest : public ::testing::Test {
protected:
    // A started context is stopped before the process ends.
    void TearDown() override {
        sdk.Uninit();
        // The shared center outlives this fixture, so a pointer to main left in it would dangle in
        // the next test. It is removed before the polls below, so main gets nothing more through
        // the center while the SDK winds down.
        DispatchCenter::getInstance().removeDelegate(&main);
        // Let the stop's report requests finish (they fail fast: no backend here).
        for (int i = 0; i < 30; ++i) {
            // Thirty rounds of 10 ms give the requests about 0.3 s.
            sdk.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    WatchedSdk sdk;
    DemoMainLogic main{sdk, "3333553243", "0123456789abcdef"};
};

// The next room is the field's number plus one. Text that is no number counts as 0, so "room" and
// the empty field both lead to "1"; negative numbers count up too, and the step past 2147483647
// must not wrap to a negative room.
TEST_F(DemoLogicTest, SwitchRoomAddCountsUpFromTheRoomIdNumber) {
    const struct {
        std::string field, next;
    } cases[] = {{"41", "42"}, {"room", "1"}, {"", "1"}, {"-5", "-4"}, {"2147483647", "2147483648"}};
    for (const auto& c : cases) {
        main.state().roomIdText = c.field;
        main.switchRoomAdd();
        EXPECT_EQ(main.state().roomIdText, c.next) << c.field;
        // The room asked of the SDK must be the one shown in the field. The call is noted whatever
        // the SDK answers, so no room has to be entered first.
        EXPECT_EQ(sdk.switchedTo.back(), c.next) << c.field;
    }
}

// The log holds up to 100 lines. The next one empties it and then stands alone, so the older lines
// go all at once and not one by one.
TEST_F(DemoLogicTest, TheHundredAndFirstLineClearsTheLog) {
    for (int i = 1; i <= 100; ++i) main.logV("line " + std::to_string(i));
    EXPECT_EQ(main.state().logView.rfind("line 1\n", 0), 0u);
    EXPECT_NE(main.state().logView.find("line 100\n"), std::string::npos);
    main.logV("line 101");
    EXPECT_EQ(main.state().logView, "line 101\n");
}

// The default id 3333553243 is above 2147483647, so reading it as a signed 32-bit number would
// spoil it on the way into the ticket.
TEST_F(DemoLogicTest, TheApplicationIdIsReadUnsigned) {
    main.viewDidLoad("/tmp");
    EXPECT_EQ(main.state().appIdText, "3333553243");
    main.InitVYX();
    main.EnterRoom();
    ASSERT_FALSE(sdk.appIds.empty());
    EXPECT_EQ(sdk.appIds.back(), 3333553243u);
    const struct {
        std::string text;
        uint32_t number;
    } cases[] = {{"4294967295", 4294967295u}, {"4294967296", 4294967295u}, {"12ab", 12u}, {"x", 0u}};
    // Too large a number stops at the 32-bit maximum and does not wrap to 0; leading digits count
    // up to the first other character, and text without any gives 0.
    for (const auto& c : cases) EXPECT_EQ(DemoMainLogic::AppIdNumber(c.text), c.number) << c.text;
    // The user id is the random 1..10000 of the start-up.
    const int user = std::stoi(main.state().userIdText);
    EXPECT_GE(user, 1);
    EXPECT_LE(user, 10000);
}

// Without a room the device call is refused, yet EnableSpeaker keeps the wish. Event 2 then sets
// the buttons: play and receive come on from the wish, while capture and send, switched on by hand
// here, go off.
TEST_F(DemoLogicTest, SpeakerWishBeforeARoomShowsAfterTheExit) {
    ASSERT_EQ(sdk.EnableAudioPlayDevice(true), vyx::kErrRoomNotExist);
    main.EnableSpeaker(true);
    EXPECT_TRUE(main.speakerWish());
    main.state().captureButton = main.state().sendButton = true;
    main.OnEvent(2, Json::Value(Json::objectValue));
    EXPECT_TRUE(main.state().playButton);
    EXPECT_TRUE(main.state().recvButton);
    EXPECT_FALSE(main.state().captureButton);
    EXPECT_FALSE(main.state().sendButton);
}

// Auto-pause follows the whole application: focus moving to another of its windows (the voice-message
// window, whose recording a pause would cancel) reports it still active and pauses nothing.
TEST_F(DemoLogicTest, AutoPauseFollowsTheApplicationNotOneWindow) {
    main.state().autoPauseSwitch = true;
    // The logic starts out as active, so this reports no change and must neither pause nor resume.
    main.OnApplicationFocus(true);
    EXPECT_EQ(sdk.pauses + sdk.resumes, 0) << "already active";
    main.OnApplicationFocus(false);
    EXPECT_EQ(sdk.pauses, 1);
    EXPECT_TRUE(EnginePollHelper::IsPaused());
    main.OnApplicationFocus(false);
    EXPECT_EQ(sdk.pauses, 1) << "still inactive";
    main.OnApplicationFocus(true);
    EXPECT_EQ(sdk.resumes, 1);
    EXPECT_FALSE(EnginePollHelper::IsPaused());

    // With the switch off, a full round of losing and regaining focus leaves both counts as they
    // were.
    main.state().autoPauseSwitch = false;
    main.OnApplicationFocus(false);
    main.OnApplicationFocus(true);
    EXPECT_EQ(sdk.pauses, 1);
    EXPECT_EQ(sdk.resumes, 1);
}

TEST_F(DemoLogicTest, VoiceMessagesBeforeInitialisingOpenNoWindow) {
    // No open id yet: the ticket is empty, and the voice-message object refuses it.
    main.viewDidLoad("/tmp");
    EXPECT_FALSE(main.pttBtnClick());
    ASSERT_EQ(sdk.pttTickets.size(), 1u);
    EXPECT_TRUE(sdk.pttTickets[0].empty());
    // No ticket was even asked for: without an open id the logic passes on an empty one and skips
    // GenAuthBuffer.
    EXPECT_TRUE(sdk.appIds.empty());
    // After initialising, the ticket is built (without a room id).
    main.InitVYX();
    main.pttBtnClick();
    ASSERT_EQ(sdk.pttTickets.size(), 2u);
    EXPECT_FALSE(sdk.pttTickets[1].empty());
    // Shows that an empty ticket is what gets refused, which explains why the first click returned
    // false.
    EXPECT_EQ(sdk.ApplyPTTAuthbuffer({}), vyx::kErrInvalidArgument);
}

// The list shows the other members: the room's events and volume reports name this user too.
TEST_F(DemoLogicTest, MemberListFollowsJoinsVolumesAndTheExit) {
    // Set before InitVYX, so that 1009 is this user in the events below and has to be kept out of
    // the list.
    main.state().userIdText = "1009";
    main.InitVYX();
    Json::Value joined(Json::objectValue);
    joined["event_id"] = 1;
    joined["user_list"].append("1001");
    joined["user_list"].append("1009");
    joined["user_list"].append("1002");
    // Event 4 carries joins when event_id is 1 and departures when it is 2. Members who join start
    // at volume 0.
    main.OnEvent(4, joined);
    EXPECT_EQ(main.state().members, (std::map<std::string, int>{{"1001", 0}, {"1002", 0}}));
    Json::Value volumes(Json::objectValue);
    volumes["1002"] = 57;
    volumes["1003"] = 3;
    volumes["1009"] = 40;
    // A report changes only those it names: 1002 goes to 57, 1001 stays at 0, and 1003 is added
    // although no join came for it.
    main.OnEvent(1020, volumes);
    EXPECT_EQ(main.state().members, (std::map<std::string, int>{{"1001", 0}, {"1002", 57}, {"1003", 3}}));
    main.OnEvent(1020, Json::Value(Json::objectValue));  // an empty report removes nobody
    EXPECT_EQ(main.state().members.size(), 3u);
    Json::Value left(Json::objectValue);
    left["event_id"] = 2;
    left["user_list"].append("1003");
    main.OnEvent(4, left);
    EXPECT_EQ(main.state().members, (std::map<std::string, int>{{"1001", 0}, {"1002", 57}}));
    main.OnEvent(3, Json::Value(Json::objectValue));
    EXPECT_TRUE(main.state().members.empty());
    // The log keeps the event as it came, so 1009 is still in it though the list leaves it out.
    // The keys are in order because a JsonCpp object sorts them.
    EXPECT_NE(main.state().logView.find("event:1020 msg:{\"1002\":57,\"1003\":3,\"1009\":40}"),
              std::string::npos);
}

class PttLogicTest : public ::testing::Test {
protected:
    PttLogicTest() {
        // Catches the lines that the logic reports, so tests can check their number and order.
        ptt.systemLog = [this](const std::string& line) { log.push_back(line); };
    }
    WatchedSdk sdk;
    PttViewLogic ptt{sdk, vyx::testing::OwnTestFolder()};
    std::vector<std::string> log;
};

// Button 5 takes the file id from downloadContentLabel. While that label has none, the SDK is not
// called and only the status tells the user why.
TEST_F(PttLogicTest, ToTextNeedsAFileIdFirst) {
    ptt.contentBtnClick(5);
    EXPECT_TRUE(sdk.speechToText.empty());
    EXPECT_EQ(ptt.currentStatus, "Upload and download first before converting to text");
    ptt.downloadContentLabel.Set("file-7");
    ptt.contentBtnClick(5);
    EXPECT_EQ(sdk.speechToText, std::vector<std::string>{"file-7"});
}

// Button 8 steps through voice types 0 to 12, moving on before it plays, so the first click gives
// 1. The first object's seven clicks end at 7; the second goes on with 8 to 12, wraps to 0 and
// ends at 2, which shows that the count is not kept in the PttViewLogic.
TEST_F(PttLogicTest, EffectButtonCyclesTheVoiceTypesAcrossWindows) {
    for (int i = 0; i < 7; ++i) ptt.contentBtnClick(8);
    PttViewLogic second(sdk, vyx::testing::OwnTestFolder());
    second.systemLog = [](const std::string&) {};
    for (int i = 0; i < 8; ++i) second.contentBtnClick(8);
    EXPECT_EQ(sdk.voiceTypes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 1, 2}));
}

// A result other than 0 gives two lines in this order: the general one with event type and code,
// then the one for this event, which stays as the status. With no file_id in the event, the label
// keeps "Empty".
TEST_F(PttLogicTest, FailedUploadShowsTheFailureThenUploadFailed) {
    Json::Value failed(Json::objectValue);
    failed["result"] = 4101;
    failed["file_path"] = "/x.ptt";
    ptt.OnEvent(5002, failed);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Operation failed:eventType 5002 error code ,4101");
    EXPECT_EQ(log[1], "Upload failed");
    EXPECT_EQ(ptt.statusText(), "Current status: Upload failed");
    EXPECT_EQ(ptt.downloadContentLabel.value, "Empty");
}

TEST_F(PttLogicTest, EventsWithoutResult) {
    // Member, volume and quality events never show a failure; event 8 is ignored; any other shows one.
    for (int type : {4, 7, 1020, 1022, 8}) ptt.OnEvent(type, Json::Value(Json::objectValue));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ptt.currentStatus, "");
    ptt.OnEvent(5005, Json::Value(Json::objectValue));
    // A missing result counts as a failure here and is printed as "null"; just one line is logged.
    EXPECT_EQ(log, std::vector<std::string>{"Operation failed:eventType 5005 error code ,null"});
}

TEST_F(PttLogicTest, EventsFillTheLabelsAndEmptyTextsKeepThem) {
    Json::Value recorded(Json::objectValue);
    recorded["result"] = 0;
    recorded["file_path"] = "/r.ptt";
    ptt.OnEvent(5001, recorded);
    // The recording's duration is shown at once: the field no longer reads "Empty".
    EXPECT_EQ(sdk.durationsAsked, std::vector<std::string>{"/r.ptt"});
    // Only the start of the text is checked, as the duration itself does not matter here.
    EXPECT_EQ(ptt.downloadedDurationContentLabel.value.rfind("File duration:", 0), 0u)
        << ptt.downloadedDurationContentLabel.value;
    Json::Value streaming(Json::objectValue);
    streaming["result"] = 0;
    streaming["file_id"] = "id-1";
    // The empty path must not wipe out "/r.ptt" from the recording, while the file id and the text
    // in the same event are taken over.
    streaming["file_path"] = "";
    streaming["text"] = "hello";
    ptt.OnEvent(5007, streaming);
    EXPECT_EQ(ptt.localContentLabel.value, "/r.ptt");
    EXPECT_EQ(ptt.downloadContentLabel.value, "id-1");
    EXPECT_EQ(ptt.voiceTextContentLabel.value, "hello");
    EXPECT_EQ(ptt.currentStatus, "Streaming is running");
    ptt.clearBtnClick();
    for (const auto* label : {&ptt.localContentLabel, &ptt.downloadContentLabel, &ptt.voiceTextContentLabel})
        EXPECT_EQ(label->value, "Empty");
    EXPECT_EQ(ptt.levelLabel, "level/volume rec:0,0 play:0,0");
    EXPECT_EQ(ptt.downloadPath, "");
}

TEST(DemoSettingsTest, TheSettingsFileWinsOverTheEnvironmentsDefaults) {
    const std::string path = vyx::testing::OwnTestFile("demo_defaults.json");
    // A file left by an earlier run would hide the defaults that the first Load has to show.
    std::remove(path.c_str());
    const DemoSettings defaults = DemoSettings::Load(path);
    EXPECT_EQ(defaults.appId, "3333553243");
    EXPECT_EQ(defaults.appKey, "vyx-demo-app-key");
    vyx::platform::UserDefaults file(path);
    // Each entry is judged on its own: app_id comes from the file while app_key falls back to the
    // default.
    ASSERT_TRUE(file.SetDictionary(DemoSettings::kDefaultsKey, {{"app_id", "1400000001"}, {"app_key", ""}}));
    const DemoSettings chosen = DemoSettings::Load(path);
    EXPECT_EQ(chosen.appId, "1400000001");
    EXPECT_EQ(chosen.appKey, "vyx-demo-app-key");  // an empty entry counts as none
}

TEST(DispatchCenterTest, DelegatesGetEventsInRegistrationOrder) {
    // A center of its own keeps delegates of other tests out of the order checked here.
    DispatchCenter center;
    std::vector<std::string> seen;
    struct Named : IZRPDelegate {
        Named(std::string n, std::vector<std::string>& s) : name(std::move(n)), seen(s) {}
        void OnEvent(int type, const Json::Value&) override {
            // Writes delegate and event as one word, so "a1" is delegate a getting event 1. The
            // hook runs afterwards, so whatever it registers comes later in the list.
            seen.push_back(name + std::to_string(type));
            if (onEvent) onEvent();
        }
        std::string name;
        std::vector<std::string>& seen;
        std::function<void()> onEvent;
    };
    Named a("a", seen), b("b", seen), c("c", seen);
    center.addDelegate(&a);
    center.addDelegate(&b);
    center.addDelegate(&a);
    // A delegate registered during a delivery gets that event too (the list is re-read at every step).
    bool added = false;
    b.onEvent = [&] {
        // b gets event 2 as well; without the flag it would register c again and "c2" would appear
        // twice.
        if (!added) center.addDelegate(&c);
        added = true;
    };
    center.OnEvent(1, Json::Value());
    // a was registered twice and is called twice, each time at its own place; c, added while b was
    // being served, comes last.
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a1", "c1"}));
    seen.clear();
    center.removeDelegate(&a);  // every registration
    center.OnEvent(2, Json::Value());
    EXPECT_EQ(seen, (std::vector<std::string>{"b2", "c2"}));
}

}  // namespace
}  // namespace vyx::demo
