// Construction, destruction, reference counting, identity and interface lookup of the component.
#include "component/QvPnComponent.h"
#include <atomic>
#include <cstddef>
#include <new>
#include "component/PnAlignedAlloc.h"
#include "component/PnStationServer.h"
#include "framework/ObjectName.h"
#include "net/PnAdapterPort.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace {

// The hooks' three interfaces follow the base object and the nine interfaces before them.
constexpr size_t kHookInterfacesAt = sizeof(CZemServerComponent) + 9 * sizeof(void*);
// Kept to the alignment every new gives, so a base list that moves the interfaces costs only the line.
constexpr size_t kComponentLineOffset =
    (kPnLineAlign - kHookInterfacesAt % kPnLineAlign) % kPnLineAlign & ~(alignof(std::max_align_t) - 1);
// The offset is rounded down to max_align_t, so a class needing more could start misaligned. With
// a 64-byte line and 16-byte alignment, hooks at 208 give 48, and 48 + 208 = 256 starts a line;
// hooks at 200 give 56, rounded to 48, and start 8 bytes before one.
static_assert(alignof(CQvPnComponent) <= alignof(std::max_align_t), "operator new places the component off a line");

}  // namespace

// GetRole is pure, so cb is the size of a derived class; the offset holds only while this class
// lies at the start of the derived object.
void* CQvPnComponent::operator new(std::size_t cb)
{
    if (void* p = PnAllocAtLineOffset(cb, kComponentLineOffset, __builtin_return_address(0), 0)) return p;
    throw std::bad_alloc();
}

void* CQvPnComponent::operator new(std::size_t cb, const std::nothrow_t&) noexcept
{
    return PnAllocAtLineOffset(cb, kComponentLineOffset, __builtin_return_address(0), 0);
}

// Takes back blocks from both forms of new; the global delete must not get them.
void CQvPnComponent::operator delete(void* p) noexcept
{
    PnFreeAligned(p, nullptr, 0);
}

CQvPnComponent::CQvPnComponent()
{
    m_pszName = new (std::nothrow) char[1];
    if (m_pszName) m_pszName[0] = 0;
    // FetchHostRef asks the object server by these ids, so they must be set before the first
    // fetch. The registry and the mode query are two interfaces of one host object.
    m_RealTimeSystem.dwObjectId = qv::OID_RealTimeSystem;
    m_IoDeviceRegistry.dwObjectId = qv::OID_IoSystem;
    m_ModeQuery.dwObjectId = qv::OID_IoSystem;
    m_Stack.SetOwner(this);
}

// The derived role part is already gone, so virtual calls from here reach this class's versions.
// m_Stack itself is destroyed only after this body, which is why its owner is cleared by hand.
CQvPnComponent::~CQvPnComponent()
{
    // Buffers the stations took from the stack's allocator go back through the router while it is
    // still held; a component destroyed before reaching Init leaves the router too.
    if (m_ppStations) m_Stack.Release();
    Disconnect();
    m_Stack.SetOwner(nullptr);
    DeleteStations();
    DeleteAdapterPorts();
    delete m_pParameterFile;
    delete[] m_pDeviceContext;
    delete[] m_pInitImage;
    delete[] m_pRoleRecord;
    QvRelease(m_pLinkedCallback);
    m_LinkedObject.Release();
    // Interfaces obtained by query are released before the object they came from, here and for
    // m_pLinkedIoArea.
    QvRelease(m_pGatedIoCallback);
    QvRelease(m_pCycleGate);
    m_GatedIoObject.Release();
    QvRelease(m_pLinkedIoArea);
    // Walks all 64 slots, whatever m_nIoObjectCount says.
    for (auto& ref : m_aIoObjects) ref.Release();
    m_CycleTask.Release();
    m_IoCycleTask.Release();
    m_LinkedIoObject.Release();
    m_ProcessImage.Release();
    m_RealTimeSystem.Release();
    m_IoDeviceRegistry.Release();
    m_ModeQuery.Release();
    m_SyncClock.Release();
    m_LedArea.Release();
    m_HardwareIdArea.Release();
    m_DeviceImageArea.Release();
    m_MiiArea.Release();
    m_TimerArea.Release();
    m_LinkedService.Release();
    m_TerminalFrameService.Release();
    m_TerminalNameService.Release();
    m_InfoObject.Release();
    QvRelease(m_pObjectServer);
    delete[] m_pszName;
}

CPnPort* CQvPnComponent::GetAdapterPort(uint32_t port)
{
    // The stack asks without the count: the count bounds the table.
    CPnAdapterPort* adapterPort = port < m_nAdapterPortCount ? m_apAdapterPorts[port] : nullptr;
    // A slot below the count can still be null, so it is tested before Port() is called.
    return adapterPort ? &adapterPort->Port() : nullptr;
}

uint32_t CQvPnComponent::AddRef()
{
    return std::atomic_ref<uint32_t>(m_nRefCount).fetch_add(1) + 1;
}

// The count starts at 0, so a creator must AddRef first: a Release at 0 wraps and deletes nothing.
// Going from 1, n is 0 and the object is destroyed; only the local n may be used afterwards.
uint32_t CQvPnComponent::Release()
{
    uint32_t n = std::atomic_ref<uint32_t>(m_nRefCount).fetch_sub(1) - 1;
    if (n == 0) DeleteThis();
    return n;
}

QvResult CQvPnComponent::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    // The object has many interface bases, so shared identities go through one fixed base and give
    // the same pointer each time.
    if (iid == qv::IID_IObjectBase || iid == qv::IID_IClassIdProvider || iid == qv::IID_IComponentObject)
        *ppv = static_cast<IComponentObject*>(this);
    else if (iid == qv::IID_ICycleCallback)
        *ppv = static_cast<ICycleCallback*>(this);
    else if (iid == qv::IID_IIoCycleCallback)
        *ppv = static_cast<IIoCycleCallback*>(this);
    else if (iid == qv::IID_IPnStationAccess)
        *ppv = static_cast<IPnStationAccess*>(this);
    else if (iid == qv::IID_IIoDeviceInfo)
        *ppv = static_cast<IIoDeviceInfo*>(this);
    else if (iid == qv::IID_IPnLinkedObjectHost)
        *ppv = static_cast<IPnLinkedObjectHost*>(this);
    else if (iid == qv::IID_IIdEnumerator)
        *ppv = static_cast<IIdEnumerator*>(this);
    else if (iid == qv::IID_IPnTypeIdProvider)
        *ppv = static_cast<IPnTypeIdProvider*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    // Reached only on a match; the caller owns this reference.
    AddRef();
    return 0;
}

QvResult CQvPnComponent::GetObjectId(uint32_t* pObjectId)
{
    // A null pointer is accepted and still answers success.
    if (pObjectId) *pObjectId = m_dwObjectId;
    return 0;
}

QvResult CQvPnComponent::GetObjectName(char* pBuffer, uint32_t cbBuffer)
{
    CopyObjectName(m_pszName ? m_pszName : "", pBuffer, cbBuffer);
    return 0;
}

QvResult CQvPnComponent::SetObjectId(uint32_t objectId)
{
    m_dwObjectId = objectId;
    return 0;
}

QvResult CQvPnComponent::SetObjectName(const char* pName)
{
    // The destructor frees the name with delete[], so any replacement must come from new[].
    return ReplaceObjectName(m_pszName, pName);
}

QvResult CQvPnComponent::GetObjectState(int32_t* pState)
{
    if (pState) *pState = m_nObjectState;
    return 0;
}

QvResult CQvPnComponent::GetSecondaryId(uint32_t* pId)
{
    if (pId) *pId = m_dwSecondaryId;
    return 0;
}

QvResult CQvPnComponent::SetSecondaryId(uint32_t id)
{
    m_dwSecondaryId = id;
    return 0;
}
