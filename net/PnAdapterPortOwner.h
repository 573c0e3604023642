// What an adapter port needs of the component that owns it, beyond the stack core: the host objects
// that only the component holds (sync clock, timer area, MII record and its PHY operations), its
// object state, the other adapter ports, and the link-state request (the component's slot 225).
#pragma once
#include <cstdint>
#include "platform/ComponentObject.h"

class CPnStack;
class CPnAdapterPort;
class ISyncClock;

// PHY operations of the component's PHY state machine.
constexpr uint8_t kPnPhyOpReadLinkStatus = 1;
constexpr uint8_t kPnPhyOpLinkChange = 2;
// Port argument that stands for every port.
constexpr uint16_t kPnAllPorts = 0xFFFF;

class CPnAdapterPortOwner {
public:
    virtual CPnStack* GetPortStack() = 0;
    virtual CPnAdapterPort* GetAdapterPortObject(uint32_t index) = 0;
    virtual int32_t GetOwnerState() { return QV_STATE_INIT; }
    virtual ISyncClock* GetSyncClock() { return nullptr; }
    // The component's timer area (16 bytes), when mapped.
    virtual uint8_t* GetTimerArea() { return nullptr; }
    // MII management record and the PHY state machine that runs on it.
    virtual bool HasMiiRecord() { return false; }
    virtual bool IsPhyOperationRunning() { return false; }
    virtual void StartPhyOperation(uint8_t operation, uint16_t port) {}
    // Learns the link speed, duplex and MAU type of a port (or of every port, kPnAllPorts). The default
    // is the adapter path of PnRequestLinkState; a component with a PHY state machine keeps it.
    virtual void RequestLinkState(uint16_t port);

protected:
    ~CPnAdapterPortOwner() = default;
};
