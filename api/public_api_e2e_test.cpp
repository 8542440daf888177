// Two applications written only against the public API enter one room on the local backend, each in
// its own process (one engine per process), and leave it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "api/public_api_client_process_test_util.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"
#include "testing/wav_file.h"

namespace {

using korvane::av::testing::ClientProcess;
using vyx::server::testing::VyxServerProcess;

// The environment of a member process named who on server's backend, plus more settings.
std::vector<std::string> MemberEnv(const VyxServerProcess& server, const std::string& who,
                                   std::vector<std::string> more = {}) {
    std::vector<std::string> all = {"VYX_APP_HOST=127.0.0.1:" + std::to_string(server.appPort),
                                    "VYX_AUDIO_BACKEND=virtual", "VYX_DATA_DIR=" + server.Dir() + "/" + who};
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Reads what the clients print until done() holds or seconds pass; done()'s last answer.
template <class Done>
bool Until(const std::vector<ClientProcess*>& clients, Done done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        for (ClientProcess* c : clients) c->Read(10);
    return done();
}

// Sends line to c and reads the clients until c prints one more answer into answers: the newest
// answer, or fallback when none came within 20 s.
template <class T>
T Ask(const std::vector<ClientProcess*>& clients, ClientProcess& c, const std::vector<T>& answers,
      const std::string& line, T fallback) {
    const size_t before = answers.size();
    c.Command(line);
    return Until(clients, [&] { return answers.size() > before; }) ? answers.back() : fallback;
}

// The middle value of values (the lower of the two middle ones for an even count); -1 when empty.
int Median(std::vector<int> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// A member's enter does not wait for the member's other exchanges with the backend. One backend holds
// its answers to the role configuration download and to the log service's request 2.5 s, so a member
// asking to enter half a second after its start enters while both are in flight on the same server;
// the other answers at once, so there those exchanges have ended before the enter, which runs alone.
// Every member starts with the role configuration a first member saved, so that both enters set the
// engine up from the same document (from the built-in one, as a member without a saved document
// whose download is still under way does, the engine's set-up took 60-150 ms longer on a loaded
// machine, a cost the exchanges do not cause). Members enter on the two backends in turn,
// seven on each, and the median enter beside the two exchanges takes no longer than the median
// enter alone, within 100 ms. Medians of several: at a load of 20 on eight cores single enters on
// either backend ranged over 120-360 ms, their HTTP exchange taking 4-46 ms of that.
TEST(PublicApiEndToEndTest, AnEnterBesideAConfigurationDownloadAndALogRequestTakesNoLongerThanOneAlone) {
    const std::string heldMs = "2500";
    VyxServerProcess alone(VYX_SERVER_BIN, {});
    VyxServerProcess beside(VYX_SERVER_BIN, {"--config-delay-ms", heldMs, "--log-delay-ms", heldMs});
    ASSERT_TRUE(alone.Ready()) << alone.Log();
    ASSERT_TRUE(beside.Ready()) << beside.Log();
    // The role configuration documents the first member saved in its data folder.
    std::vector<std::filesystem::path> savedDocuments;
    // One member enters on server and leaves once its configuration and log exchanges were answered;
    // the time its enter took (ms), -1 when it did not enter, and what the server logged meanwhile.
    auto enter = [&savedDocuments](VyxServerProcess& server, const std::string& openId, std::string& served) {
        const size_t before = server.Log().size();
        const std::filesystem::path dataDir = server.Dir() + "/" + openId;
        std::filesystem::create_directories(dataDir);
        for (const auto& document : savedDocuments)
            std::filesystem::copy_file(document, dataDir / document.filename());
        ClientProcess member(openId, "enter" + openId,
                             MemberEnv(server, openId, {"VYX_CA_FILE=" + server.Dir() + "/ca.pem"}));
        const bool answered = Until(
            {&member}, [&] { return !member.enteredMs.empty(); }, 30);
        const std::string roleDocument = "config: role configuration document for \"" + openId + "\" (";
        Until(
            {&member},
            [&] {
                const std::string log = server.Log().substr(before);
                return log.find(roleDocument) != std::string::npos &&
                       log.find("log service: POST /log (") != std::string::npos;
            },
            10);
        member.Leave();
        EXPECT_EQ(member.Wait(), 0);
        served = server.Log().substr(before);
        const bool entered =
            answered && !member.Events(1).empty() && member.Events(1)[0]["result"].asInt() == 0;
        return entered ? member.enteredMs[0] : -1;
    };
    std::string served;
    ASSERT_GE(enter(alone, "1999", served), 0) << served;
    for (const auto& entry : std::filesystem::directory_iterator(alone.Dir() + "/1999"))
        if (entry.path().filename().string().rfind("av_control_config_", 0) == 0)
            savedDocuments.push_back(entry.path());
    ASSERT_FALSE(savedDocuments.empty()) << "the first member saved no role configuration";
    std::vector<int> aloneMs, besideMs;
    for (int i = 0; i < 7; ++i) {
        for (VyxServerProcess* server : {&alone, &beside}) {
            const bool held = server == &beside;
            const std::string openId = std::to_string((held ? 3000 : 2000) + i);
            SCOPED_TRACE(openId);
            const int took = enter(*server, openId, served);
            ASSERT_GE(took, 0) << served;
            (held ? besideMs : aloneMs).push_back(took);
            // Where the server took the enter: beside both exchanges while they were held, or after
            // both were answered.
            const size_t entered = served.find("app: enter 0x01 from \"" + openId + "\"");
            const size_t document =
                served.find("config: role configuration document for \"" + openId + "\" (");
            const size_t logRequest = served.find("log service: POST /log (");
            ASSERT_NE(entered, std::string::npos) << served;
            ASSERT_NE(document, std::string::npos) << served;
            ASSERT_NE(logRequest, std::string::npos) << served;
            if (held) {
                EXPECT_LT(served.find("config: role configuration document for \"" + openId + "\" held"),
                          entered)
                    << served;
                EXPECT_LT(served.find("log service: POST /log held"), entered) << served;
                EXPECT_GT(document, entered) << served;
                EXPECT_GT(logRequest, entered) << served;
            } else {
                EXPECT_LT(document, entered) << served;
                EXPECT_LT(logRequest, entered) << served;
            }
        }
    }
    const int aloneMedian = Median(aloneMs), besideMedian = Median(besideMs);
    std::string figures;
    for (const auto& [name, values] : {std::pair{"alone", &aloneMs}, std::pair{"beside", &besideMs}}) {
        figures += std::string(" ") + name + ":";
        for (int v : *values) figures += " " + std::to_string(v);
    }
    std::printf("enter (ms), median alone %d, beside a configuration download and a log request %d;%s\n",
                aloneMedian, besideMedian, figures.c_str());
    EXPECT_LE(besideMedian, aloneMedian + 100) << figures;
}

TEST(PublicApiEndToEndTest, TwoApplicationsEnterOneRoomAndLeaveIt) {
    VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    auto env = [&](const std::string& who) {
        return MemberEnv(server, who,
                         {"VYX_PTT_SPEECH_HOST=127.0.0.1", "VYX_ASR_PORT=" + std::to_string(server.asrPort)});
    };
    ClientProcess alice("1001", "e2e", env("alice"));
    ClientProcess bob("1002", "e2e", env("bob"));
    auto until = [&](auto done) { return Until({&alice, &bob}, done); };
    ASSERT_TRUE(until([&] { return !alice.Events(1).empty() && !bob.Events(1).empty(); })) << server.Log();
    for (ClientProcess* c : {&alice, &bob}) {
        EXPECT_EQ(c->startResult, 0);
        EXPECT_EQ(c->Events(1)[0]["result"].asInt(), 0) << c->Events(1)[0]["error_info"].asString();
    }
    // Each sees the other enter (event 4, "event_id" 1).
    auto saw = [](const ClientProcess& c, int eventId, const std::string& who) {
        for (const Json::Value& e : c.Events(4)) {
            if (e["event_id"].asInt() != eventId) continue;
            for (const Json::Value& id : e["user_list"]) {
                if (id.asString() == who) return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(until([&] { return saw(alice, 1, "1002") && saw(bob, 1, "1001"); }));
    // The room's quality report comes with every hello.
    ASSERT_TRUE(until([&] { return !alice.Events(1022).empty() && !bob.Events(1022).empty(); }));
    const Json::Value quality = alice.Events(1022)[0];
    for (const char* key : {"weight", "loss", "delay"}) EXPECT_TRUE(quality[key].isInt()) << key;

    // Speech recognition in the room: the service accepts the room's ticket, and its first reply reaches
    // the application in Poll as event 1093 (kind 0, result 0).
    ASSERT_NE(server.asrPort, 0);
    alice.StartSpeechRecognition();
    ASSERT_TRUE(until([&] { return !alice.Events(1093).empty(); })) << server.Log();
    EXPECT_EQ(alice.Events(1093)[0]["sub_type"].asInt(), 0);
    EXPECT_EQ(alice.Events(1093)[0]["result"].asInt(), 0) << alice.Events(1093)[0]["error_info"].asString();

    bob.Leave();
    ASSERT_TRUE(until([&] { return !bob.Events(2).empty(); }));
    EXPECT_EQ(bob.Events(2)[0]["result"].asInt(), 0);
    // Alice sees Bob leave (event 4, "event_id" 2).
    EXPECT_TRUE(until([&] { return saw(alice, 2, "1002"); }));
    alice.Leave();
    ASSERT_TRUE(until([&] { return !alice.Events(2).empty(); }));
    EXPECT_EQ(alice.Wait(), 0);
    EXPECT_EQ(bob.Wait(), 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("member 1001: left room"), std::string::npos);
    EXPECT_NE(log.find("member 1002: left room"), std::string::npos);
}

// Remote administration through vyx-server: an administrator (at both ends) switches and locks another
// member's audio; a member that is no administrator of the room cannot, and times out.
TEST(PublicApiEndToEndTest, OnlyAdministratorsSwitchAndLockOtherMembersAudio) {
    VyxServerProcess server(VYX_SERVER_BIN, {"--room-admin", "adm=1001"});
    ASSERT_TRUE(server.Ready());
    auto env = [&](const std::string& who, std::vector<std::string> more) {
        return MemberEnv(server, who, more);
    };
    ClientProcess alice("1001", "adm", env("alice", {"VYX_ROOM_ADMIN=1"}));
    ClientProcess bob("1002", "adm", env("bob", {"VYX_ROOM_ADMIN_SENDERS=1001"}), true);
    ClientProcess carol("1003", "adm", env("carol", {"VYX_ROOM_ADMIN=1"}));
    std::vector<ClientProcess*> all = {&alice, &bob, &carol};
    auto until = [&](auto done, int seconds = 20) { return Until(all, done, seconds); };
    ASSERT_TRUE(until([&] {
        return !alice.Events(1).empty() && !carol.Events(1).empty() && bob.speaking != -1;
    })) << server.Log();
    ASSERT_EQ(bob.speaking, 1);
    auto ask = [&](ClientProcess& c, const std::string& line) { return Ask(all, c, c.admin, line, -1); };
    auto bobState = [&] { return Ask(all, bob, bob.state, "state", std::make_pair(-1, -1)); };
    ASSERT_EQ(bobState(), std::make_pair(1, 1));

    EXPECT_EQ(ask(alice, "admin 4 1 ALL"), 1004);
    EXPECT_EQ(ask(alice, "admin 4 0 1001"), 1004) << "oneself";
    // Carol is no administrator of the room: the server relays nothing and her request times out.
    const auto carolAsked = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(carol, "admin 4 0 1002"), 0);
    // The room takes the next member data once the server answered the last (a refusal here).
    until([] { return false; }, 1);
    EXPECT_EQ(ask(carol, "admin 8 1 1002"), 0);
    ASSERT_TRUE(until([&] { return carol.Events(6000).size() >= 2; }, 10));
    const auto waited = std::chrono::steady_clock::now() - carolAsked;
    EXPECT_GE(waited, std::chrono::milliseconds(4000));
    for (const Json::Value& e : carol.Events(6000)) EXPECT_EQ(e["Result"].asInt(), 1005);
    EXPECT_TRUE(bob.Events(6000).empty());
    EXPECT_EQ(bobState(), std::make_pair(1, 1)) << "carol changed nothing";

    // Alice switches bob's microphone off: both learn of it.
    EXPECT_EQ(ask(alice, "admin 4 0 1002"), 0);
    ASSERT_TRUE(until([&] { return !alice.Events(6000).empty() && !bob.Events(6000).empty(); }));
    EXPECT_EQ(alice.Events(6000)[0]["Result"].asInt(), 0);
    EXPECT_EQ(alice.Events(6000)[0]["OperateType"].asInt(), 4);
    EXPECT_EQ(bob.Events(6000)[0]["SenderID"].asString(), "1001");
    EXPECT_EQ(bobState(), std::make_pair(0, 0));

    // Locked, bob cannot switch his own sending; alice still can.
    EXPECT_EQ(ask(alice, "admin 8 1 1002"), 0);
    ASSERT_TRUE(until([&] { return bob.Events(6000).size() >= 2; }));
    bob.Command("send 1");
    ASSERT_TRUE(until([&] { return !bob.send.empty(); }));
    EXPECT_EQ(bob.send.back(), 6999);
    EXPECT_EQ(ask(alice, "admin 2 0 1002"), 0);
    ASSERT_TRUE(until([&] { return alice.Events(6000).size() >= 3; }));
    EXPECT_EQ(alice.Events(6000)[2]["Result"].asInt(), 0);

    for (ClientProcess* c : all) c->Leave();
    for (ClientProcess* c : all) EXPECT_EQ(c->Wait(), 0);
    EXPECT_NE(server.Log().find("member 1003: administration data 0x199 refused"), std::string::npos);
}

// Remote administration with the relay opened to two administrators: the receiver's own check refuses
// a sender it does not know, until its application approves that sender.
TEST(PublicApiEndToEndTest, TheReceiverRunsOnlyRequestsItsApplicationApproves) {
    VyxServerProcess server(VYX_SERVER_BIN, {"--room-admin", "adm=1001,1003"});
    ASSERT_TRUE(server.Ready());
    auto env = [&](const std::string& who, std::vector<std::string> more) {
        return MemberEnv(server, who, more);
    };
    ClientProcess bob("1002", "adm", env("bob", {"VYX_ROOM_ADMIN_SENDERS=1001"}), true);
    ClientProcess carol("1003", "adm", env("carol", {"VYX_ROOM_ADMIN=1"}));
    std::vector<ClientProcess*> all = {&bob, &carol};
    auto until = [&](auto done, int seconds = 20) { return Until(all, done, seconds); };
    ASSERT_TRUE(until([&] { return !carol.Events(1).empty() && bob.speaking != -1; })) << server.Log();
    ASSERT_EQ(bob.speaking, 1);
    auto ask = [&](const std::string& line) { return Ask(all, carol, carol.admin, line, -1); };
    auto bobState = [&] { return Ask(all, bob, bob.state, "state", std::make_pair(-1, -1)); };
    // Relayed by the server, refused unexecuted by bob: carol's request times out.
    EXPECT_EQ(ask("admin 4 0 1002"), 0);
    ASSERT_TRUE(until([&] { return !carol.Events(6000).empty(); }, 10));
    EXPECT_EQ(carol.Events(6000)[0]["Result"].asInt(), 1005);
    EXPECT_TRUE(bob.Events(6000).empty());
    EXPECT_EQ(bobState(), std::make_pair(1, 1));
    EXPECT_EQ(server.Log().find("administration data 0x199 refused"), std::string::npos);

    // Bob's application approves carol: her next request runs.
    bob.Command("approve 1003");
    EXPECT_EQ(ask("admin 4 0 1002"), 0);
    ASSERT_TRUE(until([&] { return carol.Events(6000).size() >= 2 && !bob.Events(6000).empty(); }));
    EXPECT_EQ(carol.Events(6000)[1]["Result"].asInt(), 0);
    EXPECT_EQ(bob.Events(6000)[0]["SenderID"].asString(), "1003");
    EXPECT_EQ(bobState(), std::make_pair(0, 0));

    for (ClientProcess* c : all) c->Leave();
    for (ClientProcess* c : all) EXPECT_EQ(c->Wait(), 0);
}

// A karaoke recording in a room through the public recorder: it ends with its accompaniment (event 30),
// is previewed (event 31) and mixed down (event 32) into files that an Ogg decoder reads.
TEST(PublicApiEndToEndTest, AKaraokeRecordingEndsWithItsAccompanimentAndIsMixedDown) {
    VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    const std::string dir = server.Dir();
    const std::string songs = dir + "/songs";
    std::filesystem::create_directories(songs);
    // A 1.5 s tone as the accompaniment.
    std::vector<int16_t> tone(16000 * 3 / 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(6000 * std::sin(i * 0.15));
    ASSERT_TRUE(vyx::testing::WriteWav(songs + "/acc.wav", 16000, 1, tone));
    ASSERT_EQ(std::system(("oggenc -Q -o '" + songs + "/acc.ogg' '" + songs + "/acc.wav'").c_str()), 0);

    ClientProcess alice("1001", "kar", MemberEnv(server, "alice"), true);
    auto until = [&](auto done, int seconds = 20) { return Until({&alice}, done, seconds); };
    ASSERT_TRUE(until([&] { return alice.speaking != -1; })) << server.Log();
    ASSERT_EQ(alice.speaking, 1);

    // The accompaniment is played to the singer: the speaker must be on.
    alice.Command("speaker 1");
    alice.Command("karaoke " + songs);
    ASSERT_TRUE(until([&] { return !alice.record.empty(); }));
    ASSERT_EQ(alice.record[0], 0);
    ASSERT_TRUE(until([&] { return !alice.Events(30).empty(); }));
    const Json::Value recorded = alice.Events(30)[0];
    EXPECT_EQ(recorded["result"].asInt(), 0);
    EXPECT_EQ(recorded["filepath"].asString(), "");
    // The voice is written until the accompaniment's end reaches the recording task, so a loaded
    // machine can let a few 20 ms blocks past the 1.5 s in.
    EXPECT_GE(recorded["duration"].asInt(), 1000);
    EXPECT_LE(recorded["duration"].asInt(), 1600);

    alice.Command("preview");
    ASSERT_TRUE(until([&] { return !alice.preview.empty(); }));
    ASSERT_EQ(alice.preview[0], 0);
    ASSERT_TRUE(until([&] { return !alice.Events(31).empty(); }));
    EXPECT_EQ(alice.Events(31)[0]["result"].asInt(), 0);

    alice.Command("mix");
    ASSERT_TRUE(until([&] { return !alice.mix.empty(); }));
    ASSERT_EQ(alice.mix[0], 0);
    ASSERT_TRUE(until([&] { return !alice.Events(32).empty(); }));
    const Json::Value mixed = alice.Events(32)[0];
    EXPECT_EQ(mixed["result"].asInt(), 0);
    ASSERT_EQ(mixed["filepath"].asString(), songs + "/out.ogg");
    ASSERT_EQ(mixed["mic_filepath"].asString(), songs + "/micdata.ogg");
    for (const char* name : {"out", "micdata"}) {
        const std::string command =
            "oggdec -Q -o '" + songs + "/" + name + ".wav' '" + songs + "/" + name + ".ogg'";
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
        EXPECT_GT(std::filesystem::file_size(songs + "/" + name + ".wav"), 44u) << name;
    }
    alice.Leave();
    EXPECT_EQ(alice.Wait(), 0);
}

}  // namespace
