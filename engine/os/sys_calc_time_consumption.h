#pragma once

#include <cstdint>
#include <string>

namespace TE {

// Scope timer: logs at level 2 how many milliseconds passed since construction, at every Tick()
// and when it goes out of scope.
class CSysCalcTimeConsumption {
public:
    // function: the compiler's full signature (__PRETTY_FUNCTION__); target: a label, or null/empty
    // for the method name's last component.
    CSysCalcTimeConsumption(const char* file, unsigned line, const char* function, const char* target);
    ~CSysCalcTimeConsumption();
    CSysCalcTimeConsumption(const CSysCalcTimeConsumption&) = delete;
    CSysCalcTimeConsumption& operator=(const CSysCalcTimeConsumption&) = delete;

    // Logs "[Method - m] [Target - t] -- n (MS)." with the milliseconds since construction.
    void Tick();

    const std::string& MethodName() const { return m_strMethod; }
    const std::string& TargetName() const { return m_strTarget; }

private:
    const char* m_pFile;
    unsigned m_nLine;
    std::string m_strMethod;
    std::string m_strTarget;
    uint64_t m_llStartMs;
};

}  // namespace TE
