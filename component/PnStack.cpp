// Construction, initialisation, role set-up and the small operations of the stack core.
#include "component/PnStack.h"
#include <cstring>
#include <new>
#include "component/PnMakerCodes.h"
#include "component/PnStation.h"
#include "net/PnDhcpClient.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

uint16_t g_wUuidCounter = 0;

namespace {

constexpr uint16_t kLimitMax = 500;

}  // namespace

CPnStack::CPnStack()
{
    std::memset(m_aEventHistory, 0, sizeof m_aEventHistory);
}

CPnStack::~CPnStack()
{
    // The client was constructed with a pointer to this stack, so it goes first, while the rings
    // and station states still exist.
    delete m_pDhcpClient;
    m_pDhcpClient = nullptr;
    DestroyRing(&m_pSmallReady);
    DestroyRing(&m_pSmallFree);
    DestroyRing(&m_pGeneralReady);
    DestroyRing(&m_pGeneralFree);
    DestroyRing(&m_pDcpReady);
    DestroyRing(&m_pDcpFree);
    QvMemFree(m_pTopologyBuffer, this, __LINE__);
    m_pMrpDomain = nullptr;
    QvMemFree(m_pMrpDomainTable, this, __LINE__);
    m_pMrpDomainTable = nullptr;
    m_pTopologyBuffer = nullptr;
    FreeStationStates();
    for (TerminalImageArea& a : m_aTerminalAreas) QvMemFree(a.pQueue, this, __LINE__);
    QvMemFree(m_ppCycleStations, this, __LINE__);
    m_ppCycleStations = nullptr;
    QvMemFree(m_ppCycleStates, this, __LINE__);
    m_ppCycleStates = nullptr;
    QvMemFree(m_pqwAwake, this, __LINE__);
    m_pqwAwake = nullptr;
    // Runs after the snapshot arrays were freed and nulled, so it has to work without them.
    ForgetCycleStations();
    m_nCycleStationRoom = 0;
}

template <class Ring>
void CPnStack::DestroyRing(Ring** ppRing)
{
    // The ring owns the buffers still queued in it, so they are drained and freed before the ring
    // itself. The ring was set up by Init in raw memory, hence Delete and QvMemFree instead of a
    // delete expression. A null ring, as after a failed allocation, is skipped.
    Ring* ring = *ppRing;
    if (!ring) return;
    uint8_t* buffer;
    while (ring->Get(&buffer)) QvMemFree(buffer, this, __LINE__);
    ring->Delete();
    QvMemFree(ring, this, __LINE__);
    *ppRing = nullptr;
}

template <class Ring>
void CPnStack::CreateRing(Ring** ppReady, Ring** ppFree, uint32_t cbBuffer)
{
    Ring** rings[2] = {ppReady, ppFree};
    for (Ring** pp : rings) {
        // A ring that already exists is kept, so a repeated full Init does not leak it. A failed
        // allocation leaves the pointer null and is not reported: Init still returns 0.
        if (*pp) continue;
        void* p = QvMemAllocate(sizeof(Ring), this, __LINE__);
        if (!p) continue;
        Ring* ring = static_cast<Ring*>(p);
        ring->Init();
        *pp = ring;
    }
    // Only the free pool is stocked. Its old buffers are released first, because the fill below
    // starts again from an empty pool.
    Ring* pool = *ppFree;
    if (!pool) return;
    uint8_t* buffer;
    while (pool->Get(&buffer)) QvMemFree(buffer, this, __LINE__);
    for (int32_t i = 0; i < pool->m_nCapacity; ++i) {
        buffer = static_cast<uint8_t*>(QvMemAllocate(cbBuffer, this, __LINE__));
        if (!buffer) break;
        std::memset(buffer, 0, cbBuffer);
        // A refused buffer still belongs to this method and must be freed here. Either break
        // leaves a smaller pool, not an error.
        if (!pool->Put(buffer)) {
            QvMemFree(buffer, this, __LINE__);
            break;
        }
    }
}

QvResult CPnStack::Init(const PnStackInitParams* pRecord, uint32_t bReinit)
{
    NoteStationEvent();  // a host request may give a sleeping station work
    if (!pRecord) return qv::QV_E_INVALIDPARM;
    m_wInitFlags = pRecord->InitFlags();
    // Larger limits are cut, not rejected: 800 is stored as 500.
    m_wLimitA = pRecord->LimitA() > kLimitMax ? kLimitMax : pRecord->LimitA();
    m_wLimitB = pRecord->LimitB() > kLimitMax ? kLimitMax : pRecord->LimitB();
    m_wInitWord = pRecord->InitWord();
    std::memcpy(m_abRoleRecord, pRecord->ab, sizeof m_abRoleRecord);
    // A re-initialisation takes over the flags, limits and role record only; the ZEM address and
    // the rings with their queued frames stay as they are.
    if (bReinit) return 0;
    std::memcpy(&m_ZemAddress, pRecord->ZemAddress(), sizeof m_ZemAddress);
    CreateRing(&m_pSmallReady, &m_pSmallFree, kPnSmallFrameSize);
    CreateRing(&m_pGeneralReady, &m_pGeneralFree, kPnLargeFrameSize);
    CreateRing(&m_pDcpReady, &m_pDcpFree, kPnLargeFrameSize);
    return 0;
}

QvResult CPnStack::SetupController(const PnStackInitParams* pRecord, uint32_t arg)
{
    // The flags are signed, so this tests the top bit: 0x8000 reads as -32768 and skips the MRP
    // role and the receive limits. Init must have stored the flags before.
    if (m_wInitFlags >= 0) {
        if (pRecord) {
            SetMrpRole(pRecord->MrpPart(), 1);
            // Looked up after SetMrpRole, so that a domain index changed there is the one used.
            m_pMrpDomain = GetMrpDomain(m_nMrpDomain);
        }
        SetReceiveLimits(1, 0);
    }
    m_nAssignmentPace = 6;
    return 0;
}

QvResult CPnStack::SetupDevice(const PnStackInitParams* pRecord, uint32_t arg)
{
    // Bit 0 in either PDev word suppresses this default ring role, and a ring needs two ports.
    // With content 0 and options 1 the role stays as it was.
    if (!((m_wPdevContent | m_wPdevOptions) & 0x1) && GetAdapterPortCount() >= 2) {
        m_anMrpRingPort[0] = 0;
        m_anMrpRingPort[1] = 1;
        m_nMrpDomain = 1;
        m_pMrpDomain = GetMrpDomain(1);
        m_nMrpRole = 1;
    }
    // Derived after the default above, so it covers a role set just now as well as an earlier one.
    m_nMrpState = m_nMrpRole != 0 ? 1 : 0;
    SetReceiveLimits(1, 0);
    // A repeated set-up keeps the existing client with its sessions; the station count is passed
    // only at creation. If the allocation fails, the pointer stays null and the set-up still
    // returns 0.
    if (!m_pDhcpClient) {
        m_dwModeFlags &= ~kPnModeDhcpRunning;
        m_pDhcpClient = new (std::nothrow) CPnDhcpClient(this);
        if (m_pDhcpClient) m_pDhcpClient->SetSessionCount(GetStationCount());
    }
    // Widens the range at the end of the activity list that PnSelectRpcActivity searches for
    // implicit reads, from the default of 1.
    m_nImplicitReadActivities = 4;
    return 0;
}

const uint8_t* CPnStack::GetMacAddress()
{
    return m_ZemAddress.netId.b;
}

uint16_t CPnStack::GetInitWord()
{
    return m_wInitWord;
}

QvResult CPnStack::Slot80()
{
    return 0;
}
QvResult CPnStack::Slot111()
{
    return 0;
}
CPnStack* CPnStack::GetStack()
{
    return this;
}

QvResult CPnStack::SetCyclicOption(uint32_t value)
{
    m_dwCyclicOption = value;
    return 0;
}

QvResult CPnStack::SetHostOption(uint32_t value)
{
    m_dwHostOption = value;
    return 0;
}

QvResult CPnStack::SetTerminalMode(uint32_t on)
{
    if (on)
        m_dwModeFlags |= kPnModeTerminal;
    else
        m_dwModeFlags &= ~kPnModeTerminal;
    return 0;
}

// Unlike the terminal flag, which only makes IsHardwareVariant true, this flag also makes
// IsDeviceHardware true.
QvResult CPnStack::SetHardwareMode(uint32_t on)
{
    if (on)
        m_dwModeFlags |= kPnModeHardware;
    else
        m_dwModeFlags &= ~kPnModeHardware;
    return 0;
}

void CPnStack::SetInterfaceMac(const uint8_t* pMac)
{
    if (pMac) std::memcpy(m_abInterfaceMac, pMac, sizeof m_abInterfaceMac);
}

QvResult CPnStack::SyncInterfaceMac()
{
    CPnStation* station0 = GetStation(0);
    if (!station0) return 0;
    static const uint8_t zero[6] = {};
    // The copy runs in either direction: a set interface MAC overrides station 0's, while an
    // all-zero one counts as unset and adopts it.
    if (std::memcmp(m_abInterfaceMac, zero, 6) != 0) {
        std::memcpy(station0->m_abMac, m_abInterfaceMac, 6);
        // Needed only in this branch, where the station's address changes; without it the address
        // index would go on answering for the old MAC.
        StationAddressChanged();
    } else {
        std::memcpy(m_abInterfaceMac, station0->m_abMac, 6);
    }
    return 0;
}

bool CPnStack::IsHardwareVariant()
{
    return (m_dwModeFlags & (kPnModeHardware | kPnModeTerminal)) || m_wInitFlags < 0;
}

// The maker's PROFINET device hardware: type codes of its device family in the host's hardware id.
bool CPnStack::IsDeviceHardware()
{
    constexpr uint32_t kDeviceHardwareFamily = 0x00500000;
    constexpr uint32_t kFamilyMask = 0x00F00000;
    // The mask compares a single hex digit of the id: 0x12530000 gives 0x00500000 and matches,
    // 0x12630000 gives 0x00600000 and does not.
    return (m_dwModeFlags & kPnModeHardware) || (m_dwHardwareId & kFamilyMask) == kDeviceHardwareFamily;
}

bool CPnStack::IsPortUnassigned(uint32_t port)
{
    CPnPort* p = GetAdapterPort(port);
    // A port that does not exist gives false, so false alone does not prove that the port is
    // assigned.
    return p && p->m_dwOwnerWord >= kPnPortUnassigned;
}

// Identification of the maker's PROFINET terminal modules: one module ident alone, two module idents
// with one submodule ident each.
bool CPnStack::IsPnTerminalType(uint32_t moduleIdent, uint32_t submoduleIdent)
{
    if (moduleIdent == kPnTerminalModuleA) return true;
    if (moduleIdent == kPnTerminalModuleB && submoduleIdent == kPnTerminalSubmoduleB) return true;
    return moduleIdent == kPnTerminalModuleC && submoduleIdent == kPnTerminalSubmoduleC;
}
