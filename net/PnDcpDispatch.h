// The entry of DCP requests from the stack's receive dispatch: which station sees a request.
#pragma once
#include <cstdint>

class CPnStack;

enum class PnDcpDispatchResult : uint8_t {
    Handled,    // a station answered or dropped it by its own rules
    Refused,    // the addressed station's requester lock holds another requester (the stack counts it)
    NoStation,  // no own station is addressed
    Response,   // ServiceType 1: for the controller side
    Ignored,    // 26 bytes or less, not DCP, or malformed (below)
};

// frame: untagged (a received VLAN-0 tag already removed), length bytes; port: the receiving port.
// Identify requests (FrameID 0xFEFE) to the DCP multicast range or the broadcast address go to every
// configured station (device role) whose Identify addressee the destination is, or to station 0 only
// (controller role, not from station 0's own MAC). Other requests go to the station whose MAC is the
// destination (controller role: station 0 only), under that station's requester lock. A request whose
// DCPDataLength runs past the frame, or whose FrameID is not its service's (0xFEFE Identify, 0xFEFD Get
// and Set), is malformed: no station sees it.
PnDcpDispatchResult PnDcpDispatchRequest(CPnStack* pStack, const uint8_t* frame, uint32_t length, uint16_t port);
