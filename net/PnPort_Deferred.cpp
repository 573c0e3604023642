// Port slots whose work belongs to PTCP and MRP. Until that work is built each answers as a port does
// that has nothing to send and nothing learned: no frame is built or sent (1).
#include "net/PnPort.h"

QvResult CPnPort::BuildPtcpSyncFrame()
{
    return 1;
}
QvResult CPnPort::BuildPtcpDelayReqFrame()
{
    return 1;
}
QvResult CPnPort::BuildPtcpDelayResFrame()
{
    return 1;
}
void CPnPort::RunLineDelayMeasurement() {}
void CPnPort::StepLineDelay() {}
void CPnPort::UpdateRtClass3PortStatus() {}
QvResult CPnPort::SendPtcpSync()
{
    return 1;
}
QvResult CPnPort::SendPtcpDelayReq()
{
    return 1;
}
QvResult CPnPort::SendPtcpDelayRes()
{
    return 1;
}
QvResult CPnPort::SendPtcpDelayFollowUp()
{
    return 1;
}
QvResult CPnPort::ReceivePtcp(const uint8_t* header, uint32_t length, uint16_t frameId, uint32_t stamp)
{
    return 1;
}
bool CPnPort::IsSyncPhaseOff()
{
    return (m_wPortFlags & kPnPortFlagNoSyncPhaseCheck) != 0;
}
uint32_t CPnPort::GetRxDelayCompensation(uint64_t receiveTime)
{
    return 0;
}
