// Port slot whose work belongs to MRP. Until that work is built it answers as a port does that has
// nothing to send: no frame is built or sent (1).
#include "net/PnPort.h"

QvResult CPnPort::SendMrpFrame(uint32_t kind, uint32_t interval)
{
    return 1;
}
