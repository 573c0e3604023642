// The PROFINET IO stack core of one component: what is common to all its stations (interface MAC and
// role words, mode flags, frame rings, timers, event history, MRP and IRT state, image state). It reaches
// its host only through the upcall slots 0-63 of CPnStackUpcall; its own slots are 64-143, and
// CPnStackEx adds slot 144.
#pragma once
#include <atomic>
#include <cstdint>
#include "component/PnCyclicSourceCache.h"
#include "component/PnEventHistory.h"
#include "component/PnStackFrames.h"
#include "component/PnStackStationState.h"
#include "component/PnStackTypes.h"
#include "component/PnStackUpcall.h"
#include "component/PnStationAddressIndex.h"
#include "component/PnTerminalTypes.h"
#include "component/SpinLockRing.h"
#include "net/PnIrTables.h"

class CPnStation;
class CPnPort;
class CPnDhcpClient;
struct ArEntry;
struct IocrEntry;
struct MrpDomainRecord;
struct PnConsumerPlan;

using CPnSmallFrameRing = CSpinLockRing<uint8_t, kPnSmallRingCapacity>;
using CPnGeneralFrameRing = CSpinLockRing<uint8_t, kPnGeneralRingCapacity>;
using CPnDcpFrameRing = CSpinLockRing<uint8_t, kPnDcpRingCapacity>;

// Module-wide counter added to the time of each UUID made (grows by 100, wraps at 16 bits).
extern uint16_t g_wUuidCounter;

// Selectors of CPnStack::FindStationByIp.
constexpr uint16_t kPnFindIpStation0 = 0x0100;
constexpr uint16_t kPnFindIpOwnAddress = 0x0200;

class CPnStack : public CPnStackUpcall {
public:
    CPnStack();
    ~CPnStack() override;

    virtual const uint8_t* GetMacAddress();  // 64
    virtual QvResult ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length, const void* data);  // 65
    virtual QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t length);                                                              // 66
    virtual QvResult DeliverLldpFrame(uint32_t port, const uint8_t* frame, uint32_t length);                   // 67
    virtual QvResult WritePortParameter(const void* block, uint32_t length, uint32_t kind, uint32_t port);     // 68
    // kind: the request; a, b: its value and port; write: the direction of kind 6.
    virtual QvResult HandleStationRequest(uint32_t code, void* data, uint32_t length, uint32_t a = 0, uint32_t b = 0,
                                          uint32_t write = 0);                                                 // 69
    virtual uint16_t GetInitWord();                                                                            // 70
    virtual void MrpManagerCycle();                                                                            // 71
    // pdu: the MRP PDU after the Ethernet header (length bytes); dst, src: the frame's MAC addresses.
    virtual void MrpManagerReceive(const uint8_t* pdu, const uint8_t* dst, const uint8_t* src, uint32_t length,
                                   uint32_t port);                                                             // 72
    virtual void MrpSetRingState(uint32_t noTopologyChange, uint32_t open);                                    // 73
    virtual void MrpSwapRingPorts(uint32_t announce);                                                          // 74
    virtual void MrpSetRingPortState(uint32_t port, uint32_t forward);                                         // 75
    virtual void MrpClientCycle();                                                                             // 76
    virtual void MrpClientReceive(const uint8_t* pdu, uint32_t length, uint32_t port);                         // 77
    // kind 1 test, 2 link change, 3 topology change; interval in the kind's units.
    virtual void MrpSendFrame(uint32_t kind, uint32_t interval);                                               // 78
    virtual MrpDomainRecord* GetMrpDomain(uint32_t index);                                                     // 79
    virtual QvResult Slot80();                                                                                 // 80
    virtual QvResult SyncInterfaceMac();                                                                       // 81
    virtual QvResult Start();                                                                                  // 82
    virtual QvResult Stop();                                                                                   // 83
    virtual QvResult ResetStationChannels();                                                                   // 84
    virtual QvResult Release();                                                                                // 85
    virtual void TickTimers();                                                                                 // 86
    virtual void SendCyclicFrames();                                                                           // 87
    // 1 when the cycle time is 0.
    virtual uint32_t UpdateCrIntervals();                                                                      // 88
    // adapterFlags: the adapter's flag word of the frame (non-zero for a frame its hardware already took).
    virtual uint32_t ClassifyFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                   uint32_t adapterFlags = 0);  // 89
    // run: 0 only marks that the acyclic cycle ran.
    virtual void RunAcyclicCycle(uint32_t run = 1);                                                            // 90
    virtual void UpdateControllerStatus(uint32_t run);                                                         // 91
    virtual void UpdateDeviceStatus(uint32_t run);                                                             // 92
    virtual QvResult Init(const PnStackInitParams* pRecord, uint32_t bReinit);                                 // 93
    virtual QvResult SetupController(const PnStackInitParams* pRecord, uint32_t arg);                          // 94
    virtual QvResult SetupDevice(const PnStackInitParams* pRecord, uint32_t arg);                              // 95
    virtual QvResult SetDeviceConfig(const PnDeviceConfig* pConfig);                                           // 96
    virtual QvResult SetControllerConfig(const PnControllerConfig* pConfig);                                   // 97
    virtual QvResult SetMrpDomainTable(const MrpDomainRecord* pRecords, uint32_t count);                       // 98
    virtual QvResult CompareDeviceConfig(const PnDeviceConfig* pConfig);                                       // 99
    virtual QvResult CompareControllerConfig(const PnControllerConfig* pConfig);                               // 100
    virtual QvResult CompareMrpDomainTable(MrpDomainRecord* pRecords, uint32_t count);                         // 101
    // setFlag: mark the start-up completed (mode flag 0x8) once the topology is set up.
    virtual QvResult SetupTopology(uint32_t setFlag = 0);                                                      // 102
    virtual QvResult SetCyclicOption(uint32_t value);                                                          // 103
    virtual QvResult SetHostOption(uint32_t value);                                                            // 104
    // index: the station (text codes) or the port (port codes).
    virtual QvResult AccessParameter(uint32_t code, void* data, uint32_t length, uint32_t index = 0);         // 105
    virtual QvResult SetTerminalMode(uint32_t on);                                                             // 106
    virtual QvResult SetHardwareMode(uint32_t on);                                                             // 107
    virtual void SetInterfaceMac(const uint8_t* pMac);                                                         // 108
    virtual QvResult MapProcessImages();                                                                       // 109
    virtual QvResult UnmapProcessImages();                                                                     // 110
    virtual QvResult Slot111();                                                                                // 111
    virtual QvResult ClearImagePointers();                                                                     // 112
    virtual QvResult AssignImageAreas();                                                                       // 113
    virtual QvResult ReassignImageAreas();                                                                     // 114
    virtual QvResult ApplyHardwareModel();                                                                     // 115
    virtual void ReleaseOnStop();                                                                              // 116
    virtual CPnStack* GetStack();                                                                              // 117
    virtual uint64_t ScheduleTransmit(CPnPort* pPort, uint64_t qwStart, uint32_t nBudget, uint32_t nLead,
                                      uint32_t bLateStart);  // 118
    virtual void AdvanceSendCursor(uint64_t* pqwCursor, uint32_t cbFrame);      // 119
    virtual bool ReserveSendTime(uint32_t* pnBudget, uint32_t cbFrame);         // 120
    virtual void RunRestartSequence();                                                                         // 121
    virtual void ResetSyncState(uint32_t keep);                                                                             // 122
    virtual QvResult PlanIrtOutputFrames(uint32_t port);                                                       // 123
    virtual QvResult PlanIrtInputFrames(uint32_t port);                                                        // 124
    virtual QvResult BuildIrtBeginEndData(uint32_t port);                                                      // 125
    // The delay of a frame from station `from` to its next station `to` along the line behind `port`.
    virtual uint32_t GetChainDelay(uint32_t from, uint32_t to, uint32_t port);                                 // 126
    // keep: the three byte limits stay as they are (a link change recomputes only the general limit).
    virtual void SetReceiveLimits(uint32_t on, uint32_t keep = 0);                                             // 127
    virtual void ComputePortLoad();                                                                            // 128
    virtual bool IsDeviceHardware();                                                                           // 129
    virtual void StopPorts(uint32_t keepRunning);                                                              // 130
    virtual QvResult RunUp();                                                                                  // 131
    virtual void SetMrpRole(const uint8_t* pMrpPart, uint32_t apply);                                          // 132
    virtual bool IsPortUnassigned(uint32_t port);                                                              // 133
    virtual bool IsHardwareVariant();                                                                          // 134
    virtual void SwapRpcHeader(uint8_t* pHeader, uint32_t length);                                             // 135
    virtual QvResult DiscoverNeighbours();                                                                     // 136
    virtual void UpdateControllerLeds();                                                                       // 137
    virtual void UpdateDeviceLeds();                                                                           // 138
    // A frame for the terminals: to every terminal (broadcast), else to the port with the key (terminal
    // mode), the destination MAC or the name; through the mailbox or as a ZEM write. 0 sent, 1 nothing
    // sent, else the ZEM write's result.
    virtual QvResult SendFrameToTerminal(const uint8_t* frame, uint32_t length, uint32_t portKey,
                                         uint32_t broadcast = 0, const uint8_t* name = nullptr,
                                         uint32_t nameLength = 0, uint32_t mailbox = 0);  // 139
    // A frame a terminal port hands up; caller: the terminal that sent it, when it came by ZEM.
    virtual QvResult SendHostFrame(const uint8_t* frame, uint32_t length, uint32_t port,
                                   const HuxAddr* caller = nullptr);                                           // 140
    virtual void InitTerminalPortTable(const HuxAddr& address);                                                // 141
    virtual void PushTerminalPortSettings(uint32_t portIndex);                                                 // 142
    virtual bool IsPnTerminalType(uint32_t moduleIdent, uint32_t submoduleIdent);                              // 143

    // A role changed outside SetMrpRole (record write, default role, reset): state 1 of the new role
    // with its filter or parameter step, or state 0 without a role.
    void MrpRestartRole();
    // Version-1 UUID from the host's time stamp, the module-wide counter and the station's MAC.
    void CreateUuid(CPnStation* pStation, uint8_t* pOut16);
    // Periods the task driver gave up (a late wake-up past its catch-up bound): every running
    // provider IOCR's cycle counter moves on by the time they held, so a consumer sees the gap.
    void AddLostPeriods(uint64_t periods);
    CPnStation* FindStationByIp(uint32_t address, uint16_t selector);
    CPnStation* FindStationByMac(const uint8_t* pMac);
    // FindStationByMac's answer for the source MAC of a cyclic frame, remembered by its FrameID while the
    // station table, the station snapshot of the cycle and the address index stay as they are.
    CPnStation* FindCyclicSource(const uint8_t* pSourceMac, uint16_t frameId);
    // The same with GetStationCount and GetStationTableGeneration already asked.
    CPnStation* FindCyclicSource(const uint8_t* pSourceMac, uint16_t frameId, uint32_t count, uint32_t table);
    CPnStation* FindSupervisorByMac(const uint8_t* pMac);
    // Every writer of a station's MAC or IP address calls it: the lookups walk the table until the
    // IO task has rebuilt their index (RefreshStationIndex, at the start of its timers).
    void StationAddressChanged() { m_StationIndex.MarkStale(); }
    // Port-submodule mode: the port submodules of other stations whose configured peer is the station
    // take its new address, or rebuild their whole record of it (ids, alias, address, peer checks).
    void UpdatePeerManagementAddress(const CPnStation& peer);
    void RebuildPeerIdentification(CPnStation& peer);
    // A new SNMP mode word, persisted (key 0x1240 of station 0) when it changed; true when it changed.
    bool SetSnmpMode(uint16_t mode);
    void RefreshStationIndex();
    // The stations in use as GetStation answers them, and their states, taken at the IO cycle's timers,
    // so that the cycle's walks make no upcall per station; kept while the host's table generation
    // stays the same. A station lives as long as the component's table; the component forgets the snapshot
    // before it deletes the table.
    void TakeCycleStations();
    void ForgetCycleStations();
    CPnStation* CycleStation(uint32_t index)
    {
        return index < m_nCycleStations ? m_ppCycleStations[index] : GetStation(index);
    }
    // The walks' next station from index on that has work this cycle (count when none is left). An
    // idle station sleeps until its Identify wait runs out or until something happens that may give it
    // work: a received frame, a host request, a change of the table or the link.
    uint32_t NextCycleStation(uint32_t index, uint32_t count) const
    {
        if (m_nSleepingStations == 0 || count != m_nCycleStations) return index;
        while (index < count) {
            const uint32_t w = index >> 6;
            const uint64_t bits = m_pqwAwake[w] & (~0ull << (index & 63));
            if (bits) {
                const uint32_t next = w * 64 + uint32_t(__builtin_ctzll(bits));
                return next < count ? next : count;
            }
            index = (w + 1) * 64;
        }
        return count;
    }
    // Every path that may give a sleeping station work calls it; the next walk wakes them all.
    // Host requests call it from other threads than the IO task, so the count is atomic.
    void NoteStationEvent() { m_dwStationEvents.fetch_add(1, std::memory_order_release); }
    void WakeStationsOnEvent();
    void WakeStationsDue();
    void WakeAllStations();
    void WakeStationsStillHeld();
    void WakeStation(uint32_t index);
    bool PutToSleep(uint32_t index, CPnStation* pStation, PnStackStationState* pState);
    // The station's cycle counter as its walks would have moved it while it slept.
    uint32_t StationCycleCounter(const PnStackStationState* pState) const
    {
        return pState ? pState->nCycleCounter + (pState->bAsleep ? m_nTickedThrough - pState->nSleptAt : 0) : 0;
    }
    // Keeps the heap copy when equal and returns 0; else replaces it and returns 1 (also when the
    // allocation failed, leaving the holder null).
    uint32_t ReplaceBlob(const void* data, uint32_t length, uint8_t** ppHolder, uint32_t* pcbHolder);
    void SwitchStationPort(CPnStation* pStation, IocrEntry* pIocr, uint16_t port);
    // The line from the neighbours the devices reported (their PDRealData), and the expected peers.
    void AssignPeers();
    // A device start-up that the discovery started has ended (its read answered or not).
    void DiscoveryReadEnded();
    // Sends a frame on one port, or on every port (0xFFFF) returning the port count.
    uint32_t SendFrame(const uint8_t* frame, uint32_t length, uint16_t port);
    // Adds 1 to the sent-frame counter of the port, or of every port for 0xFFFF.
    void CountPortFrame(uint16_t port);

    // --- terminals on an EtherCAT bus ---
    bool HasTerminalTable() const { return m_nTerminalPorts != 0; }
    // The receive path's offer of a frame to the terminals; 0 when one took it.
    QvResult OfferToTerminal(const uint8_t* frame, uint32_t length, uint32_t port);
    // The settings record of a stack port as the terminal gets it: the selected neighbour's chassis MAC
    // and first management address. False for no such port.
    bool BuildTerminalPortSettings(uint32_t port, uint8_t* pOut40);
    // IO task: the output mailboxes (timers) and the input mailboxes (cyclic send).
    void ServiceTerminalOutputMailboxes();
    void TakeTerminalInputMailboxes();
    // A settings read of a terminal port entry sent by the station (invoke id 0x1255 << 16 | entry),
    // and its answer: the entry when that read is outstanding and the answer comes from its terminal.
    void RequestTerminalSettings(CPnStation* pStation, uint32_t entry);
    TerminalPortEntry* TakeTerminalSettingsRead(const HuxAddr& source, uint32_t entry);
    // Empties both tables, giving back the mapped areas and the queue buffers.
    void ReleaseTerminalTables();
    // Terminal mode: the stack port a terminal port's frames use. Terminal port n is stack port n; a
    // terminal port beyond the stack's ports is port 0, as a port submodule that names no port of this
    // host is linked to port 0. 0xFFFF stays every port.
    uint16_t TerminalStackPort(uint32_t terminalPort);
    // Terminal mode: the port submodules that stand for the terminal ports of a stack port (station 0's
    // port submodules behind its own ports, in the order of the terminal port table) take the stack
    // port's selected neighbour as theirs, or none.
    void MirrorTerminalNeighbours(uint32_t stackPort);

    // --- receive path ---
    // Per-cycle rate limits of each frame class: true drops the frame (counted per class).
    bool LimitReceiveRate(const uint8_t* frame, uint32_t length);
    // The acyclic cycle's drain of the three receive rings.
    void ProcessReceivedFrames();
    // IPv4 header checksum and the UDP or ICMP checksum of a frame of length bytes (IP header at 14, or
    // 18 when tagged). Mode 0 verifies: a correct checksum leaves 0 in its field (a UDP checksum of 0
    // means none and stays 0). Mode 1 computes: the fields hold 0 on entry. False, with nothing
    // written, when the header is not a 20-byte IPv4 header or the IP total length, UDP length or ICMP
    // message do not fit the frame.
    bool UpdateIpChecksums(uint8_t* frame, uint32_t length, uint32_t mode, uint32_t tagged);
    // The receive path's state of a station (null before the stack prepared its station states).
    PnStationReceiveState* GetReceiveState(const CPnStation* pStation);
    // Hand-offs of received frames to the protocols that serve them. Each answers 1 when it took the
    // frame and 0 when not (the caller counts it); the frame belongs to the caller either way.
    // DCP response (ServiceType 1) in the controller role, offered to each station in turn until one
    // takes it: an untagged frame of more than 26 bytes whose DCPDataLength fits it. DCP requests go to
    // PnDcpDispatchRequest (net/PnDcpDispatch.h).
    uint32_t HandleDcpResponse(CPnStation* pStation, const uint8_t* frame, uint32_t length, uint16_t port);
    // Alarm DATA or ACK PDU of version 1 on an AR (pdu from AlarmDstEndpoint, cb bytes). bAcknowledge:
    // an ACK while the CR of that priority waits for one, i.e. the transport acknowledgement of the
    // outstanding DATA; otherwise a DATA, or an ACK that acknowledges nothing.
    uint32_t HandleAlarmPdu(ArEntry* pAr, const uint8_t* pdu, uint32_t cb, uint32_t bHigh, uint32_t bAcknowledge);
    // RSI (FrameID 0xFE02) for a station: an untagged frame whose RTA header (16 bytes at offset 16) is
    // already in host order.
    uint32_t HandleRsiFrame(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port);
    // Connectionless RPC over UDP for a station: the frame in RPC layout (the RPC header at offset 46,
    // in host order), length counted from the frame's start. Finds the activity, or answers a fault.
    uint32_t HandleRpcFrame(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port);
    // SNMP over UDP: a request to port 161, or (bResponse) an answer to the station's SNMP manager.
    uint32_t HandleSnmpFrame(CPnStation* pStation, const uint8_t* frame, uint32_t length, uint16_t port,
                             uint32_t bResponse);
    // ARP reply for the address check of a station that is checking its IP address.
    uint32_t HandleArpReply(CPnStation* pStation, const uint8_t* senderMac);
    // Attaches the station to its DHCP session and starts it afresh; false without a DHCP client.
    bool StartDhcp(CPnStation* pStation);
    // The port for the stack's ARP probes: the MRP ring's send port while the ring allows it, else all.
    uint16_t GetArpProbePort();

    // Submodule events raised by the host: for every running AR (status 1) of every CM object of the
    // station that has the submodule (controller: the real table; device: the AR's expected ones).
    // True when any AR took it.
    bool RaiseSubmoduleEvent(uint32_t stationIndex, uint16_t kind, uint16_t slot, uint16_t subslot);
    // A host request on one submodule (an AR's expected submodule or a real one): 0xFF00 bad IOPS/IOCS,
    // 0xFF01 good again, other kinds an event of that kind.
    void ChangeSubmoduleState(SubmoduleEntry* pSubmodule, uint16_t kind);

    // Status bits of a station's status word; a null station does nothing. Bit 0x01 stays as it is
    // while the station's flag 0x8 is set.
    void SetStationStatusBit0(CPnStation* pStation, uint32_t on);
    void SetStationStatusBit1(CPnStation* pStation, uint32_t on);
    void SetStationStatusBit2(CPnStation* pStation, uint32_t on);
    void SetStationStatusBit3(CPnStation* pStation, uint32_t on);

    // Per-station state of the IO task, built for the current station table outside the IO task
    // (start, image assignment). Null for a station without one.
    bool PrepareStationStates();
    PnStackStationState* GetStationState(const CPnStation* pStation);
    // Where a station's status word and the host's control word sit in the image areas.
    void SetStationImageOffsets(const CPnStation* pStation, uint32_t statusOffset, uint32_t controlOffset);
    // The image locations of a submodule: by its entry, else (an AR's expected submodule) by API, slot
    // and subslot. Null when the station has none for it.
    PnSubmoduleImage* FindSubmoduleImage(const CPnStation* pStation, const SubmoduleEntry* pEntry);
    // The same answer for the cyclic paths, searched once per entry and image table.
    PnSubmoduleImage* LinkedSubmoduleImage(const CPnStation* pStation, SubmoduleEntry* pEntry);
    // Every link resolved against the station's image table goes stale.
    void ImageTableChanged(PnStackStationState* pState);
    // The supervision counts of one of the station's consumer IOCRs.
    PnIocrSupervision* FindConsumerSupervision(const CPnStation* pStation, const IocrEntry* pIocr);
    // The software send path's kept frame of one of the station's provider IOCRs; null when it has none.
    PnKeptProviderFrame* FindKeptProviderFrame(const CPnStation* pStation, const IocrEntry* pIocr);
    // The same three for the station of a state the caller already holds (GetStationState's answer, or
    // null: none).
    PnSubmoduleImage* LinkedSubmoduleImage(PnStackStationState* pState, SubmoduleEntry* pEntry);
    PnIocrSupervision* FindConsumerSupervision(PnStackStationState* pState, const IocrEntry* pIocr);
    PnKeptProviderFrame* FindKeptProviderFrame(PnStackStationState* pState, const IocrEntry* pIocr);
    // The IO cycle's image work and a remap of the image from another context exclude each other,
    // neither waits: the IO cycle skips its image work while a remap runs, a remap is put off while
    // the IO cycle is inside.
    bool EnterIoImage();
    void LeaveIoImage();
    bool TryBeginImageRemap();
    void EndImageRemap();

    // --- event history (station 0 serves it through ZEM: 0xF833-0xF836) ---
    // Stores a record in the slot after the last one written; returns that slot.
    uint32_t StoreEventRecord(const PnEventRecord& record);
    // 0xF833 read: count, write index, read mark and new-event flag (16 bytes).
    void ReadEventHistoryState(uint8_t* pOut16);
    // 0xF834 read: the record of a slot, its time moved once to the tool's time base. 0 or 0x703.
    uint32_t ReadEventHistory(uint32_t slot, uint8_t* pOut320);
    // 0xF842 read of a notified slot: a copy, rebased when the tool's reference calls for it. False above 999.
    bool CopyNotifiedEvent(uint32_t slot, uint8_t* pOut320);
    // 0xF833 write (at least 16 bytes): the tools' read mark. 0 or 0x705.
    uint32_t WriteEventReadMark(const void* data, uint32_t length);
    // 0xF835 write: empties the history.
    void ClearEventHistory();
    // 0xF836 write (at least 8 bytes): the tool's reference value, taken now. 0 or 0x705.
    uint32_t SetEventReference(const void* data, uint32_t length);
    // Now in 100-ns units since 1601: the stack clock on a hardware variant when it answers, else the host's.
    uint64_t GetEventClock();

    // --- members ---
    // What the three hooks read of the stack every period, on its first line with the upcall's pointers.
    int16_t m_wInitFlags = 0;
    uint16_t m_wPdevContent = 0;
    uint16_t m_wPdevOptions = 0;
    uint8_t m_bLimiterMode = 0;  // 1: the limiter is on
    std::atomic<bool> m_bIoInImage{false};
    uint32_t m_dwModeFlags = 0;
    // The provider-run word: 1 while the component is in Op (the runtime runs the IO that feeds the
    // providers). A device configured through its station block has no operating mode, yet its
    // providers run once the runtime runs it. Terminal stations send zeros while it is 0
    // (net/PnProviderRules.h).
    uint32_t m_nRunWord = 0;
    // The run word of the provider frames (IOPS/IOCS good bit, ProviderState run).
    bool IsRunning() const { return (m_dwModeFlags & kPnModeOperating) != 0 || m_nRunWord != 0; }
    uint32_t m_dwExtraFlags = 0;
    uint32_t m_dwPersistedOptions = 0;
    uint32_t m_dwHardwareId = 0;
    uint32_t m_nCycleTimeUs = 0;
    int32_t m_nSyncClockTimer = 0;
    uint32_t m_nCycleCount = 0;
    std::atomic<bool> m_bImageRemap{false};
    uint8_t m_abInterfaceMac[6] = {};
    HuxAddr m_ZemAddress = {};
    uint16_t m_wInitWord = 0;
    uint16_t m_wLimitA = 0;
    uint16_t m_wLimitB = 0;
    uint16_t m_wAdapterCapabilities = 0;
    uint16_t m_nAssignmentPace = 0;
    uint16_t m_wAssignmentMark = 0;  // set by the name assignment, cleared by each controller status step
    uint32_t m_dwDcpXid = 0;         // Xid of the last DCP request any station sent
    uint16_t m_wTerminalInstance = 0;  // DeviceInstance the terminal name service's scan entries carry
    uint16_t m_nImplicitReadActivities = 1;
    uint32_t m_nLostTimeRemainderNs = 0;  // lost time below one send-clock unit, carried over
    uint32_t m_nCycleStepMs = 1;
    // The SNMP mode word (0 off, 1 read-only, 255 no community check, else both communities). Changed at
    // run time through SetSnmpMode, which keeps it in station 0's registry values.
    uint16_t m_wSnmpMode = 0;
    uint16_t m_nMrpRole = 0;
    uint16_t m_nMrpDomain = 0;
    uint16_t m_wMrpRingPorts = 0;
    uint16_t m_anMrpRingPort[2] = {};
    uint16_t m_nMrpState = 0;
    MrpDomainRecord* m_pMrpDomain = nullptr;
    MrpDomainRecord* m_pMrpDomainTable = nullptr;  // OS heap, m_nMrpDomainCount records
    uint32_t m_nMrpDomainCount = 0;
    uint16_t m_nMrpPrimary = 0;    // ring port indices in their current roles
    uint16_t m_nMrpSecondary = 0;  // also the port the link-change frames report
    uint16_t m_wMrpFlags = 0;      // kMrpFlag*
    uint16_t m_nMrpMissedLimit = 0;
    uint16_t m_nMrpMissedCount = 0;  // the client's link-change repeats too
    uint16_t m_nMrpTopologyRepeats = 0;
    uint16_t m_nMrpTransitions = 0;
    uint16_t m_wMrpSequence = 0;
    uint16_t m_nMrpReserveLimit = 15;
    bool m_bMrpNoIntervalLogged = false;
    bool m_bMrpRivalTest = false;  // another manager's test frame of the domain since the last own test
    CPnDhcpClient* m_pDhcpClient = nullptr;
    // Frame rings: ready ring and free pool of each pair.
    CPnSmallFrameRing* m_pSmallReady = nullptr;
    CPnSmallFrameRing* m_pSmallFree = nullptr;
    CPnGeneralFrameRing* m_pGeneralReady = nullptr;
    CPnGeneralFrameRing* m_pGeneralFree = nullptr;
    CPnDcpFrameRing* m_pDcpReady = nullptr;
    CPnDcpFrameRing* m_pDcpFree = nullptr;
    // Slot n (1-based) is marked by bit 2j + 1 of byte k, n = 4k + j + 1.
    bool SlotMapMarks(uint16_t slot) const
    {
        if (slot == 0 || slot > 4 * sizeof m_abSlotMap) return false;
        const uint32_t k = (slot - 1u) / 4, j = (slot - 1u) % 4;
        return ((m_abSlotMap[k] >> (2 * j + 1)) & 1) != 0;
    }
    uint32_t m_dwOwnRecordFlags = 0;  // 0x10: record 0x2014 received with bit 0 of byte 3
    uint32_t m_dwOwnRecordOption = 0;
    uint16_t m_wSnmpAdjustValue = 0;
    // PTCP and sync state.
    uint16_t m_nDeviceSyncState = 1;
    uint16_t m_nControllerSyncState = 0;
    uint16_t m_wSyncSequenceId = 0;
    // IR data (PDIRData): bridge delay, the FrameID range of the stored frames and the red period's
    // FrameIDs; the published FrameID pair, and the four status words of the device image area.
    uint32_t m_dwMaxBridgeDelay = 0;
    uint16_t m_wIrFrameIdMin = 0xFFFF;
    uint16_t m_wIrFrameIdMax = 0;
    uint16_t m_wStartOfRedFrameId = 0;
    uint16_t m_wEndOfRedFrameId = 0;
    uint16_t m_awPublishedFrameIds[2] = {0xFFFF, 0};
    uint16_t* m_apImageStatusWords[4] = {};
    // The four IRT host values (the stored frames' FrameID range and the published pair) into the words
    // of the device image area, each where it differs.
    void PublishIrtHostValues();
    // The controller's IRT plan: the frames it sends and receives through its line port (one table
    // each, in planned order), and the lead that every device port's transmit period keeps.
    uint16_t m_nIrtOutputFrames = 0;
    uint16_t m_nIrtInputFrames = 0;
    uint32_t m_dwIrtGapNs = 0;
    // Time synchronisation (record 0x80F5): the time-domain entries and whether one was written. Behind
    // an entry's name (at most 241 bytes and its NUL) the terminal services keep the port word and the
    // domain's two 8-byte master identities, which the LLDP time-domain TLV carries.
    static constexpr uint32_t kTimeDomainPortWordAt = 274;
    static constexpr uint32_t kTimeDomainIdentityAt[2] = {276, 284};
    uint8_t m_bTimeSync = 0;
    uint16_t m_wSendClockFactor = 0;
    uint32_t m_nSendClockCycles = 0;
    uint16_t m_wSyncCycleFactor = 0;
    // How far a sync may arrive off its phase (ns): PDSyncData's PLLWindow, 1,000 until one is written.
    uint32_t m_dwPhaseTolerance = 1000;
    int32_t m_anCompensation[2] = {};
    int32_t m_nSendTimeCompensation = 0;
    int32_t m_nSyncTimeout = 0;
    int32_t m_nTakeoverTimeout = 0;
    uint32_t m_nSyncTimeoutReload = 0;
    uint32_t m_nTakeoverTimeoutReload = 0;
    uint32_t m_dwDeviceSyncTime = 0;
    uint16_t m_wStoredHostSyncMode = 0;  // the host's sync mode before the sync took it over
    uint8_t* m_pSubdomainName = nullptr;  // host allocator (upcall 2/3)
    uint32_t m_cbSubdomainName = 0;
    // Receive limiter: limits, per-cycle and decaying counters, holds and drop counts.
    uint32_t m_nGeneralLimit = 0;
    uint8_t m_nRepeatLimit = 0;
    uint8_t m_nAlarmLimit = 0;
    uint8_t m_nPtcpLimit = 0;
    PnLimiterCycleCounts m_LimiterCounts = {};
    PnLimiterDecayCounts m_LimiterDecay = {};
    uint8_t m_nDcpCount = 0;
    uint8_t m_nDcpRefusedCount = 0;  // raises of m_nDcpCount by refused frames since the last drain
    uint8_t m_bLimiterHolds = 0;  // kPnHoldDcp, kPnHoldLldp
    // A bit per ready ring that may hold frames (kPnRxQueued*): the receive sets it after its put, the
    // drain clears it, so that an idle drain reads none of the three rings' counts.
    uint8_t m_byRxQueued = 0;
    uint8_t m_abLastLldpSource[6] = {};
    PnReceiveCounters m_RxCounters = {};
    uint32_t m_nAcyclicRuns = 0;  // acyclic cycles run (whatever their run flag)
    // Countdowns of the stack (µs) and the IO task's counters.
    int32_t m_anMrpTimers[3] = {};  // test, topology-change and link-change timers
    int32_t m_nDiscoveryTimer = 0;
    uint16_t m_nDiscoveryState = 0;   // 0: no topology request yet
    uint16_t m_wDiscoveryRecord = 0;  // the record the discovery reads from every device
    uint16_t m_nDiscoveryPending = 0;  // device start-ups the discovery still waits for
    bool m_bTopologyEvaluation = false;  // the device start-ups' reads feed the discovery
    uint32_t m_nTopologyConfigured = 0;  // 1 once the controller's line was set up from the configuration
    uint16_t m_nLinePort = 0xFFFF;       // the controller port that leads to the line (0xFFFF: none)
    int32_t m_nDcpHoldTimer = 0;
    uint32_t m_nLedTimeUs = 0;
    // Status LEDs: the IO-task time seen last and how many calls saw it unchanged, the 100-ms step
    // counter and the blink flags of the two LED groups.
    uint32_t m_nLedTimeSeen = 0;
    uint16_t m_nLedUnchangedCalls = 0;
    uint32_t m_nLedStep = 0;
    bool m_bLedBlinkA = false;
    bool m_bLedBlinkB = false;
    bool LedStepDue();
    void SetLed(uint32_t bit, bool on);
    void LedToggleEven(uint32_t bit, bool& flag);
    void LedFlash(uint32_t bit, bool& flag);
    void LedToggleFifth(uint32_t bit, bool& flag);
    void LedStationPart(uint8_t dcpState);
    uint32_t m_nTickRemainderUs = 0;
    // The cyclic load of all ports in percent (input, output), each sum capped at 100.
    uint32_t m_anPortLoadSum[2] = {};
    // Process images: the areas of the process-image object (input and output of each image) and the
    // per-station state of the IO task.
    PnImageAreaPair m_aImageAreas[3] = {};
    uint32_t m_nMappedImages = 0;
    PnStackStationState* m_pStationStates = nullptr;  // OS heap, m_nStationStates entries
    uint32_t m_nStationStates = 0;
    uint32_t m_dwImageGeneration = 0;
    CPnStationAddressIndex m_StationIndex;
    CPnCyclicSourceCache m_CyclicSources;
    uint32_t m_nStationIndexAge = 0;  // IO cycles since the last build
    // What every walk's station lookup reads in every phase (the event test, the sleeping count, the
    // snapshot), on the line of the cyclic-source lookup that reads the count and generation too.
    uint32_t m_nSleepingStations = 0;
    CPnStation** m_ppCycleStations = nullptr;  // OS heap, m_nCycleStationRoom entries
    // Each snapshot station's state as StationStateOf gave it (OS heap, as many entries): the states
    // change only where the snapshot is forgotten.
    PnStackStationState** m_ppCycleStates = nullptr;
    uint32_t m_nCycleStations = 0;
    uint32_t m_dwCycleStationsGeneration = 0;  // the host's table generation the snapshot was taken at
    std::atomic<uint32_t> m_dwStationEvents{0};
    uint32_t m_dwStationEventsSeen = 0;
    uint32_t m_nCycleStationRoom = 0;
    uint64_t* m_pqwAwake = nullptr;     // OS heap, a bit per snapshot entry: set while the station has work
    uint32_t m_nSleepingPresent = 0;    // sleeping stations whose status counts them present
    uint32_t m_nNextWakeCycle = 0;      // the earliest nWakeAt of the sleeping stations
    uint32_t m_nTickedThrough = 0;      // the last cycle whose timers the walks have lowered
    uint32_t m_nLastFullWake = 0;
    uint8_t m_bStatusLink = 0;
    // Receive path of the controller: the lookups of its cyclic frames and their straight path.
    // Whether a station has the MAC (FindStationByMac finds one), station 0's answered without an upcall.
    bool HasStationMac(const uint8_t* pMac);
    // Whether station 0 has the MAC, answered from the cycle's snapshot (false: not known so).
    bool FirstStationHasMac(const uint8_t* pMac, uint32_t count, uint32_t table) const;
    // FindCyclicSource's conditions for remembering: the address index's generation, else 0.
    uint32_t CyclicSourceIndex(const uint8_t* pMac, uint32_t count, uint32_t table) const
    {
        const uint32_t index = m_StationIndex.UsableGeneration(count);
        const bool usable = pMac && table != 0 && index != 0 && count != 0 && table == m_dwCycleStationsGeneration &&
                            count == m_nCycleStations && !pnframe::PnIsZeroMac(pMac);
        return usable ? index : 0;
    }
    // FindCyclicSource's answer when it needs no lookup (station 0's MAC or a remembered sender), else
    // null. count and table: GetStationCount and GetStationTableGeneration now.
    CPnStation* HeldCyclicSource(const uint8_t* pMac, uint16_t frameId, uint32_t count, uint32_t table) const;
    // The frame the classifier found addressed to station 0 (reset by the receive before each frame),
    // so that the receive's destination count needs no second lookup.
    const uint8_t* m_pFrameToStation0 = nullptr;
    // Receive path (plain cyclic frames): tests set it to send every frame through the full path, and
    // count the frames the plain path took.
    bool m_bPlainCyclicOff = false;
    uint32_t m_nPlainCyclicFrames = 0;
    // Receive path: the copy plans of the stations' first consumer IOCRs, one per station state,
    // sized with the states (PnConsumerPlan.h); and what an adapter poll asks the host once for all its
    // frames, as asked at the start of the outermost poll (the answers cannot change within it).
    PnConsumerPlan* m_pConsumerPlans = nullptr;  // PnAllocAligned
    uint32_t m_nConsumerPlans = 0;
    uint32_t m_nReceivePolls = 0;
    uint32_t m_dwPollRole = 0;
    uint32_t m_nPollStations = 0;
    uint32_t m_dwPollTable = 0;
    // The cycle snapshot's station 0 and the address index generation, when they hold for the poll's
    // table (HeldCyclicSource's and FirstStationHasMac's conditions), else null and 0.
    CPnStation* m_pPollStation0 = nullptr;
    uint32_t m_dwPollIndex = 0;
    void BeginReceivePoll();
    void EndReceivePoll();
    void SizeConsumerPlans(uint32_t stations);
    PnConsumerPlan* ConsumerPlanOf(const CPnStation* pStation);
    void DropConsumerPlan(const CPnStation* pStation);
    // LEDs, restart sequence, topology, IRT and terminal state.
    uint32_t m_nStartupRequestsThisCycle = 0;
    uint16_t m_wSmallestIrtFrameId = 0xFFFF;
    uint8_t* m_pTopologyBuffer = nullptr;  // OS heap
    uint16_t m_nTerminalPorts = 0;
    uint16_t m_nTerminalAreas = 0;
    void* m_apTerminalMaps[2] = {};    // process-image areas 0 and 1 as the terminal table mapped them
    uint16_t m_wTerminalInvoke = 0;    // low half of the invoke ids of the frame and settings writes
    uint8_t m_bTerminalReads = 0;      // per entry: a settings read is outstanding
    uint16_t m_awImageCopy[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t m_dwCyclicOption = 0;
    uint32_t m_dwHostOption = 0;
    uint32_t m_dwHostOptions = 0;        // host-record routing bits (ZEM 0xF859)
    uint32_t m_adwHostWords[3] = {};     // set through the station-access interface
    uint16_t m_nCmCount = 0;             // CM objects of station 0 (each counts itself in)
    uint16_t m_nTerminalSubmodules = 0;  // running count of kind-0x40 submodules
    uint16_t m_wStation0Value = 0;       // device configuration offset 270
    uint32_t m_nUptime10ms = 0;  // up-time in 10-ms ticks of IO-task time
    uint32_t m_nStation0ImageSize = 0;
    uint32_t m_dwNeighbourIdBase = 0;  // base of the ids of neighbour records written by the host
    // LLDP neighbours: frames dropped (no free record, no matching host record), records taken in and
    // deleted, and the up-time of the last change, which managers poll to know when to read the remote
    // tables again.
    uint32_t m_nLldpDrops = 0;
    uint32_t m_nLldpInserts = 0;
    uint32_t m_nLldpDeletes = 0;
    uint32_t m_nLldpAgeouts = 0;  // of the deletes, those whose time to live ran out
    uint32_t m_dwLldpLastChange = 0;
    // RT class 3 peer check of the ports (0 off): on once PDIRData gave the ports IR data, off with the
    // PDev reset.
    uint32_t m_dwRtClass3Check = 0;
    // Set through the station requests (HandleStationRequest kinds 6 and 10).
    uint16_t m_wHostWord = 0;
    // PDev values the record services take over: MRP_Check, MultipleInterfaceMode (1: name-of-device
    // mode) and the boundary word (kPdevBoundary* bits).
    uint32_t m_dwMrpCheck = 0;
    uint32_t m_dwMultipleInterfaceMode = 0;
    uint16_t m_wBoundaryWord = 0;

    // --- what the IO cycle does not read: blocks, tables and the event history, behind the working
    // state above, which so stays on few cache lines ---
    uint8_t m_abRoleRecord[PnStackInitParams::kKeptBytes] = {};
    uint8_t m_abPersistedBlock[64] = {};
    // Event history.
    PnEventRecord m_aEventHistory[kPnEventHistoryCapacity];
    uint32_t m_nEventCount = 0;
    int32_t m_nEventWrite = -1;
    int32_t m_nEventReadMark = 0;
    uint32_t m_bNewEvent = 0;
    uint32_t m_nEventCapacity = kPnEventHistoryCapacity;
    uint64_t m_qwEventRefValue = 0;
    uint64_t m_qwEventRefTime = 0;
    CPnEventLock m_EventLock;  // the cycle task writes, the ZEM context reads and rebases
    // What the module's own records 0x2001, 0x2010, 0x2014 and 0x201B leave for the engineering.
    uint8_t m_abHostState[4] = {};  // as received
    uint8_t m_abSlotMap[64] = {};
    uint8_t m_abSyncMasterMac[6] = {};
    uint8_t m_abSubdomainUuid[16] = {};
    uint8_t m_abIrDataUuid[16] = {};
    PnIrFrameEntry m_aIrtOutputFrames[kPnIrFrameTableSize] = {};
    PnIrFrameEntry m_aIrtInputFrames[kPnIrFrameTableSize] = {};
    uint8_t m_aTimeDomains[2][292] = {};
    uint8_t m_abSyncArUuid[16] = {};
    // The PDSyncData values as written, for the read-back.
    struct PnSyncData {
        uint32_t dwReservedIntervalBegin;
        uint32_t dwReservedIntervalEnd;
        uint32_t dwPllWindow;
        uint32_t dwSyncSendFactor;
        uint16_t wPtcpTimeoutFactor;
        uint16_t wTakeoverTimeoutFactor;
        uint16_t wMasterStartupTime;
        uint16_t wSyncProperties;
        uint8_t byMasterPriority1;
        uint8_t byMasterPriority2;
    } m_SyncData = {};
    // The controller configuration copy (cleared whenever a configuration is applied).
    PnControllerConfig m_ControllerConfig = {};
    PnLimiterDrops m_LimiterDrops = {};
    // An adapter that applies the limits itself (mode flag 0x40000) takes them as this block (the
    // limiter's switch, the general limit, the repeat, alarm and PTCP limits, the holds); its timing
    // block is read into these words (0xF853 shows them behind the drop counters), the fifth one on
    // top of the base.
    uint8_t m_abAdapterBlock[16] = {};
    uint32_t m_adwAdapterTiming[11] = {};
    uint32_t m_dwAdapterTimingBase = 0;
    TerminalPortEntry m_aTerminalPorts[kPnTerminalPortCapacity] = {};
    TerminalImageArea m_aTerminalAreas[kPnTerminalAreaCapacity];
    uint8_t m_abSlotRecords[2][292] = {};
    // Module identity of I&M5 and asset management (zero until a source for it is set).
    PnModuleIdentity m_ModuleIdentity = {};

private:
    template <class Ring>
    void CreateRing(Ring** ppReady, Ring** ppFree, uint32_t cbBuffer);
    template <class Ring>
    void DestroyRing(Ring** ppRing);
    void BuildDeviceStationConfig(const PnDeviceConfig* pConfig, CPnStation* pStation);
    // Topology set-up: the line from the configured peers (mode flag 0x4), and the port submodules'
    // neighbours from the configuration (mode flag 0x80000).
    void BuildConfiguredLine();
    void ConfigurePortSubmoduleNeighbours();
    void ApplyPortModes(bool bOperating);

    // Receive classifier by EtherType, and the evaluation of cyclic frames.
    uint32_t ClassifyIpv4(uint32_t port, const uint8_t* frame, uint32_t length);
    uint32_t ClassifyArp(uint32_t port, const uint8_t* frame, uint32_t length);
    uint32_t ClassifyPnio(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                          uint32_t adapterFlags);
    uint32_t ClassifyDcp(uint32_t port, const uint8_t* frame, uint32_t length, CPnStation* pStation, uint16_t frameId);
    uint32_t ClassifyLldp(uint32_t port, const uint8_t* frame, uint32_t length);
    uint32_t EvaluateCyclicFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                 uint32_t adapterFlags, CPnStation* pStation, uint16_t frameId, bool bController);
    void CopyConsumerData(PnStackStationState* pState, IocrEntry* pIocr, const uint8_t* sdu, uint8_t dataStatus);
    // CopyConsumerData by the IOCR's plan, when it holds, and the plan taken after a full copy; both
    // return kPnClassifyTaken (the plain path's last step).
    bool PlanHolds(const PnConsumerPlan& plan, const IocrEntry& iocr) const;
    uint32_t CopyPlannedConsumerData(PnConsumerPlan& plan, IocrEntry* pIocr, const uint8_t* sdu, uint8_t dataStatus);
    uint32_t CopyAndPlanConsumerData(PnConsumerPlan* pPlan, PnStackStationState* pState, IocrEntry* pIocr,
                                     const uint8_t* sdu, uint8_t dataStatus);
    void BuildConsumerPlan(PnConsumerPlan* pPlan, PnStackStationState* pState, IocrEntry* pIocr);
    void ReportProviderState(CPnStation* pStation, IocrEntry* pIocr, uint8_t dataStatus);
    // Receive path, the plain cyclic frame of a controller or (within a poll) a device: taken only when
    // the full path would take it the same way, with the same writes; anything else goes on by its
    // EtherType before a write.
    template <bool kHeld>
    uint32_t ClassifyPlainCyclicFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                      uint32_t adapterFlags);
    uint32_t ClassifyLookedUpCyclicFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                         uint32_t adapterFlags);
    uint32_t ClassifyPlainDeviceFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                      uint32_t adapterFlags);
    // The limiter counts repeats of a cyclic frame (the plain paths decline one).
    bool LimitsCyclicRepeats() const
    {
        return m_bLimiterMode == 1 && !(m_dwModeFlags & kPnModeAdapterLimits);
    }
    struct PlainTarget {
        IocrEntry* iocr;
        PnStackStationState* state;
        PnIocrSupervision* sup;
        uint16_t stationIndex;
        uint16_t flags2;  // the station's m_wStationFlags2
        // The frame's, as TakesPlainFrame found them.
        uint16_t cycleCounter;
        uint8_t dataStatus;
        bool stale;
    };
    bool TakesPlainFrame(uint32_t port, const uint8_t* frame, uint32_t length, PlainTarget& t) const;
    bool WritePlainFrame(const PlainTarget& t);
    uint32_t CopyPlainFrame(const uint8_t* frame, const PlainTarget& t);
    // ClassifyFrame's two ways on (the frame checked to hold an Ethernet header): a cyclic frame but an
    // RTC3 one tries the straight path first; every frame the straight path does not take goes by its
    // EtherType.
    uint32_t ClassifyCyclicFrame(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                                 uint32_t adapterFlags);
    uint32_t ClassifyByType(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp,
                            uint32_t adapterFlags);
    CPnStation* FindIpStation(const uint8_t* frame, uint32_t* pAddress, bool* pbByDestination);
    // Station of an RSI or RTA v3 frame: controller role the supervisor or station of the source MAC,
    // else that of the destination MAC; device role that of a unicast destination MAC.
    CPnStation* FindRtaStation(const uint8_t* frame);
    uint32_t QueueSmall(uint32_t port, const uint8_t* frame, uint32_t length, uint32_t timeStamp);
    uint32_t QueueGeneral(uint32_t port, const uint8_t* frame, uint32_t length);
    uint32_t QueueDcp(uint32_t port, const uint8_t* frame, uint32_t length);
    // A frame was put into the ready ring marked ring (kPnRxQueued*).
    void NoteQueued(uint8_t ring);
    // Raises the module-wide peak of the three receive rings' combined fill to what they hold now.
    void NoteRingFill();
    static uint16_t PeakRingFill();
    void PlaceTerminalMailboxes(uint16_t slot, const PnImageAreaPair& pair, uint32_t inputOffset, uint32_t outputOffset,
                                uint32_t cbInputData, uint32_t cbOutputData);
    void RaiseLimiterHold(uint8_t hold);
    // Acyclic dispatch of one frame of each ring.
    void DispatchSmallFrame(uint8_t* frame, uint32_t length, uint16_t port, uint32_t timeStamp, uint32_t* pnLldp);
    void DispatchAlarmFrame(const uint8_t* frame, uint32_t length, uint16_t frameId);
    void DispatchRtaErr(CPnStation* pStation, ArEntry* pAr, const uint8_t* rta, uint32_t cbRta);
    void DispatchDcpFrame(uint8_t* frame, uint32_t length, uint16_t port);
    // cbBehind: room behind the frame in its buffer; tag: the 802.1Q tag the frame arrived with, else null
    // (its MAC addresses were moved up over it, leaving the four bytes in front of the frame free).
    void DispatchGeneralFrame(uint8_t* frame, uint32_t length, uint16_t port, uint32_t cbBehind, const uint8_t* tag);
    void DispatchIpv4(uint8_t* frame, uint32_t length, uint16_t port, uint32_t cbBehind, const uint8_t* tag);
    void DispatchRpc(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port, uint32_t cbBehind,
                     const uint8_t* tag);
    void AnswerEcho(CPnStation* pStation, uint8_t* frame, uint32_t length, uint16_t port);
    void DispatchArp(uint8_t* frame, uint32_t length, uint16_t port);
    void DispatchRsi(uint8_t* frame, uint32_t length, uint16_t port);
    void DispatchLldp(const uint8_t* frame, uint32_t length, uint16_t port);
    void RunStationSteps();
    // The host IO objects' state records (parameter 0x1235) as IO-object diagnoses of the station's
    // submodules bound to them.
    void PollIoObjectDiagnosis(CPnStation* pStation);
    void RunPortSteps();
    void RunMrpSteps();
    // MRP helpers: the ring port objects, a link-down/up edge of a ring port, the station port words
    // moved after a swap or an opened ring, and a role (re)start.
    CPnPort* MrpPort(uint16_t index);
    bool MrpLinkEdge(CPnPort* pPort, uint8_t linkState);
    void MrpMoveStations(uint16_t port);
    void MrpSendLinkChange();
    void MrpExchangeRingPorts();
    // Partner MACs taken, both ring ports blocked.
    void MrpResetRingPorts();
    // MRP off: both ring ports forward as a plain switch's.
    void MrpReleaseRingPorts();
    bool MrpClientLinkLost(CPnPort* pPrimary, CPnPort* pSecondary, uint16_t count);
    void MrpSendTest(uint16_t interval);
    const MrpDomainRecord* MrpCurrentDomain();

    // IO task upkeep.
    void SendProviderFrames();
    void TickPorts(uint32_t cycleUs);
    // The role is the caller's, asked once per cycle.
    void TickStation(CPnStation* pStation, PnStackStationState* pState, uint32_t cycleUs, uint32_t role);
    void TickConsumers(CPnStation* pStation, PnStackStationState* pState, uint32_t cycleUs, bool bController);
    void SuperviseConsumer(CPnStation* pStation, PnStackStationState* pState, uint16_t index, IocrEntry* pIocr,
                           bool bController);
    void WriteStatusImage(const CPnStation* pStation, const PnStackStationState* pState, bool bDevice);
    // Status steps.
    bool ReadHostSwitchWord(CPnStation* pStation, bool bAcknowledge);
    uint16_t ComputeDeviceStatus(CPnStation* pStation);
    void UpdateStatusFromConsumers(CPnStation* pStation);
    void ApplySwitchName(CPnStation* pStation, uint16_t switchWord);
    // Transmit scheduler steps of one port.
    bool ScheduleProviderFrames(CPnPort* pPort, uint64_t* pqwCursor, uint32_t* pnBudget, uint32_t* pnLimit);
    // Image mapping.
    void FreeStationStates();
    void ReleaseStationState(PnStackStationState* pState, bool bUnmap);
    void ReleaseSpan(PnImageSpan* pSpan, bool bUnmap);
    void ClearImageAreas();
    bool BuildSubmoduleImages(PnStackStationState* pState, const CPnStation* pStation);
    QvResult MapIoSpan(PnImageSpan* pSpan, uint32_t area, uint32_t offset, uint32_t cb);
    QvResult MapImagePair(uint32_t image, uint32_t areaBase);
    uint32_t SelectImageCount();
};

class CPnStackEx : public CPnStack {
public:
    virtual QvResult SetupTopologyEx(uint32_t setFlag = 1);  // 144
};
