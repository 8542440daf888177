/*
 * Exercises an audio observer in which callbacks register at numbered points and receive or supply
 * 20 ms frames, 3840 bytes at 48000 Hz 16-bit stereo. On the push path WriteData queues a frame in
 * the point's ring and PushData hands it to the callbacks; on the pull path PullData asks the
 * callbacks, mixes their frames into the ring, and ReadData takes them out.
 * UserDefinedVoiceDispose and NotifyNetStream run the callbacks within the call itself. The
 * doubles record into globals, which the fixture resets before each of its tests, and a settable
 * clock decides when the tick thread has work. The later tests cover effect and accompaniment
 * players through a fake player, then the process-wide instance, whose creations and destructions
 * must pair up because its flags outlive a single test.
 */
#include "engine/observer/data_observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/codec_ids.h"
#include "engine/codec/fdk_aac_enc.h"
#include "engine/graph/test_nodes.h"
#include "engine/observer/volume_table.h"
#include "engine/stat/engine_stat.h"

namespace {

using TE::CZOFTDataObserver;
using TE::testing::EngineLogCapture;
using AP = CZOFTDataInterface::audio_param;
using UD = CZOFTDataInterface::usr_data;

// Matches a fragment, so an expected text need not repeat whatever else the captured log line
// carries.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Callback doubles: each fills or records frames and counts its calls.
struct Calls {
    // Atomic because the tick thread can run a callback while the test polls the count. The
    // vectors below have no such protection, so tests that let the tick thread deliver frames read
    // the count alone, and the vectors are read where the test's own thread made the calls.
    std::atomic<int> count{0};
    std::vector<int16_t> first;  // first sample of every frame seen
    std::vector<void*> users;
    std::vector<uint32_t> uidLow;
    std::vector<int> lens;
};
// Shared by the whole file because a callback is a plain function pointer and cannot carry its own
// state. CbA writes to g_a and CbB to g_b, which lets a test tell two registrations at one point
// apart.
Calls g_a;
Calls g_b;
int16_t g_fillA = 10000;
int16_t g_fillB = 2000;

// Must run before the callback overwrites the buffer: the sample kept in first is what the
// observer delivered, and the length kept in lens is the one passed in, not the one the callback
// hands back.
void Note(Calls& c, char* buf, int* len, UD* usr) {
    ++c.count;
    int16_t s;
    std::memcpy(&s, buf, 2);
    c.first.push_back(s);
    c.users.push_back(usr->user);
    c.uidLow.push_back(usr->low);
    c.lens.push_back(*len);
}

// Writes whole 16-bit samples; with an odd byte count the last byte stays as it was. The memcpy
// avoids assuming that the char buffer is aligned for int16_t.
void Fill(char* buf, int bytes, int16_t value) {
    for (int i = 0; i + 1 < bytes; i += 2) std::memcpy(buf + i, &value, 2);
}

// Works for both directions: at push points the recorded input matters, at pull points the
// constant it writes. The length is capacity on entry and bytes produced on return, limited to one
// 20 ms frame so that a larger buffer is not reported as full.
int CbA(int, char* buf, int* len, AP* fmt, UD* usr) {
    Note(g_a, buf, len, usr);
    // Two bytes per sample and 50 frames per second reduce to a division by 25: 48000 * 2 / 25 =
    // 3840 bytes, and 16000 * 1 / 25 = 640.
    const int bytes = fmt->sampleRate * fmt->channels / 25;
    Fill(buf, std::min(*len, bytes), g_fillA);
    *len = std::min(*len, bytes);
    return 0;
}

// Same behaviour as CbA with its own record and level. It has to be a separate function, since
// registrations are told apart by the callback pointer.
int CbB(int, char* buf, int* len, AP* fmt, UD* usr) {
    Note(g_b, buf, len, usr);
    const int bytes = fmt->sampleRate * fmt->channels / 25;
    Fill(buf, std::min(*len, bytes), g_fillB);
    *len = std::min(*len, bytes);
    return 0;
}

// Leaves the buffer untouched: a pull callback that supplies nothing.
int CbIdle(int, char*, int*, AP*, UD*) {
    return 0;
}

// Atomic because the tick thread reads it through FakeClock while a test moves it. Time stands
// still until a test changes this value, which keeps tick counts predictable.
std::atomic<uint32_t> g_clock{1000};
uint32_t FakeClock() {
    return g_clock.load();
}

// Gives each test a new observer and cleared doubles. Tests that call StartIdleTick without
// stopping the thread leave that to the observer's destruction.
class ObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Destroyed and rebuilt in place because the atomic member makes Calls non-assignable, so
        // g_a = Calls() would not compile. No callback may be running at this moment; the previous
        // test's observer is already gone by then.
        g_a.~Calls();
        new (&g_a) Calls();
        g_b.~Calls();
        new (&g_b) Calls();
        g_fillA = 10000;
        g_fillB = 2000;
        g_clock = 1000;
        // Installed before any thread can start, so the first tick already sees the frozen time of
        // 1000 rather than real time.
        obs.SetClock(FakeClock);
    }
    // Starts the tick thread on a frozen clock: it runs its first tick (nothing is enabled yet) and
    // then only waits, so the engine-side operations run while the test drives the data paths.
    void StartIdleTick() {
        ASSERT_EQ(obs.StartTickThread(), 0);
        // Gives the new thread time to get through its first tick and settle into waiting. Without
        // the pause that tick could fall among the test's own calls and consume frames the test
        // means to count.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Reads up to the given number of frames and returns one sample from each, stopping early when
    // ReadData fails. Callers that index the result therefore check its size first.
    std::vector<int16_t> ReadFrames(int src, int frames, const AP& fmt) {
        std::vector<int16_t> firsts;
        std::vector<uint8_t> frame(static_cast<size_t>(fmt.sampleRate * fmt.channels / 25));
        for (int i = 0; i < frames; ++i) {
            if (obs.ReadData(src, frame.data(), static_cast<int>(frame.size()), &fmt) != 0) break;
            int16_t s;
            // Samples the middle of the frame: byte 1920 of 3840 starts stereo pair 480 of 960.
            // During a fade the level changes inside a frame, so the expected gains hold for this
            // position and would differ at the frame's start.
            std::memcpy(&s, frame.data() + frame.size() / 2, 2);
            firsts.push_back(s);
        }
        return firsts;
    }

    CZOFTDataObserver obs;
};

TEST_F(ObserverTest, RegistrationKeepsOneRecordPerCallbackAndChecksThePoint) {
    EngineLogCapture log;
    int user1 = 0, user2 = 0;
    // Registering the same callback again succeeds but adds no second record and does not replace
    // the user pointer; the delivery further down still carries user1.
    EXPECT_EQ(obs.reg(0, CbA, &user1, 0), 0);
    EXPECT_EQ(obs.reg(0, CbA, &user2, 0), 0);
    EXPECT_EQ(obs.CallbackCount(0), 1);
    EXPECT_TRUE(obs.isenable(0));
    EXPECT_EQ(obs.reg(0, nullptr, &user1, 0), -1);

    EngineLogCapture::Take();
    EXPECT_EQ(obs.reg(21, CbA, nullptr, 0), -1);
    EXPECT_TRUE(HasLine(EngineLogCapture::Take(), "[Error][DataObserver]src type  is unkown,21\n"));
    // The valid points run from 0 to 20, so -1 and 21 are the nearest values outside on both
    // sides. Each call has to reject them before using the number as an index.
    for (int bad : {-1, 21}) {
        EXPECT_EQ(obs.unreg(bad, CbA, 0), -1);
        EXPECT_EQ(obs.enable(bad, true), -1);
        EXPECT_FALSE(obs.isenable(bad));
        EXPECT_EQ(obs.GetRingbufSize(bad), -1) << bad;
        EXPECT_EQ(obs.GetRingbufBuffedSize(bad), -1) << bad;
    }
    // The default ring holds twelve 48000 Hz stereo frames: 12 * 3840 = 46080 bytes. It has this
    // size before any frame has been written.
    EXPECT_EQ(obs.GetRingbufSize(0), 46080);
    EXPECT_EQ(obs.GetRingbufBuffedSize(0), 0);

    // The first user pointer stays: a pushed frame reaches the callback with it.
    StartIdleTick();
    const AP fmt = {48000, 2, 16};
    std::vector<uint8_t> frame(3840, 1);
    obs.WriteData(0, frame.data(), 3840, &fmt);
    EXPECT_EQ(obs.GetRingbufBuffedSize(0), 3840);
    obs.PushData(0);
    ASSERT_EQ(g_a.count, 1);
    EXPECT_EQ(g_a.users[0], &user1);
    EXPECT_EQ(g_a.lens[0], 3840);

    // CbB was never registered here, so removing it fails and leaves CbA alone. Removing the last
    // callback is what switches the point off.
    EXPECT_EQ(obs.unreg(0, CbB, 0), -1);
    EXPECT_EQ(obs.unreg(0, CbA, 0), 0);
    EXPECT_FALSE(obs.isenable(0));
}

TEST_F(ObserverTest, UnregAllDisablesEveryPointButTheSpeakerLoopback) {
    // Point 12 is on before anything registers and stays on after its callbacks are cleared, while
    // point 3 goes off with its last one. Code that treats an enabled point as one with callbacks
    // would be wrong for point 12.
    EXPECT_TRUE(obs.isenable(12));
    obs.reg(12, CbA, nullptr, 0);
    obs.reg(3, CbA, nullptr, 0);
    obs.reg(3, CbB, nullptr, 0);
    EXPECT_EQ(obs.unreg_all(12), 0);
    EXPECT_TRUE(obs.isenable(12));
    EXPECT_EQ(obs.unreg_all(3), 0);
    EXPECT_FALSE(obs.isenable(3));
    EXPECT_EQ(obs.CallbackCount(3), 0);
}

TEST_F(ObserverTest, VolumesAreLimitedToTheTableAndReadBackAsIndexes) {
    obs.reg(13, CbA, nullptr, 0);
    // The upper limit takes effect slightly below the top entry: 3.95 lies above entry 199
    // (3.926449) and is stored as 3.981072, while 3.9 lies below it and is kept unchanged.
    // Negative values become 0.
    const struct {
        float set, stored;
    } cases[] = {{5.0f, 3.981072f}, {3.95f, 3.981072f}, {3.9f, 3.9f},
                 {-1.0f, 0.0f},     {1.0f, 1.0f},       {0.5f, 0.5f}};
    for (const auto& c : cases) {
        EXPECT_EQ(obs.SetVolume(13, CbA, c.set), 0);
        // Starts at a value no case can store, so a GetVolume that returned 0 without writing the
        // output would be noticed.
        float v = -5;
        EXPECT_EQ(obs.GetVolume(13, CbA, &v), 0);
        EXPECT_FLOAT_EQ(v, c.stored) << c.set;
    }
    // SetDB takes a table index, not decibels. Index 250 is cut to the last one, 200, whose volume
    // is 3.981072.
    EXPECT_EQ(obs.SetDB(13, CbA, 250), 0);
    float v = 0;
    obs.GetVolume(13, CbA, &v);
    EXPECT_FLOAT_EQ(v, 3.981072f);
    // The way back from volume to index: unity gain sits in the middle of the table at 100,
    // silence at 0 and the top at 200.
    const struct {
        float volume;
        int index;
    } dbs[] = {{1.0f, 100}, {0.5f, 80}, {0.0f, 0}, {3.981072f, 200}};
    for (const auto& d : dbs) {
        obs.SetVolume(13, CbA, d.volume);
        int index = -1;
        EXPECT_EQ(obs.GetDB(13, CbA, &index), 0);
        EXPECT_EQ(index, d.index) << d.volume;
    }
    EXPECT_EQ(obs.SetVolume(13, CbB, 1.0f), -1);
    EXPECT_EQ(obs.GetDB(13, CbA, nullptr), -1);
    // Spot checks of the table itself, spread from the bottom to the entry just below the top, so
    // that a shifted or shortened table shows up here and not only as odd volumes elsewhere.
    EXPECT_FLOAT_EQ(TE::Myvolumes[1], 0.032734f);
    EXPECT_FLOAT_EQ(TE::Myvolumes[62], 0.269154f);
    EXPECT_FLOAT_EQ(TE::Myvolumes[150], 1.995262f);
    EXPECT_FLOAT_EQ(TE::Myvolumes[199], 3.926449f);
}

TEST_F(ObserverTest, OutputFormatsAcceptOnlyKnownRatesAndOneOrTwoChannels) {
    // The accepted formats come last and the 44100 Hz stereo one is the final case, because the
    // reads below expect that format to be the stored one.
    const struct {
        AP fmt;
        int result;
    } cases[] = {{{11025, 1, 16}, -1},
                 {{48000, 3, 16}, -1},
                 {{48000, 0, 16}, -1},
                 {{16000, 1, 16}, 0},
                 {{44100, 2, 16}, 0}};
    for (const auto& c : cases) {
        AP f = c.fmt;
        EXPECT_EQ(obs.SetOutputFormat(4, &f), c.result) << f.sampleRate << "/" << f.channels;
    }
    AP got = {};
    obs.GetOutputFormat(4, &got);
    EXPECT_EQ(got.sampleRate, 44100);
    // A change of bits alone is not stored.
    AP eight = {44100, 2, 8};
    EXPECT_EQ(obs.SetOutputFormat(4, &eight), 0);
    obs.GetOutputFormat(4, &got);
    EXPECT_EQ(got.bits, 16);
    EXPECT_EQ(obs.SetOutputFormat(4, nullptr), -1);
}

TEST_F(ObserverTest, FadeOutAtAPullPointRampsFourFramesThenRemovesTheRegistration) {
    StartIdleTick();
    const AP fmt = {48000, 2, 16};
    ASSERT_EQ(obs.reg(3, CbA, nullptr, 0), 0);
    // One PullData call tops the ring up by two frames, so a single pull is enough for the two
    // full-level frames read next.
    obs.PullData(3);
    EXPECT_EQ(ReadFrames(3, 2, fmt), (std::vector<int16_t>{10000, 10000}));
    // With a fade time the call only begins the removal. The callback stays registered and keeps
    // being asked for audio until the ramp has run, which is why the count is still 1 on the next
    // line.
    ASSERT_EQ(obs.unreg(3, CbA, 100), 0);
    EXPECT_EQ(obs.CallbackCount(3), 1);
    const int before = g_a.count;
    // A 100 ms fade spans five 20 ms frames. The pulls ask for two, two and one, and the fifth
    // callback ends the registration, so the third pull makes no second request.
    for (int i = 0; i < 3; ++i) obs.PullData(3);
    EXPECT_EQ(g_a.count - before, 5);
    EXPECT_EQ(obs.CallbackCount(3), 0);
    EXPECT_EQ(obs.GetRingbufBuffedSize(3), 4 * 3840);  // the fifth frame is not mixed
    const std::vector<int16_t> got = ReadFrames(3, 4, fmt);
    ASSERT_EQ(got.size(), 4u);
    // Gains at the middle of each frame, falling by about 0.193 from one to the next. With a fill
    // of 10000 the samples are near 8060, 6130, 4190 and 2260; the tolerance of 15 absorbs
    // rounding in the ramp and the mix.
    const double gains[] = {0.806, 0.613, 0.419, 0.226};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], 10000 * gains[i], 15) << i;
    // Empty ring and no registration: silence, and the point switches itself off.
    std::vector<uint8_t> frame(3840, 0x55);
    EXPECT_EQ(obs.ReadData(3, frame.data(), 3840, &fmt), 0);
    EXPECT_EQ(frame[100], 0);
    EXPECT_FALSE(obs.isenable(3));
}

TEST_F(ObserverTest, FadeTimesBelowTwentyAreRaisedAndInterfaceFadeInsOnlyApplyAtMixPoints) {
    StartIdleTick();
    const AP fmt = {48000, 2, 16};
    obs.reg(1, CbA, nullptr, 0);
    obs.unreg(1, CbA, 5);  // runs as 20 ms: one more callback, which ends it
    obs.PullData(1);
    EXPECT_EQ(g_a.count, 1);
    EXPECT_EQ(obs.CallbackCount(1), 0);
    // A fade-in asked at point 0 through the interface is ignored: frames arrive at full level.
    obs.reg(1, CbB, nullptr, 60);
    // A 60 ms fade-in covers three frames, so both frames queued by this pull are still on the way
    // up: the second is louder than the first and neither has reached 2000.
    obs.PullData(1);
    const std::vector<int16_t> faded = ReadFrames(1, 2, fmt);
    ASSERT_EQ(faded.size(), 2u);
    EXPECT_LT(faded[0], faded[1]);
    EXPECT_LT(faded[1], g_fillB);
    obs.reg(0, CbA, nullptr, 60);
    std::vector<uint8_t> frame(3840);
    Fill(reinterpret_cast<char*>(frame.data()), 3840, 3000);
    obs.WriteData(0, frame.data(), 3840, &fmt);
    obs.PushData(0);
    // Compares what CbA received, since Note stores the sample before CbA fills the buffer. A
    // working fade-in at point 0 would have delivered less than 3000.
    EXPECT_EQ(g_a.first.back(), 3000);
}

TEST_F(ObserverTest, PullCallbacksThatFillNothingOrTheWrongLengthQueueNothing) {
    obs.reg(1, CbIdle, nullptr, 0);
    obs.PullData(1);
    EXPECT_EQ(obs.GetRingbufBuffedSize(1), 0);
    obs.unreg_all(1);
    // The lambda captures nothing, so it converts to the plain function pointer reg expects. It
    // reports 100 bytes where one frame is 3840.
    obs.reg(
        1,
        [](int, char* buf, int* len, AP*, UD*) {
            Fill(buf, 100, 1);
            *len = 100;  // not one 20 ms frame at 48000 Hz stereo
            return 0;
        },
        nullptr, 0);
    // Registered after the faulty callback on purpose: its count of 0 shows that the pull gives up
    // at the wrong length instead of moving on to the next callback.
    obs.reg(1, CbA, nullptr, 0);
    obs.PullData(1);
    EXPECT_EQ(obs.GetRingbufBuffedSize(1), 0);
    EXPECT_EQ(g_a.count, 0);  // the step ended at the wrong length
}

// Runs the passes by hand with explicit times and no thread. The observer remembers how many ticks
// it has done, so the calls depend on their order: tick n becomes due 20 * n ms after the start,
// and a pass runs at most one tick and returns whether it did.
TEST_F(ObserverTest, TickThreadCatchesUpAfterAStallAndNeverRunsAhead) {
    const uint32_t t0 = 5000;
    EXPECT_TRUE(obs.RunTickPass(t0, t0));
    EXPECT_FALSE(obs.RunTickPass(t0 + 10, t0));
    int burst = 0;
    while (obs.RunTickPass(t0 + 120, t0)) ++burst;
    EXPECT_EQ(burst, 6);  // ticks 1..6 were due by 120 ms
    EXPECT_FALSE(obs.RunTickPass(t0 + 139, t0));
    // Tick 7 is due at exactly 7 * 20 = 140 ms. The second call with the same time finds it done,
    // so a clock that does not move yields no extra tick.
    EXPECT_TRUE(obs.RunTickPass(t0 + 140, t0));
    EXPECT_FALSE(obs.RunTickPass(t0 + 140, t0));
}

// With nothing switched on the tick thread sleeps; a point switched on later wakes it, and its ticks
// resume from the wake-up: one tick at once after a long sleep, none of the ticks the sleep skipped.
TEST_F(ObserverTest, TickThreadSleepsUntilAPointIsSwitchedOnAndThenTicksWithoutCatchingUp) {
    StartIdleTick();
    const AP fmt = {48000, 2, 16};
    // Moved while the thread sleeps and before the registration that wakes it. In the other order
    // the thread could wake, still see 1000, and the long sleep would not be simulated.
    g_clock = 60000;  // a minute asleep
    ASSERT_EQ(obs.reg(0, CbA, nullptr, 0), 0);
    std::vector<uint8_t> frame(3840, 1);
    // Queues eight frames, far more than one tick delivers, so that catching up on skipped ticks
    // would show as a drained ring.
    for (int i = 0; i < 8; ++i) obs.WriteData(0, frame.data(), 3840, &fmt);
    // The woken thread may tick before the frames are written; each clock step brings one more tick.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The deadline turns a thread that does not wake into a failed assertion instead of a hang.
    // The clock advances only while nothing has been delivered, to keep further ticks from
    // becoming due.
    while (g_a.count == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_a.count == 0) g_clock += 20;
    }
    ASSERT_GT(g_a.count, 0) << "the tick thread did not wake for the switched-on point";
    // A tick pushes at most two frames: a burst over the skipped minute would have pushed all eight.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(g_a.count, 2);
    // The same limit seen from the ring: eight frames written and at most two taken leave at least
    // six, 23040 bytes.
    EXPECT_GE(obs.GetRingbufBuffedSize(0), 6 * 3840);
    obs.StopTickThread();
}

TEST_F(ObserverTest, TickThreadStartsAndStopsOnce) {
    EngineLogCapture log;
    // Uses real time because this test wants the tick thread to deliver the frame by itself; on
    // the frozen clock it would have to step the time as the previous test does.
    obs.SetClock([] {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    });
    const AP fmt = {48000, 2, 16};
    obs.reg(4, CbA, nullptr, 0);
    std::vector<uint8_t> frame(3840, 0);
    obs.WriteData(4, frame.data(), 3840, &fmt);  // tick thread stopped: nothing is queued
    EXPECT_EQ(obs.GetRingbufBuffedSize(4), 0);
    ASSERT_EQ(obs.StartTickThread(), 0);
    // A second start reports success and logs a line instead of launching another thread; the
    // second stop below behaves the same way.
    EXPECT_EQ(obs.StartTickThread(), 0);
    obs.WriteData(4, frame.data(), 3840, &fmt);
    // Waits at most 100 * 5 ms = 500 ms and leaves as soon as the frame arrives. The single frame
    // written gives a count of exactly 1, however many ticks run meanwhile.
    for (int i = 0; i < 100 && g_a.count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_a.count, 1);
    EXPECT_EQ(obs.StopTickThread(), 0);
    EXPECT_EQ(obs.StopTickThread(), 0);
    const std::vector<std::string> lines = EngineLogCapture::Take();
    EXPECT_TRUE(HasLine(lines, "DataObserver is already working"));
    EXPECT_TRUE(HasLine(lines, "DataObserver already exit"));
}

TEST_F(ObserverTest, EncodedStreamRecordsReachEveryCallbackOrAreDroppedWhenTooLarge) {
    EngineLogCapture log;
    obs.reg(8, CbA, nullptr, 0);
    obs.reg(8, CbB, nullptr, 0);
    // The record is dropped whole: the log reports it and the ring stays empty, so a reader cannot
    // meet part of a record.
    std::vector<uint8_t> big(46080, 9);
    obs.WriteEncodedStream(big.data(), static_cast<int>(big.size()));
    EXPECT_TRUE(HasLine(EngineLogCapture::Take(), "ringbuf is not enough"));
    EXPECT_EQ(obs.GetRingbufBuffedSize(8), 0);
    const uint8_t record[6] = {0x34, 0x12, 3, 4, 5, 6};
    // Unlike WriteData, this queues although the tick thread was not started. The 6-byte record
    // takes 14 bytes in the ring, 8 more than its payload, and 4 of those 8 reach the callbacks as
    // the time.
    obs.WriteEncodedStream(record, 6);
    EXPECT_EQ(obs.GetRingbufBuffedSize(8), 14);
    obs.PushData(8);
    ASSERT_EQ(g_a.count, 1);
    ASSERT_EQ(g_b.count, 1);
    EXPECT_EQ(g_a.lens[0], 10);  // time (4 bytes) then the record
    EXPECT_EQ(g_b.lens[0], 10);
}

TEST_F(ObserverTest, SyncMixPointAddsEveryCallbackAndKeepsTenMsFramesTenMs) {
    StartIdleTick();
    obs.reg(13, CbA, nullptr, 0);
    obs.reg(13, CbB, nullptr, 0);
    // Kept small so that the sum is easy to tell from its parts: 1000 + 2000 = 3000. The 7 already
    // in the frame is not part of the result, because the callbacks replace it.
    g_fillA = 1000;
    const AP fmt = {48000, 2, 16};
    std::vector<uint8_t> frame(3840);
    Fill(reinterpret_cast<char*>(frame.data()), 3840, 7);
    obs.UserDefinedVoiceDispose(13, frame.data(), 1920, &fmt);
    int16_t s;
    // Byte 1918 is the last sample of the 10 ms frame and byte 1920 the first one after it, so the
    // two reads pin the exact end of what may be written.
    std::memcpy(&s, frame.data() + 1918, 2);
    EXPECT_EQ(s, 3000);
    std::memcpy(&s, frame.data() + 1920, 2);
    EXPECT_EQ(s, 7);  // beyond the 10 ms frame nothing changed
    // The callbacks work on a full 20 ms buffer although the engine passed 10 ms; only the first
    // half is used for the engine frame.
    EXPECT_EQ(g_a.lens[0], 3840);
    // A frame of neither length is refused.
    obs.UserDefinedVoiceDispose(13, frame.data(), 1000, &fmt);
    // Counts CbA again after the refused call: still 1, so the length is checked before a callback
    // runs.
    EXPECT_EQ(g_a.count, 1);
}

TEST_F(ObserverTest, SyncObservePointConvertsACopyAndLeavesTheEngineFrame) {
    StartIdleTick();
    obs.reg(15, CbA, nullptr, 0);
    // The engine's 640 bytes are also 20 ms (16000 * 1 / 25), so one engine frame turns into one
    // frame for the callback, with the rate and channel count converted.
    const AP engine = {16000, 1, 16};
    std::vector<uint8_t> frame(640);
    Fill(reinterpret_cast<char*>(frame.data()), 640, 500);
    obs.UserDefinedVoiceDispose(15, frame.data(), 640, &engine);
    ASSERT_EQ(g_a.count, 1);
    EXPECT_EQ(g_a.lens[0], 3840);  // one frame at the point's 48000 Hz stereo
    int16_t s;
    std::memcpy(&s, frame.data() + 300, 2);
    // CbA overwrote its buffer with 10000. The engine frame still holding 500 shows that the
    // callback got a separate buffer, unlike at point 13, where its output goes back to the
    // engine.
    EXPECT_EQ(s, 500);
}

TEST_F(ObserverTest, NetStreamDeliversPerSenderAndTheTwentyFirstTakesTheOldestSlot) {
    EngineLogCapture log;
    StartIdleTick();
    obs.reg(5, CbA, nullptr, 0);
    g_fillA = 1234;
    const AP fmt = {48000, 2, 16};
    std::vector<uint8_t> frame(3840, 0);
    // Fills the 20 sender slots with increasing times, 2001 for sender 1 up to 2020 for sender 20,
    // so that the age order is known when a slot has to be given up.
    for (uint32_t id = 1; id <= 20; ++id) {
        g_clock = 2000 + id;
        obs.NotifyNetStream(0, id, frame.data(), 3840, &fmt);
    }
    EXPECT_EQ(g_a.count, 20);
    EXPECT_EQ(g_a.uidLow[4], 5u);
    int16_t s;
    std::memcpy(&s, frame.data() + 10, 2);
    EXPECT_EQ(s, 1234);  // the callback's change came back into the frame
    // Refreshing sender 1 leaves sender 2, last heard at 2002, as the oldest. Slot choice
    // therefore follows the last frame and not the first arrival: sender 21 takes slot 1 and
    // sender 1 keeps slot 0.
    g_clock = 3000;
    obs.NotifyNetStream(0, 1, frame.data(), 3840, &fmt);  // sender 1 is fresh again
    // The result is ignored; this keeps the lines logged while the slots were filled out of the
    // check that follows.
    EngineLogCapture::Take();
    obs.NotifyNetStream(0, 21, frame.data(), 3840, &fmt);
    EXPECT_TRUE(HasLine(EngineLogCapture::Take(), "OverWrite 1 index,the old uidHigh = 0,uidLow = 2"));
    EXPECT_EQ(obs.NetStrmSlotOf(0, 2), -1);
    EXPECT_EQ(obs.NetStrmSlotOf(0, 21), 1);
    EXPECT_EQ(obs.NetStrmSlotOf(0, 1), 0);
    // Sender 0/0 is not delivered; a member-id list restricts delivery to its members.
    int before = g_a.count;
    obs.NotifyNetStream(0, 0, frame.data(), 3840, &fmt);
    EXPECT_EQ(g_a.count, before);
    EXPECT_EQ(obs.filter_uin(5, 0, 3), 0);
    // Adding a member twice succeeds but stores it once, which shows below: one removal empties
    // the list and the second one fails.
    EXPECT_EQ(obs.filter_uin(5, 0, 3), 0);
    EXPECT_EQ(obs.filter_uin(4, 0, 3), -1);
    obs.NotifyNetStream(0, 4, frame.data(), 3840, &fmt);
    EXPECT_EQ(g_a.count, before);
    obs.NotifyNetStream(0, 3, frame.data(), 3840, &fmt);
    EXPECT_EQ(g_a.count, before + 1);
    EXPECT_EQ(obs.remove_filter_uin(5, 0, 3), 0);
    EXPECT_EQ(obs.remove_filter_uin(5, 0, 3), -1);
    // With its last member removed the list restricts nothing, so sender 4, held back a moment
    // ago, is delivered again.
    obs.NotifyNetStream(0, 4, frame.data(), 3840, &fmt);
    EXPECT_EQ(g_a.count, before + 2);
}

// Devices and players for the external feeds and the front ends.
class FakeDevice : public TE::CObserverDevice {
public:
    // Tests change the scene to see feeds accepted or refused: capture goes through with 2 and is
    // turned away with 1.
    int GetScene() override { return scene; }
    int GetCapSr() override { return 48000; }
    int GetCapCh() override { return 2; }
    int GetRndSr() override { return 48000; }
    int GetRndCh() override { return 2; }
    // Keeps the byte count alone, which tells how many frames arrived and whether they were in the
    // device's format; one frame at its 48000 Hz stereo is 3840 bytes.
    int RunCaptureCallback(uint8_t*, int bytes) override {
        captured.push_back(bytes);
        return 0;
    }
    int RunRenderCallback(uint8_t*, int bytes) override {
        rendered.push_back(bytes);
        return 0;
    }
    int scene = 2;
    std::vector<int> captured;
    std::vector<int> rendered;
};

TEST_F(ObserverTest, ExternalCaptureNeedsSystemPlayAndFramesWhateverTheChunking) {
    EngineLogCapture log;
    FakeDevice dev;
    obs.SetDevice(&dev);
    StartIdleTick();
    std::vector<char> pcm(3840, 1);
    // The device and the tick thread are ready here, so the refusal comes from the missing
    // OnSystemPlayStarted, as the log line confirms.
    EXPECT_EQ(obs.ExternalFillCapBuffer(pcm.data(), 3840, 48000, 2, 16), -1);
    EXPECT_TRUE(HasLine(EngineLogCapture::Take(), "SystemPlay Not Ready"));
    obs.OnSystemPlayStarted();
    dev.scene = 1;
    EXPECT_EQ(obs.ExternalFillCapBuffer(pcm.data(), 3840, 48000, 2, 16), -1);
    dev.scene = 2;
    EXPECT_EQ(obs.ExternalFillCapBuffer(pcm.data(), 3840, 48000, 2, 16), 0);
    EXPECT_EQ(dev.captured, std::vector<int>{3840});
    // Three chunks of 1000 bytes stay short of a 3840-byte frame and reach no device. The fourth
    // makes 4000, which releases one frame and leaves 160 bytes waiting.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(obs.ExternalFillCapBuffer(pcm.data(), 1000, 48000, 2, 16), 0);
    EXPECT_EQ(dev.captured.size(), 1u);
    EXPECT_EQ(obs.ExternalFillCapBuffer(pcm.data(), 1000, 48000, 2, 16), 0);
    EXPECT_EQ(dev.captured.size(), 2u);
    // At point 10 the ring holds twenty frames of the incoming format: 20 * 3840 = 76800 bytes,
    // and after the change to 16000 Hz mono below 20 * 640 = 12800.
    EXPECT_EQ(obs.GetRingbufSize(10), 76800);
    // Bad arguments and formats that cannot be framed are refused (a rate below 25 once made
    // 0-byte frames and an endless loop).
    const struct {
        // One reason each: no data, 8-bit samples, a rate whose frame size 11 / 25 rounds to 0, a
        // rate whose frame would be 11025 / 25 = 441 bytes and so split a 16-bit sample, and three
        // channels.
        int len, rate, ch, bits;
    } bad[] = {{0, 48000, 2, 16},
               {3840, 48000, 2, 8},
               {3840, 11, 1, 16},
               {3840, 11025, 1, 16},
               {3840, 48000, 3, 16}};
    for (const auto& b : bad)
        EXPECT_EQ(obs.ExternalFillCapBuffer(pcm.data(), b.len, b.rate, b.ch, b.bits), -1) << b.rate;
    // A new format re-initialises the point: 16000 Hz mono frames reach the device at its format.
    EXPECT_EQ(obs.ExternalFillCapBuffer(pcm.data(), 640, 16000, 1, 16), 0);
    EXPECT_EQ(obs.GetRingbufSize(10), 12800);
    // Exactly one more frame arrived, so the 160 bytes left over from the old format were not
    // joined to the new audio.
    EXPECT_EQ(dev.captured.size(), 3u);
    EXPECT_EQ(dev.captured.back(), 3840);
}

TEST_F(ObserverTest, ExternalRenderNeedsTheEnabledPoint) {
    FakeDevice dev;
    obs.SetDevice(&dev);
    StartIdleTick();
    std::vector<char> pcm(1920, 0);
    // Refused although device and thread are ready, since the point is off until EnableExternalRnd
    // switches it on.
    EXPECT_EQ(obs.ExternalPullRndBuffer(pcm.data(), 1920, 48000, 1, 16), -1);
    obs.EnableExternalRnd(true);
    EXPECT_TRUE(obs.IsEnableExternalRnd());
    EXPECT_EQ(obs.ExternalPullRndBuffer(pcm.data(), 1920, 48000, 1, 16), 0);
    // The caller asks for 1920 bytes of mono, while the device is asked for the same 20 ms in its
    // own stereo format, hence 3840.
    EXPECT_EQ(dev.rendered, std::vector<int>{3840});
}

// A player double that registers its callbacks like the real player does.
struct FakePlayerState {
    // Counts starts since MakePlayer last reset the entry, which tells a restart of an existing
    // player from the use of another one.
    int starts = 0;
    double lastVolume = 0;
    std::atomic<bool> needStop{false};  // read by the tick thread
};
// Held outside the players because the observer owns them and a test cannot reach them directly.
// Index 0 is the accompaniment player and 1 to 20 are the effect players.
FakePlayerState g_players[21];

int PlayerCb(int, char*, int*, AP*, UD*) {
    return 0;
}

// Stands in for a file player without decoding anything. The state goes from 1 while playing to 2
// when paused and 3 when stopped, and pause and resume fail from any other state, so their results
// tell whether the call reached a player in the right state.
class FakePlayer : public TE::IAudioFileAccompany {
public:
    FakePlayer(int index, CZOFTDataObserver* obs) : m_index(index), m_obs(obs) {}
    int StartAccompany(const char*, bool, int, int, int, double volume, unsigned) override {
        ++g_players[m_index].starts;
        g_players[m_index].lastVolume = volume;
        m_state = 1;
        // Only player 1 registers, because all players share PlayerCb and a point keeps one record
        // per callback; a second player's registration would meet the first one's record. It is
        // enough for checking that an effect's volume reaches points 7 and 13.
        if (m_index == 1) {
            m_obs->reg(7, PlayerCb, this, static_cast<float>(volume), 0);
            m_obs->reg(13, PlayerCb, this, static_cast<float>(volume), 0);
        }
        return 0;
    }
    int StopAccompany(int) override {
        m_state = 3;
        // Clearing the request here is how a test sees that the tick has dealt with the finished
        // player.
        g_players[m_index].needStop = false;
        return 0;
    }
    int PauseAccompany() override { return m_state == 1 ? (m_state = 2, 0) : -1; }
    int ResumeAccompany() override { return m_state == 2 ? (m_state = 1, 0) : -1; }
    int SeekTo(int) override { return 0; }
    int GetCurrentPlayedTimeByMs() override { return 0; }
    int SetPlayRecordFrameGap(int) override { return 0; }
    int StartChorusVocalAccompaniment(uint64_t) override { return 0; }
    int StopChorusVocalAccompaniment() override { return 0; }
    int StartRecordForHardwareDelayTest() override { return 0; }
    int StopRecordForHardwareDelayTest() override { return 0; }
    int StartPreviewDelayTest() override { return 0; }
    int StopPreviewDelayTest() override { return 0; }
    bool IsNeedStopAccompany() override { return g_players[m_index].needStop; }
    int SetGlobalVolume(double v) override {
        m_global = v;
        return 0;
    }
    int SetAccompanyVolumeDB(int) override { return 0; }
    CZOFTDataInterface::fcb GetAudioDataCbForSrcMixToSend() override { return PlayerCb; }
    CZOFTDataInterface::fcb GetAudioDataCbForSrcMixToPlay() override { return PlayerCb; }
    int GetState() override { return m_state; }
    int GetIndex() override { return m_index; }
    void SetMuteMixToSend(bool m) override { m_muteSend = m; }
    bool GetMuteMixToSend() override { return m_muteSend; }
    void SetMuteMixToPlay(bool) override {}
    bool GetMuteMixToPlay() override { return false; }
    void SetChangeKey(int) override {}
    double GetGlobalVolume() override { return m_global; }
    double GetSoundIdVolume() override { return m_soundId; }
    void SetSoundIdVolume(double v) override { m_soundId = v; }
    // Together with the 48000 Hz below this makes a two-second file, the 2000 ms that the
    // accompaniment test expects.
    int64_t GetFileTotalSamples() override { return 96000; }
    int GetFileSampleRate() override { return 48000; }
    int GetDecodedCount() override { return 0; }
    bool IsPlayEnd() override { return false; }
    bool IsPreviewDelayTestEnd() override { return false; }
    bool IsChorus() override { return false; }
    void SetChorusBufferNeedReset() override {}
    int GetDelayTestSampleCount(int) override { return 0; }
    bool IsDelayTestRecording() override { return false; }

private:
    int m_index;
    // Not owned. The observer holds the players, so the pointer stays valid for as long as a
    // player exists.
    CZOFTDataObserver* m_obs;
    int m_state = 0;
    bool m_muteSend = false;
    double m_global = 1.0;
    double m_soundId = 1.0;
};

// Player factory passed to the observer's constructor. It clears the index's global entry, so
// counts from an earlier test do not carry over.
std::unique_ptr<TE::IAudioFileAccompany> MakePlayer(int index, CZOFTDataObserver* obs) {
    g_players[index].starts = 0;
    g_players[index].lastVolume = 0;
    g_players[index].needStop = false;
    return std::make_unique<FakePlayer>(index, obs);
}

TEST(ObserverFrontEnds, EffectSlotsHoldTwentyIdsAndFreeFinishedOnes) {
    CZOFTDataObserver obs(MakePlayer);
    for (int id = 100; id < 120; ++id) EXPECT_EQ(obs.playEffect(id, "a.ogg", false, 1, 0, 1), 0) << id;
    // All 20 slots are taken and none has finished, so a new id is refused rather than displacing
    // a running effect.
    EXPECT_EQ(obs.playEffect(120, "a.ogg", false, 1, 0, 1), -1);
    // The same id restarts its slot's player.
    EXPECT_EQ(obs.playEffect(100, "b.ogg", true, 1, 0, 50), 0);
    EXPECT_EQ(g_players[1].starts, 2);
    // The requested volume of 50 is cut to the limit of 30 before it reaches the player.
    EXPECT_DOUBLE_EQ(g_players[1].lastVolume, 30.0);
    EXPECT_EQ(obs.pauseEffect(101), 0);
    EXPECT_EQ(obs.resumeEffect(101), 0);
    EXPECT_EQ(obs.pauseEffect(999), -1);
    EXPECT_EQ(obs.stopEffect(999), -1);
    EXPECT_DOUBLE_EQ(obs.getVolumeOfEffect(999), -1.0);
    EXPECT_EQ(obs.setVolumeOfEffect(999, 2.0), -1);
    // The effect volume is passed on to the registrations at both points, 7 and 13, so what is
    // played locally and what is mixed elsewhere stay equally loud. An unknown id changes nothing
    // and gives -1.
    EXPECT_EQ(obs.setVolumeOfEffect(100, 2.0), 0);
    float v = 0;
    EXPECT_EQ(obs.GetVolume(7, PlayerCb, &v), 0);
    EXPECT_FLOAT_EQ(v, 2.0f);
    EXPECT_EQ(obs.GetVolume(13, PlayerCb, &v), 0);
    EXPECT_FLOAT_EQ(v, 2.0f);
    EXPECT_DOUBLE_EQ(obs.getVolumeOfEffect(100), 2.0);
    EXPECT_EQ(obs.preloadEffect(1, "x"), -9);
    EXPECT_EQ(obs.unloadEffect(1), -9);
    // The tick frees a finished player's slot, so a new id fits again.
    g_players[5].needStop = true;
    // Runs one tick on the test's own thread, with no tick thread started, so the slot is certain
    // to be free before the next call.
    obs.RunTickPass(0, 0);
    EXPECT_EQ(obs.playEffect(120, "a.ogg", false, 1, 0, 1), 0);
    EXPECT_EQ(obs.stopEffect(120), 0);
    EXPECT_EQ(obs.stopAllEffects(), 0);
    EXPECT_EQ(obs.playEffect(121, "a.ogg", false, 1, 0, 1), 0);
}

TEST(ObserverFrontEnds, TickThreadFreesFinishedSlotsWhileEffectsStart) {
    CZOFTDataObserver obs(MakePlayer);
    ASSERT_EQ(obs.StartTickThread(), 0);
    int refused = 0;
    // Each round uses 20 new ids (round 2 takes 40 to 59), so no call restarts an existing effect
    // and a slot that was not freed shows up as a refusal.
    for (int round = 0; round < 40; ++round) {
        for (int id = 0; id < 20; ++id)
            refused += obs.playEffect(round * 20 + id, "a.ogg", false, 1, 0, 1) != 0;
        // Set after the whole round has started, so the tick thread frees all slots while this
        // thread goes on to poll and start effects again.
        for (int i = 1; i <= 20; ++i) g_players[i].needStop = true;
        // Every slot is freed by the tick before the next round needs it.
        for (int wait = 0; wait < 200; ++wait) {
            bool pending = false;
            for (int i = 1; i <= 20; ++i) pending = pending || g_players[i].needStop;
            if (!pending) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    obs.StopTickThread();
    EXPECT_EQ(refused, 0);
}

TEST(ObserverFrontEnds, AccompanimentForwardsAndMutesTheSendPointItAloneUses) {
    CZOFTDataObserver obs(MakePlayer);
    EXPECT_EQ(obs.StartAccompany("song.ogg", false, 1, 0, 0, 0), 0);
    EXPECT_DOUBLE_EQ(g_players[0].lastVolume, 1.0);
    EXPECT_EQ(obs.GetFileTotalTimeByMs(), 2000);
    obs.reg(1, CbA, nullptr, 0);
    // Switching source 0 off mutes point 1 instead of removing its callbacks, so switching it on
    // again needs no new registration.
    EXPECT_EQ(obs.EnableSrc(0, 0), 0);
    EXPECT_TRUE(obs.ismute(1));
    EXPECT_EQ(obs.EnableSrc(2, 0), -1);
    // Point 1 fed by the paused accompaniment alone with the microphone off: nothing to send.
    TE::CZOFTEngineStat::GetEngineStatInstance()->m_nSwitchBits = 0;
    EXPECT_EQ(obs.EnableSrc(0, 1), 0);
    EXPECT_TRUE(obs.IsNeedSendPacket());
    // Pausing is the last condition needed: with the microphone off and the accompaniment still
    // playing, there was something to send.
    EXPECT_EQ(obs.PauseAccompany(), 0);
    EXPECT_FALSE(obs.IsNeedSendPacket());
    TE::CZOFTEngineStat::GetEngineStatInstance()->m_nSwitchBits = 1;
    EXPECT_TRUE(obs.IsNeedSendPacket());
    EXPECT_EQ(obs.ResumeAccompany(), 0);
    obs.SetAccompanyVolume(40.0);
    EXPECT_DOUBLE_EQ(obs.GetAccompanyVolume(), 30.0);
    obs.SetAccompanyVolume(2.0);
    EXPECT_DOUBLE_EQ(obs.GetAccompanyVolume(), 2.0);
    // Without players or a recorder the front ends refuse.
    CZOFTDataObserver bare;
    EXPECT_EQ(bare.StartAccompany("song.ogg", false, 1, 0, 0, 0), -1);
    EXPECT_EQ(bare.playEffect(1, "a.ogg", false, 1, 0, 1), -1);
    EXPECT_EQ(bare.StartRecord("out.ogg", 48000, 2, true, false, false), -1);
}

}  // namespace

namespace {

std::vector<std::vector<uint8_t>> g_records;
// Copies the bytes, since the records are examined after the observer has been destroyed.
int RecordCb(int, char* buf, int* len, AP*, UD*) {
    g_records.emplace_back(buf, buf + *len);
    return 0;
}

TEST(ObserverEncodedStream, AacFramesReachTheEncodedPointWithTheirDescription) {
    // The encoder below is never handed an observer, so its frames can arrive only through the
    // process-wide instance; a local observer would receive nothing.
    CZOFTDataObserver* obs = CZOFTDataObserver::CreateInstance();
    obs->SetClock(FakeClock);
    ASSERT_EQ(obs->StartTickThread(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_EQ(obs->reg(8, RecordCb, nullptr, 0), 0);
    TE::CFDKAACEnc enc;
    enc.CreateEnc(48000, 2, TE::CODEC_ID_HEAAC_960, 24000);
    std::vector<int16_t> pcm(1920, 500);
    int frames = 0;
    for (int i = 0; i < 6; ++i) {
        TE::CRefPtr<TE::CDatBuf> buf = TE::MakeRefObj<TE::CDatBuf>();
        TE::CRefPtr<TE::CDatBlk> blk = TE::MakeRefObj<TE::CDatBlk>();
        blk->Alloc(3840);
        std::memcpy(blk->GetData(), pcm.data(), 3840);
        buf->m_pBlk = blk;
        buf->m_nLength = 3840;
        // Time advances by 200000 per 20 ms input, which is 100 ns units. Each input holds 960
        // stereo sample pairs, 3840 bytes.
        buf->m_llTS = 200000 * (i + 1);
        enc.EncodeFrame(buf);
        std::vector<uint8_t> out(1060);
        // An input does not have to yield a packet, because the encoder gathers samples up to its
        // own frame length. The test counts what came out instead of assuming six.
        if (enc.GetEncoded(out.data(), 1060, nullptr) > 0) ++frames;
    }
    obs->PushData(8);
    obs->PushData(8);
    obs->StopTickThread();
    CZOFTDataObserver::DestroyInstance();
    // Checked only after the observer has been stopped and destroyed, so a failure here does not
    // leave the process-wide instance alive for the tests that follow.
    ASSERT_GT(frames, 0);
    ASSERT_EQ(static_cast<int>(g_records.size()), std::min(frames, 4));  // two records per push
    const std::vector<uint8_t>& r = g_records[0];
    ASSERT_GT(r.size(), 44u);
    // Layout of a record: 4 bytes of time, a 40-byte description, then the encoded frame. These
    // seven words are the first 28 bytes of the description.
    uint32_t words[7];
    std::memcpy(words, r.data() + 4, sizeof(words));  // after the 4-byte time
    EXPECT_EQ(words[0], 40u);
    EXPECT_EQ(words[1], 4106u);
    EXPECT_EQ(words[2], 48000u);
    EXPECT_EQ(words[3], 2u);
    EXPECT_EQ(words[5], 1024u);  // the frame length the encoder really uses
    // Integer arithmetic gives 213333, the length of 1024 samples at 48000 Hz in 100 ns units,
    // about 21.33 ms. It is longer than the 20 ms inputs because the encoder's frame is 1024
    // samples and not 960.
    EXPECT_EQ(words[6], 1024u * 400000 / 1920);
    uint32_t frameBytes;
    // The last word of the description, at offset 4 + 36 = 40, is the size of the encoded frame.
    // The frame itself starts at byte 44, and nothing follows it in the record.
    std::memcpy(&frameBytes, r.data() + 4 + 36, 4);
    EXPECT_EQ(r.size(), 4u + 40u + frameBytes);
    EXPECT_EQ(r[44], enc.HeaderByte());
}

}  // namespace

namespace {

// The lock-free pause flag the network nodes read follows the process's observer only: its pause
// and resume, a stop of its tick thread (which resumes it), and its destruction.
TEST(ObserverEnginePause, PausedNowFollowsTheProcessObserverOnly) {
    // Also a precondition: it fails if an earlier test left the process-wide observer alive and
    // paused.
    EXPECT_FALSE(CZOFTDataObserver::IsEnginePausedNow());
    {
        CZOFTDataObserver local;  // not the process's observer
        local.SetEnginePause(true);
        EXPECT_TRUE(local.IsEnginePaused());
        EXPECT_FALSE(CZOFTDataObserver::IsEnginePausedNow());
        local.SetEnginePause(false);
    }
    CZOFTDataObserver* obs = CZOFTDataObserver::CreateInstance();
    EXPECT_FALSE(CZOFTDataObserver::IsEnginePausedNow());
    obs->SetEnginePause(true);
    EXPECT_TRUE(CZOFTDataObserver::IsEnginePausedNow());
    // Repeated on purpose: pausing is a state and not a count, so the single SetEnginePause(false)
    // below is enough to resume.
    obs->SetEnginePause(true);
    EXPECT_TRUE(CZOFTDataObserver::IsEnginePausedNow());
    obs->SetEnginePause(false);
    EXPECT_FALSE(CZOFTDataObserver::IsEnginePausedNow());
    obs->SetEnginePause(true);
    // The thread was never started here, and the stop still clears the pause.
    obs->StopTickThread();  // stopping resumes
    EXPECT_FALSE(obs->IsEnginePaused());
    EXPECT_FALSE(CZOFTDataObserver::IsEnginePausedNow());
    // A second reference keeps the observer; the last one takes the flag down with it.
    EXPECT_EQ(CZOFTDataObserver::CreateInstance(), obs);
    obs->SetEnginePause(true);
    CZOFTDataObserver::DestroyInstance();
    EXPECT_TRUE(CZOFTDataObserver::IsEnginePausedNow());
    CZOFTDataObserver::DestroyInstance();
    EXPECT_FALSE(CZOFTDataObserver::IsEnginePausedNow());
    // A fresh observer starts running.
    obs = CZOFTDataObserver::CreateInstance();
    EXPECT_FALSE(CZOFTDataObserver::IsEnginePausedNow());
    CZOFTDataObserver::DestroyInstance();
}

// The lock-free net-stream flag the decoders read follows the process's observer's point 5: a
// registration raises it before it returns, the last unregistration lowers it, and neither another
// observer's point nor a destroyed observer leaves it raised.
int NetStreamSink(int, char*, int*, CZOFTDataInterface::audio_param*, CZOFTDataInterface::usr_data*) {
    return 0;
}
// Has the same body as the sink above, but a second address is needed to get a second registration
// at the same point.
int OtherNetStreamSink(int, char*, int*, CZOFTDataInterface::audio_param*, CZOFTDataInterface::usr_data*) {
    return 0;
}

TEST(ObserverNetStream, WantedNowFollowsTheProcessObserversPoint) {
    EXPECT_FALSE(CZOFTDataObserver::IsNetStreamWantedNow());
    {
        CZOFTDataObserver local;  // not the process's observer
        ASSERT_EQ(local.reg(TE::eNetStream, &NetStreamSink, nullptr, 0), 0);
        EXPECT_TRUE(local.isenable(TE::eNetStream));
        EXPECT_FALSE(CZOFTDataObserver::IsNetStreamWantedNow());
        // Removed by hand before the scope ends; the process-wide flag was not raised by this
        // observer, so nothing about it changes here.
        local.unreg(TE::eNetStream, &NetStreamSink, 0);
    }
    CZOFTDataObserver* obs = CZOFTDataObserver::CreateInstance();
    EXPECT_FALSE(CZOFTDataObserver::IsNetStreamWantedNow());
    ASSERT_EQ(obs->reg(TE::eNetStream, &NetStreamSink, nullptr, 0), 0);
    EXPECT_TRUE(CZOFTDataObserver::IsNetStreamWantedNow());
    ASSERT_EQ(obs->reg(TE::eNetStream, &OtherNetStreamSink, nullptr, 0), 0);
    obs->unreg(TE::eNetStream, &NetStreamSink, 0);
    EXPECT_TRUE(CZOFTDataObserver::IsNetStreamWantedNow());  // one callback is left
    obs->unreg(TE::eNetStream, &OtherNetStreamSink, 0);
    EXPECT_FALSE(CZOFTDataObserver::IsNetStreamWantedNow());
    // Switching the point by hand and clearing it count the same.
    obs->enable(TE::eNetStream, true);
    EXPECT_TRUE(CZOFTDataObserver::IsNetStreamWantedNow());
    obs->unreg_all(TE::eNetStream);
    EXPECT_FALSE(CZOFTDataObserver::IsNetStreamWantedNow());
    // The observer going away takes the flag down with it.
    ASSERT_EQ(obs->reg(TE::eNetStream, &NetStreamSink, nullptr, 0), 0);
    EXPECT_TRUE(CZOFTDataObserver::IsNetStreamWantedNow());
    // Destroyed with a callback still registered, so it is the destruction that has to lower the
    // flag; otherwise the decoders would go on seeing a request nobody is there to receive.
    CZOFTDataObserver::DestroyInstance();
    EXPECT_FALSE(CZOFTDataObserver::IsNetStreamWantedNow());
}

}  // namespace
