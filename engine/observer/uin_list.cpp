/*
 * Keeps a list of two-part ids free of duplicates by scanning it before each insertion; an id
 * matches only when both halves do.
 */
#include "engine/observer/uin_list.h"

#include <algorithm>

namespace TE {

int CUinList::AddUin(uint32_t high, uint32_t low) {
    // Adding a present id still returns 0, so one RemoveUin undoes repeated adds.
    if (!Contains(high, low)) m_list.push_back({high, low});
    return 0;
}

int CUinList::RemoveUin(uint32_t high, uint32_t low) {
    const auto it = std::find_if(m_list.begin(), m_list.end(),
                                 [&](const sEntireUid& u) { return u.high == high && u.low == low; });
    if (it == m_list.end()) return -1;
    m_list.erase(it);
    return 0;
}

bool CUinList::Contains(uint32_t high, uint32_t low) const {
    return std::any_of(m_list.begin(), m_list.end(),
                       [&](const sEntireUid& u) { return u.high == high && u.low == low; });
}

}  // namespace TE
