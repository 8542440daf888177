#pragma once
// The per-room object that asks the application server for the room's signature and server list
// (application command 0x01): each enter, switch or redirect runs one send cycle of the current job.
// Main thread only.

#include <cstdint>
#include <string>

#include "cloud/cs_cmd_0x01_0x02.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

class ChangeAuthorityCallback : public AVRefCount {
public:
    virtual void OnComplete(int code, const std::string& info) = 0;
};

class AVMultiAppLogic : public AVObject {
public:
    // True once a send cycle has started.
    virtual bool EnterRoom(multi::app::EnterRoomCallback* callback) = 0;
    virtual bool SwitchRoom(tag_bi_buf& ticket, const std::string& roomId, bool flag,
                            multi::app::EnterRoomCallback* callback) = 0;
    virtual bool Redirect(tag_bi_buf& ticket, multi::app::EnterRoomCallback* callback) = 0;
    // Always false; sends nothing.
    virtual bool ChangeAuthority(uint64_t bits, const tag_bi_buf& ticket,
                                 ChangeAuthorityCallback* callback) = 0;

    static bool CreateInstance(AVRoomMultiInfo* info, AVScopePtr<AVMultiAppLogic>& out);
};

class AVMultiAppLogicImpl : public AVMultiAppLogic {
public:
    // network and timerFactory default to the application network of info and the SDK's timers.
    AVMultiAppLogicImpl(AVRoomMultiInfo* info, multi::app::Network* network = nullptr,
                        multi::app::CsCmdJobTimerFactory timerFactory = nullptr);

    bool EnterRoom(multi::app::EnterRoomCallback* callback) override;
    bool SwitchRoom(tag_bi_buf& ticket, const std::string& roomId, bool flag,
                    multi::app::EnterRoomCallback* callback) override;
    bool Redirect(tag_bi_buf& ticket, multi::app::EnterRoomCallback* callback) override;
    bool ChangeAuthority(uint64_t bits, const tag_bi_buf& ticket, ChangeAuthorityCallback* callback) override;

    // The current job (null before the first enter).
    multi::app::CsCmd0x01_0x02::Job* CurrentJob() const { return m_job.get(); }

private:
    AVScopePtr<AVRoomMultiInfo> m_info;
    AVScopePtr<multi::app::Network> m_network;
    multi::app::CsCmdJobTimerFactory m_timerFactory;
    AVScopePtr<multi::app::CsCmd0x01_0x02::Job> m_job;
};

}  // namespace korvane::av
