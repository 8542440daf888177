#pragma once
// AVRoomMultiInfoImpl: the room information record, made from the enter parameters. Every field is
// read and written under one lock: the main thread, the worker task and the application commands
// share it.

#include <mutex>

#include "sdk/av_core_room_multi.h"
#include "cloud/av_room_multi_info.h"

namespace korvane::av {

class AVRoomMultiInfoImpl : public AVRoomMultiInfo {
public:
    explicit AVRoomMultiInfoImpl(const AVCoreRoomMulti::EnterParam& param);

    // A new record from param into *out (with its first reference).
    static void CreateInstance(const AVCoreRoomMulti::EnterParam& param, AVScopePtr<AVRoomMultiInfo>& out);

    uint32_t GetBussType() override;
    uint32_t GetRelationType() override;
    std::string GetRelationId() override;
    void SetRelationId(const std::string& id) override;
    uint64_t GetAuthBits() override;
    void SetAuthBits(uint64_t bits) override;
    std::string GetAuthBuffer() override;
    void SetAuthBuffer(const std::string& ticket) override;
    int GetRoomType() override;
    void SetRoomType(int roomType) override;
    uint32_t GetRoomId() override;
    void SetRoomId(uint32_t roomId) override;
    std::string GetRoomKey() override;
    void SetRoomKey(const tag_bi_buf* key) override;
    std::vector<multi::app::RoomServerInfo> GetServerInfoList() override;
    void SetServerInfoList(const multi::app::RoomServerInfo* servers, unsigned count) override;
    uint32_t GetEnterRoomTime() override;
    void SetEnterRoomTime(uint32_t seconds) override;
    uint32_t GetExitRoomTime() override;
    void SetExitRoomTime(uint32_t seconds) override;
    bool IsConnected() override;
    void SetIsConnected(bool connected) override;
    uint32_t GetConnectErrorCode() override;
    void SetConnectErrorCode(uint32_t code) override;
    uint32_t GetExitResult() override;
    void SetExitResult(uint32_t result) override;
    bool IsForceUseRawHttp() override;

private:
    std::mutex m_lock;
    AVCoreRoomMulti::EnterParam m_param;
    uint32_t m_roomId = 0;
    std::string m_roomKey;
    std::vector<multi::app::RoomServerInfo> m_servers;
    uint32_t m_enterTime = 0;
    uint32_t m_exitTime = 0;
    uint32_t m_exitResult = 0;
    uint32_t m_connectError = 0;
    bool m_connected = false;
};

}  // namespace korvane::av
