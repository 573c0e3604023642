// CPnStation::ApplyConfiguration: one station part and its device entries turned into a working station.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include "cm/PnCm.h"
#include "component/PnConsumerPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationConfig.h"
#include "component/PnStationPortSubmodule.h"
#include "component/PnStationTransports.h"
#include "framework/ByteOrder.h"
#include "net/PnPort.h"
#include "platform/ResultCodes.h"

namespace {

// Turns a station part and its device entries into a configured station. ApplyConfiguration checks
// the entries before it changes the station's set-up, tears down what an earlier call built,
// copies the fields and then creates rings, port submodules and, through BuildTransportsAndCms,
// the CM objects with their RPC activities and RSI endpoints. That builder passes over the entries
// twice, to size the lists and to fill them, so a change to what one pass counts must be made in
// the other. Failures are collected in m_bConfigFailed, and m_bConfigured is set as the very last
// step.
constexpr uint32_t kLimitMin = 4068;
constexpr uint32_t kLimitMax = 65535;
constexpr uint16_t kDefaultReduction = 32;
// First FrameID a station hands to its CM objects; stations keep 256 FrameIDs apart while the
// RT class 1 range (0xC000-0xF7FF) holds all of them, and share it out evenly when it does not.
constexpr uint16_t kFirstFrameId = 0xC000;
constexpr uint16_t kFrameIdsPerStation = 0x100;
// 0xF800 - 0xC000 is 14336 FrameIDs, enough for 56 stations at the full distance of 256.
constexpr uint32_t kRtClass1FrameIds = 0xF800 - kFirstFrameId;

// An empty list is a success with a null pointer, so callers must go by the count. The entries
// start as null, which keeps a partly filled list readable.
template <class T> bool AllocList(T**& list, uint16_t n)
{
    list = nullptr;
    if (n == 0) return true;
    list = new (std::nothrow) T*[n]();
    return list != nullptr;
}

} // namespace

// With 10 stations the share of 1433 is cut to 256, and station 3 starts at 0xC300. With 100
// stations the share is 143, and station 3 starts at 0xC000 + 429 = 0xC1AD. With more stations
// than FrameIDs the share is 0 and the index itself becomes the offset; the remainder keeps the
// result inside the range.
uint16_t CPnStation::FirstFrameIdOf(uint32_t stationIndex, uint32_t stationCount)
{
    const uint32_t share = stationCount ? kRtClass1FrameIds / stationCount : kFrameIdsPerStation;
    const uint32_t block = share < kFrameIdsPerStation ? share : kFrameIdsPerStation;
    const uint32_t offset = block ? block * stationIndex : stationIndex;
    return uint16_t(kFirstFrameId + offset % kRtClass1FrameIds);
}

void CPnStation::ApplyConfiguration(const uint8_t* part, const uint8_t* entries, uint32_t cbEntries,
                                    uint16_t headerWord)
{
    m_dwConfigError = 0;
    if (!m_pStack) {
        m_bConfigFailed = 1;
        return;
    }
    // The device entries are walked within what was written before anything changes.
    uint16_t nDevices = part ? LoadLe16(part + kPnStationDeviceCount) : 0;
    // This check carries the later passes: BuildTransportsAndCms walks the same entries again
    // without looking at the result. A failure here leaves the earlier configuration standing,
    // apart from the error fields.
    if (!part || PnWalkDeviceEntries(entries, cbEntries, nDevices, LoadLe16(part + kPnStationFlags2), nullptr) != 0) {
        m_bConfigFailed = 1;
        m_dwConfigError = qv::ZEMERR_INVALIDSIZE;
        return;
    }
    // A station configured again first lets go of what it built before.
    Teardown();

    const bool controller = IsController();
    CPnStack* stack = m_pStack;

    // 2. Status word, identity words and flags.
    m_wStationStatus = controller ? 1 : 0;
    m_wDeviceId = LoadLe16(part + kPnStationDeviceId);
    m_wVendorId = LoadLe16(part + kPnStationVendorId);
    m_wStationFlags = LoadLe16(part + kPnStationFlags);
    m_wStationFlags2 = LoadLe16(part + kPnStationFlags2);
    // Keeps the flags as they were written, before the lines below add bits of their own.
    m_wConfiguredFlags2 = m_wStationFlags2;
    m_wStationFlags3 = LoadLe16(part + kPnStationFlags3);
    m_nSendPort = 0xFFFF;
    // These two bits start cleared whatever the part holds.
    m_wStationFlags3 &= uint16_t(~(kStationFlags3Addressed | kStationFlags3IpHelperAnswer));
    if (controller) {
        // Has to happen before the transports are sized, since without this bit
        // BuildTransportsAndCms creates no RSI endpoints.
        if (m_nStationIndex == 0 || IsSupervisor()) m_wStationFlags2 |= kStationFlags2Rsi;
    } else if (m_nStationIndex == 0 && (stack->m_dwModeFlags & kPnModeControllerMode3) &&
               !(m_wStationFlags2 & kStationFlags2NoPortMode)) {
        stack->m_dwModeFlags |= kPnModeHardwarePorts;
    }
    m_wStationFlags2 |= kStationFlags2Always;
    PnSubmoduleLayoutChanged();  // the receive path's records keep the flags

    // 3. SNMP communities until the registry gives its own.
    PnCopyDefaultSnmpCommunities(m_szSnmpCommunityRO, m_szSnmpCommunityRW);

    // 4. MAC.
    static const uint8_t kNoMac[6] = {};
    bool stackHasMac = std::memcmp(stack->m_abInterfaceMac, kNoMac, 6) != 0;
    // Only station 0 can take over the interface's MAC, and only when that is not all zero and the
    // part does not insist on its own. Every other case uses the part's MAC, and only then is the
    // multicast filter considered.
    if (m_nStationIndex == 0 && stackHasMac && !(m_wStationFlags2 & kStationFlags2ConfiguredMac)) {
        std::memcpy(m_abMac, stack->m_abInterfaceMac, 6);
    } else {
        std::memcpy(m_abMac, part + kPnStationMac, 6);
        if (m_wStationFlags2 & kStationFlags2MacFilter) {
            for (uint32_t p = 0; p < stack->GetAdapterPortCount(); ++p)
                if (CPnPort* port = stack->GetAdapterPort(p)) port->SetMulticastFilter(m_abMac, 0, 1);
        }
    }

    // 5. IP suite, configuration and timing words, ZEM port, role byte, limit and statistics word.
    std::memset(m_PendingIpSuite, 0, sizeof m_PendingIpSuite);
    m_nIpSuitePartsRead = m_nIdentityPartsRead = 0;
    std::memcpy(m_IpSuite, part + kPnStationIpSuite, 16);
    stack->StationAddressChanged();  // the MAC above and this suite
    m_dwConfigWordA = LoadLe32(part + kPnStationConfigWordA);
    m_dwConfigWordB = LoadLe32(part + kPnStationConfigWordB);
    m_dwSendClockFactor = LoadLe32(part + kPnStationSendClock);
    m_wTimingA = LoadLe16(part + kPnStationTimingA);
    m_wTimingB = LoadLe16(part + kPnStationTimingB);
    m_wTimingC = LoadLe16(part + kPnStationTimingC);
    m_wTimingD = LoadLe16(part + kPnStationTimingD);
    m_wReduction = LoadLe16(part + kPnStationReduction);
    if (m_wReduction == 0) m_wReduction = kDefaultReduction;
    uint16_t zemPort = LoadLe16(part + kPnStationZemPort);
    // Outside controller mode 3, station 0 uses the port of the stack's own ZEM address and the
    // configured one is ignored.
    if (m_nStationIndex == 0 && !(stack->m_dwModeFlags & kPnModeControllerMode3)) zemPort = stack->m_ZemAddress.port;
    m_nZemPort = m_nZemPortCopy = zemPort;
    m_byStationRole = (controller && m_nStationIndex == 0) ? 2 : 1;
    if (controller) {
        uint32_t limit = LoadLe32(part + kPnStationLimit);
        // A controller's limit is forced into its range: 1000 becomes 4068 and 70000 becomes
        // 65535. The other roles keep 0.
        m_dwLimitWord = limit < kLimitMin ? kLimitMin : (limit > kLimitMax ? kLimitMax : limit);
    } else {
        m_dwLimitWord = 0;
    }
    // Stored little-endian in the first two bytes, from where CompareConfigImage copies them back
    // into its rebuilt station part.
    StoreLe16(m_abStatistics, LoadLe16(part + kPnStationStatWord));
    m_nConfiguredPorts = LoadLe16(part + kPnStationPortCount);

    // 6. Identity texts back to their empty state.
    PnResetIdentityTexts(&m_Texts);

    // 7. Notification rings with their 25 free entries.
    // Each ring that exists is initialised, so teardown can drain it even when its twin is missing.
    m_pNotifyFree = new (std::nothrow) CStationNotifyRing;
    m_pNotifyPending = new (std::nothrow) CStationNotifyRing;
    if (m_pNotifyFree) m_pNotifyFree->Init();
    if (m_pNotifyPending) m_pNotifyPending->Init();
    if (!m_pNotifyFree || !m_pNotifyPending) {
        m_bConfigFailed = 1;
    } else {
        for (int32_t i = 0; i < kStationNotifyCapacity; ++i) {
            uint16_t* entry = new (std::nothrow) uint16_t(0);
            // The free ring takes the entry over only when Put succeeds. After a failed Put it
            // still belongs to this loop and is deleted here; deleting null does nothing.
            if (!entry || !m_pNotifyFree->Put(entry)) {
                delete entry;
                m_bConfigFailed = 1;
                break;
            }
        }
    }

    // 8, 9. Version and hardware revision defaults, serial number and revision texts.
    ApplyVersionDefaults();

    // 10. NameOfStation.
    std::memset(m_Texts.szNameOfStation, 0, sizeof m_Texts.szNameOfStation);
    PnCopyText(m_Texts.szConfiguredName, sizeof m_Texts.szConfiguredName,
               reinterpret_cast<const char*>(part + kPnStationName));
    // The configured name may fill all 241 bytes without a terminator; the copy keeps 240.
    if (m_wStationFlags & kStationFlagHostName) {
        // With this flag the configured name is kept for comparison only, while the name in use
        // stays empty and both name locks are set.
        m_dwNameLockA = m_dwNameLockB = 1;
    } else {
        std::memcpy(m_Texts.szNameOfStation, m_Texts.szConfiguredName, sizeof m_Texts.szNameOfStation);
    }
    m_nOperatingKind = LoadLe16(part + kPnStationOperatingKind);

    // 11. Ports.
    if (m_nStationIndex == 0) {
        stack->m_nCmCount = 0;
        // In hardware mode the stack's tag setting is left as it is; otherwise station 0 decides
        // it for the whole stack, in both directions.
        if (!(stack->m_dwModeFlags & kPnModeHardware)) {
            if (m_wStationFlags & kStationFlagKeepRpcTag) stack->m_dwModeFlags |= kPnModeRpcKeepsVlanTag;
            else stack->m_dwModeFlags &= ~kPnModeRpcKeepsVlanTag;
        }
        for (uint32_t p = 0; p < stack->GetAdapterPortCount(); ++p) {
            CPnPort* port = stack->GetAdapterPort(p);
            if (!port) {
                m_bConfigFailed = 1;
                // A missing port fails the configuration, but the remaining ports are still tied
                // to this station.
                continue;
            }
            port->m_pStation = this;
            for (auto& neighbour : port->m_aNeighbours)
                if (neighbour.dwId != 0) InsertSortedId(&neighbour.dwId);
        }
    }
    // Every station that is not a controller comes here, even with no ports, which gives an empty
    // list. A controller does so only at an index other than 0 and with ports configured.
    if ((controller && m_nStationIndex != 0 && m_nConfiguredPorts != 0) || !controller) {
        if (!AllocList(m_ppPortSubmodules, m_nConfiguredPorts)) {
            m_bConfigFailed = 1;
        } else {
            // The count is set once the list exists, so a failed allocation leaves no new count
            // over a null list. Single slots can still be null when creating a submodule fails.
            m_nPortSubmodules = m_nConfiguredPorts;
            for (uint16_t p = 0; p < m_nPortSubmodules; ++p) {
                m_ppPortSubmodules[p] = new (std::nothrow) CPnPortSubmodule(this, stack, p);
                if (!m_ppPortSubmodules[p]) m_bConfigFailed = 1;
            }
        }
    }

    // 12-16. CM objects and their transports.
    if (!BuildTransportsAndCms(part, entries, cbEntries, headerWord)) {
        m_bConfigFailed = 1;
        return;
    }
    // Failures of the rings, ports or port submodules noted earlier take effect only here: the CM
    // objects and transports have been built by then, but the station is not marked configured.
    if (m_bConfigFailed) return;

    // 17, 18. DCP state, device identity and system description.
    ResetDcpState();
    // Controllers at an index other than 0 skip the device identity and system description; the
    // module identity below is filled for all.
    if (m_nStationIndex == 0 || !controller) {
        SelectDeviceIdentity(false, 0);
        BuildSystemDescription();
    }
    FillModuleIdentity();
    m_bConfigured = 1;
}

// The four lists, zeroed, one behind the other in one allocation from a cache line's start on: the
// station walks read them every cycle. Lists of no entries stay null.
bool CPnStation::AllocListBlock(uint16_t cms, uint16_t activities, uint16_t initiators, uint16_t responders)
{
    m_ppCm = nullptr;
    // New lists: the walk reads the CM objects' event queues and the activities again.
    __atomic_store_n(&m_bEventsQueued, uint8_t(1), __ATOMIC_RELAXED);
    // Both flags are raised so that the walk does not pass over the new lists because of a state
    // noted for the old ones.
    __atomic_store_n(&m_bRpcMaybeBusy, uint8_t(1), __ATOMIC_RELAXED);
    m_ppRpcActivities = nullptr;
    m_ppRsiInitiators = nullptr;
    m_ppRsiResponders = nullptr;
    // The list pointers above are nulled first, since they point into this block and would
    // otherwise refer to freed memory.
    delete[] m_pListBlock;
    m_pListBlock = nullptr;
    m_cbListBlock = 0;
    // Summed in 32 bits, as four 16-bit counts can exceed 65535 together.
    const uint32_t entries = uint32_t(cms) + activities + initiators + responders;
    if (entries == 0) return true;
    constexpr uint32_t kLine = 64;
    // The extra line is room for moving the start up to the boundary. Ten entries of 8 bytes take
    // 80 + 64 = 144 bytes.
    const uint32_t cb = entries * uint32_t(sizeof(void*)) + kLine;
    m_pListBlock = new (std::nothrow) uint8_t[cb]();
    if (!m_pListBlock) return false;
    m_cbListBlock = cb;
    // A block starting 16 bytes past a boundary is moved on by 48. The outer remainder turns the
    // 64 of an already aligned block into 0.
    uint8_t* at = m_pListBlock + (kLine - reinterpret_cast<uintptr_t>(m_pListBlock) % kLine) % kLine;
    // Zeroed bytes are null pointers; the byte array gives the pointer arrays their lifetime.
    auto take = [&at](auto**& list, uint16_t n) {
        if (n == 0) return;
        list = reinterpret_cast<std::remove_reference_t<decltype(list)>>(at);
        at += n * sizeof(void*);
    };
    // Filled through a local because take needs a reference to a plain pointer, while m_ppCm is a
    // wrapper that takes its elements through SetAt.
    CPnCm** cmList = nullptr;
    take(cmList, cms);
    m_ppCm = cmList;
    take(m_ppRpcActivities, activities);
    take(m_ppRsiInitiators, initiators);
    take(m_ppRsiResponders, responders);
    return true;
}

// Returns false at the first failure. Once the lists exist, what was built up to then stays in
// them, and unfilled slots are null although the counts already include them.
bool CPnStation::BuildTransportsAndCms(const uint8_t* part, const uint8_t* entries, uint32_t cbEntries,
                                       uint16_t headerWord)
{
    (void)headerWord;
    CPnStack* stack = m_pStack;
    const bool controller = IsController();
    const bool supervisor = IsSupervisor();
    const uint16_t nDevices = LoadLe16(part + kPnStationDeviceCount);
    const uint16_t implicit = stack->m_nImplicitReadActivities;

    // 12. Sizing over all device entries (already walked within cbEntries).
    uint32_t rpc = 0, initiators = 0, responders = 0;
    uint32_t pos = 0;
    for (uint16_t e = 0; e < nDevices; ++e) {
        PnDeviceEntryInfo info;
        PnWalkDeviceEntry(entries + pos, cbEntries - pos, m_wStationFlags2, &info);
        if (controller) initiators += info.nArs;
        else responders += info.nArs;
        // Two activities per AR: one server and one client.
        rpc += 2u * info.nArs;
        pos += info.cbEntry;
    }
    // In the device role these are the additional CM server and the implicit read servers. One
    // entry with 2 ARs and one implicit read activity gives 4 + 2, and the endpoint mapper below
    // makes it 7, just what the filling pass adds.
    rpc += implicit + 1u;
    if (controller && m_nStationIndex != 0) initiators += implicit;
    if (!controller) responders += implicit;
    if (controller && m_nStationIndex == 0) responders += 1;
    const bool epm = (controller && m_nStationIndex == 0) || !controller;
    if (epm) {
        rpc += 1;
        responders += 1;
    }
    if (!(m_wStationFlags2 & kStationFlags2Rsi)) {
        initiators = responders = 0;
    } else if (controller && !supervisor && initiators != 0) {
        // A controller that is no supervisor and has RSI initiators works without RPC activities.
        // The list is then empty, which is why the filling code tests for room before each add.
        rpc = 0;
    }
    // Counts and handles are 16 bits wide; a larger count would be cut short in the casts below or
    // make the handles counted up from kRsiHandleBase wrap.
    if (rpc > 0xFFFF || initiators > 0xFFFF - kRsiHandleBase || responders > 0xFFFF - kRsiHandleBase) return false;

    // 13. The lists; activity 0 serves the endpoint mapper.
    if (!AllocListBlock(nDevices, uint16_t(rpc), uint16_t(initiators), uint16_t(responders))) return false;
    m_nCm = nDevices;
    m_nRpcActivities = uint16_t(rpc);
    m_nRsiInitiators = uint16_t(initiators);
    m_nRsiResponders = uint16_t(responders);

    // Both the next free slot and the index given to the activity, so an activity's index is its
    // place in the list.
    uint16_t next = 0;
    auto add = [&](CPnCm* cm, uint32_t kind, uint16_t port, uint8_t role, const uint8_t* ifUuid,
                   const uint8_t* objUuid) -> bool {
        // A full list is reported as a failure. Callers therefore test for room first, which
        // leaves a failed allocation as the only reason for false.
        if (next >= m_nRpcActivities) return false;
        CPnRpcActivity* a = new (std::nothrow) CPnRpcActivity(cm, kind, port, role, next, ifUuid, objUuid, this);
        if (!a) return false;
        m_ppRpcActivities[next++] = a;
        return true;
    };
    if (epm && m_nRpcActivities != 0 &&
        !add(nullptr, kRpcKindServer, kRpcEpmServerPort, kRpcRoleEndpointMapper, kUuidEpmInterface, kUuidNil))
        return false;

    // 14. One CM object per device entry and its activities while the list has room.
    m_wNextFrameId = FirstFrameIdOf(m_nStationIndex, stack->GetStationCount());
    uint16_t serverPort = 0, clientBase = 0;
    CPnStation* station0 = m_nStationIndex == 0 ? this : stack->GetStation(0);
    pos = 0;
    for (uint16_t e = 0; e < nDevices; ++e) {
        PnDeviceEntryInfo info;
        PnWalkDeviceEntry(entries + pos, cbEntries - pos, m_wStationFlags2, &info);
        CPnCm* cm = new (std::nothrow) CPnCm(stack, this, entries + pos, cbEntries - pos, &m_wNextFrameId);
        if (!cm) return false;
        // Stored before anything else can fail, so that the list already holds the object when a
        // later step returns false.
        m_ppCm.SetAt(e, cm);
        if (e == 0) {
            m_nFirstInstance = info.wInstance;
            // The ports of the first device entry serve the activities of all entries.
            serverPort = info.wServerPort;
            clientBase = info.wClientPort;
        }
        uint8_t objectUuid[16];
        const uint8_t* ifUuid;
        if (controller) {
            // Controllers identify themselves with station 0's device and vendor ids, and with
            // their own only if there is no station 0.
            PnMakePnioObjectUuid(objectUuid, 0, station0 ? station0->m_wDeviceId : m_wDeviceId,
                               station0 ? station0->m_wVendorId : m_wVendorId);
            ifUuid = kUuidPnioControllerInterface;
        } else {
            cm->GetObjectUuid(objectUuid);
            PnWireUuidToHost(objectUuid);
            ifUuid = kUuidPnioDeviceInterface;
        }
        for (uint16_t ar = 0; ar < info.nArs && next < m_nRpcActivities; ++ar) {
            if (!add(cm, kRpcKindServer, serverPort, kRpcRoleCmServer, ifUuid, objectUuid)) return false;
            // Client ports lie two apart: a base of 50000 gives 50000, 50002 and 50004 for the
            // first three ARs.
            if (next < m_nRpcActivities &&
                !add(cm, kRpcKindClient, uint16_t(clientBase + 2 * ar), kRpcRoleCmClient, kUuidNil, kUuidNil))
                return false;
        }
        if (controller) {
            if (next < m_nRpcActivities &&
                !add(cm, kRpcKindClient, kRpcEpmClientPort, kRpcRoleEndpointMapper, kUuidEpmInterface, kUuidNil))
                return false;
            if (next < m_nRpcActivities) {
                // Station 0 answers implicit reads and so gets a server; a controller at another
                // index issues them and gets a client.
                bool ok = m_nStationIndex == 0
                              ? add(cm, kRpcKindServer, serverPort, kRpcRoleImplicitRead, ifUuid, objectUuid)
                              : add(cm, kRpcKindClient, clientBase, kRpcRoleImplicitRead, kUuidNil, kUuidNil);
                if (!ok) return false;
            }
        } else {
            if (next < m_nRpcActivities &&
                !add(cm, kRpcKindServer, serverPort, kRpcRoleCmServer, ifUuid, objectUuid))
                return false;
            for (uint16_t i = 0; i < implicit && next < m_nRpcActivities; ++i)
                if (!add(cm, kRpcKindServer, serverPort, kRpcRoleImplicitRead, ifUuid, objectUuid)) return false;
        }
        pos += info.cbEntry;
    }

    // 15. RSI endpoints.
    for (uint16_t i = 0; i < m_nRsiInitiators; ++i) {
        m_ppRsiInitiators[i] = new (std::nothrow) CPnRsiEndpoint(this, uint16_t(kRsiHandleBase + i));
        if (!m_ppRsiInitiators[i]) return false;
    }
    uint16_t plain = 0;
    for (uint16_t i = 0; i < m_nRsiResponders; ++i) {
        // With an endpoint mapper, responder 0 has the mapper's handle and responder 1 gets
        // kRsiHandleBase + 0. The separate counter moves only for ordinary responders, so their
        // handles have no gap.
        uint16_t handle = (epm && i == 0) ? kRsiHandleEndpointMapper : uint16_t(kRsiHandleBase + plain++);
        m_ppRsiResponders[i] = new (std::nothrow) CPnRsiResponder(this, handle);
        if (!m_ppRsiResponders[i]) return false;
    }
    return true;
}
