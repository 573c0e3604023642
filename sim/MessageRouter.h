// The simulated runtime's message router (object 0x01000000): port registration, routing between the
// ports of one process, companion routes, the message allocator and the transport channels.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "platform/HuxTransport.h"
#include "platform/MessageRouter.h"

namespace sim {

class CSimMessageRouter : public IMessageRouter,
                          public IRouterMemory5,
                          public IRouterMemory4,
                          public IRouterMemory3,
                          public IHuxTransport {
public:
    // Net id of this node unless the scenario sets another.
    static constexpr HuxNetId kDefaultNetId = {{192, 168, 0, 1, 1, 1}};
    // First port number GetFreePort hands out.
    static constexpr uint16_t kFirstFreePort = 0x8000;

    explicit CSimMessageRouter(const HuxNetId& localNetId = kDefaultNetId);
    ~CSimMessageRouter();
    CSimMessageRouter(const CSimMessageRouter&) = delete;
    CSimMessageRouter& operator=(const CSimMessageRouter&) = delete;

    // IQvUnknown (shared by every interface; the router is owned by the sim, Release never deletes).
    uint32_t AddRef() override;
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override;

    // IMessageRouter
    QvResult Reserved3() override;
    QvResult Reserved4() override;
    uint32_t RegisterPort(const HuxPortRegistrationBlock* pBlock) override;
    QvResult UnregisterPort(uint16_t port) override;
    QvResult RouteMessage(HuxHeader* pMsg) override;
    void* AllocMessageMemory(uint32_t cb) override;
    void FreeMessageMemory(void* p) override;
    uintptr_t Operation10(uintptr_t a, uintptr_t b) override;
    QvResult Reserved11() override;
    QvResult AddRoute(const HuxRouteRegistration* pRoute) override;
    QvResult RemoveRoute(const HuxNetId* pNetId) override;
    uint16_t GetFreePort() override;
    uintptr_t Operation15(uintptr_t a, uintptr_t b) override;
    QvResult SetPortAddress(HuxAddr* pAddr) override;
    QvResult Reserved17() override;
    uintptr_t Operation18(uintptr_t a, uintptr_t b) override;

    // IRouterMemory3/4/5: all hand out the same allocator.
    IMessageMemory* GetAllocator() override;

    // IHuxTransport
    QvResult RegisterChannel(IHuxRawPort* pPort, IHuxReceiver* pReceiver, IHuxTransportChannel** ppChannel) override;
    QvResult UnregisterChannel(IHuxTransportChannel* pChannel) override;

    // --- The sim's own API (services in this process and tests) ---

    // A port served in this process. The message is valid only during the call; the router frees it
    // afterwards. Answers go out through Send.
    using PortHandler = std::function<void(HuxHeader* pMsg)>;
    bool RegisterLocalPort(uint16_t port, PortHandler handler, const std::string& name = std::string());
    void UnregisterLocalPort(uint16_t port);
    // A party at a whole address (net id and port) served in this process, such as the host's record
    // handler at a component's own net id: it takes the messages for that address before any companion
    // route does. The message is valid only during the call.
    bool RegisterLocalAddress(const HuxAddr& addr, PortHandler handler);
    void UnregisterLocalAddress(const HuxAddr& addr);

    // A message of cbData data bytes from the router's allocator, header zeroed except cbData.
    HuxHeader* AllocMessage(uint32_t cbData);
    void FreeMessage(HuxHeader* pMsg) { FreeMessageMemory(pMsg); }
    // Routes a message (the router takes it).
    QvResult Send(HuxHeader* pMsg) { return RouteMessage(pMsg); }
    // Builds and routes a message.
    QvResult Send(const HuxAddr& target, const HuxAddr& source, uint16_t command, uint16_t stateFlags,
                  uint32_t invokeId, const void* data, uint32_t cbData, uint32_t error = 0);

    HuxNetId LocalNetId() const;
    void SetLocalNetId(const HuxNetId& netId);
    HuxAddr LocalAddr(uint16_t port) const;

    // What a port registered with.
    struct PortInfo {
        HuxPortRegistration reg;
        uint32_t handle;
        bool local;  // served through a PortHandler
    };
    std::optional<PortInfo> GetPortInfo(uint16_t port) const;
    bool IsPortRegistered(uint16_t port) const { return GetPortInfo(port).has_value(); }
    size_t PortCount() const;
    // The port a companion route for netId leads to.
    std::optional<HuxRouteRegistration> GetRoute(const HuxNetId& netId) const;
    size_t RouteCount() const;
    size_t ChannelCount() const;
    std::optional<uint64_t> LastChannelTick(const HuxAddr& owner) const;

    // Messages allocated through the router and not yet freed.
    uint64_t LiveMessages() const { return m_nLiveMessages.load(); }
    struct Stats {
        uint64_t delivered;          // handed to a port
        uint64_t channelDeliveries;  // of those, through a transport channel
        uint64_t errorReplies;       // answered by the router with HUX error 6 or 7
        uint64_t dropped;            // freed undelivered (responses nobody takes, refused deliveries)
        uint64_t badFrees;           // frees of pointers the router never handed out (ignored)
        uint64_t oversized;          // messages whose cbData exceeds their buffer (dropped)
    };
    Stats GetStats() const;
    uint32_t RefCount() const { return m_cRef.load(); }

private:
    class CAllocator final : public IMessageMemory {
    public:
        explicit CAllocator(CSimMessageRouter* owner) : m_pOwner(owner) {}
        void Reserved0() override {}
        void* Alloc(uint32_t cb) override { return m_pOwner->AllocMessageMemory(cb); }
        void Free(void* p) override { m_pOwner->FreeMessageMemory(p); }

    private:
        CSimMessageRouter* m_pOwner;
    };
    class CChannel;

    struct Port {
        HuxPortRegistration reg{};
        uint32_t handle = 0;
        HuxReceiveCallback* pCallback = nullptr;  // module ports
        PortHandler handler;                      // local ports
    };

    struct Target {
        HuxReceiveCallback callback{};
        PortHandler handler;
        bool found = false;
    };

    friend class CChannel;
    bool Enqueue(HuxHeader* pMsg, uint16_t route, uint32_t size);
    static void BeginDelivery();
    static void EndDelivery();
    QvResult SendOnRoute(uint16_t route, HuxHeader* pMsg, uint32_t size);
    QvResult LookupChannelRoute(const HuxAddr* pTarget, uint16_t* pRoute);
    void DeleteChannels();
    void DrainPending();
    void Deliver(HuxHeader* pMsg);
    QvResult DeliverOnRoute(uint16_t route, HuxHeader* pMsg, uint32_t size);
    void AnswerError(HuxHeader* pMsg, uint32_t error);
    bool ResolvePort(const HuxHeader* pMsg, uint16_t* pPort, uint32_t* pError) const;
    bool MessageFits(const HuxHeader* pMsg) const;
    void CountDropped();

    mutable std::mutex m_mutex;
    std::atomic<uint32_t> m_cRef{0};
    HuxNetId m_netId;
    std::map<uint16_t, Port> m_ports;
    struct AddressHandler {
        HuxAddr addr;
        PortHandler handler;
    };
    std::vector<AddressHandler> m_addressHandlers;
    std::vector<HuxRouteRegistration> m_routes;
    std::map<uint16_t, CChannel*> m_channels;  // by route id
    std::map<const void*, uint32_t> m_allocations;
    uint16_t m_wNextFree = kFirstFreePort;
    uint16_t m_wNextRoute = 1;
    uint32_t m_dwNextHandle = 1;
    std::atomic<uint64_t> m_nLiveMessages{0};
    Stats m_stats{};
    CAllocator m_allocator{this};
};

}  // namespace sim
