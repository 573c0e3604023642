// What follows a change of the station's address, name or identity texts beyond the station itself:
// its own ports' LLDP frames, the port submodules of other stations that name it as their peer, and
// the ARs that knew it by its old name.
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnPort.h"

void CPnStation::PublishIpAddress()
{
    CPnStack* stack = m_pStack;
    if (!stack) return;
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = stack->GetAdapterPort(p);
        if (port && port->m_pStation == this) port->UpdateLldpManagementAddress(m_IpSuite + 4);
    }
    stack->UpdatePeerManagementAddress(*this);
}

void CPnStation::EndArsForNewName(uint8_t code)
{
    const PnioStatus status = {kPnioErrRta, kPnioDecodePnio, 0xFD, code};
    for (uint16_t c = 0; m_ppCm && c < m_nCm; ++c) {
        CPnCm* cm = m_ppCm[c];
        for (uint16_t a = 0; cm && cm->m_pArs && a < cm->m_nArCount; ++a) {
            ArEntry& ar = cm->m_pArs[a];
            if (ar.m_nARStatus == 0) continue;
            cm->SendRtaErrPdu(&ar, status);
            // The peer of an AR over RSI hears of the end on its RSI connection as well.
            if (ar.m_dwFlags & kArFlagRsi) SendRsiErr(&ar, status);
            cm->ReleaseAr(&ar);
        }
    }
}

void CPnStation::RefreshPeerIdentification()
{
    if (m_pStack) m_pStack->RebuildPeerIdentification(*this);
}

void CPnStation::RefreshLldpIdentity()
{
    CPnStack* stack = m_pStack;
    // Only the name-of-device form of the ids carries the identity record.
    if (!stack || !PnLldpNameOfDeviceMode(stack)) return;
    const uint32_t ports = stack->GetAdapterPortCount();
    for (uint32_t p = 0; p < ports; ++p) {
        CPnPort* port = stack->GetAdapterPort(p);
        if (port && port->m_pStation == this && port->m_nLldpState == kPnLldpSending) port->m_nLldpState = kPnLldpBuild;
    }
    RefreshPeerIdentification();
}
