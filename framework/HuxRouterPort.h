// A HUX port attached to the runtime's message router: registration, companion route, sending through
// the router or a transport channel, message allocation, and receiving.
#pragma once
#include "framework/HuxPort.h"
#include "platform/HuxTransport.h"
#include "platform/MessageRouter.h"
#include "platform/ObjectServer.h"

// Connect arguments: keep the current port number or parameter A.
constexpr int32_t kHuxKeep = -1;
// Registration bits of parameter B.
constexpr uint32_t kHuxRegBitRegistered = 0x2;
constexpr uint32_t kHuxRegBitTransport = 0x40;
// Parameter A of a port connected with a transport channel.
constexpr uint32_t kHuxTransportParamA = 10;
// Companion route parameters and name suffix.
constexpr uint32_t kHuxRouteParamA = 5;
constexpr uint32_t kHuxRouteParamB = 2;
constexpr uint32_t kHuxRouteNamePrefix = 26;

class CHuxRouterPort : public CHuxPort {
public:
    CHuxRouterPort(uint16_t port, const char* name, uint32_t paramA, uint32_t paramB);

    uint32_t SendMessage(HuxHeader* pMsg) override;
    HuxHeader* AllocMessage(uint32_t size) override;
    void FreeMessage(HuxHeader* pMsg) override;

    // The port is disconnected before it is destroyed; the destructor only releases the router.
    virtual ~CHuxRouterPort();
    virtual QvResult ConnectNamed(IObjectServer* pServer, const char* name, int32_t port, int32_t paramA,
                                  bool noAttach);
    virtual QvResult Connect(IObjectServer* pServer, int32_t port, int32_t paramA, bool noAttach);
    virtual QvResult ConnectNamedTransport(IObjectServer* pServer, const char* name, int32_t port, bool noAttach);
    virtual QvResult ConnectTransport(IObjectServer* pServer, int32_t port, bool noAttach);
    virtual QvResult Disconnect();
    // Default handling of a received message: an unknown-command reply, then the message is freed.
    virtual void OnMessage(HuxHeader* pMsg);

    // Forwarders to the transport channel; 0x98110718 while no channel is held.
    virtual QvResult TransportOp1(uintptr_t a);
    virtual QvResult TransportOp2(uintptr_t a, uintptr_t b);
    virtual QvResult TransportOp4(uintptr_t a, uintptr_t b);
    virtual QvResult TransportOp5(uintptr_t a, uintptr_t b);
    virtual QvResult TransportOp6(uintptr_t a, uintptr_t b);
    virtual QvResult TransportOp8(uintptr_t a, uintptr_t b);
    virtual QvResult TransportOp9(uintptr_t a, uintptr_t b);
    virtual QvResult TransportOp10(uintptr_t a);
    virtual QvResult TransportOp3(uintptr_t a, uintptr_t b);
    virtual QvResult TransportOp12(uintptr_t a, uintptr_t b);
    virtual QvResult TransportOp13(uintptr_t a, uintptr_t b);

    virtual HuxHeader* RouterAlloc(uint32_t size);
    virtual uintptr_t RouterOp15(uintptr_t a, uintptr_t b);
    virtual void RouterFree(HuxHeader* pMsg);
    virtual uintptr_t RouterOp10(uintptr_t a, uintptr_t b);
    virtual uint32_t Attach(IMessageRouter* pRouter);
    virtual void Detach();
    // The net id of a companion route to add at attach time; none here.
    virtual HuxNetId* GetCompanionNetId();
    virtual void OnAttached();
    virtual void OnDetaching();
    virtual QvResult AddCompanionRoute(HuxNetId* pNetId, const char* name);
    virtual QvResult RemoveCompanionRoute(const HuxNetId* pNetId);

    // The function of the callback block given to the router.
    static uint32_t ReceiveCallback(void* pObject, HuxHeader* pMsg);

    IMessageRouter* GetRouter() const { return m_pRouter; }
    IHuxRawHandler* GetRawHandler() const { return m_pRawHandler; }
    IHuxTransportChannel* GetTransportChannel() const { return m_pChannel; }
    IHuxRawPort* GetRawPortInterface() { return &m_RawPort; }
    IHuxReceiver* GetReceiverInterface() { return &m_Receiver; }

private:
    class CRawPort final : public IHuxRawPort {
    public:
        explicit CRawPort(CHuxRouterPort* owner) : m_pOwner(owner) {}
        void SetRawHandler(IHuxRawHandler* pHandler) override { m_pOwner->m_pRawHandler = pHandler; }
        void ClearRawHandler() override { m_pOwner->m_pRawHandler = nullptr; }
        uint32_t SendMessage(HuxHeader* pMsg) override { return m_pOwner->SendMessage(pMsg); }
        void GetAddress(HuxAddr* pAddr) override { m_pOwner->GetAddress(pAddr); }

    private:
        CHuxRouterPort* m_pOwner;
    };
    class CReceiver final : public IHuxReceiver {
    public:
        explicit CReceiver(CHuxRouterPort* owner) : m_pOwner(owner) {}
        uint32_t AddRef(uint32_t count) override { return count; }
        uint32_t Release(uint32_t count) override { return count; }
        QvResult Deliver(HuxHeader* pMsg, uint32_t size) override;

    private:
        CHuxRouterPort* m_pOwner;
    };

    CRawPort m_RawPort{this};
    CReceiver m_Receiver{this};
    HuxReceiveCallback m_Callback{this, &CHuxRouterPort::ReceiveCallback};
    IMessageRouter* m_pRouter = nullptr;
    uint32_t m_dwRouterObjectId = 0x01000000;
    IHuxRawHandler* m_pRawHandler = nullptr;
    IHuxTransportChannel* m_pChannel = nullptr;
};
