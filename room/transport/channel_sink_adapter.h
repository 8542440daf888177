#pragma once
// CBIIChannelSinkAdapter<T>: the channel's sink for a connection, holding only a weak pointer so the
// channel never keeps the connection alive. Each event is passed on while the connection lives and
// dropped after it is gone.
#include "runtime/net/bi_channel.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

template <class T>
class CBIIChannelSinkAdapter : public CBIIChannelSink {
public:
    void SetTarget(const AVWeakPtr<T>& target) { m_target = target; }

    void OnConnect(bool success) override {
        if (AVScopePtr<T> target; m_target.GetScopePtr(target)) target->Channel_OnConnect(success);
    }
    void OnRecv(const uint8_t* data, int len) override {
        if (AVScopePtr<T> target; m_target.GetScopePtr(target)) target->Channel_OnRecv(data, len);
    }
    void OnTimeOut(uint32_t id, int reason) override {
        if (AVScopePtr<T> target; m_target.GetScopePtr(target)) target->Channel_OnTimeOut(id, reason);
    }
    void OnClose() override {
        if (AVScopePtr<T> target; m_target.GetScopePtr(target)) target->Channel_OnClose();
    }

private:
    AVWeakPtr<T> m_target;
};

}  // namespace korvane::av
