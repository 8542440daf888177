/*
 * Fixes the shape of a node with one input and no outputs: the counts are constants and the
 * output-side calls fail with -1 whatever their arguments.
 */
#include "engine/graph/rnd_base.h"

namespace TE {

int CRndBase::GetInputCount(int* n) {
    if (n == nullptr) return -1;
    *n = 1;
    return 0;
}

int CRndBase::GetOutputCount(int* n) {
    if (n == nullptr) return -1;
    *n = 0;
    return 0;
}

int CRndBase::GetOutputType(int, int, CParStrmType**) {
    return -1;
}

int CRndBase::SetOutputType(int, CParStrmType*) {
    return -1;
}

int CRndBase::ProcessOutput(int, CDatBuf*) {
    return -1;
}

int CRndBase::GetOutputStrmId(int, CParStrmId*) {
    return -1;
}

int CRndBase::SetOutputStrmId(int, CParStrmId*) {
    return -1;
}

int CRndBase::GetOutputBufReq(int, ParBufReq_t*) {
    return -1;
}

unsigned CRndBase::GetParserFlags() {
    return PARSER_FLAG_RND;
}

// CTopo::Start picks a clock by PARSER_FLAG_CLOCK, not by this result, so a renderer with that
// flag needs an override to supply a time.
int CRndBase::GetClockTime(long long*, unsigned long long*) {
    return -1;
}

}  // namespace TE
