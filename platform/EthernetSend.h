// Real-time, timed and time-stamped send interfaces of an Ethernet adapter.
#pragma once
#include "platform/EthernetReceiver.h"

class IEthernetRtSend : public IQvUnknown {
public:
    // Sends a buffer of IEthernetAdapter::AllocSendBuffer (ownership as IEthernetAdapter::SendBuffer).
    virtual QvResult SendRtFrame(void* pFrame, uint32_t cb, uint64_t sendTimeNs, uint32_t options) = 0;  // 3
    // The adapter status memory (layout in EthernetAdapter.h); it lives as long as the adapter.
    virtual QvResult GetStatusMemory(void** ppStatus) = 0;  // 4
};

class IEthernetTimedSend : public IQvUnknown {
public:
    virtual QvResult TimedReserved3() = 0;
    virtual QvResult TimedReserved4() = 0;
    virtual QvResult TimedReserved5() = 0;
    virtual QvResult TimedReserved6() = 0;
    virtual QvResult TimedReserved7() = 0;
    // Per IO cycle: cycle time, the cycle's cyclic send time and frame count, the port's receiver
    // and timed-send block.
    virtual QvResult SetupTimedSend(uint32_t cycleTimeNs, uint64_t sendTimeNs, uint32_t frameCount,
                                    IEthernetReceiver* pReceiver, void* pBlock, uint32_t arg6,
                                    uint32_t arg7) = 0;  // 8
};

class IEthernetTimestampSend : public IQvUnknown {
public:
    // As IEthernetRtSend::SendRtFrame, with the frame's send time stamped.
    virtual QvResult SendStampedFrame(void* pFrame, uint32_t cb, uint64_t sendTimeNs, uint32_t options, uint32_t arg5,
                                      uint32_t arg6) = 0;  // 3
    // The send time base; 0 = valid.
    virtual QvResult GetSendTimeBase(uint64_t* pTimeBase) = 0;  // 4
};
