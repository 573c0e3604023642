// Dynamic-symbol pools 1-7: requested from the runtime's memory service when at most 100 entries are
// left, installed from its answer and returned with their symbol-data block.
#include <algorithm>
#include <cstring>
#include "framework/ByteOrder.h"
#include "framework/HuxAddress.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// The memory service answers {u64 address, u32 byte size, 4 bytes}.
constexpr uint32_t kPoolAnswerSize = 16;

bool IsMemoryService(const HuxAddr& addr)
{
    return HuxAddrEqual(addr, kZemMemoryServiceAddr);
}

} // namespace

// Call once for each dynamic symbol taken into use; a null block is ignored.
void CZemWatchServerR0::CountDynSymbolUse(ZemSymbolData* pData)
{
    if (!pData) return;
    const uint32_t u = pData->nUsedDynSymbol++;
    // u is the count before this use, so the test holds once at most 100 entries remain: with 1000
    // entries it first fires at u = 899. The 64-bit sum cannot wrap.
    if (uint64_t(u) + 101 >= pData->nDynSymbolPools) ZemIncreaseDynSymPool();
}

// Asks for memory for further entries, one request at a time. The pool is installed later, when
// ZemReadCon receives the answer.
void CZemWatchServerR0::ZemIncreaseDynSymPool()
{
    ZemSymbolData* p = m_pSymData;
    if (m_bPoolRequestPending || !p) return;
    uint32_t absent = 0;
    for (uint32_t k = 1; k < kZemDynPools; ++k)
        if (!p->nPoolCapacity[k]) ++absent;
    if (!absent) {
        Log(18, "CZemWatchServerR0::ZemIncreaseDynSymPool no pool available");
        return;
    }
    const uint32_t c = p->nDynSymbolPools;
    // Asks for four times the present count, so 1000 entries request 4000 more, capped by what is
    // left up to kZemMaxDynSymbols. The inner min keeps the subtraction from wrapping below zero.
    const uint64_t n = std::min<uint64_t>(4ull * c, kZemMaxDynSymbols - std::min(c, kZemMaxDynSymbols));
    if (!n) return;
    Log(17, "CZemWatchServerR0::ZemIncreaseDynSymPool Req nNewDynSymbols(%d)", int(n));
    // Marked before sending: an answer may arrive inside the send.
    m_bPoolRequestPending = 1;
    m_nPoolRequested = uint32_t(n);
    if (ZemReadReq(kZemMemoryServiceAddr, kZemPoolInvokeId, kZemMemoryServiceGroup, uint32_t(n * kZemDynSymbolSlot),
                   kPoolAnswerSize) != 0) {
        // Nothing will answer a request that did not leave; the next counted entry asks again.
        m_bPoolRequestPending = 0;
        m_nPoolRequested = 0;
    }
}

// Answers under other invoke ids go to the base class. A refused answer leaves the pending state
// as it is, so the real one can still be accepted.
QvResult CZemWatchServerR0::ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                       const void* data)
{
    if (invokeId != kZemPoolInvokeId) return CZemPort::ZemReadCon(source, invokeId, result, length, data);
    // Only the memory service's answer to our own outstanding request installs memory.
    if (!m_bPoolRequestPending || !IsMemoryService(source)) {
        Log(20, "CZemWatchServerR0::ZemIncreaseDynSymPool Con refused");
        return 0;
    }
    if (result || length != kPoolAnswerSize || !data) {
        Log(20, "CZemWatchServerR0::ZemIncreaseDynSymPool Con Failed! Result(%d), cbLength(%d)", int(result),
            int(length));
    } else {
        const auto* d = static_cast<const uint8_t*>(data);
        const uint64_t address = LoadLe64(d);
        const uint32_t size = LoadLe32(d + 8);
        Log(17, "CZemWatchServerR0::ZemIncreaseDynSymPool Con");
        // A block that cannot be installed goes straight back to the service, as nothing here
        // would keep its address.
        if (!InstallDynSymbolPool(reinterpret_cast<uint8_t*>(uintptr_t(address)), size)) ReturnDynSymbolPool(address);
    }
    // Cleared after success and failure alike, so a later request is possible, but only after the
    // install, which still needs the requested count as its limit.
    m_bPoolRequestPending = 0;
    m_nPoolRequested = 0;
    return 0;
}

// Returns false before touching the block or the symbol data, so the caller can still hand the
// memory back.
bool CZemWatchServerR0::InstallDynSymbolPool(uint8_t* block, uint32_t size)
{
    ZemSymbolData* p = m_pSymData;
    if (!p || !block || uintptr_t(block) % alignof(ZemDynSymbolArrayEntry)) return false;
    // A capacity of zero marks a free place; the search starts at 1 and leaves pool 0 alone.
    uint32_t k = 1;
    while (k < kZemDynPools && p->nPoolCapacity[k]) ++k;
    if (k == kZemDynPools) return false;
    // No more entries than were asked for, and handles stay below the dynamic bit.
    uint32_t n = size / kZemDynSymbolSlot;
    n = std::min(n, m_nPoolRequested);
    n = std::min(n, kZemMaxDynSymbols - std::min(p->nDynSymbolPools, kZemMaxDynSymbols));
    if (!n) return false;
    auto* entries = reinterpret_cast<ZemDynSymbolArrayEntry*>(block);
    // The entries fill the front of the block and the pointer index follows directly behind them.
    auto** index = reinterpret_cast<ZemDynSymbolArrayEntry**>(block + uint64_t(n) * sizeof(ZemDynSymbolArrayEntry));
    // Must come before the loop, as clearing later would wipe the handles and list links.
    std::memset(block, 0, uint64_t(n) * kZemDynSymbolSlot);
    // Numbering continues across pools: with 1000 entries present, the first new one gets number
    // 1000. The base must therefore be taken before nDynSymbolPools grows below.
    const uint32_t base = (uint32_t(m_nSymbolVersion) << 24) + kZemHandleDynamic + p->nDynSymbolPools;
    for (uint32_t j = 0; j < n; ++j) {
        entries[j].handle = base + j;
        index[j] = &entries[j];
        p->listFreeDynSymbol.PushBack(&entries[j]);
    }
    p->pPoolEntries[k] = entries;
    p->ppPoolIndex[k] = index;
    p->nPoolCapacity[k] = n;
    p->nDynSymbolPools += n;
    return true;
}

void CZemWatchServerR0::ReturnDynSymbolPool(uint64_t address)
{
    uint8_t data[8];
    StoreLe64(data, address);
    ZemWriteReq(kZemMemoryServiceAddr, kZemPoolInvokeId, kZemMemoryServiceGroup, 0, sizeof data, data);
}

// Leaves the free list and nDynSymbolPools unchanged, so p must not hand out dynamic symbols
// afterwards.
void CZemWatchServerR0::ReturnDynSymbolPools(ZemSymbolData* p)
{
    for (uint32_t k = 1; k < kZemDynPools; ++k) {
        if (!p->nPoolCapacity[k]) continue;
        // The entries start at the beginning of the block, so their address is the one the service
        // gave out.
        ReturnDynSymbolPool(uint64_t(reinterpret_cast<uintptr_t>(p->pPoolEntries[k])));
        p->pPoolEntries[k] = nullptr;
        p->ppPoolIndex[k] = nullptr;
        p->nPoolCapacity[k] = 0;
    }
}

QvResult CZemWatchServerR0::ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result)
{
    // Confirms a returned pool; no state waits for it, so the result is dropped.
    if (invokeId == kZemPoolInvokeId) return 0;
    return CZemPort::ZemWriteCon(source, invokeId, result);
}
