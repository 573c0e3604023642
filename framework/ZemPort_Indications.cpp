// Default indications: every service a derived class does not serve answers 0x701.
#include "framework/ZemPort.h"
#include "platform/ResultCodes.h"

// Answers incoming requests when a derived class doesn't override the indication, sending each
// answer through the matching response sender to the requester with the same invoke id. Most
// services are refused with ZEMERR_UNKNOWNCODE and empty values. Write control and read state do
// work: they share m_wZemState, which the first sets and the second reports.
QvResult CZemPort::ZemReadDeviceInfoInd(const HuxAddr& source, uint32_t invokeId)
{
    return ZemReadDeviceInfoRes(source, invokeId, qv::ZEMERR_UNKNOWNCODE, kZemNoNameDevice, 0);
}

QvResult CZemPort::ZemWriteControlInd(const HuxAddr& source, uint32_t invokeId, uint16_t zemState, uint16_t, uint32_t,
                                      const void*)
{
    // Just these three states can be requested; any other is refused and leaves the stored state
    // unchanged. The device state and the data are ignored.
    if (zemState != kZemStateRun && zemState != kZemStateStop && zemState != kZemStateReconfig)
        return ZemWriteControlRes(source, invokeId, qv::ZEMERR_UNKNOWNCODE);
    m_wZemState = zemState;
    return ZemWriteControlRes(source, invokeId, 0);
}

QvResult CZemPort::ZemReadStateInd(const HuxAddr& source, uint32_t invokeId)
{
    // Until a write control is accepted, this reports the member's initial 0, unless a derived
    // class has set it. The device state is reported as 0.
    return ZemReadStateRes(source, invokeId, 0, m_wZemState, 0);
}

QvResult CZemPort::ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t, uint32_t, uint32_t, const void*)
{
    return ZemWriteRes(source, invokeId, qv::ZEMERR_UNKNOWNCODE);
}

QvResult CZemPort::ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t, uint32_t, uint32_t)
{
    return ZemReadRes(source, invokeId, qv::ZEMERR_UNKNOWNCODE, 0, nullptr);
}

QvResult CZemPort::ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t, uint32_t, uint32_t, uint32_t,
                                   const void*)
{
    return ZemReadWriteRes(source, invokeId, qv::ZEMERR_UNKNOWNCODE, 0, nullptr);
}

QvResult CZemPort::ZemAddDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t, uint32_t,
                                               const void*)
{
    return ZemAddDeviceNotificationRes(source, invokeId, qv::ZEMERR_UNKNOWNCODE, 0);
}

QvResult CZemPort::ZemDeleteDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t)
{
    return ZemDeleteDeviceNotificationRes(source, invokeId, qv::ZEMERR_UNKNOWNCODE);
}

QvResult CZemPort::ZemDeviceNotificationInd(const HuxAddr&, uint32_t, uint32_t, const void*)
{
    // A notification has no response sender, so it is dropped silently.
    return 0;
}
