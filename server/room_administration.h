#pragma once
// Who may send room-administration data (member-to-member data whose JSON "eventID" is 1: requests
// to switch or lock another member's audio) in which room. The room server relays such data only
// from the administrators configured for the room; no room has any by default.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vyx::server {

class RoomAdministration {
public:
    // Adds the administrators of one "ROOM=UIN[,UIN...]" entry (room name as the application names
    // it, member ids in decimal); false for a malformed entry, which adds nothing.
    bool AddEntry(std::string_view entry);
    // Whether member uin administers room name.
    bool IsAdministrator(const std::string& room, uint64_t uin) const;
    // Whether data (the bytes of one member-to-member send) may be administration data. Clients always
    // send a JSON object with an integer "eventID"; only such an object whose "eventID" is not 1 is
    // surely something else (chorus messages carry 0), anything else counts as administration.
    static bool IsAdministrationData(std::string_view data);

private:
    std::map<std::string, std::set<uint64_t>> m_admins;
};

}  // namespace vyx::server
