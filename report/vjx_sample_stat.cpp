/*
 * Gathers samples into an open interval and, on roll-over, moves that interval's count, sum and
 * length into the fields the getters read. The getters defined here without the Ex suffix run
 * Check first, so on an automatic instance a mere query can close the interval. A manual instance
 * closes only through UpdateStat or ResetEx, since Check returns at once for it.
 */
#include "report/vjx_sample_stat.h"

#include "runtime/base/xp_time.h"

namespace korvane::av {

uint32_t VJX_GetTickCount() {
    return static_cast<uint32_t>(xp_gettickcount());
}

CVjxSampleStat::CVjxSampleStat(unsigned char automatic, TickSource clock)
    : m_dwStart(clock()), m_bAutomatic(automatic), m_clock(clock) {}

void CVjxSampleStat::AddSample(unsigned value) {
    AddSampleEx(value);
    Check();
}

void CVjxSampleStat::AddSampleEx(unsigned value) {
    m_dwCurValue += value;
    m_dwCurCount += 1;
}

void CVjxSampleStat::UpdateStat() {
    if (m_bAutomatic) return;
    uint32_t now = m_clock();
    // Unsigned subtraction keeps the elapsed time right across a tick wrap: start 0xFFFFFF00 and
    // now 5000 give 5256.
    if (now - m_dwStart >= 1000) RollOver(now);
}

void CVjxSampleStat::ResetEx() {
    RollOver(m_clock());
}

unsigned CVjxSampleStat::GetSampleCount() {
    Check();
    return m_dwLastCount;
}

unsigned CVjxSampleStat::GetSampleValue() {
    Check();
    return m_dwLastValue;
}

unsigned CVjxSampleStat::GetValueAvg(unsigned scale) {
    // Check must stay ahead of the lock: it may enter RollOver, which takes the same non-recursive
    // mutex.
    Check();
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dwLastCount == 0 ? 0 : scale * m_dwLastValue / m_dwLastCount;
}

unsigned CVjxSampleStat::GetSampleRate(unsigned scale) {
    Check();
    return GetSampleRateEx(scale);
}

unsigned CVjxSampleStat::GetValueRate(unsigned scale) {
    Check();
    if (m_dwLastLength == 0) return 0;
    return static_cast<unsigned>(uint64_t{scale} * m_dwLastValue * 1000 / m_dwLastLength);
}

unsigned CVjxSampleStat::GetSampleRateEx(unsigned scale) {
    return m_dwLastLength == 0 ? 0 : scale * m_dwLastCount * 1000 / m_dwLastLength;
}

unsigned CVjxSampleStat::GetValueRateEx(unsigned scale) {
    return m_dwLastLength == 0 ? 0 : scale * m_dwLastValue * 1000 / m_dwLastLength;
}

unsigned CVjxSampleStat::GetValueAvgEx(unsigned scale) {
    return m_dwCurCount == 0 ? 0 : scale * (m_dwCurValue + m_dwCurCount / 2) / m_dwCurCount;
}

void CVjxSampleStat::ResetAcc() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dwTotalCount = 0;
    m_dwTotalValue = 0;
}

void CVjxSampleStat::Check() {
    if (!m_bAutomatic) return;
    uint32_t now = m_clock();
    if (now - m_dwStart >= 2000) RollOver(now);
}

// The order matters: the length needs the old m_dwStart, and the last and total fields need the
// open sums before they are zeroed.
void CVjxSampleStat::RollOver(uint32_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_dwLastLength = now - m_dwStart;
    m_dwStart = now;
    m_dwLastCount = m_dwCurCount;
    m_dwTotalCount += m_dwCurCount;
    m_dwLastValue = m_dwCurValue;
    m_dwTotalValue += m_dwCurValue;
    m_dwCurValue = 0;
    m_dwCurCount = 0;
}

}  // namespace korvane::av
