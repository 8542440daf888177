#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "engine/buffer/dat_blk.h"
#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/graph/parser.h"

namespace TE {

class CParCtx;

// Lets one thread at a time push a node's outputs; the thread inside may enter again (a push that
// comes back to the same node). Entering and leaving when no other thread is inside is one atomic
// add each on words that sit beside the node's other per-push fields; a thread that finds another
// inside sleeps on a semaphore until the one inside hands the gate over as it leaves.
class CPushGate {
public:
    CPushGate();
    ~CPushGate();
    CPushGate(const CPushGate&) = delete;
    CPushGate& operator=(const CPushGate&) = delete;

    void Enter();
    void Leave();

private:
    // The thread inside (pthread_self), 0 when none; read by other threads only to learn that they
    // are not it.
    std::atomic<uintptr_t> m_nOwner{0};
    // Threads inside or waiting; each waiter beyond the first sleeps until a Leave posts for it.
    std::atomic<int> m_nUsers{0};
    // Nesting depth of the thread inside (touched by that thread only).
    int m_nDepth = 0;
    sem_t m_oHandOver;
};

// The graph's wrapper around one node: its pin records (peer, pools, mode), linking with
// type, mode and pool negotiation, pushing and pulling buffers, and the start/stop hooks.
class alignas(64) CTopoNode : public CParserNotify {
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
    // Pushes every push-mode output of the node, one thread at a time (see CPushGate).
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
    // A pin's pool, held, with the pool's free stack at hand: taking a buffer goes straight to the
    // stack instead of through the pool object (one dependent cache miss less per take). The stack
    // lives as long as the pool, which this holder keeps.
    template <class T>
    class PinPool {
    public:
        PinPool& operator=(T* pool) {
            m_pPool = pool;
            m_pFree = pool != nullptr ? pool->GetAllocRef() : nullptr;
            return *this;
        }
        PinPool& operator=(const CRefPtr<T>& pool) { return *this = pool.Get(); }
        explicit operator bool() const { return m_pFree != nullptr; }
        T* Get() const { return m_pPool.Get(); }
        CRefBlkAllocRef* Free() const { return m_pFree; }

    private:
        CRefPtr<T> m_pPool;
        CRefBlkAllocRef* m_pFree = nullptr;
    };

    struct PinRecord {
        CTopoNode* pPeer = nullptr;
        int nPeerPin = -1;
        int nMode = 0;
        PinPool<CDatBufAlloc> pBufAlloc;
        PinPool<CDatBlkAlloc> pBlkAlloc;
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

    // The fields every push and pull reads come first, so that a node reached with a cold cache
    // (a network packet, a paced frame) costs one line for them rather than one per field.
    CParser* m_pParser = nullptr;
    // Refreshed on the audio threads while the graph is running (a mixer asking for its downstream
    // formats), read by the control thread's path walks at start and stop.
    std::atomic<int> m_nOutCnt{0};
    int m_nInCnt = 0;
    bool m_bSelfPush = false;
    bool m_bPassBlock = false;
    bool m_bStreaming = false;
    CPushGate m_oPushGate;
    PinRecord m_out[MAX_PINS];
    PinRecord m_in[MAX_PINS];
    CParCtx* m_pCtx = nullptr;
};

}  // namespace TE
