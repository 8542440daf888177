#pragma once

#include "engine/graph/parser_notify.h"
#include "engine/graph/parser_types.h"

namespace TE {

class CParCtx;

// The node interface. Results: negative is failure, 0 success; see parser_types.h for the
// positive node results.
class CParser : public CPropertyHandler {
public:
    // Number of input pins.
    virtual int GetInputCount(int* n) = 0;
    // Number of output pins.
    virtual int GetOutputCount(int* n) = 0;
    // The index-th type the input accepts (new reference): 0, or 3 past the end.
    virtual int GetInputType(int pin, int index, CParStrmType** out) = 0;
    // Accepts (0) or refuses (non-zero) an input type; null clears.
    virtual int SetInputType(int pin, CParStrmType* type) = 0;
    // The index-th type the output can produce: 0, or 3 past the end.
    virtual int GetOutputType(int pin, int index, CParStrmType** out) = 0;
    // Accepts (0) or refuses an output type; null clears.
    virtual int SetOutputType(int pin, CParStrmType* type) = 0;
    // The index-th stream mode the input supports: 0, or 3 past the end.
    virtual int GetInputStreamMode(int pin, int index, int* mode) = 0;
    // Accepts (0) or refuses an input stream mode.
    virtual int SetInputStreamMode(int pin, int mode) = 0;
    // The index-th stream mode the output supports.
    virtual int GetOutputStreamMode(int pin, int index, int* mode) = 0;
    // Accepts (0) or refuses an output stream mode.
    virtual int SetOutputStreamMode(int pin, int mode) = 0;
    // Consumes an input buffer: 6 taken with nothing to push on; other non-negative: push next.
    virtual int ProcessInput(int pin, CDatBuf* buf) = 0;
    // Fills an output buffer: 2 more ready, 4 needs input, 0 or 3 filled and nothing more.
    virtual int ProcessOutput(int pin, CDatBuf* buf) = 0;
    virtual int GetInputStrmId(int pin, CParStrmId* id) = 0;
    virtual int SetInputStrmId(int pin, CParStrmId* id) = 0;
    virtual int GetOutputStrmId(int pin, CParStrmId* id) = 0;
    virtual int SetOutputStrmId(int pin, CParStrmId* id) = 0;
    // Buffer requirement of an input (count, size in bytes).
    virtual int GetInputBufReq(int pin, ParBufReq_t* req) = 0;
    // Buffer requirement of an output (count, size in bytes).
    virtual int GetOutputBufReq(int pin, ParBufReq_t* req) = 0;
    virtual int StartParser() = 0;
    virtual int StopParser() = 0;
    // Hook before any node of the graph starts.
    virtual int BeforeStartParser() = 0;
    // Hook after every node of the graph has stopped.
    virtual int AfterStopParser() = 0;
    // Hook after every node of the graph has started.
    virtual int AfterStartParser() = 0;
    // Hook before any node of the graph stops.
    virtual int BeforeStopParser() = 0;
    // PARSER_FLAG_* bits.
    virtual unsigned GetParserFlags() = 0;
    // Attaches the node to a graph context (null detaches).
    virtual int SetCtx(CParCtx* ctx) = 0;
    virtual const char* GetParserName() = 0;
    // Id assigned by the context at registration.
    virtual int GetParserId() = 0;
    // A notification from the downstream node on output pin.
    virtual int HandleDownstreamNotify(int pin, int id, SysGenericType_t a, SysGenericType_t b) = 0;
    // A notification from the upstream node on input pin.
    virtual int HandleUpstreamNotify(int pin, int id, SysGenericType_t a, SysGenericType_t b) = 0;
    // Attaches the graph's callback interface.
    virtual int SetParserNotify(CParserNotify* notify) = 0;
    virtual ~CParser() = default;
};

}  // namespace TE
