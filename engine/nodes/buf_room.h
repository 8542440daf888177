#pragma once

#include <cstdint>
#include <span>

#include "engine/buffer/dat_buf.h"

namespace TE {

// The whole room of a buffer's block from its offset, in bytes: where a node writes the payload
// of an output buffer, which arrives with length 0. Empty without a block or with a bad offset.
inline std::span<uint8_t> BufRoom(CDatBuf* buf) {
    if (buf == nullptr || buf->m_pBlk == nullptr || buf->m_nOffset < 0 ||
        buf->m_nOffset > buf->m_pBlk->GetSize()) {
        return {};
    }
    return {buf->m_pBlk->GetData() + buf->m_nOffset,
            static_cast<size_t>(buf->m_pBlk->GetSize() - buf->m_nOffset)};
}

}  // namespace TE
