// A simulated Ethernet adapter port: the interfaces the module calls (send, receive by polling,
// multicast filters, parameters, status memory with time and link), joined to a SimWire/SimSwitch.
// Received frames reach the module without a VLAN-0 priority tag; frames of another VLAN are dropped.
#pragma once
#include "sim/SimObjectIdentity.h"
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "platform/ComponentObject.h"
#include "platform/EthernetAdapter.h"
#include "platform/EthernetSend.h"
#include "sim/SimClock.h"
#include "sim/SimPhy.h"

namespace sim {

class CSimAdapter;
using MacAddress = std::array<uint8_t, 6>;

// Where an adapter's frames go: a wire, a switch or a Linux interface.
class CSimMedium {
public:
    virtual void Carry(CSimAdapter& from, const std::vector<uint8_t>& frame) = 0;
    // A frame that leaves the sender at departNs (a timed send; never before now).
    virtual void CarryAt(CSimAdapter& from, const std::vector<uint8_t>& frame, uint64_t departNs)
    {
        (void)departNs;
        Carry(from, frame);
    }
    // A frame that departs now, as the adapter holds it (at least the wire minimum long): a medium
    // that takes the bytes where they are overrides this and spares the copy into a vector.
    virtual void CarryNow(CSimAdapter& from, const uint8_t* frame, size_t cb);
    // The module flushed the adapter's send queue: frames a medium gathers leave now.
    virtual void Flush(CSimAdapter&) {}
    virtual void Detach(CSimAdapter& adapter) = 0;
    // At the start of the adapter's PollReceive, before queued frames go to the receiver: a medium
    // outside the process brings in what arrived (Arrive) and the link state (SetLinkUp) here.
    virtual void Poll(CSimAdapter&) {}
    // The multicast addresses the adapter accepts changed (AcceptedMulticast has the new set).
    virtual void MulticastChanged(CSimAdapter&) {}
    // The link or the arrival hook of the adapter changed: what it takes may have changed.
    virtual void AcceptanceChanged(CSimAdapter&) {}
    // Frames the medium did not offer the adapter because its filter would not take them (counted
    // with the adapter's filter drops).
    virtual uint64_t FramesPassedBy(const CSimAdapter&) const { return 0; }

protected:
    ~CSimMedium() = default;
};

struct SimLinkSettings {
    uint32_t speedMbps = 100;
    bool fullDuplex = true;
};

class alignas(64) CSimAdapter final : public IEthernetAdapter,
                                      public IEthernetMulticastFilter,
                                      public IEthernetRtSend,
                                      public IEthernetTimedSend,
                                      public IEthernetTimestampSend,
                                      public IComponentObject {
public:
    static constexpr int32_t kMaxDriftPpb = 1000000;
    struct Options {
        bool multicastFilterInterface = true;  // offer IEthernetMulticastFilter
        bool timedSend = false;                // offer IEthernetTimedSend
        bool timestampSend = false;            // offer IEthernetTimestampSend
        bool speedSettings = true;             // parameters 0x0301007B/7C are served
        uint16_t capabilities = 0;             // parameter 0x03010060
        bool allMulticast = false;             // takes every multicast from the start (a switch port)
        std::optional<uint16_t> adapterKind;   // parameter 0x0301805F (absent: not served)
        uint32_t multicastCapacity = 32;       // filter entries
        uint32_t receiveQueueCapacity = 1024;  // frames waiting for PollReceive
        uint32_t sendBufferLimit = 256;        // send buffers out at once
        SimLinkSettings link;                  // negotiated speed and duplex
        // PHY registers read as parameters 0x03010200 + n (absent: 0x98110703, no PHY registers).
        std::optional<SimPhyOptions> phy;
        // Time from the send stamp to the wire and from the wire to the receive stamp (ns).
        uint32_t txDelayNs = 0;
        uint32_t rxDelayNs = 0;
        // The adapter's own clock (status time, stamps, send times): clock time + offset, running
        // fast by clockDriftPpb parts per billion (negative: slow). Limited to +-1,000,000.
        int64_t clockOffsetNs = 0;
        int32_t clockDriftPpb = 0;
    };

    struct Stats {
        uint64_t framesSent = 0;
        uint64_t framesDelivered = 0;  // handed to the receiver
        uint64_t droppedFilter = 0;    // destination not for this adapter
        uint64_t droppedVlan = 0;      // tagged with a VLAN id other than 0, or a short tagged frame
        uint64_t droppedQueueFull = 0;
        uint64_t droppedNoLink = 0;      // sent or arriving while the link is down
        uint64_t droppedNoReceiver = 0;  // arrived while no receiver was attached
        uint64_t linkChanges = 0;
        uint64_t speedSettings = 0;  // speed settings taken for this port (0x0301007B/7C)
    };

    // Last call of IEthernetTimedSend::SetupTimedSend.
    struct TimedSetup {
        uint64_t calls = 0;
        uint32_t cycleTimeNs = 0;
        uint64_t sendTimeNs = 0;
        uint32_t frameCount = 0;
        IEthernetReceiver* receiver = nullptr;
        void* block = nullptr;
    };

    CSimAdapter(CSimClock& clock, const MacAddress& mac, const Options& options);
    CSimAdapter(CSimClock& clock, const MacAddress& mac);
    ~CSimAdapter();
    CSimAdapter(const CSimAdapter&) = delete;
    CSimAdapter& operator=(const CSimAdapter&) = delete;

    // IQvUnknown
    uint32_t AddRef() override { return ++m_cRef; }
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;
    uint32_t Release() override { return --m_cRef; }

    // IEthernetAdapter
    QvResult AttachReceiver(IEthernetReceiver* pReceiver, void* pContext) override;
    QvResult DetachReceiver(IEthernetReceiver* pReceiver) override;
    QvResult GetMacAddress(uint8_t* pMac6) override;
    QvResult RemoveMulticastAddress(const uint8_t* pMac6) override;
    QvResult GetLinkState() override;
    QvResult GetLinkSpeed(uint32_t* pMbitPerSec, uint32_t flag) override;
    QvResult PollReceive(IEthernetReceiver* pReceiver) override;
    QvResult AdapterReserved10() override;
    QvResult AdapterReserved11() override;
    QvResult AdapterReserved12() override;
    QvResult AdapterReserved13() override;
    QvResult AdapterReserved14() override;
    QvResult AdapterReserved15() override;
    QvResult AllocSendBuffer(uint32_t cb, uint64_t sendTimeNs, void** ppFrame) override;
    QvResult FreeSendBuffer(void* pFrame) override;
    QvResult SendFrameCopy(const void* pFrame, uint32_t cb, uint32_t flags) override;
    QvResult SendBuffer(void* pFrame, uint32_t cb, uint32_t flags) override;
    QvResult FlushSendQueue(uint32_t flags) override;
    QvResult GetSendQueueState(uint32_t* pPending) override;
    QvResult AdapterReserved22() override;
    QvResult AdapterReserved23() override;
    QvResult AddMulticastAddress(const uint8_t* pMac6) override;

    // IEthernetMulticastFilter
    QvResult FilterReserved3() override;
    QvResult FilterReserved4() override;
    QvResult FilterReserved5() override;
    QvResult FilterReserved6() override;
    QvResult FilterReserved7() override;
    QvResult FilterReserved8() override;
    QvResult FilterReserved9() override;
    QvResult FilterReserved10() override;
    QvResult FilterReserved11() override;
    QvResult FilterReserved12() override;
    QvResult FilterReserved13() override;
    QvResult FilterReserved14() override;
    QvResult FilterReserved15() override;
    QvResult FilterReserved16() override;
    QvResult FilterReserved17() override;
    QvResult FilterReserved18() override;
    QvResult FilterReserved19() override;
    QvResult FilterReserved20() override;
    QvResult FilterReserved21() override;
    QvResult FilterReserved22() override;
    QvResult FilterReserved23() override;
    QvResult FilterReserved24() override;
    QvResult FilterReserved25() override;
    QvResult FilterReserved26() override;
    QvResult SetMulticastFilter(const uint8_t* pMac6, uint32_t enable) override;
    QvResult DeleteMulticastFilter(const uint8_t* pMac6) override;

    // IEthernetRtSend
    QvResult SendRtFrame(void* pFrame, uint32_t cb, uint64_t sendTimeNs, uint32_t options) override;
    QvResult GetStatusMemory(void** ppStatus) override;

    // IEthernetTimedSend
    QvResult TimedReserved3() override;
    QvResult TimedReserved4() override;
    QvResult TimedReserved5() override;
    QvResult TimedReserved6() override;
    QvResult TimedReserved7() override;
    QvResult SetupTimedSend(uint32_t cycleTimeNs, uint64_t sendTimeNs, uint32_t frameCount,
                            IEthernetReceiver* pReceiver, void* pBlock, uint32_t arg6, uint32_t arg7) override;

    // IEthernetTimestampSend
    QvResult SendStampedFrame(void* pFrame, uint32_t cb, uint64_t sendTimeNs, uint32_t options, uint32_t arg5,
                              uint32_t arg6) override;
    QvResult GetSendTimeBase(uint64_t* pTimeBase) override;

    // IComponentObject: identity, object state and the adapter parameters.
    QvResult GetClassId(QvGuid* pClassId) override { return m_Identity.GetClassId(pClassId); }
    QvResult GetObjectId(uint32_t* pObjectId) override { return m_Identity.GetObjectId(pObjectId); }
    QvResult GetObjectName(char* pBuffer, uint32_t cbBuffer) override
    {
        return m_Identity.GetObjectName(pBuffer, cbBuffer);
    }
    QvResult SetObjectId(uint32_t objectId) override { return m_Identity.SetObjectId(objectId); }
    QvResult SetObjectName(const char* pName) override { return m_Identity.SetObjectName(pName); }
    QvResult SetObjectState(int32_t state, IObjectServer* pServer, const void* pInitParams) override;
    QvResult GetObjectState(int32_t* pState) override;
    QvResult GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index) override;
    QvResult SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index) override;
    QvResult GetSecondaryId(uint32_t* pId) override { return m_Identity.GetSecondaryId(pId); }
    QvResult SetSecondaryId(uint32_t id) override { return m_Identity.SetSecondaryId(id); }

    // Host side.
    const MacAddress& Mac() const { return m_mac; }
    // Link of this port; a change is reported to the receiver at the next PollReceive.
    void SetLinkUp(bool up);
    bool IsLinkUp() const;
    void SetLinkSettings(const SimLinkSettings& link);
    // Speed and duplex as reported now (a speed setting written by the module wins).
    SimLinkSettings LinkSettings() const;
    // The ports one adapter parameter reports (speed, duplex, speed settings by port mask): this
    // adapter first, then the given ones (up to 3 in all).
    void SetPortGroup(const std::vector<CSimAdapter*>& others);
    // A frame arriving from outside, as from the medium (at the current time).
    void Inject(const uint8_t* pFrame, size_t cb);
    // Clock time to the adapter's own time and back.
    uint64_t LocalNs(uint64_t clockNs) const
    {
        // Without drift nothing is gained: no division for every frame.
        if (m_clockDriftPpb == 0) return clockNs + uint64_t(m_clockOffsetNs);
        return DriftedNs(clockNs);
    }
    uint64_t ClockNs(uint64_t localNs) const;
    // Writes the current time into the status memory and moves an armed send-clock timer on.
    void UpdateStatus(uint64_t nowNs);

    Stats GetStats() const;
    TimedSetup LastTimedSetup() const;
    size_t OutstandingBuffers() const;
    bool IsMulticastAccepted(const MacAddress& mac) const;
    // The enabled filter entries (group addresses, and unicast addresses the filter table was given),
    // and whether every multicast passes.
    struct MulticastSet {
        std::vector<MacAddress> addresses;
        bool all = false;
    };
    MulticastSet AcceptedMulticast() const;
    bool HasReceiver() const;
    uint32_t References() const { return m_cRef; }
    const uint8_t* StatusMemory() const { return m_status; }
    // Parameter 0x03010069 as the module last wrote it (1: a ring port of the adapter blocks).
    uint8_t Parameter69() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_param69;
    }
    // PHY register n as read now (0xFFFF without PHY registers), and a write to it: a write to 0, 4
    // or 9 resolves speed and duplex again, and the adapter reports them with a link change.
    uint16_t ReadPhyRegister(uint32_t reg) const;
    void WritePhyRegister(uint32_t reg, uint16_t value);
    std::vector<std::pair<uint32_t, uint16_t>> PhyWrites() const;

    // The switch of the component this adapter is a port of: it sees every frame that arrives with
    // the link up, before the filter, with the time it reached the port. Its answer: 0 the filter
    // decides, 1 delivered whatever the filter, -1 not delivered.
    using ArriveHook = std::function<int(const std::vector<uint8_t>& frame, uint64_t dueNs)>;
    void SetArriveHook(ArriveHook hook);
    bool HasArriveHook() const;
    // Filter drops of frames a medium passed by (the medium forgets them when the adapter leaves it).
    void AddFilterDrops(uint64_t n);
    // A frame the component's switch passes on through this port (not counted as the module's),
    // leaving at departNs (clock time; 0: now).
    void Relay(const std::vector<uint8_t>& frame, uint64_t departNs = 0);
    // From the medium: a frame due at dueNs (clock time).
    void Arrive(const uint8_t* pFrame, size_t cb, uint64_t dueNs);
    void SetMedium(CSimMedium* medium);

private:
    struct Filter {
        MacAddress mac;
        bool enabled;
    };
    // A received frame waiting in the ring: its buffer, length and the time it is due.
    struct RxDescriptor {
        uint64_t dueNs;
        uint32_t slot;
        uint32_t cb;
        uint8_t* p;  // RxBuffer(slot), kept so that the hand-over computes no chunk address
    };

    // sendTimeNs: when the frame is to leave (0 or past: now).
    QvResult Transmit(const uint8_t* pFrame, uint32_t cb, uint64_t sendTimeNs = 0);
    // Transmit of every frame but the common send: the size and link tests, the observer, the send time.
    [[gnu::noinline]] QvResult TransmitOther(const uint8_t* pFrame, uint32_t cb, uint64_t sendTimeNs);
    // Transmit's copy into a padded vector for the observer and the medium (apart, so that the common
    // send keeps a small frame).
    [[gnu::noinline]] void Relay(const uint8_t* pFrame, uint32_t cb, uint64_t sendTimeNs, CSimMedium* medium);
    QvResult SendOwnedBuffer(void* pFrame, uint32_t cb, uint64_t sendTimeNs = 0);
    // unicastAllowed: the filter table's call, which takes a unicast address as well (not the
    // adapter's AddMulticastAddress).
    QvResult SetFilterLocked(const uint8_t* pMac6, bool enabled, bool unicastAllowed);
    void NotifyMulticastChanged();
    CSimMedium* Medium() const;
    bool AcceptsLocked(const uint8_t* dst) const;
    void ApplySpeedSetting(uint32_t portMask, uint32_t code);
    // The link record's change count moves on (the module reads a change from it).
    void CountLinkChangeLocked();
    uint64_t DriftedNs(uint64_t clockNs) const;
    // UpdateStatus with the lock held, the time already the adapter's own.
    void UpdateStatusLocked(uint64_t localNs);
    std::vector<CSimAdapter*> PortsLocked() const;
    QvResult ReadParameter(uint32_t id, std::vector<uint8_t>& out);

    // The receive side as a NIC driver has it: a ring of descriptors in arrival order and receive
    // buffers of kSlotSize bytes, each frame in one buffer. Arrive fills a buffer; PollReceive hands the
    // frames over in place, so the frames a poll hands over stay claimed (at the ring's head) until the
    // last poll running returns. A buffer given back is the next one taken: a steady load keeps to a
    // few warm buffers. The buffers come in chunks, allocated as the queue first grows that deep.
    static constexpr uint32_t kRxChunkSlots = 16;
    // Receive and send buffers start on a cache line: a minimum-size frame then takes one line, not two.
    struct alignas(64) BufferLine {
        uint8_t b[64];
    };
    uint8_t* RxBuffer(uint32_t slot) const
    {
        // A steady load keeps to the first chunk: its address is at hand, not behind the chunk table.
        if (slot < kRxChunkSlots) return m_pRxChunk0 + size_t(slot) * kSlotSize;
        return reinterpret_cast<uint8_t*>(m_rxChunks[slot / kRxChunkSlots].get()) +
               size_t(slot % kRxChunkSlots) * kSlotSize;
    }
    bool TakeRxSlotLocked(uint32_t* pSlot);
    // The queued frames (not those being handed over) are dropped.
    void ClearRxQueueLocked();
    // A position past the head (less than twice the ring size) as an index into the ring, and the
    // index after one: no division for every frame.
    uint32_t RingIndex(uint32_t position) const { return position >= m_rxRingSize ? position - m_rxRingSize : position; }
    uint32_t NextInRing(uint32_t index) const { return index + 1 == m_rxRingSize ? 0 : index + 1; }
    // Send buffers: fixed slots claimed and given back without a lock or a heap allocation, as
    // the module takes one for every provider frame of every cycle.
    static constexpr uint32_t kSlotSize = 1536;
    static_assert(kSlotSize >= QV_ETH_MAX_FRAME && kSlotSize % 64 == 0);
    enum : uint8_t { kSlotFree, kSlotHeld, kSlotSending };
    struct SendSlot {
        std::atomic<uint8_t> state{kSlotFree};
        uint32_t cb = 0;
    };
    // The slot of a buffer the module holds (null when p is not one).
    SendSlot* HeldSlot(void* p, uint32_t* pIndex = nullptr) const;
    uint8_t* SendPool() const { return reinterpret_cast<uint8_t*>(m_sendPool.get()); }

    // What a poll, a send and a frame's arrival read, on the lines behind the interface pointers, each
    // path's own fields together: the wire visits every adapter in each phase of a period, and each line
    // a path reads comes from memory again. The options these paths read are copied beside them.
    // Line 0 (behind the interface pointers): the medium and the receiver.
    std::atomic<CSimMedium*> m_pMedium{nullptr};
    IEthernetReceiver* m_pReceiver = nullptr;
    // Line 1: the lock and the receive ring's counts.
    mutable std::mutex m_lock;
    uint32_t m_rxRingSize = 0;  // twice the queue capacity: room for the queue beside the frames handed over
    uint32_t m_rxHead = 0;
    uint32_t m_rxCount = 0;       // descriptors in use: those being handed over, then the queue
    uint32_t m_rxDelivering = 0;  // handed over by the polls running
    uint32_t m_rxPolls = 0;       // polls running (a receiver may poll again from its handler)
    uint32_t m_nRxFree = 0;
    // Line 2: what an arrival reads beside them, and the poll's link changes.
    std::unique_ptr<RxDescriptor[]> m_rxRing;
    // Free buffers, the last given back on top; room for every buffer the chunks can hold, so that giving
    // one back is a store.
    std::unique_ptr<uint32_t[]> m_rxFree;
    uint8_t* m_pRxChunk0 = nullptr;  // m_rxChunks[0], once allocated
    std::vector<uint32_t> m_linkEvents;
    const uint32_t m_rxDelayNs;
    const uint32_t m_rxQueueCapacity;
    const MacAddress m_mac;
    std::atomic<bool> m_bLinkUp{true};
    bool m_bArriveHook = false;  // m_onArrive is set (SetArriveHook keeps it)
    // Line 3: the send side and the adapter's clock.
    std::unique_ptr<BufferLine[]> m_sendPool;
    std::unique_ptr<SendSlot[]> m_sendSlots;
    std::atomic<uint32_t> m_nextSlot{0};
    std::atomic<uint32_t> m_outstanding{0};
    // Send-side counters, kept apart from m_stats so that a send takes no lock.
    std::atomic<uint64_t> m_framesSent{0};
    CSimClock& m_clock;
    const int64_t m_clockOffsetNs;
    const int32_t m_clockDriftPpb;
    const uint32_t m_sendBufferLimit;
    const uint32_t m_txDelayNs;
    // Lines 4 and 5: the status memory (time, link record, send-clock timer), the poll's count, the
    // send's observer.
    alignas(64) uint8_t m_status[qv::ETHSTAT_SIZE] = {};
    uint64_t m_framesDelivered = 0;  // under the lock; m_stats has the others

public:
    // Every frame this adapter puts on the wire (padded, tags kept).
    std::function<void(const std::vector<uint8_t>& frame)> onSend;

private:
    const Options m_options;
    ArriveHook m_onArrive;
    bool m_bAllMulticast = false;
    std::vector<Filter> m_filters;
    std::vector<std::unique_ptr<BufferLine[]>> m_rxChunks;

    // The rest: settings, counters and identity.
    std::atomic<uint32_t> m_cRef{1};
    SimLinkSettings m_link;
    std::optional<SimLinkSettings> m_forcedLink;
    std::optional<CSimPhy> m_phy;
    std::vector<CSimAdapter*> m_portGroup;
    std::atomic<uint64_t> m_sendDroppedNoLink{0};
    Stats m_stats;
    TimedSetup m_timed;
    uint64_t m_lastSendStampNs = 0;  // of the last time-stamped send
    CSimObjectIdentity m_Identity;
    int32_t m_objectState = 8;
    uint8_t m_param69 = 0;
    uint8_t m_param6A = 0;
    uint8_t m_adapterBlock[16] = {};
    uint8_t m_timingBlock[44] = {};

public:
    // Adapter object-state changes and written parameters, in order ("SetObjectState(4)", ...).
    std::vector<std::string> calls;
};

}  // namespace sim
