#pragma once
// The open room: its id and type, custom data, range audio, server audio route, room switch and
// sharing, chorus. Results come as events through the context's delegate.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IZRPContext;

class IZRPRoom {
public:
    explicit IZRPRoom(IZRPContext* context);
    ~IZRPRoom();
    IZRPRoom(const IZRPRoom&) = delete;
    IZRPRoom& operator=(const IZRPRoom&) = delete;

    std::string GetQualityTips();
    // The room id text; empty when there is none.
    std::string GetRoomID();
    // Asks for another room type; 0 (or 1007 off the SDK's thread), the outcome is event 21 with
    // "sub_event_type" 4 and the type asked for.
    int ChangeRoomType(int roomType);
    int GetRoomType();
    int SendCustomData(const std::vector<uint8_t>& data, int repeatCount);
    int StopSendCustomData();
    int UpdateAudioRecvRange(int range);
    int UpdateSelfPosition(const int position[3], const float axisForward[3], const float axisRightward[3],
                           const float axisUpward[3]);
    int StartRoomSharing(const std::string& roomId, const std::string& targetOpenId,
                         const std::vector<uint8_t>& authBuffer);
    int StopRoomSharing();
    int SetServerAudioRoute(int sendType, const std::vector<std::string>& sendList, int recvType,
                            const std::vector<std::string>& recvList);
    int GetServerAudioRoute(int* sendType, std::vector<std::string>& sendList, int* recvType,
                            std::vector<std::string>& recvList);
    // The send (receive) type, or 0 with the list untouched when the route cannot be read.
    int GetCurrentSendAudioRoute(std::vector<std::string>& list);
    int GetCurrentRecvAudioRoute(std::vector<std::string>& list);
    // Switches to roomId with its ticket; the outcome is event 13.
    int SwitchRoom(const std::string& roomId, const std::vector<uint8_t>& authBuffer);
    int StartChorusWithOpenID(const std::string& openId);
    int StopChorus();
    int StartChorusVocalAccompaniment(const std::string& openId);
    int StopChorusVocalAccompaniment();

private:
    struct Completion;
    IZRPContext* m_context;
    std::shared_ptr<Completion> m_roomTypeCompletion;  // the last ChangeRoomType's completion
};
