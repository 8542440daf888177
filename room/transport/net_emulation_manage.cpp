/*
 * Decides whether a connection's packets are degraded and with which values, by loading the
 * configuration once in Init and pushing it into the emulator. m_activeType ends as 1, 2 or 0 and
 * IsUseInjury answers from it, so a failed load or an unusable configuration leaves packets on
 * their normal path. For type 2, SendStream and RecvStream call UpdateNetInjuryPara before handing
 * the packet on; no timer drives the steps.
 */
#include "room/transport/net_emulation_manage.h"

#include "cloud/config/local_config_directory.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {
constexpr char kConfigFile[] = "injury_config.xml";

// The emulator's values of a fixed configuration or of one step.
template <class Values>
NetParameter ToParameter(const Values& values) {
    NetParameter parameter;
    parameter.dwThrottle = values.dwThrottle;
    parameter.dwRandomDrop = values.dwRandomDrop;
    parameter.dwIntervalNum = values.dwIntervalNum;
    parameter.vecDropNum = values.vecDropNum;
    parameter.dwJitter = values.dwJitter;
    parameter.dwDelay = values.dwDelay;
    return parameter;
}
}  // namespace

CNetEmulationManage::CNetEmulationManage() : m_clock([] { return xp_gettickcount(); }) {
    std::string path;
    // An empty path makes Init skip loading, so m_info stays zero and the emulation off.
    if (!GetLocalConfigFilePath(kConfigFile, true, path)) path.clear();
    Init(path);
}

CNetEmulationManage::CNetEmulationManage(const std::string& configPath, std::function<uint64_t()> clock)
    : m_clock(clock ? std::move(clock) : std::function<uint64_t()>([] { return xp_gettickcount(); })) {
    Init(configPath);
}

void CNetEmulationManage::Init(const std::string& configPath) {
    m_emulation = std::make_unique<CNetEmulation>(m_clock);
    if (!configPath.empty() && m_config.LoadFromFile(configPath)) m_config.GetNetInfo(m_info);
    m_activeType = m_info.dwInjuryType;
    SetNetEmulation();
}

void CNetEmulationManage::SetNetEmulation() {
    if (m_activeType == 1) {
        VYX_LOGI("CNetEmulationManage", "INFO. NetEmulation FixInjury Enable.");
        m_emulation->SetNetParameter(ToParameter(m_info));
    } else if (m_activeType == 2) {
        VYX_LOGI("CNetEmulationManage", "INFO. NetEmulation DynamicInjury Enable.");
        // False for an empty list too, so front() below has a step to return.
        if (InitializeDynamic()) {
            ApplyStep(m_info.vecSteps.front());
        } else {
            m_activeType = 0;
        }
    } else {
        m_activeType = 0;
    }
}

bool CNetEmulationManage::InitializeDynamic() {
    m_step = 0;
    m_roundStarted = false;
    bool anyDuration = false;
    uint32_t switchTime = 0;
    for (auto& step : m_info.vecSteps) {
        // Ends are cumulative from the round start: steps of 1 s and 2 s get 1000 and 3000.
        switchTime += static_cast<uint32_t>(step.fTime * 1000);
        step.dwSwitchTime = switchTime;
        if (step.fTime > 0) anyDuration = true;
    }
    return anyDuration;
}

void CNetEmulationManage::ApplyStep(const DynamicNetPara& step) {
    m_emulation->SetNetParameter(ToParameter(step));
}

void CNetEmulationManage::UpdateNetInjuryPara() {
    const uint64_t now = m_clock();
    if (!m_roundStarted) {
        m_roundStarted = true;
        m_roundStart = now;
    }
    // Strictly past the end: with an end of 1000, a packet at 1000 ms keeps the step and one at
    // 1001 ms changes it. A packet moves at most one step, however long the gap before it.
    if (now - m_roundStart <= m_info.vecSteps[m_step].dwSwitchTime) return;
    if (++m_step >= m_info.vecSteps.size()) {
        m_step = 0;
        // The new round counts from this packet, not from the nominal end of the last step.
        m_roundStart = now;
    }
    ApplyStep(m_info.vecSteps[m_step]);
}

bool CNetEmulationManage::IsUseInjury(uint32_t direction) const {
    return m_activeType != 0 && direction == m_info.dwInjuryDirection;
}

bool CNetEmulationManage::SendStream(std::vector<uint8_t> data) {
    if (m_activeType == 2) UpdateNetInjuryPara();
    return m_emulation->SendStream(std::move(data));
}

bool CNetEmulationManage::RecvStream(std::vector<uint8_t> data) {
    if (m_activeType == 2) UpdateNetInjuryPara();
    return m_emulation->RecvStream(std::move(data));
}

void CNetEmulationManage::SetEmulationDelegate(INetEmulationDelegate* delegate) {
    m_emulation->SetDelegate(delegate);
}

}  // namespace korvane::av
