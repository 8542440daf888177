#pragma once

#include <atomic>

#include "engine/buffer/dat_blk.h"
#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/graph/parser.h"
#include "engine/os/sys_lock.h"

namespace TE {

class CParCtx;

// The graph's wrapper around one node: its pin records (peer, pools, mode), linking with
// type, mode and pool negotiation, pushing and pulling buffers, and the start/stop hooks.
class CTopoNode : public CParserNotify {
public:
    CTopoNode() = default;
    ~CTopoNode() override = default;
    CTopoNode(const CTopoNode&) = delete;
    CTopoNode& operator=(const CTopoNode&) = delete;

    int NotifyBuffer(int outPin, CDatBuf* buf) override;
    int GetOutputBuffer(int outPin, CDatBuf** out) override;
    int GetInputBuffer(int inPin, CDatBuf** out) override;
    int AttachOutputBlock(int outPin, CDatBuf* buf) override;
    int PullInput(int inPin, CDatBuf* buf, bool process) override;
    int SendNotifyUpstream(int inPin, int id, SysGenericType_t a, SysGenericType_t b) override;
    int SendNotifyDownstream(int outPin, int id, SysGenericType_t a, SysGenericType_t b) override;
    int GetDownstreamParserStreamType(int outPin, int index, CParStrmType** out) override;

    // Attaches the node (no context yet): self-pushing bit, callback interface, pin counts.
    virtual int SetParser(CParser* parser);
    // Links output outPin to input inPin of `to`, negotiating type, mode and pools.
    virtual int LinkTo(int outPin, CTopoNode* to, int inPin, CParStrmType* type, int mode);
    // Unlinks every linked output; 0.
    virtual int UnlinkAllOutputs();
    virtual int GetDownStreamCnt();
    // 0 and the peer of output index (possibly null), or -1 past the output count.
    virtual int GetDownStream(int index, CTopoNode** out);
    virtual bool IsSrc();
    virtual bool IsRnd();
    // Gives unconnected pins their pools, then starts the node.
    virtual int Start();
    virtual int Stop();
    virtual int BeforeStart();
    virtual int AfterStop();
    virtual int AfterStart();
    virtual int BeforeStop();
    virtual int AllowStreaming(bool allow);
    // Feeds buf to the node's input and pushes its outputs unless told not to.
    virtual int Receive(int inPin, CDatBuf* buf);

    // Gives the wrapper its graph context and registers the node there.
    void SetCtx(CParCtx* ctx);
    // Pushes every push-mode output of the node, under the push lock.
    int ProcessPushOutputs();

    CParser* GetParser() const { return m_pParser; }
    int GetOutputCount() const { return m_nOutCnt; }
    int GetInputCount() const { return m_nInCnt; }
    // Stream mode recorded on a pin (0 when unlinked or out of range).
    int GetOutputMode(int pin) const;
    int GetInputMode(int pin) const;
    // Pools recorded on a pin (null when none or out of range).
    CDatBlkAlloc* GetOutputBlkAlloc(int pin) const;
    CDatBlkAlloc* GetInputBlkAlloc(int pin) const;
    bool IsStreamingAllowed() const { return m_bStreaming; }

private:
    struct PinRecord {
        CTopoNode* pPeer = nullptr;
        int nPeerPin = -1;
        CRefPtr<CDatBufAlloc> pBufAlloc;
        CRefPtr<CDatBlkAlloc> pBlkAlloc;
        int nMode = 0;
    };

    void DelLink(int outPin, CTopoNode* to, int inPin);
    int NegotiateType(int outPin, CTopoNode* to, int inPin, CParStrmType* type,
                      CRefPtr<CParStrmType>& agreed);
    int NegotiateMode(int outPin, CTopoNode* to, int inPin, int mode);
    int TryMode(int outPin, CTopoNode* to, int inPin, int mode);
    int MakeLinkPools(int outPin, CTopoNode* to, int inPin);
    void StubUnconnectedPins();
    void RefreshOutputCount();
    // A header from the pin's pools, over a whole block unless headerOnly (the pin still needs
    // its block pool either way).
    static int NewBuffer(const PinRecord& rec, bool headerOnly, CDatBuf** out);
    // Whether buffers filled by the node at the other end of an input come without a block.
    static bool PeerPassesBlock(const PinRecord& in) { return in.pPeer != nullptr && in.pPeer->m_bPassBlock; }

    CParser* m_pParser = nullptr;
    CParCtx* m_pCtx = nullptr;
    PinRecord m_out[MAX_PINS];
    PinRecord m_in[MAX_PINS];
    // Refreshed on the audio threads while the graph is running (a mixer asking for its downstream
    // formats), read by the control thread's path walks at start and stop.
    std::atomic<int> m_nOutCnt{0};
    int m_nInCnt = 0;
    bool m_bSelfPush = false;
    bool m_bPassBlock = false;
    CSysLock m_oPushLock;
    bool m_bStreaming = false;
};

}  // namespace TE
