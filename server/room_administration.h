#pragma once
// Who may send room-administration requests (member-to-member data whose JSON "eventID" is 1: asking
// another member to switch or lock its audio) in which room. The room server relays such requests
// only from the administrators configured for the room (no room has any by default); their
// acknowledgements come from any member.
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
    // Whether data (the bytes of one member-to-member send) may be an administration request. Clients
    // always send a JSON object with an integer "eventID"; only such an object whose "eventID" is not 1,
    // or an acknowledgement ("isACK" true) of administration, is surely something else; anything else
    // counts as a request.
    static bool IsAdministrationRequest(std::string_view data);

private:
    std::map<std::string, std::set<uint64_t>> m_admins;
};

}  // namespace vyx::server
