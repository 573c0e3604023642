// One PROFINET port of the stack bound to one Ethernet adapter port of the runtime. It is a
// component object of its own, receives frames and link changes from the adapter (IEthernetReceiver)
// and carries out its port's send and timing requests through the adapter's interfaces.
//
// Life cycle, as the component's object-state transitions drive it:
//   new (std::nothrow) CPnAdapterPort(owner, index)   per configured port (adapter-port parameter)
//   BindAdapter(server, adapterObjectId)               PreOp -> SafeOp
//   SetProtocolFilters(...), SetRtClassFilters(...)    PreOp -> SafeOp (RT classes: port 0, hardware port mode)
//   AttachReceiver()                                   SafeOp -> Op
//   DetachReceiver()                                   Op -> SafeOp
//   ReleaseAdapter()                                   SafeOp -> PreOp and on a failed PreOp -> SafeOp
//   delete                                             component destructor or a new port list
#pragma once
#include <cstdint>
#include "component/PnPortUpcall.h"
#include "net/PnAdapterPortInterface.h"
#include "net/PnAdapterPortOwner.h"
#include "net/PnPort.h"
#include "platform/EthernetAdapter.h"
#include "platform/EthernetSend.h"

class IObjectServer;

// Multicast addresses the adapter ports receive.
extern const uint8_t kPnMacLldp[6];
extern const uint8_t kPnMacMrpTest[6];
extern const uint8_t kPnMacMrpControl[6];
extern const uint8_t kPnMacDcpIdentify[6];
extern const uint8_t kPnMacDcpHello[6];

// Send options of real-time sends.
constexpr uint32_t kPnRtSendOptions = 0x10000;

class CPnAdapterPort final : public IPnAdapterPort, public IEthernetReceiver {
public:
    CPnAdapterPort(CPnAdapterPortOwner* pOwner, uint16_t index);
    ~CPnAdapterPort();
    CPnAdapterPort(const CPnAdapterPort&) = delete;
    CPnAdapterPort& operator=(const CPnAdapterPort&) = delete;

    // --- IQvUnknown ---
    uint32_t AddRef() override;                                       // 0
    QvResult QueryInterface(const QvGuid& iid, void** ppv) override;  // 1
    uint32_t Release() override;                                      // 2: the component deletes the object

    // --- IComponentObject part of IPnAdapterPort ---
    QvResult GetClassId(QvGuid* pClassId) override;                                                    // 3
    QvResult GetObjectId(uint32_t* pObjectId) override;                                                // 4
    QvResult GetObjectName(char* pBuffer, uint32_t cbBuffer) override;                                 // 5
    QvResult SetObjectId(uint32_t objectId) override;                                                  // 6
    QvResult SetObjectName(const char* pName) override;                                                // 7
    QvResult SetObjectState(int32_t state, IObjectServer* pServer, const void* pInitParams) override;  // 8
    QvResult GetObjectState(int32_t* pState) override;                                                 // 9
    QvResult GetParameter(uint32_t id, uint32_t* pcb, void** ppData, uint32_t index) override;         // 10
    QvResult SetParameter(uint32_t id, uint32_t cb, const void* pData, uint32_t index) override;       // 11
    QvResult GetSecondaryId(uint32_t* pId) override;                                                   // 12
    QvResult SetSecondaryId(uint32_t id) override;                                                     // 13

    // --- IPnAdapterPort ---
    QvResult ClassId(QvGuid* pClassId) override;                                                         // 14
    uint32_t ObjectId() override { return m_dwObjectId; }                                                // 15
    const char* ObjectName() override { return m_pszName ? m_pszName : ""; }                             // 16
    QvResult BuildCyclicOutputFrame(IocrEntry* pIocr, CPnStation* pStation, uint64_t sendArg) override;  // 17
    QvResult SendFrame(const void* pFrame, uint32_t cbFrame) override;                                   // 18
    QvResult SendPreparedFrame(const void* pFrame, uint32_t cbFrame, uint64_t sendTimeNs,
                               uint32_t stamped) override;  // 19
    QvResult SyncReceiveTime(uint32_t resync) override;     // 20
    uint64_t GetAdapterTime() override;                     // 21
    QvResult SetupSendClockTimer() override;                // 22

    // --- IEthernetReceiver ---
    QvResult ReceiveFrame(const uint8_t* pFrame, uint32_t cbFrame, uint32_t flags, uint32_t rxStamp) override;  // 3
    QvResult OnLinkChange(uint32_t down) override;                                                              // 4

    // --- object-state transitions of the component ---
    // Fetches IEthernetAdapter by the adapter's object id and queries the timed, real-time and
    // time-stamped send interfaces and the status memory. A failed fetch leaves nothing held.
    QvResult BindAdapter(IObjectServer* pServer, uint32_t adapterObjectId);
    // LLDP add; MRP test add for an MRP manager (role 2); MRP control remove; DCP identify and hello
    // by bits 0x4 and 0x8 of the multicast options. Answers the first failure (every address is tried).
    QvResult SetProtocolFilters(uint16_t mrpRole, uint16_t multicastOptions);
    // Port 0 in hardware port mode: the second RT-class set removed; the first set left alone with
    // option bit 0x1, else added with bit 0x2 and removed without it.
    QvResult SetRtClassFilters(uint16_t multicastOptions);
    QvResult AttachReceiver();
    QvResult DetachReceiver();
    // Releases every adapter interface held (and forgets the status memory that lives with them).
    void ReleaseAdapter();

    // --- per-cycle work of the component ---
    // Hands pending link changes and frames of the adapter to this port (input side).
    QvResult PollReceive();
    // Link mode 1 of the per-cycle supervision: reads the adapter's link state into OnLinkChange;
    // 0 when the port took it (the component then moves the link mode to 2).
    QvResult PollLinkState();
    // Counts the link-poll countdown down by the cycle time.
    void TickLinkPoll(uint32_t cycleUs);

    // --- access ---
    CPnPortEx& Port() { return m_Port; }
    uint16_t Index() const { return m_Port.m_nPortIndex; }
    IEthernetAdapter* Adapter() const { return m_pAdapter; }
    IEthernetTimedSend* TimedSend() const { return m_pTimedSend; }
    IEthernetRtSend* RtSend() const { return m_pRtSend; }
    IEthernetTimestampSend* TimestampSend() const { return m_pTimestampSend; }
    uint32_t AdapterObjectId() const { return m_dwAdapterObjectId; }
    void* TimedSendBlock() { return m_abTimedSendBlock; }
    IEthernetReceiver* Receiver() { return this; }
    // Adapter parameters through the adapter's IComponentObject (queried and released per call).
    QvResult GetAdapterParameter(uint32_t id, uint32_t* pcb, void* pBuffer);
    QvResult SetAdapterParameter(uint32_t id, uint32_t cb, const void* pData);

    uint32_t m_dwLinkPollCount = 0;
    int32_t m_nLinkPollCountdown = 0;
    uint16_t m_wPhyFlags = 0;

private:
    // The port's upcall owner: slots 1-13 of the port reach the adapter through it.
    class CPortHost final : public CPnPortHost {
    public:
        explicit CPortHost(CPnAdapterPort* owner) : m_pOwner(owner) {}
        bool HasAdapter() override { return m_pOwner->m_pAdapter != nullptr; }
        bool HasMulticastFilter() override;
        QvResult FilterSet(const uint8_t* mac, uint32_t enable) override;
        QvResult FilterDelete(const uint8_t* mac) override;
        QvResult AdapterAddMulticast(const uint8_t* mac) override;
        QvResult AdapterRemoveMulticast(const uint8_t* mac) override;
        QvResult BuildCyclicOutputFrame(IocrEntry* pIocr, CPnStation* pStation, uint32_t sendArg) override;
        QvResult SendFrame(const void* frame, uint32_t length, uint32_t flags) override;
        QvResult SendPreparedFrame(void* buffer, uint32_t length, uint64_t sendTime, uint32_t flags) override;
        QvResult GetSendTimeBase(uint64_t* pTimeBase) override;
        void SyncReceiveTime(uint32_t flag) override { m_pOwner->SyncReceiveTime(flag); }
        uint64_t GetAdapterTime() override { return m_pOwner->GetAdapterTime(); }
        void SetupSendClockTimer() override { m_pOwner->SetupSendClockTimer(); }
        QvResult GetAdapterParameter(uint32_t id, uint32_t* pcb, void* buffer) override;
        QvResult SetAdapterParameter(uint32_t id, uint32_t cb, const void* data) override;
        QvResult GetSendBuffer(uint32_t length, void** ppBuffer) override;
        QvResult SendFrameDirect(void* buffer, uint32_t length, uint32_t flags) override;
        QvResult SendRtFrameNow(void* buffer, uint32_t length, uint64_t sendTime, uint32_t word) override;
        bool HasTimedSend() override { return m_pOwner->m_pTimedSend != nullptr; }
        QvResult FreeSendBuffer(void* buffer) override;

    private:
        CPnAdapterPort* m_pOwner;
    };

    CPnStack* Stack() const { return m_Port.m_pStack; }
    // Which frame counter set takes this port's traffic (0: no image and no linked object).
    uint32_t CounterSet();
    // CounterSet as a poll asked it at its start for all its frames (-1: not in a poll).
    int32_t m_nPollCounterSet = -1;
    // A frame handed to the adapter: the frame and octet counts, multicast and broadcast apart.
    void CountSent(const uint8_t* frame, uint32_t cbFrame);
    QvResult SetFilter(const uint8_t* mac, bool add);
    IEthernetMulticastFilter* QueryFilter();

    CPortHost m_PortHost{this};
    CPnPortEx m_Port;
    uint32_t m_nRefCount = 0;
    uint32_t m_dwObjectId = 0;
    uint32_t m_dwSecondaryId = 0;
    char* m_pszName = nullptr;
    int32_t m_nObjectState = QV_STATE_INIT;
    CPnAdapterPortOwner* m_pOwner;
    IEthernetAdapter* m_pAdapter = nullptr;
    IEthernetRtSend* m_pRtSend = nullptr;
    IEthernetTimedSend* m_pTimedSend = nullptr;
    IEthernetTimestampSend* m_pTimestampSend = nullptr;
    uint32_t m_dwAdapterObjectId = 0;
    uint8_t m_abTimedSendBlock[64] = {};
};

// The link path of the component's slot 225 for one port or every port (kPnAllPorts).
void PnRequestLinkState(CPnAdapterPortOwner& owner, uint16_t port);
// Speed and duplex of the ports as the adapter reports them (adapter parameters of port 0's adapter)
// into link speed and operational MAU type.
QvResult PnReadLinkParameters(CPnAdapterPortOwner& owner, uint16_t port);
// MAU type, bit rate and auto-negotiation status from the PHY registers 0, 1, 4 and 25 of the port
// (null: none could be read; the adapter's link speed then decides).
void PnApplyLinkStatus(CPnAdapterPort& port, const uint16_t* pRegisters);
// Speed code (9, 10, 99, 100, 999, 1000) to MAU type; 0 for any other code.
uint16_t PnSpeedCodeToMauType(uint32_t speedCode);
