// The media half of the room connection: outgoing media as stream frames or transport packets, the
// transport's sender and receiver with their callbacks, received transport packets and the network
// emulator's exits.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "report/av_node_wrapper.h"
#include "report/av_quality_report.h"
#include "report/avg_quality_statistics.h"
#include "room/protocol/av_assert.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/protocol/tlv_codec.h"
#include "room/protocol/udt_data_codecs.h"
#include "room/transport/network_impl.h"
#include "room/transport/udt_entry.h"
#include "room/transport/udt_recv_raw_data.h"
#include "room/transport/udt_send_raw_data.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av::multi::room {

namespace {
// Locking in the code below: m_sendLock guards the sender and m_recvLock the receiver, and both
// are plain mutexes. They are held while calling into the transport, so a callback that the
// transport makes from inside such a call must not take the same lock again.
constexpr const char* kTag = "CAVGCsProcessor";
constexpr uint32_t kRoomStateInRoom = 3;
constexpr uint64_t kBufferFullLogInterval = 2000;  // ms

// A transport object held from its creation reference.
template <class T>
udtns::VUDTPtr<T> Adopt(T* object) {
    // The pointer takes a reference of its own, so releasing the creation reference leaves it as
    // the sole owner and the object goes when the last holder lets go.
    udtns::VUDTPtr<T> held(object);
    object->Release();
    return held;
}

void SetBufferFullFigure(uint8_t full) {
    if (AVQualityReport* report = AVQualityReport::GetInstance())
        report->SetSendValueBool(emUDTSendBufferFull, full);
}

// Decodes a transport packet with Codec; the record with its reference, or null.
template <class Codec>
CScopePtr<typename Codec::ReplyType> DecodeUDT(Codec& codec, const uint8_t* data, uint32_t len) {
    typename Codec::ReplyType* raw = nullptr;
    const bool ok = codec.DecodeBuffer(data, len, &raw, nullptr);
    CScopePtr<typename Codec::ReplyType> record;
    // Attached before ok is looked at, so a record handed out by a decode that then failed is
    // still released, by the reset below.
    record.Attach(raw);
    if (!ok) record.reset();
    return record;
}
}  // namespace

// ---- Transport control ----

bool NetworkImpl::CanStartUDT(bool allow) {
    const bool old = m_bCanStartUDT.load();
    // True means that nothing changed. A real change returns false at the end, which is not a
    // failure.
    if (old == allow) return true;
    VYX_LOGI(kTag, "set CanStartUDT %d, m_bCanStartUDT %d", allow, old);
    // Stored before the two stops. The start methods read this flag under their own lock, so a
    // start that got in earlier is undone by the stop, and one that comes later sees false and
    // creates nothing.
    m_bCanStartUDT.store(allow);
    // Allowing creates nothing by itself: the sender comes with EnableUDTSend and the receiver
    // with the first media packet that arrives.
    if (!allow) {
        StopUDTSend();
        StopUDTRecv();
    }
    return false;
}

void NetworkImpl::EnableUDTSend(bool on) {
    VYX_LOGI(kTag, "set EnableUDTSend %d", on);
    if (on) {
        AsynStartUDTSend();
    } else {
        StopUDTSend();
    }
    AVGQualityStatistics* statistics = nullptr;
    if (AVGQualityStatistics::GetInstance(&statistics)) {
        // The kind follows whether a sender exists at this moment, not the argument, because
        // creation can be refused.
        statistics->SetConnectKind(IsUDTSend() ? 3 : 1);
        statistics->Release();
    }
}

void NetworkImpl::SetRTT(uint32_t rtt) {
    // Integer average of 30% new and 70% old value, starting from 0. Two samples of 100 ms give
    // (300 + 0) / 10 = 30 and then (300 + 210) / 10 = 51, so the value needs several samples to
    // approach the real one.
    const uint32_t smoothed = (3 * rtt + 7 * m_dwSmoothRTT.load()) / 10;
    m_dwSmoothRTT.store(smoothed);
    {
        // The inner scope drops the send lock before the receive lock is taken, so the two are not
        // nested here.
        std::lock_guard lock(m_sendLock);
        if (m_pUDTSend) m_pUDTSend->UDTSetResendTimeByRTT(smoothed);
    }
    std::lock_guard lock(m_recvLock);
    if (m_pUDTRecv) m_pUDTRecv->UDTSetRecvRTT(smoothed);
}

void NetworkImpl::SetUDTParams(tagUDTSendParams* send, tagUDTRecvParams* recv) {
    if (send) {
        std::lock_guard lock(m_sendLock);
        // Kept even when no sender exists. The pending bit then makes AsynStartUDTSend apply the
        // values once it has created one.
        m_sendParams = *send;
        m_sendParamsPending = true;
        if (m_pUDTSend) {
            // TCP does its own congestion control, so the transport's stays off whatever was
            // asked. This writes to the caller's structure.
            if (m_server.bTCP) send->cCongestion = 0;
            m_pUDTSend->UDTSetSendParams(*send);
            m_sendParamsPending = false;
        }
    }
    if (recv) {
        std::lock_guard lock(m_recvLock);
        m_recvParams = *recv;
        m_recvParamsPending = true;
        // Same scheme as for the sender: without a receiver the values wait for StartUDTRecv.
        if (m_pUDTRecv) {
            m_pUDTRecv->UDTSetRecvParams(*recv);
            m_recvParamsPending = false;
        }
    }
}

bool NetworkImpl::IsUDTSend() {
    std::lock_guard lock(m_sendLock);
    return m_pUDTSend != nullptr;
}

bool NetworkImpl::IsUDTRecv() {
    std::lock_guard lock(m_recvLock);
    return m_pUDTRecv != nullptr;
}

void NetworkImpl::CalcUDTSendLoss(tagUDTLossRate& rate) {
    std::lock_guard lock(m_sendLock);
    // Without a sender the caller's structure is left untouched, so it should be initialised
    // before the call.
    if (m_pUDTSend) m_pUDTSend->UDTCalcSendLoss(rate.dwLossRate, rate.dwTotal, rate.dwValue3, rate.dwFlag);
}

void NetworkImpl::CalcUDTRecvLoss(tagUDTLossRate& rate, bool) {
    std::lock_guard lock(m_recvLock);
    if (m_pUDTRecv) m_pUDTRecv->UDTCalcRecvLoss(rate.dwLossRate, rate.dwTotal, rate.dwValue3, rate.dwFlag);
}

void NetworkImpl::EnableUDT_V2(bool on) {
    VYX_LOGI(kTag, "Enable UDT 64 UIN b [%u]", on ? 1u : 0u);
    // Read again for each outgoing packet, so a switch takes effect with the next one and needs no
    // restart of the sender.
    m_udtV2.store(on);
}

void NetworkImpl::ClearUDTRecvChn(uint64_t uin, uint32_t type) {
    std::lock_guard lock(m_recvLock);
    if (m_pUDTRecv) m_pUDTRecv->ClearRecvChn(uin, type);
}

void NetworkImpl::SetUDTRoomState(EAVGROOM_STATE state) {
    // Stored before the receiver is looked for, so that a receiver created later picks the state
    // up in StartUDTRecv.
    m_enRoomState.store(state);
    std::lock_guard lock(m_recvLock);
    if (!m_pUDTRecv) {
        VYX_LOGI(kTag, "SetUDTRoomState_fail: m_pUDTRecv is NULL!");
        return;
    }
    // The receiver is told only "in room" (3) or 0. The other states are folded into 0.
    m_pUDTRecv->SetRoomState(state == kRoomStateInRoom ? kRoomStateInRoom : 0);
}

void NetworkImpl::GetUDTRecvDownLossInfo(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    std::lock_guard lock(m_recvLock);
    // The four outputs keep their old values when there is no receiver.
    if (m_pUDTRecv) m_pUDTRecv->GetDownPacketRecvInfo(a, b, c, d);
}

bool NetworkImpl::GetUdtRecvInfo(tagRecvInfo& info) {
    std::lock_guard lock(m_recvLock);
    return m_pUDTRecv ? m_pUDTRecv->GetRecvInfo(info) : false;
}

uint32_t NetworkImpl::GetUdtRecvChnInfo(tagRecvChnStatInfo* infos, uint32_t count) {
    std::lock_guard lock(m_recvLock);
    if (!m_pUDTRecv || !infos) return 0;
    return m_pUDTRecv->GetRecvChnInfo(infos, count);
}

// ---- Sender and receiver life ----

void NetworkImpl::AsynStartUDTSend() {
    if (!OnTask()) {
        // The closure carries this reference, so the connection cannot be deleted while the hop is
        // still queued.
        AVScopePtr<AVObject> keep(this);
        CXPTaskBase::PushTask(m_task, BindClosure(MakeClosure("tag_ac_NetworkImplAsynStartUDTSend",
                                                              [this, keep] { AsynStartUDTSend(); })));
        return;
    }
    std::lock_guard lock(m_sendLock);
    // Checked here on the task and under the lock, because the permission may have been withdrawn
    // between the posting and the run of the hop.
    if (!m_bCanStartUDT.load()) return;
    // An existing sender is kept and merely started again, so repeated enabling does not create a
    // second one.
    if (!m_pUDTSend) {
        VYX_LOGI(kTag, "start CreateUDTSend...");
        if (!CreateUDTSend(&m_pUDTSend, this) || !m_pUDTSend) {
            // A failed creation leaves the pointer null, which the other methods read as "no
            // sender". SendStream then falls back to stream frames.
            m_pUDTSend = nullptr;
            return;
        }
    }
    m_pUDTSend->Start();
    if (m_server.bTCP) {
        // TCP already resends and paces: the transport only frames.
        m_pUDTSend->UDTEnableResend(0);
        m_pUDTSend->UDTEnableCongestion(0);
        VYX_LOGD(kTag, "Set UDTEnableResend False");
        // Cleared before the stored parameters are applied below, as they could otherwise switch
        // congestion control on again.
        m_sendParams.cCongestion = 0;
    }
    if (m_sendParamsPending) {
        m_pUDTSend->UDTSetSendParams(m_sendParams);
        m_sendParamsPending = false;
    }
}

void NetworkImpl::StopUDTSend() {
    std::lock_guard lock(m_sendLock);
    if (!m_pUDTSend) return;
    VYX_LOGI(kTag, "NetworkImpl DestroyUDTSend");
    m_pUDTSend->Stop();
    // The pointer becomes null while the lock is still held, so whoever takes the lock next sees
    // either a live sender or none, not one being destroyed.
    DestroyUDTSend(std::exchange(m_pUDTSend, nullptr));
    m_sendParamsPending = false;
}

void NetworkImpl::StartUDTRecv() {
    std::lock_guard lock(m_recvLock);
    // Unlike the sender's start, this one does not hop to the task: it runs where it is called,
    // which is in the handling of a received media packet.
    if (!m_bCanStartUDT.load()) return;
    if (!m_pUDTRecv) {
        VYX_LOGI(kTag, "NetworkImpl CreateUDTRecv");
        if (!CreateUDTRecv(&m_pUDTRecv, this) || !m_pUDTRecv) {
            m_pUDTRecv = nullptr;
            return;
        }
    }
    m_pUDTRecv->Start();
    // TCP delivers lost bytes again by itself, so asking the server for missing packets would only
    // add traffic.
    if (m_server.bTCP) m_pUDTRecv->UDTEnableReGetPkg(0);
    // The room may have been entered before this receiver existed. SetUDTRoomState could only
    // store the state then, so it is handed over here.
    const uint32_t roomState = m_enRoomState.load();
    if (roomState == kRoomStateInRoom) {
        m_pUDTRecv->SetRoomState(kRoomStateInRoom);
    } else {
        VYX_LOGI(kTag, "InStartUDTR, m_enRoomState %d isn't connected.", static_cast<int>(roomState));
    }
    if (m_recvParamsPending) {
        m_pUDTRecv->UDTSetRecvParams(m_recvParams);
        m_recvParamsPending = false;
    }
}

void NetworkImpl::StopUDTRecv() {
    std::lock_guard lock(m_recvLock);
    if (!m_pUDTRecv) return;
    VYX_LOGI(kTag, "NetworkImpl DestroyUDTRecv");
    m_pUDTRecv->Stop();
    // Stopped first, then destroyed, with the pointer cleared under the lock as for the sender.
    // Packets that arrive afterwards find no receiver and go straight to the room logic.
    DestroyUDTRecv(std::exchange(m_pUDTRecv, nullptr));
    m_recvParamsPending = false;
}

// ---- Media up ----

bool NetworkImpl::SendStream(const uint8_t* data, uint32_t len, CTLVCodec* extension, uint32_t value,
                             uint8_t subType) {
    // The state stays as checked until the packet is handed on (a change of state waits for it).
    std::lock_guard<std::mutex> stateGuard(m_mediaStateLock);
    if (m_state.load() != EAVGCS_STATE_CONNECTED) {
        // The caller found the connection connected and it ended since: the packet goes with it.
        if (m_wasConnected.load()) return false;
        return AVAssertFail();  // sent before the connection ever came up
    }
    // A null pointer is accepted only together with length 0.
    if (!data && len > 0) return AVAssertFail();
    auto raw = Adopt(new UDTSendRawData);
    bool viaTransport = false;
    if (m_bCanStartUDT.load()) {
        // Held from the look at the sender until it has taken the packet, so StopUDTSend cannot
        // destroy it in between.
        std::lock_guard lock(m_sendLock);
        if (m_pUDTSend) {
            // From here on there is no fallback to a stream frame: a packet that cannot be encoded
            // for the transport is refused.
            viaTransport = true;
            if (!m_coder) return AVAssertFail();
            // A full send buffer drops video frames that are not key frames (data byte 5 set).
            if ((subType == 7 || subType == 2) && len > 5 && data[5] != 0 && m_pUDTSend->CheckOverBuffer()) {
                // The drop comes before a media sequence number is taken, so it leaves no gap that
                // the other side would take for a lost packet.
                ++m_bufferFullCount;
                SetBufferFullFigure(1);
                return false;
            }
            const uint64_t now = xp_gettickcount();
            // Drops are counted and reported in one line when a later packet gets through, at most
            // once in 2000 ms. With 40 drops in a row, the next packet that passes logs 40,
            // provided the last line is old enough, and the count starts again at 0.
            if (now - m_lastBufferFullLog > kBufferFullLogInterval && m_bufferFullCount != 0) {
                VYX_LOGI(kTag, "Buffer is Full Count:%u", m_bufferFullCount);
                m_lastBufferFullLog = now;
                m_bufferFullCount = 0;
            }
            SetBufferFullFigure(0);
            const uint32_t seq = NextMediaSeq();
            bool encoded = false;
            if (m_udtV2.load()) {
                // Only sub types with a counter can go out in version-2 heads.
                if (subType >= kSubTypeCount) {
                    VYX_LOGE(kTag, "SendStream refused: sub type %u has no counter", subType);
                    return AVAssertFail();
                }
                CBIBuffer ext;
                // Without an extension the buffer stays empty and the packet is encoded with
                // extension length 0.
                if (extension && !extension->GetBufferOut(ext)) return AVAssertFail();
                // Incremented before use, so the first packet of a sub type carries 1.
                const uint32_t counter = ++m_subTypeCounters[subType];
                encoded = m_coder->EncodeUDTPacket_V2(0x1A1, seq, data, len, ext.GetNativeBuf(),
                                                      ext.GetSize(), raw->Buffer(), value, subType, counter);
            } else {
                // The version-1 head has no room for the extension, value, sub type or counter, so
                // these are not sent in this case.
                encoded = m_coder->EncodeUDTPacket(0xA1, seq, data, len, raw->Buffer());
            }
            if (!encoded) return AVAssertFail();
            // True means that the sender has taken the packet and passes it on itself through
            // UDTSendDataToNet. On false the bytes, already in transport form, go out once through
            // the SendMediaBytes call at the end.
            if (!m_pUDTSend->UDTSaveRawData(raw.get(), raw->GetSize(), seq, subType)) {
                uint32_t stamp = 0;
                // For the log line only. Copied rather than cast because data need not be aligned,
                // and left 0 when the packet is shorter than the 4-byte stamp.
                if (len >= 4) std::memcpy(&stamp, data, 4);
                VYX_LOGV(kTag, "NetworkImpl::SendStream UDTSaveRawData SubType:%d, TimeStamp:%u, Seq:%d",
                         subType, stamp, static_cast<int>(seq));
                return true;
            }
        }
    }
    if (!viaTransport) {
        // Without a sender the packet becomes a plain stream frame. It draws on the same media
        // sequence, so numbering continues when the transport comes or goes.
        if (!m_coder || !m_coder->EncodeStreamPacket(NextMediaSeq(), data, len, raw->Buffer()))
            return AVAssertFail();
    }
    return SendMediaBytes(raw->GetNativeBuf(), raw->GetSize());
}

bool NetworkImpl::SendMediaBytes(const uint8_t* data, uint32_t len) {
    if (m_emulation && m_emulation->IsUseInjury(0)) {
        // The emulator gets a copy of its own and returns the data through SendDataEx. True here
        // means handed over, not sent.
        m_emulation->SendStream(std::vector<uint8_t>(data, data + len));
        return true;
    }
    if (!m_channel || len == 0) return false;
    auto* copy = static_cast<uint8_t*>(std::malloc(len));
    if (!copy) return false;
    std::memcpy(copy, data, len);
    // On success the channel owns the copy. On failure it is still ours and is freed below, which
    // is why it has to come from malloc.
    if (m_channel->SendMedia(copy, len, kMediaMaxAgeMs)) return true;
    std::free(copy);
    return false;
}

// Can be reached from inside a sender call made under m_sendLock, so nothing here may take that
// lock. Apart from the null case, each path either gives buf to the channel or frees it.
bool NetworkImpl::UDTSendDataToNet(uint8_t* buf, unsigned len) {
    if (buf == nullptr) return false;
    if (m_emulation && m_emulation->IsUseInjury(0)) {
        m_emulation->SendStream(std::vector<uint8_t>(buf, buf + len));
        // The emulator works on the vector copied above, so the original buffer ends here.
        std::free(buf);
        return true;
    }
    uint32_t id = 0;
    // The channel takes buf itself, without a copy, and owns it once it returns true.
    if (m_channel && len > 0 && m_channel->SendData(buf, len, id, 1, 0, 0, nullptr)) return true;
    std::free(buf);
    return false;
}

bool NetworkImpl::UDTSetTimer(unsigned intervalMs, unsigned id) {
    // The sender's id is used unchanged as the host timer's id, so OnTimer can pass it straight
    // back to the sender.
    SetTimer(intervalMs, id, 0);
    return true;
}

bool NetworkImpl::UDTKillTimer(unsigned id) {
    KillTimer(id);
    return true;
}

void NetworkImpl::OnTimer(unsigned int id) {
    std::lock_guard lock(m_sendLock);
    // A timer that still fires after the sender was destroyed finds null here and does nothing.
    if (m_pUDTSend) m_pUDTSend->UDTOnTimer(id);
}

// ---- Media down ----

void NetworkImpl::RecvUDTAck(const UDTDataOutBody& ack) {
    std::lock_guard lock(m_sendLock);
    if (!m_pUDTSend) return;
    // Over TCP the transport never resends, whatever the server asks.
    if (!m_server.bTCP) m_pUDTSend->UDTEnableResend(ack.m_wResendFlag != 0);
    // The count in the packet is limited to the sequence numbers really present, 4 bytes each. A
    // count of 10 with 24 bytes of data gives 6, so the sender does not read past the buffer.
    const auto count = static_cast<uint16_t>(std::min<uint32_t>(ack.m_wCount, ack.m_bufSeqs.GetSize() / 4));
    m_pUDTSend->UDTRecvACK(reinterpret_cast<const uint32_t*>(ack.m_bufSeqs.GetNativeBuf()), count);
}

bool NetworkImpl::OnUDTRecvHandle(uint16_t type, const uint8_t* data, uint32_t len) {
    switch (type) {
        case UDT_DATA_OUT_ACK: {
            UDTDataOutCodec codec;
            // Only success matters here: the acknowledgement's fields are read from the codec
            // itself, and the returned record is dropped at once.
            if (!DecodeUDT(codec, data, len)) return false;
            RecvUDTAck(codec);
            return true;
        }
        // Accepted without action, so the caller does not take it for an unknown packet.
        case UDT_LOSS_ANSWER:
            return true;
        case UDT_DATA_OUT_EMPTY2:
            // With a sender running, this type is consumed without effect. Without one it is
            // decoded and delivered like media.
            if (IsUDTSend()) return true;
            [[fallthrough]];
        case UDT_MEDIA_IN:
        case UDT_MEDIA_IN_RESEND: {
            UDTDataInCodec codec;
            CScopePtr<UDTCodecBaseDecode> v1 = DecodeUDT(codec, data, len);
            if (!v1) return false;
            // The first media packet brings the receiver up. While the transport is not allowed,
            // StartUDTRecv creates nothing and DeliverUDTMedia passes the packet straight on.
            if (!IsUDTRecv()) StartUDTRecv();
            // The version-1 head in the version-2 record form; sub type and counter stay 0.
            auto record = MakeRecord<UDTCodecBaseDecode_V2>();
            record->cStart = v1->cStart;
            record->wLen = v1->wLen;
            record->dwSeq = v1->dwSeq;
            record->wType = v1->wType;
            record->u64Uin = v1->dwUin;
            record->dwRoomID = v1->dwRoomID;
            record->dwRoomID2 = v1->dwRoomID2;
            record->wShortStamp = v1->wShortStamp;
            record->u64Tick = v1->dwTick;
            record->data = v1->data;
            record->cEnd = v1->cEnd;
            DeliverUDTMedia(record.get(), false, v1->dwStreamSeq);
            return true;
        }
        default:
            return false;
    }
}

bool NetworkImpl::OnUDTRecvHandle_V2(uint16_t type, const uint8_t* data, uint32_t len) {
    switch (type) {
        case UDT_V2_DATA_OUT_ACK: {
            UDTDataOutCodec_V2 codec;
            if (!DecodeUDT(codec, data, len)) return false;
            RecvUDTAck(codec);
            return true;
        }
        case UDT_V2_LOSS_ANSWER:
            return true;
        case UDT_V2_DATA_OUT_EMPTY2:
            if (IsUDTSend()) return true;
            [[fallthrough]];
        case UDT_V2_MEDIA_IN:
        case UDT_V2_MEDIA_IN_RESEND:
        case UDT_V2_MEDIA_IN_2:
        case UDT_V2_MEDIA_IN_RESEND_2: {
            UDTDataInCodec_V2 codec;
            CScopePtr<UDTCodecBaseDecode_V2> record = DecodeUDT(codec, data, len);
            if (!record) return false;
            if (!IsUDTRecv()) {
                // The server sends version-2 media only to clients it runs the transport with.
                CanStartUDT(true);
                // Depends on the permission set just before, without which it would return at
                // once. The version-1 path does not grant that permission itself.
                StartUDTRecv();
            }
            DeliverUDTMedia(record.get(), true, record->dwStreamSeq);
            return true;
        }
        default:
            return false;
    }
}

void NetworkImpl::DeliverUDTMedia(UDTCodecBaseDecode_V2* record, bool, uint32_t streamSeq) {
    auto raw = Adopt(new UDTRecvRawData(record));
    {
        std::lock_guard lock(m_recvLock);
        if (m_pUDTRecv) {
            // The receiver takes the packet and gives it back through OnUDTRecvOutData when it is
            // due. m_recvLock is held during this call, so that callback must not take it.
            m_pUDTRecv->UDTReceiveNetData(streamSeq, record->u64Uin, record->dwSeq, record->wShortStamp,
                                          record->cSubType, raw.get(), record->wLen);
            return;
        }
    }
    // Reached without a receiver, after the lock's scope has ended. The packet skips the
    // transport's handling, and there is no result to fill in.
    OnUDTRecvOutData(raw.get(), nullptr);
}

void NetworkImpl::OnUDTRecvOutData(IUDTRawData* packet, int* result) {
    // A packet of another class gives null here and is dropped at the check under the sink lock.
    auto* raw = dynamic_cast<UDTRecvRawData*>(packet);
    UDTCodecBaseDecode_V2* record = raw ? raw->Record() : nullptr;
    if (record && AVNodeWrapper::m_isRecvFirstVideoUdtPkg.load() && record->data.size >= 7 &&
        record->cSubType >= 2 && record->cSubType <= 5) {
        bool armed = true;
        // Several threads may pass the plain load above, but only the one that turns the flag from
        // true to false writes the log line and marks the node.
        if (AVNodeWrapper::m_isRecvFirstVideoUdtPkg.compare_exchange_strong(armed, false)) {
            VYX_LOGI(kTag, "OnUDTRecvOutData m_isRecvFirstVideoUdtPkg = false!");
            MarkNode(20000, 20100);
        }
    }
    // The sink lock stays held while the room logic takes the packet, so tear-down waits for it.
    std::lock_guard lock(m_sinkLock);
    if (!record || !m_sink) return;
    auto stream = MakeRecord<tagStreamPacket>();
    stream->cStart = record->cStart;
    stream->wLen = record->wLen;
    stream->dwSeq = record->dwSeq;
    stream->wCmd = record->wType;
    stream->u64Uin = record->u64Uin;
    stream->dwRoomID = record->dwRoomID;
    stream->dwRoomID2 = record->dwRoomID2;
    // Only the low 32 bits of the tick fit the stream packet's time stamp.
    stream->dwTimeStamp = static_cast<uint32_t>(record->u64Tick);
    stream->ext = record->ext;
    stream->data = record->data;
    stream->cEnd = record->cEnd;
    m_sink->OnRecvStream(stream.get(), false, result, record->dwStreamSeq);
}

void NetworkImpl::UdtRecvHandleEvent(uint16_t kind, uint8_t* items, unsigned count, unsigned, unsigned v2) {
    // Kind 0 is a list of missing packets, which is turned into a loss request to the server.
    // Other kinds are ignored.
    if (kind != 0) return;
    if (count > 0 && items == nullptr) {
        AVAssertFail();
        return;
    }
    // Version 2 is used when either the receiver or the connection's own setting calls for it. The
    // body and the head below must agree on it.
    const bool asV2 = v2 != 0 || m_udtV2.load();
    // items is an array of count tagReplyData entries, although it is passed as bytes.
    const auto* replies = reinterpret_cast<const tagReplyData*>(items);
    std::vector<UDTLossItem> loss(count);
    for (unsigned i = 0; i < count; ++i) {
        loss[i].u64Uin = replies[i].llAccount;
        loss[i].cSubType = replies[i].cSubType;
        loss[i].dwSeq = replies[i].dwSenerSeq;
    }
    CBIBuffer body;
    if (!EncodeUDTLossRequest(asV2, loss, body) || !m_channel || !m_coder) {
        AVAssertFail();
        return;
    }
    // Loss requests are numbered from the command sequence, not from the media sequence that
    // SendStream uses.
    const uint16_t seq = NextSendSeq();
    CBIBuffer bytes;
    const bool encoded =
        asV2 ? m_coder->EncodeUDTPacket_V2(UDT_V2_LOSS_REQUEST, seq, body.GetNativeBuf(), body.GetSize(),
                                           nullptr, 0, bytes, 0, 0, 0)
             : m_coder->EncodeUDTPacket(UDT_LOSS_REQUEST, seq, body.GetNativeBuf(), body.GetSize(), bytes);
    if (!encoded) {
        AVAssertFail();
        return;
    }
    uint32_t id = 0;
    // Queued with a single try and its outcome is not looked at: a lost request is not repeated
    // from here.
    QueueOnChannel(bytes, id, 1, 0, 0);
}

int NetworkImpl::UdtParsePacketHeadInfo(IUDTRawData* packet, tagUdtPacketHeadInfo& info) {
    auto* raw = dynamic_cast<UDTRecvRawData*>(packet);
    const UDTCodecBaseDecode_V2* record = raw ? raw->Record() : nullptr;
    if (!record || !record->data.data) return -1;
    const uint8_t* d = record->data.data;
    const uint32_t n = record->data.size;
    // The media head: stamp (4 bytes as stored), media type, frame type; video heads add packet index,
    // packet count, FEC count, (reserved), frame index and GOP index.
    if (n < 6) return -1;
    const uint8_t mediaType = d[4];
    const bool video = mediaType == 2 || mediaType == 3 || mediaType == 7;
    // Video also reads up to d[11], so it needs at least 12 bytes. A video packet of 11 bytes is
    // refused with -1 before info is touched.
    if (video && n < 12) return -1;
    info.cHeadLen = 12;
    info.cMediaType = mediaType;
    info.cFrameType = d[5];
    // Copied in the host's byte order, without any conversion, and with no need for d to be
    // aligned.
    std::memcpy(&info.dwDataTimeStamp, d, 4);
    // For other media types the packet, FEC, frame and GOP fields keep whatever the caller had put
    // in them.
    if (video) {
        info.cPkgIdx = d[6];
        info.cPkgCount = d[7];
        info.cFecCount = d[8];
        info.cFrameIdx = d[10];
        info.cGopIdx = d[11];
    }
    return 1;
}

// ---- Emulator exits ----

void NetworkImpl::SendDataEx(std::vector<uint8_t> data) {
    // Only media passes the emulator.
    if (!m_channel || data.empty()) return;
    // Goes to the channel directly rather than through SendMediaBytes, which would feed the data
    // back into the emulator while it is active.
    auto* copy = static_cast<uint8_t*>(std::malloc(data.size()));
    if (!copy) return;
    std::memcpy(copy, data.data(), data.size());
    if (!m_channel->SendMedia(copy, static_cast<uint32_t>(data.size()), kMediaMaxAgeMs)) std::free(copy);
}

void NetworkImpl::RecvDataEx(std::vector<uint8_t> data) {
    // Data released by the emulator rejoins the normal receive dispatch here, so it is handled
    // like a frame straight from the channel.
    if (!data.empty()) RecvPacket(data.data(), static_cast<uint32_t>(data.size()));
}

}  // namespace korvane::av::multi::room
