#pragma once

#include "engine/graph/parser_base.h"

namespace TE {

// Base of nodes that run a thread of their own.
class CThreadParserBase : public CParserBase {
public:
    using CParserBase::CParserBase;
};

// Base of self-pushing sources (network source, capture): no inputs, one output, flags 9.
class CPushSrcParserBase : public CThreadParserBase {
public:
    using CThreadParserBase::CThreadParserBase;

    int GetInputCount(int* n) override;
    int GetOutputCount(int* n) override;
    int GetInputType(int pin, int index, CParStrmType** out) override;
    int SetInputType(int pin, CParStrmType* type) override;
    int ProcessInput(int pin, CDatBuf* buf) override;
    int ProcessOutput(int pin, CDatBuf* buf) override;
    int GetInputStrmId(int pin, CParStrmId* id) override;
    int SetInputStrmId(int pin, CParStrmId* id) override;
    int GetInputBufReq(int pin, ParBufReq_t* req) override;
    int StartParser() override;
    int StopParser() override;
    unsigned GetParserFlags() override;
};

}  // namespace TE
