/*
 * Times a scope: the constructor derives the method and target names and notes the start time, and
 * both Tick and the destructor log the time since then.
 */
#include "engine/os/sys_calc_time_consumption.h"

#include "engine/os/tick_count.h"
#include "engine/os/zoft_log.h"

namespace TE {

// The file pointer is stored, not copied, so its text must outlive the object.
CSysCalcTimeConsumption::CSysCalcTimeConsumption(const char* file, unsigned line, const char* function,
                                                 const char* target)
    : m_pFile(file ? file : ""), m_nLine(line) {
    std::string method = function ? function : "";
    // "int TE::CQTTopo::Start()" is cut at the parenthesis, then loses everything up to the last
    // space, leaving "TE::CQTTopo::Start"; the default target is then "Start".
    if (size_t paren = method.rfind('('); paren != std::string::npos) method.resize(paren);
    if (size_t space = method.rfind(' '); space != std::string::npos) method.erase(0, space + 1);
    m_strMethod = method;
    if (target && target[0]) {
        m_strTarget = target;
    } else if (size_t colon = method.rfind(':'); colon != std::string::npos) {
        m_strTarget = method.substr(colon + 1);
    } else {
        m_strTarget = method;
    }
    // Taken last so that the string work above is not counted.
    m_llStartMs = xc_time_of_day_ms();
}

CSysCalcTimeConsumption::~CSysCalcTimeConsumption() {
    Tick();
}

void CSysCalcTimeConsumption::Tick() {
    auto elapsed = static_cast<uint32_t>(xc_time_of_day_ms() - m_llStartMs);
    ZoftLogPrintf(2, m_pFile, static_cast<int>(m_nLine), "[Method - %s] [Target - %s] -- %u (MS).\n",
                  m_strMethod.c_str(), m_strTarget.c_str(), elapsed);
}

}  // namespace TE
