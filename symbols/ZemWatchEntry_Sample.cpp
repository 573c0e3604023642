// A watch's start and its sampling by transmission mode. Times are 100-ns units; elapsed times are
// compared as signed 64-bit differences.
#include <cstring>
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchEntry.h"
#include "symbols/ZemWatchClient.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

// A failed read returns both bits with the length set to 0. A good sample that is also due for
// sending carries the same two bits, so only the length tells them apart.
constexpr uint32_t kNoSample = kZemSampleWritten | kZemSampleSend;

int64_t Elapsed(uint64_t now, uint64_t then)
{
    // The unsigned subtraction wraps and the cast restores the sign, so a now before then gives a
    // negative value: now 5 and then 8 give -3.
    return int64_t(now - then);
}

bool IsDynamic(uint32_t handle)
{
    return (handle & kZemHandleDynamic) != 0;
}

} // namespace

uint64_t CZemWatchEntry::MaxDelay() const
{
    // A 32-bit product could wrap to a short delay and so undo the back-off.
    const uint64_t d = uint64_t(m_nDelayFactor) * m_nMaxDelay;
    // Callers cast the result to int64_t; without the clamp a product above INT64_MAX would turn
    // negative and every delay would count as elapsed.
    return d > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : d;
}

const uint8_t* CZemWatchEntry::MethodBlock() const
{
    if (!m_hDynEntry || !m_pServer) return nullptr;
    const ZemDynSymbolArrayEntry* e = m_pServer->NotificationEntry(m_hDynEntry);
    return e ? static_cast<const uint8_t*>(e->pMethodBlock) : nullptr;
}

// Fills the watch from attrib, which must hold 32 bytes: length at 0, mode at 4, maximum delay at
// 8, cycle time at 12, compare limits at 16 and 24. A handle held or a buffer allocated before an
// error return stays in the entry.
uint32_t CZemWatchEntry::Init(int32_t handle, uint32_t invokeId, uint32_t group, uint32_t offset,
                              const uint8_t* attrib, CZemWatchServerR0* server, CZemWatchClient* client,
                              uint32_t dynHandle)
{
    m_hNotification = handle;
    m_zemTransMode = LoadLe32(attrib + 4);
    m_nInvokeId = invokeId;
    m_nIndexGroup = group;
    m_nIndexOffset = offset;
    m_pServer = server;
    m_pClient = client;
    m_cbLength = 0;
    const uint32_t requested = LoadLe32(attrib);

    ZemDynSymbolArrayEntry* e = IsDynamic(dynHandle) ? server->ZemGetDynSymbolArrayEntry(dynHandle) : nullptr;
    // Only an entry without methods, copy table, open dimensions or array length gives
    // oversampling values from iIndex: the factor, then the distance between elements in the low
    // 30 bits.
    if (e && !(e->flags & (kDynFlagMethod | kDynFlagNotifyMethods | kDynFlagCopyTable | kDynFlagOpenDims)) &&
        !e->pArrayLength) {
        m_ovFactor = e->iIndex[0];
        m_ovOffset = e->iIndex[1] & 0x3FFFFFFFu;
    }
    m_ovStartBit = -1;
    m_pOvData = nullptr;

    const uint32_t cycle = LoadLe32(attrib + 12);
    const uint32_t task = server->GetTaskCycleTime();
    // Half a task cycle is taken off so that a pass arriving slightly early still counts: a cycle
    // of 100000 with a task of 10000 is due after 95000. A cycle no longer than the task becomes
    // 0, due at every pass.
    if (m_zemTransMode == kZemTransTaskCycle || m_zemTransMode == kZemTransTaskOnChange)
        m_nCycleTime = 0;
    else
        m_nCycleTime = cycle > task ? cycle - task / 2 : 0;
    m_nMaxDelay = LoadLe32(attrib + 8);
    m_nDelayFactor = 1;
    m_nCmpMax = LoadLe64(attrib + 16);
    m_nCmpMin = LoadLe64(attrib + 24);
    m_bDirty = 0;
    uint64_t now = 0;
    server->GetCurrentTime(&now);
    m_nStartTime = m_nLastTime = now;

    // Every dynamic handle the watch samples is held, so a release by the client cannot hand the
    // entry to another path while the watch still streams it.
    if (e) {
        if (!e->refCnt) return qv::ZEMERR_INVALIDOFFSET;
        // This reference is given back by ReleaseSymbolHandle.
        ++e->refCnt;
        m_hDynEntry = dynHandle;
    }

    uint32_t length = requested;
    uint32_t result = 0;
    if (IsOnChangeMode(m_zemTransMode)) {
        if (const ZemDynSymbolArrayEntry* ne = e ? server->NotificationEntry(dynHandle) : nullptr) {
            const auto* block = static_cast<const uint8_t*>(ne->pMethodBlock);
            const uint32_t r = block ? LoadLe32(block + 24) : 0;
            // Offset 24 holds the output size and offset 8 the second method, which checks for a
            // change; on-change sampling needs both.
            if (!block || !r || !*reinterpret_cast<const uint8_t* const*>(block + 8)) return qv::ZEMERR_INVALIDPARM;
            // The first half keeps the last known output of the check method, the second half
            // takes the fresh one that SampleOnChange compares with it.
            m_pCmpData = static_cast<uint8_t*>(QvMemAllocate(2ull * r, this, __LINE__));
            if (!m_pCmpData) return qv::ZEMERR_NOMEMORY;
            std::memset(m_pCmpData, 0xFF, r);
            std::memset(m_pCmpData + r, 0, r);
            uint32_t used = r;
            if (!server->CallWatchMethod(m_hDynEntry, true, m_pCmpData, &used)) {
                // Inverting every byte makes the stored copy differ from the current value, 0x05
                // becoming 0xFA, so the first sample counts as a change even if the value stands
                // still.
                for (uint32_t i = 0; i < r; ++i) m_pCmpData[i] = uint8_t(~m_pCmpData[i]);
                // Moving the start back by the maximum delay, with the dirty flag set, makes the
                // first sampling pass ask for a send at once.
                m_nStartTime -= m_nMaxDelay;
                m_bDirty = 1;
            }
        } else {
            if (!length) return qv::ZEMERR_NOTIFYSIZE;
            m_pCmpData = static_cast<uint8_t*>(QvMemAllocate(length, this, __LINE__));
            if (!m_pCmpData) return qv::ZEMERR_NOMEMORY;
            result = server->ReadValue(group, offset, &length, m_pCmpData);
            if (result) {
                m_cbLength = length;
                return result;
            }
            for (uint32_t i = 0; i < length; ++i) m_pCmpData[i] = uint8_t(~m_pCmpData[i]);
            m_nStartTime -= m_nMaxDelay;
            m_bDirty = 1;
        }
    } else {
        // The dirty flag lets the first cyclic sample be taken before a cycle has passed. With a
        // maximum delay or oversampling, the first sample waits for its cycle time.
        if (!m_nMaxDelay && !m_ovFactor) m_bDirty = 1;
        if (!length) {
            uint8_t none = 0;
            result = server->ReadValue(group, offset, &length, &none);
            if (result) return result;
        }
    }
    m_cbLength = length;
    return result;
}

void CZemWatchEntry::ReleaseSymbolHandle()
{
    // A handle of an earlier symbol version names nothing now.
    if (m_hDynEntry && m_pServer && (m_hDynEntry >> 24) == m_pServer->GetSymbolVersion())
        m_pServer->ReleaseHandle(m_hDynEntry);
    m_hDynEntry = 0;
}

uint32_t CZemWatchEntry::DelayRule(uint64_t time, bool withDirty)
{
    // The period restarts at the given time, so a late pass is not followed by a burst of catching
    // up. The dirty flag below asks for a send without restarting the period.
    if (Elapsed(time, m_nStartTime) >= int64_t(MaxDelay())) {
        m_nStartTime = time;
        return kZemSampleSend;
    }
    return withDirty && m_bDirty ? kZemSampleSend : 0;
}

uint32_t CZemWatchEntry::ReadInto(uint32_t* pLength, uint8_t* buffer)
{
    if (const uint8_t* block = MethodBlock()) {
        (void)block;
        if (m_pServer->CallWatchMethod(m_hDynEntry, false, buffer, pLength)) {
            *pLength = 0;
            return kNoSample;
        }
        return *pLength ? kZemSampleWritten : 0;
    }
    if (m_pServer->ReadValue(m_nIndexGroup, m_nIndexOffset, pLength, buffer)) {
        *pLength = 0;
        return kNoSample;
    }
    return *pLength ? kZemSampleWritten : 0;
}

uint32_t CZemWatchEntry::Sample(uint64_t time, uint32_t* pLength, uint8_t* buffer)
{
    if (IsFree()) return 0;
    if (m_zemTransMode == kZemTransTaskCycle) return SampleTaskCycle(time, pLength, buffer);
    if (IsCyclicMode(m_zemTransMode)) return SampleCyclic(time, pLength, buffer);
    if (IsOnChangeMode(m_zemTransMode)) return SampleOnChange(time, pLength, buffer);
    return 0;
}

uint32_t CZemWatchEntry::SampleCyclic(uint64_t time, uint32_t* pLength, uint8_t* buffer)
{
    if (Elapsed(time, m_nLastTime) < 0) return 0;
    if (!buffer) {
        *pLength = 0;
        return kNoSample;
    }
    // Evaluated before the cycle test, so a send that falls due between two samples is still asked
    // for.
    uint32_t r = DelayRule(time, true);
    if (Elapsed(time, m_nLastTime) < int64_t(m_nCycleTime) && !m_bDirty) return r;
    // A sample forced by the dirty flag leaves the last time alone, so the cycle keeps its phase:
    // with a last time of 0 and a cycle of 95000, a forced sample at 20000 is followed by one due
    // at 95000.
    if (!m_bDirty) m_nLastTime = time;
    m_bDirty = 0;
    const ZemDynSymbolArrayEntry* e = m_hDynEntry ? m_pServer->NotificationEntry(m_hDynEntry) : nullptr;
    if (e && (e->flags & kDynFlagNotifyUnlocked)) {
        m_pServer->CallNotificationMethodHook(m_pClient->Address(), m_hNotification, *pLength, time, m_hDynEntry);
        return r;
    }
    const uint32_t v = ReadInto(pLength, buffer);
    return v == kNoSample ? v : r | v;
}

uint32_t CZemWatchEntry::SampleTaskCycle(uint64_t time, uint32_t* pLength, uint8_t* buffer)
{
    if (Elapsed(time, m_nLastTime) < 0) return 0;
    if (!buffer) {
        *pLength = 0;
        return kNoSample;
    }
    const uint32_t r = DelayRule(time, true);
    m_bDirty = 0;
    m_nLastTime = time;
    const uint32_t v = ReadInto(pLength, buffer);
    return v == kNoSample ? v : r | v;
}

uint32_t CZemWatchEntry::SampleOnChange(uint64_t time, uint32_t* pLength, uint8_t* buffer)
{
    if (Elapsed(time, m_nLastTime) < 0) return 0;
    if (!buffer || !m_pCmpData) {
        *pLength = 0;
        return kNoSample;
    }
    uint32_t r = 0;
    // Tested before the compare, so a change found in this pass only sets the dirty flag, and its
    // send is asked for in a later pass once the delay has elapsed. Several changes within one
    // delay share one send request.
    if (Elapsed(time, m_nStartTime) >= int64_t(MaxDelay())) {
        m_nStartTime = time;
        if (m_bDirty) {
            m_bDirty = 0;
            r = kZemSampleSend;
        }
    }
    if (Elapsed(time, m_nLastTime) < int64_t(m_nCycleTime)) return r;
    m_nLastTime = time;
    if (const uint8_t* block = MethodBlock()) {
        const uint32_t size = LoadLe32(block + 24);
        uint32_t used = size;
        if (m_pServer->CallWatchMethod(m_hDynEntry, true, m_pCmpData + size, &used)) return r;
        if (!std::memcmp(m_pCmpData, m_pCmpData + size, size)) return r;
        std::memcpy(m_pCmpData, m_pCmpData + size, size);
        const ZemDynSymbolArrayEntry* e = m_pServer->NotificationEntry(m_hDynEntry);
        if (e && (e->flags & kDynFlagNotifyUnlocked)) {
            m_pServer->CallNotificationMethodHook(m_pClient->Address(), m_hNotification, *pLength, time, m_hDynEntry);
            return r;
        }
        if (m_pServer->CallWatchMethod(m_hDynEntry, false, buffer, pLength)) return r;
        m_bDirty = 1;
        return r | kZemSampleWritten;
    }
    // The compare copy holds m_cbLength bytes; a read never reaches past it.
    uint32_t length = *pLength < m_cbLength ? *pLength : m_cbLength;
    if (m_pServer->ReadValue(m_nIndexGroup, m_nIndexOffset, &length, buffer)) {
        *pLength = 0;
        return kNoSample;
    }
    *pLength = length;
    if (!std::memcmp(buffer, m_pCmpData, length)) return r;
    std::memcpy(m_pCmpData, buffer, length);
    m_bDirty = 1;
    return r | kZemSampleWritten;
}

uint32_t CZemWatchEntry::SampleOversampling(uint64_t time, uint32_t* pLength, uint8_t* buffer, uint32_t k,
                                            uint32_t L)
{
    const uint32_t F = m_ovFactor;
    if (!F) return k == 0 ? Sample(time, pLength, buffer) : 0;
    if (IsFree() || !IsCyclicMode(m_zemTransMode) || m_nIndexGroup != ZemIgValueByHandle) return 0;
    if (Elapsed(time, m_nLastTime) < 0) return 0;
    if (!buffer) {
        *pLength = 0;
        return kNoSample;
    }
    const uint32_t r = DelayRule(time, false);
    // The samples of one cycle share its time, so each is due after a part of it: a cycle time of
    // 95000 with a factor of 4 gives 23750.
    if (Elapsed(time, m_nLastTime) < int64_t(m_nCycleTime / F)) return r;
    m_nLastTime = time;
    const uint64_t n = *pLength;
    // Bytes the oversampled array covers, in 64 bits: length × F wraps in 32.
    uint64_t size = n * F;
    if (k == 0) {
        // The address is looked up at k 0 and reused by the later steps of the round; clearing it
        // first makes them do nothing when the lookup fails.
        m_pOvData = nullptr;
        m_ovStartBit = -1;
        ZemDynSymbolArrayEntry* e = nullptr;
        if (m_pServer->HasSymbolData() && IsDynamic(m_nIndexOffset) &&
            (m_nIndexOffset >> 24) == m_pServer->GetSymbolVersion())
            e = m_pServer->ZemGetDynSymbolArrayEntry(m_nIndexOffset);
        if (e && e->refCnt && e->pSym) {
            if (e->flags & kDynFlagBit) m_ovStartBit = int32_t(e->iOffs & 7);
            // For bit elements the size so far counts bits: 10 of them take (10 + 7) / 8 = 2
            // bytes. Later steps compute the size anew and convert it again below.
            if (m_ovStartBit >= 0) size = (size + 7) / 8;
            // The entry's cached address holds its extent: it serves samples that lie within it, and
            // is replaced only by one that holds at least as much.
            const uint64_t extent = CZemWatchServerR0::EntryExtent(e);
            if (e->pData && size <= extent) {
                m_pOvData = static_cast<uint8_t*>(e->pData);
            } else if (size + e->pidOffs <= UINT32_MAX) {
                // Only an area of the whole size is sampled from, and kept in the entry unless the host
                // says not to.
                uint32_t want = uint32_t(size + e->pidOffs), access = 0;
                auto* p = static_cast<uint8_t*>(m_pServer->GetDataPtr(e->iGroup, e->iOffs, &want, &access));
                if (p && want == uint32_t(size + e->pidOffs)) {
                    m_pOvData = p + e->pidOffs;
                    if (!(access & kZemAccessNotKept) && size >= extent) e->pData = m_pOvData;
                }
            }
        }
    }
    if (!m_pOvData) return r;
    if (k != 0 && m_ovStartBit >= 0) size = (size + 7) / 8;
    // Only steps that fall on a whole element copy one. With F 4 and L 8, k 1 leaves 4 % 8 = 4 and
    // is skipped, while k 2 leaves 0 and takes the element at 8 * m_ovOffset / 8, one distance in.
    if (uint64_t(k) * F % L) return r;
    const uint64_t e = uint64_t(k) * F * m_ovOffset / L;
    m_pServer->LockPlcMemory();
    if (m_ovStartBit >= 0) {
        const uint64_t bit = uint64_t(m_ovStartBit) + e;
        if (bit / 8 < size && n) {
            // A start bit of 3 with an offset of 10 gives bit 13, which is bit 5 of byte 1; it is
            // delivered as a whole byte of 0 or 1.
            buffer[0] = (m_pOvData[bit / 8] >> (bit % 8)) & 1;
            *pLength = 1;
        }
    } else if (e + n <= size) {
        std::memcpy(buffer, m_pOvData + e, n);
    } else {
        *pLength = 0;
    }
    m_pServer->UnlockPlcMemory();
    return *pLength ? r | kZemSampleWritten : r;
}
