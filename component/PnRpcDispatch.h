// Which of a station's RPC activities takes a received connectionless RPC PDU.
#pragma once
#include <cstdint>

class CPnRpcActivity;
class CPnStation;

// frame: RPC layout (header converted, at least the 126-byte header area), length counted from the
// frame's start. Implicit reads (opnum 5) go to one of the station's implicit-read activities at the end
// of its list: the one serving the call, else the first idle one (bLastOnly: only the last, when idle);
// other calls to the station's look-up. Null when none takes it.
CPnRpcActivity* PnSelectRpcActivity(CPnStation* pStation, const uint8_t* frame, uint32_t length, bool bLastOnly);

// Of list[from, to), the activity that HoldsUnfinishedReceive longest and serves this interface and
// object on this local port (network order), for a new call that found no free activity: its call is
// ended and the activity unbound. Null when there is none.
CPnRpcActivity* PnTakeStalledActivity(CPnRpcActivity* const* list, uint16_t from, uint16_t to, uint16_t localPort,
                                      const uint8_t* interfaceUuid, const uint8_t* objectUuid);
