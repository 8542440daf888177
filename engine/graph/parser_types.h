#pragma once

#include <cstdint>

#include "engine/os/qt_result.h"

namespace TE {

class CDatBuf;
class CParStrmType;

// A 64-bit generic value (an integer or a pointer) carried by notifications and events.
using SysGenericType_t = int64_t;

// Parser flag bits (GetParserFlags).
inline constexpr unsigned PARSER_FLAG_SRC = 0x1;        // no inputs; starts data flow
inline constexpr unsigned PARSER_FLAG_RND = 0x2;        // no outputs; ends data flow
inline constexpr unsigned PARSER_FLAG_CLOCK = 0x4;      // renderer that can serve as graph clock
inline constexpr unsigned PARSER_FLAG_SELF_PUSH = 0x8;  // delivers its outputs itself
// Its outputs normally carry a block it already holds (the input's, passed on): the graph hands
// it output buffers without a block, and it takes one with CParserNotify::AttachOutputBlock on
// the paths that write bytes of their own.
inline constexpr unsigned PARSER_FLAG_PASS_BLOCK = 0x40;

// Stream modes of a pin.
inline constexpr int STREAM_MODE_NONE = 0;
inline constexpr int STREAM_MODE_PUSH = 1;
inline constexpr int STREAM_MODE_PULL = 2;

// At most this many input and output pins per node.
inline constexpr int MAX_PINS = 21;

// ProcessInput results besides 0 and failures (ProcessOutput's 2, 3 and 4 are QT_S_MORE_ITEMS,
// QT_S_NO_MORE_ITEM and QT_S_NEED_INPUT).
inline constexpr int PARSER_INPUT_EOS = 5;      // end-of-stream input taken
inline constexpr int PARSER_INPUT_NO_PUSH = 6;  // taken, nothing to push on

// Buffer requirement of one pin.
struct ParBufReq_t {
    int32_t nCount;  // blocks to pre-create
    int32_t nSize;   // block size in bytes
    int32_t nAlign;  // always 0, never read
};

// Three values identifying a stream on a pin; stored and returned, never interpreted.
struct CParStrmId {
    uint32_t nId[3];
};

// Argument of HandleProperty: a property for named nodes. The size field leads, then the target
// node (name, and id with -1 for every node of that name), the property name and its value.
struct CPropertyParam {
    uint32_t nSize;            // bytes of the whole record; at least 532
    char szNodeName[260];      // for example "prep", "mix"
    int32_t nNodeId;           // -1: every node of that name
    char szPropertyName[260];  // for example "EnableInputDump"
    uint32_t nReserved;        // 0
    union {
        bool bValue;          // one-byte value, also the reply byte (record size 536)
        char szTexts[3][25];  // three texts (record size 608)
    } value;
};
static_assert(sizeof(CPropertyParam) == 608, "the largest property record");

// First interface slot of every node: the property hook.
class CPropertyHandler {
public:
    virtual int HandleProperty(CPropertyParam* param) = 0;

protected:
    ~CPropertyHandler() = default;
};

}  // namespace TE
