// Stack slots whose work belongs to the receive classifier, the acyclic cycle, the cyclic send, MRP,
// topology, IRT planning, LEDs, run-up and the terminal frame exchange. Until that work is built each
// answers as an idle stack does: nothing received, nothing to send.
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStation.h"

QvResult CPnStack::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                               uint32_t length, const void* data)
{
    // The stack's own groups come with its ZEM handlers; everything else belongs to station 0.
    if (CPnStation* station0 = GetStation(0))
        return station0->ZemWriteInd(source, invokeId, indexGroup, indexOffset, length, data);
    return ZemWriteRes(source, invokeId, qv::ZEMERR_INVALIDGRP);
}

QvResult CPnStack::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                              uint32_t length)
{
    if (CPnStation* station0 = GetStation(0))
        return station0->ZemReadInd(source, invokeId, indexGroup, indexOffset, length);
    return ZemReadRes(source, invokeId, qv::ZEMERR_INVALIDGRP, 0, nullptr);
}

QvResult CPnStack::DeliverLldpFrame(uint32_t port, const uint8_t* frame, uint32_t length)
{
    return 0;
}
QvResult CPnStack::HandleStationRequest(uint32_t code, void* data, uint32_t length)
{
    return qv::ZemToResult(qv::ZEMERR_INVALIDGRP);
}
void CPnStack::MrpManagerCycle() {}
void CPnStack::MrpManagerReceive(uint32_t port, const uint8_t* frame, uint32_t length) {}
void CPnStack::MrpSetRingState(uint32_t state) {}
void CPnStack::MrpSwapRingPorts() {}
void CPnStack::MrpSetRingPortState(uint32_t port, uint32_t state) {}
void CPnStack::MrpClientCycle() {}
void CPnStack::MrpClientReceive(uint32_t port, const uint8_t* frame, uint32_t length) {}
QvResult CPnStack::MrpSendFrame(uint32_t port, const uint8_t* frame, uint32_t length)
{
    return 1;
}
// No domain table yet: callers test for a missing record.
MrpDomainRecord* CPnStack::GetMrpDomain(uint32_t index)
{
    return nullptr;
}

void CPnStack::SendCyclicFrames() {}
void CPnStack::UpdateCrIntervals() {}
// Nothing is classified yet: the frame is not taken.
uint32_t CPnStack::ClassifyFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp)
{
    return 0;
}

void CPnStack::RunAcyclicCycle()
{
    m_nStartupRequestsThisCycle = 0;
    uint32_t count = GetStationCount();
    for (uint32_t s = 0; s < count; ++s) {
        CPnStation* station = GetStation(s);
        if (!station || !station->m_ppCm) continue;
        for (uint16_t c = 0; c < station->m_nCm; ++c)
            if (CPnCm* cm = station->m_ppCm[c]) cm->RunArCycle();
    }
}

QvResult CPnStack::SetMrpDomainTable(const MrpDomainRecord* pRecords, uint32_t count)
{
    return 0;
}
QvResult CPnStack::CompareMrpDomainTable(MrpDomainRecord* pRecords, uint32_t count)
{
    return 0;
}
QvResult CPnStack::SetupTopology()
{
    return 0;
}
QvResult CPnStack::AccessParameter(uint32_t code, void* data, uint32_t length)
{
    return qv::ZemToResult(qv::ZEMERR_UNKNOWNCODE);
}
QvResult CPnStack::ApplyHardwareModel()
{
    return 0;
}
void CPnStack::RunRestartSequence() {}
void CPnStack::ResetSyncState() {}
QvResult CPnStack::PlanIrtOutputFrames()
{
    return 0;
}
QvResult CPnStack::PlanIrtInputFrames()
{
    return 0;
}
QvResult CPnStack::BuildIrtBeginEndData()
{
    return 0;
}
uint32_t CPnStack::GetChainDelay(uint32_t station)
{
    return 0;
}
QvResult CPnStack::RunUp()
{
    return 0;
}
void CPnStack::SwapRpcHeader(uint8_t* pHeader, uint32_t length) {}
QvResult CPnStack::DiscoverNeighbours()
{
    return 0;
}
void CPnStack::UpdateControllerLeds() {}
void CPnStack::UpdateDeviceLeds() {}
QvResult CPnStack::SendFrameToTerminal(const uint8_t* frame, uint32_t length, uint32_t port)
{
    return 1;
}
QvResult CPnStack::SendHostFrame(const uint8_t* frame, uint32_t length, uint32_t port)
{
    return 1;
}
void CPnStack::InitTerminalPortTable() {}
void CPnStack::PushTerminalPortSettings() {}

QvResult CPnStackEx::SetupTopologyEx()
{
    return SetupTopology();
}
