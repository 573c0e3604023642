// The adapter object: interfaces, link state, multicast filters and the receive path.
#include "sim/SimAdapter.h"
#include "sim/FrameScratch.h"
#include <algorithm>
#include <cstring>
#include "platform/InterfaceIds.h"
#include "platform/ResultCodes.h"

namespace sim {

namespace {
// The lowest bit of the first byte marks a group address: 01:00:5E:00:00:01 has it,
// 02:00:00:00:00:01 does not. Broadcast has it too.
bool IsMulticast(const uint8_t* mac)
{
    return (mac[0] & 0x01) != 0;
}
bool IsBroadcast(const uint8_t* mac)
{
    static const uint8_t bc[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(mac, bc, 6) == 0;
}
}  // namespace

CSimAdapter::CSimAdapter(CSimClock& clock, const MacAddress& mac) : CSimAdapter(clock, mac, Options{}) {}

CSimAdapter::CSimAdapter(CSimClock& clock, const MacAddress& mac, const Options& options)
    : m_rxDelayNs(options.rxDelayNs),
      m_rxQueueCapacity(options.receiveQueueCapacity),
      m_mac(mac),
      // Not touched until used: an adapter that sends little costs little memory.
      m_sendPool(new BufferLine[size_t(options.sendBufferLimit) * kSlotSize / sizeof(BufferLine)]),
      m_sendSlots(new SendSlot[options.sendBufferLimit]),
      m_clock(clock),
      m_clockOffsetNs(options.clockOffsetNs),
      m_clockDriftPpb(options.clockDriftPpb),
      m_sendBufferLimit(options.sendBufferLimit),
      m_txDelayNs(options.txDelayNs),
      m_options(options),
      m_link(options.link)
{
    // Twice the queue's capacity, because frames being handed over stay in the ring while new ones
    // queue behind them: with a capacity of 4 the ring has 8 places. A capacity of 0 leaves no
    // ring, and Arrive then drops each frame that gets as far as the queue.
    m_rxRingSize = 2 * options.receiveQueueCapacity;
    if (m_rxRingSize) m_rxRing.reset(new RxDescriptor[m_rxRingSize]);
    const uint32_t chunks = (m_rxRingSize + kRxChunkSlots - 1) / kRxChunkSlots;
    // Reserved in full, so that adding a chunk later, under the lock, never moves the vector or
    // allocates for it.
    m_rxChunks.reserve(chunks);
    if (chunks) m_rxFree.reset(new uint32_t[size_t(chunks) * kRxChunkSlots]);
    // SetLinkUp writes this byte only when the link changes, so its first value is put here.
    m_status[qv::ETHSTAT_LINK_RECORD + qv::ETHLINK_LINK_BYTE] = 1;
    m_bAllMulticast = options.allMulticast;
    if (options.phy) m_phy.emplace(*options.phy);
    // Gives the status record a valid time before the first poll.
    UpdateStatus(m_clock.NowNs());
}

CSimAdapter::~CSimAdapter()
{
    // The medium is not owned, only told to forget this adapter before its memory goes.
    if (CSimMedium* medium = m_pMedium) medium->Detach(*this);
}

void CSimAdapter::SetMedium(CSimMedium* medium)
{
    m_pMedium = medium;
}

CSimMedium* CSimAdapter::Medium() const
{
    return m_pMedium;
}

// The last three interfaces are offered only when the options switch them on; otherwise the answer
// is the same as for an unknown id. The casts matter: each base has its own place in the object,
// so a bare this would give the wrong pointer.
QvResult CSimAdapter::QueryInterface(const QvGuid& iid, void** ppv)
{
    if (!ppv) return qv::E_POINTER;
    *ppv = nullptr;
    if (iid == qv::IID_IEthernetAdapter || iid == qv::IID_IObjectBase)
        *ppv = static_cast<IEthernetAdapter*>(this);
    else if (iid == qv::IID_IComponentObject)
        *ppv = static_cast<IComponentObject*>(this);
    else if (iid == qv::IID_IEthernetRtSend)
        *ppv = static_cast<IEthernetRtSend*>(this);
    else if (iid == qv::IID_IEthernetMulticastFilter && m_options.multicastFilterInterface)
        *ppv = static_cast<IEthernetMulticastFilter*>(this);
    else if (iid == qv::IID_IEthernetTimedSend && m_options.timedSend)
        *ppv = static_cast<IEthernetTimedSend*>(this);
    else if (iid == qv::IID_IEthernetTimestampSend && m_options.timestampSend)
        *ppv = static_cast<IEthernetTimestampSend*>(this);
    else
        return qv::QV_E_NOINTERFACE;
    AddRef();
    return 0;
}

// Receiver and receive path.

QvResult CSimAdapter::AttachReceiver(IEthernetReceiver* pReceiver, void*)
{
    if (!pReceiver) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    // Attaching the same receiver again succeeds without a second reference, as DetachReceiver
    // releases only one.
    if (m_pReceiver == pReceiver) return 0;
    if (m_pReceiver) return qv::QV_E_INVALIDSTATE;  // one receiver per adapter port
    pReceiver->AddRef();
    m_pReceiver = pReceiver;
    return 0;
}

// Null detaches whichever receiver is attached; any other pointer must match it. Waiting frames
// and link events go too, so a later receiver does not get what was meant for this one.
QvResult CSimAdapter::DetachReceiver(IEthernetReceiver* pReceiver)
{
    IEthernetReceiver* old = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_pReceiver || (pReceiver && pReceiver != m_pReceiver)) return qv::QV_E_NOTFOUND;
        old = m_pReceiver;
        m_pReceiver = nullptr;
        ClearRxQueueLocked();
        m_linkEvents.clear();
    }
    // Released after the lock is gone: the mutex is not recursive, and a receiver calling back
    // into the adapter from its Release would block for good.
    old->Release();
    return 0;
}

bool CSimAdapter::HasReceiver() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_pReceiver != nullptr;
}

bool CSimAdapter::AcceptsLocked(const uint8_t* dst) const
{
    if (std::memcmp(dst, m_mac.data(), 6) == 0 || IsBroadcast(dst)) return true;
    if (IsMulticast(dst) && m_bAllMulticast) return true;
    // The filter table holds unicast addresses too, as a NIC's perfect filter does.
    for (auto& f : m_filters)
        if (f.enabled && std::memcmp(f.mac.data(), dst, 6) == 0) return true;
    return false;
}

// Answers for any address, not just multicast: the adapter's own address and broadcast are
// accepted as well.
bool CSimAdapter::IsMulticastAccepted(const MacAddress& mac) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return AcceptsLocked(mac.data());
}

// Queues one frame for PollReceive, or counts it under the first reason that stops it. Frames
// shorter than the 14-byte Ethernet header or longer than the maximum, and those the hook keeps,
// are dropped without being counted. The caller's buffer is free again on return, as the frame is
// copied.
void CSimAdapter::Arrive(const uint8_t* pFrame, size_t cb, uint64_t dueNs)
{
    if (!pFrame || cb < 14 || cb > QV_ETH_MAX_FRAME) return;
    int verdict = 0;
    // The hook runs before the lock is taken, so it may call the adapter. It works on a scratch
    // copy; what is queued below is still pFrame.
    if (m_bArriveHook && IsLinkUp()) {
        const CFrameScratch copy(pFrame, cb);
        verdict = m_onArrive(copy.Frame(), dueNs);
        // A negative verdict means the hook has dealt with the frame. Zero leaves it to the
        // address filter, and a positive one takes it past that filter, though not past the later
        // tests.
        if (verdict < 0) return;
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_bLinkUp) {
        ++m_stats.droppedNoLink;
        return;
    }
    if (verdict == 0 && !AcceptsLocked(pFrame)) {
        ++m_stats.droppedFilter;
        return;
    }
    if (!m_pReceiver) {
        ++m_stats.droppedNoReceiver;
        return;
    }
    // Beside a full queue, a ring still full of frames being handed over (polls nested in the receiver's
    // handler) takes no more either.
    if (m_rxCount - m_rxDelivering >= m_rxQueueCapacity || m_rxCount >= m_rxRingSize) {
        ++m_stats.droppedQueueFull;
        return;
    }
    const bool tagged = pFrame[12] == 0x81 && pFrame[13] == 0x00;
    if (tagged) {
        // A priority tag (VLAN id 0) is taken off; any other VLAN is not ours.
        uint16_t vid = uint16_t(((pFrame[14] & 0x0F) << 8) | pFrame[15]);
        if (cb < 18 || vid != 0) {
            ++m_stats.droppedVlan;
            return;
        }
    }
    uint32_t slot = 0;
    if (!TakeRxSlotLocked(&slot)) {
        ++m_stats.droppedQueueFull;  // no memory for the buffers
        return;
    }
    uint8_t* buffer = RxBuffer(slot);
    uint32_t length = uint32_t(cb);
    // Closes the gap of the 4-byte tag behind the two addresses: of a 64-byte frame, 12 bytes and
    // then the 48 from offset 16 on are copied, which makes 60.
    if (tagged) {
        std::memcpy(buffer, pFrame, 12);
        std::memcpy(buffer + 12, pFrame + 16, cb - 16);
        length -= 4;
    } else {
        std::memcpy(buffer, pFrame, cb);
    }
    // Goes behind the newest entry. The receive delay is added here, so PollReceive only compares
    // the due time with the clock.
    m_rxRing[RingIndex(m_rxHead + m_rxCount)] = RxDescriptor{dueNs + m_rxDelayNs, slot, length, buffer};
    ++m_rxCount;
}

void CSimAdapter::SetArriveHook(ArriveHook hook)
{
    // Set while no frame arrives (the switch of a component is made before it runs).
    m_onArrive = std::move(hook);
    m_bArriveHook = bool(m_onArrive);
    // A hook can take frames that the address filter would refuse, so the medium has to learn that
    // acceptance has changed.
    if (CSimMedium* medium = Medium()) medium->AcceptanceChanged(*this);
}

bool CSimAdapter::HasArriveHook() const
{
    return bool(m_onArrive);
}

// Adds frames refused elsewhere to the count that Arrive keeps for its own filter.
void CSimAdapter::AddFilterDrops(uint64_t n)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_stats.droppedFilter += n;
}

// Takes a buffer from the free list and allocates another chunk only when the list is empty, so
// memory grows with the largest backlog seen. False when the ring's share is used up or the
// allocation fails; Arrive then drops the frame.
bool CSimAdapter::TakeRxSlotLocked(uint32_t* pSlot)
{
    if (m_nRxFree == 0) {
        const uint32_t first = uint32_t(m_rxChunks.size()) * kRxChunkSlots;
        if (first >= m_rxRingSize) return false;
        // The nothrow form turns a lack of memory into a dropped frame, not an exception out of
        // Arrive.
        std::unique_ptr<BufferLine[]> chunk(new (std::nothrow)
                                                BufferLine[size_t(kRxChunkSlots) * kSlotSize / sizeof(BufferLine)]);
        if (!chunk) return false;
        m_rxChunks.push_back(std::move(chunk));
        if (first == 0) m_pRxChunk0 = reinterpret_cast<uint8_t*>(m_rxChunks[0].get());
        // Pushed from the highest slot down: the list is a stack, so the chunk's first slot is the
        // first taken.
        for (uint32_t k = kRxChunkSlots; k-- > 0;) m_rxFree[m_nRxFree++] = first + k;
    }
    *pSlot = m_rxFree[--m_nRxFree];
    return true;
}

// Drops only the frames that still wait. With 5 in the ring and 2 of them being handed over,
// entries 4, 3 and 2 give their buffers back and the count becomes 2; a running poll still reads
// the others.
void CSimAdapter::ClearRxQueueLocked()
{
    for (uint32_t i = m_rxCount; i-- > m_rxDelivering;)
        m_rxFree[m_nRxFree++] = m_rxRing[RingIndex(m_rxHead + i)].slot;
    m_rxCount = m_rxDelivering;
    if (m_rxCount == 0) m_rxHead = 0;
}

// Sends a frame out through the medium: at departNs, or straight away when that is 0. With the
// link down or no medium it vanishes without being counted.
void CSimAdapter::Relay(const std::vector<uint8_t>& frame, uint64_t departNs)
{
    if (!m_bLinkUp) return;
    CSimMedium* medium = m_pMedium;
    if (!medium) return;
    if (departNs)
        medium->CarryAt(*this, frame, departNs);
    else
        medium->Carry(*this, frame);
}

// The frame is due now, but Arrive still adds the receive delay, so with one set a poll at the
// same instant does not deliver it.
void CSimAdapter::Inject(const uint8_t* pFrame, size_t cb)
{
    Arrive(pFrame, cb, m_clock.NowNs());
}

QvResult CSimAdapter::PollReceive(IEthernetReceiver* pReceiver)
{
    if (!pReceiver) return qv::E_POINTER;
    // The medium runs without the lock: it hands its frames in through Arrive.
    if (CSimMedium* medium = Medium()) medium->Poll(*this);
    // Read after the medium's poll, so that time which passed there counts and a frame it just
    // brought can go out at once.
    uint64_t now = m_clock.NowNs();
    std::vector<uint32_t> events;
    // The ring is walked by pointer in at most two runs (up to its end, then from its start): no index
    // test for every frame. Its place and size are fixed from the construction on.
    RxDescriptor* const ring = m_rxRing.get();
    RxDescriptor* const ringEnd = ring + m_rxRingSize;
    RxDescriptor* at = ring;
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The status time under the same lock as the queue: one lock for both on every poll.
        UpdateStatusLocked(LocalNs(now));
        // Taken out under the lock, so a poll nested in a handler does not report the same change
        // again.
        if (!m_linkEvents.empty()) events.swap(m_linkEvents);
        // Frames a poll still running hands over lie in front of the queue.
        at = ring + RingIndex(m_rxHead + m_rxDelivering);
        const uint32_t queued = m_rxCount - m_rxDelivering;
        // With 8 places, the queue starting at place 6 and 4 frames waiting, toEnd is 2: places 6
        // and 7 are tested first, then 0 and 1. The search ends at the first frame not yet due, so
        // a later one never overtakes it.
        const uint32_t toEnd = std::min(queued, uint32_t(ringEnd - at));
        while (n < toEnd && at[n].dueNs <= now) ++n;
        if (n == toEnd)
            for (uint32_t k = 0; n < queued && ring[k].dueNs <= now; ++k) ++n;
        // Marked before the lock is released: a nested poll starts behind these frames, and
        // ClearRxQueueLocked leaves their buffers alone.
        m_rxDelivering += n;
        ++m_rxPolls;
        m_framesDelivered += n;
    }
    // No lock while the module runs: it may send from within its receive handler. The frames handed
    // over stay where they are until the last poll returns. The clock's offset and drift are constant:
    // read once, not again after every call into the module.
    for (uint32_t down : events) pReceiver->OnLinkChange(down);
    // As an unsigned number a negative offset still works, since the addition wraps modulo 2^64.
    const uint64_t offset = uint64_t(m_clockOffsetNs);
    const bool drifts = m_clockDriftPpb != 0;
    for (RxDescriptor* d = at; n != 0; --n) {
        const uint64_t stamp = drifts ? DriftedNs(d->dueNs) : d->dueNs + offset;
        // The receiver gets only the low 32 bits of the stamp, which wrap about every 4.3 seconds.
        pReceiver->ReceiveFrame(d->p, d->cb, 0, uint32_t(stamp));
        if (++d == ringEnd) d = ring;
    }
    std::lock_guard<std::mutex> g(m_lock);
    // While another poll is still running, its frames may lie among these, so only the last one to
    // finish gives the buffers back.
    if (--m_rxPolls != 0) return 0;
    // Given back last first, so that the next arrivals take the buffers in the order these came.
    uint32_t* const free = m_rxFree.get();
    uint32_t top = m_nRxFree;
    const uint32_t head = m_rxHead;
    const uint32_t delivered = m_rxDelivering;
    // The delivered frames may wrap round the ring's end as well. With 8 places, head 6 and 4
    // delivered, firstRun is 2: the slots of places 1 and 0 are pushed first, then those of 7 and
    // 6, which leaves the oldest frame's buffer on top.
    const uint32_t firstRun = std::min(delivered, m_rxRingSize - head);
    for (const RxDescriptor* d = ring + (delivered - firstRun); d != ring;) free[top++] = (--d)->slot;
    for (const RxDescriptor* d = ring + head + firstRun; d != ring + head;) free[top++] = (--d)->slot;
    m_nRxFree = top;
    m_rxCount -= delivered;
    // An empty ring starts again at place 0, which keeps a short queue in one run.
    m_rxHead = m_rxCount ? RingIndex(head + delivered) : 0;
    m_rxDelivering = 0;
    return 0;
}

// Link.

void CSimAdapter::SetLinkUp(bool up)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Setting the state the link already has is no change: no event, no count, nothing for the
        // medium.
        if (m_bLinkUp == up) return;
        m_bLinkUp = up;
        ++m_stats.linkChanges;
        // Frames still waiting are lost with the link, even those already due.
        if (!up) ClearRxQueueLocked();
        // The value follows OnLinkChange's argument: 1 for down, 0 for up. Without a receiver no
        // event is kept, so one attached later has to ask GetLinkState.
        if (m_pReceiver) m_linkEvents.push_back(up ? 0 : 1);
        uint8_t* rec = m_status + qv::ETHSTAT_LINK_RECORD;
        // Stored atomically, so code that reads the record without the lock sees either the old
        // state or the new one.
        std::atomic_ref<uint8_t>(rec[qv::ETHLINK_LINK_BYTE]).store(up ? 1 : 0);
        CountLinkChangeLocked();
    }
    // Called with the lock released, because the medium's lock comes before the adapter's.
    if (CSimMedium* medium = Medium()) medium->AcceptanceChanged(*this);
}

// Counts both directions, so one loss and return of the link adds 2; after 65535 the 16-bit count
// goes on at 0. memcpy makes no demand on the field's alignment in the byte record.
void CSimAdapter::CountLinkChangeLocked()
{
    uint8_t* rec = m_status + qv::ETHSTAT_LINK_RECORD;
    uint16_t count;
    std::memcpy(&count, rec + qv::ETHLINK_CHANGE_COUNT, 2);
    ++count;
    std::memcpy(rec + qv::ETHLINK_CHANGE_COUNT, &count, 2);
}

bool CSimAdapter::IsLinkUp() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bLinkUp;
}

// 0 means up and 1 down, the same values the receiver gets in OnLinkChange.
QvResult CSimAdapter::GetLinkState()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_bLinkUp ? 0 : 1;
}

// A link that is down has no speed: the call reports "not ready" and leaves the output as it was.
// A forced setting goes before the configured one.
QvResult CSimAdapter::GetLinkSpeed(uint32_t* pMbitPerSec, uint32_t)
{
    if (!pMbitPerSec) return qv::E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_bLinkUp) return qv::ZemToResult(qv::ZEMERR_NOTREADY);
    *pMbitPerSec = (m_forcedLink ? *m_forcedLink : m_link).speedMbps;
    return 0;
}

// Changes the configured link only; while a forced one is set, LinkSettings and GetLinkSpeed go on
// reporting that.
void CSimAdapter::SetLinkSettings(const SimLinkSettings& link)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_link = link;
}

SimLinkSettings CSimAdapter::LinkSettings() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_forcedLink ? *m_forcedLink : m_link;
}

// Keeps at most two others, in the order given, and passes over null and this adapter; further
// ones are ignored. The pointers are not owned, so the adapters must outlive the group.
void CSimAdapter::SetPortGroup(const std::vector<CSimAdapter*>& others)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_portGroup.clear();
    for (CSimAdapter* a : others)
        if (a && a != this && m_portGroup.size() < 2) m_portGroup.push_back(a);
}

// This adapter comes first, then the others of its group: one to three ports.
std::vector<CSimAdapter*> CSimAdapter::PortsLocked() const
{
    std::vector<CSimAdapter*> ports{const_cast<CSimAdapter*>(this)};
    ports.insert(ports.end(), m_portGroup.begin(), m_portGroup.end());
    return ports;
}

void CSimAdapter::UpdateStatus(uint64_t clockNs)
{
    const uint64_t nowNs = LocalNs(clockNs);
    std::lock_guard<std::mutex> g(m_lock);
    UpdateStatusLocked(nowNs);
}

// Writes the time and moves the status timer on once it has run out. The timer is left alone while
// bit 0 of its flags is clear or its period is 0, which also rules out a division by zero.
void CSimAdapter::UpdateStatusLocked(uint64_t nowNs)
{
    std::memcpy(m_status + qv::ETHSTAT_TIME, &nowNs, 8);
    uint32_t flags;
    uint64_t next, period;
    std::memcpy(&flags, m_status + qv::ETHSTAT_TIMER_FLAGS, 4);
    std::memcpy(&next, m_status + qv::ETHSTAT_TIMER_NEXT, 8);
    std::memcpy(&period, m_status + qv::ETHSTAT_TIMER_PERIOD, 8);
    if ((flags & 1) && period && next <= nowNs) {
        // The next whole multiple of the period after now: at 1050 with a period of 250 it is 250
        // x (4 + 1) = 1250. However many periods were missed, one step is enough.
        next = period * (nowNs / period + 1);
        std::memcpy(m_status + qv::ETHSTAT_TIMER_NEXT, &next, 8);
    }
}

// Turns the simulation's time into this adapter's own: at 1,000,000,000 ns a drift of 100 ppb has
// gained 100 ns, and the offset is added on top.
uint64_t CSimAdapter::DriftedNs(uint64_t clockNs) const
{
    const int64_t drift = std::clamp<int64_t>(m_clockDriftPpb, -kMaxDriftPpb, kMaxDriftPpb);
    // The product of a time and a drift can exceed 64 bits, so it is formed in 128 bits before the
    // division.
    const auto gained = int64_t(__int128(clockNs) * drift / 1000000000);
    // Wraps like a free-running counter when the offset takes it below zero.
    return clockNs + uint64_t(m_clockOffsetNs) + uint64_t(gained);
}

// The way back from DriftedNs, with the same limit on the drift so that the two agree. Local
// 1,000,000,100 with no offset and 100 ppb gives 1,000,000,000 again; rounding can cost a
// nanosecond.
uint64_t CSimAdapter::ClockNs(uint64_t localNs) const
{
    const int64_t drift = std::clamp<int64_t>(m_clockDriftPpb, -kMaxDriftPpb, kMaxDriftPpb);
    const uint64_t sinceStart = localNs - uint64_t(m_clockOffsetNs);
    if (drift == 0) return sinceStart;
    // Before the clock's start (an offset ahead of the time asked for) reads as the start.
    if (int64_t(sinceStart) < 0) return 0;
    return uint64_t(__int128(sinceStart) * 1000000000 / (1000000000 + drift));
}

// Multicast filters.

QvResult CSimAdapter::SetFilterLocked(const uint8_t* pMac6, bool enabled, bool unicastAllowed)
{
    static const uint8_t kNoMac[6] = {};
    // A group address is always allowed; a unicast one only where the caller permits it, and then
    // not the all-zero address.
    if (!IsMulticast(pMac6) && (!unicastAllowed || std::memcmp(pMac6, kNoMac, 6) == 0)) return qv::QV_E_INVALIDPARM;
    // Searched before the capacity is checked, so an address already in a full table can still be
    // switched on or off, and none is entered twice.
    for (auto& f : m_filters) {
        if (std::memcmp(f.mac.data(), pMac6, 6) == 0) {
            f.enabled = enabled;
            return 0;
        }
    }
    // An address that is new but disabled takes up an entry as well.
    if (m_filters.size() >= m_options.multicastCapacity) return qv::QV_E_NOMOREENTRIES;
    Filter f;
    std::memcpy(f.mac.data(), pMac6, 6);
    f.enabled = enabled;
    m_filters.push_back(f);
    return 0;
}

// A copy made under the lock. Disabled entries are left out, but enabled unicast ones are in the
// list too.
CSimAdapter::MulticastSet CSimAdapter::AcceptedMulticast() const
{
    std::lock_guard<std::mutex> g(m_lock);
    MulticastSet set;
    set.all = m_bAllMulticast;
    for (auto& f : m_filters)
        if (f.enabled) set.addresses.push_back(f.mac);
    return set;
}

// Call it with m_lock free: a medium that asks for AcceptedMulticast in return needs that lock.
void CSimAdapter::NotifyMulticastChanged()
{
    if (CSimMedium* medium = Medium()) medium->MulticastChanged(*this);
}

QvResult CSimAdapter::AddMulticastAddress(const uint8_t* pMac6)
{
    if (!pMac6) return qv::E_POINTER;
    QvResult r;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Also switches an entry back on that SetMulticastFilter had disabled; unicast addresses
        // are refused here.
        r = SetFilterLocked(pMac6, true, false);
    }
    if (r == 0) NotifyMulticastChanged();
    return r;
}

// Takes the entry out altogether, which frees its place in the table. An address that is not there
// is no error, and the medium is told either way.
QvResult CSimAdapter::RemoveMulticastAddress(const uint8_t* pMac6)
{
    if (!pMac6) return qv::E_POINTER;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_filters.erase(std::remove_if(m_filters.begin(), m_filters.end(),
                                       [&](const Filter& f) { return std::memcmp(f.mac.data(), pMac6, 6) == 0; }),
                        m_filters.end());
    }
    NotifyMulticastChanged();
    return 0;
}

// Disabling keeps the entry and its place in the table; only a removal gives the place back.
// Unicast addresses are allowed here.
QvResult CSimAdapter::SetMulticastFilter(const uint8_t* pMac6, uint32_t enable)
{
    if (!pMac6) return qv::E_POINTER;
    QvResult r;
    {
        std::lock_guard<std::mutex> g(m_lock);
        r = SetFilterLocked(pMac6, enable != 0, true);
    }
    if (r == 0) NotifyMulticastChanged();
    return r;
}

QvResult CSimAdapter::DeleteMulticastFilter(const uint8_t* pMac6)
{
    return RemoveMulticastAddress(pMac6);
}

QvResult CSimAdapter::GetMacAddress(uint8_t* pMac6)
{
    if (!pMac6) return qv::E_POINTER;
    std::memcpy(pMac6, m_mac.data(), 6);
    return 0;
}

// Puts the counts together from several places: m_stats, the send and delivery counters kept
// outside it, and the frames the medium passed by this adapter, which count as filter drops.
CSimAdapter::Stats CSimAdapter::GetStats() const
{
    // The medium's lock before the adapter's, as when it carries a frame.
    const CSimMedium* medium = Medium();
    const uint64_t passedBy = medium ? medium->FramesPassedBy(*this) : 0;
    std::lock_guard<std::mutex> g(m_lock);
    Stats s = m_stats;
    s.droppedFilter += passedBy;
    s.framesSent = m_framesSent;
    s.framesDelivered = m_framesDelivered;
    s.droppedNoLink += m_sendDroppedNoLink;
    return s;
}

// Slots the module does not call.
QvResult CSimAdapter::AdapterReserved10()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::AdapterReserved11()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::AdapterReserved12()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::AdapterReserved13()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::AdapterReserved14()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::AdapterReserved15()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::AdapterReserved22()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::AdapterReserved23()
{
    return qv::E_NOTIMPL;
}
// The filter slots up to FilterReserved26 touch no state and take no lock; filters change only
// through the methods above.
QvResult CSimAdapter::FilterReserved3()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved4()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved5()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved6()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved7()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved8()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved9()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved10()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved11()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved12()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved13()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved14()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved15()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved16()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved17()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved18()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved19()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved20()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved21()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved22()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved23()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved24()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved25()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::FilterReserved26()
{
    return qv::E_NOTIMPL;
}
// The timed-send slots likewise only report E_NOTIMPL, even when the options offer the interface.
QvResult CSimAdapter::TimedReserved3()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::TimedReserved4()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::TimedReserved5()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::TimedReserved6()
{
    return qv::E_NOTIMPL;
}
QvResult CSimAdapter::TimedReserved7()
{
    return qv::E_NOTIMPL;
}

}  // namespace sim
