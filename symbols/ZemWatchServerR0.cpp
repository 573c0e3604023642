/*
 * Routes the server's requests and responses and supplies defaults that a host class can replace.
 * A read, write or read-write request goes to the symbol dispatch first and falls through to the
 * ZEM port base when that does not take it. Responses addressed to the internal net id end in the
 * pending-response table, which holds the answers to requests the server sent to itself; others go
 * out through the port. An answer can be built in one block that AllocResponseBlock creates, the
 * caller fills, and SendResponseBlock sends and frees.
 */
#include "symbols/ZemWatchServerR0.h"
#include <atomic>
#include <cstdarg>
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/HuxAddress.h"
#include "framework/LogPrintf.h"
#include "platform/ResultCodes.h"
#include "platform/TimeStampConverter.h"
#include "symbolsvc/JsonReplyText.h"

bool IsZemInternalNetId(const HuxNetId& netId)
{
    return HuxNetIdEqual(netId, kZemInternalNetId);
}

bool IsZemInternalRequester(const HuxAddr& addr)
{
    return IsZemInternalNetId(addr.netId);
}

bool QueryRegistryDword(const char* key, const char* valueName, uint32_t* pValue)
{
    uint32_t type = 4, cb = 4;
    uint8_t buffer[4] = {};
    // The value is written only when four bytes came back, so the caller's preset stands after a
    // failure.
    if (OsRegQueryDirect(key, valueName, &type, buffer, &cb) != 0 || cb != 4) return false;
    *pValue = LoadLe32(buffer);
    return true;
}

CZemWatchServerR0::CZemWatchServerR0()
{
    OsInitializeSpinLockEx(&m_lock, false);
    m_listOrphanDynSymbols.Init();
    uint32_t minWatch = 0;
    // The registry can only raise the minimum: 2048 is ignored, 8192 replaces the default of 4096.
    if (QueryRegistryDword(kZemSystemRegistryKey, "MinZemWatchSize", &minWatch) && minWatch > kZemMinWatchSize)
        m_cbMinWatchSize = minWatch;
}

CZemWatchServerR0::~CZemWatchServerR0()
{
    // The client lists and the symbol data are freed by their own operations before the object goes.
    OsDeleteSpinLockEx(&m_lock, false);
    QvRelease(m_pTimeStampConverter);
    DeleteJsonReplyText(m_pJsonReply.load());
}

void CZemWatchServerR0::Log(uint32_t level, const char* format, ...)
{
    CLogSource* source = GetLogSource();
    // No source means no logging at all, which is the case here until a host class overrides
    // GetLogSource.
    if (!source) return;
    va_list args;
    va_start(args, format);
    LogVPrintf(source, level, format, args);
    va_end(args);
}

QvResult CZemWatchServerR0::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                        uint32_t indexOffset, uint32_t length, const void* data)
{
    // True means the request was taken, so passing it on to the port as well would handle it
    // twice.
    if (DispatchWrite(source, invokeId, indexGroup, indexOffset, length, static_cast<const uint8_t*>(data)))
        return 0;
    return CZemPort::ZemWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
}

QvResult CZemWatchServerR0::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                       uint32_t indexOffset, uint32_t length)
{
    if (DispatchRead(source, invokeId, indexGroup, indexOffset, length)) return 0;
    return CZemPort::ZemReadInd(source, invokeId, indexGroup, indexOffset, length);
}

QvResult CZemWatchServerR0::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                            uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                            const void* data)
{
    if (DispatchReadWrite(source, invokeId, indexGroup, indexOffset, readLength, writeLength,
                          static_cast<const uint8_t*>(data)))
        return 0;
    return CZemPort::ZemReadWriteInd(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
}

QvResult CZemWatchServerR0::ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result)
{
    if (IsZemInternalRequester(target))
        DeliverPendingResponse(invokeId, result, 0, nullptr);
    else
        CZemPort::ZemWriteRes(target, invokeId, result);
    return 0;
}

QvResult CZemWatchServerR0::ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                       const void* data)
{
    // The table's own result goes back to the sender of the response, for instance when the answer
    // is too long for the pending request.
    if (IsZemInternalRequester(target)) return DeliverPendingResponse(invokeId, result, length, data);
    return CZemPort::ZemReadRes(target, invokeId, result, length, data);
}

QvResult CZemWatchServerR0::ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                            const void* data)
{
    if (IsZemInternalRequester(target)) return DeliverPendingResponse(invokeId, result, length, data);
    return CZemPort::ZemReadWriteRes(target, invokeId, result, length, data);
}

QvResult CZemWatchServerR0::DeliverPendingResponse(uint32_t invokeId, uint32_t result, uint32_t length,
                                                   const void* data)
{
    return m_pendingResponses.Deliver(invokeId, result, length, data);
}

HuxHeader* CZemWatchServerR0::AllocResponseBlock(uint32_t length, uint32_t result)
{
    // Adding the 40 bytes of head must not wrap: a length of 0xFFFFFFD8 would ask for a block of 0
    // bytes.
    if (length > UINT32_MAX - kZemResponseBlockHead) return nullptr;
    auto* block = static_cast<uint8_t*>(AllocBuffer(length + kZemResponseBlockHead));
    if (!block) return nullptr;
    // Only the header area is zeroed; the caller has to fill all length data bytes before sending.
    std::memset(block, 0, kHuxHeaderSize);
    StoreLe32(block + kHuxHeaderSize, result);
    StoreLe32(block + kHuxHeaderSize + 4, length);
    return reinterpret_cast<HuxHeader*>(block);
}

QvResult CZemWatchServerR0::SendResponseBlock(bool readWrite, const HuxAddr& requester, uint32_t invokeId,
                                              HuxHeader* pBlock)
{
    auto* block = reinterpret_cast<uint8_t*>(pBlock);
    const uint32_t result = LoadLe32(block + kHuxHeaderSize);
    // A failed block is sent with length 0, so whatever its data area holds is not part of the
    // answer.
    const uint32_t length = result ? 0 : LoadLe32(block + kHuxHeaderSize + 4);
    const void* data = block + kZemResponseBlockHead;
    const QvResult r = readWrite ? ZemReadWriteRes(requester, invokeId, result, length, data)
                                 : ZemReadRes(requester, invokeId, result, length, data);
    // Freed whatever the response returned, so the caller must not touch the block after this
    // call.
    FreeBuffer(block);
    return r;
}

CLogSource* CZemWatchServerR0::GetLogSource()
{
    return nullptr;
}

QvResult CZemWatchServerR0::GetTimeOffset(uint32_t timeBase, int64_t* pOffset)
{
    if (pOffset) *pOffset = 0;
    return 0;
}

void* CZemWatchServerR0::AllocSymbolMemory(uint64_t size)
{
    // The buffer allocator counts in 32 bits; larger blocks cannot be had.
    if (size == 0 || size > UINT32_MAX) return nullptr;
    return AllocBuffer(uint32_t(size));
}

void CZemWatchServerR0::FreeSymbolMemory(void* p)
{
    FreeBuffer(p);
}

uint32_t CZemWatchServerR0::NextInternalInvokeId()
{
    // fetch_add gives the value before the addition, so the 1 added here makes the first id 1.
    // Concurrent callers get different ids until the counter wraps.
    return std::atomic_ref<uint32_t>(m_nInternalInvokeId).fetch_add(1) + 1;
}
