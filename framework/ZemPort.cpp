// ZEM port construction, data buffers and the empty confirmations.
#include "framework/ZemPort.h"
#include "platform/QvOsSys.h"

// Supplies the base port's lifetime, its data buffers from the OS allocator, and confirmations
// that ignore their arguments and return 0. DispatchConfirmation calls these confirmations, so a
// derived class overrides just the ones it needs.
CZemPort::CZemPort() = default;

CZemPort::~CZemPort() = default;

void* CZemPort::AllocBuffer(uint32_t size)
{
    // A size of 0 is raised to one byte, so an empty buffer is still a real request to the
    // allocator.
    return QvMemAllocate(size ? size : 1, this, __LINE__);
}

void CZemPort::FreeBuffer(void* buffer)
{
    // Null is accepted and ignored here.
    if (buffer) QvMemFree(buffer, this, __LINE__);
}

QvResult CZemPort::ZemReadDeviceInfoCon(const HuxAddr&, uint32_t, uint32_t, const char*, uint32_t)
{
    return 0;
}
QvResult CZemPort::ZemWriteControlCon(const HuxAddr&, uint32_t, uint32_t)
{
    return 0;
}
QvResult CZemPort::ZemReadStateCon(const HuxAddr&, uint32_t, uint32_t, uint16_t, uint16_t)
{
    return 0;
}
QvResult CZemPort::ZemWriteCon(const HuxAddr&, uint32_t, uint32_t)
{
    return 0;
}
QvResult CZemPort::ZemReadCon(const HuxAddr&, uint32_t, uint32_t, uint32_t, const void*)
{
    return 0;
}
QvResult CZemPort::ZemReadWriteCon(const HuxAddr&, uint32_t, uint32_t, uint32_t, const void*)
{
    return 0;
}
QvResult CZemPort::ZemAddDeviceNotificationCon(const HuxAddr&, uint32_t, uint32_t, uint32_t)
{
    return 0;
}
QvResult CZemPort::ZemDeleteDeviceNotificationCon(const HuxAddr&, uint32_t, uint32_t)
{
    return 0;
}
QvResult CZemPort::ZemDeviceNotificationCon(const HuxAddr&, uint32_t, uint32_t)
{
    return 0;
}
