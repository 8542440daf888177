/*
 * Checks connection lifetime from both ends: a receiver destroyed before its signal, and a signal
 * destroyed before its receiver.
 */
#include "engine/graph/sigslot.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace TE {
namespace {

class Receiver : public has_slots {
public:
    explicit Receiver(std::vector<int>* log, int tag) : m_pLog(log), m_nTag(tag) {}
    // Packs receiver and value into one number, so tag 2 with value 5 logs 205 and the log shows
    // the call order.
    void OnValue(int v) { m_pLog->push_back(m_nTag * 100 + v); }

private:
    std::vector<int>* m_pLog;
    int m_nTag;
};

TEST(SigslotTest, EmitsInConnectionOrderAndForgetsDestroyedReceivers) {
    std::vector<int> log;
    signal<int> sig;
    auto first = std::make_unique<Receiver>(&log, 1);
    Receiver second(&log, 2);
    sig.connect(first.get(), &Receiver::OnValue);
    sig.connect(&second, &Receiver::OnValue);
    sig.emit(5);
    EXPECT_EQ(log, (std::vector<int>{105, 205}));

    // The receiver's base destructor removes its slot, so the next emit reaches only the second
    // one.
    first.reset();
    EXPECT_EQ(sig.connected_count(), 1u);
    sig(7);
    EXPECT_EQ(log, (std::vector<int>{105, 205, 207}));

    sig.disconnect(&second);
    sig(9);
    EXPECT_EQ(log.size(), 3u);
}

TEST(SigslotTest, ReceiverOutlivesSignal) {
    std::vector<int> log;
    Receiver receiver(&log, 1);
    {
        // The signal dies first and takes itself off the receiver's list of senders.
        signal<int> sig;
        sig.connect(&receiver, &Receiver::OnValue);
    }
    receiver.disconnect_all();  // must not touch the destroyed signal
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace TE
