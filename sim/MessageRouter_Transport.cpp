// Transport channels of the simulated router: a port registers a channel, and messages sent on a
// looked-up route reach the target port's receiver with the size the sender gave.
#include <cstring>
#include "platform/ResultCodes.h"
#include "sim/MessageRouter.h"

namespace sim {

// One registered channel. Send and LookupRoute go on to the router, which holds the channel table
// and its lock; the numbered operations only add to a counter and fail. The router creates and
// deletes channels, so a pointer from RegisterChannel is dead once the channel is unregistered.
class CSimMessageRouter::CChannel final : public IHuxTransportChannel {
public:
    CChannel(CSimMessageRouter* router, uint16_t route, IHuxRawPort* port, IHuxReceiver* receiver)
        : m_pRouter(router), m_wRoute(route), m_pPort(port), m_pReceiver(receiver)
    {
    }

    void Tick(uint64_t systemTime) override { m_qwLastTick = systemTime; }
    QvResult Operation1(uintptr_t, uint16_t) override { return Unsupported(); }
    QvResult Operation2(uintptr_t, uintptr_t) override { return Unsupported(); }
    QvResult Operation3(uintptr_t, uintptr_t) override { return Unsupported(); }
    QvResult Operation4(uintptr_t, uintptr_t) override { return Unsupported(); }
    QvResult Operation5(uintptr_t, uintptr_t, uint16_t) override { return Unsupported(); }
    QvResult Operation6(uintptr_t, uintptr_t) override { return Unsupported(); }
    QvResult Send(uint16_t route, HuxHeader* pMsg, uint32_t size) override
    {
        return m_pRouter->SendOnRoute(route, pMsg, size);
    }
    QvResult Operation8(uintptr_t, uintptr_t) override { return Unsupported(); }
    QvResult Operation9(uintptr_t, uintptr_t) override { return Unsupported(); }
    QvResult Operation10(uintptr_t, uint16_t* pResult) override
    {
        // A caller that ignores the return code then reads 0 instead of an unset value.
        if (pResult) *pResult = 0;
        return Unsupported();
    }
    QvResult LookupRoute(const HuxAddr* pTarget, uint16_t, uint16_t* pRoute) override
    {
        return m_pRouter->LookupChannelRoute(pTarget, pRoute);
    }
    QvResult Operation12(uintptr_t, uintptr_t) override { return Unsupported(); }
    QvResult Operation13(uintptr_t, uintptr_t) override { return Unsupported(); }

    uint16_t Route() const { return m_wRoute; }
    IHuxRawPort* Port() const { return m_pPort; }
    IHuxReceiver* Receiver() const { return m_pReceiver; }
    uint64_t LastTick() const { return m_qwLastTick; }
    uint32_t UnsupportedCalls() const { return m_nUnsupported; }

private:
    // The sim has no use for the channel's further operations; it counts them so tests can see them.
    QvResult Unsupported()
    {
        ++m_nUnsupported;
        return qv::ZemToResult(qv::ZEMERR_UNKNOWNCODE);
    }

    CSimMessageRouter* m_pRouter;
    uint16_t m_wRoute;
    // Plain pointers with no reference taken: port and receiver have to outlive the registration,
    // since lookups call the port and deliveries call the receiver.
    IHuxRawPort* m_pPort;
    IHuxReceiver* m_pReceiver;
    // Stays 0 until the first Tick, so LastChannelTick gives 0 for a channel not yet ticked and
    // nullopt where no channel matches.
    uint64_t m_qwLastTick = 0;
    uint32_t m_nUnsupported = 0;
};

QvResult CSimMessageRouter::RegisterChannel(IHuxRawPort* pPort, IHuxReceiver* pReceiver,
                                            IHuxTransportChannel** ppChannel)
{
    if (!pPort || !pReceiver || !ppChannel) return qv::E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    uint16_t route = m_wNextRoute++;
    // Route ids skip 0 when they wrap: after 65535 the next one is 1.
    if (m_wNextRoute == 0) m_wNextRoute = 1;
    auto* channel = new CChannel(this, route, pPort, pReceiver);
    m_channels[route] = channel;
    *ppChannel = channel;
    return 0;
}

QvResult CSimMessageRouter::UnregisterChannel(IHuxTransportChannel* pChannel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
        // Only the address is compared, so an unknown or null pointer is not followed and ends in
        // QV_E_NOTFOUND.
        if (it->second == pChannel) {
            delete it->second;
            m_channels.erase(it);
            return 0;
        }
    }
    return qv::QV_E_NOTFOUND;
}

// Removes channels whose owners did not unregister them; pointers those owners still hold are
// invalid afterwards.
void CSimMessageRouter::DeleteChannels()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_channels) delete entry.second;
    m_channels.clear();
}

size_t CSimMessageRouter::ChannelCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channels.size();
}

// Asks each port for its present address, so one changed after registration still matches. Net id
// and port must both agree. GetAddress runs under m_mutex, which is not recursive, so a port must
// not call a locking router method from it.
std::optional<uint64_t> CSimMessageRouter::LastChannelTick(const HuxAddr& owner) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_channels) {
        HuxAddr addr{};
        entry.second->Port()->GetAddress(&addr);
        if (std::memcmp(&addr, &owner, sizeof addr) == 0) return entry.second->LastTick();
    }
    return std::nullopt;
}

QvResult CSimMessageRouter::LookupChannelRoute(const HuxAddr* pTarget, uint16_t* pRoute)
{
    if (!pTarget || !pRoute) return qv::E_POINTER;
    // ResolvePort works on a message, so a zeroed header with only the target filled in serves as
    // one. Its error code is dropped; the caller just gets QV_E_NOTFOUND.
    HuxHeader probe{};
    probe.targetNetId = pTarget->netId;
    probe.targetPort = pTarget->port;
    std::lock_guard<std::mutex> lock(m_mutex);
    uint16_t port = 0;
    uint32_t error = 0;
    if (!ResolvePort(&probe, &port, &error)) return qv::QV_E_NOTFOUND;
    for (auto& entry : m_channels) {
        HuxAddr addr{};
        entry.second->Port()->GetAddress(&addr);
        if (addr.port == port) {
            *pRoute = entry.first;
            return 0;
        }
    }
    return qv::QV_E_NOTFOUND;
}

QvResult CSimMessageRouter::SendOnRoute(uint16_t route, HuxHeader* pMsg, uint32_t size)
{
    if (!pMsg) return qv::E_POINTER;
    // Once Enqueue takes the message, the sender gets 0 and does not learn the receiver's answer.
    // Otherwise delivery happens within this call, and hr is this message's own result, whatever
    // DrainPending does afterwards.
    if (Enqueue(pMsg, route, size)) return 0;
    BeginDelivery();
    QvResult hr = DeliverOnRoute(route, pMsg, size);
    EndDelivery();
    DrainPending();
    return hr;
}

// Finds the receiver under the lock but calls it without, because a receiver may send an answer
// through a channel, and that path locks m_mutex again.
QvResult CSimMessageRouter::DeliverOnRoute(uint16_t route, HuxHeader* pMsg, uint32_t size)
{
    IHuxReceiver* receiver = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_channels.find(route);
        if (it != m_channels.end()) receiver = it->second->Receiver();
    }
    QvResult hr = receiver ? receiver->Deliver(pMsg, size) : qv::QV_E_NOTFOUND;
    // Any nonzero result counts as a refusal, an unknown route included. On 0 the message belongs
    // to the receiver and is not touched here again.
    if (hr != 0) {
        // The receiver refused: the message stayed with the transport, which discards it.
        CountDropped();
        FreeMessageMemory(pMsg);
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.delivered;
        ++m_stats.channelDeliveries;
    }
    return hr;
}

}  // namespace sim
