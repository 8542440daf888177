#pragma once
// The codec template under every frame, command and push codec: CodeST packs a record through the
// codec's SetCodeStruct, DecodeBuffer unpacks into a new reply record through SetDecodeStruct. The
// packer helpers below clear the codec's success flag on the first failed step, after which every
// further step does nothing, so a codec body is a plain list of fields.
#include <cstdint>

#include "runtime/sdk/scope_ptr.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/bi_pack.h"
#include "runtime/bin/bi_records.h"
#include "runtime/bin/st_obj.h"

namespace korvane::av {

// The codec as the packet coder and the connection see it, whatever its record types.
class CBICmdCodec {
public:
    CBICmdCodec() = default;
    CBICmdCodec(const CBICmdCodec&) = delete;
    CBICmdCodec& operator=(const CBICmdCodec&) = delete;
    virtual ~CBICmdCodec() = default;

    // Packs record (the codec's send or acknowledgement record) into out; false for a null record, a
    // record of another type, or a failed step (out then untouched).
    virtual bool CodeST(tag_st_obj* record, CBIBuffer& out) = 0;
    // Unpacks len bytes into a new reply record handed out with one reference (also after a failure, as
    // far as it decoded); send is the matching send record or null.
    virtual bool DecodeBuffer(const uint8_t* data, uint32_t len, tag_st_obj** out, tag_st_obj* send) = 0;
};

template <class Send, class Reply>
class CBICmdCodecBase : public CBICmdCodec {
public:
    using SendType = Send;
    using ReplyType = Reply;

    bool CodeST(tag_st_obj* record, CBIBuffer& out) override {
        Send* send = dynamic_cast<Send*>(record);
        return send != nullptr && CodeST(send, out);
    }
    bool DecodeBuffer(const uint8_t* data, uint32_t len, tag_st_obj** out, tag_st_obj* send) override {
        Send* typedSend = dynamic_cast<Send*>(send);
        if (send != nullptr && typedSend == nullptr) return false;
        Reply* reply = nullptr;
        bool ok = DecodeBuffer(data, len, &reply, typedSend);
        if (out) {
            *out = reply;
        } else if (reply) {
            reply->Release();
        }
        return ok;
    }

    // Packs record into out (bytes); false for a null record or a failed step.
    virtual bool CodeST(Send* record, CBIBuffer& out) {
        if (record == nullptr) return false;
        m_pSendRecord = record;
        m_pack.Reset();
        m_bSuccess = true;
        SetCodeStruct();
        if (m_bSuccess) {
            if (m_pack.GetBufferOutLen() == 0) {
                out.Empty();
            } else if (!m_pack.GetBufferOut(out)) {
                m_bSuccess = false;
            }
        }
        m_pack.Reset();
        return m_bSuccess;
    }
    // Unpacks len bytes into a new reply record; *out (when given) gets it with one reference.
    virtual bool DecodeBuffer(const uint8_t* data, uint32_t len, Reply** out, Send* send) {
        m_pReplyRecord.Attach(CreateReply(send));
        bool ok = DecodeInto(data, len, send);
        if (out) {
            Reply* reply = m_pReplyRecord.get();
            if (reply) reply->AddRef();
            *out = reply;
        }
        return ok;
    }
    // The same over a buffer's bytes.
    bool DecodeBuffer(const CBIBuffer& in, Reply** out, Send* send) {
        return DecodeBuffer(in.GetNativeBuf(), in.GetSize(), out, send);
    }
    // Unpacks into a record the caller gives.
    bool DecodeBuffer(const uint8_t* data, uint32_t len, Reply* into, Send* send) {
        if (into == nullptr) return false;
        m_pReplyRecord = into;
        return DecodeInto(data, len, send);
    }

protected:
    // The reply record a decode fills (a family may preset fields from send).
    virtual Reply* CreateReply(Send* /*send*/) { return new Reply; }
    // Writes m_pSendRecord's fields to m_pack.
    virtual void SetCodeStruct() {}
    // Reads m_pack's input into m_pReplyRecord.
    virtual void SetDecodeStruct(Send* /*send*/) {}

    void Fail() { m_bSuccess = false; }
    void PutU8(uint8_t v) { Check(m_bSuccess && m_pack.Adduint8(v)); }
    void PutU16(uint16_t v) { Check(m_bSuccess && m_pack.Adduint16(v, 1)); }
    void PutU32(uint32_t v) { Check(m_bSuccess && m_pack.Adduint32(v, 1)); }
    void PutU64(uint64_t v) { Check(m_bSuccess && m_pack.Adduint64(v, 1)); }
    void PutBytes(const uint8_t* p, uint32_t n) {
        if (n > 0) Check(m_bSuccess && m_pack.AddBuf(p, n));
    }
    void PutBuf(const tag_bi_buf& b) { PutBytes(b.data, b.size); }
    void PutBuf(const CBIBuffer& b) { PutBytes(b.GetNativeBuf(), b.GetSize()); }

    bool GetU8(uint8_t& v) { return Check(m_bSuccess && m_pack.Getuint8(&v)); }
    bool GetU16(uint16_t& v) { return Check(m_bSuccess && m_pack.Getuint16(&v, 1)); }
    bool GetU32(uint32_t& v) { return Check(m_bSuccess && m_pack.Getuint32(&v, 1)); }
    bool GetU64(uint64_t& v) { return Check(m_bSuccess && m_pack.Getuint64(&v, 1)); }
    // Reads n bytes into out.
    bool GetBytes(tag_bi_buf& out, uint32_t n) {
        if (!m_bSuccess) return false;
        if (n > Left()) return Check(false);
        if (n == 0) {
            out.empty();
            return true;
        }
        const uint8_t* p = CurrentInput();
        out.assign(p, static_cast<int>(n));
        return Check(m_pack.JumpBuf(static_cast<int>(n)));
    }
    // Reads every remaining byte but the last (the frame's end byte) into out; fails when none is left.
    bool GetAllButLast(tag_bi_buf& out) {
        if (!m_bSuccess) return false;
        uint32_t left = Left();
        if (left == 0) return Check(false);
        return GetBytes(out, left - 1);
    }
    // Unread input bytes.
    uint32_t Left() const { return m_pack.GetBufferByteLeft(); }

    // Sets the frame length to total bytes and writes the leading fields the binary command frames
    // share: start byte, length, sequence, command, uin and both room ids. Fails, writing nothing,
    // when total exceeds the 16-bit length.
    template <class Frame>
    bool PutFrameHead(Frame& p, uint64_t total) {
        if (total > 0xFFFF) {
            Fail();
            return false;
        }
        p.wLen = static_cast<uint16_t>(total);
        PutU8(p.cStart);
        PutU16(p.wLen);
        PutU32(p.dwSeq);
        PutU16(p.wCmd);
        PutU64(p.u64Uin);
        PutU32(p.dwRoomID);
        PutU32(p.dwRoomID2);
        return m_bSuccess;
    }
    // Reads the leading fields every binary command frame starts with: start byte, length,
    // sequence, command and uin.
    template <class Frame>
    bool GetFrameHead(Frame& p) {
        GetU8(p.cStart);
        GetU16(p.wLen);
        GetU32(p.dwSeq);
        GetU16(p.wCmd);
        return GetU64(p.u64Uin);
    }

    CBIPack m_pack;
    bool m_bSuccess = true;
    CScopePtr<Send> m_pSendRecord;
    CScopePtr<Reply> m_pReplyRecord;

private:
    bool Check(bool ok) {
        if (!ok) m_bSuccess = false;
        return ok;
    }
    const uint8_t* CurrentInput() {
        uint8_t* p = nullptr;
        m_pack.GetBuf(&p, 0, 0);
        return p;
    }
    bool DecodeInto(const uint8_t* data, uint32_t len, Send* send) {
        m_pack.Reset();
        m_bSuccess = true;
        if (len > 0 && (data == nullptr || !m_pack.SetBufferIn(data, len, 1))) m_bSuccess = false;
        if (m_bSuccess) SetDecodeStruct(send);
        m_pack.Reset();
        return m_bSuccess;
    }
};

}  // namespace korvane::av
