/*
 * Drives AVASRChannel and checks both ends: what reaches the peer and which events come back. The
 * fixture opens a channel on a test clock with a recording sink; the peer is a scripted node
 * process, a hand-fed loopback socket or a local backend over TLS. Replies are handled on the
 * channel's task and become recorded events when the test thread polls, so tests wait by polling.
 * A chunk sent before the upgrade has finished is dropped, hence the wait for an event or for
 * StreamOpen before audio. The last test checks the event texts without a connection.
 */
#include "ptt/av_asr_channel.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/room_entry.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/settings/settings.h"
#include "ptt/ptt_test_util.h"
#include "runtime/sdk/av_context_info.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/task/task_test_util.h"
#include "runtime/task/xp_task_io.h"
#include "server/server_process_test_util.h"
#include "server/ws_server_frames.h"
#include "testing/build_tree.h"
#include "testing/loopback_peer.h"
#include "testing/signals.h"
#include "testing/spoken_text.h"
#include "testing/wav_file.h"

extern "C" char** environ;

namespace korvane::av {
namespace {

// Also written out in the request head that FileNameIn expects and put into the service tickets,
// so the three have to change together.
constexpr uint32_t kAppId = 1400000001;

// A clock moved by the test. A sleep advances it; while sleeps are held, a sleeping thread waits
// for the test to release it.
class TestClock : public IASRClock {
public:
    uint64_t NowMs() override { return now.load(); }
    // The request is recorded and announced before the wait, so WaitSleeping can see a sleep that
    // is still held. Time moves on by ms after the release; without a hold the call returns at
    // once.
    void SleepMs(uint32_t ms) override {
        std::unique_lock<std::mutex> guard(lock);
        sleeps.push_back(ms);
        changed.notify_all();
        changed.wait(guard, [&] { return !hold; });
        now += ms;
    }
    // Clearing the hold wakes a thread blocked in SleepMs. Setting it has to come before the
    // action that causes the sleep.
    void Hold(bool on) {
        std::lock_guard<std::mutex> guard(lock);
        hold = on;
        changed.notify_all();
    }
    bool WaitSleeping(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return sleeps.size() >= count; });
    }
    std::vector<uint32_t> Sleeps() {
        std::lock_guard<std::mutex> guard(lock);
        return sleeps;
    }
    // Atomic because tests move it without taking the lock while the channel's task reads it. The
    // start value matters: the channel's last reconnect time begins at 0, so the first reconnect
    // comes 1000000 ms later, far past the 2000 ms gap, and is not paced.
    std::atomic<uint64_t> now{1000000};
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;
    std::vector<uint32_t> sleeps;
};

class Context : public AVContextInfo {
public:
    uint32_t sdkAppId() override { return kAppId; }
    std::string selfIdentifier() override { return identifier; }
    uint64_t selfTinyId() override { return 1001; }
    std::string identifier = "1001";
};

struct Event {
    int event;
    int kind;
    Json::Value json;
};

// Records the room events, checking that they arrive on the thread that polls.
class RecordingSink : public IASREventSink {
public:
    // Takes data as NUL-terminated JSON text. The list of events needs no lock because it is
    // filled during Poll, on the thread that also reads it; the thread check guards that rule.
    void OnRoomEvent(int event, int subType, void* data) override {
        Json::Value json;
        Json::Reader().parse(static_cast<const char*>(data), json);
        EXPECT_EQ(std::this_thread::get_id(), pollThread);
        events.push_back({event, subType, json});
    }
    std::thread::id pollThread = std::this_thread::get_id();
    std::vector<Event> events;
};

// The speech service stand-in of ptt/testdata/asr_script_peer.js on node's "ws" package.
class AsrNodePeer {
public:
    // Starts node with its stdin and stdout on pipes and reads the port from its first line. When
    // a pipe, the start or that line fails, the port stays 0, which the tests check before
    // connecting.
    AsrNodePeer() {
        setenv("NODE_PATH", "/usr/share/nodejs", 1);
        std::string script = VYX_ASR_PEER_SCRIPT;
        std::vector<std::string> args = {"node", script};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed, a child that dies ends the stream, and
        // ReadLine returns at once instead of waiting for its time-out.
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        in_ = in[1];
        port_ = static_cast<uint16_t>(std::atoi(ReadLine(5000).c_str()));
    }
    ~AsrNodePeer() {
        // The test on pid_ matters: after a failed start it is -1, and kill with -1 would signal
        // all processes the user may signal. waitpid then blocks until node has exited, so no
        // zombie stays.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
    }
    uint16_t Port() const { return port_; }
    // Runs one command and waits for the peer to confirm it.
    bool Command(const std::string& line) {
        // A "send ..." command waits for a line starting with "done send"; one without a space,
        // such as "drop", is its own verb. On return the peer has confirmed the command, but the
        // channel may not have handled its effect yet.
        const std::string text = line + "\n";
        if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        const std::string verb = line.substr(0, line.find(' '));
        return !Expect("done " + verb).empty();
    }
    // The next line starting with prefix (other lines are kept for later); "" on time-out.
    std::string Expect(const std::string& prefix, int timeoutMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            // Kept lines are searched first, oldest first, so two "binary " lines come out in the
            // order the peer wrote them, and a test may ask for kinds in another order than they
            // came.
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->rfind(prefix, 0) == 0) {
                    std::string line = *it;
                    pending_.erase(it);
                    return line;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            const std::string line = ReadLine(static_cast<int>(left.count()));
            if (line.empty()) return {};
            pending_.push_back(line);
        }
    }
    // Lines that came and were not asked for, after waiting ms for more.
    std::vector<std::string> Rest(int ms) {
        // ms is a quiet gap that starts again with each line, not a total. The result is a copy:
        // the lines stay in pending_ and can still be found by Expect or counted again.
        while (true) {
            const std::string line = ReadLine(ms);
            if (line.empty()) break;
            pending_.push_back(line);
        }
        return pending_;
    }

private:
    std::string ReadLine(int timeoutMs) {
        std::string line;
        char c = 0;
        while (true) {
            pollfd fd{out_, POLLIN, 0};
            // Reading byte by byte takes nothing past the newline, so poll still reports the next
            // line as readable; a larger read would need a buffer that poll cannot see.
            if (poll(&fd, 1, timeoutMs) <= 0 || read(out_, &c, 1) != 1) return {};
            if (c == '\n') return line;
            line.push_back(c);
        }
    }
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    uint16_t port_ = 0;
    std::vector<std::string> pending_;
};

size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// The voice file name of a "connect" line whose request target has every key in order with its
// value encoded; "" when it differs.
std::string FileNameIn(const std::string& line) {
    // The values are those the first test sets, encoded: the user "user@1" becomes user%401, and
    // the bytes fb ff 01 become base64 "+/8B", then %2B%2F8B. In "en US&x" and "room 7&x" the
    // space turns into + and the & into %26.
    const std::string head =
        "connect /realtime/asr?sdkappid=1400000001&identifier=user%401&authbuffer=%2B%2F8B&voice_filename=";
    const std::string middle = "&srclanguage=en+US%26x&translateLanguage=cmn-Hans-CN&platform=MAC&version=";
    const std::string tail = "&roomid=room+7%26x";
    // The length test keeps the offsets below in range and the version's length from going below
    // zero: a line of exactly this length leaves 0 characters for the version and is refused
    // further down.
    if (line.rfind(head, 0) != 0 || line.size() < head.size() + 36 + middle.size() + tail.size()) return {};
    const std::string name = line.substr(head.size(), 36);
    if (name.find_first_not_of("0123456789ABCDEF-") != std::string::npos) return {};
    if (line.compare(head.size() + 36, middle.size(), middle) != 0) return {};
    if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) return {};
    const std::string version = line.substr(head.size() + 36 + middle.size(),
                                            line.size() - tail.size() - head.size() - 36 - middle.size());
    if (version.empty() || version.find('&') != std::string::npos) return {};
    return name;
}

class AsrStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->InitTreadId();
        // The context is handed over as a raw pointer; context_ keeps it alive until TearDown has
        // put null in its place.
        AVContextInfo::SetInstance(context_.get());
    }
    // The channel goes first, which stops its task, then Poll takes what it left queued, and the
    // context is withdrawn last, when the channel's task can no longer ask for it.
    void TearDown() override {
        channel_.reset();
        MainThreadHelp::GetInstance()->Poll();
        AVContextInfo::SetInstance(nullptr);
    }
    // The channel gets the sink_ and clock_ of this moment, so a test that wants a fresh sink
    // assigns it before the call. A reference from an earlier Open is dead afterwards. The sink is
    // set before the task starts.
    AVASRChannel& Open(AsrTransport transport) {
        channel_ = std::make_unique<AVASRChannel>(std::move(transport), clock_);
        channel_->setCallBack(sink_);
        channel_->startNetThread();
        return *channel_;
    }
    static AsrTransport Plain(uint16_t port) { return AsrTransport{false, port, ""}; }
    // Opens a channel to peer, connects it and has the peer accept with code 0 (the first event).
    ::testing::AssertionResult OpenAccepted(AsrNodePeer& peer) {
        if (peer.Port() == 0)
            return ::testing::AssertionFailure() << "node with the ws package did not start";
        Open(Plain(peer.Port())).Connect("127.0.0.1", "en-US");
        if (peer.Expect("connect ").empty()) return ::testing::AssertionFailure() << "no connection";
        if (!peer.Command("send {\"code\":0}")) return ::testing::AssertionFailure() << "no reply sent";
        // This takes the first event, so callers count on from 2. It also shows that the upgrade
        // is done, since replies are handled after it, so audio may follow.
        if (!PollEvents(1)) return ::testing::AssertionFailure() << "no event for the reply";
        return ::testing::AssertionSuccess();
    }
    // The deadline runs on the real clock, since the test clock stands still unless moved. The
    // condition is tried before the time check and so runs at least once.
    bool PollUntil(const std::function<bool()>& done, int seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MainThreadHelp::GetInstance()->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // count is the total in the current sink, not the number of new events.
    bool PollEvents(size_t count) {
        return PollUntil([&] { return sink_->events.size() >= count; });
    }
    // Runs fn on the channel's task, after everything posted before it, and waits for it.
    void OnTask(const std::function<void()>& fn) {
        // fn and done are captured by reference, which holds because the caller waits for done.
        // Calling this on the task itself would block for good, and during a held sleep it blocks
        // until the release.
        std::promise<void> done;
        CXPTaskBase::PushTask(channel_->GetTask(), testing::MakeCall([&] {
                                  fn();
                                  done.set_value();
                                  return 0;
                              }));
        done.get_future().wait();
    }
    // Waits until the channel's connection has finished its upgrade: chunks taken before it are
    // dropped, and a connection's later replies report no event to wait for.
    bool PollStreamOpen() {
        return PollUntil([&] {
            bool open = false;
            OnTask([&] { open = channel_->StreamOpen(); });
            return open;
        });
    }
    // Waits until the channel's task has run everything posted so far.
    void Drain() { OnTask([] {}); }
    // Runs the timer's work at once instead of waiting for its 1000 ms period; the silences it
    // measures come from the test clock.
    void RunHeartbeat() { OnTask([&] { channel_->OnTimer(AVASRChannel::kHeartbeatTimer); }); }
    // count chunks of 20 ms of a speech-like signal at 16 kHz mono.
    void SendChunks(int count) {
        // 20 ms at 16000 Hz are 320 samples, or 640 bytes. The signal is made in one piece and
        // then cut up, so consecutive chunks continue one another.
        const std::vector<int16_t> speech =
            vyx::testing::SpeechLike(16000, 320 * static_cast<size_t>(count), 3);
        for (int i = 0; i < count; ++i) {
            CBIBuffer chunk;
            chunk.CopyFrom(reinterpret_cast<const uint8_t*>(speech.data() + 320 * i), 640);
            channel_->SendAudioData(chunk, 16000, 1);
        }
    }
    std::vector<int> Kinds() const {
        std::vector<int> kinds;
        for (const Event& e : sink_->events) kinds.push_back(e.kind);
        return kinds;
    }

    std::shared_ptr<Context> context_ = std::make_shared<Context>();
    std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    // Declared last and so destroyed first, before the sink, clock and context.
    std::unique_ptr<AVASRChannel> channel_;
};

TEST_F(AsrStreamTest, RequestIsEncodedAndTheStreamGoesInSevenThenSixFramesAgainAfterAReconnect) {
    AsrNodePeer peer;
    ASSERT_NE(peer.Port(), 0) << "node with the ws package did not start";
    AVASRChannel& channel = Open(Plain(peer.Port()));
    context_->identifier = "user@1";
    channel.setRoomid("room 7&x");
    const char ticket[] = {'\xfb', '\xff', '\x01'};
    channel.setAuthBuffer(ticket, 3);
    SendChunks(3);  // before any connection: dropped
    channel.Connect("127.0.0.1", "en US&x");

    // ws accepts the upgrade only with a well-formed key, so getting here checks it too.
    const std::string connect = peer.Expect("connect ");
    const std::string firstName = FileNameIn(connect);
    ASSERT_FALSE(firstName.empty()) << connect;
    ASSERT_TRUE(peer.Command("send {\"code\":0}"));
    // The event for this reply shows that the upgrade is done; without the wait the chunks below
    // could be dropped.
    ASSERT_TRUE(PollEvents(1));

    SendChunks(13);
    // Skips "binary " (7 characters) and the field after it, leaving the two fields checked here.
    // A timed-out Expect gives "": find returns npos, adding 1 wraps to 0, and the result is "", a
    // plain mismatch instead of an exception.
    const auto frameShape = [](const std::string& line) { return line.substr(line.find(' ', 7) + 1); };
    EXPECT_EQ(frameShape(peer.Expect("binary ")), "1 7") << "the 7th chunk sends the header and 7 frames";
    EXPECT_EQ(frameShape(peer.Expect("binary ")), "0 6") << "the 13th chunk sends 6 frames";

    // The connection drops: the channel connects again under a new file name and starts a new stream.
    ASSERT_TRUE(peer.Command("drop"));
    const std::string again = peer.Expect("connect ");
    const std::string secondName = FileNameIn(again);
    ASSERT_FALSE(secondName.empty()) << again;
    EXPECT_NE(secondName, firstName);
    EXPECT_TRUE(clock_->Sleeps().empty()) << "the first reconnect is not paced";
    ASSERT_TRUE(peer.Command("send {\"code\":0}"));
    ASSERT_TRUE(PollStreamOpen()) << "the second connection's upgrade";
    // Seven chunks bring the header and 7 frames again, which shows that the count starts over
    // with the new connection.
    SendChunks(7);
    EXPECT_EQ(frameShape(peer.Expect("binary ")), "1 7");

    channel.Close();
    ASSERT_TRUE(PollEvents(2));
    ASSERT_EQ(Kinds(), (std::vector<int>{KEV_ASR_STATUS, KEV_ASR_CLOSED}))
        << "a later connection's first reply reports nothing";
    for (const Event& e : sink_->events) {
        EXPECT_EQ(e.event, 407);
        EXPECT_EQ(e.json["result"], 0);
        EXPECT_EQ(e.json["sub_type"], e.kind);
        EXPECT_EQ(e.json["error_info"], "");
    }
    EXPECT_FALSE(peer.Expect("closed").empty());
}

// The microphone's chunks wait in the channel's ring while its task is busy, none lost, and once it is
// free they make the stream's frames as chunks handled one by one do (header and 7, then 6).
TEST_F(AsrStreamTest, ChunksQueuedWhileTheTaskIsBusyAreKeptAndMakeTheSameStream) {
    AsrNodePeer peer;
    ASSERT_TRUE(OpenAccepted(peer));
    AVASRChannel& channel = *channel_;

    // The posted call signals busy and then blocks the task until release is set. It uses both
    // promises by reference, so nothing before set_value may leave the test early; an ASSERT there
    // would leave the task using dead promises.
    std::promise<void> release;
    std::promise<void> busy;
    CXPTaskBase::PushTask(channel_->GetTask(), testing::MakeCall([&] {
                              busy.set_value();
                              release.get_future().wait();
                              return 0;
                          }));
    // Without this wait the 10 ms drain could still take chunks before the task is blocked, and
    // the exact byte count below would not hold.
    busy.get_future().wait();
    SendChunks(13);
    EXPECT_EQ(channel.AudioRing().QueuedBytes(), 13 * (640 + AsrChunkRing::kHeaderBytes));
    release.set_value();

    const auto frameShape = [](const std::string& line) { return line.substr(line.find(' ', 7) + 1); };
    EXPECT_EQ(frameShape(peer.Expect("binary ")), "1 7");
    EXPECT_EQ(frameShape(peer.Expect("binary ")), "0 6");
    channel.Close();
    EXPECT_FALSE(peer.Expect("closed").empty());
    ASSERT_TRUE(PollEvents(2));
    EXPECT_EQ(sink_->events[1].kind, KEV_ASR_CLOSED);
    EXPECT_EQ(channel.AudioRing().Dropped(), 0u);
}

TEST_F(AsrStreamTest, EachHostKeepsItsAddressesAndLongRequestsGoWhole) {
    AsrNodePeer peer;
    ASSERT_NE(peer.Port(), 0);
    AVASRChannel& channel = Open(Plain(peer.Port()));
    // Nothing listens on 127.0.0.2: the first host fails, and the next host is not sent there.
    channel.Connect("127.0.0.2", "en-US");
    ASSERT_TRUE(PollEvents(1));
    EXPECT_EQ(sink_->events[0].json["result"], 7004);
    const std::string room(1500, 'r');
    channel.setRoomid(room.c_str());
    channel.Connect("127.0.0.1", "en-US");
    const std::string connect = peer.Expect("connect ");
    ASSERT_FALSE(connect.empty()) << "the second host is resolved on its own";
    // The room id needs no encoding and is the last parameter, so the end of the line, 8
    // characters of "&roomid=" plus the 1500 of the id, shows whether the request came whole.
    EXPECT_EQ(connect.substr(connect.size() - room.size() - 8), "&roomid=" + room)
        << "the request is not cut";
    channel.Close();
    ASSERT_TRUE(PollEvents(2));
    EXPECT_EQ(sink_->events[1].kind, KEV_ASR_CLOSED);
}

// A speech host that does not resolve (an unset or mistyped setting) is reported at once with its
// name, rather than retried silently.
TEST_F(AsrStreamTest, AHostThatDoesNotResolveIsReportedAtOnce) {
    // The port plays no part, since the name fails first; .invalid is a reserved top-level domain
    // that does not resolve.
    AVASRChannel& channel = Open(Plain(9));
    channel.Connect("asr.vyx.invalid", "en-US");
    ASSERT_TRUE(PollEvents(1));
    EXPECT_EQ(sink_->events[0].kind, KEV_ASR_STATUS);
    EXPECT_EQ(sink_->events[0].json["result"], 7004);
    EXPECT_NE(sink_->events[0].json["error_info"].asString().find("asr.vyx.invalid"), std::string::npos)
        << sink_->events[0].json;
    channel.Close();
}

TEST_F(AsrStreamTest, RepliesBecomeEventsInPollAndEveryWholeFrameIsTaken) {
    AsrNodePeer peer;
    ASSERT_NE(peer.Port(), 0);
    AVASRChannel& channel = Open(Plain(peer.Port()));
    channel.Connect("127.0.0.1", "en-US");
    ASSERT_FALSE(peer.Expect("connect ").empty());
    ASSERT_TRUE(peer.Command(R"(send {"code":0,"result":{"slice_type":1,"index":3,"voice_text_str":"hi"}})"));
    // Drain and the pause give the reply time to arrive and be handled while nobody polls; without
    // them an empty list would prove little.
    Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sink_->events.empty()) << "events wait for Poll";
    // One reply makes two events here: as the connection's first reply its code 0 reports the
    // status, and its result object gives the text.
    ASSERT_TRUE(PollEvents(2));
    EXPECT_EQ(sink_->events[0].kind, KEV_ASR_STATUS);
    EXPECT_EQ(sink_->events[0].json["result"], 0);
    const Json::Value& text = sink_->events[1].json;
    EXPECT_EQ(sink_->events[1].kind, KEV_ASR_TEXT);
    EXPECT_EQ(text["result"], 0);
    EXPECT_EQ(text["sub_type"], 1);
    EXPECT_EQ(text["slice_type"], 1);
    EXPECT_EQ(text["index"], 3);
    EXPECT_EQ(text["voice_text_str"], "hi");
    EXPECT_FALSE(text.isMember("error_info"));

    // Two frames in one read both arrive at once.
    ASSERT_TRUE(
        peer.Command("sendtwo {\"code\":0,\"result\":{\"index\":4}}\t{\"code\":0,\"result\":{\"index\":5}}"));
    // Frames the service does not send are taken and skipped: a fragment (FIN clear), an unknown
    // opcode; a text frame, replies that are not JSON or carry no integer code, and code 113, give
    // nothing; a ping is answered; the frame after them all arrives.
    const std::string skipped = std::string("0203") + "616263" +           // binary fragment "abc"
                                "830178" +                                 // opcode 3
                                "8103" + "7b7d20" +                        // text "{} "
                                "8203" + "6e6f21" +                        // "no!"
                                "820e" + "7b22636f6465223a2231227d2020" +  // {"code":"1"}
                                "820c" + "7b22636f6465223a3131337d" +      // {"code":113}
                                "8900" +                                   // ping
                                "8216" +
                                "7b22636f6465223a302c22726573756c74223a7b7d7d";  // {"code":0,"result":{}}
    // The second byte of each frame is its payload length, unmasked as a server sends it, so a
    // changed payload needs a new length: the last one, 0x16, stands for 22 bytes. A wrong length
    // would shift the reading of the frames after it.
    ASSERT_TRUE(peer.Command("raw " + skipped));
    EXPECT_EQ(peer.Expect("pong"), "pong 0");
    // Two events from before, two from the pair and one from the last frame; the total of 6 after
    // Close proves that the skipped frames added none.
    ASSERT_TRUE(PollEvents(5));
    EXPECT_EQ(sink_->events[2].json["index"], 4);
    EXPECT_EQ(sink_->events[3].json["index"], 5);
    EXPECT_EQ(sink_->events[4].kind, KEV_ASR_TEXT);
    EXPECT_FALSE(sink_->events[4].json.isMember("index")) << "an empty result object gives only the codes";
    channel.Close();
    ASSERT_TRUE(PollEvents(6));
    EXPECT_EQ(sink_->events[5].kind, KEV_ASR_CLOSED);
    EXPECT_EQ(sink_->events.size(), 6u);
    // The first "connect " line was already taken by Expect, so one found here would be a
    // reconnect.
    EXPECT_EQ(CountStarting(peer.Rest(200), "connect "), 0u) << "nothing made it reconnect";
}

TEST_F(AsrStreamTest, RefusalsResetWithoutReconnecting) {
    AsrNodePeer peer;
    ASSERT_NE(peer.Port(), 0);
    AVASRChannel& channel = Open(Plain(peer.Port()));
    struct Case {
        int reply;
        int result;
        const char* info;
    };
    const Case cases[] = {
        {111, 7006, "authbuffer check failed"},
        {110, 7012, "server not opened,please open the server in korvane cloud console"},
        {120, 1004, "Language parameter error"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        // Works on the same channel in each round because a refusal resets it; a Connect while a
        // connection is still open would report 1003 instead.
        channel.Connect("127.0.0.1", "en-US");
        ASSERT_FALSE(peer.Expect("connect ").empty()) << c.reply;
        ASSERT_TRUE(peer.Command("send {\"code\":" + std::to_string(c.reply) + "}"));
        ASSERT_TRUE(PollEvents(++seen)) << c.reply;
        const Event& e = sink_->events.back();
        EXPECT_EQ(e.kind, KEV_ASR_STATUS) << c.reply;
        EXPECT_EQ(e.json["result"], c.result) << c.reply;
        EXPECT_EQ(e.json["error_info"], c.info) << c.reply;
        EXPECT_FALSE(peer.Expect("closed").empty()) << c.reply;
    }
    EXPECT_EQ(CountStarting(peer.Rest(300), "connect "), 0u);
    EXPECT_EQ(sink_->events.size(), 3u);
}

TEST_F(AsrStreamTest, ReconnectsArePacedAndOneWaitingWhenClosedEndsWithTheLastCode) {
    AsrNodePeer peer;
    ASSERT_TRUE(OpenAccepted(peer));
    AVASRChannel& channel = *channel_;

    // 112: reconnect at once, the last reconnect being long ago.
    ASSERT_TRUE(peer.Command("send {\"code\":112}"));
    ASSERT_FALSE(peer.Expect("connect ").empty());
    EXPECT_TRUE(clock_->Sleeps().empty());
    // 113 is only noted; the next drop comes within 2000 ms of the last reconnect: the task sleeps.
    ASSERT_TRUE(peer.Command("send {\"code\":113}"));
    Drain();
    // The hold is set before the drop; otherwise the sleep would return at once and the reconnect
    // could be through before Close.
    clock_->Hold(true);
    ASSERT_TRUE(peer.Command("drop"));
    ASSERT_TRUE(clock_->WaitSleeping(1));
    // The clock has not moved since the reconnect for 112, so this one falls inside the 2000 ms
    // gap.
    EXPECT_EQ(clock_->Sleeps(), std::vector<uint32_t>{2000});
    // Recognition stops while the reconnect waits: it is dropped and reports the last code.
    channel.Close();
    clock_->Hold(false);
    ASSERT_TRUE(PollEvents(2));
    EXPECT_EQ(sink_->events[1].kind, KEV_ASR_CLOSED);
    EXPECT_EQ(sink_->events[1].json["result"], 0);
    EXPECT_EQ(sink_->events[1].json["error_info"], "ASR error code:113");
    EXPECT_EQ(CountStarting(peer.Rest(300), "connect "), 0u) << "no connection after Close";
    // Lets the work that Close posted run too; it must not report a second closing event.
    Drain();
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(sink_->events.size(), 2u);
}

TEST_F(AsrStreamTest, HeartbeatOnTheTestClockPingsThenGivesUpAndReconnects) {
    AsrNodePeer peer;
    ASSERT_TRUE(OpenAccepted(peer));
    AVASRChannel& channel = *channel_;
    // A second Connect while the first is open is refused with 1003 and leaves the connection as
    // it is, as the ping below shows.
    channel.Connect("127.0.0.1", "en-US");
    ASSERT_TRUE(PollEvents(2));
    EXPECT_EQ(sink_->events[1].kind, KEV_ASR_STATUS);
    EXPECT_EQ(sink_->events[1].json["result"], 1003);
    EXPECT_EQ(sink_->events[1].json["error_info"], "tcp connect already start");

    RunHeartbeat();
    EXPECT_EQ(CountStarting(peer.Rest(100), "ping"), 0u) << "no ping before 2000 ms of silence";
    clock_->now += 2001;
    RunHeartbeat();
    EXPECT_EQ(peer.Expect("ping "), "ping 0");
    // A pong to the ping above can have been received at 1002001 at the latest, so at 1007002 at
    // least 5001 ms have passed without receiving, over the 5000 ms limit, whether or not it came
    // in.
    clock_->now += 5001;
    RunHeartbeat();
    EXPECT_FALSE(peer.Expect("closed").empty());
    EXPECT_FALSE(peer.Expect("connect ").empty()) << "a receive time-out reconnects";

    channel.Close();
    ASSERT_TRUE(PollEvents(3));
    EXPECT_EQ(sink_->events[2].kind, KEV_ASR_CLOSED);
    EXPECT_EQ(sink_->events[2].json["error_info"], "");
}

TEST_F(AsrStreamTest, UpgradeNeedsStatus101AndTheMatchingAccept) {
    struct Case {
        const char* name;
        // Builds the peer's answer from the accept value that fits the request's key, so a case
        // can use it or replace it.
        std::function<std::string(const std::string& accept)> reply;
        bool passes;
    };
    const std::string ok = "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
    const Case cases[] = {
        {"lower-case names",
         [](const std::string& a) {
             return "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nconnection: upgrade\r\n"
                    "sec-websocket-accept:" +
                    a + "\r\n\r\n";
         },
         true},
        {"401 with the four words",
         [&](const std::string& a) { return "HTTP/1.1 401 Unauthorized" + ok + a + "\r\n\r\n"; }, false},
        {"wrong accept",
         [&](const std::string&) {
             return "HTTP/1.1 101 Switching Protocols" + ok + "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
         },
         false},
        {"no Upgrade header",
         [](const std::string& a) {
             // The word websocket is there, but under Connection, so a search of the whole reply
             // for it would wrongly pass.
             return "HTTP/1.1 101 Switching Protocols\r\nConnection: websocket\r\nSec-WebSocket-Accept: " +
                    a + "\r\n\r\n";
         },
         false},
        {"not HTTP", [](const std::string&) { return std::string("SSH-2.0 hello\r\n\r\n"); }, false},
    };
    // A final binary frame: 2 header bytes and the 10 characters of {"code":0}, 12 in all.
    const std::string readyFrame = std::string("\x82\x0a{\"code\":0}", 12);
    for (const Case& c : cases) {
        vyx::testing::LoopbackTcpPeer peer(vyx::testing::LoopbackTcpPeer::Mode::kSilent);
        sink_ = std::make_shared<RecordingSink>();
        AVASRChannel& channel = Open(Plain(peer.Port()));
        channel.Connect("127.0.0.1", "en-US");
        ASSERT_TRUE(PollUntil([&] { return peer.Received().find("\r\n\r\n") != std::string::npos; }))
            << c.name;
        const std::string request = peer.Received();
        const size_t at = request.find("Sec-WebSocket-Key: ");
        ASSERT_NE(at, std::string::npos) << c.name;
        const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
        unsigned char nonce[32];
        // EVP_DecodeBlock counts the padding as bytes: 24 characters are 6 groups of 3 bytes, so
        // 18 comes back although the key holds 16.
        EXPECT_EQ(EVP_DecodeBlock(nonce, reinterpret_cast<const unsigned char*>(key.data()), 24), 18) << key;
        EXPECT_EQ(key.size(), 24u) << "16 random bytes in base64";
        // The frame is sent together with the headers: after an accepted upgrade the bytes behind
        // the blank line have to be kept and read as a frame, and after a refused one they must
        // give no event.
        const std::string reply = c.reply(vyx::server::WebSocketAccept(key)) + readyFrame;
        ASSERT_TRUE(peer.SendToClient(reply.data(), reply.size())) << c.name;
        if (c.passes) {
            ASSERT_TRUE(PollEvents(1)) << c.name;
            EXPECT_EQ(sink_->events[0].json["result"], 0) << c.name;
        } else {
            EXPECT_TRUE(peer.WaitAccepted(2)) << c.name << ": a refused upgrade closes and reconnects";
            MainThreadHelp::GetInstance()->Poll();
            EXPECT_TRUE(sink_->events.empty()) << c.name;
        }
        channel.Close();
        // The channel has to be gone before the end of the round destroys its peer.
        channel_.reset();
    }
}

// The local backend's speech service, over TLS with its certificate verified.
class AsrServiceTest : public AsrStreamTest {
protected:
    void SetUp() override {
        AsrStreamTest::SetUp();
        ASSERT_TRUE(server_.Ready());
        ASSERT_NE(server_.asrPort, 0);
    }
    AsrTransport Tls() const { return AsrTransport{true, server_.asrPort, vyx::settings::CaFile()}; }
    // The time handed over lies one hour ahead, and the app id is the one the context reports. For
    // the service to accept the ticket, openId has to equal the context's identifier, "1001", and
    // room the one set on the channel.
    std::vector<uint8_t> Ticket(const std::string& openId, const std::string& room = "") const {
        return vyx::cli::MakeTicket(openId, room, static_cast<uint32_t>(std::time(nullptr)) + 3600,
                                    vyx::settings::AppKey(), kAppId);
    }
    // A fresh process for each test, so its log holds the lines of that test alone.
    vyx::server::testing::VyxServerProcess server_{VYX_SERVER_BIN, {}};
};

TEST_F(AsrServiceTest, SpeechFromTheVirtualMicrophoneComesBackAsText) {
    namespace audio = vyx::platform::audio;
    vyx::ptt::testing::ScratchDir dir;
    // espeak-ng's "f5" variant at a slow rate is the voice the general English model hears best.
    const std::vector<int16_t> speech = vyx::testing::SpokenText("hello world", "en-us+f5", 48000, 100);
    ASSERT_FALSE(speech.empty()) << "espeak-ng did not run";
    // Half a second of silence (24000 samples at 48000 Hz) comes before the speech and three
    // seconds after it.
    std::vector<int16_t> padded(24000, 0);
    padded.insert(padded.end(), speech.begin(), speech.end());
    padded.insert(padded.end(), 48000 * 3, 0);
    ASSERT_TRUE(vyx::testing::WriteWav(dir.File("mic.wav"), 48000, 1, padded));

    const std::vector<uint8_t> ticket = Ticket("1001", "1234");
    AVASRChannel& channel = Open(Tls());
    channel.setAuthBuffer(reinterpret_cast<const char*>(ticket.data()), static_cast<int>(ticket.size()));
    channel.setRoomid("1234");
    channel.Connect("127.0.0.1", "en-US");
    // The microphone starts after this point, because audio sent before the upgrade is dropped.
    ASSERT_TRUE(PollEvents(1));
    ASSERT_EQ(sink_->events[0].kind, KEV_ASR_STATUS);
    ASSERT_EQ(sink_->events[0].json["result"], 0) << sink_->events[0].json.toStyledString();

    // The microphone as the engine hands it over: 20 ms chunks of 48 kHz stereo.
    auto backend = audio::VirtualBackend::Create();
    backend->AddDevice({.name = "Mic", .inputChannels = 1, .mic = audio::WavFileMic(dir.File("mic.wav"))});
    std::unique_ptr<audio::AudioUnit> unit = backend->CreateUnit(audio::UnitKind::kVoiceProcessing);
    ASSERT_TRUE(unit);
    unit->EnableIO(audio::Direction::kOutput, false);
    // The file is mono, but the unit is asked for stereo at 48000 Hz, so the channel has to
    // convert both the rate and the channel count.
    ASSERT_EQ(unit->SetStreamFormat(audio::Direction::kInput, {48000, 2}), 0);
    std::vector<float> scratch;
    std::vector<int16_t> pending;
    audio::AudioUnit* raw = unit.get();
    // The callback holds scratch and pending by reference and raw without owning it, so the unit
    // has to be stopped before they go out of scope.
    unit->SetInputCallback([&, raw](uint32_t frames) {
        scratch.resize(frames * 2);
        if (raw->Render(scratch.data(), frames) != 0) return 0;
        // Clamping first keeps the product within 16 bits: 1.0 gives 32767, and 1.2 gives the same
        // instead of overflowing.
        for (float v : scratch)
            pending.push_back(static_cast<int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767)));
        // 1920 samples are 960 stereo frames, 20 ms at 48000 Hz. The callback's size need not
        // match that, so full chunks are taken out and the rest waits for the next call.
        while (pending.size() >= 1920) {
            CBIBuffer chunk;
            chunk.CopyFrom(reinterpret_cast<const uint8_t*>(pending.data()), 1920 * 2);
            channel.SendAudioData(chunk, 48000, 2);
            pending.erase(pending.begin(), pending.begin() + 1920);
        }
        return 0;
    });
    ASSERT_EQ(unit->Initialize(), 0);
    ASSERT_EQ(unit->Start(), 0);
    std::string heard;
    const bool found = PollUntil(
        [&] {
            // Goes through the texts from the start on each poll, so on failure heard is the
            // latest one for the message. One of the two words is enough.
            for (const Event& e : sink_->events) {
                if (e.kind != KEV_ASR_TEXT) continue;
                heard = e.json["voice_text_str"].asString();
                if (heard.find("hello") != std::string::npos || heard.find("world") != std::string::npos)
                    return true;
            }
            return false;
        },
        30);
    unit->Stop();
    unit->Uninitialize();
    EXPECT_TRUE(found) << "last text heard: \"" << heard << "\"\n" << server_.Log();
    for (const Event& e : sink_->events) {
        if (e.kind != KEV_ASR_TEXT) continue;
        EXPECT_EQ(e.json["result"], 0);
        EXPECT_TRUE(e.json["slice_type"].isInt());
        EXPECT_TRUE(e.json["index"].isInt());
    }
    channel.Close();
    EXPECT_TRUE(PollUntil([&] { return sink_->events.back().kind == KEV_ASR_CLOSED; }));
}

TEST_F(AsrServiceTest, RefusedTicketsAndUntrustedCertificatesFail) {
    {
        const std::vector<uint8_t> ticket = Ticket("someone-else");
        AVASRChannel& channel = Open(Tls());
        channel.setAuthBuffer(reinterpret_cast<const char*>(ticket.data()), static_cast<int>(ticket.size()));
        channel.Connect("127.0.0.1", "en-US");
        ASSERT_TRUE(PollEvents(1));
        EXPECT_EQ(sink_->events[0].json["result"], 7006) << "the service refuses another user's ticket";
        channel_.reset();
    }
    // Without the backend's authority the certificate is refused before anything is sent.
    sink_ = std::make_shared<RecordingSink>();
    AVASRChannel& channel = Open(AsrTransport{true, server_.asrPort, ""});
    channel.Connect("127.0.0.1", "en-US");
    ASSERT_TRUE(PollEvents(1));
    EXPECT_EQ(sink_->events[0].kind, KEV_ASR_STATUS);
    EXPECT_EQ(sink_->events[0].json["result"], 7004);
    // The log covers this whole test, so it also shows that the refused ticket above did not start
    // a stream.
    EXPECT_EQ(server_.Log().find("speech: stream"), std::string::npos);
    // A ticket speaks for its own room only: the one of the room left behind is stale in the next.
    for (const auto& [room, result] : {std::pair<std::string, int>{"two", 7006}, {"one", 0}}) {
        SCOPED_TRACE(room);
        channel_.reset();
        sink_ = std::make_shared<RecordingSink>();
        // The ticket is for room "one" in both rounds; just the connection's room id differs, so
        // "two" gives 7006 and "one" gives 0.
        const std::vector<uint8_t> ticket = Ticket("1001", "one");
        AVASRChannel& roomChannel = Open(Tls());
        roomChannel.setAuthBuffer(reinterpret_cast<const char*>(ticket.data()),
                                  static_cast<int>(ticket.size()));
        roomChannel.setRoomid(room.c_str());
        roomChannel.Connect("127.0.0.1", "en-US");
        ASSERT_TRUE(PollEvents(1));
        EXPECT_EQ(sink_->events[0].json["result"], result) << sink_->events[0].json.toStyledString();
        channel_.reset();
    }
}

TEST(KASRPollCallbackTest, EventTextsCarryTheKeysOfTheirKind) {
    struct Case {
        int kind;
        std::string text;
        std::string error;
        // In alphabetical order, as getMemberNames lists them, because the two vectors are
        // compared element by element.
        std::vector<std::string> keys;
    };
    // Kind 1 carries the three known fields when their types fit: "2", 1.5 and 3 are left out
    // rather than converted, as is the extra key x. A text without a usable result object still
    // gives the two codes. Kinds 0 and 2 carry the error text instead.
    const Case cases[] = {
        {1,
         R"({"code":0,"result":{"slice_type":2,"index":0,"voice_text_str":"a b","x":1}})",
         "",
         {"index", "result", "slice_type", "sub_type", "voice_text_str"}},
        {1,
         R"({"code":0,"result":{"slice_type":"2","index":1.5,"voice_text_str":3}})",
         "",
         {"result", "sub_type"}},
        {1, R"({"code":0,"result":[1]})", "", {"result", "sub_type"}},
        {1, "not json", "", {"result", "sub_type"}},
        {0, "", "tcp connect already start", {"error_info", "result", "sub_type"}},
        {2, "", "ASR error code:113", {"error_info", "result", "sub_type"}},
    };
    for (const Case& c : cases) {
        Json::Value json;
        ASSERT_TRUE(Json::Reader().parse(KASRPollCallback::EventJson(c.kind, 5, c.text, c.error), json));
        EXPECT_EQ(json.getMemberNames(), c.keys) << c.text;
        // The code comes from the caller, 5 here, not from the reply text, whose own code is 0.
        EXPECT_EQ(json["result"], 5);
        EXPECT_EQ(json["sub_type"], c.kind);
        if (c.kind != 1) {
            EXPECT_EQ(json["error_info"], c.error);
        }
    }
}

}  // namespace
}  // namespace korvane::av
