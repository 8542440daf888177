#pragma once
// The application network: builds an application packet around a command request and hands it to
// the signalling channel. Outcomes arrive only through the callback.

#include <cstdint>
#include <mutex>

#include "cloud/cs_cmd_packet.h"
#include "cloud/multi_video_cs_cmd_callback.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av::multi::app {

class Network : public AVObject {
public:
    // Sends request (encoded with codec) as an application command on try attempt.
    virtual void AppCsCmdRequest(CsCmdRequest* request, CBICmdCodec* codec, MultiVideoCsCmdCallback* callback,
                                 unsigned attempt, bool forceRawHttp) = 0;
    // Sends request as an info command (which goes nowhere).
    virtual void InfoCsCmdRequest(CsCmdRequest* request, CBICmdCodec* codec,
                                  MultiVideoCsCmdCallback* callback) = 0;

    // A network for the room information.
    static bool CreateInstance(AVRoomMultiInfo* info, AVScopePtr<Network>& out);
};

class NetworkImpl : public Network {
public:
    explicit NetworkImpl(AVRoomMultiInfo* info) : m_info(info) {}

    void AppCsCmdRequest(CsCmdRequest* request, CBICmdCodec* codec, MultiVideoCsCmdCallback* callback,
                         unsigned attempt, bool forceRawHttp) override;
    void InfoCsCmdRequest(CsCmdRequest* request, CBICmdCodec* codec,
                          MultiVideoCsCmdCallback* callback) override;

    // The counter plus 1, skipping 0.
    uint16_t NewSequence();
    // Builds the application packet of request into out; false (nothing to send) on a missing
    // argument or a codec failure.
    bool BuildPacket(CsCmdRequest* request, CBICmdCodec* codec, CBIBuffer& out);

private:
    void Send(CsCmdRequest* request, CBICmdCodec* codec, MultiVideoCsCmdCallback* callback, unsigned attempt,
              bool forceRawHttp, bool info);

    AVScopePtr<AVRoomMultiInfo> m_info;
    std::mutex m_lock;
    uint16_t m_seq = 0;
};

}  // namespace korvane::av::multi::app
