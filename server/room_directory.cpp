/*
 * Assigns room ids on first use and looks names up again, with two maps that change together under
 * one lock.
 */
#include "server/room_directory.h"

namespace vyx::server {

uint32_t RoomDirectory::IdOf(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto [it, added] = m_ids.try_emplace(name, m_next);
    // A known name uses up no id.
    if (added) m_names[m_next++] = name;
    return it->second;
}

std::string RoomDirectory::NameOf(uint32_t id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_names.find(id);
    return it == m_names.end() ? std::string() : it->second;
}

}  // namespace vyx::server
