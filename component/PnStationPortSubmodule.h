// A station's record of one of its port submodules (slot 0, subslot 0x8001 + port index): the
// neighbours seen on that port, the expected peer and the PDPortDataCheck values. The station creates
// and releases them; the record services and the SNMP manager fill them.
#pragma once
#include <cstdint>
#include "net/PnPort.h"

class CPnStack;
class CPnStation;
class CPnPort;
struct SubmoduleEntry;

// Prefix of a port submodule's default MAC (locally administered); the port number follows.
constexpr uint8_t kPnPortSubmoduleMacPrefix[3] = {0x02, 0x4B, 0x56};

class CPnPortSubmodule {
public:
    CPnPortSubmodule(CPnStation* pStation, CPnStack* pStack, uint16_t portIndex);
    virtual ~CPnPortSubmodule();  // 0
    CPnPortSubmodule(const CPnPortSubmodule&) = delete;
    CPnPortSubmodule& operator=(const CPnPortSubmodule&) = delete;

    virtual void FreeBuffers();                                                            // 1
    virtual uint32_t CheckPeer(uint32_t kind);                                             // 2
    virtual void MarkPortChange(uint16_t changeFlags);                                     // 3
    virtual void ClearNeighbour(uint16_t index);                                           // 4
    virtual uint16_t GetCheckLinkState() { return m_wCheckLinkState; }                     // 5
    virtual void SetCheckLinkState(uint16_t v) { m_wCheckLinkState = v; }                  // 6
    virtual uint32_t GetCheckLineDelay() { return m_dwCheckLineDelay; }                    // 7
    virtual void SetCheckLineDelay(uint32_t v) { m_dwCheckLineDelay = v; }                 // 8
    virtual uint16_t GetCheckMauType() { return m_wCheckMauType; }                         // 9
    virtual uint16_t GetCheckMauTypeDifference() { return m_wCheckMauTypeDifference; }     // 10
    virtual void SetCheckMauType(uint16_t v) { m_wCheckMauType = v; }                      // 11
    virtual void SetCheckMauTypeDifference(uint16_t v) { m_wCheckMauTypeDifference = v; }  // 12

    // The peer checks against the neighbours (no peer 0x1, peer port 0x2, peer station 0x4 while
    // CheckPeers is set): a changed result becomes a pending port change for the running ARs.
    void EvaluatePeerChecks();
    // Neighbour 0 becomes a copy of a port's neighbour record, its texts copied too (none: no neighbour,
    // link down). The station's neighbour table takes the new record.
    void TakeNeighbour(const PnPortNeighbour* pFrom);

    // Replaces an expected peer name with a copy (empty: none). False without memory.
    bool SetExpectedPeerStation(const uint8_t* p, uint32_t cb);
    bool SetExpectedPeerPort(const uint8_t* p, uint32_t cb);

    CPnStation* m_pStation;
    CPnStack* m_pStack;
    uint16_t m_nPortIndex;
    uint8_t m_abPortMac[6] = {};
    PnNeighbourTlvValues m_aNeighbourTlvs[4] = {};
    PnPortNeighbour m_aNeighbours[4] = {};
    // Port data the SNMP manager reads from the device.
    uint16_t m_wSnmpPortNumber = 0;
    uint8_t m_bSnmpPortSubtype = 0;
    uint8_t* m_pSnmpPortId = nullptr;  // stack allocator
    uint16_t m_cbSnmpPortId = 0;
    uint8_t* m_pSnmpPortDescription = nullptr;  // stack allocator
    uint16_t m_cbSnmpPortDescription = 0;
    uint8_t m_bSnmpSeen = 0;
    uint32_t m_dwSnmpIfIndex = 0;
    uint8_t m_abPeerPortRecord[48] = {};
    // Configured peer of the port's check record: high half the peer station index + 1, low half its
    // port number (0: none).
    uint32_t m_dwConfiguredPeer = 0;
    // Port name and description (device role).
    char m_szPortName[16] = {};
    uint16_t m_cbPortName = 0;
    char m_szPortDescription[72] = {};
    uint16_t m_cbPortDescription = 0;
    // Expected peer (PDPortDataCheck CheckPeers).
    uint8_t* m_pExpectedPeerStation = nullptr;  // stack allocator
    uint8_t m_cbExpectedPeerStation = 0;
    uint8_t* m_pExpectedPeerPort = nullptr;  // stack allocator
    uint8_t m_cbExpectedPeerPort = 0;
    uint8_t m_byLinkState = 2;
    uint16_t m_wCheckFlags = 0;
    uint16_t m_wCheckLinkState = 0;
    uint32_t m_dwCheckLineDelay = 0;
    uint16_t m_wCheckMauTypeDifference = 0;
    uint16_t m_wCheckMauType = 0;  // wire order, as the port keeps it
    uint16_t m_wPendingChanges = 0;
    uint32_t m_dwErrorBits = 0;  // the peer checks' result (kPnPortChange* bits)
    // The host's port record (HandleStationRequest kind 9 for port 0).
    uint8_t m_abPortRecord[144] = {};
    // What the record services keep for a station whose ports are submodules: the port object (may be
    // null), its real submodule, the chain side (1 or 2), the begin/end tables, the time-sync area, domain number and value.
    CPnPort* m_pPort = nullptr;
    SubmoduleEntry* m_pSubmodule = nullptr;  // the port submodule's real submodule, when it has one
    uint8_t m_bChainSide = 0;
    // 1 when the port submodule is the line's link to the controller's port.
    uint8_t m_bFacesController = 0;
    // Topology value of the port's configured data, taken over by the topology set-up (0: none).
    uint8_t m_bTopologyValue = 0;
    PnPortBeginEnd m_aBeginEnd[kPnPortBeginEndMax] = {};
    uint16_t m_nBeginEnd = 0;
    PnPortPhase m_aPhases[kPnPortBeginEndMax] = {};
    uint16_t m_nPhases = 0;
    uint8_t m_abTimeSync[144] = {};
    uint16_t m_wTimeDomainNumber = 0;
    uint8_t m_bTimeSyncValue = 0;

private:
    void Free(uint8_t** pp);
    bool Replace(uint8_t** pp, uint8_t* pcb, const uint8_t* p, uint32_t cb);
};
