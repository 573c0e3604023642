/*
 * Backs a ZEM server component with plain byte arenas, so that reads, writes and address look-ups
 * by group and offset land in memory a test can preset and inspect. Groups the symbol server
 * serves by value go to the base class, the others to its memory access. Many hooks also count
 * their calls or return a value set beforehand. Messages, the periodic watch update and changes of
 * symbol sets share one host lock.
 */
#include "sim/plc/SimPlcHost.h"
#include <algorithm>
#include <cstring>
#include <iterator>
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"
#include "sim/plc/SimPlcObjects.h"

namespace sim {

CSimPlcHost::CSimPlcHost(CSimMessageRouter& router, uint16_t port, uint32_t plcMemory)
    : CZemServerComponent(port, "PlcHost", 1), m_router(router), m_plcMemory(plcMemory), m_arena4020(plcMemory),
      m_arena4030(plcMemory), m_arenaF020(plcMemory)
{
    // The converter and the runtime object are in place before Attach makes the host reachable.
    m_objects.SetTimeStampConverter(&m_converter);
    m_objects.RegisterObject(kSimPlcObjectId, &m_runtimeObject);
    m_bRegistered = Attach(&router) != 0 && IsConnected();
}

CSimPlcHost::~CSimPlcHost()
{
    // The client lists and symbol data are freed before the server goes.
    FreeClientArrays();
    // The inherited pointer may refer to m_converter, which is destroyed before the base class
    // part, so the reference is dropped here.
    QvRelease(m_pTimeStampConverter);
    if (m_bRegistered) Disconnect();
}

HuxAddr CSimPlcHost::Address() const
{
    HuxAddr a{};
    const_cast<CSimPlcHost*>(this)->GetOwnHuxAddress(&a);
    return a;
}

std::vector<uint8_t>* CSimPlcHost::Arena(uint32_t group)
{
    switch (group) {
    case 0x4020: return &m_arena4020;
    case 0x4030: return &m_arena4030;
    case 0xF020: return &m_arenaF020;
    case kSimPlcMemoryGroup: return &m_plcMemory;
    default: return nullptr;
    }
}

bool CSimPlcHost::PresetMemory(uint32_t group, uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t>* arena = Arena(group);
    // The sum is taken in 64 bits, so a large offset cannot wrap round and pass the check.
    if (!arena || uint64_t(offset) + bytes.size() > arena->size()) return false;
    std::copy(bytes.begin(), bytes.end(), arena->begin() + offset);
    return true;
}

void* CSimPlcHost::LookupDataPtr(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, uint32_t* pAccess)
{
    // Only look-ups with an access word count, including those that find no address below. Masking
    // the low four bits extends the mark to the group's bit forms, so the volatile group itself
    // must end in 0.
    if (pAccess) {
        ++m_nLookups;
        if (m_volatileGroup && (indexGroup & ~0xFu) == m_volatileGroup) *pAccess |= kZemAccessNotKept;
    }
    if (!m_bArenaEnabled) return nullptr;
    uint64_t byteOffset = indexOffset;
    std::vector<uint8_t>* arena = Arena(indexGroup);
    if (!arena && (arena = Arena(indexGroup - 1))) {
        // Bit offset 19 in group 0x4021 gives byte 2 of arena 0x4020; which bit is meant is left
        // to the caller.
        byteOffset = indexOffset / 8;
    } else if (!arena && (indexGroup & 0x8)) {
        // Group 0x402B, bit 3 of a byte, drops to 0x4020 and keeps its byte offset.
        arena = Arena(indexGroup & ~0xFu);
    }
    // A null or zero size still asks for one byte, so an offset just past the end is refused.
    const uint64_t size = pSize && *pSize ? *pSize : 1;
    if (!arena || byteOffset + size > arena->size()) return nullptr;
    return arena->data() + byteOffset;
}

namespace {

// The groups the symbol server itself serves by value.
bool ServerValueGroup(uint32_t group)
{
    return group == ZemIgValueByHandle || group == ZemIgSymbolVersion || group == ZemIgTypedValueByHandle ||
           group == 0xF019;
}

}  // namespace

uint32_t CSimPlcHost::ReadValue(uint32_t indexGroup, uint32_t indexOffset, uint32_t* pSize, void* buffer)
{
    if (ServerValueGroup(indexGroup)) return CZemServerComponent::ReadValue(indexGroup, indexOffset, pSize, buffer);
    return ReadMemory(indexGroup, indexOffset, pSize, buffer);
}

uint32_t CSimPlcHost::WriteValue(uint32_t indexGroup, uint32_t indexOffset, uint32_t size, const void* data)
{
    if (ServerValueGroup(indexGroup)) return CZemServerComponent::WriteValue(indexGroup, indexOffset, size, data);
    return WriteMemory(indexGroup, indexOffset, size, data);
}

QvResult CSimPlcHost::CheckPointer(uint32_t mode, uint8_t* place)
{
    // The position in this list is part of the stored form, so reordering it would make existing
    // snapshots point into other arenas.
    static constexpr uint32_t kGroups[] = {0x4020, 0x4030, 0xF020, kSimPlcMemoryGroup};
    uint64_t v = 0;
    std::memcpy(&v, place, sizeof v);
    if (!v && mode <= 1) return 0;
    for (uint64_t k = 0; k < std::size(kGroups); ++k) {
        const std::vector<uint8_t>& arena = *Arena(kGroups[k]);
        const auto start = reinterpret_cast<uintptr_t>(arena.data());
        uint64_t out = 0;
        if (mode == 1 && v >= start && v - start < arena.size()) {
            // With k + 1 in the upper half, no valid place is stored as 0, which stands for null.
            // An address 0x10 bytes into arena 0x4030 (k = 1) becomes 0x200000010, and mode 0
            // turns that back into the arena's start plus 0x10.
            out = (k + 1) << 32 | (v - start);
        } else if (mode == 0 && (v >> 32) == k + 1 && (v & 0xFFFFFFFF) < arena.size()) {
            out = start + (v & 0xFFFFFFFF);
        } else {
            continue;
        }
        std::memcpy(place, &out, sizeof out);
        return 0;
    }
    return qv::ZEMERR_INVALIDDATA;
}

void CSimPlcHost::RefreshLock(void* context)
{
    auto* host = static_cast<CSimPlcHost*>(context);
    ++host->m_nRefreshLocks;
    ++host->m_nRefreshDepth;
}

void CSimPlcHost::RefreshUnlock(void* context)
{
    --static_cast<CSimPlcHost*>(context)->m_nRefreshDepth;
}

void CSimPlcHost::LockPlcMemory()
{
    // Counts only and blocks nobody; exclusion comes from m_hostLock.
    ++m_nLocks;
    ++m_nLockDepth;
}

void CSimPlcHost::UnlockPlcMemory()
{
    // The flag stays set once raised, even if a later lock brings the depth back to zero.
    if (--m_nLockDepth < 0) m_bLockImbalance = true;
}

QvResult CSimPlcHost::CheckSymbolAccess(uint32_t accessClass, uint32_t* pValue)
{
    // One class can be denied at a time, and a refusal leaves *pValue alone. Class 5, if granted,
    // yields 0x105.
    if (accessClass == m_deniedClass) return qv::ZEMERR_SYMBOLNOTACTIVE;
    *pValue = accessClass + 0x100;
    return 0;
}

void* CSimPlcHost::AllocSymbolMemory(uint64_t size)
{
    // Recorded before the limit is checked, so refused requests show in the totals too. The limit
    // applies to each request, not to their sum: with a limit of 1000, two requests of 600 both
    // pass.
    m_cbSymbolRequested += size;
    if (size > m_cbSymbolLargest) m_cbSymbolLargest = size;
    if (m_cbSymbolLimit && size > m_cbSymbolLimit) return nullptr;
    return CZemServerComponent::AllocSymbolMemory(size);
}

bool CSimPlcHost::PlacePlcObject(uint32_t group, uint32_t offset, int32_t state)
{
    const SimPlcObject object{SimPlcMethodTable(), state, 0};
    // Goes through raw bytes so that PresetMemory does the range check and the offset needs no
    // alignment.
    std::vector<uint8_t> bytes(sizeof object);
    std::memcpy(bytes.data(), &object, sizeof object);
    return PresetMemory(group, offset, bytes);
}

} // namespace sim

namespace sim {

QvResult CSimPlcHost::GetCurrentTime(uint64_t* pTime)
{
    if (!m_bFixedTime) return CZemServerComponent::GetCurrentTime(pTime);
    if (pTime) *pTime = m_time;
    return 0;
}

QvResult CSimPlcHost::GetObjectServer(void** ppObjectServer)
{
    if (!ppObjectServer) return qv::E_POINTER;
    *ppObjectServer = nullptr;
    if (!m_bObjectServer) return qv::E_NOTIMPL;
    // The caller receives a reference of its own and has to release it.
    m_objects.AddRef();
    *ppObjectServer = static_cast<IObjectServer*>(&m_objects);
    return 0;
}

QvResult CSimPlcHost::GetTimeOffset(uint32_t timeBase, int64_t* pOffset)
{
    // An unknown base gives offset 0 and still succeeds, whereas the converter's ConvertTime fails
    // for it.
    if (pOffset) *pOffset = timeBase <= 3 ? int64_t(kSimTimeBaseOffsets[timeBase]) : 0;
    return 0;
}

QvResult CSimPlcHost::CallNotificationMethodHook(const HuxAddr& target, int32_t notificationHandle, uint32_t length,
                                                 uint64_t time, uint32_t dynHandle)
{
    return CallNotificationMethod(target, uint32_t(notificationHandle), length, time, dynHandle) ? qv::E_FAIL : 0;
}

uint32_t CSimPlcHost::RunPeriod(uint64_t time)
{
    // Recursive, so that an update leading back into ReceiveMessage on the same thread does not
    // deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_hostLock);
    uint32_t bits = 0;
    // The result merges the bits of all lists: 0x1 from one and 0x4 from another give 0x5.
    for (uint32_t list = 0; list < GetWatchClientListCount(); ++list) bits |= UpdateWatchClients(list, time);
    return bits;
}

uint32_t CSimPlcHost::ReceiveMessage(HuxHeader* pMsg)
{
    std::lock_guard<std::recursive_mutex> lock(m_hostLock);
    return CZemServerComponent::ReceiveMessage(pMsg);
}

uint32_t CSimPlcHost::AddSymbolSet(ZemAdditionalSymbolSet* set)
{
    // Keeps the sets from changing while a message or a watch update on another thread is using
    // them.
    std::lock_guard<std::recursive_mutex> lock(m_hostLock);
    return AddAdditionalSymbolData(set);
}

uint32_t CSimPlcHost::RemoveSymbolSet(ZemAdditionalSymbolSet* set)
{
    std::lock_guard<std::recursive_mutex> lock(m_hostLock);
    return RemoveAdditionalSymbolData(set);
}

} // namespace sim
