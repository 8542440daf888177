#pragma once

#include "engine/graph/parser_types.h"

namespace TE {

// A node's view of the graph; implemented by the graph's node wrapper.
class CParserNotify {
public:
    // Pushes buf to the node linked to outPin: that node's Receive result, 0 when unlinked.
    virtual int NotifyBuffer(int outPin, CDatBuf* buf) = 0;
    // A fresh buffer (header over a whole block) from the output link's pools; only the header,
    // with no block, for a node with PARSER_FLAG_PASS_BLOCK.
    virtual int GetOutputBuffer(int outPin, CDatBuf** out) = 0;
    // Gives buf (an output buffer of outPin) a whole block of the link's pool, offset 0 and length
    // the block's size, unless it has a block already: 0, or -1 when there is none to take. Nodes
    // with PARSER_FLAG_PASS_BLOCK call it before writing into an output buffer; a notifier whose
    // output buffers always come with a whole block has nothing to do.
    virtual int AttachOutputBlock(int /*outPin*/, CDatBuf* /*buf*/) { return 0; }
    // A fresh buffer from the input link's pools (without a block when the upstream node has
    // PARSER_FLAG_PASS_BLOCK).
    virtual int GetInputBuffer(int inPin, CDatBuf** out) = 0;
    // Fills buf from the upstream node of inPin; with process set, also feeds it to this node.
    virtual int PullInput(int inPin, CDatBuf* buf, bool process) = 0;
    // Passes a notification to the upstream node of inPin.
    virtual int SendNotifyUpstream(int inPin, int id, SysGenericType_t a, SysGenericType_t b) = 0;
    // Passes a notification to the downstream node of outPin.
    virtual int SendNotifyDownstream(int outPin, int id, SysGenericType_t a, SysGenericType_t b) = 0;
    // The index-th input type of the node linked to outPin (3 when none).
    virtual int GetDownstreamParserStreamType(int outPin, int index, CParStrmType** out) = 0;
    virtual ~CParserNotify() = default;
};

// A listener for parser events.
class CParserEventNotify {
public:
    virtual void NotifyParserEvent(unsigned id, SysGenericType_t a, SysGenericType_t b) = 0;

protected:
    ~CParserEventNotify() = default;
};

// Raised by the voice graph's speech-break thread on each of its turns (200 ms at most apart) while
// the graph runs: the engine uses it to hand over what its sink could not be told earlier.
inline constexpr unsigned QTTOPO_EVENT_TICK = 1009;

// The engine's event sink (implemented by the facade).
class CEngineEventSink {
public:
    virtual void HandleEngineEvent(unsigned id, unsigned a, unsigned b) = 0;

protected:
    ~CEngineEventSink() = default;
};

}  // namespace TE
