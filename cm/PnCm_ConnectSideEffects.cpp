// What a Connect and the ReadyForRT_CLASS_3 control tell others of the AR: the host's terminal frame
// service, the linked object, the event history, and the port's receive filter for a multicast input CR.
#include <cstring>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"

namespace {

constexpr uint32_t kTerminalFrameConnected = 38;
constexpr uint32_t kAllPorts = 0xFFFF;
constexpr uint32_t kHostEventConnected = 24;
constexpr uint32_t kHostEventLinkedConnected = 45;
constexpr uint32_t kHostEventRtc3Ready = 55;
constexpr uint16_t kEventRtc3Ready = 8;
constexpr uint8_t kEventClassInfo = 1;

// The groups an AR's port may have joined for it (m_bJoinedGroup).
constexpr uint8_t kJoinedInputCrGroup = 0x1;
constexpr uint8_t kJoinedRtc3Group = 0x2;

// RT class 3 frames of an AR with the advanced start-up and no multicast CR go to this group, both ways.
constexpr uint8_t kAdvancedRtc3Group[6] = {0x01, 0x0E, 0xCF, 0x00, 0x01, 0x01};
constexpr uint32_t kArPropertyMulticastCr = 0x10000000;

// The address a Connect gave the AR's first input IOCR, when it is a group address the AR may own: the
// stack's own protocol groups (PROFINET 01-0E-CF-00, the IEEE 01-80-C2 and MRP's 01-15-4E) keep the
// filters that their options set.
const uint8_t* ArMulticast(const ArEntry& ar)
{
    if (!ar.m_pInputCrs || !ar.m_nInputCrCount) return nullptr;
    const uint8_t* mac = ar.m_pInputCrs->m_abMulticastMac;
    if (!(mac[0] & 1)) return nullptr;
    const bool own = mac[0] == 0x01 && ((mac[1] == 0x0E && mac[2] == 0xCF && mac[3] == 0x00) ||
                                        (mac[1] == 0x80 && mac[2] == 0xC2) || (mac[1] == 0x15 && mac[2] == 0x4E));
    return own ? nullptr : mac;
}

bool UsesRtc3Group(const ArEntry& ar)
{
    return PnArType(ar) == kArTypeIocarRtc3 && (ar.m_dwARProperties & kArPropertyStartupAdvanced) &&
           !(ar.m_dwARProperties & kArPropertyMulticastCr);
}

// The group an AR joined under one mark.
const uint8_t* JoinedGroup(const ArEntry& ar, uint8_t mark)
{
    if (!(ar.m_bJoinedGroup & mark)) return nullptr;
    return mark == kJoinedRtc3Group ? kAdvancedRtc3Group : ArMulticast(ar);
}

// Whether the AR's frames use port p: its own port, or every port for an AR on no single one.
bool OnPort(CPnStack* stack, const ArEntry& ar, uint32_t p)
{
    return ar.m_nPortIndex == p || ar.m_nPortIndex >= stack->GetAdapterPortCount();
}

// Another AR of the stack (of the AR's own CM object first) that joined the same address on port p.
bool HeldByOtherAr(CPnStack* stack, const ArEntry& self, const uint8_t* mac, uint32_t p)
{
    auto inCm = [&](const CPnCm* cm) {
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
            const ArEntry& ar = cm->m_pArs[a];
            if (&ar == &self || !ar.m_bJoinedGroup || !OnPort(stack, ar, p)) continue;
            for (uint8_t mark : {kJoinedInputCrGroup, kJoinedRtc3Group}) {
                const uint8_t* other = JoinedGroup(ar, mark);
                if (other && std::memcmp(other, mac, 6) == 0) return true;
            }
        }
        return false;
    };
    if (inCm(self.m_pCm)) return true;
    const uint32_t stations = stack->GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = stack->GetStation(s);
        for (uint16_t c = 0; station && station->m_ppCm && c < station->m_nCm; ++c)
            if (station->m_ppCm[c] != self.m_pCm && inCm(station->m_ppCm[c])) return true;
    }
    return false;
}

// Joins the group on the AR's ports; the mark stays when one of them took it.
void Join(CPnStack* stack, ArEntry& ar, const uint8_t* mac, uint8_t mark)
{
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = OnPort(stack, ar, p) ? stack->GetAdapterPort(p) : nullptr;
        if (port && port->SetMulticastFilter(mac, 0, 1) == 0) ar.m_bJoinedGroup |= mark;
    }
}

}  // namespace

void PnCmNoteConnect(CPnStack* pStack, ArEntry& ar)
{
    if (!pStack || (ar.m_dwFlags & kArFlagReportInputCr)) return;
    if (pStack->HasTerminalFrameService()) pStack->TerminalFrameOp6(nullptr, 0, kTerminalFrameConnected, kAllPorts, 1);
    if (const uint8_t* mac = ArMulticast(ar)) Join(pStack, ar, mac, kJoinedInputCrGroup);
}

void PnCmJoinRtc3Group(CPnStack* pStack, ArEntry& ar)
{
    if (pStack && UsesRtc3Group(ar) && !(ar.m_bJoinedGroup & kJoinedRtc3Group))
        Join(pStack, ar, kAdvancedRtc3Group, kJoinedRtc3Group);
}

void PnCmReportConnect(CPnStack* pStack, const ArEntry& ar)
{
    if (!pStack) return;
    PnCmReportAr(pStack, ar, PnArReportEvent::kConnected);
    if (pStack->IsHardwareVariant())
        PnCmHostEventName(pStack, kHostEventConnected, ar.m_szStationName, sizeof ar.m_szStationName);
    if (pStack->HasLinkedCallback()) PnCmHostEventAr(pStack, kHostEventLinkedConnected, ar);
}

void PnCmLeaveArMulticast(CPnStack* pStack, ArEntry& ar)
{
    if (!ar.m_bJoinedGroup || !pStack) {
        ar.m_bJoinedGroup = 0;
        return;
    }
    const uint32_t ports = pStack->GetAdapterPortCount();
    for (uint8_t mark : {kJoinedInputCrGroup, kJoinedRtc3Group}) {
        const uint8_t* mac = JoinedGroup(ar, mark);
        for (uint32_t p = 0; mac && p < ports; ++p) {
            CPnPort* port = OnPort(pStack, ar, p) ? pStack->GetAdapterPort(p) : nullptr;
            if (port && !HeldByOtherAr(pStack, ar, mac, p)) port->SetMulticastFilter(mac, 0, 0);
        }
    }
    ar.m_bJoinedGroup = 0;
}

void PnCmNoteRtc3Ready(CPnStack* pStack, const ArEntry& ar)
{
    if (ar.m_pStation) {
        const uint32_t cbName = uint32_t(strnlen(ar.m_szStationName, sizeof ar.m_szStationName));
        ar.m_pStation->LogEvent(kEventRtc3Ready, kEventClassInfo, nullptr, 0, ar.m_szStationName, cbName);
    }
    if (pStack && pStack->IsHardwareVariant()) pStack->LinkedRequest(kHostEventRtc3Ready, 0, nullptr, 0, 0);
}
