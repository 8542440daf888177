/*
 * Sends each request through a unit of its own, listed until it finishes. makeHttpRequest makes
 * the unit, ties it to the shared holder and starts it. HttpReqeustUnit_OnComplete then moves to
 * the main thread, where TakeUnitBack unlists the unit and, after the last one, drops the
 * reference the object was created with.
 */
#include "cloud/kev_http_channel.h"

#include <algorithm>

#include "cloud/schedule_hop.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

KEVHttpChannel* KEVHttpChannel::Create() {
    auto* channel = new KEVHttpChannel;
    ++s_live;
    // The channel owns the holder, so the holder gets only a weak pointer back: a strong one would
    // keep both alive for good.
    auto* holder = new CHttpReqeustUnitHolderCallBack<KEVHttpChannel>(channel->GetWeakPtr<KEVHttpChannel>());
    channel->m_holder.Attach(holder);
    return channel;
}

KEVHttpChannel::~KEVHttpChannel() {
    VYX_LOGD("KEVHttpChannel", "KEVHttpChannel::~KEVHttpChannel");
    for (auto& unit : m_units) unit->Abort();
    --s_live;
}

AVScopePtr<CHttpRequestUnit> KEVHttpChannel::NewUnit(IMultiVideoCsCmdCallback* adapter, uint32_t timeoutMs) {
    AVScopePtr<CHttpRequestUnit> unit;
    unit.Attach(new CHttpRequestUnit(m_holder.get(), adapter));
    unit->SetRequestTimeout(timeoutMs);
    // Listed before the caller starts it, so a completion arriving inside Request still finds it.
    m_units.push_back(unit);
    return unit;
}

void KEVHttpChannel::makeHttpRequest(const uint8_t* payload, uint32_t length, std::string url,
                                     int commandIndex, IMultiVideoCsCmdCallback* adapter,
                                     std::map<std::string, std::string>& headers) {
    NewUnit(adapter, kTimeoutWithHeadersMs)->Request(payload, length, commandIndex, url, headers);
}

void KEVHttpChannel::makeHttpRequest(const uint8_t* payload, uint32_t length, std::string url,
                                     int commandIndex, IMultiVideoCsCmdCallback* adapter) {
    NewUnit(adapter, kTimeoutMs)->Request(payload, length, commandIndex, url);
}

void KEVHttpChannel::HttpReqeustUnit_OnComplete(AVScopePtr<CHttpRequestUnit> unit) {
    // Keeps the channel alive across the hop and through the Release() in TakeUnitBack, which
    // could otherwise delete it in mid-method.
    AVScopePtr<KEVHttpChannel> self(this);
    RunOnScheduleThread<AVMainThreadTaskSchedule>(this, "tag_ac_KEVHttpChannelHttpReqeustUnit_OnComplete",
                                                  [self, unit] { self->TakeUnitBack(unit); });
}

void KEVHttpChannel::TakeUnitBack(const AVScopePtr<CHttpRequestUnit>& unit) {
    auto it =
        std::find_if(m_units.begin(), m_units.end(), [&](const auto& u) { return u.get() == unit.get(); });
    if (it != m_units.end()) {
        (*it)->Abort();
        m_units.erase(it);
    }
    // The wrapper's own reference goes with its last unit.
    if (m_units.empty() && !m_released) {
        m_released = true;
        Release();
    }
}

}  // namespace korvane::av
