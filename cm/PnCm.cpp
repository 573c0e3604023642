// Construction and teardown of the CM object from one device entry.
#include "cm/PnCm.h"
#include <cstring>
#include "cm/PnCmExpectedIndex.h"
#include "cm/PnIocrObjects.h"
#include "cm/PnPortBlock.h"
#include "component/PnAlignedAlloc.h"
#include "component/PnConsumerPlan.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

namespace {

// Byte offsets in the fixed 76-byte part of a submodule entry. Offset 38 is the same byte whose
// option bits tell CmWalkSubmodule which blocks follow, so the two sets of offsets must change
// together.
constexpr uint32_t kSubApi = 0;
constexpr uint32_t kSubModuleIdent = 4;
constexpr uint32_t kSubSubmoduleIdent = 8;
constexpr uint32_t kSubSendLength = 12;
constexpr uint32_t kSubReceiveLength = 16;
constexpr uint32_t kSubValue = 20;
constexpr uint32_t kSubValue2 = 22;
constexpr uint32_t kSubModuleProperties = 24;
constexpr uint32_t kSubSlot = 26;
constexpr uint32_t kSubSubmoduleProperties = 28;
constexpr uint32_t kSubSubslot = 30;
constexpr uint32_t kSubRecordCount = 32;
constexpr uint32_t kSubKind = 34;
constexpr uint32_t kSubHostKey = 36;
constexpr uint32_t kSubPresence = 38;
constexpr uint32_t kSubPortValue = 40;
constexpr uint32_t kSubCrossLink = 44;  // u16 in the entry's tail, which no other field uses
constexpr uint32_t kMaxApis = 10;
// Marks an unused place in m_pSlots; 0 cannot serve, because it would read as slot number 0.
constexpr uint16_t kFreeSlot = 0xFFFF;
constexpr uint32_t kRecordRequestSize = 32;

// Runs no constructor, so T must be usable from all-zero bytes or be initialised by the caller, as
// the rings are with Init(). A count of 0 still asks for one byte, which lets callers take null as
// a failed allocation.
template <class T>
T* OsAllocZeroed(uint32_t count, const void* tag, uint32_t line)
{
    size_t cb = size_t(count) * sizeof(T);
    void* p = QvMemAllocate(cb ? cb : 1, tag, line);
    if (p) std::memset(p, 0, cb ? cb : 1);
    return static_cast<T*>(p);
}

// The caller owns the copy. Submodule entries keep such copies until FreeEntryBlocks returns them
// with QvMemFree, so this must stay on QvMemAllocate.
uint8_t* CopyBlock(const uint8_t* pSource, uint32_t cb, const void* tag)
{
    uint8_t* p = static_cast<uint8_t*>(QvMemAllocate(cb, tag, __LINE__));
    if (p) std::memcpy(p, pSource, cb);
    return p;
}

// The station's first port object that holds no submodule yet.
CPnPortSubmodule* NextFreePortSubmodule(CPnStation* station)
{
    for (uint16_t k = 0; station && station->m_ppPortSubmodules && k < station->m_nPortSubmodules; ++k) {
        CPnPortSubmodule* sub = station->m_ppPortSubmodules[k];
        if (sub && !sub->m_pSubmodule) return sub;
    }
    return nullptr;
}

}  // namespace

bool PnIsNilUuid(const uint8_t* pUuid)
{
    static const uint8_t nil[16] = {};
    return std::memcmp(pUuid, nil, 16) == 0;
}

// On a cache line's start: the station pointer, the stack pointer, the AR table and the sequence
// states that the IO cycle's walks read every cycle then share the object's first line.
void* CPnCm::operator new(size_t cb, const std::nothrow_t&) noexcept
{
    // The caller's return address serves as the allocation tag. As the operator is noexcept, a
    // null result makes the new expression yield null without running the constructor.
    return PnAllocAligned(cb, __builtin_return_address(0), __LINE__);
}

// Counterpart of the aligned allocation above; the memory must go back through the same allocator.
void CPnCm::operator delete(void* p) noexcept
{
    PnFreeAligned(p, __builtin_return_address(0), __LINE__);
}

// Copies what it needs out of the configuration entry, so the object keeps no pointer into
// pConfig. It has no way to report a failure: the submodule, port and AR counts are set only once
// their table was allocated, and later code has to test the table pointers.
CPnCm::CPnCm(CPnStack* pStack, CPnStation* pStation, const uint8_t* pConfig, uint32_t cbConfig, uint16_t* pwNextFrameId)
    : m_pStation(pStation), m_pStack(pStack)
{
    // PROFIenergy modes: ready to operate (0xFF, no times) and one energy-saving mode.
    m_nProfiEnergyModes = 2;
    m_aProfiEnergyModes[0].bModeId = 0xFF;
    m_aProfiEnergyModes[1].bModeId = 1;
    m_aProfiEnergyModes[0].dwFlags = m_aProfiEnergyModes[1].dwFlags = 1;
    m_aProfiEnergyModes[1].dwTimeToPause = 1000;
    m_aProfiEnergyModes[1].dwTimeToOperate = 1000;
    m_aProfiEnergyModes[1].dwMinimumStay = 30000;
    // The energy modes above are filled in first, so they are present even in an object that
    // builds nothing else.
    if (!pStack || !pStation) return;

    CmConfig config(pConfig, cbConfig, pStation->m_wStationFlags2);
    // An entry that does not fit what was written builds nothing: no count may exceed what was read.
    if (!config.Valid()) return;

    bool controller = pStack->GetRole() == kPnRoleController;
    m_wInstance = config.Instance();
    m_wServerUdpPort = config.ServerUdpPort();
    m_wClientUdpPort = config.ClientUdpPort();
    m_nSlotCount = config.SlotCount();
    if (!controller && pStation->m_wDeviceId == kCmRecordRouteDeviceId)
        std::memcpy(&m_RecordRoute, config.RecordRoute(), sizeof m_RecordRoute);
    // Only the CM objects of station index 0 are counted.
    if (pStation->m_nStationIndex == 0) ++pStack->m_nCmCount;

    if (m_nSlotCount) {
        m_pSlots = OsAllocZeroed<uint16_t>(m_nSlotCount, this, __LINE__);
        if (m_pSlots)
            for (uint32_t i = 0; i < m_nSlotCount; ++i) m_pSlots[i] = kFreeSlot;
    }
    // The order matters: BuildArs sizes the IOCR objects by m_nSubmoduleCount, which is set here,
    // and the read-back loop below tests a flag that BuildPdevPorts sets.
    BuildSubmodules(config, controller);
    BuildPdevPorts(config);
    // A configured MRP manager port has its ring and port states read back from the device.
    for (uint16_t i = 0; controller && m_pPdevPorts && i < m_nPdevPortCount; ++i)
        if (m_pPdevPorts[i].dwFlags & 0x1) m_nPdevReadBackState = 6;
    // Extension() is null unless flag word 2 of the station has bit 0x8000, and the station's
    // bytes are then left alone.
    if (const uint8_t* ext = config.Extension()) std::memcpy(pStation->m_abExtension, ext, kCmConfigExtensionSize);
    BuildArs(config, controller, pwNextFrameId);
}

// Goes through the submodule entries once. Each pass fills one table entry, adds its slot and API
// to the object's lists if they are new, copies the variable blocks the role needs and, for a
// port, binds the entry to a port object. The walk offsets in layout are relative to p, the start
// of the current entry.
void CPnCm::BuildSubmodules(const CmConfig& config, bool bController)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    uint16_t count = config.SubmoduleCount();
    // Without a slot table no submodule is built, and m_nSubmoduleCount is not set here.
    if (!count || !m_nSlotCount || !m_pSlots) return;
    // Comes from the aligned allocator, so the destructor returns it with PnFreeAligned, unlike
    // the slot table, which goes back with QvMemFree.
    m_pSubmodules =
        static_cast<SubmoduleEntry*>(PnAllocAligned(size_t(count) * sizeof(SubmoduleEntry), this, __LINE__));
    if (!m_pSubmodules) return;
    m_nSubmoduleCount = count;
    const uint8_t* p = config.FirstSubmodule();
    uint32_t remaining = config.SubmodulesLength();
    uint16_t nextPort = 0;
    for (uint32_t i = 0; i < count; ++i) {
        CmSubmoduleLayout layout;
        if (!CmWalkSubmodule(p, remaining, &layout)) break;  // cannot happen once the entry was walked
        SubmoduleEntry& e = m_pSubmodules[i];
        uint16_t slot = LoadLe16(p + kSubSlot);
        // Places fill from the front, so the first free one ends the used part and shows that the
        // slot is new. Entries in slots 0, 1, 1, 2 leave 0, 1, 2 at the front of the table. If
        // every place is taken by other slots, the number is not added.
        for (uint32_t k = 0; k < m_nSlotCount; ++k) {
            if (m_pSlots[k] == slot) break;
            if (m_pSlots[k] == kFreeSlot) {
                m_pSlots[k] = slot;
                break;
            }
        }
        uint32_t api = LoadLe32(p + kSubApi);
        // API 0 is never appended, and the search for duplicates starts at place 1. Once kMaxApis
        // is reached a further API is not listed, though the entry itself still records it.
        if (api != 0) {
            bool known = false;
            for (uint32_t k = 1; k < m_nApiCount; ++k) known = known || m_adwApis[k] == api;
            if (!known && m_nApiCount < kMaxApis) m_adwApis[m_nApiCount++] = api;
        }
        e.m_dwApi = api;
        e.m_dwModuleIdent = LoadLe32(p + kSubModuleIdent);
        e.m_dwSubmoduleIdent = LoadLe32(p + kSubSubmoduleIdent);
        e.m_dwInputLength = LoadLe32(p + kSubSendLength);
        e.m_dwOutputLength = LoadLe32(p + kSubReceiveLength);
        // A controller expects the configured lengths from the start; for a device the expected
        // lengths are not set here.
        if (bController) {
            e.m_dwExpectedInputLength = e.m_dwInputLength;
            e.m_dwExpectedOutputLength = e.m_dwOutputLength;
        }
        e.m_wConfigValue = LoadLe16(p + kSubValue);
        e.m_wConfigValue2 = LoadLe16(p + kSubValue2);
        e.m_wModuleProperties = LoadLe16(p + kSubModuleProperties);
        e.m_wSlot = slot;
        // Kept byte-swapped, unlike the fields around it: a configured 0x0001 is stored as 0x0100.
        // Code that tests bits here must use swapped masks.
        e.m_wSubmoduleProperties = Swap16(LoadLe16(p + kSubSubmoduleProperties));
        e.m_wSubslot = LoadLe16(p + kSubSubslot);
        e.m_nStartupRecordCount = LoadLe16(p + kSubRecordCount);
        // Stays 1 unless the controller branch below copies start-up records and puts their real
        // length here.
        e.m_wStartupRecordLength = 1;
        e.m_awSharingState[0] = e.m_awSharingState[1] = 0xFFFF;
        e.m_wKind = LoadLe16(p + kSubKind);
        e.m_wHostKey = LoadLe16(p + kSubHostKey);
        e.m_bPresence = p[kSubPresence];
        e.m_nPortValue = LoadLe32(p + kSubPortValue);
        e.m_wCrossLink = LoadLe16(p + kSubCrossLink);

        // The counter belongs to the stack, so terminal submodules are numbered on across all CM
        // objects built on it, not afresh for each one.
        if (e.m_wKind & kSubmoduleKindTerminal) e.m_nPortIndex = m_pStack->m_nTerminalSubmodules++;

        if (bController) {
            // Replaces the word read above with the count the walk used, which is 0 for kinds that
            // carry no start-up records.
            e.m_nStartupRecordCount = layout.nRecords;
            if (layout.cbRecords) {
                e.m_pStartupRecords = CopyBlock(p + layout.offRecords, layout.cbRecords, this);
                if (e.m_pStartupRecords) e.m_wStartupRecordLength = uint16_t(layout.cbRecords);
            }
            // Offset 0 can mean "none" because a block starts at 76 at the earliest, after the
            // fixed part. The sizes 28, 32 and 52 must equal those CmWalkSubmodule skipped, or the
            // copy would run past the part that was checked.
            if (layout.offPortBlock) e.m_pPortBlock = CopyBlock(p + layout.offPortBlock, 28, this);
            if (layout.offInterfaceBlock1) e.m_pInterfaceBlock1 = CopyBlock(p + layout.offInterfaceBlock1, 32, this);
            if (layout.offInterfaceBlock2) e.m_pInterfaceBlock2 = CopyBlock(p + layout.offInterfaceBlock2, 52, this);
            if (layout.offExtraBlock) e.m_pExtraBlock = CopyBlock(p + layout.offExtraBlock, 28, this);
        } else {
            // A device keeps only the isochronous parameters of its IO submodules (0x8030) and its
            // interface's first block (the MRP instances its MRP records describe).
            if (layout.offExtraBlock) e.m_pExtraBlock = CopyBlock(p + layout.offExtraBlock, 28, this);
            if (layout.offInterfaceBlock1) e.m_pInterfaceBlock1 = CopyBlock(p + layout.offInterfaceBlock1, 32, this);
        }
        // Has to follow the block copies and the field loads: the binding reads m_pPortBlock in a
        // controller and m_nPortValue in a device.
        if (e.m_wKind & kSubmoduleKindPort) BindPortSubmodule(&e, bController, &nextPort);
        p += layout.cbEntry;
        // Moves in step with p, so the next walk is bounded by the end of the submodule area and
        // not by that of the whole entry.
        remaining -= layout.cbEntry;
    }
}

// A port submodule goes to the station's next port object that has none. In the device role it is
// also bound to an adapter port: in order of the entries, or, in port-submodule mode, to the adapter
// port its port value names (1-based) when no station holds it, which then is the port object's port;
// one whose value names no adapter port of this host (a terminal's port) keeps none. A controller's
// device station keeps one port submodule per configured port, taken in the order of the entries;
// the port's configured data names its expected peer.
void CPnCm::BindPortSubmodule(SubmoduleEntry* pEntry, bool bController, uint16_t* pnNextPort)
{
    // The position is used up even when no port object can take the entry, so later ports keep
    // their own index. With two port objects, the entries get n = 0, 1, 2 and the third stays
    // unbound.
    if (bController) {
        const uint16_t n = (*pnNextPort)++;
        CPnStation* s = m_pStation;
        CPnPortSubmodule* sub =
            s && s->m_ppPortSubmodules && n < s->m_nPortSubmodules ? s->m_ppPortSubmodules[n] : nullptr;
        if (!sub || sub->m_pSubmodule) return;
        sub->m_pSubmodule = pEntry;
        // An entry without a port block, be it not configured or not copied, leaves the configured
        // peer as it was.
        if (pEntry->m_pPortBlock) sub->m_dwConfiguredPeer = LoadLe32(pEntry->m_pPortBlock + portblock::kPeerWord);
        return;
    }
    CPnPortSubmodule* sub = NextFreePortSubmodule(m_pStation);
    if (sub) sub->m_pSubmodule = pEntry;
    // One nonzero port value switches the mode on for the whole stack, and nothing here switches
    // it off. Entries handled from then on are bound by value, while those bound by order before
    // it keep their adapter port.
    if (pEntry->m_nPortValue) m_pStack->m_dwModeFlags |= kPnModePortSubmodules;
    if (!(m_pStack->m_dwModeFlags & kPnModePortSubmodules)) {
        // By order: the first port entry of this CM object takes adapter port 0, the next one port
        // 1. The position advances even if there is no such adapter port.
        if (CPnPort* port = m_pStack->AdapterPortOp76((*pnNextPort)++)) port->m_pDiagnosisRecord = pEntry;
        return;
    }
    // In this mode 0 names no port; the test also keeps the subtraction below from wrapping
    // around.
    if (pEntry->m_nPortValue == 0) return;
    uint32_t index = pEntry->m_nPortValue - 1;
    // Value 1 stands for index 0. An adapter port that a station already holds stays with that
    // station.
    if (!m_pStack->IsPortUnassigned(index)) return;
    if (CPnPort* port = m_pStack->AdapterPortOp76(index)) {
        // Claims the adapter port for this station, after which later entries naming it should
        // find it assigned. The claim is made even when the station had no free port object; only
        // the link from that object is then left out.
        port->m_pDiagnosisRecord = pEntry;
        port->m_pStation = m_pStation;
        port->m_dwOwnerWord = m_pStation->m_nStationIndex;
        if (sub) sub->m_pPort = port;
    }
}

// Takes only the first ten bytes of each 32-byte port entry, as five 16-bit words at offsets 0 to
// 8.
void CPnCm::BuildPdevPorts(const CmConfig& config)
{
    uint16_t count = config.PortEntryCount();
    if (!count) return;
    m_pPdevPorts = OsAllocZeroed<PdevPortEntry>(count, this, __LINE__);
    if (!m_pPdevPorts) return;
    m_nPdevPortCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = config.PortEntry(i);
        PdevPortEntry& e = m_pPdevPorts[i];
        for (uint32_t k = 0; k < 5; ++k) e.awValues[k] = LoadLe16(p + 2 * k);
        e.dwFlags = 0x2;
        // The second word decides whether bit 0x1 joins 0x2: values 2 and 3 give flags 0x3, any
        // other value 0x2. The constructor tests this bit to start the read-back in a controller.
        if (e.awValues[1] == 2 || e.awValues[1] == 3) e.dwFlags |= 0x1;
    }
}

// Gives each AR its IOCRs, its event and notify rings and its two alarm CRs. A part whose
// allocation fails stays null and the loop goes on, so an AR may be incomplete and each pointer
// needs a test before use.
void CPnCm::BuildArs(const CmConfig& config, bool bController, uint16_t* pwNextFrameId)
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    uint16_t count = config.ArCount();
    if (!count) return;
    m_pArs = OsAllocZeroed<ArEntry>(count, this, __LINE__);
    if (!m_pArs) return;
    m_nArCount = count;
    // In the controller role the last station of the stack is the supervisor: its ARs carry no IOCRs.
    bool supervisor = bController && uint32_t(m_pStation->m_nStationIndex) + 1 == m_pStack->GetStationCount();
    uint32_t cbObjects = uint32_t(m_nSubmoduleCount) * sizeof(SubmoduleEntry*);
    for (uint16_t i = 0; i < count; ++i) {
        ArEntry& ar = m_pArs[i];
        // IOCRs and alarm CRs below store the address of this element, so m_pArs must not be moved
        // or reallocated while they exist.
        ar.m_pCm = this;
        ar.m_pStation = m_pStation;
        ar.m_nIndex = i;
        ar.m_nApiListCount = 1;
        // A supervisor's AR takes no frame ID either, and its ARUUID stays all zero from the
        // allocation.
        if (!supervisor) {
            std::memcpy(ar.m_ARUUID, config.ArUuid(i), 16);
            // Each IOCR from a line's start: a received or sent frame touches its first line.
            ar.m_pInputCrs = static_cast<IocrEntry*>(PnAllocAligned(sizeof(IocrEntry), this, __LINE__));
            ar.m_pOutputCrs = static_cast<IocrEntry*>(PnAllocAligned(sizeof(IocrEntry), this, __LINE__));
            if (ar.m_pInputCrs) {
                ar.m_nInputCrCount = 1;
                // The count of 1 and the back pointer are set only when the IOCR exists, so a
                // count of 0 goes with a null pointer.
                ar.m_pInputCrs->m_pAr = &ar;
                ar.m_pInputCrs->m_nState = kIocrStateConfigured;
            }
            if (ar.m_pOutputCrs) {
                ar.m_nOutputCrCount = 1;
                ar.m_pOutputCrs->m_pAr = &ar;
                ar.m_pOutputCrs->m_nState = kIocrStateConfigured;
            }
            if (bController) {
                // Frame IDs are stored byte-swapped. With the counter at 0x8000, the input CR
                // takes 0x8000, stored as 0x0080, and the output CR takes 0x8001, stored as
                // 0x0180; the counter is left at 0x8001. It belongs to the caller, so the
                // numbering can run on from one CM object to the next.
                if (ar.m_pInputCrs && pwNextFrameId) ar.m_pInputCrs->m_wFrameId = Swap16((*pwNextFrameId)++);
                if (ar.m_pOutputCrs && pwNextFrameId) ar.m_pOutputCrs->m_wFrameId = Swap16(*pwNextFrameId);
                IocrEntry* crs[2] = {ar.m_pInputCrs, ar.m_pOutputCrs};
                for (IocrEntry* cr : crs) {
                    // A CM object without submodules has nothing to put into an IOCR, so no
                    // objects are allocated for it.
                    if (!cr || !cbObjects) continue;
                    PnAllocIocrObjects(m_pStack, cr, m_nSubmoduleCount);
                }
            } else if (ar.m_pOutputCrs && pwNextFrameId) {
                // A device numbers only its output CR, one ID per AR; the input CR gets none here.
                ar.m_pOutputCrs->m_wFrameId = Swap16((*pwNextFrameId)++);
            }
        }

        // Events circulate by pointer between two rings. The pending ring starts empty and the
        // free ring starts with every element of m_pEventBlock, so no event has to be allocated
        // later. The block owns the elements; the rings merely point at them.
        ar.m_pEventFree = OsAllocZeroed<CSubmoduleEventRing>(1, this, __LINE__);
        ar.m_pEventPending = OsAllocZeroed<CSubmoduleEventRing>(1, this, __LINE__);
        // Zeroed memory had no constructor run on it, so Init() must come before the first Put.
        // FreeArRings calls Delete() as its counterpart.
        if (ar.m_pEventFree) ar.m_pEventFree->Init();
        if (ar.m_pEventPending) ar.m_pEventPending->Init();
        if (ar.m_pEventFree) {
            ar.m_pEventBlock = OsAllocZeroed<SubmoduleEvent>(kArEventRingCapacity, this, __LINE__);
            if (ar.m_pEventBlock)
                for (int32_t k = 0; k < kArEventRingCapacity; ++k) ar.m_pEventFree->Put(&ar.m_pEventBlock[k]);
        }
        // Same arrangement as for the events, except that a notify entry can also carry a payload
        // from the stack allocator, which FreeArRings has to return separately.
        ar.m_pNotifyFree = OsAllocZeroed<CNotifyRing>(1, this, __LINE__);
        ar.m_pNotifyPending = OsAllocZeroed<CNotifyRing>(1, this, __LINE__);
        if (ar.m_pNotifyFree) ar.m_pNotifyFree->Init();
        if (ar.m_pNotifyPending) ar.m_pNotifyPending->Init();
        if (ar.m_pNotifyFree) {
            ar.m_pNotifyBlock = OsAllocZeroed<PnNotifyEntry>(kArNotifyRingCapacity, this, __LINE__);
            if (ar.m_pNotifyBlock)
                for (int32_t k = 0; k < kArNotifyRingCapacity; ++k) ar.m_pNotifyFree->Put(&ar.m_pNotifyBlock[k]);
        }

        // The first pass makes the low-priority alarm CR, the second the high-priority one.
        for (int high = 0; high < 2; ++high) {
            AlarmCrEntry* cr = OsAllocZeroed<AlarmCrEntry>(1, this, __LINE__);
            if (high)
                ar.m_pAlarmCrHigh = cr;
            else
                ar.m_pAlarmCrLow = cr;
            if (!cr) continue;
            cr->m_pAr = &ar;
            // Index plus one, byte-swapped: AR 0 gets reference 1, stored as 0x0100. Both alarm
            // CRs of an AR carry the same reference.
            cr->m_wLocalAlarmRef = Swap16(uint16_t(i + 1));
            // Sending and receiving start from the same pair of values, so each "next" number
            // begins at the initial send value and each "last" one at the initial acknowledge
            // value.
            cr->m_wNextRecvSeq = kRtaSeqInitialSend;
            cr->m_wLastRecvSeq = kRtaSeqInitialAck;
            cr->m_wNextSendSeq = kRtaSeqInitialSend;
            cr->m_wLastAckSeq = kRtaSeqInitialAck;
        }
        // Only a controller gets this buffer; in a device the pointer stays null from the zeroed
        // table.
        if (bController) ar.m_pRecordRequest = OsAllocZeroed<uint8_t>(kRecordRequestSize, this, __LINE__);
    }
}

// Takes the pointer's address so that it can clear it. A second call on the same pointer then does
// nothing, which is what lets FreeTables run more than once.
void CPnCm::FreeToStack(void** pp)
{
    if (*pp && m_pStack) m_pStack->FreeMessage(*pp);
    *pp = nullptr;
}

// Releases the blocks an entry owns outside the stack allocator. Any further block pointer added
// to SubmoduleEntry that comes from QvMemAllocate belongs in this list. Clearing the pointers
// matters because the destructor may visit the same entry again after FreeTables.
void CPnCm::FreeEntryBlocks(SubmoduleEntry& e)
{
    uint8_t** blocks[6] = {&e.m_pStartupRecords,  &e.m_pConfiguredRecords, &e.m_pPortBlock,
                           &e.m_pInterfaceBlock1, &e.m_pExtraBlock,        &e.m_pInterfaceBlock2};
    for (uint8_t** pp : blocks) {
        QvMemFree(*pp, this, __LINE__);
        *pp = nullptr;
    }
}

// Returns what came from the stack allocator, working from the inside out: buffers held by an
// entry go before the table that contains their pointers. The AR table, the IOCRs, the alarm CRs
// and the rings stay in place for the destructor. Pointers are cleared and counts reset along the
// way, so the station may call this before the destructor does.
void CPnCm::FreeTables()
{
    PnSubmoduleLayoutChanged();  // the receive path's copy plans hold no longer
    for (uint32_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) {
        for (void*& buffer : m_pSubmodules[i].m_apStackBuffers) FreeToStack(&buffer);
        FreeOwnRecordData(m_pSubmodules[i]);
    }
    // The flag tells which allocator the submodule and slot tables belong to. When it is set they
    // must go back through FreeToStack here, and the cleared pointers keep the destructor from
    // freeing them again with the wrong allocator. When it is not set, both tables stay until the
    // destructor.
    if (m_bTablesFromStack) {
        // The entries' own blocks moved into the table with them: they go before the table does.
        for (uint32_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) FreeEntryBlocks(m_pSubmodules[i]);
        FreeToStack(reinterpret_cast<void**>(&m_pSubmodules));
        FreeToStack(reinterpret_cast<void**>(&m_pSlots));
        m_nSubmoduleCount = 0;
        m_bTablesFromStack = false;
    }
    FreeToStack(reinterpret_cast<void**>(&m_pStartupBuffer));
    FreeToStack(reinterpret_cast<void**>(&m_pAccessRequest));
    FreeToStack(reinterpret_cast<void**>(&m_pAccessResult));
    // The lengths are reset with their buffers, so none is left describing memory that is gone.
    m_cbAccessRequest = m_cbAccessResult = 0;
    FreeToStack(reinterpret_cast<void**>(&m_pStoredConnect));
    m_wStoredConnectLength = 0;
    for (uint32_t a = 0; m_pArs && a < m_nArCount; ++a) {
        ArEntry& ar = m_pArs[a];
        IocrEntry* crs[2] = {ar.m_pInputCrs, ar.m_pOutputCrs};
        for (IocrEntry* cr : crs) {
            if (!cr) continue;
            // Undoes PnAllocIocrObjects; the IOCR itself stays allocated and is freed by the
            // destructor.
            PnFreeIocrObjects(m_pStack, cr);
            FreeToStack(reinterpret_cast<void**>(&cr->m_pFrame));
        }
        AlarmCrEntry* alarms[2] = {ar.m_pAlarmCrLow, ar.m_pAlarmCrHigh};
        for (AlarmCrEntry* cr : alarms) {
            if (!cr) continue;
            FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedFrame));
            FreeToStack(reinterpret_cast<void**>(&cr->m_pSavedPlugAlarm));
        }
        FreeToStack(reinterpret_cast<void**>(&ar.m_pModuleDiff));
        ar.m_nModuleDiffCount = 0;
        // Expected submodules hold stack buffers and record data of their own, so they are emptied
        // before their array is released. The loop needs m_nExpectedCount, which is therefore
        // reset only afterwards.
        for (uint32_t k = 0; ar.m_pExpectedSubmodules && k < ar.m_nExpectedCount; ++k) {
            for (void*& buffer : ar.m_pExpectedSubmodules[k].m_apStackBuffers) FreeToStack(&buffer);
            FreeOwnRecordData(ar.m_pExpectedSubmodules[k]);
        }
        FreeToStack(reinterpret_cast<void**>(&ar.m_pExpectedSubmodules));
        if (m_pStack) PnFreeExpectedIndex(m_pStack, &ar);
        ar.m_nExpectedCount = 0;
        FreeToStack(reinterpret_cast<void**>(&ar.m_pProfiEnergyRequest));
        FreeToStack(reinterpret_cast<void**>(&ar.m_pPeResponse));
        ar.m_nPeResponseLength = 0;
        FreeToStack(reinterpret_cast<void**>(&ar.m_pIrIocrs));
        ar.m_nIrIocrCount = 0;
    }
}

// Empties each ring, calls its Delete() and only then frees the memory. Event elements and free
// notify elements need nothing more when taken out, since they lie inside a block that is freed as
// a whole.
void CPnCm::FreeArRings(ArEntry* pAr)
{
    if (pAr->m_pEventFree) {
        SubmoduleEvent* e;
        while (pAr->m_pEventFree->Get(&e)) {
        }
        pAr->m_pEventFree->Delete();
    }
    if (pAr->m_pEventPending) {
        SubmoduleEvent* e;
        while (pAr->m_pEventPending->Get(&e)) {
        }
        pAr->m_pEventPending->Delete();
    }
    if (pAr->m_pNotifyFree) {
        PnNotifyEntry* e;
        while (pAr->m_pNotifyFree->Get(&e)) {
        }
        pAr->m_pNotifyFree->Delete();
    }
    if (pAr->m_pNotifyPending) {
        // A pending element still points to its payload, which goes back to the stack allocator.
        PnNotifyEntry* e;
        while (pAr->m_pNotifyPending->Get(&e)) FreeToStack(&e->pPayload);
        pAr->m_pNotifyPending->Delete();
    }
    // The blocks go only after the rings were drained, because the pending notify entries read for
    // their payload lie in m_pNotifyBlock.
    QvMemFree(pAr->m_pEventFree, this, __LINE__);
    QvMemFree(pAr->m_pEventPending, this, __LINE__);
    QvMemFree(pAr->m_pEventBlock, this, __LINE__);
    QvMemFree(pAr->m_pNotifyFree, this, __LINE__);
    QvMemFree(pAr->m_pNotifyPending, this, __LINE__);
    QvMemFree(pAr->m_pNotifyBlock, this, __LINE__);
    pAr->m_pEventFree = pAr->m_pEventPending = nullptr;
    pAr->m_pEventBlock = nullptr;
    pAr->m_pNotifyFree = pAr->m_pNotifyPending = nullptr;
    pAr->m_pNotifyBlock = nullptr;
}

// FreeTables has to come first: it reaches the remaining stack buffers through the submodule
// entries, IOCRs and alarm CRs that are freed below. It also needs m_pStack, so the stack must
// outlive its CM objects.
CPnCm::~CPnCm()
{
    // What the station did not hand back through FreeTables goes back now.
    FreeTables();
    // Covers the table this object allocated itself; a table from the stack is already gone and
    // its pointer null.
    for (uint32_t i = 0; m_pSubmodules && i < m_nSubmoduleCount; ++i) FreeEntryBlocks(m_pSubmodules[i]);
    PnFreeAligned(m_pSubmodules, this, __LINE__);
    QvMemFree(m_pSlots, this, __LINE__);
    m_pSubmodules = nullptr;
    m_pSlots = nullptr;
    for (uint32_t a = 0; m_pArs && a < m_nArCount; ++a) {
        ArEntry& ar = m_pArs[a];
        // IOCRs come from the aligned allocator and the alarm CRs from QvMemAllocate, so each
        // needs its own free function.
        PnFreeAligned(ar.m_pInputCrs, this, __LINE__);
        PnFreeAligned(ar.m_pOutputCrs, this, __LINE__);
        QvMemFree(ar.m_pAlarmCrLow, this, __LINE__);
        QvMemFree(ar.m_pAlarmCrHigh, this, __LINE__);
        QvMemFree(ar.m_pRecordRequest, this, __LINE__);
        FreeArRings(&ar);
    }
    // Last of the AR memory, since the elements hold the only pointers used to free the parts
    // above.
    QvMemFree(m_pArs, this, __LINE__);
    m_pArs = nullptr;
    QvMemFree(m_pPdevPorts, this, __LINE__);
    m_pPdevPorts = nullptr;
}
