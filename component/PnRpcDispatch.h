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
