#pragma once
// The real-time speech-recognition channel as the context facade drives it: the room id and ticket it
// will authenticate with, the delegate that receives results as room event 407, its log switch. The
// network side comes with the speech channel; until then Connect refuses with AV_ERR_NOT_IMPLEMENTED.
// The ticket is a secret: it is never logged.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sdk/av_object.h"
#include "sdk/av_mic_data_feed.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

class AVASRChannel : public AVMicDataFeed {
public:
    virtual ~AVASRChannel() = default;
    virtual void setRoomid(const std::string& roomId) { m_roomId = roomId; }
    virtual void setAuthBuffer(const uint8_t* ticket, int length);
    // Keeps a strong reference to the delegate of recognition results.
    virtual void setCallBack(IAVCoreRoomMultiDelegate* delegate) { m_callback = delegate; }
    virtual void SetLogSwitch(bool on) { m_log = on; }
    virtual void startNetThread() {}
    // Connects to the recognition service at address for a language tag.
    virtual int Connect(const std::string& address, const std::string& language);
    virtual void Close() {}
    // The microphone blocks to recognise; the network side comes with the speech channel.
    void SendAudioData(CBIBuffer&, int, int) override {}

    const std::string& RoomId() const { return m_roomId; }
    const std::vector<uint8_t>& AuthBuffer() const { return m_ticket; }
    bool LogSwitch() const { return m_log; }
    IAVCoreRoomMultiDelegate* Callback() const { return m_callback.get(); }

private:
    std::string m_roomId;
    std::vector<uint8_t> m_ticket;
    AVScopePtr<IAVCoreRoomMultiDelegate> m_callback;
    bool m_log = false;
};

}  // namespace korvane::av
