/*
 * Lets overlapping voice recordings and playbacks share one pause of the room's audio. PauseZOFT
 * and ResumeAudio are meant to come in pairs, and the bridge is called only while the count is 0.
 * One non-recursive mutex covers the count, the bridge pointer and the bridge calls, so a bridge
 * must not call back into the handler.
 */
#include "ptt/ptt_interruption_handler.h"

#include "ptt/ptt_manager.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {

PTTInterruptionHandler& PTTInterruptionHandler::getInstance() {
    static auto* handler = new PTTInterruptionHandler();
    return *handler;
}

void PTTInterruptionHandler::PauseZOFT() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nCount < 0) {
        VYX_LOGI("VYX", "PTTInterruptionHandler count %d below 0, reset", m_nCount);
        m_nCount = 0;
    }
    if (m_nCount == 0 && m_pBridge) {
        VYX_LOGI("VYX", "PTTInterruptionHandler pause the room's audio");
        m_pBridge->InterruptPauseForPtt();
    }
    ++m_nCount;
    VYX_LOGI("VYX", "PTTInterruptionHandler PauseZOFT count = %d", m_nCount);
}

void PTTInterruptionHandler::PauseAudio() {
    // The count rises before the stop: with a message playing it goes from 1 to 2, so a
    // ResumeAudio from OnPlayComplete leaves 1 and the room stays paused.
    PauseZOFT();
    PTTManager::GetInstance().StopPlay();
}

void PTTInterruptionHandler::ResumeAudio() {
    std::lock_guard<std::mutex> guard(m_lock);
    --m_nCount;
    if (m_nCount < 0) m_nCount = 0;
    VYX_LOGI("VYX", "PTTInterruptionHandler ResumeAudio count = %d", m_nCount);
    if (m_nCount == 0 && m_pBridge) {
        VYX_LOGI("VYX", "PTTInterruptionHandler resume the room's audio");
        m_pBridge->InterruptResumeForPtt();
    }
}

void PTTInterruptionHandler::SetMediaEngine(IPttMediaBridge* bridge) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_pBridge = bridge;
}

int32_t PTTInterruptionHandler::PauseCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nCount;
}

void addPTTInterruptionObserver(IPttMediaBridge* bridge) {
    PTTInterruptionHandler::getInstance().SetMediaEngine(bridge);
}

void removePTTInterruptionObserver() {
    PTTInterruptionHandler::getInstance().SetMediaEngine(nullptr);
}

}  // namespace vyx::ptt
