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
constexpr uint32_t kHostReportAr = 7;
constexpr uint32_t kHostEventConnected = 24;
constexpr uint32_t kHostEventLinkedConnected = 45;
constexpr uint32_t kHostEventRtc3Ready = 55;
constexpr uint16_t kEventRtc3Ready = 8;
constexpr uint8_t kEventClassInfo = 1;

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

CPnPort* ArPort(CPnStack* stack, const ArEntry& ar)
{
    return ar.m_nPortIndex < stack->GetAdapterPortCount() ? stack->GetAdapterPort(ar.m_nPortIndex) : nullptr;
}

// An AR of the CM object other than self on self's port that joined the same address.
bool JoinedInCm(const CPnCm* cm, const ArEntry& self, const uint8_t* mac)
{
    for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
        const ArEntry& ar = cm->m_pArs[a];
        if (&ar == &self || !ar.m_bJoinedGroup || ar.m_nPortIndex != self.m_nPortIndex) continue;
        const uint8_t* other = ArMulticast(ar);
        if (other && std::memcmp(other, mac, 6) == 0) return true;
    }
    return false;
}

// Another AR of the stack (of the AR's own CM object first) that joined the same address on its port.
bool HeldByOtherAr(CPnStack* stack, const ArEntry& self, const uint8_t* mac)
{
    if (JoinedInCm(self.m_pCm, self, mac)) return true;
    const uint32_t stations = stack->GetStationCount();
    for (uint32_t s = 0; s < stations; ++s) {
        CPnStation* station = stack->GetStation(s);
        for (uint16_t c = 0; station && station->m_ppCm && c < station->m_nCm; ++c)
            if (station->m_ppCm[c] != self.m_pCm && JoinedInCm(station->m_ppCm[c], self, mac)) return true;
    }
    return false;
}

}  // namespace

void PnCmNoteConnect(CPnStack* pStack, ArEntry& ar)
{
    if (!pStack || (ar.m_dwFlags & kArFlagReportInputCr)) return;
    if (pStack->HasTerminalFrameService()) pStack->TerminalFrameOp6(nullptr, 0, kTerminalFrameConnected, kAllPorts, 1);
    const uint8_t* mac = ArMulticast(ar);
    CPnPort* port = mac ? ArPort(pStack, ar) : nullptr;
    if (port && port->SetMulticastFilter(mac, 0, 1) == 0) ar.m_bJoinedGroup = 1;
}

void PnCmReportConnect(CPnStack* pStack, const ArEntry& ar)
{
    if (!pStack) return;
    if (ar.m_pStation && ar.m_pStation->ReportsToHost()) PnCmHostEventAr(pStack, kHostReportAr, ar, 0);
    if (pStack->IsHardwareVariant())
        PnCmHostEventName(pStack, kHostEventConnected, ar.m_szStationName, sizeof ar.m_szStationName);
    if (pStack->HasLinkedCallback()) PnCmHostEventAr(pStack, kHostEventLinkedConnected, ar);
}

void PnCmLeaveArMulticast(CPnStack* pStack, ArEntry& ar)
{
    if (!ar.m_bJoinedGroup) return;
    ar.m_bJoinedGroup = 0;
    const uint8_t* mac = pStack ? ArMulticast(ar) : nullptr;
    CPnPort* port = mac ? ArPort(pStack, ar) : nullptr;
    if (port && !HeldByOtherAr(pStack, ar, mac)) port->SetMulticastFilter(mac, 0, 0);
}

void PnCmNoteRtc3Ready(CPnStack* pStack, const ArEntry& ar)
{
    if (ar.m_pStation) {
        const uint32_t cbName = uint32_t(strnlen(ar.m_szStationName, sizeof ar.m_szStationName));
        ar.m_pStation->LogEvent(kEventRtc3Ready, kEventClassInfo, nullptr, 0, ar.m_szStationName, cbName);
    }
    if (pStack && pStack->IsHardwareVariant()) pStack->LinkedRequest(kHostEventRtc3Ready, 0, nullptr, 0, 0);
}
