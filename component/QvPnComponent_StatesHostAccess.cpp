// The host objects that the object-state transitions bind, as the stack reaches them through its
// upcall slots: data areas, the linked object and its callback, the linked service, the terminal
// services and the sync clock. Without the interface each answers as the upcall's default does.
#include "component/QvPnComponent.h"
#include "framework/ByteOrder.h"
#include "net/PnAdapterPort.h"
#include "platform/EthernetAdapter.h"
#include "platform/InterfaceIds.h"

namespace {
// Answer of the request slots whose interface is not bound. The area slots answer E_NOINTERFACE
// instead, and CallbackOp4 answers 0.
constexpr uint32_t kMissing = 1;
// Stored when the adapter does not report its kind. It differs from the kind that
// BindDeviceImagePorts compares with, so the full image layout then depends on the mode flag
// alone.
constexpr uint16_t kAdapterKindUnknown = 5;
}  // namespace

// --- data areas: the linked IO object's and the process-image object's ---

QvResult CQvPnComponent::MapIoArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea)
{
    // Without the interface *ppArea is not written, so a caller must look at the result before it
    // uses the pointer.
    return m_pLinkedIoArea ? m_pLinkedIoArea->MapArea(size, flags, area, ppArea) : qv::E_NOINTERFACE;
}

QvResult CQvPnComponent::UnmapIoArea(void* pArea)
{
    return m_pLinkedIoArea ? m_pLinkedIoArea->UnmapArea(pArea) : qv::E_NOINTERFACE;
}

QvResult CQvPnComponent::GetIoAreaSize(uint32_t area, uint32_t* pSize)
{
    // The size is left untouched when the interface is missing; a caller that ignores the result
    // reads its own old value.
    return m_pLinkedIoArea ? m_pLinkedIoArea->GetAreaSize(area, pSize) : qv::E_NOINTERFACE;
}

QvResult CQvPnComponent::MapImageArea(uint32_t size, uint32_t flags, uint32_t area, void** ppArea)
{
    // Same contract as MapIoArea, but against a different object. An area mapped here goes back
    // through UnmapImageArea, not UnmapIoArea.
    return m_ProcessImage.p ? m_ProcessImage.p->MapArea(size, flags, area, ppArea) : qv::E_NOINTERFACE;
}

QvResult CQvPnComponent::UnmapImageArea(void* pArea)
{
    return m_ProcessImage.p ? m_ProcessImage.p->UnmapArea(pArea) : qv::E_NOINTERFACE;
}

QvResult CQvPnComponent::GetImageAreaSize(uint32_t area, uint32_t* pSize)
{
    return m_ProcessImage.p ? m_ProcessImage.p->GetAreaSize(area, pSize) : qv::E_NOINTERFACE;
}

// --- the linked object and the callback interface it handed over ---

QvResult CQvPnComponent::CallbackRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag)
{
    if (!m_pLinkedCallback) return kMissing;
    // The cast is unchecked: whoever sets m_pLinkedCallback must have stored an IPnLinkedCallback
    // there.
    return static_cast<IPnLinkedCallback*>(m_pLinkedCallback)->LinkedRequest(code, arg, buffer, length, flag);
}

QvResult CQvPnComponent::CallbackOp4(uint32_t indexGroup, uint32_t indexOffset, uint32_t length, const void* data,
                                     uint32_t terminalWord, uint32_t arIndex)
{
    // A record request without a callback answers 0, not kMissing as CallbackRequest does, so the
    // stack cannot tell it from a request the callback answered with 0.
    if (!m_pLinkedCallback) return 0;
    // RecordRequest's parameter is not const, hence the cast; the caller's own pointer is handed
    // over, not a copy.
    return static_cast<IPnLinkedCallback*>(m_pLinkedCallback)
        ->RecordRequest(indexGroup, indexOffset, length, const_cast<void*>(data), terminalWord, arIndex);
}

QvResult CQvPnComponent::LinkedObjectRequest(uint32_t code, uint32_t arg, void* buffer, uint32_t length, uint32_t flag)
{
    return m_LinkedObject.p ? m_LinkedObject.p->LinkedRequest(code, arg, buffer, length, flag) : kMissing;
}

QvResult CQvPnComponent::LinkedOp13(uint32_t* pSlotCount)
{
    return m_LinkedObject.p ? m_LinkedObject.p->GetSlotCount(pSlotCount) : kMissing;
}

QvResult CQvPnComponent::LinkedOp11(uint32_t slot, uint32_t* pModuleIdent, uint32_t* pSubmoduleIdent)
{
    return m_LinkedObject.p ? m_LinkedObject.p->GetSlotIdents(slot, pModuleIdent, pSubmoduleIdent) : kMissing;
}

QvResult CQvPnComponent::LinkedOp9(uint32_t slot, uint32_t* pInputSize, uint32_t* pOutputSize, uint32_t flag)
{
    return m_LinkedObject.p ? m_LinkedObject.p->GetSlotSizes(slot, pInputSize, pOutputSize, flag) : kMissing;
}

QvResult CQvPnComponent::LinkedOp8(uint32_t slot, uint32_t inputLength, uint32_t outputLength)
{
    // The interface's last argument is not offered to the stack and is fixed at 0, as it is in
    // LinkedOp6.
    return m_LinkedObject.p ? m_LinkedObject.p->SetSlotLengths(slot, inputLength, outputLength, 0) : kMissing;
}

QvResult CQvPnComponent::LinkedOp18(uint32_t* pCycleTime)
{
    return m_LinkedObject.p ? m_LinkedObject.p->GetCycleTime(pCycleTime) : kMissing;
}

QvResult CQvPnComponent::LinkedOp14(uint64_t* pStartTime)
{
    return m_LinkedObject.p ? m_LinkedObject.p->GetCycleStartTime(pStartTime) : kMissing;
}

QvResult CQvPnComponent::LinkedOp16(uint64_t* pTimeNs)
{
    return m_LinkedObject.p ? m_LinkedObject.p->GetTimeSince2000(pTimeNs) : kMissing;
}

QvResult CQvPnComponent::LinkedOp6(uint32_t slot, uint32_t* pInputOffset, uint32_t* pOutputOffset)
{
    return m_LinkedObject.p ? m_LinkedObject.p->GetSlotOffsets(slot, pInputOffset, pOutputOffset, 0) : kMissing;
}

QvResult CQvPnComponent::LinkedOp5(uint32_t arg, void* buffer, uint32_t length)
{
    return m_LinkedObject.p ? m_LinkedObject.p->LinkedOp5(arg, 0, buffer, length) : kMissing;
}

QvResult CQvPnComponent::WriteLinkedObjectEntry(uint32_t module, uint32_t coeIndex, uint32_t subindex, const void* data,
                                                uint32_t length, uint32_t access)
{
    return m_LinkedObject.p ? m_LinkedObject.p->WriteEntry(module, coeIndex, subindex, data, length, access) : kMissing;
}

QvResult CQvPnComponent::LinkedOp10(uint32_t slot, uint32_t value)
{
    return m_LinkedObject.p ? m_LinkedObject.p->SetSlotAddress(slot, value) : kMissing;
}

QvResult CQvPnComponent::LinkedOp12(uint32_t slot, void* buffer, uint32_t length)
{
    // The linked object fills a 68-byte answer: a shorter buffer is not handed over.
    constexpr uint32_t kDiagnosisAnswer = 68;
    // The missing object is reported before the buffer is checked: a null buffer gives kMissing
    // without an object and QV_E_INVALIDSIZE with one.
    if (!m_LinkedObject.p) return kMissing;
    if (!buffer || length < kDiagnosisAnswer) return qv::QV_E_INVALIDSIZE;
    // The call carries no length, so the object cannot check the room itself.
    return m_LinkedObject.p->GetSlotDiagnosis(slot, buffer);
}

// --- linked service, terminal services, sync clock ---

QvResult CQvPnComponent::LinkedServiceOp4(uint32_t arg, void* buffer, uint32_t length)
{
    return m_LinkedService.p ? m_LinkedService.p->ServiceOp4(arg, buffer, length) : kMissing;
}

QvResult CQvPnComponent::LinkedServiceOp3(uint32_t arg, void* buffer, uint32_t length)
{
    return m_LinkedService.p ? m_LinkedService.p->ServiceOp3(arg, buffer, length) : kMissing;
}

QvResult CQvPnComponent::SendTerminalFrame(const void* frame, uint32_t length, uint32_t port, uint32_t priority,
                                           uint32_t flag)
{
    return m_TerminalFrameService.p ? m_TerminalFrameService.p->SendFrame(frame, length, port, priority, flag)
                                    : kMissing;
}

QvResult CQvPnComponent::TerminalFrameOp6(void* data, uint32_t length, uint32_t kind, uint32_t port, uint32_t flag)
{
    return m_TerminalFrameService.p ? m_TerminalFrameService.p->Request(data, length, kind, port, flag) : kMissing;
}

QvResult CQvPnComponent::TerminalNameOp8(void* buffer, uint32_t length, uint32_t write, uint32_t code, uint32_t port,
                                         uint32_t arg, uint32_t flag)
{
    return m_TerminalNameService.p ? m_TerminalNameService.p->Op8(buffer, length, write, code, port, arg, flag)
                                   : kMissing;
}

QvResult CQvPnComponent::TerminalNameOp5(void* buffer, uint32_t length, uint32_t kind, uint32_t port)
{
    return m_TerminalNameService.p ? m_TerminalNameService.p->Op5(buffer, length, kind, port) : kMissing;
}

QvResult CQvPnComponent::SyncClockOp32()
{
    return m_SyncClock.p ? m_SyncClock.p->IsChangePending() : kMissing;
}

// --- link slots of the PHY management that the transitions call ---

void CQvPnComponent::QueryAdapterLinkParameter()
{
    CPnAdapterPort* port0 = m_apAdapterPorts[0];
    // Port 0 answers for the whole adapter. Without it or its adapter, m_wAdapterKind keeps its
    // earlier value rather than becoming unknown.
    if (!port0 || !port0->Adapter()) return;
    uint8_t kind[2] = {};
    uint32_t cb = sizeof kind;
    // cb goes in as the room and comes back as the bytes delivered, so a short answer counts as
    // unknown. The bytes 18 00 (hex) load as 24, the full-layout kind. BindDeviceImagePorts reads
    // the result, so a kind fetched after the areas are mapped does not change their binding.
    if (QvSucceeded(port0->GetAdapterParameter(qv::ETHPARAM_ADAPTER_KIND, &cb, kind)) && cb >= sizeof kind)
        m_wAdapterKind = LoadLe16(kind);
    else
        m_wAdapterKind = kAdapterKindUnknown;
}

// Reads PHY register n of every port as an adapter parameter; false unless each port got its word.
bool CQvPnComponent::ReadPortRegisters(uint32_t id, uint16_t* values, QvResult* pResult)
{
    CPnAdapterPort* port0 = m_apAdapterPorts[0];
    // The clamp keeps the request within raw and within the callers' arrays of kMaxAdapterPorts
    // words.
    const uint32_t ports = m_nAdapterPortCount < kMaxAdapterPorts ? m_nAdapterPortCount : kMaxAdapterPorts;
    // Stays the result when port 0, its adapter or the port count is missing and no request is
    // made.
    QvResult r = qv::E_POINTER;
    uint8_t raw[2 * kMaxAdapterPorts] = {};
    uint32_t cb = 2 * ports;
    if (port0 && port0->Adapter() && ports) r = port0->GetAdapterParameter(id, &cb, raw);
    // Handed out before the checks, so that a caller can see why a read failed; DetectPhyTypes
    // depends on this.
    if (pResult) *pResult = r;
    // Any nonzero result is refused, even one that is no failure, and so is a short answer: 4
    // ports need 8 bytes, and 6 leave values untouched.
    if (r != 0 || cb < 2 * ports) return false;
    for (uint32_t i = 0; i < ports; ++i) values[i] = LoadLe16(raw + 2 * i);
    return true;
}

void CQvPnComponent::ReadPortLinkCapabilities()
{
    CPnAdapterPort* port0 = m_apAdapterPorts[0];
    if (!port0 || !port0->Adapter()) return;
    uint16_t status[kMaxAdapterPorts] = {}, extended[kMaxAdapterPorts] = {};
    const bool haveStatus = ReadPortRegisters(qv::ETHPARAM_MII_REGISTER + 1, status, nullptr);
    // Register 15 is asked for only once register 1 was read; without it the gigabit bits simply
    // stay clear.
    const bool haveExtended = haveStatus && ReadPortRegisters(qv::ETHPARAM_MII_REGISTER + 15, extended, nullptr);
    for (uint32_t i = 0; i < m_nAdapterPortCount && i < kMaxAdapterPorts; ++i) {
        CPnAdapterPort* p = m_apAdapterPorts[i];
        if (!p) continue;
        CPnPortEx& port = p->Port();
        // If the status words could not be read, every port present gets the default capabilities
        // and counts as able to autonegotiate.
        if (!haveStatus) {
            port.SetAutonegAdvertisedCap(kDefaultAdvertisedCap);
            port.m_bAutonegStatus = 1;
            continue;
        }
        const uint16_t s = status[i];
        // Basic status bits 11 to 14 (10 half, 10 full, 100 half, 100 full) map to capability bits
        // in the reverse order. A status of 0x7809 has all four and gives 0x6C00.
        uint16_t cap = uint16_t(((s & 0x0800) ? 0x4000 : 0) | ((s & 0x1000) ? 0x2000 : 0) |
                                ((s & 0x2000) ? 0x0800 : 0) | ((s & 0x4000) ? 0x0400 : 0));
        // Extended status bit 12 is 1000BASE-T half duplex and bit 13 full duplex. With 0x2000
        // here, 0x6C00 becomes 0x6C01.
        if (haveExtended)
            cap |= uint16_t(((extended[i] & 0x1000) ? 0x0002 : 0) | ((extended[i] & 0x2000) ? 0x0001 : 0));
        port.SetAutonegAdvertisedCap(cap);
        // Bit 3 tells that the PHY is able to autonegotiate, not that a negotiation has completed.
        // 0x7809 gives 1.
        port.m_bAutonegStatus = (s & 0x0008) ? 1 : 0;
    }
}

bool CQvPnComponent::ClassifyPhy(uint16_t identifier2, uint16_t identifier3)
{
    // The low four bits of register 3 are the PHY's revision and are masked off, so every revision
    // of the model matches. kSupportedPhyId3 must therefore have its low four bits clear.
    return identifier2 == kSupportedPhyId2 && (identifier3 & 0xFFF0) == kSupportedPhyId3;
}

void CQvPnComponent::DetectPhyTypes()
{
    if (m_Stack.m_dwExtraFlags & kPnExtraNoLldp) return;
    CPnAdapterPort* port0 = m_apAdapterPorts[0];
    if (!port0 || !port0->Adapter()) return;
    uint16_t id2[kMaxAdapterPorts] = {}, id3[kMaxAdapterPorts] = {};
    QvResult r = 0;
    const bool have2 = ReadPortRegisters(qv::ETHPARAM_MII_REGISTER + 2, id2, &r);
    // Only this result marks the adapter as having no PHY registers; other failures leave the mode
    // flag alone. The flag is set here but not cleared by a later good read.
    if (r == qv::QV_E_INVALIDOFFSET) m_Stack.m_dwModeFlags |= kPnModeNoPhyRegisters;
    // Leaving here keeps the ports' flags from an earlier detection; a failed read does not mark a
    // PHY as unsupported.
    if (!have2 || !ReadPortRegisters(qv::ETHPARAM_MII_REGISTER + 3, id3, nullptr)) return;
    for (uint32_t i = 0; i < m_nAdapterPortCount && i < kMaxAdapterPorts; ++i) {
        CPnAdapterPort* p = m_apAdapterPorts[i];
        if (!p) continue;
        // A reference, so that the port's own word changes; its other flag bits are kept.
        uint16_t& flags = p->Port().m_wPortFlags;
        if (ClassifyPhy(id2[i], id3[i]))
            flags |= kPnPortFlagPhySupported;
        else
            flags &= uint16_t(~kPnPortFlagPhySupported);
    }
}
