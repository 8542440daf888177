#pragma once
// The facade over the open room. It holds no room of its own: every operation asks the core context
// for its current room at the moment of the call (a room nobody else holds counts as absent), checks
// thread and arguments, forwards to the room and returns the room's answer.
#include <cstdint>
#include <list>
#include <string>

namespace korvane::av {

class AVCallback;
class AVEndpoint;
struct RoomStatParam;
struct StatisticsParam;

class AVRoomProxy {
public:
    virtual ~AVRoomProxy() = default;
    // The room's numeric id; 0 without a room.
    virtual uint32_t GetRoomId();
    // The number of members; 0 without a room.
    virtual int GetEndpointCount();
    virtual std::string GetQualityTips();
    // Asks for another room type; completion gets the outcome.
    virtual int ChangeRoomType(int roomType, AVCallback* completion);
    virtual int GetRoomType();
    // The room's quality figures and its statistics; false without a room (or off the main thread for
    // the quality figures).
    virtual bool GetQualityParam(RoomStatParam* out);
    virtual bool GetStatisticsParam(StatisticsParam& out);
    // The audio black list and the spatializer's team members (open ids).
    virtual int AddAudioBlackList(std::string openId);
    virtual int RemoveAudioBlackList(std::string openId);
    virtual int AddSameTeamSpatializer(std::string openId);
    virtual int RemoveSameTeamSpatializer(std::string openId);
    // The open ids of the room's members; 1201 without a room.
    virtual int GetEndpointList(std::list<std::string>& openIds);
    // The member with that open id (valid until the next main-thread turn); null when it is not in the
    // room or there is no room.
    virtual AVEndpoint* GetEndpointById(const std::string& openId);
    virtual int SendCustomData(const uint8_t* data, int length, int repeatCount);
    // Member-to-member data of kind to receivers (flag 1, member ids) or to all members (flag 2); 1004
    // for flag 1 without receivers or another flag with empty data, 1201 without a room.
    int SendC2CData(int kind, int flag, const std::list<uint64_t>& receivers, const std::string& data);
    virtual int StopSendCustomData();
    virtual int UpdateAudioRecvRange(int range);
    virtual int UpdateSelfPosition(const int position[3], const float forward[3], const float rightward[3],
                                   const float upward[3]);
    virtual int StartRoomSharing(const char* roomId, const char* openId, const uint8_t* ticket, int length);
    virtual int StopRoomSharing();
    virtual int SetServerAudioRoute(int sendType, const std::list<std::string>& sendList, int recvType,
                                    const std::list<std::string>& recvList);
    virtual int GetServerAudioRoute(int& sendType, std::list<std::string>& sendList, int& recvType,
                                    std::list<std::string>& recvList);
    virtual int SwitchRoom(const char* roomId, const uint8_t* ticket, int length);
    virtual int StartChorus(const char* openId);
    virtual int StopChorus();
    virtual int StartChorusVocalAccompaniment(const char* openId);
    virtual int StopChorusVocalAccompainement();
};

}  // namespace korvane::av
