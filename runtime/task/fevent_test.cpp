/*
 * Runs the descriptor pump against real pipes, a loopback TCP connection and deliberately closed
 * descriptors, checking return codes, errno, log texts, delivered bits and releases. The fixture
 * gives each test a fresh pump and a Recorder that is passed as user data; OnEvent and OnRelease
 * append to it, and the tests compare its contents after running turns. The last test goes through
 * CFEventPump instead and follows the owner's reference count.
 */
#include "runtime/task/fevent.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "runtime/task/fevent_pump.h"
#include "runtime/task/task_test_util.h"

namespace {

using korvane::av::testing::LogCapture;

// Records every delivery and release of one pump.
struct Recorder {
    std::vector<std::pair<int64_t, int>> events;
    std::vector<int64_t> released;
    std::vector<int64_t> unset_on_event;  // descriptors a callback unregisters
};

void OnEvent(xpfe_t pump, int64_t fd, int events, void* user) {
    auto* r = static_cast<Recorder*>(user);
    r->events.emplace_back(fd, events);
    // 0xFF covers all four event bits, so the other registration ends inside this callback and its
    // release runs at once.
    for (int64_t other : r->unset_on_event) xpfe_unset(pump, other, 0xFF);
}

void OnRelease(xpfe_t, int64_t fd, void* user) {
    static_cast<Recorder*>(user)->released.push_back(fd);
}

class FeventTest : public ::testing::Test {
protected:
    void SetUp() override {
        pump_ = xpfe_alloc();
        // The tests expect exact log counts, so messages left by an earlier test have to go.
        LogCapture::Get().Clear();
    }
    void TearDown() override {
        xpfe_free(pump_);
        for (int fd : fds_) close(fd);
    }
    std::pair<int, int> Pipe() {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        fds_.push_back(p[0]);
        fds_.push_back(p[1]);
        return {p[0], p[1]};
    }
    int CountFor(int64_t fd) {
        int n = 0;
        for (auto& e : rec_.events) n += e.first == fd;
        return n;
    }
    xpfe_t pump_ = nullptr;
    Recorder rec_;
    std::vector<int> fds_;
};

TEST_F(FeventTest, RegistrationFailures) {
    auto [r, w] = Pipe();
    EXPECT_EQ(xpfe_add(pump_, r, 0, 0, OnEvent, &rec_, OnRelease), EINVAL);
    // Counted here because the two refused descriptors below log the same text again.
    EXPECT_EQ(LogCapture::Get().Count("fevent", "add illegal argument!"), 1);
    EXPECT_EQ(xpfe_addonce(pump_, r, 0, OnEvent, &rec_, 0, OnRelease), EINVAL);
    EXPECT_EQ(LogCapture::Get().Count("fevent", "addonce illegal argument!"), 1);
    // select() cannot hold descriptors from FD_SETSIZE on: refused, not registered.
    EXPECT_EQ(xpfe_add(pump_, FD_SETSIZE, XPFE_READABLE, 0, OnEvent, &rec_, OnRelease), EINVAL);
    EXPECT_EQ(xpfe_add(pump_, -1, XPFE_READABLE, 0, OnEvent, &rec_, OnRelease), EINVAL);
    EXPECT_EQ(xpfe_add(pump_, r, XPFE_READABLE, 0, OnEvent, &rec_, OnRelease), 0);
    // Cleared so that the errno check below cannot pass on a value left by an earlier failure.
    errno = 0;
    EXPECT_EQ(xpfe_add(pump_, r, XPFE_WRITABLE, 0, OnEvent, &rec_, OnRelease), EEXIST);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(LogCapture::Get().Count("fevent", "file aready existed!"), 1);
    EXPECT_EQ(xpfe_set(pump_, w, XPFE_READABLE), EBADF);
    EXPECT_EQ(LogCapture::Get().Count("fevent", "file not found!"), 1);
    EXPECT_EQ(xpfe_unset(pump_, w, XPFE_READABLE), EBADF);
    EXPECT_EQ(xpfe_fdsize(pump_), 1);
    EXPECT_TRUE(rec_.released.empty());
}

// Descriptors 100 to 163 fill the pump, which makes 500 the 65th. No turn is run, since these
// numbers need not be open, and clearing the pump must not call any release callback.
TEST_F(FeventTest, The65thRegistrationFailsWithOutOfMemory) {
    // Registration does not look at the descriptor, so 64 distinct numbers suffice.
    for (int fd = 100; fd < 100 + XPFE_MAX_FDS; ++fd) {
        ASSERT_EQ(xpfe_add(pump_, fd, XPFE_READABLE, 0, OnEvent, &rec_, OnRelease), 0);
    }
    errno = 0;
    EXPECT_EQ(xpfe_add(pump_, 500, XPFE_READABLE, 0, OnEvent, &rec_, OnRelease), ENOMEM);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(LogCapture::Get().HasExact("fevent", "out of memory!"));
    EXPECT_EQ(xpfe_fdsize(pump_), XPFE_MAX_FDS);
    xpfe_clearup(pump_);
    EXPECT_EQ(xpfe_fdsize(pump_), 0);
    EXPECT_TRUE(rec_.released.empty());
}

TEST_F(FeventTest, PersistentReadableFiresEveryTurnOneShotWritableOnce) {
    auto [r, w] = Pipe();
    // The byte is never read, so r stays readable: the first turn counts r and w, the later ones r
    // alone.
    ASSERT_EQ(write(w, "x", 1), 1);
    ASSERT_EQ(xpfe_add(pump_, r, XPFE_READABLE, XPFE_READABLE, OnEvent, &rec_, OnRelease), 0);
    ASSERT_EQ(xpfe_addonce(pump_, w, XPFE_WRITABLE, OnEvent, &rec_, 0, OnRelease), 0);
    EXPECT_EQ(xpfe_loop(pump_), 2);
    EXPECT_EQ(xpfe_loop(pump_), 1);
    EXPECT_EQ(xpfe_loop(pump_), 1);
    EXPECT_EQ(CountFor(r), 3);
    EXPECT_EQ(CountFor(w), 1);
    EXPECT_EQ(rec_.released, std::vector<int64_t>{w});
    EXPECT_EQ(xpfe_is_added(pump_, r), 1);
    EXPECT_EQ(xpfe_is_added(pump_, w), 0);
    // Removing the last interest ends the registration through its release callback.
    EXPECT_EQ(xpfe_unset(pump_, r, XPFE_READABLE), 0);
    EXPECT_EQ(rec_.released, (std::vector<int64_t>{w, r}));
    EXPECT_EQ(xpfe_loop(pump_), 0);
}

TEST_F(FeventTest, PassedDeadlineFiresTimeoutAndEnds) {
    auto [r, w] = Pipe();
    // Nothing is written to the pipe, so the first turn, well inside the 30 ms, finds nothing, and
    // after the 40 ms sleep only the deadline can fire.
    ASSERT_EQ(xpfe_addonce(pump_, r, XPFE_READABLE, OnEvent, &rec_, 30, OnRelease), 0);
    EXPECT_EQ(xpfe_loop(pump_), 0);
    usleep(40000);
    EXPECT_EQ(xpfe_loop(pump_), 1);
    ASSERT_EQ(rec_.events.size(), 1u);
    EXPECT_EQ(rec_.events[0].second, XPFE_TIMEOUT);
    EXPECT_EQ(rec_.released, std::vector<int64_t>{r});
    EXPECT_EQ(xpfe_fdsize(pump_), 0);
}

TEST_F(FeventTest, ReadableAndErrorTogetherAreDeliveredOnceAndEnd) {
    // Out-of-band TCP data makes the receiver readable and exceptional in the same select().
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    fds_.push_back(listener);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port lets the system choose a free one, which getsockname then reads back for
    // connect.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    fds_.push_back(client);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    fds_.push_back(server);
    // The ordinary byte makes the socket readable and the urgent one raises the exceptional
    // condition; the pause gives both time to arrive before the turn.
    ASSERT_EQ(send(client, "a", 1, 0), 1);
    ASSERT_EQ(send(client, "!", 1, MSG_OOB), 1);
    usleep(20000);

    ASSERT_EQ(xpfe_add(pump_, server, XPFE_READABLE, XPFE_READABLE, OnEvent, &rec_, OnRelease), 0);
    EXPECT_EQ(xpfe_loop(pump_), 1);
    ASSERT_EQ(rec_.events.size(), 1u);
    // Both bits come in one call, 2 | 8 = 10, and the error ends the registration although
    // readable is persistent.
    EXPECT_EQ(rec_.events[0].second, XPFE_READABLE | XPFE_ERROR);
    EXPECT_EQ(rec_.released, std::vector<int64_t>{server});
    EXPECT_EQ(xpfe_loop(pump_), 0);
    EXPECT_EQ(rec_.events.size(), 1u);
}

TEST_F(FeventTest, CallbackRemovingAnotherFiredDescriptorSuppressesIt) {
    auto [r1, w1] = Pipe();
    auto [r2, w2] = Pipe();
    ASSERT_EQ(write(w1, "x", 1), 1);
    ASSERT_EQ(write(w2, "x", 1), 1);
    Recorder second;
    rec_.unset_on_event = {std::max(r1, r2)};
    // The lower descriptor is expected to be dispatched first, so it gets the recorder whose
    // callback unregisters the higher one.
    int first_fd = std::min(r1, r2);
    ASSERT_EQ(xpfe_add(pump_, first_fd, XPFE_READABLE, XPFE_READABLE, OnEvent, &rec_, OnRelease), 0);
    ASSERT_EQ(xpfe_add(pump_, std::max(r1, r2), XPFE_READABLE, XPFE_READABLE, OnEvent, &second, OnRelease),
              0);
    // Both descriptors fired in the poll, so the turn returns 2 even though the second callback is
    // skipped.
    EXPECT_EQ(xpfe_loop(pump_), 2);
    EXPECT_EQ(CountFor(first_fd), 1);
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(second.released, std::vector<int64_t>{std::max(r1, r2)});
}

TEST_F(FeventTest, ClosedDescriptorFiresErrorAlone) {
    auto [r1, w1] = Pipe();
    auto [r2, w2] = Pipe();
    // A duplicate is closed rather than r2 itself, because TearDown closes r2 and must not close
    // the same number twice.
    int doomed = dup(r2);
    ASSERT_EQ(xpfe_add(pump_, r1, XPFE_READABLE, XPFE_READABLE, OnEvent, &rec_, OnRelease), 0);
    ASSERT_EQ(xpfe_add(pump_, doomed, XPFE_READABLE, XPFE_READABLE, OnEvent, &rec_, OnRelease), 0);
    close(doomed);
    // The closed descriptor makes select() fail, and probing each one then singles it out. The
    // pipe behind r1 is empty and has no deadline, so r1 does not fire and stays registered.
    EXPECT_EQ(xpfe_loop(pump_), 1);
    ASSERT_EQ(rec_.events.size(), 1u);
    EXPECT_EQ(rec_.events[0], (std::pair<int64_t, int>{doomed, XPFE_ERROR}));
    EXPECT_EQ(xpfe_is_added(pump_, r1), 1);

    // With a single registration the bad one fires 8 without probing.
    xpfe_clearup(pump_);
    rec_.events.clear();
    int lone = dup(r2);
    ASSERT_EQ(xpfe_add(pump_, lone, XPFE_READABLE, XPFE_READABLE, OnEvent, &rec_, OnRelease), 0);
    close(lone);
    EXPECT_EQ(xpfe_loop(pump_), 1);
    ASSERT_EQ(rec_.events.size(), 1u);
    EXPECT_EQ(rec_.events[0].second, XPFE_ERROR);
}

struct PumpOwner : korvane::av::CRefCountSafe {
    std::vector<int> seen;
    void OnIo(korvane::av::CFEventPump*, int64_t, int events) { seen.push_back(events); }
};

TEST_F(FeventTest, WrapperPumpHoldsItsOwnerUntilTheRegistrationEnds) {
    auto [r, w] = Pipe();
    auto* owner = new PumpOwner;
    {
        korvane::av::CFEventPump pump;
        ASSERT_TRUE(pump.AddOnce(w, XPFE_WRITABLE, &PumpOwner::OnIo, owner, 0));
        // The refused duplicate must give back the reference it took: the count stays at 2, for
        // the creator and the live registration, not 3.
        EXPECT_FALSE(pump.AddOnce(w, XPFE_WRITABLE, &PumpOwner::OnIo, owner, 0));
        EXPECT_EQ(owner->GetRefCount(), 2);
        EXPECT_EQ(pump.Loop(), 1);
        EXPECT_EQ(owner->seen, std::vector<int>{XPFE_WRITABLE});
        EXPECT_EQ(owner->GetRefCount(), 1);
        // This registration is still live when the pump goes out of scope, so the pump's
        // destructor has to bring the count back to 1.
        ASSERT_TRUE(pump.Add(r, XPFE_READABLE, XPFE_READABLE, &PumpOwner::OnIo, owner));
        EXPECT_EQ(owner->GetRefCount(), 2);
    }
    EXPECT_EQ(owner->GetRefCount(), 1);
    owner->Release();
}

}  // namespace
