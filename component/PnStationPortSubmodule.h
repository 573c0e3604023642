// A station's record of one of its port submodules (slot 0, subslot 0x8001 + port index). The station
// creates and releases them; neighbour, peer and check data are filled by the port services.
#pragma once
#include <cstdint>

class CPnStack;
class CPnStation;

class CPnPortSubmodule {
public:
    CPnPortSubmodule(CPnStation* pStation, CPnStack* pStack, uint16_t portIndex);
    virtual ~CPnPortSubmodule();                                  // 0
    CPnPortSubmodule(const CPnPortSubmodule&) = delete;
    CPnPortSubmodule& operator=(const CPnPortSubmodule&) = delete;

    // Frees what the port services keep on the heap (slot 1; the station's release runs it).
    virtual void FreeBuffers();                                   // 1

    CPnStation* m_pStation;
    CPnStack* m_pStack;
    uint16_t m_nPortIndex;
    uint8_t m_abPortMac[6] = {};
    uint8_t m_byLinkState = 2;
    // The host's port record (HandleStationRequest kind 9 for port 0).
    uint8_t m_abPortRecord[144] = {};
};
