// Device notifications of the server: adding and deleting watches, the client lists per task, the
// undelivered-notification back-off, the time bases (0xF088) and the client queries (0xF090, 0xF091).
#include <cstring>
#include <new>
#include "framework/ByteOrder.h"
#include "framework/HuxAddress.h"
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"
#include "platform/TimeStampConverter.h"
#include "symbols/ZemWatchArray.h"
#include "symbols/ZemWatchClient.h"
#include "symbols/ZemWatchServerR0.h"

namespace {

constexpr uint32_t kNotifyBackOff = 0x502;
constexpr uint32_t kMaxDelayFactor = 1000;
constexpr int32_t kLastNotificationHandle = 0x7FFFFFFF;
constexpr uint32_t kMaxTimeBase = 3;

} // namespace

// Finds the address a client is kept under. For an internal requester that is the one stored with
// the pending response of the same invoke ID; without such an entry the result is false and *pOut
// stays as it was.
bool CZemWatchServerR0::NotificationRequester(const HuxAddr& requester, uint32_t invokeId, HuxAddr* pOut)
{
    if (!IsZemInternalRequester(requester)) {
        *pOut = requester;
        return true;
    }
    ZemPendingPayload payload{};
    if (!m_pendingResponses.Find(invokeId, &payload) || !payload.pRequester) return false;
    *pOut = *payload.pRequester;
    return true;
}

// A client is known by its address together with the redundancy address in force, so one address
// can have a client for each. The index is written only on a match and holds only until the list
// changes.
CZemWatchClient* CZemWatchServerR0::FindWatchClient(uint32_t list, const HuxAddr& address, int32_t* pIndex)
{
    CZemWatchClientArray* a = GetWatchClientList(list);
    if (!a) return nullptr;
    for (int32_t i = 0; i < a->GetCount(); ++i) {
        CZemWatchClient* c = a->At(i);
        if (c && HuxAddrEqual(c->Address(), address) && c->RedundancyAddr() == m_nRedundancyAddr) {
            if (pIndex) *pIndex = i;
            return c;
        }
    }
    return nullptr;
}

// The value and version groups are handled here and answered with the new handle or an error;
// other groups go to the base class. A dynamic handle has to be in use and still have its symbol.
QvResult CZemWatchServerR0::ZemAddDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                                        uint32_t indexOffset, const void* attrib)
{
    const auto* a = static_cast<const uint8_t*>(attrib);
    uint32_t handle = 0, result = 0;
    if (indexGroup == ZemIgValueByHandle) {
        if (!HasSymbolData()) {
            result = qv::ZEMERR_SYMBOLNOTFOUND;
        } else if (!VersionMatches(indexOffset)) {
            result = qv::ZEMERR_SYMBOLVERSION;
        } else if (indexOffset & kZemHandleDynamic) {
            ZemDynSymbolArrayEntry* e = ZemGetDynSymbolArrayEntry(indexOffset);
            if (!e || !e->refCnt)
                result = qv::ZEMERR_INVALIDOFFSET;
            else if (!e->pSym)
                result = qv::ZEMERR_SYMBOLNOTACTIVE;
            else
                result = AddNotification(source, invokeId, indexGroup, indexOffset, a, &handle, e->handle);
        } else if (!IsValidStaticHandle(indexOffset)) {
            result = qv::ZEMERR_INVALIDOFFSET;
        } else {
            result = AddNotification(source, invokeId, indexGroup, indexOffset, a, &handle, 0);
        }
    } else if (indexGroup == ZemIgSymbolVersion) {
        result = AddNotification(source, invokeId, indexGroup, indexOffset, a, &handle, 0);
    } else {
        return CZemPort::ZemAddDeviceNotificationInd(source, invokeId, indexGroup, indexOffset, attrib);
    }
    return ZemAddDeviceNotificationRes(source, invokeId, result, handle);
}

QvResult CZemWatchServerR0::ZemDeleteDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t handle)
{
    return ZemDeleteDeviceNotificationRes(source, invokeId, DeleteNotification(source, invokeId, handle));
}

// Picks the list from the transmission mode, finds or makes the requester's client there, and then
// adds the watch to it. If adding the watch fails, a client made for it is removed again, but the
// handle number stays used up.
uint32_t CZemWatchServerR0::AddNotification(const HuxAddr& requester, uint32_t invokeId, uint32_t indexGroup,
                                            uint32_t indexOffset, const uint8_t* attrib, uint32_t* pHandle,
                                            uint32_t dynHandle)
{
    HuxAddr key{};
    if (!NotificationRequester(requester, invokeId, &key)) return qv::ZEMERR_NOTIFYCLIENT;
    *pHandle = 0;
    if (!m_pparrWatchClients) return qv::ZEMERR_NOTINIT;
    const uint32_t mode = LoadLe32(attrib + 4);
    const uint32_t length = LoadLe32(attrib);
    // Task t belongs to list t + 1, so with 4 lists tasks 0 to 2 are valid and reach lists 1 to 3.
    // Modes that name neither a task nor a list go to list 1.
    uint32_t list = 1;
    if (mode == kZemTransTaskCycle || mode == kZemTransTaskOnChange) {
        const uint32_t task = LoadLe32(attrib + 12);
        if (task >= m_nWatchClientArrays - 1) return qv::ZEMERR_INVALIDPARM;
        list = task + 1;
    } else if (mode >= kZemTransFirstListCycle && mode <= kZemTransLastListCycle) {
        // These modes name their list directly: the mode less 15 is the list index.
        list = mode - 15;
        if (list >= m_nWatchClientArrays) return qv::ZEMERR_INVALIDPARM;
    }
    CZemWatchClientArray* a = GetWatchClientList(list);
    if (!a) return qv::ZEMERR_NOTINIT;

    CZemWatchClient* c = FindWatchClient(list, key);
    bool created = false;
    if (c) {
        if (uint32_t r = c->FitSample(length)) return r;
    } else {
        const uint32_t size = length > m_cbMinWatchSize ? length : m_cbMinWatchSize;
        c = new (std::nothrow) CZemWatchClient(key, this, size, m_nRedundancyAddr);
        if (!c || !c->IsValid()) {
            delete c;
            // A buffer of that size cannot be had: too long a sample, or no memory.
            return uint64_t(size) + 61 > UINT32_MAX ? qv::ZEMERR_NOTIFYSIZE : qv::ZEMERR_NOMEMORY;
        }
        // The list owns the client once Append succeeds; until then it has to be deleted here.
        if (!a->Append(c)) {
            delete c;
            return qv::ZEMERR_NOMEMORY;
        }
        created = true;
    }

    // Handles live in an i32 where negative means free: the counter wraps to 1, never through 0.
    const int32_t handle = int32_t(m_hNextNotification);
    m_hNextNotification = handle >= kLastNotificationHandle ? 1 : m_hNextNotification + 1;
    *pHandle = uint32_t(handle);

    uint32_t timeBase = 0;
    // The requester's own time base comes before the global one; without either, no converter is
    // set.
    if (m_clientTimeBases.Find(key, &timeBase))
        c->SetTimeConverter(m_pTimeStampConverter, timeBase);
    else if (m_nGlobalTimeBase)
        c->SetTimeConverter(m_pTimeStampConverter, m_nGlobalTimeBase);

    const uint32_t r = c->AddWatch(handle, invokeId, indexGroup, indexOffset, attrib, dynHandle);
    if (r && created && !c->GetWatchCount()) {
        int32_t index = -1;
        // The position is looked up after AddWatch, and the client is deleted only if the list
        // still holds this very one.
        if (FindWatchClient(list, key, &index) == c) a->DeleteAt(index);
    }
    return r;
}

// A handle does not tell its list, so the lists are searched until a client of the requester
// deletes the watch. A client left without watches goes with it.
uint32_t CZemWatchServerR0::DeleteNotification(const HuxAddr& requester, uint32_t invokeId, uint32_t handle)
{
    HuxAddr key{};
    if (!NotificationRequester(requester, invokeId, &key)) return qv::ZEMERR_NOTIFYCLIENT;
    if (!m_pparrWatchClients) return qv::ZEMERR_NOTINIT;
    for (uint32_t list = 0; list < m_nWatchClientArrays; ++list) {
        int32_t index = -1;
        CZemWatchClient* c = FindWatchClient(list, key, &index);
        if (!c || !c->DeleteWatch(int32_t(handle))) continue;
        if (!c->GetWatchCount()) {
            // A client inside its own update is removed once the update has ended.
            if (c->InUpdate())
                c->MarkForRemoval();
            else
                m_pparrWatchClients[list]->DeleteAt(index);
        }
        return 0;
    }
    return qv::ZEMERR_NOTIFYHANDLE;
}

QvResult CZemWatchServerR0::ZemDeviceNotificationCon(const HuxAddr& source, uint32_t invokeId, uint32_t result)
{
    for (uint32_t list = 0; list < m_nWatchClientArrays; ++list) {
        int32_t index = -1;
        CZemWatchClient* c = FindWatchClient(list, source, &index);
        if (!c) continue;
        // Back-off raises the delay of the watch being sent and keeps the client while the factor
        // stays within kMaxDelayFactor; a factor of 1001, or any other result, removes it.
        if (result == kNotifyBackOff) {
            CZemWatchEntry* w = c->WatchToSend();
            if (!w || w->AddDelayFactor(1) <= kMaxDelayFactor) return 0;
        }
        // The send that failed may be Update's own: the client is removed when that Update ends.
        if (c->InUpdate())
            c->MarkForRemoval();
        else
            m_pparrWatchClients[list]->DeleteAt(index);
        return 0;
    }
    return 0;
}

// Updates the clients first and removes marked ones afterwards, so this loop deletes no client
// while its Update is still running. The bits returned by the updates are joined by OR.
uint32_t CZemWatchServerR0::UpdateWatchClients(uint32_t list, uint64_t time)
{
    CZemWatchClientArray* a = GetWatchClientList(list);
    if (!a) return 0;
    uint32_t bits = 0;
    for (int32_t i = 0; i < a->GetCount(); ++i) bits |= a->At(i)->Update(time);
    // Runs backwards so that a deletion cannot make the loop skip a client not yet looked at.
    for (int32_t i = a->GetCount() - 1; i >= 0; --i)
        if (a->At(i)->IsMarkedForRemoval()) a->DeleteAt(i);
    return bits;
}

// Makes one list more than there are tasks, to suit the mapping of task t to list t + 1. With
// lists in place a call changes nothing. The members are set only after the last allocation, so a
// failure leaves the server as it was.
uint32_t CZemWatchServerR0::CreateClientArrays(uint32_t taskCycleTime, uint32_t taskCount)
{
    if (m_pparrWatchClients) return 0;
    if (taskCount >= UINT32_MAX / sizeof(void*) - 1) return qv::ZEMERR_NOMEMORY;
    const uint32_t n = taskCount + 1;
    auto** lists = new (std::nothrow) CZemWatchClientArray*[n]();
    if (!lists) return qv::ZEMERR_NOMEMORY;
    for (uint32_t i = 0; i < n; ++i) {
        lists[i] = new (std::nothrow) CZemWatchClientArray();
        if (!lists[i]) {
            for (uint32_t k = 0; k < i; ++k) delete lists[k];
            delete[] lists;
            return qv::ZEMERR_NOMEMORY;
        }
    }
    m_hNextNotification = 1;
    m_pparrWatchClients = lists;
    m_nWatchClientArrays = n;
    m_nTaskCycleTime = taskCycleTime;
    return 0;
}

// Only ever grows. The existing lists are moved into the larger table by pointer, so clients stay
// where they are; on a failure only the lists made here are deleted and the old table stays in
// use.
uint32_t CZemWatchServerR0::GrowClientArrays(uint32_t taskCount)
{
    if (taskCount >= UINT32_MAX / sizeof(void*) - 1) return qv::ZEMERR_NOMEMORY;
    const uint32_t n = taskCount + 1;
    if (m_nWatchClientArrays >= n) return 0;
    auto** lists = new (std::nothrow) CZemWatchClientArray*[n]();
    if (!lists) return qv::ZEMERR_NOMEMORY;
    for (uint32_t i = m_nWatchClientArrays; i < n; ++i) {
        lists[i] = new (std::nothrow) CZemWatchClientArray();
        if (!lists[i]) {
            for (uint32_t k = m_nWatchClientArrays; k < i; ++k) delete lists[k];
            delete[] lists;
            return qv::ZEMERR_NOMEMORY;
        }
    }
    for (uint32_t i = 0; i < m_nWatchClientArrays; ++i) lists[i] = m_pparrWatchClients[i];
    delete[] m_pparrWatchClients;
    if (!m_nWatchClientArrays) m_hNextNotification = 1;
    m_pparrWatchClients = lists;
    m_nWatchClientArrays = n;
    return 0;
}

// Deletes the lists with their table and resets the symbol data as well. With the pointer null and
// the count 0, CreateClientArrays or GrowClientArrays can set up anew.
uint32_t CZemWatchServerR0::FreeClientArrays()
{
    m_hNextNotification = 1;
    for (uint32_t i = 0; i < m_nWatchClientArrays; ++i) delete m_pparrWatchClients[i];
    delete[] m_pparrWatchClients;
    m_pparrWatchClients = nullptr;
    m_nWatchClientArrays = 0;
    ResetSymbolData();
    return 0;
}

// The converter is fetched once and kept with its reference until SetTimeBase gives it up. The
// object server is needed only for the query and is released right after it, before the outcome is
// looked at.
bool CZemWatchServerR0::ObtainTimeStampConverter()
{
    if (m_pTimeStampConverter) return true;
    IQvUnknown* object = nullptr;
    if (GetObjectServer(reinterpret_cast<void**>(&object)) != 0 || !object) return false;
    void* converter = nullptr;
    const QvResult r = object->QueryInterface(qv::IID_ITimeStampConverter, &converter);
    object->Release();
    if (r != 0 || !converter) return false;
    m_pTimeStampConverter = static_cast<ITimeStampConverter*>(converter);
    return true;
}

// The second byte of offset selects the scope and the low byte the time base: 0x402 sets global
// base 2, 0x001 sets base 1 for the requester, and a low byte of 0 switches the base off.
uint32_t CZemWatchServerR0::SetTimeBase(const HuxAddr& requester, uint32_t offset)
{
    const uint32_t base = offset & 0xFF;
    switch (offset & 0xFF00) {
    case 0x400:
        if (!base) {
            m_nGlobalTimeBase = 0;
            // The converter is shared, so it is released only when neither a client nor the global
            // setting has a time base.
            if (!m_clientTimeBases.GetCount()) QvRelease(m_pTimeStampConverter);
            return 0;
        }
        if (base > kMaxTimeBase) return qv::ZEMERR_INVALIDOFFSET;
        if (!ObtainTimeStampConverter()) return qv::ZEMERR_NOINTERFACE;
        m_nGlobalTimeBase = base;
        return 0;
    case 0:
        if (!base) {
            if (!m_clientTimeBases.Remove(requester)) return qv::ZEMERR_NOTFOUND;
            if (!m_clientTimeBases.GetCount() && !m_nGlobalTimeBase) QvRelease(m_pTimeStampConverter);
            return 0;
        }
        if (base > kMaxTimeBase) return qv::ZEMERR_INVALIDOFFSET;
        if (!ObtainTimeStampConverter()) return qv::ZEMERR_NOINTERFACE;
        return m_clientTimeBases.Insert(requester, base) ? 0 : qv::ZEMERR_NOMEMORY;
    default:
        return qv::ZEMERR_INVALIDOFFSET;
    }
}

void CZemWatchServerR0::ReadTimeBase(const HuxAddr& requester, uint32_t invokeId, uint32_t offset, uint32_t length)
{
    uint8_t answer[8] = {};
    uint32_t result = 0, n = 4;
    const uint32_t base = offset & 0xFF;
    switch (offset & 0xFF00) {
    case 0x400:
        StoreLe32(answer, m_nGlobalTimeBase);
        break;
    case 0x200: {
        n = 8;
        // A bad base is reported only if the length is enough; otherwise the size check below
        // gives its own code.
        if (length >= 8 && base > kMaxTimeBase) {
            result = qv::ZEMERR_INVALIDOFFSET;
            break;
        }
        uint64_t now = 0;
        int64_t delta = 0;
        GetCurrentTime(&now);
        GetTimeOffset(base, &delta);
        // A negative delta works too: the unsigned sum wraps, so 1000 plus -200 gives 800.
        StoreLe64(answer, now + uint64_t(delta));
        break;
    }
    case 0: {
        uint32_t own = 0;
        m_clientTimeBases.Find(requester, &own);
        StoreLe32(answer, own);
        break;
    }
    default:
        result = qv::ZEMERR_INVALIDOFFSET;
        break;
    }
    if (!result && length < n) result = qv::ZEMERR_INVALIDSIZE;
    ZemReadRes(requester, invokeId, result, result ? 0 : n, answer);
}

// The length selects the form: 4 gives the watch count, 8 adds the client count, and other lengths
// must have room for the full list, 8 bytes and 12 more per client. Three clients need 44 bytes,
// so 43 is refused.
void CZemWatchServerR0::ReadWatchClients(const HuxAddr& requester, uint32_t invokeId, uint32_t length)
{
    if (!m_pparrWatchClients) {
        ZemReadRes(requester, invokeId, qv::ZEMERR_NOTINIT, 0, nullptr);
        return;
    }
    uint64_t watches = 0, clients = 0;
    for (uint32_t l = 0; l < m_nWatchClientArrays; ++l) {
        CZemWatchClientArray* a = m_pparrWatchClients[l];
        for (int32_t i = 0; i < a->GetCount(); ++i) watches += uint64_t(a->At(i)->GetWatchCount());
        clients += uint64_t(a->GetCount());
    }
    const uint64_t full = 8 + 12 * clients;
    uint64_t n = length == 4 ? 4 : length == 8 ? 8 : full;
    if (length < n || n > UINT32_MAX - kZemResponseBlockHead) {
        ZemReadRes(requester, invokeId, qv::ZEMERR_INVALIDSIZE, 0, nullptr);
        return;
    }
    HuxHeader* block = AllocResponseBlock(uint32_t(n), 0);
    if (!block) {
        ZemReadRes(requester, invokeId, qv::ZEMERR_NOMEMORY, 0, nullptr);
        return;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(block) + kZemResponseBlockHead;
    StoreLe32(out, uint32_t(watches));
    if (n >= 8) StoreLe32(out + 4, uint32_t(clients));
    uint64_t at = 8;
    for (uint32_t l = 0; n == full && l < m_nWatchClientArrays; ++l) {
        CZemWatchClientArray* a = m_pparrWatchClients[l];
        for (int32_t i = 0; i < a->GetCount(); ++i, at += 12) {
            const HuxAddr& addr = a->At(i)->Address();
            std::memcpy(out + at, addr.netId.b, 6);
            StoreLe16(out + at + 6, addr.port);
            // The watch count stands above the list index in the low byte: 3 watches in list 2
            // give 0x302.
            StoreLe32(out + at + 8, uint32_t(a->At(i)->GetWatchCount()) << 8 | l);
        }
    }
    SendResponseBlock(false, requester, invokeId, block);
}
