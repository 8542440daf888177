#pragma once
// ReportMarginManager: how long the answers to the signalling channel's requests and to the enter-room
// command wait for their hop to the main thread. The enter-room time line takes that wait off its end
// time when it exceeds a second, so a busy main thread does not count against the server.

#include <atomic>
#include <cstdint>

namespace korvane::av {

class ReportMarginManager {
public:
    // The process-wide instance, created on first use.
    static ReportMarginManager& GetInstance();

    // Each stores the monotonic clock now (milliseconds, 32 bits) in its mark.
    void Mark01Begin();
    void Mark01End();
    void Mark109Begin();
    void Mark109End();
    // (01 end - 01 begin) + (109 end - 109 begin) in milliseconds, unsigned 32-bit arithmetic; marks
    // never set count 0.
    uint32_t GetTotalGap() const;
    // Sets all four marks to 0.
    void Clear();

    // Stores a given clock value in one mark (milliseconds); the Mark* calls use the clock now.
    void SetMarks(uint32_t begin01, uint32_t end01, uint32_t begin109, uint32_t end109);

private:
    ReportMarginManager() = default;

    // Written and read whole on the signalling task, the room connection's task and the main thread.
    std::atomic<uint32_t> m_01Begin{0};
    std::atomic<uint32_t> m_01End{0};
    std::atomic<uint32_t> m_109Begin{0};
    std::atomic<uint32_t> m_109End{0};
};

}  // namespace korvane::av
