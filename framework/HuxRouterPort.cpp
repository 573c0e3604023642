// Connecting a port to the router: registration, companion route, transport channel.
#include "framework/HuxRouterPort.h"
#include <algorithm>
#include <cstring>
#include "framework/HuxAddress.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

CHuxRouterPort::CHuxRouterPort(uint16_t port, const char* name, uint32_t paramA, uint32_t paramB)
    : CHuxPort(port, name, paramA, paramB)
{
}

CHuxRouterPort::~CHuxRouterPort()
{
    QvRelease(m_pRouter);
}

QvResult CHuxRouterPort::ConnectNamed(IObjectServer* pServer, const char* name, int32_t port, int32_t paramA,
                                      bool noAttach)
{
    if (name) {
        // SetName writes only up to the closing NUL; without the clearing, the tail of a longer
        // old name would stay in the array.
        std::memset(m_szName, 0, sizeof m_szName);
        SetName(name);
    }
    return Connect(pServer, port, paramA, noAttach);
}

// The old registration goes first because Detach unregisters by m_Addr.port, which the next steps
// may overwrite. On success the port holds one router reference; on failure it holds none.
QvResult CHuxRouterPort::Connect(IObjectServer* pServer, int32_t port, int32_t paramA, bool noAttach)
{
    // A registration left behind would keep our callback in the router after we are gone.
    if (m_dwRegistration && m_pRouter) Detach();
    // Callers pass the keep marker as -1 or as the port number 0xFFFF: both keep the port.
    if (uint16_t(port) != uint16_t(kHuxKeep)) m_Addr.port = uint16_t(port);
    if (paramA != kHuxKeep) m_dwParamA = uint32_t(paramA);
    QvRelease(m_pRouter);
    if (!pServer) return qv::E_POINTER;

    IMessageRouter* pRouter = nullptr;
    QvResult hr =
        pServer->GetObjectInterface(m_dwRouterObjectId, qv::IID_IMessageRouter, reinterpret_cast<void**>(&pRouter));
    if (QvFailed(hr) || !pRouter) {
        if (m_dwRegistration) Detach();
        QvRelease(m_pRouter);
        return QvFailed(hr) ? hr : qv::QV_E_NOINTERFACE;
    }
    // Without attaching, the reference just obtained moves into m_pRouter: the port can send, but
    // it has no registration and no callback in the router.
    if (noAttach) {
        m_pRouter = pRouter;
        return hr;
    }
    Attach(pRouter);
    // Attach took its own reference, so the one from the server is given back.
    pRouter->Release();
    if (m_dwRegistration) return hr;
    QvRelease(m_pRouter);
    return qv::QV_E_NOTINIT;
}

QvResult CHuxRouterPort::ConnectNamedTransport(IObjectServer* pServer, const char* name, int32_t port, bool noAttach)
{
    if (name) {
        std::memset(m_szName, 0, sizeof m_szName);
        SetName(name);
    }
    return ConnectTransport(pServer, port, noAttach);
}

QvResult CHuxRouterPort::ConnectTransport(IObjectServer* pServer, int32_t port, bool noAttach)
{
    // Set before Connect, since Attach reads parameter B when it builds the registration.
    m_dwParamB |= kHuxRegBitTransport;
    QvResult hr = Connect(pServer, port, int32_t(kHuxTransportParamA), noAttach);
    if (QvFailed(hr)) return hr;
    if (!m_pRouter) return qv::QV_E_NOTINIT;

    IHuxTransport* pTransport = nullptr;
    if (QvFailed(m_pRouter->QueryInterface(qv::IID_IHuxTransport, reinterpret_cast<void**>(&pTransport))) ||
        !pTransport)
        return qv::QV_E_NOINTERFACE;
    IHuxTransportChannel* pChannel = nullptr;
    // Hands the transport m_Receiver, whose Deliver passes messages to the port; SendMessage tries
    // the channel once m_pChannel is set. If this step fails, the router connection stays until
    // Disconnect.
    hr = pTransport->RegisterChannel(&m_RawPort, &m_Receiver, &pChannel);
    pTransport->Release();
    m_pChannel = QvFailed(hr) ? nullptr : pChannel;
    return hr;
}

QvResult CHuxRouterPort::Disconnect()
{
    // The channel goes before Detach, which releases the router that the transport interface is
    // queried from.
    if (m_pChannel) {
        IHuxTransport* pTransport = nullptr;
        if (m_pRouter &&
            QvSucceeded(m_pRouter->QueryInterface(qv::IID_IHuxTransport, reinterpret_cast<void**>(&pTransport))) &&
            pTransport) {
            pTransport->UnregisterChannel(m_pChannel);
            pTransport->Release();
        }
        m_pChannel = nullptr;
    }
    Detach();
    QvRelease(m_pRouter);
    return 0;
}

uint32_t CHuxRouterPort::Attach(IMessageRouter* pRouter)
{
    // Reference before release: if pRouter is the router already held, releasing first could
    // destroy it.
    if (pRouter) pRouter->AddRef();
    QvRelease(m_pRouter);
    m_pRouter = pRouter;
    if (!m_pRouter) return 0;

    // The number must be settled before the address and the registration are passed on, as both
    // carry it.
    if (m_Addr.port == 0) m_Addr.port = m_pRouter->GetFreePort();
    m_pRouter->SetPortAddress(&m_Addr);

    HuxPortRegistrationBlock block;
    block.reg = MakeHuxPortRegistration(m_Addr.port, m_szName, 1, kHuxRegistrationValue, m_dwParamA,
                                        m_dwParamB | kHuxRegBitRegistered);
    block.pCallback = &m_Callback;
    m_dwRegistration = m_pRouter->RegisterPort(&block);
    if (m_dwRegistration) {
        // Follows the registration because AddCompanionRoute adds nothing while m_dwRegistration
        // is 0. Its result is ignored, so a failed route does not undo the attach.
        if (HuxNetId* pCompanion = GetCompanionNetId()) AddCompanionRoute(pCompanion, nullptr);
        OnAttached();
    }
    return m_dwRegistration;
}

void CHuxRouterPort::Detach()
{
    if (m_dwRegistration && m_pRouter) {
        OnDetaching();
        // The route must go while the registration is still in place: RemoveCompanionRoute returns
        // early once m_dwRegistration is 0.
        if (HuxNetId* pCompanion = GetCompanionNetId()) RemoveCompanionRoute(pCompanion);
        m_pRouter->UnregisterPort(m_Addr.port);
    }
    m_dwRegistration = 0;
    QvRelease(m_pRouter);
}

HuxNetId* CHuxRouterPort::GetCompanionNetId()
{
    return nullptr;
}

void CHuxRouterPort::OnAttached() {}

void CHuxRouterPort::OnDetaching() {}

QvResult CHuxRouterPort::AddCompanionRoute(HuxNetId* pNetId, const char* name)
{
    if (!pNetId) return qv::E_POINTER;
    // The caller's net id is completed in place, even when the port is not registered and no route
    // follows.
    HuxNetIdComplete(*pNetId, m_Addr.netId);
    if (!m_dwRegistration || !m_pRouter) return 0;

    char routeName[kHuxPortNameLength + 4] = {};
    if (name) {
        std::memcpy(routeName, name, std::min(std::strlen(name), sizeof routeName - 1));
    } else {
        size_t n = std::min(std::strlen(m_szName), size_t(kHuxRouteNamePrefix));
        std::memcpy(routeName, m_szName, n);
        // A 30-character port name gives 26 characters plus the suffix, 29 in all. The suffix is
        // copied without its NUL; the zeroed buffer ends the text.
        std::memcpy(routeName + n, "_TP", 3);
    }
    HuxRouteRegistration route = MakeHuxRouteRegistration(m_Addr.port, *pNetId, routeName, 0, 0, kHuxRegistrationValue,
                                                          kHuxRouteParamA, kHuxRouteParamB);
    return m_pRouter->AddRoute(&route);
}

QvResult CHuxRouterPort::RemoveCompanionRoute(const HuxNetId* pNetId)
{
    if (!pNetId || !m_dwRegistration || !m_pRouter) return 0;
    return m_pRouter->RemoveRoute(pNetId);
}
