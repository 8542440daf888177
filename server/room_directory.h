#pragma once
// The rooms by name: the application server names a room by the text the client asks for, the room
// server by a 32-bit id. The same name always gets the same id for the life of the process. Safe to
// use from the HTTPS threads and the room server's loop at once.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vyx::server {

class RoomDirectory {
public:
    // The id of the room called name, assigned on first use (ids start at 1001).
    uint32_t IdOf(const std::string& name);
    // The name of room id; empty when unknown.
    std::string NameOf(uint32_t id) const;

private:
    mutable std::mutex m_lock;
    std::map<std::string, uint32_t> m_ids;
    std::map<uint32_t, std::string> m_names;
    uint32_t m_next = 1001;
};

}  // namespace vyx::server
