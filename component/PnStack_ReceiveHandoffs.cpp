// Where the acyclic dispatch hands received frames to the protocols that serve them: DCP responses of
// the controller side, alarms, RSI, connectionless RPC, SNMP and the address check of the name and IP
// assignment. Until a protocol is built its hand-off takes nothing (0): the dispatch counts the frame
// and returns its buffer to the pool, so nothing waits on it and nothing leaks.
#include "component/PnStack.h"

uint32_t CPnStack::HandleDcpResponse(CPnStation* pStation, const uint8_t* frame, uint32_t length, uint16_t port)
{
    return 0;
}

uint32_t CPnStack::HandleAlarmPdu(ArEntry* pAr, const uint8_t* pdu, uint32_t cb, uint32_t bHigh, uint32_t bAcknowledge)
{
    return 0;
}

uint32_t CPnStack::HandleRsiFrame(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port)
{
    return 0;
}

uint32_t CPnStack::HandleRpcFrame(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port)
{
    return 0;
}

uint32_t CPnStack::HandleSnmpFrame(CPnStation* pStation, const uint8_t* frame, uint32_t length, uint16_t port,
                                   uint32_t bResponse)
{
    return 0;
}

uint32_t CPnStack::HandleArpReply(CPnStation* pStation, const uint8_t* senderMac)
{
    return 0;
}
