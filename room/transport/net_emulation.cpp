/*
 * Imitates a poor network by throttling, dropping, delaying and jittering packets. A packet passes
 * the throttle queue if a rate is set, then the drop check, the delay queue and the ready queue,
 * from which the delegate receives it. No timer runs here: waiting packets move only during a
 * later SendStream or RecvStream call. The parameter lock is taken before the delegate lock, and
 * the delegate is called with both held.
 */
#include "room/transport/net_emulation.h"

#include <algorithm>

#include "runtime/base/xp_time.h"

namespace korvane::av {

CNetEmulation::CNetEmulation(std::function<uint64_t()> clock)
    : m_clock(clock ? std::move(clock) : std::function<uint64_t()>([] { return xp_gettickcount(); })),
      m_random(std::random_device{}()) {}

void CNetEmulation::SetNetParameter(const NetParameter& parameter) {
    std::lock_guard lock(m_paramLock);
    m_randomDrop = std::min<uint32_t>(parameter.dwRandomDrop, 100);
    // Held in bytes per second, 128 for each unit of dwThrottle: 100 becomes 12800. GetBandWidth
    // divides it back.
    m_rate = (parameter.dwThrottle * 128) & 0x1FFFFFFF;
    m_intervalNum = parameter.dwIntervalNum;
    m_dropNum = parameter.vecDropNum;
    m_jitter = parameter.dwJitter;
    m_delay = parameter.dwDelay;
}

bool CNetEmulation::SendStream(std::vector<uint8_t> data) {
    std::lock_guard lock(m_paramLock);
    PackageOperation(std::move(data));
    Release(true);
    return true;
}

bool CNetEmulation::RecvStream(std::vector<uint8_t> data) {
    std::lock_guard lock(m_paramLock);
    PackageOperation(std::move(data));
    Release(false);
    return true;
}

uint32_t CNetEmulation::GetBandWidth() {
    std::lock_guard lock(m_paramLock);
    return m_rate / 128;
}

uint32_t CNetEmulation::GetDropRate() {
    std::lock_guard lock(m_paramLock);
    return m_randomDrop;
}

void CNetEmulation::SetDelegate(INetEmulationDelegate* delegate) {
    std::lock_guard lock(m_delegateLock);
    m_delegate = delegate;
}

void CNetEmulation::Reset() {
    std::lock_guard lock(m_paramLock);
    m_throttleQueue.clear();
    m_delayQueue.clear();
    m_readyQueue.clear();
    m_tokens = m_allowance = m_carry = 0;
    // Makes the next throttled packet restart both timestamps, so the time before it earns no
    // credit.
    m_clockStarted = false;
    m_packetCounter = -1;
    m_position = 0;
}

void CNetEmulation::Release(bool send) {
    std::lock_guard lock(m_delegateLock);
    if (m_delegate == nullptr) return;
    for (auto& record : m_readyQueue) {
        if (record.data.empty()) continue;
        if (send) {
            m_delegate->SendDataEx(std::move(record.data));
        } else {
            m_delegate->RecvDataEx(std::move(record.data));
        }
    }
    m_readyQueue.clear();
}

void CNetEmulation::PackageOperation(std::vector<uint8_t> data) {
    ++m_packetCounter;
    // An empty packet serves to move waiting ones along; Release never hands it to the delegate.
    if (data.empty() && m_throttleQueue.empty() && m_delayQueue.empty()) return;
    const uint64_t now = m_clock();
    tagSendMaps record;
    record.data = std::move(data);
    record.ullPacketNum = static_cast<uint64_t>(m_packetCounter);
    record.ullArriveTime = now;
    // Throttled packets meet the drop check when they leave the throttle queue, so each is tested
    // once on either path.
    if (m_rate != 0) {
        Throttle(std::move(record));
    } else if (!CanDropPackage()) {
        Delay(std::move(record), now);
    }
    m_readyQueue.clear();
    // Only the front is tested, so jitter never reorders packets: one due at 130 behind one due at
    // 150 waits until 150.
    while (!m_delayQueue.empty() && now >= m_delayQueue.front().ullDueTime) {
        m_delayQueue.front().ullReleaseTime = now;
        m_readyQueue.push_back(std::move(m_delayQueue.front()));
        m_delayQueue.pop_front();
    }
}

void CNetEmulation::Throttle(tagSendMaps record) {
    if (m_throttleQueue.size() < kThrottleQueueLimit) m_throttleQueue.push_back(std::move(record));
    // The rate limit runs on the monotonic clock, so a change of the wall clock cannot stall or burst it.
    const uint64_t now = m_clock();
    if (!m_clockStarted) {
        m_clockStarted = true;
        m_lastRefill = now;
        m_lastRelease = now;
    }
    m_tokens = std::min<uint64_t>(
        kBucketSize,
        static_cast<uint64_t>(static_cast<double>(m_rate) * (now - m_lastRefill) / 1000.0) + m_tokens);
    // Counted afresh from the last release on each call, whereas the tokens build up from call to
    // call; a packet must fit within both.
    m_allowance = std::min<uint64_t>(
        m_tokens,
        static_cast<uint64_t>(m_carry + static_cast<double>(m_rate) * (now - m_lastRelease) / 1000.0));
    while (!m_throttleQueue.empty()) {
        const uint64_t size = m_throttleQueue.front().data.size();
        // The comparison is strict: starting from zero at 12800 bytes per second, a 1000-byte
        // packet is held at 78 ms (998 bytes) and leaves at 79 ms (1011).
        if (size >= m_tokens || size >= m_allowance) break;
        m_tokens -= size;
        m_allowance -= size;
        m_carry = m_allowance;
        tagSendMaps released = std::move(m_throttleQueue.front());
        m_throttleQueue.pop_front();
        m_lastRelease = now;
        if (!CanDropPackage()) Delay(std::move(released), now);
        if (m_throttleQueue.empty()) m_carry = 0;
    }
    m_lastRefill = now;
}

void CNetEmulation::Delay(tagSendMaps record, uint64_t now) {
    // The delay starts when the throttle lets the packet go, not on arrival. A delay of 50 with a
    // jitter of 20 gives 50 to 69 ms.
    record.ullDueTime = now + m_delay + RandomJitter();
    m_delayQueue.push_back(std::move(record));
}

bool CNetEmulation::CanDropPackage() {
    // Positions count from 1 within each interval: an interval of 10 with drop numbers 3 and 7
    // loses the third and seventh of every ten packets. Those that survive still face the random
    // drop.
    if (m_intervalNum != 0) {
        ++m_position;
        if (std::find(m_dropNum.begin(), m_dropNum.end(), m_position) != m_dropNum.end()) return true;
        if (m_position >= m_intervalNum) m_position = 0;
    }
    if (m_randomDrop != 0 && m_random() % 100 < m_randomDrop) return true;
    return false;
}

uint32_t CNetEmulation::RandomJitter() {
    return m_jitter == 0 ? 0 : static_cast<uint32_t>(m_random() % m_jitter);
}

}  // namespace korvane::av
