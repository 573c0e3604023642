// Construction, destruction and re-initialisation of a port: its rings of frame buffers, heap texts,
// MAC and the small accessors.
#include "net/PnPort.h"
#include <cstdio>
#include <cstring>
#include "cm/PnCmTypes.h"
#include "component/PnStack.h"
#include "framework/ByteOrder.h"
#include "net/PnFrameTime.h"
#include "platform/EthernetAdapter.h"
#include "platform/QvOsSys.h"

namespace {
// Locally administered prefix of a port without a configured MAC.
constexpr uint8_t kDefaultMacPrefix[4] = {0x02, 0x4B, 0x56, 0x52};
}  // namespace

uint32_t PnMauTypeBitRate(uint16_t mauType)
{
    switch (mauType) {
        case 10:
        case 11:
            return 10000000;
        case 15:
        case 16:
            return 100000000;
        case 29:
        case 30:
            return 1000000000;
        default:
            return 0;
    }
}

CPnPort::CPnPort(uint16_t index)
{
    // The index comes first because SetPortMac derives the MAC from it. m_pStack is still null
    // here, so the port texts have to wait for a later BuildPortTexts.
    m_nPortIndex = index;
    m_abIdentity[0] = uint8_t(index + 1);
    m_abIdentity[1] = 7;
    SetPortMac(nullptr);
    CreateRings();
}

CPnPort::~CPnPort()
{
    // Must run while m_pStack, if set, still points at a live stack: the texts and templates go
    // back through it.
    FreeBuffers();
    DestroyRings();
}

// Fills the free ring with up to 50 holders, each owning a 1536-byte buffer; the send queue starts
// empty. Failed allocations are tolerated, so either ring pointer may stay null and the pool may
// be smaller.
void CPnPort::CreateRings()
{
    m_pSendQueue = static_cast<CPnPortFrameRing*>(QvMemAllocate(sizeof(CPnPortFrameRing), this, __LINE__));
    if (m_pSendQueue) m_pSendQueue->Init();
    m_pFreeRing = static_cast<CPnPortFrameRing*>(QvMemAllocate(sizeof(CPnPortFrameRing), this, __LINE__));
    if (!m_pFreeRing) return;
    m_pFreeRing->Init();
    for (int32_t i = 0; i < kPnPortRingCapacity; ++i) {
        auto* buffer = static_cast<uint8_t*>(QvMemAllocate(kPnPortFrameSize, this, __LINE__));
        auto* holder = static_cast<PnPortFrameHolder*>(QvMemAllocate(sizeof(PnPortFrameHolder), this, __LINE__));
        if (!buffer || !holder) {
            QvMemFree(buffer, this, __LINE__);
            QvMemFree(holder, this, __LINE__);
            continue;
        }
        *holder = PnPortFrameHolder{buffer, 0, 0, 0};
        m_pFreeRing->Put(holder);
    }
}

// Drains both rings before freeing them, because a holder and its buffer can sit in either one.
// The pointers end up null, so a repeated call does nothing.
void CPnPort::DestroyRings()
{
    CPnPortFrameRing* rings[2] = {m_pSendQueue, m_pFreeRing};
    for (CPnPortFrameRing* ring : rings) {
        if (!ring) continue;
        PnPortFrameHolder* holder;
        while (ring->Get(&holder)) {
            QvMemFree(holder->pBuffer, this, __LINE__);
            QvMemFree(holder, this, __LINE__);
        }
        ring->Delete();
        QvMemFree(ring, this, __LINE__);
    }
    m_pSendQueue = m_pFreeRing = nullptr;
}

void CPnPort::FreeStackBuffer(uint8_t** pp)
{
    if (!*pp) return;
    // The texts and templates came from the stack's allocator; without the stack they cannot go back.
    if (m_pStack) m_pStack->FreeMessage(*pp);
    *pp = nullptr;
}

void CPnPort::FreeBuffers()
{
    FreeStackBuffer(&m_pExpectedPeerStation);
    m_cbExpectedPeerStation = 0;
    FreeStackBuffer(&m_pExpectedPeerPort);
    m_cbExpectedPeerPort = 0;
    // Host-written neighbour records (hardware LLDP) point at the host's memory.
    if (!(m_wPortFlags & kPnPortFlagHardwareLldp)) {
        static constexpr uint32_t kTexts[] = {PnPortNeighbour::kChassisId, PnPortNeighbour::kPortId,
                                              PnPortNeighbour::kPortDescription, PnPortNeighbour::kSystemName,
                                              PnPortNeighbour::kSystemDescription};
        for (PnPortNeighbour& n : m_aNeighbours) {
            for (uint32_t offset : kTexts) {
                // The record keeps its pointers as raw bytes, so p is only a copy and the record's
                // own pointer must be cleared separately.
                uint8_t* p = n.Pointer(offset);
                FreeStackBuffer(&p);
                n.SetPointer(offset, nullptr);
            }
        }
    }
    for (PnNeighbourTlvValues& v : m_aNeighbourTlvs) {
        FreeStackBuffer(&v.pAlias);
        v.wAliasLength = 0;
    }
    FreeStackBuffer(&m_pPortDescription);
    m_cbPortDescription = 0;
    FreeStackBuffer(&m_pPortName);
    m_cbPortName = 0;
    for (uint8_t*& t : m_apDelayTemplates) FreeStackBuffer(&t);
    FreeStackBuffer(&m_pSyncTemplate);
    FreeStackBuffer(&m_pLldpFrame);
    m_cbLldpFrame = 0;
}

void CPnPort::Reinit(uint16_t index)
{
    // Everything the port owns goes first: the old rings, their buffers, the texts and templates.
    FreeBuffers();
    DestroyRings();
    const int32_t settle = m_nLinkSettleCountdown;
    // Resets only the PnPortState part; the stack, station and diagnosis links survive. It wipes
    // the owning pointers and the hardware LLDP flag too, so FreeBuffers must already have used
    // them.
    static_cast<PnPortState&>(*this) = PnPortState{};
    m_nLinkSettleCountdown = settle;
    m_nPortIndex = index;
    m_abIdentity[0] = uint8_t(index + 1);
    m_abIdentity[1] = 7;
    SetPortMac(nullptr);
    CreateRings();
    BuildPortTexts();
}

void CPnPort::BuildPortTexts()
{
    if (!m_pStack) return;
    const uint32_t number = uint32_t(m_nPortIndex) + 1;
    if (!m_pPortName) {
        auto* name = static_cast<uint8_t*>(m_pStack->AllocMessage(9));
        if (name) {
            // Index 0 gives "port-001": eight characters and the terminator fill the nine bytes.
            std::snprintf(reinterpret_cast<char*>(name), 9, number < 1000 ? "port-%03u" : "port-%u", number);
            m_pPortName = name;
            m_cbPortName = 8;
        }
    }
    if (!m_pPortDescription) {
        auto* text = static_cast<uint8_t*>(m_pStack->AllocMessage(69));
        if (text) {
            int n =
                std::snprintf(reinterpret_cast<char*>(text), 69,
                              "Ethernet Port %u, Slot 0 PortSubmodule %u, Full Duplex, AutoNegotation", number, number);
            m_pPortDescription = text;
            // snprintf returns the untruncated length. Port 1 needs exactly 68 characters; port 10
            // would need 70, so the length is capped at the 68 stored.
            m_cbPortDescription = uint16_t(n < 68 ? n : 68);
        }
    }
}

// Needs m_nPortIndex set. A given MAC keeps its last four bytes, while its second byte becomes
// index + 1, so ports given the same MAC still differ. Without one, the default prefix is used and
// index + 1 goes into the last byte.
void CPnPort::SetPortMac(const uint8_t* pMac)
{
    if (pMac) {
        std::memcpy(m_abPortMac, pMac, 6);
        m_abPortMac[0] = 0x02;
        m_abPortMac[1] = uint8_t(m_nPortIndex + 1);
    } else {
        std::memcpy(m_abPortMac, kDefaultMacPrefix, 4);
        m_abPortMac[4] = 0x00;
        m_abPortMac[5] = uint8_t(m_nPortIndex + 1);
    }
    std::memcpy(m_abIfMac, m_abPortMac, 6);
    // The last two bytes as one big-endian number: 0x0003 for the default MAC of index 2.
    m_wIfMacTail = LoadBe16(m_abPortMac + 4);
    std::memcpy(m_abAdapterMac, m_abPortMac, 6);
    m_wAdapterMacTail = m_wIfMacTail;
    std::memcpy(m_Statistics.abMac, m_abPortMac, 6);
}

void CPnPort::SetAdapterStatus(uint8_t* pStatus)
{
    m_pAdapterStatus = pStatus;
    m_pLinkRecord = pStatus ? pStatus + qv::ETHSTAT_LINK_RECORD : nullptr;
    // The count found now becomes the last known one. With a null status the old count stays.
    if (m_pLinkRecord) m_wLastChangeCount = LoadLe16(m_pLinkRecord + qv::ETHLINK_CHANGE_COUNT);
}

// Maps the MAU type to its bit in the advertised capabilities: 0x0C00 supports types 15 and 16
// only. Types not listed are unsupported whatever is advertised.
bool CPnPort::IsMauTypeSupported(uint16_t mauType)
{
    uint16_t bit;
    switch (mauType) {
        case 10:
            bit = 0x4000;
            break;
        case 11:
            bit = 0x2000;
            break;
        case 15:
            bit = 0x0800;
            break;
        case 16:
            bit = 0x0400;
            break;
        case 29:
            bit = 0x0002;
            break;
        case 30:
            bit = 0x0001;
            break;
        default:
            return false;
    }
    return (m_wAutonegAdvertisedCap & bit) != 0;
}

void CPnPort::SetPeerToPeerBoundary(uint32_t value)
{
    // Only a change of bit 0 is reported, so the old value must be compared before it is
    // overwritten: 0 to 1 sends 0x8001, 1 to 0 sends 0x0001, 0 to 2 sends nothing.
    if ((m_wPortFlags & kPnPortFlagHardwareLldp) && ((value ^ m_dwPeerToPeerBoundary) & 1) && m_pStack) {
        // The host does LLDP: it stops (bit 0 set) or resumes sending.
        uint16_t request = (value & 1) ? 0x8001 : 0x0001;
        m_pStack->TerminalFrameOp6(&request, 2, 1, m_nPortIndex, 1);
    }
    m_dwPeerToPeerBoundary = value;
}

void CPnPort::SetLinkSpeed(uint32_t bitsPerSecond)
{
    m_adwLinkBitRate[0] = m_adwLinkBitRate[1] = bitsPerSecond;
    m_Statistics.dwLinkBitRate = bitsPerSecond;
}

uint32_t CPnPort::GetFrameTime(uint32_t length)
{
    // At 100 Mbit/s or an unset rate, 60 bytes make 672 bits and give 6 µs, rounded down.
    return PnFrameTimeUs(m_adwLinkBitRate[0], length);
}

// Must choose the word by the same test as SetErrorBits. Bits are not carried over when the role
// or the diagnosis record changes.
uint32_t CPnPort::GetErrorBits() const
{
    return (m_pDiagnosisRecord && IsDeviceRole()) ? m_pDiagnosisRecord->m_dwState : m_dwPortErrorBits;
}

void CPnPort::SetErrorBits(uint32_t bits)
{
    if (m_pDiagnosisRecord && IsDeviceRole())
        m_pDiagnosisRecord->m_dwState = bits;
    else
        m_dwPortErrorBits = bits;
}

bool CPnPort::IsDeviceRole() const
{
    return m_pStack && m_pStack->GetRole() == kPnRoleDevice;
}

// Clears the send bookkeeping and empties the send queue without sending its frames. m_nHoldWord
// is cleared for a device only; otherwise it keeps its value.
void CPnPort::ResetSendState(bool bDeviceRole)
{
    m_bFirstFrame = 1;
    m_bPendingFlush = m_bPendingFlush2 = 0;
    m_anSendCounters[0] = m_anSendCounters[1] = 0;
    m_nSendCursor = m_nSendBudget = 0;
    m_adwQueueWords[0] = m_adwQueueWords[1] = 0;
    if (bDeviceRole) m_nHoldWord = 0;
    std::memset(m_szText, 0, sizeof m_szText);
    ReturnQueuedFrames();
}

void CPnPort::ReturnQueuedFrames()
{
    if (!m_pSendQueue) return;
    PnPortFrameHolder* holder;
    while (m_pSendQueue->Get(&holder)) {
        // A successful Put hands the holder and its buffer to the free ring, so they must not be
        // freed here.
        if (m_pFreeRing && m_pFreeRing->Put(holder)) continue;
        // No room in the pool (cannot happen while the pool holds every holder): free it.
        QvMemFree(holder->pBuffer, this, __LINE__);
        QvMemFree(holder, this, __LINE__);
    }
}
