// The SNMP manager of a controller's device station.
#include "component/PnStation.h"
#include "net/PnSnmpMib.h"

uint32_t CPnStation::StoreSnmpAnswer(uint32_t, uint32_t, const snmp::Tlv&, uint32_t, uint32_t)
{
    return snmp::kErrNotWritable;
}

uint32_t CPnStation::HandleSnmpResponse(const uint8_t*, uint32_t, uint16_t) { return 0; }
