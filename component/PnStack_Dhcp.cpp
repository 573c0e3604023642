// Starting DHCP for a station: DCP Set, the address switch and the reset to factory all come here.
#include <cstring>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "net/PnDhcpClient.h"

bool CPnStack::StartDhcp(CPnStation* pStation)
{
    if (!m_pDhcpClient || !pStation) return false;
    const uint32_t index = pStation->m_nStationIndex;
    m_pDhcpClient->AttachStation(pStation, index);
    m_pDhcpClient->Stop(index);
    // The station goes without an address until the lease comes; a suite it kept would end the
    // session at once. The registry keeps the permanent suite.
    std::memset(pStation->m_IpSuite, 0, sizeof pStation->m_IpSuite);
    StationAddressChanged();
    m_pDhcpClient->Start(index);
    m_dwModeFlags |= kPnModeDhcpRunning;
    return true;
}
