// The stack's adaptation to the hardware it runs on, at start: the send-time compensation and the
// ports' local delays of the hardware model, link supervision of the ports, and the address switch of
// PROFINET device hardware.
#include <cstdio>
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationChangeLog.h"
#include "component/PnTerminalModels.h"
#include "net/PnDhcpClient.h"
#include "net/PnPort.h"

namespace {

constexpr uint16_t kSwitchMask = 0x3FF;
constexpr uint16_t kSwitchNameFrom = 0x301;
constexpr uint16_t kSwitchModeBits = 0x300;
constexpr uint16_t kSwitchDhcp = 0x200;

// A station number n on the switch gives 172.16.17.n/16 with gateway 172.16.17.1.
void SwitchIpSuite(uint8_t n, uint8_t* suite12)
{
    const uint8_t suite[12] = {172, 16, 17, n, 255, 255, 0, 0, 172, 16, 17, 1};
    std::memcpy(suite12, suite, sizeof suite);
}

}  // namespace

QvResult CPnStack::ApplyHardwareModel()
{
    // The model's send-time compensation and the local delays of every port.
    const PnHardwareModel& model = PnHardwareModelOf(m_dwHardwareId);
    m_nSendTimeCompensation = model.nSendCompensationNs;
    const bool hardwareVariant = IsHardwareVariant();
    const uint32_t ports = GetAdapterPortCount();
    for (uint32_t i = 0; i < ports; ++i) {
        CPnPort* port = GetAdapterPort(i);
        if (!port) continue;
        port->SetRxDelayLocal(model.dwRxDelayNs);
        port->SetTxDelayLocal(model.dwTxDelayNs);
        // The component takes the adapter's link state once and follows its changes from then on.
        if (!hardwareVariant) port->m_nLinkMode = 1;
    }

    CPnStation* station0 = GetStation(0);
    if (!station0 || !IsDeviceHardware()) return 0;
    const CPnStationChangeLog change(station0, "the address switch");
    uint16_t sw = 0;
    GetLedStatusWord(&sw);
    if (m_pDhcpClient) m_pDhcpClient->StopAllSessions();
    const uint8_t number = uint8_t(sw & 0xFF);
    if ((sw & kSwitchMask) >= kSwitchNameFrom) {
        // The switch names the station: the name stem and the station number.
        char name[sizeof station0->m_Texts.szNameOfStation] = {};
        std::snprintf(name, sizeof name, "%s-%d", station0->m_Texts.szDefaultNameStem, int(number));
        std::memcpy(station0->m_Texts.szNameOfStation, name, sizeof name);
        station0->UpdateDcpNameMulticast();
        for (uint32_t i = 0; i < ports; ++i) {
            CPnPort* port = GetAdapterPort(i);
            if (port && port->m_pStation == station0 && port->m_nLldpState == kPnLldpSending) port->m_nLldpState = 0;
        }
    } else if (!(sw & kSwitchModeBits) && number != 0) {
        uint8_t suite[12];
        SwitchIpSuite(number, suite);
        std::memset(station0->m_PendingIpSuite, 0, 4);
        std::memcpy(station0->m_PendingIpSuite + 4, suite, sizeof suite);
        station0->ApplyIpSuite();
        station0->SetIpSuite(suite, 0, 0);
    } else if ((sw & kSwitchMask) == kSwitchDhcp) {
        StartDhcp(station0);
    }
    return 0;
}
