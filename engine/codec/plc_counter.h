#pragma once

namespace TE {

// Concealment counters of the queue-serving decoders (Opus, AAC): each call that conceals adds 2
// to the total; the second concealing call in a row adds 1 to the continuous count; any other call
// that returns PCM ends the run and clears the continuous count.
class CPlcCounter {
public:
    // One call that returned PCM; concealed when it decoded a substitute.
    void OnPcm(bool concealed) {
        if (concealed) {
            m_nTotal += 2;
            if (++m_nRun == 2) ++m_nConti;
        } else {
            m_nRun = 0;
            m_nConti = 0;
        }
    }
    void Reset() {
        m_nTotal = 0;
        m_nConti = 0;
        m_nRun = 0;
    }
    int Total() const { return m_nTotal; }
    int Conti() const { return m_nConti; }

private:
    int m_nTotal = 0;
    int m_nConti = 0;
    int m_nRun = 0;
};

}  // namespace TE
