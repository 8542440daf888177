#pragma once

#include "engine/graph/parser_base.h"

namespace TE {

// Base of renderers (render node, network sink): one input, no outputs, flags 2.
class CRndBase : public CParserBase {
public:
    using CParserBase::CParserBase;

    int GetInputCount(int* n) override;
    int GetOutputCount(int* n) override;
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;
    int ProcessOutput(int pin, CDatBuf* buf) override;
    int GetOutputStrmId(int pin, CParStrmId* id) override;
    int SetOutputStrmId(int pin, CParStrmId* id) override;
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;
    unsigned GetParserFlags() override;
    // Clock time of a renderer serving as graph clock (100 ns); -1 by default.
    virtual int GetClockTime(long long* time, unsigned long long* extra);
};

}  // namespace TE
