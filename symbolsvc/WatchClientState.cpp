// Watch clients and their watches in the runtime-state stream. A checked stream is read whole before a
// load, so the load itself only fails where memory runs out.
#include <cstring>
#include "platform/QvOsSys.h"
#include "platform/ResultCodes.h"
#include "symbols/ZemWatchArray.h"
#include "symbols/ZemWatchClient.h"
#include "symbols/ZemWatchEntry.h"
#include "symbols/ZemWatchServerR0.h"
#include "symbolsvc/JsonLibWriter.h"
#include "symbolsvc/StateStream.h"

namespace {

constexpr uint32_t kStreamSpare = 25;      // note buffer over the watch size
constexpr uint32_t kBufferSpare = 61;      // message buffer over the watch size
constexpr uint32_t kWatchRecordMin = 97;

// A held dynamic handle the stream loads, or none.
bool LoadedHandle(uint32_t h, const uint8_t* slots, uint32_t nSlots)
{
    // Bit 0x800000 marks a dynamic handle and the 23 bits below it are its slot: 0x800005 needs
    // nSlots above 5 and slots[5] equal to 1.
    return !h || ((h & 0x800000) && (h & 0x7FFFFF) < nSlots && slots[h & 0x7FFFFF] == 1);
}

// Failing the stream as well as returning the code stops the client's watch loop and makes later
// fields do nothing.
uint32_t Refuse(CStateStream& s, uint32_t code)
{
    s.Fail(code);
    return code;
}

}  // namespace

// The order of the calls is the record's layout, so a field added, dropped or moved here changes
// the stream for every mode.
uint32_t CZemWatchEntry::SerializeState(CStateStream& s, CZemWatchEntry* w, const uint8_t* slots, uint32_t nSlots,
                                        CZemWatchServerR0* server, CZemWatchClient* client)
{
    StartStateRecord(s);
    s.Field("m_hNotification", w->m_hNotification, 4);
    s.Field("m_zemTransMode", w->m_zemTransMode);
    s.Field("m_nZemDataType", w->m_nZemDataType);
    // A 64-bit local picks the Field overload that hands back the stream's value in each reading
    // mode, so the checks below also see it when nothing is loaded. The template overload used for
    // the members writes them on load only.
    uint64_t length = w->m_cbLength;
    s.Field("m_cbLength", length, 4);
    s.Field("m_nInvokeId", w->m_nInvokeId);
    s.Field("m_nCycleTime", w->m_nCycleTime);
    s.Field("m_nCountDelayCycles", w->m_nCountDelayCycles);
    s.Field("m_nDelayFactor", w->m_nDelayFactor);
    s.Field("m_nLastTime", w->m_nLastTime);
    s.Field("m_nMaxDelay", w->m_nMaxDelay);
    s.Field("m_nStartTime", w->m_nStartTime);
    s.Field("m_nIndexGroup", w->m_nIndexGroup);
    s.Field("m_nIndexOffset", w->m_nIndexOffset);
    // The member still holds the live length here, because a loaded length stays in the local
    // until all fields were read.
    uint64_t cmpLength = w->m_pCmpData ? w->m_cbLength : 0;
    s.Field("_m_cbLength", cmpLength, 4);
    // The compare copy is as long as the watch or absent.
    if (s.Reads() && cmpLength && cmpLength != length) s.Fail(qv::QV_E_INVALIDDATA);
    const uint8_t* cmp = nullptr;
    s.Bytes("*m_pCmpData", w->m_pCmpData, uint32_t(cmpLength), &cmp);
    s.Field("m_bDirty", w->m_bDirty, 1);
    s.Field("m_nCmpMax", w->m_nCmpMax);
    s.Field("m_nCmpMin", w->m_nCmpMin);
    s.Field("m_ovFactor", w->m_ovFactor);
    s.Field("m_ovOffset", w->m_ovOffset);
    s.Field("m_ovStartBit", w->m_ovStartBit, 4);
    uint64_t dyn = w->m_hDynEntry;
    s.Field("m_hDynEntry", dyn, 4);
    // Closed before the result is looked at, so this record's JSON stays balanced after a failure.
    EndStateRecord(s);
    if (s.Result()) return s.Result();
    // Only the check mode tests the handle against the slots; a load relies on the check that ran
    // before it.
    if (s.Mode() == kStateCheck && !LoadedHandle(uint32_t(dyn), slots, nSlots)) return Refuse(s, qv::QV_E_INVALIDDATA);
    if (!s.Loads()) return 0;
    w->m_cbLength = uint32_t(length);
    w->m_hDynEntry = uint32_t(dyn);
    w->m_pServer = server;
    w->m_pClient = client;
    w->m_pOvData = nullptr;
    // The pointer is cleared right after the free, so a failed allocation leaves the watch without
    // a compare copy and not with a dangling one.
    QvMemFree(w->m_pCmpData, w, __LINE__);
    w->m_pCmpData = nullptr;
    if (cmpLength) {
        // Twice the length: a change check by notification method compares against a second half.
        w->m_pCmpData = static_cast<uint8_t*>(QvMemAllocate(2 * cmpLength, w, __LINE__));
        if (!w->m_pCmpData) return Refuse(s, qv::QV_E_NOMEMORY);
        std::memcpy(w->m_pCmpData, cmp, cmpLength);
        std::memset(w->m_pCmpData + cmpLength, 0, cmpLength);
    }
    return 0;
}

// Every mode but load accepts a null client, which stands for no watches and no send index. On
// load *pMaxHandle is raised to the largest notification handle met, starting from the value the
// caller put there.
uint32_t CZemWatchClient::SerializeState(CStateStream& s, CZemWatchClient* c, const uint8_t* slots, uint32_t nSlots,
                                         int32_t* pMaxHandle)
{
    uint64_t address = 0, toSend = 0xFFFFFFFF, watchSize = 0, noteSize = 0, redundancy = 0, count = 0;
    if (c) {
        std::memcpy(&address, &c->m_huxClientAddr, sizeof address);
        toSend = uint32_t(c->m_nIndexToSend);
        watchSize = c->m_cbWatchSize;
        noteSize = c->m_cbNoteBufSize;
        redundancy = c->m_currentRedundancyAddr;
        count = uint32_t(c->GetWatchCount());
    }
    StartStateRecord(s);
    s.Field("m_huxClientAddr", address, 8);
    s.Field("m_nIndexToSend", toSend, 4);
    s.Field("m_cbWatchSize", watchSize, 8);
    s.Field("m_cbNoteBufSize", noteSize, 8);
    s.Field("m_currentRedundancyAddr", redundancy, 4);
    s.Field("arraySize", count, 4);
    if (s.Result()) return s.Result();
    // A compare needs no range checks, since its values have just matched the live client's. For
    // the others a watch size of 100 goes only with a note size of 125, and a send index of 3
    // needs at least 4 watches.
    const bool checks = s.Reads() && s.Mode() != kStateCompare;
    // Sizes as a client makes them, a watch count the stream can hold, a send index among the watches.
    if (checks && (watchSize > UINT32_MAX - kBufferSpare || noteSize != watchSize + kStreamSpare ||
                   (toSend != 0xFFFFFFFF && toSend >= count)))
        return Refuse(s, qv::QV_E_INVALIDDATA);
    // Bounds the count before the array is resized for it: with 970 bytes left, 10 watches pass
    // and 11 are refused.
    if (checks && count > s.Left() / kWatchRecordMin) return Refuse(s, qv::QV_E_INVALIDSIZE);
    if (s.Loads()) {
        std::memcpy(&c->m_huxClientAddr, &address, sizeof address);
        c->m_nIndexToSend = int32_t(uint32_t(toSend));
        c->m_cbWatchSize = watchSize;
        c->m_cbNoteBufSize = noteSize;
        c->m_currentRedundancyAddr = uint32_t(redundancy);
        // The old buffer goes back to the server before a new one is requested, and the pointer is
        // cleared so that it does not name a freed buffer.
        if (c->m_pBuffer) c->m_pServer->FreeBuffer(c->m_pBuffer);
        c->m_pBuffer = nullptr;
        if (!c->NewBuffer() || !c->m_pWatches || !c->m_pWatches->Resize(int32_t(count)))
            return Refuse(s, qv::QV_E_NOMEMORY);
    }
    CJsonLibWriter* w = s.Writer();
    if (w) {
        w->StartObject();
        JsonKeyString(*w, "Name", "m_pWatches");
        JsonKeyInt(*w, "Length", int32_t(count));
        JsonKeyStartArray(*w, "elements");
    }
    CZemWatchEntry scratch;
    for (uint32_t i = 0; i < count && !s.Result(); ++i) {
        // A check reads each watch against the scratch entry, so no live watch is touched even
        // when a client is given. The one scratch entry serves all of them because its members are
        // written on load only.
        CZemWatchEntry* e = c && s.Mode() != kStateCheck ? c->m_pWatches->At(int32_t(i)) : &scratch;
        CZemWatchEntry::SerializeState(s, e, slots, nSlots, c ? c->m_pServer : nullptr, c);
        if (pMaxHandle && s.Loads() && e->m_hNotification > *pMaxHandle) *pMaxHandle = e->m_hNotification;
    }
    if (w) {
        w->EndArray();
        w->EndObject();
    }
    EndStateRecord(s);
    return s.Result();
}
