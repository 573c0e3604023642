// Construction, buffers and the send operations of the ZEM server component.
#include "framework/ZemServerComponent.h"
#include <cstring>
#include "framework/ClassFactoryBase.h"
#include "framework/ModuleServices.h"
#include "platform/ResultCodes.h"

// Requests and responses meet in SendBuilt, which allocates one port message, fills its header,
// copies the data behind it and gives it to HandOn; the variants differ only in the state flags
// and an optional source address. HandOn turns the port's yes or no into a result code, and
// ready-made messages enter there directly. Separately, AllocBuffer and FreeBuffer serve callers
// that assemble data first, using the module's message allocator if one is set and the port's
// messages otherwise.
CZemServerComponent::CZemServerComponent() : CHuxRouterPort(0, nullptr, kZemServerParamA, 1) {}

CZemServerComponent::CZemServerComponent(uint16_t port, const char* name, uint32_t paramB)
    : CHuxRouterPort(port, name, kZemServerParamA, paramB)
{
}

CZemServerComponent::~CZemServerComponent() = default;

void* CZemServerComponent::AllocBuffer(uint32_t size)
{
    if (g_pMessageAllocator) return g_pMessageAllocator->Alloc(size);
    return AllocMessage(size);
}

void CZemServerComponent::FreeBuffer(void* buffer)
{
    if (!buffer) return;
    // This must come out the same way as the test in AllocBuffer, so g_pMessageAllocator may not
    // be set or cleared while a buffer is in use.
    if (g_pMessageAllocator)
        g_pMessageAllocator->Free(buffer);
    else
        FreeMessage(static_cast<HuxHeader*>(buffer));
}

QvResult CZemServerComponent::HandOn(HuxHeader* pMsg)
{
    // The last error is read only after a failed send; after a success it is not looked at.
    return SendMessage(pMsg) ? 0 : GetLastError();
}

QvResult CZemServerComponent::SendBuilt(const HuxAddr& target, const HuxAddr* source, uint32_t invokeId,
                                        uint16_t command, uint32_t length, const void* data, uint16_t stateFlags)
{
    if (length && !data) return qv::ZEMERR_NODATA;
    // Without this limit the 32-bit sum in the next allocation could wrap to a small size, and the
    // memcpy below would write past the message.
    if (length > UINT32_MAX - kHuxHeaderSize) return qv::ZEMERR_INVALIDSIZE;
    HuxHeader* msg = AllocMessage(length + kHuxHeaderSize);
    if (!msg) return qv::ZEMERR_NOMEMORY;
    FillHeaderNetId(msg, command, length, target.netId, target.port, invokeId, 0, stateFlags);
    // Has to follow FillHeaderNetId, which is not given a source. With a null source the header
    // stays as that call filled it.
    if (source) {
        msg->sourceNetId = source->netId;
        msg->sourcePort = source->port;
    }
    if (length) std::memcpy(msg + 1, data, length);
    return HandOn(msg);
}

QvResult CZemServerComponent::SendRequest(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                                          const void* data)
{
    return SendBuilt(target, nullptr, invokeId, command, length, data, HUX_STATE_ZEMCMD);
}

QvResult CZemServerComponent::SendRequestEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId,
                                            uint16_t command, uint32_t length, const void* data)
{
    return SendBuilt(target, &source, invokeId, command, length, data, HUX_STATE_ZEMCMD);
}

QvResult CZemServerComponent::SendResponse(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                                           const void* data)
{
    // The response flag is what makes a receiving component's OnMessage treat the message as a
    // confirmation instead of a new request.
    return SendBuilt(target, nullptr, invokeId, command, length, data, HUX_STATE_ZEMCMD | HUX_STATE_RESPONSE);
}

QvResult CZemServerComponent::SendHuxMessage(HuxHeader* pMsg)
{
    return HandOn(pMsg);
}

void CZemServerComponent::GetOwnHuxAddress(HuxAddr* pOut)
{
    GetAddress(pOut);
}

QvResult CZemServerComponent::GetCurrentTime(uint64_t* pTime)
{
    // A null pointer is tolerated and still reported as success.
    if (pTime) *pTime = ModuleGetSystemTime();
    return 0;
}

uint64_t CZemServerComponent::GetLogTimeStamp()
{
    return ModuleGetSystemTime();
}

const char* CZemServerComponent::GetLogSourceName()
{
    return "";
}

CLogSource* CZemServerComponent::GetLogSource()
{
    return this;
}
