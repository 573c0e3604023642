// The adapter port as a component object: identity, interfaces, and its binding to the adapter
// (interfaces, multicast filters, receiver) during the component's object-state transitions.
#include "net/PnAdapterPort.h"
#include "component/PnStack.h"
#include "framework/ObjectName.h"
#include "platform/InterfaceIds.h"
#include "platform/ObjectServer.h"
#include "platform/ResultCodes.h"

// Ties one port of the stack to one Ethernet adapter. BindAdapter fetches the adapter by object id
// and queries its send interfaces; the filter, receiver and poll methods then work through
// m_pAdapter and answer E_POINTER while it is null. In the other direction the port reaches the
// adapter through CPortHost, whose methods forward to this object or straight to the adapter.
// Binding has to come before filters and AttachReceiver, and DetachReceiver before ReleaseAdapter,
// because once the reference is gone there is no adapter left to detach from.
const uint8_t kPnMacLldp[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
const uint8_t kPnMacMrpTest[6] = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x01};
const uint8_t kPnMacMrpControl[6] = {0x01, 0x15, 0x4E, 0x00, 0x00, 0x02};
const uint8_t kPnMacDcpIdentify[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
const uint8_t kPnMacDcpHello[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x01};

namespace {
constexpr uint8_t kRtClassSet1[3][6] = {
    {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x20}, {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x40}, {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x80}};
constexpr uint8_t kRtClassSet2[4][6] = {{0x01, 0x0E, 0xCF, 0x00, 0x04, 0x21},
                                        {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x41},
                                        {0x01, 0x0E, 0xCF, 0x00, 0x04, 0x81},
                                        {0x01, 0x0E, 0xCF, 0x00, 0x01, 0x01}};
constexpr uint16_t kMcKeepRtClass = 0x1;
constexpr uint16_t kMcReceiveRtClass = 0x2;
constexpr uint16_t kMcDcpIdentify = 0x4;
constexpr uint16_t kMcDcpHello = 0x8;

// Whatever *pp holds is released first, so it must be null or an owned reference, never
// uninitialised. A refused query is not reported; users of the pointer have to test it for null.
template <class T>
void QueryInto(IQvUnknown* from, const QvGuid& iid, T** pp)
{
    QvRelease(*pp);
    void* p = nullptr;
    // The cast from void* adjusts nothing, so T must be exactly the interface that iid names.
    if (from->QueryInterface(iid, &p) == 0) *pp = static_cast<T*>(p);
}
}  // namespace

CPnAdapterPort::CPnAdapterPort(CPnAdapterPortOwner* pOwner, uint16_t index) : m_Port(index), m_pOwner(pOwner)
{
    // m_PortHost is declared before m_Port and so outlives it, which keeps this pointer valid for
    // the port's whole life.
    m_Port.SetOwner(&m_PortHost);
    m_Port.m_pStack = pOwner ? pOwner->GetPortStack() : nullptr;
    m_Port.BuildPortTexts();
}

CPnAdapterPort::~CPnAdapterPort()
{
    // Detaching needs the adapter reference, so it comes before ReleaseAdapter; otherwise the
    // adapter could go on calling a receiver that no longer exists.
    if (m_pAdapter) m_pAdapter->DetachReceiver(this);
    ReleaseAdapter();
    delete[] m_pszName;
}

// --- IQvUnknown ---

uint32_t CPnAdapterPort::AddRef()
{
    return __atomic_add_fetch(&m_nRefCount, 1, __ATOMIC_SEQ_CST);
}

// Reaching 0 destroys nothing. The count starts at 0 and covers only references taken through
// AddRef and QueryInterface, not the owner's hold on the object.
uint32_t CPnAdapterPort::Release()
{
    return __atomic_sub_fetch(&m_nRefCount, 1, __ATOMIC_SEQ_CST);
}

QvResult CPnAdapterPort::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    // The two interfaces are separate base subobjects with different addresses, so each branch
    // casts to its own base before the pointer becomes void*. Returning plain this for both would
    // give receiver callers the wrong vtable.
    if (iid == qv::IID_IObjectBase || iid == qv::IID_IClassIdProvider || iid == qv::IID_IComponentObject)
        *ppv = static_cast<IPnAdapterPort*>(this);
    else if (iid == qv::IID_IEthernetReceiver)
        *ppv = static_cast<IEthernetReceiver*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    AddRef();
    return 0;
}

// --- identity ---

QvResult CPnAdapterPort::GetClassId(QvGuid* pClassId)
{
    if (!pClassId) return qv::E_POINTER;
    *pClassId = qv::CLSID_PnAdapterPort;
    return 0;
}

QvResult CPnAdapterPort::ClassId(QvGuid* pClassId)
{
    return GetClassId(pClassId);
}

QvResult CPnAdapterPort::GetObjectId(uint32_t* pObjectId)
{
    if (!pObjectId) return qv::E_POINTER;
    *pObjectId = m_dwObjectId;
    return 0;
}

QvResult CPnAdapterPort::SetObjectId(uint32_t objectId)
{
    m_dwObjectId = objectId;
    return 0;
}

QvResult CPnAdapterPort::GetObjectName(char* pBuffer, uint32_t cbBuffer)
{
    // An object without a name yields an empty string, since ObjectName() replaces a null
    // m_pszName.
    CopyObjectName(ObjectName(), pBuffer, cbBuffer);
    return 0;
}

QvResult CPnAdapterPort::SetObjectName(const char* pName)
{
    return ReplaceObjectName(m_pszName, pName);
}

// Records the state and nothing else: server and init parameters are ignored, and binding, filters
// and receiver are handled by their own calls.
QvResult CPnAdapterPort::SetObjectState(int32_t state, IObjectServer*, const void*)
{
    m_nObjectState = state;
    return 0;
}

QvResult CPnAdapterPort::GetObjectState(int32_t* pState)
{
    if (!pState) return qv::E_POINTER;
    *pState = m_nObjectState;
    return 0;
}

QvResult CPnAdapterPort::GetParameter(uint32_t, uint32_t*, void**, uint32_t)
{
    return qv::QV_E_INVALIDOFFSET;
}

QvResult CPnAdapterPort::SetParameter(uint32_t, uint32_t, const void*, uint32_t)
{
    return qv::QV_E_INVALIDOFFSET;
}

QvResult CPnAdapterPort::GetSecondaryId(uint32_t* pId)
{
    if (!pId) return qv::E_POINTER;
    *pId = m_dwSecondaryId;
    return 0;
}

QvResult CPnAdapterPort::SetSecondaryId(uint32_t id)
{
    m_dwSecondaryId = id;
    return 0;
}

// --- binding ---

QvResult CPnAdapterPort::BindAdapter(IObjectServer* pServer, uint32_t adapterObjectId)
{
    // Dropping the old binding first means a rebind leaks no reference, and a failure further down
    // leaves the port unbound instead of still on the previous adapter.
    ReleaseAdapter();
    if (!pServer) return qv::E_POINTER;
    void* p = nullptr;
    QvResult r = pServer->GetObjectInterface(adapterObjectId, qv::IID_IEthernetAdapter, &p);
    // Success with a null pointer is turned into E_NOINTERFACE, so a result of 0 guarantees that
    // m_pAdapter is set.
    if (r != 0 || !p) return r ? r : qv::E_NOINTERFACE;
    m_pAdapter = static_cast<IEthernetAdapter*>(p);
    m_Port.SetCopyAdapter(m_pAdapter);  // CPortHost::SendFrameDirect's adapter
    m_dwAdapterObjectId = adapterObjectId;
    // These three are optional: an adapter lacking them still binds with result 0. HasTimedSend,
    // SendRtFrameNow and GetSendTimeBase test their pointer on each call for that reason.
    QueryInto(m_pAdapter, qv::IID_IEthernetTimedSend, &m_pTimedSend);
    QueryInto(m_pAdapter, qv::IID_IEthernetRtSend, &m_pRtSend);
    QueryInto(m_pAdapter, qv::IID_IEthernetTimestampSend, &m_pTimestampSend);
    void* status = nullptr;
    // Without real-time send or status memory the port keeps the null status that ReleaseAdapter
    // set above.
    if (m_pRtSend && m_pRtSend->GetStatusMemory(&status) == 0) m_Port.SetAdapterStatus(static_cast<uint8_t*>(status));
    return 0;
}

void CPnAdapterPort::ReleaseAdapter()
{
    // The status memory lives as long as the adapter reference.
    m_Port.SetAdapterStatus(nullptr);
    // The port's own copies of the pointers are cleared before the references go, so it is never
    // left pointing at an adapter this object has already released.
    m_Port.SetCopyAdapter(nullptr);
    QvRelease(m_pTimedSend);
    QvRelease(m_pRtSend);
    QvRelease(m_pTimestampSend);
    QvRelease(m_pAdapter);
    m_dwAdapterObjectId = 0;
}

QvResult CPnAdapterPort::SetFilter(const uint8_t* mac, bool add)
{
    if (!m_pAdapter) return qv::E_POINTER;
    return add ? m_pAdapter->AddMulticastAddress(mac) : m_pAdapter->RemoveMulticastAddress(mac);
}

QvResult CPnAdapterPort::SetProtocolFilters(uint16_t mrpRole, uint16_t multicastOptions)
{
    if (!m_pAdapter) return qv::E_POINTER;
    QvResult first = 0;
    auto keep = [&first](QvResult r) {
        if (r && !first) first = r;
    };
    keep(SetFilter(kPnMacLldp, true));
    if (mrpRole == kMrpRoleManager) keep(SetFilter(kPnMacMrpTest, true));
    keep(SetFilter(kPnMacMrpControl, false));
    // The option bit decides between add and remove, so a cleared bit actively takes the address
    // out. Options 0x4, for example, add identify and remove hello.
    keep(SetFilter(kPnMacDcpIdentify, (multicastOptions & kMcDcpIdentify) != 0));
    keep(SetFilter(kPnMacDcpHello, (multicastOptions & kMcDcpHello) != 0));
    return first;
}

QvResult CPnAdapterPort::SetRtClassFilters(uint16_t multicastOptions)
{
    if (!m_pAdapter) return qv::E_POINTER;
    QvResult first = 0;
    for (const auto& mac : kRtClassSet2)
        if (QvResult r = SetFilter(mac, false); r && !first) first = r;
    // Bit 0x1 takes precedence over 0x2. Options 0x0 remove the first set, 0x2 adds it, and 0x3
    // leaves it as it was, just like 0x1.
    if (!(multicastOptions & kMcKeepRtClass)) {
        for (const auto& mac : kRtClassSet1)
            if (QvResult r = SetFilter(mac, (multicastOptions & kMcReceiveRtClass) != 0); r && !first) first = r;
    }
    return first;
}

QvResult CPnAdapterPort::AttachReceiver()
{
    if (!m_pAdapter) return qv::E_POINTER;
    return m_pAdapter->AttachReceiver(this, this);
}

QvResult CPnAdapterPort::DetachReceiver()
{
    if (!m_pAdapter) return qv::E_POINTER;
    return m_pAdapter->DetachReceiver(this);
}

QvResult CPnAdapterPort::PollReceive()
{
    if (!m_pAdapter) return qv::E_POINTER;
    // What each frame would ask the host is asked once for the poll (nothing in it changes the answers).
    CPnStack* stack = m_pOwner ? Stack() : nullptr;
    // The previous value is saved instead of assuming -1, so a poll nested in another one gives
    // the outer poll its counter set back.
    const int32_t outer = m_nPollCounterSet;
    m_nPollCounterSet = int32_t(CounterSet());
    if (stack) stack->BeginReceivePoll();
    // The result is held until the end so that EndReceivePoll and the restore also run when the
    // adapter fails; each BeginReceivePoll thus gets its matching end.
    const QvResult r = m_pAdapter->PollReceive(this);
    if (stack) stack->EndReceivePoll();
    m_nPollCounterSet = outer;
    return r;
}

QvResult CPnAdapterPort::PollLinkState()
{
    if (!m_pAdapter) return qv::E_POINTER;
    // The argument of OnLinkChange means "down", so an adapter link state of 0 is reported as link
    // up and any other value as 1, link down.
    return OnLinkChange(m_pAdapter->GetLinkState() != 0 ? 1 : 0);
}

void CPnAdapterPort::TickLinkPoll(uint32_t cycleUs)
{
    // Stops at 0 and never goes negative: 1500 with a 1000 us cycle becomes 500, then 0.
    m_nLinkPollCountdown = m_nLinkPollCountdown > int32_t(cycleUs) ? m_nLinkPollCountdown - int32_t(cycleUs) : 0;
}

// --- adapter parameters ---

QvResult CPnAdapterPort::GetAdapterParameter(uint32_t id, uint32_t* pcb, void* pBuffer)
{
    if (!m_pAdapter) return 1;
    void* p = nullptr;
    if (m_pAdapter->QueryInterface(qv::IID_IComponentObject, &p) != 0 || !p) return 1;
    auto* object = static_cast<IComponentObject*>(p);
    // GetParameter takes the address of a buffer pointer. Passing a local keeps the caller's
    // pointer out of reach; the caller sees data only if the adapter fills the buffer it was
    // given.
    void* buffer = pBuffer;
    QvResult r = object->GetParameter(id, pcb, &buffer, 0);
    object->Release();
    return r;
}

QvResult CPnAdapterPort::SetAdapterParameter(uint32_t id, uint32_t cb, const void* pData)
{
    if (!m_pAdapter) return 1;
    void* p = nullptr;
    if (m_pAdapter->QueryInterface(qv::IID_IComponentObject, &p) != 0 || !p) return 1;
    auto* object = static_cast<IComponentObject*>(p);
    QvResult r = object->SetParameter(id, cb, pData, 0);
    object->Release();
    return r;
}

// The caller owns the reference returned and must release it; null means no adapter or no filter
// interface.
IEthernetMulticastFilter* CPnAdapterPort::QueryFilter()
{
    void* p = nullptr;
    if (!m_pAdapter || m_pAdapter->QueryInterface(qv::IID_IEthernetMulticastFilter, &p) != 0) return nullptr;
    return static_cast<IEthernetMulticastFilter*>(p);
}

// --- the port's upcalls ---

bool CPnAdapterPort::CPortHost::HasMulticastFilter()
{
    // Asked afresh each time and not cached, so the answer follows a rebind to another adapter.
    IEthernetMulticastFilter* filter = m_pOwner->QueryFilter();
    if (!filter) return false;
    filter->Release();
    return true;
}

QvResult CPnAdapterPort::CPortHost::FilterSet(const uint8_t* mac, uint32_t enable)
{
    IEthernetMulticastFilter* filter = m_pOwner->QueryFilter();
    // Any nonzero result counts as failure here; 1 stands for an interface that is not available.
    if (!filter) return 1;
    QvResult r = filter->SetMulticastFilter(mac, enable);
    filter->Release();
    return r;
}

QvResult CPnAdapterPort::CPortHost::FilterDelete(const uint8_t* mac)
{
    IEthernetMulticastFilter* filter = m_pOwner->QueryFilter();
    if (!filter) return 1;
    QvResult r = filter->DeleteMulticastFilter(mac);
    filter->Release();
    return r;
}

QvResult CPnAdapterPort::CPortHost::AdapterAddMulticast(const uint8_t* mac)
{
    return m_pOwner->m_pAdapter ? m_pOwner->m_pAdapter->AddMulticastAddress(mac) : 1;
}

QvResult CPnAdapterPort::CPortHost::AdapterRemoveMulticast(const uint8_t* mac)
{
    return m_pOwner->m_pAdapter ? m_pOwner->m_pAdapter->RemoveMulticastAddress(mac) : 1;
}

QvResult CPnAdapterPort::CPortHost::BuildCyclicOutputFrame(IocrEntry* pIocr, CPnStation* pStation, uint32_t sendArg)
{
    // sendArg widens from the port's 32 bits to the 64 bits of the interface method.
    return m_pOwner->BuildCyclicOutputFrame(pIocr, pStation, sendArg);
}

QvResult CPnAdapterPort::CPortHost::SendFrame(const void* frame, uint32_t length, uint32_t)
{
    // The port's flags argument has no counterpart in the owner's SendFrame and is dropped.
    return m_pOwner->SendFrame(frame, length);
}

QvResult CPnAdapterPort::CPortHost::SendPreparedFrame(void* buffer, uint32_t length, uint64_t sendTime, uint32_t flags)
{
    // flags arrives as the stamped argument of the owner's method.
    return m_pOwner->SendPreparedFrame(buffer, length, sendTime, flags);
}

QvResult CPnAdapterPort::CPortHost::GetSendTimeBase(uint64_t* pTimeBase)
{
    // On this early exit *pTimeBase stays unwritten, so the caller must check the result before
    // using it.
    if (!m_pOwner->m_pTimestampSend || !pTimeBase) return 1;
    return m_pOwner->m_pTimestampSend->GetSendTimeBase(pTimeBase);
}

QvResult CPnAdapterPort::CPortHost::GetAdapterParameter(uint32_t id, uint32_t* pcb, void* buffer)
{
    return m_pOwner->GetAdapterParameter(id, pcb, buffer);
}

QvResult CPnAdapterPort::CPortHost::SetAdapterParameter(uint32_t id, uint32_t cb, const void* data)
{
    return m_pOwner->SetAdapterParameter(id, cb, data);
}

QvResult CPnAdapterPort::CPortHost::GetSendBuffer(uint32_t length, void** ppBuffer)
{
    if (!m_pOwner->m_pAdapter) return 1;
    return m_pOwner->m_pAdapter->AllocSendBuffer(length, 0, ppBuffer);
}

QvResult CPnAdapterPort::CPortHost::SendFrameDirect(void* buffer, uint32_t length, uint32_t flags)
{
    if (!m_pOwner->m_pAdapter) return 1;
    // Goes straight to the adapter, past this object's own SendFrame.
    return m_pOwner->m_pAdapter->SendFrameCopy(buffer, length, flags);
}

QvResult CPnAdapterPort::CPortHost::SendRtFrameNow(void* buffer, uint32_t length, uint64_t sendTime, uint32_t word)
{
    // A bound adapter is not enough: m_pRtSend can be null while HasAdapter answers true.
    if (!m_pOwner->m_pRtSend) return 1;
    return m_pOwner->m_pRtSend->SendRtFrame(buffer, length, sendTime, word);
}

QvResult CPnAdapterPort::CPortHost::FreeSendBuffer(void* buffer)
{
    if (!m_pOwner->m_pAdapter || !buffer) return 1;
    // The buffer goes back to the adapter bound now, so one obtained from GetSendBuffer has to be
    // returned before ReleaseAdapter or a rebind.
    return m_pOwner->m_pAdapter->FreeSendBuffer(buffer);
}
