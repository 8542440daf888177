/*
 * Checks that a snapshot starts zeroed, returns what was published, and does not hand a concurrent
 * reader a mixed or older record. In the threaded test one thread publishes numbered records
 * without pause while the main thread reads and counts mismatches.
 */
#include "engine/os/seq_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Every field carries the same publish number, so a record mixed from two publishes shows.
struct Record {
    uint32_t n;
    float f;
    // With the other fields and padding the record takes 256 bytes, so one publish spans 64 atomic
    // words and a reader has a good chance of arriving midway.
    int32_t words[61];
    bool flag;
};

Record Make(uint32_t n) {
    Record r{};
    r.n = n;
    r.f = static_cast<float>(n);
    for (int32_t& w : r.words) w = static_cast<int32_t>(n);
    r.flag = (n & 1u) != 0;
    return r;
}

TEST(CSeqSnapshotTest, StartsZeroedAndReadsBackWhatWasPublished) {
    TE::CSeqSnapshot<Record> snapshot;
    const Record empty = snapshot.Read();
    // The constructor publishes a value-initialised record, so reading before the first Publish is
    // allowed.
    EXPECT_EQ(empty.n, 0u);
    EXPECT_EQ(empty.words[60], 0);
    EXPECT_FALSE(empty.flag);

    snapshot.Publish(Make(7));
    const Record r = snapshot.Read();
    EXPECT_EQ(r.n, 7u);
    EXPECT_EQ(r.f, 7.0f);
    EXPECT_EQ(r.words[60], 7);
    EXPECT_TRUE(r.flag);
}

TEST(CSeqSnapshotTest, AReaderNeverSeesHalfOfAPublishWhileTheWriterRuns) {
    TE::CSeqSnapshot<Record> snapshot;
    constexpr uint32_t kPublishes = 50000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t n = 1; n <= kPublishes; ++n) snapshot.Publish(Make(n));
        done = true;
    });
    uint32_t last = 0;
    int torn = 0, backwards = 0;
    bool finished = false;
    while (!finished) {
        finished = done.load();  // one more read after the writer's end sees the final record
        const Record r = snapshot.Read();
        for (int32_t w : r.words) torn += static_cast<uint32_t>(w) != r.n;
        torn += r.f != static_cast<float>(r.n) || r.flag != ((r.n & 1u) != 0);
        // Equal numbers are fine, since the reader may see one record twice; only a smaller number
        // counts.
        backwards += r.n < last;
        last = r.n;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(last, kPublishes);
}

}  // namespace
