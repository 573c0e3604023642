// The activity's buffers: the inline buffer that receive, reassembly and send share, and the overflow
// buffers (from the stack's message allocator) for calls larger than it.
#include <cstring>
#include "cm/PnRpcActivity.h"
#include "component/PnStack.h"

using namespace pnrpc;

uint8_t* CPnRpcActivity::GetRxBuffer(uint32_t size, uint32_t raw)
{
    return GetBuffer(size, raw, &m_pRxOverflow, &m_cbRxOverflow, &m_cbRxBuffer);
}

uint8_t* CPnRpcActivity::GetTxBuffer(uint32_t size, uint32_t raw)
{
    return GetBuffer(size, raw, &m_pTxOverflow, &m_cbTxOverflow, &m_cbTxBuffer);
}

uint8_t* CPnRpcActivity::GetBuffer(uint32_t size, uint32_t raw, uint8_t** ppOverflow, uint32_t* pcbOverflow,
                                   uint32_t* pcbRecorded)
{
    const uint32_t offset = raw ? 0 : kFrameBody;
    if (!*ppOverflow && size <= kBufferSize) {
        if (size) *pcbRecorded = size;
        return m_abBuffer + offset;
    }
    if (size > *pcbOverflow) {
        // Grows only: what the call already holds (inline or in the smaller block) moves along.
        CPnStack* allocator = Stack();
        if (size > kMaxBufferSize || !allocator) return nullptr;
        auto* block = static_cast<uint8_t*>(allocator->AllocMessage(size));
        if (!block) return nullptr;
        std::memset(block, 0, size);
        if (*ppOverflow) {
            std::memcpy(block, *ppOverflow, *pcbOverflow);
            allocator->FreeMessage(*ppOverflow);
        } else {
            std::memcpy(block, m_abBuffer, sizeof m_abBuffer);
        }
        *ppOverflow = block;
        *pcbOverflow = size;
    }
    if (size) *pcbRecorded = size;
    return offset < *pcbOverflow ? *ppOverflow + offset : nullptr;
}

void CPnRpcActivity::FreeOverflowBuffers()
{
    CPnStack* allocator = Stack();
    if (allocator && (m_pRxOverflow || m_pTxOverflow)) {
        if (m_pRxOverflow) allocator->FreeMessage(m_pRxOverflow);
        if (m_pTxOverflow) allocator->FreeMessage(m_pTxOverflow);
    }
    m_pRxOverflow = m_pTxOverflow = nullptr;
    m_cbRxOverflow = m_cbTxOverflow = 0;
    // A recorded size may have named an overflow block: it is gone with it.
    if (m_cbRxBuffer > kBufferSize) m_cbRxBuffer = 0;
    if (m_cbTxBuffer > kBufferSize) m_cbTxBuffer = 0;
}
