/*
 * Gathers the numbers the transport pushes through its callbacks and hands them out as averages,
 * while speed, sync and skip-table calls pass straight on to the transport's own parameter object.
 * The callbacks add to atomic sums and counts without taking a lock; a reader takes those sums
 * with an exchange, which also starts the next period. The folded loss averages are plain fields,
 * so m_averageLock guards them both when they are read and when they are reset. The parameter
 * object is fetched once, in the constructor, and each use of it tests for null.
 */
#include "room/transport/avg_inside_param_impl.h"

#include "room/transport/udt_inside_param.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {
constexpr const char* kTag = "CAVGInsideParam";
}  // namespace

CAVGInsideParamImpl* CAVGInsideParamImpl::GetInstance() {
    // A function-local static is initialised once even when several threads make the first call
    // together; the others wait for it. SetInstance runs inside the initialiser, so no caller of
    // GetInstance holds the pointer before the bridge is installed.
    static CAVGInsideParamImpl* instance = [] {
        auto* bridge = new CAVGInsideParamImpl;  // used by the transport until the process ends
        CAVGInsideParam::SetInstance(bridge);
        return bridge;
    }();
    return instance;
}

CAVGInsideParamImpl::CAVGInsideParamImpl() {
    // The forwarders go by m_param alone, so it is set back to null in case a failing call wrote
    // to it. After a failure they do nothing or return 0.
    if (!GetUDTParam(&m_param, this) || m_param == nullptr) {
        m_param = nullptr;
        VYX_LOGE(kTag, "GetUDTParam Failed!");
    }
}

void CAVGInsideParamImpl::OnSetSkipInfo(uint8_t, unsigned, unsigned) {}

void CAVGInsideParamImpl::OnSetUnsendDataInTick(unsigned ms) {
    m_unsendSum += ms;
    ++m_unsendCount;
}

void CAVGInsideParamImpl::OnSetLostRateBeforeArq(unsigned loss, unsigned total, unsigned real,
                                                 unsigned resend) {
    m_accLoss += loss;
    m_accTotal += total;
    m_accReal += real;
    m_accResend += resend;
    const uint32_t count = ++m_accCount;
    VYX_LOGD(kTag,
             "acc_cnt %2d, acc_loss %d acc_t %d acc_r %d acc_resend %d, cur_loss %d cur_t %d cur_r %d "
             "cur_resend %d",
             count, static_cast<int>(m_accLoss.load()), static_cast<int>(m_accTotal.load()),
             static_cast<int>(m_accReal.load()), static_cast<int>(m_accResend.load()), loss, total, real,
             resend);
}

void CAVGInsideParamImpl::OnSetUDTSendCwnd(unsigned cwnd) {
    m_cwnd.store(cwnd);
}

bool CAVGInsideParamImpl::GetSendFastFlag() {
    return m_param ? m_param->GetSendFastFlag() : false;
}

void CAVGInsideParamImpl::SetSyncDiff(uint64_t uin, int a, int b, int c) {
    if (m_param) m_param->SetSyncDiff(uin, a, b, c);
}

void CAVGInsideParamImpl::DisableSyncTemp(uint64_t uin) {
    if (m_param) m_param->DisableSyncTemp(uin);
}

uint32_t CAVGInsideParamImpl::GetUnsendDataInTick() {
    // Taking sum and count by exchange keeps a sample from being averaged twice: after samples of
    // 40 and 80 this returns 60, and a second call straight after it returns 0.
    const uint64_t sum = m_unsendSum.exchange(0);
    const uint32_t count = m_unsendCount.exchange(0);
    return count == 0 ? 0 : static_cast<uint32_t>(sum / count);
}

uint32_t CAVGInsideParamImpl::GetLostRateBeforeArq(uint32_t& total, uint32_t& real, uint32_t& resend) {
    std::lock_guard lock(m_averageLock);
    const uint64_t now = xp_gettickcount();
    const uint64_t diff = now - m_lastAverageTime;
    const uint32_t count = m_accCount.load();
    // While m_lastAverageTime is still 0, diff is the whole tick value, so the first fold needn't
    // wait a second after the first sample. The test on count also protects the divisions below.
    if (count > 0 && diff > 999) {
        const uint64_t loss = m_accLoss.exchange(0), t = m_accTotal.exchange(0), r = m_accReal.exchange(0),
                       re = m_accResend.exchange(0);
        m_accCount.store(0);
        // The average is per callback and not weighted by packets: losses of 100 and 300 reported
        // in two callbacks give 200.
        m_avgLoss = static_cast<uint32_t>(loss / count);
        m_avgTotal = static_cast<uint32_t>(t / count);
        m_avgReal = static_cast<uint32_t>(r / count);
        m_avgResend = static_cast<uint32_t>(re / count);
        VYX_LOGD(kTag,
                 "time_diff %llu, cnt %2d, avg_loss %d avg_total %d avg_real %d avg_resend %d, acc_loss %d "
                 "acc_total %d acc_real %d acc_resend %d",
                 static_cast<unsigned long long>(diff), count, m_avgLoss, m_avgTotal, m_avgReal, m_avgResend,
                 static_cast<int>(loss), static_cast<int>(t), static_cast<int>(r), static_cast<int>(re));
        // Moves only on a fold, so frequent callers don't keep pushing the next fold away.
        m_lastAverageTime = now;
    } else {
        VYX_LOGD(kTag, "time is short, cnt %2d, time_diff %llu, now %llu last %llu", count,
                 static_cast<unsigned long long>(diff), static_cast<unsigned long long>(now),
                 static_cast<unsigned long long>(m_lastAverageTime));
    }
    VYX_LOGD(kTag, "return loss %d total %d real %d resend %d", m_avgLoss, m_avgTotal, m_avgReal,
             m_avgResend);
    total = m_avgTotal;
    real = m_avgReal;
    resend = m_avgResend;
    return m_avgLoss;
}

uint32_t CAVGInsideParamImpl::GetAvgSkipRate() {
    return 0;
}

void CAVGInsideParamImpl::SetSkipInfoTable(tagUDTSkipInfo* rows, uint32_t count, int kind) {
    // A call without rows is dropped here, so it can't be used to empty a table set earlier.
    if (m_param && rows && count != 0)
        m_param->SetSkipInfoTable(rows, static_cast<int>(count), static_cast<uint8_t>(kind));
}

#define VYX_FORWARD_SPEED(name)                                         \
    void CAVGInsideParamImpl::name(uint32_t& rate, uint32_t& packets) { \
        rate = packets = 0;                                             \
        if (m_param) m_param->name(rate, packets);                      \
    }
VYX_FORWARD_SPEED(GetTotalSendSpeed)
VYX_FORWARD_SPEED(GetSendSpeed)
VYX_FORWARD_SPEED(GetTotalRecvSpeed)
VYX_FORWARD_SPEED(GetTotalAudioSendSpeed)
VYX_FORWARD_SPEED(GetTotalAudioRecvSpeed)
VYX_FORWARD_SPEED(GetTotalVideoSendSpeed)
VYX_FORWARD_SPEED(GetTotalVideoRecvSpeed)
#undef VYX_FORWARD_SPEED

uint32_t CAVGInsideParamImpl::GetUDTSendRTT() {
    return m_param ? m_param->GetSendRTT() : 0;
}

void CAVGInsideParamImpl::ResetParam() {
    VYX_LOGI(kTag, "InsideParam::ResetParam");
    m_unsendSum.store(0);
    m_unsendCount.store(0);
    m_accLoss.store(0);
    m_accTotal.store(0);
    m_accReal.store(0);
    m_accResend.store(0);
    m_accCount.store(0);
    {
        // The averages need the lock because a reader may be folding at this moment. The send
        // window and the log-detail switch keep their values through a reset.
        std::lock_guard lock(m_averageLock);
        m_avgLoss = m_avgTotal = m_avgReal = m_avgResend = 0;
        m_lastAverageTime = 0;
    }
    if (m_param) m_param->ResetParam();
}

}  // namespace korvane::av
