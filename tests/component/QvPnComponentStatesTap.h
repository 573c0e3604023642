// A tap between the component and the simulated runtime: an object server whose every interface is a
// proxy that writes each host call into one journal (in call order, across all host objects) and can
// fail the n-th call. AddRef, Release, Log and time reads pass unrecorded.
#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "platform/ComponentObject.h"
#include "platform/CycleCallbackRegistry.h"
#include "platform/CycleGate.h"
#include "platform/DataArea.h"
#include "platform/EthernetAdapter.h"
#include "platform/EthernetSend.h"
#include "platform/InterfaceIds.h"
#include "platform/IoSystem.h"
#include "platform/LinkedObject.h"
#include "platform/ObjectServer.h"
#include "platform/RealTimeSystem.h"
#include "platform/ResultCodes.h"
#include "platform/SyncClock.h"

namespace statestap {

// Journals the component's host calls and can replace one of them by a failure. CHostTap stands in
// for the object server: it forwards to the real one and wraps the interfaces it hands out in
// proxies. A proxy method builds a text of its call and passes it through Fail to
// CHostTap::Record, which counts it, stores it and decides between forwarding and returning this
// code. Interfaces queried from a proxy are wrapped again under the same object name, so the tap
// follows the component from one interface to the next. The tap owns the proxies and must outlive
// every pointer it gave out.
constexpr QvResult kInjected = 0x80DE0001;

// Always eight digits, so 8 becomes 0x00000008. Expected journal lines and failCall have to use
// the same form, since calls are compared as whole strings.
inline std::string Hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Upper-case pairs joined by dashes, 17 characters plus the terminator. A null pointer becomes the
// word null instead of being read.
inline std::string Mac(const uint8_t* m)
{
    if (!m) return "null";
    char b[24];
    std::snprintf(b, sizeof b, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// Only makes the journal readable: a name in this table does not mean that the interface is
// wrapped, which CHostTap::Wrap decides. An identifier missing here appears as the hex form of its
// first field.
inline std::string IidName(const QvGuid& iid)
{
    static const std::pair<QvGuid, const char*> names[] = {
        {qv::IID_IModeQuery, "IModeQuery"},
        {qv::IID_IIoDeviceRegistry, "IIoDeviceRegistry"},
        {qv::IID_ICycleCallbackRegistry, "ICycleCallbackRegistry"},
        {qv::IID_IIoCycleCallbackRegistry, "IIoCycleCallbackRegistry"},
        {qv::IID_IRealTimeSystem, "IRealTimeSystem"},
        {qv::IID_IIoCycleCallback, "IIoCycleCallback"},
        {qv::IID_IDataArea, "IDataArea"},
        {qv::IID_ICycleGate, "ICycleGate"},
        {qv::IID_IPnLinkedObject, "IPnLinkedObject"},
        {qv::IID_IComponentObject, "IComponentObject"},
        {qv::IID_ISyncClock, "ISyncClock"},
        {qv::IID_IEthernetAdapter, "IEthernetAdapter"},
        {qv::IID_IEthernetRtSend, "IEthernetRtSend"},
        {qv::IID_IEthernetTimedSend, "IEthernetTimedSend"},
        {qv::IID_IEthernetTimestampSend, "IEthernetTimestampSend"},
        {qv::IID_IEthernetMulticastFilter, "IEthernetMulticastFilter"},
        {qv::IID_IMessageRouter, "IMessageRouter"},
        {qv::IID_ILinkedService, "ILinkedService"},
        {qv::IID_IPnTerminalFrameService, "IPnTerminalFrameService"},
        {qv::IID_IPnTerminalNameService, "IPnTerminalNameService"},
    };
    for (auto& n : names)
        if (n.first == iid) return n.second;
    return Hex(iid.d1);
}

// The proxies hold a reference to the tap before its class is complete, so the two CProxy members
// that call Record are defined at the end of the header.
class CHostTap;

// Base without a template parameter, so that one vector can own proxies for different interfaces
// and delete them through the virtual destructor.
struct CProxyHolder {
    virtual ~CProxyHolder() = default;
};

// Common part of every proxy: the tap, the real interface and the host object's name.
template <class T>
class CProxy : public CProxyHolder, public T {
public:
    using Interface = T;
    CProxy(CHostTap& tap, T* real, std::string name) : m_tap(tap), m_real(real), m_name(std::move(name)) {}
    // Reference counts belong to the real object. The user's last Release gives back the host's
    // reference but does not delete the proxy, which lives until the tap is destroyed.
    uint32_t AddRef() override { return m_real->AddRef(); }
    uint32_t Release() override { return m_real->Release(); }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;

protected:
    bool Fail(const std::string& call);
    CHostTap& m_tap;
    // The proxy takes no reference of its own, so this pointer is good only as long as the proxy's
    // user holds the one that came with it.
    T* m_real;
    std::string m_name;
};

// For methods without arguments that are forwarded unseen. They do not advance the call count, so
// they never shift the position that failAt refers to.
#define STATES_TAP_PASS(name)        \
    QvResult name() override         \
    {                                \
        return this->m_real->name(); \
    }
// Records first and forwards second, so the journal shows calls in the order they were entered. An
// injected failure returns before the real object is reached: it has no side effect there, and
// output parameters keep whatever the caller put in them. The loop form turns the macro into one
// statement that takes a semicolon.
#define STATES_TAP_CALL(text, expr)             \
    do {                                        \
        if (this->Fail(text)) return kInjected; \
        return this->m_real->expr;              \
    } while (0)

// The inherited constructor gives each proxy the same three arguments: tap, real interface and
// object name. Wrap relies on this when it creates them.
class CModeQueryProxy final : public CProxy<IModeQuery> {
public:
    using CProxy::CProxy;
    QvResult QueryMode() override { STATES_TAP_CALL("QueryMode()", QueryMode()); }
};

class CIoRegistryProxy final : public CProxy<IIoDeviceRegistry> {
public:
    using CProxy::CProxy;
    STATES_TAP_PASS(RegistryReserved3)
    STATES_TAP_PASS(RegistryReserved4)
    STATES_TAP_PASS(RegistryReserved5)
    STATES_TAP_PASS(RegistryReserved6)
    STATES_TAP_PASS(RegistryReserved7)
    QvResult RegisterIoDevice(uint16_t number, uint32_t objectId) override
    {
        // The number is written in decimal and the object id in hex, for example
        // RegisterIoDevice(3,0x00000010) after the object's name and a dot.
        STATES_TAP_CALL("RegisterIoDevice(" + std::to_string(number) + "," + Hex(objectId) + ")",
                        RegisterIoDevice(number, objectId));
    }
    QvResult UnregisterIoDevice(uint16_t number) override
    {
        STATES_TAP_CALL("UnregisterIoDevice(" + std::to_string(number) + ")", UnregisterIoDevice(number));
    }
};

class CCycleRegistryProxy final : public CProxy<ICycleCallbackRegistry> {
public:
    using CProxy::CProxy;
    QvResult RegisterCallback(uint32_t* pCookie, ICycleCallback* cb, uint32_t a3, uintptr_t ctx) override
    {
        // The cookie is an output and not yet known when the call is recorded, so the text leaves
        // it out. The callback itself goes to the host unwrapped, so the host's calls into it are
        // not journaled.
        STATES_TAP_CALL("RegisterCallback()", RegisterCallback(pCookie, cb, a3, ctx));
    }
    QvResult UnregisterCallback(uint32_t cookie) override
    {
        STATES_TAP_CALL("UnregisterCallback(" + std::to_string(cookie) + ")", UnregisterCallback(cookie));
    }
};

// Writes the same texts as the proxy for ICycleCallbackRegistry. If one host object offers both
// interfaces, only the earlier line that fetched the interface tells which registry is meant.
class CIoCycleRegistryProxy final : public CProxy<IIoCycleCallbackRegistry> {
public:
    using CProxy::CProxy;
    QvResult RegisterCallback(uint32_t* pCookie, IIoCycleCallback* cb, uint32_t a3, uintptr_t ctx) override
    {
        STATES_TAP_CALL("RegisterCallback()", RegisterCallback(pCookie, cb, a3, ctx));
    }
    QvResult UnregisterCallback(uint32_t cookie) override
    {
        // Here the cookie is known and part of the text, so a test can see which registration was
        // withdrawn. An injected failure leaves the callback registered with the host.
        STATES_TAP_CALL("UnregisterCallback(" + std::to_string(cookie) + ")", UnregisterCallback(cookie));
    }
};

class CRealTimeSystemProxy final : public CProxy<IRealTimeSystem> {
public:
    using CProxy::CProxy;
    STATES_TAP_PASS(Reserved3)
    STATES_TAP_PASS(Reserved4)
    QvResult AdjustClock(uint32_t ahead) override
    {
        // The argument is kept in the text because it carries the direction: a nonzero value and 0
        // give different journal lines.
        STATES_TAP_CALL("AdjustClock(" + std::to_string(ahead) + ")", AdjustClock(ahead));
    }
    STATES_TAP_PASS(Reserved6)
    STATES_TAP_PASS(Reserved7)
    STATES_TAP_PASS(Reserved8)
    STATES_TAP_PASS(Reserved9)
    STATES_TAP_PASS(Reserved10)
    STATES_TAP_PASS(Reserved11)
    STATES_TAP_PASS(Reserved12)
    STATES_TAP_PASS(Reserved13)
    QvResult RegisterBlock(void* p) override { STATES_TAP_CALL("RegisterBlock()", RegisterBlock(p)); }
    // Block pointers are left out of these texts, since addresses differ from run to run and would
    // make journals impossible to compare.
    QvResult UnregisterBlock(void* p) override { STATES_TAP_CALL("UnregisterBlock()", UnregisterBlock(p)); }
    QvResult BlockOperation16(void* p) override { STATES_TAP_CALL("BlockOperation16()", BlockOperation16(p)); }
    QvResult BlockOperation17(void* p) override { STATES_TAP_CALL("BlockOperation17()", BlockOperation17(p)); }
    STATES_TAP_PASS(Reserved18)
    STATES_TAP_PASS(Reserved19)
    STATES_TAP_PASS(Reserved20)
    QvResult QueryServiceFlag(uint32_t* p) override { STATES_TAP_CALL("QueryServiceFlag()", QueryServiceFlag(p)); }
    // Forwarded without Record, so however often the time is read, the numbering of the other
    // calls stays the same and no failure can be injected here.
    QvResult GetSystemTime(uint64_t* p) override { return m_real->GetSystemTime(p); }
    QvResult GetTimeStamp(uint64_t* p) override { return m_real->GetTimeStamp(p); }
};

class CIoCycleProxy final : public CProxy<IIoCycleCallback> {
public:
    using CProxy::CProxy;
    QvResult InputUpdate(ITaskCycleInfo* c, IQvUnknown* s, uintptr_t v, uintptr_t ctx) override
    {
        // Every update adds one line, so a test that runs many cycles gets a long journal and
        // should count on these entries when it picks failAt.
        STATES_TAP_CALL("InputUpdate()", InputUpdate(c, s, v, ctx));
    }
    QvResult OutputUpdate(ITaskCycleInfo* c, IQvUnknown* s, uintptr_t v, uintptr_t ctx) override
    {
        STATES_TAP_CALL("OutputUpdate()", OutputUpdate(c, s, v, ctx));
    }
};

class CDataAreaProxy final : public CProxy<IDataArea> {
public:
    using CProxy::CProxy;
    QvResult MapArea(uint32_t cb, uint32_t offset, uint32_t area, void** pp) override
    {
        // The order is size, offset, area: MapArea(128,2048,5) asks for 128 bytes at offset 2048
        // of area 5. The mapped memory is handed out directly, so reads and writes in it leave no
        // trace.
        STATES_TAP_CALL(
            "MapArea(" + std::to_string(cb) + "," + std::to_string(offset) + "," + std::to_string(area) + ")",
            MapArea(cb, offset, area, pp));
    }
    // When this call is failed the real area stays mapped, because the host never hears of it.
    QvResult UnmapArea(void* p) override { STATES_TAP_CALL("UnmapArea()", UnmapArea(p)); }
    QvResult GetAreaSize(uint32_t area, uint32_t* pcb) override
    {
        STATES_TAP_CALL("GetAreaSize(" + std::to_string(area) + ")", GetAreaSize(area, pcb));
    }
};

class CCycleGateProxy final : public CProxy<ICycleGate> {
public:
    using CProxy::CProxy;
    // There is no output parameter, so the result is the whole answer. The journal holds only the
    // question, and an injected failure replaces the answer.
    QvResult QueryGate() override { STATES_TAP_CALL("QueryGate()", QueryGate()); }
};

class CComponentObjectProxy final : public CProxy<IComponentObject> {
public:
    using CProxy::CProxy;
    QvResult GetClassId(QvGuid* p) override { STATES_TAP_CALL("GetClassId()", GetClassId(p)); }
    QvResult GetObjectId(uint32_t* p) override { STATES_TAP_CALL("GetObjectId()", GetObjectId(p)); }
    QvResult GetObjectName(char* b, uint32_t cb) override { STATES_TAP_CALL("GetObjectName()", GetObjectName(b, cb)); }
    QvResult SetObjectId(uint32_t id) override { STATES_TAP_CALL("SetObjectId()", SetObjectId(id)); }
    QvResult SetObjectName(const char* n) override { STATES_TAP_CALL("SetObjectName()", SetObjectName(n)); }
    QvResult SetObjectState(int32_t s, IObjectServer* srv, const void* p) override
    {
        // The server pointer is passed on as given. If it is the tap, interface requests the
        // object makes through it are journaled too.
        STATES_TAP_CALL("SetObjectState(" + std::to_string(s) + ")", SetObjectState(s, srv, p));
    }
    QvResult GetObjectState(int32_t* p) override { STATES_TAP_CALL("GetObjectState()", GetObjectState(p)); }
    QvResult GetParameter(uint32_t id, uint32_t* pcb, void** pp, uint32_t index) override
    {
        // Shows the buffer size on entry, or 0 when there is no size pointer. The index is not
        // shown, so calls that differ only in it look alike.
        STATES_TAP_CALL("GetParameter(" + Hex(id) + "," + std::to_string(pcb ? *pcb : 0) + ")",
                        GetParameter(id, pcb, pp, index));
    }
    QvResult SetParameter(uint32_t id, uint32_t cb, const void* p, uint32_t index) override
    {
        // The value is added for sizes of one and four bytes only: with id 0x10 and value 5 the
        // text is SetParameter(0x00000010=5) for one byte and SetParameter(0x00000010=0x00000005)
        // for four. With another size or a null pointer the id stands alone.
        std::string v;
        if (p && cb == 1) v = "=" + std::to_string(*static_cast<const uint8_t*>(p));
        if (p && cb == 4) v = "=" + Hex(*static_cast<const uint32_t*>(p));
        STATES_TAP_CALL("SetParameter(" + Hex(id) + v + ")", SetParameter(id, cb, p, index));
    }
    QvResult GetSecondaryId(uint32_t* p) override { STATES_TAP_CALL("GetSecondaryId()", GetSecondaryId(p)); }
    QvResult SetSecondaryId(uint32_t id) override { STATES_TAP_CALL("SetSecondaryId()", SetSecondaryId(id)); }
};

class CLinkedObjectProxy final : public CProxy<IPnLinkedObject> {
public:
    using CProxy::CProxy;
    QvResult LinkedRequest(uint32_t code, uint32_t arg, void* b, uint32_t cb, uint32_t flags) override
    {
        // Any six-byte buffer is printed as a MAC address, whatever the code; other sizes add
        // nothing. Code 0x12 with flags 0 gives LinkedRequest(0x00000012,0), or the address
        // between the two when six bytes are passed. The argument word is not shown.
        std::string data = cb == 6 ? "," + Mac(static_cast<const uint8_t*>(b)) : "";
        STATES_TAP_CALL("LinkedRequest(" + Hex(code) + data + "," + std::to_string(flags) + ")",
                        LinkedRequest(code, arg, b, cb, flags));
    }
    STATES_TAP_PASS(LinkedReserved4)
    QvResult LinkedOp5(uint32_t a, uint32_t b, void* p, uint32_t cb) override
    {
        STATES_TAP_CALL("LinkedOp5()", LinkedOp5(a, b, p, cb));
    }
    QvResult GetSlotOffsets(uint32_t s, uint32_t* i, uint32_t* o, uint32_t f) override
    {
        STATES_TAP_CALL("GetSlotOffsets()", GetSlotOffsets(s, i, o, f));
    }
    STATES_TAP_PASS(LinkedReserved7)
    QvResult SetSlotLengths(uint32_t s, uint32_t i, uint32_t o, uint32_t f) override
    {
        // The lengths are not part of the text, so the journal proves that and when the call was
        // made, but not with which values.
        STATES_TAP_CALL("SetSlotLengths()", SetSlotLengths(s, i, o, f));
    }
    QvResult GetSlotSizes(uint32_t s, uint32_t* i, uint32_t* o, uint32_t f) override
    {
        STATES_TAP_CALL("GetSlotSizes()", GetSlotSizes(s, i, o, f));
    }
    QvResult SetSlotAddress(uint32_t s, uint32_t v) override
    {
        STATES_TAP_CALL("SetSlotAddress()", SetSlotAddress(s, v));
    }
    QvResult GetSlotIdents(uint32_t s, uint32_t* m, uint32_t* sm) override
    {
        STATES_TAP_CALL("GetSlotIdents()", GetSlotIdents(s, m, sm));
    }
    QvResult GetSlotDiagnosis(uint32_t s, void* p) override
    {
        STATES_TAP_CALL("GetSlotDiagnosis()", GetSlotDiagnosis(s, p));
    }
    QvResult GetSlotCount(uint32_t* p) override { STATES_TAP_CALL("GetSlotCount()", GetSlotCount(p)); }
    // Recorded and open to injection although it delivers a time, unlike GetTimeSince2000 below.
    QvResult GetCycleStartTime(uint64_t* p) override { STATES_TAP_CALL("GetCycleStartTime()", GetCycleStartTime(p)); }
    STATES_TAP_PASS(LinkedReserved15)
    QvResult GetTimeSince2000(uint64_t* p) override { return m_real->GetTimeSince2000(p); }
    STATES_TAP_PASS(LinkedReserved17)
    QvResult GetCycleTime(uint32_t* p) override { STATES_TAP_CALL("GetCycleTime()", GetCycleTime(p)); }
    STATES_TAP_PASS(LinkedReserved19)
    QvResult WriteEntry(uint32_t m, uint32_t i, uint32_t s, const void* d, uint32_t cb, uint32_t a) override
    {
        STATES_TAP_CALL("WriteEntry()", WriteEntry(m, i, s, d, cb, a));
    }
};

class CSyncClockProxy final : public CProxy<ISyncClock> {
public:
    using CProxy::CProxy;
    STATES_TAP_PASS(ClockReserved3)
    STATES_TAP_PASS(ClockReserved4)
    STATES_TAP_PASS(ClockReserved5)
    STATES_TAP_PASS(ClockReserved6)
    STATES_TAP_PASS(ClockReserved7)
    QvResult SetTime(uint64_t t) override { STATES_TAP_CALL("SetTime(" + std::to_string(t) + ")", SetTime(t)); }
    // Reading the clock passes unrecorded, while setting, starting and stopping it are journaled
    // with their arguments.
    QvResult GetTime(uint64_t* p) override { return m_real->GetTime(p); }
    QvResult Start(uint32_t mode) override { STATES_TAP_CALL("Start(" + std::to_string(mode) + ")", Start(mode)); }
    QvResult Stop() override { STATES_TAP_CALL("Stop()", Stop()); }
    STATES_TAP_PASS(ClockReserved12)
    STATES_TAP_PASS(ClockReserved13)
    QvResult AddSample(uint64_t l, uint64_t m, uint32_t r) override
    {
        STATES_TAP_CALL("AddSample()", AddSample(l, m, r));
    }
    QvResult Tick() override { STATES_TAP_CALL("Tick()", Tick()); }
    QvResult AttachClient(IQvUnknown* c, uint32_t f) override
    {
        // The flag is shown but the client is not. It is forwarded as the same pointer, so the
        // clock can match it again in DetachClient.
        STATES_TAP_CALL("AttachClient(" + std::to_string(f) + ")", AttachClient(c, f));
    }
    QvResult DetachClient(IQvUnknown* c) override { STATES_TAP_CALL("DetachClient()", DetachClient(c)); }
    STATES_TAP_PASS(ClockReserved18)
    STATES_TAP_PASS(ClockReserved19)
    QvResult Open() override { STATES_TAP_CALL("Open()", Open()); }
    QvResult Close() override { STATES_TAP_CALL("Close()", Close()); }
    STATES_TAP_PASS(ClockReserved22)
    STATES_TAP_PASS(ClockReserved23)
    STATES_TAP_PASS(ClockReserved24)
    STATES_TAP_PASS(ClockReserved25)
    STATES_TAP_PASS(ClockReserved26)
    STATES_TAP_PASS(ClockReserved27)
    STATES_TAP_PASS(ClockReserved28)
    STATES_TAP_PASS(ClockReserved29)
    STATES_TAP_PASS(ClockReserved30)
    STATES_TAP_PASS(ClockReserved31)
    QvResult IsChangePending() override { STATES_TAP_CALL("IsChangePending()", IsChangePending()); }
};

class CAdapterProxy final : public CProxy<IEthernetAdapter> {
public:
    using CProxy::CProxy;
    QvResult AttachReceiver(IEthernetReceiver* r, void* c) override
    {
        // The receiver is handed to the real adapter unwrapped: frames reach it directly and
        // appear nowhere in the journal.
        STATES_TAP_CALL("AttachReceiver()", AttachReceiver(r, c));
    }
    QvResult DetachReceiver(IEthernetReceiver* r) override { STATES_TAP_CALL("DetachReceiver()", DetachReceiver(r)); }
    QvResult GetMacAddress(uint8_t* m) override { STATES_TAP_CALL("GetMacAddress()", GetMacAddress(m)); }
    QvResult RemoveMulticastAddress(const uint8_t* m) override
    {
        // The address is part of the text, so a test can pair each removal with its
        // AddMulticastAddress line.
        STATES_TAP_CALL("RemoveMulticastAddress(" + Mac(m) + ")", RemoveMulticastAddress(m));
    }
    QvResult GetLinkState() override { STATES_TAP_CALL("GetLinkState()", GetLinkState()); }
    QvResult GetLinkSpeed(uint32_t* p, uint32_t f) override { STATES_TAP_CALL("GetLinkSpeed()", GetLinkSpeed(p, f)); }
    QvResult PollReceive(IEthernetReceiver* r) override { STATES_TAP_CALL("PollReceive()", PollReceive(r)); }
    STATES_TAP_PASS(AdapterReserved10)
    STATES_TAP_PASS(AdapterReserved11)
    STATES_TAP_PASS(AdapterReserved12)
    STATES_TAP_PASS(AdapterReserved13)
    STATES_TAP_PASS(AdapterReserved14)
    STATES_TAP_PASS(AdapterReserved15)
    QvResult AllocSendBuffer(uint32_t cb, uint64_t t, void** pp) override
    {
        // An injected failure does not clear the buffer pointer, so the caller has to go by the
        // result. On success the real adapter's buffer is passed through, and the send and free
        // calls can hand it back without translation.
        STATES_TAP_CALL("AllocSendBuffer()", AllocSendBuffer(cb, t, pp));
    }
    QvResult FreeSendBuffer(void* p) override { STATES_TAP_CALL("FreeSendBuffer()", FreeSendBuffer(p)); }
    QvResult SendFrameCopy(const void* p, uint32_t cb, uint32_t f) override
    {
        STATES_TAP_CALL("SendFrameCopy()", SendFrameCopy(p, cb, f));
    }
    QvResult SendBuffer(void* p, uint32_t cb, uint32_t f) override
    {
        // When this is failed, the adapter has neither sent nor freed the buffer, because the call
        // never got to it.
        STATES_TAP_CALL("SendBuffer()", SendBuffer(p, cb, f));
    }
    QvResult FlushSendQueue(uint32_t f) override { STATES_TAP_CALL("FlushSendQueue()", FlushSendQueue(f)); }
    QvResult GetSendQueueState(uint32_t* p) override { STATES_TAP_CALL("GetSendQueueState()", GetSendQueueState(p)); }
    STATES_TAP_PASS(AdapterReserved22)
    STATES_TAP_PASS(AdapterReserved23)
    QvResult AddMulticastAddress(const uint8_t* m) override
    {
        STATES_TAP_CALL("AddMulticastAddress(" + Mac(m) + ")", AddMulticastAddress(m));
    }
};

class CRtSendProxy final : public CProxy<IEthernetRtSend> {
public:
    using CProxy::CProxy;
    QvResult SendRtFrame(void* p, uint32_t cb, uint64_t t, uint32_t o) override
    {
        STATES_TAP_CALL("SendRtFrame()", SendRtFrame(p, cb, t, o));
    }
    // Hands out the adapter's own memory. Only the request for it is journaled, not later reads
    // through the pointer.
    QvResult GetStatusMemory(void** pp) override { STATES_TAP_CALL("GetStatusMemory()", GetStatusMemory(pp)); }
};

#undef STATES_TAP_PASS
#undef STATES_TAP_CALL

// The object server side of the tap. Object names make the journal readable.
class CHostTap final : public IObjectServer {
public:
    // Keeps a plain reference to the real server without AddRef, so that server must outlive the
    // tap.
    CHostTap(IObjectServer& real, std::map<uint32_t, std::string> names) : m_real(real), m_names(std::move(names)) {}

    // Open to the tests, which may read or clear it between steps. Clearing it does not reset
    // count.
    std::vector<std::string> journal;
    uint32_t failAt = 0;   // the n-th recorded call (1-based) fails with kInjected; 0: none
    std::string failCall;  // or the next call with this text
    // Runs on from the tap's creation and includes failed calls, so failAt is a position in the
    // whole run unless a test sets this back.
    uint32_t count = 0;
    std::string failed;  // the call that was failed

    // Returns true when the caller must fail the call instead of forwarding it. The count goes up
    // before the comparison: with failAt 3 the first two calls see 1 and 2 and pass, and the third
    // is failed.
    bool Record(const std::string& call)
    {
        ++count;
        journal.push_back(call);
        if ((failAt && count == failAt) || (!failCall.empty() && call == failCall)) {
            // Makes failCall a single shot, so a repeat of the same call gets through. A hit by
            // failAt also drops a failCall that was still waiting.
            failCall.clear();
            failed = call;
            // The suffix is only in the journal line; the member failed keeps the bare text.
            journal.back() += " -> injected";
            return true;
        }
        return false;
    }

    // Wraps an interface the real host handed out (reference passes to the proxy's user).
    void* Wrap(const std::string& name, const QvGuid& iid, void* p)
    {
        // A null interface stays null, so the user's own null check still works.
        if (!p) return p;
        // The identifier alone selects the cast, so p must be the pointer the host returned for
        // exactly this interface. Each call creates a new proxy: asking twice for one interface
        // gives two different pointers. A new interface needs a proxy class and a branch here, or
        // its calls go unrecorded.
        void* out = p;
        if (iid == qv::IID_IModeQuery)
            out = Keep(new CModeQueryProxy(*this, static_cast<IModeQuery*>(p), name));
        else if (iid == qv::IID_IIoDeviceRegistry)
            out = Keep(new CIoRegistryProxy(*this, static_cast<IIoDeviceRegistry*>(p), name));
        else if (iid == qv::IID_ICycleCallbackRegistry)
            out = Keep(new CCycleRegistryProxy(*this, static_cast<ICycleCallbackRegistry*>(p), name));
        else if (iid == qv::IID_IIoCycleCallbackRegistry)
            out = Keep(new CIoCycleRegistryProxy(*this, static_cast<IIoCycleCallbackRegistry*>(p), name));
        else if (iid == qv::IID_IRealTimeSystem)
            out = Keep(new CRealTimeSystemProxy(*this, static_cast<IRealTimeSystem*>(p), name));
        else if (iid == qv::IID_IIoCycleCallback)
            out = Keep(new CIoCycleProxy(*this, static_cast<IIoCycleCallback*>(p), name));
        else if (iid == qv::IID_IDataArea)
            out = Keep(new CDataAreaProxy(*this, static_cast<IDataArea*>(p), name));
        else if (iid == qv::IID_ICycleGate)
            out = Keep(new CCycleGateProxy(*this, static_cast<ICycleGate*>(p), name));
        else if (iid == qv::IID_IComponentObject)
            out = Keep(new CComponentObjectProxy(*this, static_cast<IComponentObject*>(p), name));
        else if (iid == qv::IID_IPnLinkedObject)
            out = Keep(new CLinkedObjectProxy(*this, static_cast<IPnLinkedObject*>(p), name));
        else if (iid == qv::IID_ISyncClock)
            out = Keep(new CSyncClockProxy(*this, static_cast<ISyncClock*>(p), name));
        else if (iid == qv::IID_IEthernetAdapter)
            out = Keep(new CAdapterProxy(*this, static_cast<IEthernetAdapter*>(p), name));
        else if (iid == qv::IID_IEthernetRtSend)
            out = Keep(new CRtSendProxy(*this, static_cast<IEthernetRtSend*>(p), name));
        // Other interfaces (the router, multicast filter) pass unwrapped.
        return out;
    }

    // --- IObjectServer ---
    uint32_t AddRef() override { return m_real.AddRef(); }
    // Neither recorded nor wrapped: calls made through the returned interface go straight to the
    // real server.
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override { return m_real.QueryInterface(iid, ppv); }
    uint32_t Release() override { return m_real.Release(); }
    QvResult Reserved3() override { return m_real.Reserved3(); }
    QvResult Reserved4() override { return m_real.Reserved4(); }
    QvResult RegisterClass(const QvGuid& c, IQvUnknown* f) override { return m_real.RegisterClass(c, f); }
    QvResult RegisterObject(uint32_t id, IQvUnknown* p) override
    {
        // Registration lines carry the id in hex even when the object has a name in the map.
        if (Record("server.RegisterObject(" + Hex(id) + ")")) return kInjected;
        return m_real.RegisterObject(id, p);
    }
    QvResult Reserved7() override { return m_real.Reserved7(); }
    QvResult Reserved8() override { return m_real.Reserved8(); }
    QvResult Reserved9() override { return m_real.Reserved9(); }
    QvResult GetObjectInterface(uint32_t id, const QvGuid& iid, void** ppv) override
    {
        if (Record("server.GetObjectInterface(" + Name(id) + "," + IidName(iid) + ")")) {
            // Unlike the macro-made calls, a failed interface request clears the output, so no
            // stale pointer is left to be used or released.
            if (ppv) *ppv = nullptr;
            return kInjected;
        }
        QvResult r = m_real.GetObjectInterface(id, iid, ppv);
        // The object's name travels into the proxy and becomes the prefix of its journal lines.
        if (r == 0 && ppv) *ppv = Wrap(Name(id), iid, *ppv);
        return r;
    }
    QvResult Reserved11() override { return m_real.Reserved11(); }
    QvResult Reserved12() override { return m_real.Reserved12(); }
    QvResult UnregisterClass(const QvGuid& c) override { return m_real.UnregisterClass(c); }
    QvResult UnregisterObject(uint32_t id) override
    {
        // A failure here leaves the object registered with the real server.
        if (Record("server.UnregisterObject(" + Hex(id) + ")")) return kInjected;
        return m_real.UnregisterObject(id);
    }
    QvResult Reserved15() override { return m_real.Reserved15(); }
    QvResult Reserved16() override { return m_real.Reserved16(); }
    QvResult Reserved17() override { return m_real.Reserved17(); }
    QvResult Log(uint32_t level, const char* format, va_list args) override { return m_real.Log(level, format, args); }

    std::string Name(uint32_t id) const
    {
        auto it = m_names.find(id);
        return it != m_names.end() ? it->second : Hex(id);
    }

private:
    template <class P>
    void* Keep(P* proxy)
    {
        // The vector takes ownership, and entries are freed only together with the tap. Repeated
        // queries therefore add up over a run.
        m_proxies.emplace_back(proxy);
        // A proxy has two bases, and the interface need not sit at the start of the object. The
        // conversion to the interface type must come before the one to a void pointer, or the
        // user's cast back would give a wrong address.
        return static_cast<typename P::Interface*>(proxy);
    }

    IObjectServer& m_real;
    std::map<uint32_t, std::string> m_names;
    std::vector<std::unique_ptr<CProxyHolder>> m_proxies;
};

template <class T>
QvResult CProxy<T>::QueryInterface(const QvGuid& iid, void** ppv)
{
    // Recorded under the object's own name, so the line shows which host object was asked for the
    // interface.
    if (m_tap.Record(m_name + ".QueryInterface(" + IidName(iid) + ")")) {
        if (ppv) *ppv = nullptr;
        return kInjected;
    }
    QvResult r = m_real->QueryInterface(iid, ppv);
    // Passing the name on keeps all interfaces of one host object under one prefix. The reference
    // the real query added now belongs to the proxy's user.
    if (r == 0 && ppv) *ppv = m_tap.Wrap(m_name, iid, *ppv);
    return r;
}

template <class T>
bool CProxy<T>::Fail(const std::string& call)
{
    // Joins object name and call with a dot. This full string is what failCall has to equal, for
    // an object named adapter for instance adapter.GetLinkState().
    return m_tap.Record(m_name + "." + call);
}

}  // namespace statestap
