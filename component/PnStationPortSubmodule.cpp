#include "component/PnStationPortSubmodule.h"

CPnPortSubmodule::CPnPortSubmodule(CPnStation* pStation, CPnStack* pStack, uint16_t portIndex)
    : m_pStation(pStation), m_pStack(pStack), m_nPortIndex(portIndex)
{
    m_abPortMac[5] = uint8_t(portIndex + 1);
}

CPnPortSubmodule::~CPnPortSubmodule() = default;

void CPnPortSubmodule::FreeBuffers() {}
