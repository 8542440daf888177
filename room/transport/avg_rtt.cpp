/*
 * Smooths round-trip samples in integer tenths and derives the resend time-out from the smoothed
 * value and its deviation. AddRTT updates the whole estimate under m_lock and copies two results
 * out, so that logging happens after the lock is released.
 */
#include "room/transport/avg_rtt.h"

#include "room/transport/udt_runtime.h"

namespace {
constexpr const char* kTag = "AVGRTT";
}  // namespace

void CAVGRTT::AddRTT(uint32_t sample) {
    uint32_t srtt = 0;
    uint32_t rttd = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uint32_t deviation = 0;
        if (!m_hasSample) {
            m_hasSample = true;
            m_srtt = sample;
            m_min = sample;
        } else {
            // With weight 4, a smoothed 100 and a sample of 200 give 80 + 60 = 140; the deviation
            // is then measured from the new value, here 60.
            m_srtt = m_a * sample / 10 + (10 - m_a) * m_srtt / 10;
            if (sample < m_min)
                m_min = sample;
            else if (sample - m_min > 50)
                m_min += (sample - m_min) / 20;
            deviation = m_srtt > sample ? m_srtt - sample : sample - m_srtt;
        }
        m_rttd = m_b * deviation / 10 + (10 - m_b) * m_rttd / 10;
        m_sum += sample;
        ++m_count;
        srtt = m_srtt;
        rttd = m_rttd;
    }
    UDT_LOG(3, kTag, "RTT:%u,RTTD:%u", srtt, rttd);
}

uint32_t CAVGRTT::GetRTT() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hello > m_srtt + 50 ? m_hello : m_srtt;
}

uint32_t CAVGRTT::GetRTO() {
    // GetRTT takes the same non-recursive mutex, so it has to be called before the lock below.
    const uint32_t rtt = GetRTT();
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rtoFactor * m_rttd + rtt;
}

uint32_t CAVGRTT::GetRTTD() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rttd;
}

uint32_t CAVGRTT::GetMinRTT() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_min;
}

uint32_t CAVGRTT::GetAvgRTT() {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t average = m_count ? static_cast<uint32_t>(m_sum / m_count) : 0;
    m_sum = 0;
    m_count = 0;
    return average;
}

void CAVGRTT::SetHelloRTT(uint32_t rtt) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hello = rtt;
    }
    UDT_LOG(3, kTag, "SetHelloRTT uHelloRTT:%u", rtt);
}

void CAVGRTT::SetRTOFactor(uint16_t factor) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_rtoFactor = factor;
}
