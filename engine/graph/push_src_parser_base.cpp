/*
 * Gives a source node its fixed shape: no inputs and one output, whose buffers the node delivers
 * itself. Input-side calls therefore fail with -1, and starting and stopping succeed without doing
 * anything.
 */
#include "engine/graph/push_src_parser_base.h"

namespace TE {

int CPushSrcParserBase::GetInputCount(int* n) {
    if (n == nullptr) return -1;
    *n = 0;
    return 0;
}

int CPushSrcParserBase::GetOutputCount(int* n) {
    if (n == nullptr) return -1;
    *n = 1;
    return 0;
}

int CPushSrcParserBase::GetInputType(int, int, CParStrmType**) {
    return -1;
}

int CPushSrcParserBase::SetInputType(int, CParStrmType*) {
    return -1;
}

int CPushSrcParserBase::ProcessInput(int, CDatBuf*) {
    return -1;
}

// Refuses to be asked for data, in keeping with PARSER_FLAG_SELF_PUSH.
int CPushSrcParserBase::ProcessOutput(int, CDatBuf*) {
    return -1;
}

int CPushSrcParserBase::GetInputStrmId(int, CParStrmId*) {
    return -1;
}

// Differs from CParserBase, which answers 0 here.
int CPushSrcParserBase::SetInputStrmId(int, CParStrmId*) {
    return -1;
}

int CPushSrcParserBase::GetInputBufReq(int, ParBufReq_t*) {
    return -1;
}

int CPushSrcParserBase::StartParser() {
    return 0;
}

int CPushSrcParserBase::StopParser() {
    return 0;
}

unsigned CPushSrcParserBase::GetParserFlags() {
    return PARSER_FLAG_SRC | PARSER_FLAG_SELF_PUSH;
}

}  // namespace TE
