// The router's transport: a port may register a channel through which messages are sent along
// looked-up routes and delivered back to it, next to the router's own routing.
#pragma once
#include "platform/HuxTypes.h"
#include "platform/Unknown.h"

// Value the module passes with route look-ups and forwarded channel calls.
constexpr uint16_t kHuxTransportSelector = 0x1F50;

// Receives messages flagged HUX_STATE_RAW. 0: the handler took the message; any other value is
// written into the message's error field and the message goes back to its sender.
class IHuxRawHandler {
public:
    virtual uint32_t HandleRawMessage(HuxHeader* pMsg) = 0;

protected:
    ~IHuxRawHandler() = default;
};

// The port side given to the transport: its raw handler, its send path and its address.
class IHuxRawPort {
public:
    virtual void SetRawHandler(IHuxRawHandler* pHandler) = 0;  // 0
    virtual void ClearRawHandler() = 0;                        // 1
    virtual uint32_t SendMessage(HuxHeader* pMsg) = 0;         // 2: 1 handed on, 0 freed
    virtual void GetAddress(HuxAddr* pAddr) = 0;               // 3

protected:
    ~IHuxRawPort() = default;
};

// The port's receiver given to the transport. Deliver takes the message when it answers 0; on a
// failure the message stays with the transport.
class IHuxReceiver {
public:
    virtual uint32_t AddRef(uint32_t count) = 0;                   // 0: returns count, no counting
    virtual uint32_t Release(uint32_t count) = 0;                  // 1: returns count
    virtual QvResult Deliver(HuxHeader* pMsg, uint32_t size) = 0;  // 2

protected:
    ~IHuxReceiver() = default;
};

// A registered channel. The module uses Send and LookupRoute; the other operations it only forwards.
class IHuxTransportChannel {
public:
    virtual void Tick(uint64_t systemTime) = 0;                                    // 0
    virtual QvResult Operation1(uintptr_t a, uint16_t selector) = 0;               // 1
    virtual QvResult Operation2(uintptr_t a, uintptr_t b) = 0;                     // 2
    virtual QvResult Operation3(uintptr_t a, uintptr_t b) = 0;                     // 3
    virtual QvResult Operation4(uintptr_t a, uintptr_t b) = 0;                     // 4
    virtual QvResult Operation5(uintptr_t a, uintptr_t b, uint16_t selector) = 0;  // 5
    virtual QvResult Operation6(uintptr_t a, uintptr_t b) = 0;                     // 6
    virtual QvResult Send(uint16_t route, HuxHeader* pMsg, uint32_t size) = 0;     // 7: 0 takes the message
    virtual QvResult Operation8(uintptr_t a, uintptr_t b) = 0;                     // 8
    virtual QvResult Operation9(uintptr_t a, uintptr_t b) = 0;                     // 9
    virtual QvResult Operation10(uintptr_t a, uint16_t* pResult) = 0;              // 10
    virtual QvResult LookupRoute(const HuxAddr* pTarget, uint16_t selector, uint16_t* pRoute) = 0;  // 11
    virtual QvResult Operation12(uintptr_t a, uintptr_t b) = 0;                                     // 12
    virtual QvResult Operation13(uintptr_t a, uintptr_t b) = 0;                                     // 13

protected:
    ~IHuxTransportChannel() = default;
};

// Queried from the router.
class IHuxTransport : public IQvUnknown {
public:
    virtual QvResult RegisterChannel(IHuxRawPort* pPort, IHuxReceiver* pReceiver,
                                     IHuxTransportChannel** ppChannel) = 0;  // 3
    virtual QvResult UnregisterChannel(IHuxTransportChannel* pChannel) = 0;  // 4
};
