// Port table, routing and delivery of the simulated message router.
#include "sim/MessageRouter.h"
#include <cstring>
#include <deque>
#include "platform/InterfaceIds.h"
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"

namespace sim {

namespace {

bool NetIdEqual(const HuxNetId& a, const HuxNetId& b)
{
    return std::memcmp(a.b, b.b, sizeof a.b) == 0;
}

// ResolvePort takes this net id as local whatever m_netId is, unless a route claims it first.
constexpr HuxNetId kLoopbackNetId = {{127, 0, 0, 1, 1, 1}};

// Messages routed while a delivery runs on this thread wait here until it returns, so a port that
// answers inside its receive call is not re-entered and the stack stays flat. The outermost
// RouteMessage drains the queue: an answer still arrives before the send that caused it returns.
struct PendingDelivery {
    // The queue belongs to the thread, not to a router, so one router's drain may deliver
    // another's messages.
    CSimMessageRouter* router;
    HuxHeader* msg;
    uint16_t route;  // 0: the router's own routing; else a transport route
    uint32_t size;
};
thread_local std::deque<PendingDelivery> t_pending;
thread_local int t_depth = 0;

}  // namespace

bool CSimMessageRouter::Enqueue(HuxHeader* pMsg, uint16_t route, uint32_t size)
{
    if (t_depth == 0) return false;
    t_pending.push_back({this, pMsg, route, size});
    return true;
}

// Needs a matching EndDelivery: if the depth stayed above 0, later messages on this thread would
// be queued with nothing left to drain them.
void CSimMessageRouter::BeginDelivery()
{
    ++t_depth;
}

void CSimMessageRouter::EndDelivery()
{
    --t_depth;
}

// Works first in, first out: if the queue holds M2 and M3 and the receiver of M2 sends M4, the
// order is M2, M3, M4. The raised depth makes such sends join the queue, so the loop picks them up
// instead of nesting.
void CSimMessageRouter::DrainPending()
{
    ++t_depth;
    while (!t_pending.empty()) {
        // Taken out before delivery, so the destructor's sweep of the queue cannot free a message
        // that is already being delivered.
        PendingDelivery next = t_pending.front();
        t_pending.pop_front();
        if (next.route)
            next.router->DeliverOnRoute(next.route, next.msg, next.size);
        else
            next.router->Deliver(next.msg);
    }
    --t_depth;
}

CSimMessageRouter::CSimMessageRouter(const HuxNetId& localNetId) : m_netId(localNetId) {}

CSimMessageRouter::~CSimMessageRouter()
{
    // Free what is still queued for this router on this thread; the rest belongs to whoever holds it.
    for (auto it = t_pending.begin(); it != t_pending.end();) {
        if (it->router == this) {
            FreeMessageMemory(it->msg);
            it = t_pending.erase(it);
        } else {
            ++it;
        }
    }
    DeleteChannels();
}

uint32_t CSimMessageRouter::AddRef()
{
    return ++m_cRef;
}

// Reaching 0 deletes nothing; the router's lifetime is not tied to this count.
uint32_t CSimMessageRouter::Release()
{
    return --m_cRef;
}

QvResult CSimMessageRouter::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    // The base interface is answered through IMessageRouter, so both ids give the same address.
    if (iid == qv::IID_IMessageRouter || iid == qv::IID_IObjectBase)
        *ppv = static_cast<IMessageRouter*>(this);
    else if (iid == qv::IID_IRouterMemory5)
        *ppv = static_cast<IRouterMemory5*>(this);
    else if (iid == qv::IID_IRouterMemory4)
        *ppv = static_cast<IRouterMemory4*>(this);
    else if (iid == qv::IID_IRouterMemory3)
        *ppv = static_cast<IRouterMemory3*>(this);
    else if (iid == qv::IID_IHuxTransport)
        *ppv = static_cast<IHuxTransport*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    AddRef();
    return 0;
}

QvResult CSimMessageRouter::Reserved3()
{
    return qv::E_NOTIMPL;
}
QvResult CSimMessageRouter::Reserved4()
{
    return qv::E_NOTIMPL;
}
QvResult CSimMessageRouter::Reserved11()
{
    return qv::E_NOTIMPL;
}
QvResult CSimMessageRouter::Reserved17()
{
    return qv::E_NOTIMPL;
}
uintptr_t CSimMessageRouter::Operation10(uintptr_t, uintptr_t)
{
    return 0;
}
uintptr_t CSimMessageRouter::Operation15(uintptr_t, uintptr_t)
{
    return 0;
}
uintptr_t CSimMessageRouter::Operation18(uintptr_t, uintptr_t)
{
    return 0;
}

IMessageMemory* CSimMessageRouter::GetAllocator()
{
    return &m_allocator;
}

// --- Ports and routes ---

uint32_t CSimMessageRouter::RegisterPort(const HuxPortRegistrationBlock* pBlock)
{
    if (!pBlock || pBlock->reg.kind != 1 || pBlock->reg.port == 0 || !pBlock->pCallback) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked before operator[] below, which would hand back the existing entry and let it be
    // overwritten.
    if (m_ports.count(pBlock->reg.port)) return 0;
    Port& port = m_ports[pBlock->reg.port];
    port.reg = pBlock->reg;
    // The caller's name may fill the whole array, so a terminator is forced.
    port.reg.name[sizeof port.reg.name - 1] = 0;
    port.handle = m_dwNextHandle++;
    // Kept as a pointer and read at each delivery, so the callback record must live as long as the
    // registration.
    port.pCallback = pBlock->pCallback;
    return port.handle;
}

QvResult CSimMessageRouter::UnregisterPort(uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ports.erase(port) ? 0 : qv::QV_E_NOTFOUND;
}

bool CSimMessageRouter::RegisterLocalPort(uint16_t port, PortHandler handler, const std::string& name)
{
    if (port == 0 || !handler) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ports.count(port)) return false;
    Port& p = m_ports[port];
    p.reg.kind = 1;
    p.reg.port = port;
    p.reg.fixed80 = 80;
    for (size_t i = 0; i < name.size() && i < sizeof p.reg.name - 1; ++i) p.reg.name[i] = name[i];
    p.handle = m_dwNextHandle++;
    p.handler = std::move(handler);
    return true;
}

void CSimMessageRouter::UnregisterLocalPort(uint16_t port)
{
    UnregisterPort(port);
}

bool CSimMessageRouter::RegisterLocalAddress(const HuxAddr& addr, PortHandler handler)
{
    if (!handler) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // One handler per address: Deliver walks the whole list and relies on finding one match at
    // most.
    for (const auto& a : m_addressHandlers)
        if (a.addr.port == addr.port && NetIdEqual(a.addr.netId, addr.netId)) return false;
    m_addressHandlers.push_back({addr, std::move(handler)});
    return true;
}

void CSimMessageRouter::UnregisterLocalAddress(const HuxAddr& addr)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_addressHandlers.begin(); it != m_addressHandlers.end(); ++it)
        if (it->addr.port == addr.port && NetIdEqual(it->addr.netId, addr.netId)) {
            m_addressHandlers.erase(it);
            return;
        }
}

uint16_t CSimMessageRouter::GetFreePort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (uint32_t tries = 0; tries < 0x8000; ++tries) {
        // The cursor moves on even when the port is free, so calls in a row give different ports
        // although none is registered yet. After 0xFFFF it goes back to kFirstFreePort; a result
        // of 0 means that no try found a free one.
        uint16_t port = m_wNextFree;
        m_wNextFree = m_wNextFree == 0xFFFF ? kFirstFreePort : uint16_t(m_wNextFree + 1);
        if (!m_ports.count(port)) return port;
    }
    return 0;
}

QvResult CSimMessageRouter::SetPortAddress(HuxAddr* pAddr)
{
    if (!pAddr) return qv::E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    pAddr->netId = m_netId;
    return 0;
}

QvResult CSimMessageRouter::AddRoute(const HuxRouteRegistration* pRoute)
{
    if (!pRoute || pRoute->reg.kind != 0) return qv::QV_E_INVALIDPARM;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& route : m_routes) {
        // The first route for a net id stays; replacing it takes a RemoveRoute first.
        if (NetIdEqual(route.targetNetId, pRoute->targetNetId)) return qv::ZemToResult(qv::ZEMERR_EXISTS);
    }
    m_routes.push_back(*pRoute);
    m_routes.back().reg.name[sizeof pRoute->reg.name - 1] = 0;
    return 0;
}

QvResult CSimMessageRouter::RemoveRoute(const HuxNetId* pNetId)
{
    if (!pNetId) return qv::E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_routes.begin(); it != m_routes.end(); ++it) {
        if (NetIdEqual(it->targetNetId, *pNetId)) {
            m_routes.erase(it);
            return 0;
        }
    }
    return qv::QV_E_NOTFOUND;
}

HuxNetId CSimMessageRouter::LocalNetId() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_netId;
}

void CSimMessageRouter::SetLocalNetId(const HuxNetId& netId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_netId = netId;
}

HuxAddr CSimMessageRouter::LocalAddr(uint16_t port) const
{
    return HuxAddr{LocalNetId(), port};
}

std::optional<CSimMessageRouter::PortInfo> CSimMessageRouter::GetPortInfo(uint16_t port) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ports.find(port);
    if (it == m_ports.end()) return std::nullopt;
    // The last value is true for a port served by a local handler and false for one with a
    // callback.
    return PortInfo{it->second.reg, it->second.handle, bool(it->second.handler)};
}

size_t CSimMessageRouter::PortCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ports.size();
}

std::optional<HuxRouteRegistration> CSimMessageRouter::GetRoute(const HuxNetId& netId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& route : m_routes) {
        if (NetIdEqual(route.targetNetId, netId)) return route;
    }
    return std::nullopt;
}

size_t CSimMessageRouter::RouteCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_routes.size();
}

CSimMessageRouter::Stats CSimMessageRouter::GetStats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

// --- Routing ---

bool CSimMessageRouter::ResolvePort(const HuxHeader* pMsg, uint16_t* pPort, uint32_t* pError) const
{
    // A companion route takes every message for its net id, whatever the target port.
    for (auto& route : m_routes) {
        // Takes no lock of its own: Deliver holds m_mutex around the call, and a std::mutex must
        // not be locked twice by one thread.
        if (NetIdEqual(route.targetNetId, pMsg->targetNetId)) {
            *pPort = route.reg.port;
            // There is no fallback: if the route's port is not registered, the message fails even
            // when its net id is the router's own.
            if (m_ports.count(*pPort)) return true;
            *pError = qv::HUXERR_PORTNOTFOUND;
            return false;
        }
    }
    if (!NetIdEqual(pMsg->targetNetId, m_netId) && !NetIdEqual(pMsg->targetNetId, kLoopbackNetId)) {
        *pError = qv::HUXERR_NETIDNOTFOUND;
        return false;
    }
    *pPort = pMsg->targetPort;
    if (m_ports.count(*pPort)) return true;
    *pError = qv::HUXERR_PORTNOTFOUND;
    return false;
}

QvResult CSimMessageRouter::RouteMessage(HuxHeader* pMsg)
{
    if (!pMsg) return qv::E_POINTER;
    // Inside a delivery the message is only queued, so 0 then means accepted, not delivered.
    // Delivery failures show up as error answers or in the counters, not in the result.
    if (Enqueue(pMsg, 0, 0)) return 0;
    BeginDelivery();
    Deliver(pMsg);
    EndDelivery();
    // Nested calls returned at Enqueue, so only the outermost one drains.
    DrainPending();
    return 0;
}

void CSimMessageRouter::Deliver(HuxHeader* pMsg)
{
    // Compares cbData with the size recorded at allocation: a block with room for 10 data bytes
    // whose cbData says 20 is turned away.
    if (!MessageFits(pMsg)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.oversized;
        ++m_stats.dropped;
        return;  // not ours or not sound: never touch its data, never free it twice
    }

    // Copied under the lock and called after it is released, because the receiver may send,
    // register or unregister, and these lock m_mutex too.
    HuxReceiveCallback callback{};
    PortHandler handler;
    uint32_t error = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        uint16_t port = 0;
        for (const auto& a : m_addressHandlers)
            if (a.addr.port == pMsg->targetPort && NetIdEqual(a.addr.netId, pMsg->targetNetId)) handler = a.handler;
        // An address handler wins over routes and ports; ResolvePort is then not even asked.
        if (handler) {
            ++m_stats.delivered;
        } else if (ResolvePort(pMsg, &port, &error)) {
            Port& p = m_ports[port];
            if (p.pCallback) callback = *p.pCallback;
            handler = p.handler;
            ++m_stats.delivered;
        }
    }
    if (error) {
        AnswerError(pMsg, error);
        return;
    }
    if (handler) {
        // The handler just borrows the message and must copy what it wants to keep after
        // returning.
        handler(pMsg);
        FreeMessageMemory(pMsg);
        return;
    }
    // A callback that returns 0 has taken over the message and must see to its release. Any other
    // result, or no receive function, leaves it to be freed here, counted as dropped on top of
    // delivered.
    if (!callback.pfnReceive || callback.pfnReceive(callback.pObject, pMsg) != 0) {
        CountDropped();
        FreeMessageMemory(pMsg);
    }
}

void CSimMessageRouter::AnswerError(HuxHeader* pMsg, uint32_t error)
{
    // Responses are never answered: two routers would bounce them forever.
    if (pMsg->stateFlags & HUX_STATE_RESPONSE) {
        CountDropped();
        FreeMessageMemory(pMsg);
        return;
    }
    // The same block becomes the answer, so an error reply needs no allocation. The target is
    // saved before the source overwrites it.
    HuxNetId netId = pMsg->targetNetId;
    uint16_t port = pMsg->targetPort;
    pMsg->targetNetId = pMsg->sourceNetId;
    pMsg->targetPort = pMsg->sourcePort;
    pMsg->sourceNetId = netId;
    pMsg->sourcePort = port;
    pMsg->stateFlags |= HUX_STATE_RESPONSE;
    pMsg->errorCode = error;
    // The block keeps its recorded size, so the emptied message still passes MessageFits.
    pMsg->cbData = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.errorReplies;
    }
    // The drain now running, or the one RouteMessage starts after this delivery, picks it up. If
    // the requester cannot be reached either, the answer is itself a response and is dropped.
    t_pending.push_back({this, pMsg, 0, 0});
}

void CSimMessageRouter::CountDropped()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stats.dropped;
}

// The data is copied, so the caller's buffer is free again on return. A size that would overflow
// with the header added fails in AllocMessage and gives the out-of-memory result.
QvResult CSimMessageRouter::Send(const HuxAddr& target, const HuxAddr& source, uint16_t command, uint16_t stateFlags,
                                 uint32_t invokeId, const void* data, uint32_t cbData, uint32_t error)
{
    HuxHeader* pMsg = AllocMessage(cbData);
    if (!pMsg) return qv::QV_E_NOMEMORY;
    pMsg->targetNetId = target.netId;
    pMsg->targetPort = target.port;
    pMsg->sourceNetId = source.netId;
    pMsg->sourcePort = source.port;
    pMsg->cmdId = command;
    pMsg->stateFlags = stateFlags;
    pMsg->errorCode = error;
    pMsg->invokeId = invokeId;
    if (cbData && data) std::memcpy(pMsg + 1, data, cbData);
    return RouteMessage(pMsg);
}

}  // namespace sim
