#pragma once
// Member ids (high and low 32-bit halves) without duplicates.
#include <cstdint>
#include <vector>

namespace TE {

struct sEntireUid {
    uint32_t high;
    uint32_t low;
};

class CUinList {
public:
    // Adds the id unless present; 0.
    int AddUin(uint32_t high, uint32_t low);
    int AddUin(uint64_t uid) { return AddUin(static_cast<uint32_t>(uid >> 32), static_cast<uint32_t>(uid)); }
    // 0, or -1 when absent.
    int RemoveUin(uint32_t high, uint32_t low);
    int RemoveUin(uint64_t uid) {
        return RemoveUin(static_cast<uint32_t>(uid >> 32), static_cast<uint32_t>(uid));
    }
    void Clear() { m_list.clear(); }
    bool Contains(uint32_t high, uint32_t low) const;
    bool Empty() const { return m_list.empty(); }

private:
    std::vector<sEntireUid> m_list;
};

}  // namespace TE
