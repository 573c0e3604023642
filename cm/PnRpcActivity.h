// One activity of connectionless DCE/RPC over UDP: it receives the PDUs of one call, checks them, joins
// fragmented requests and responses, brings the NDR header to little-endian order, and sends requests,
// responses, fragments, acknowledgements, rejects and faults. A station keeps its activities in its
// first connection list; the station's endpoint-mapper server answers its lookups itself.
//
// Frames are laid out as if they carried an 802.1Q tag, so that offsets are fixed: RPC header at 46,
// body at 126. The receive path has converted the RPC header to host order (PnSwapRpcHeader) before an
// activity sees it; UUIDs are kept in that converted layout (first three fields little-endian).
#pragma once
#include <cstdint>

class CPnCm;
class CPnStack;
class CPnStation;

namespace pnrpc {

// Offsets in an RPC frame.
constexpr uint32_t kFrameDstMac = 0;
constexpr uint32_t kFrameSrcMac = 6;
constexpr uint32_t kFrameTag = 12;
constexpr uint32_t kFrameEtherType = 16;
constexpr uint32_t kFrameIp = 18;
constexpr uint32_t kFrameIpSource = 30;
constexpr uint32_t kFrameIpDestination = 34;
constexpr uint32_t kFrameUdp = 38;
constexpr uint32_t kFrameUdpSource = 38;
constexpr uint32_t kFrameUdpDestination = 40;
constexpr uint32_t kFrameUdpLength = 42;
constexpr uint32_t kFrameUdpChecksum = 44;
constexpr uint32_t kFrameHeader = 46;
constexpr uint32_t kFrameBody = 126;
constexpr uint32_t kUdpHeaderSize = 8;
constexpr uint32_t kIpUdpHeaderSize = 28;

// RPC header fields (offsets from the header).
constexpr uint32_t kHeaderSize = 80;
constexpr uint32_t kVersion = 0;
constexpr uint32_t kPacketType = 1;
constexpr uint32_t kFlags1 = 2;
constexpr uint32_t kFlags2 = 3;
constexpr uint32_t kDrep = 4;
constexpr uint32_t kSerialHigh = 7;
constexpr uint32_t kObject = 8;
constexpr uint32_t kInterface = 24;
constexpr uint32_t kActivity = 40;
constexpr uint32_t kBootTime = 56;
constexpr uint32_t kInterfaceVersion = 60;
constexpr uint32_t kSequence = 64;
constexpr uint32_t kOpnum = 68;
constexpr uint32_t kInterfaceHint = 70;
constexpr uint32_t kActivityHint = 72;
constexpr uint32_t kFragmentLength = 74;
constexpr uint32_t kFragmentNumber = 76;
constexpr uint32_t kAuthProtocol = 78;
constexpr uint32_t kSerialLow = 79;

constexpr uint8_t kRpcVersion = 4;
constexpr uint8_t kDrepLittleEndian = 0x10;

// Packet types.
constexpr uint8_t kRequest = 0;
constexpr uint8_t kPing = 1;
constexpr uint8_t kResponse = 2;
constexpr uint8_t kFault = 3;
constexpr uint8_t kWorking = 4;
constexpr uint8_t kNocall = 5;
constexpr uint8_t kReject = 6;
constexpr uint8_t kAck = 7;
constexpr uint8_t kCancel = 8;
constexpr uint8_t kFack = 9;
constexpr uint8_t kCancelAck = 10;

// flags1.
constexpr uint8_t kLastFragment = 0x02;
constexpr uint8_t kFragment = 0x04;
constexpr uint8_t kNoFack = 0x08;
constexpr uint8_t kIdempotent = 0x20;
constexpr uint8_t kFlagsResponse = kNoFack | kLastFragment;                                // 0x0A
constexpr uint8_t kFlagsLastFragment = kIdempotent | kNoFack | kFragment | kLastFragment;  // 0x2E
constexpr uint8_t kFlagsFragment = kIdempotent | kFragment;                                // 0x24

// Interface versions, opnums and sizes.
constexpr uint32_t kPnioInterfaceVersion = 1;
constexpr uint32_t kEpmInterfaceVersion = 3;
constexpr uint16_t kOpnumReadImplicit = 5;
constexpr uint16_t kOpnumHighest = 5;
constexpr uint16_t kOpnumExtra = 10;
constexpr uint16_t kOpnumEptLookup = 2;
constexpr uint16_t kOpnumEptLookupHandleFree = 4;
// The inline buffer: header area and body. Receive, reassembly and send share it.
constexpr uint32_t kBufferSize = 62610;
// Body bytes carried by one fragment that the engine sends.
constexpr uint32_t kFragmentSize = 1384;
// The largest buffer (inline or overflow) a call may use; a received call that needs more is refused.
constexpr uint32_t kMaxBufferSize = 0x20000;
// A fragment is kept as {u16 length, u16 number, data} in the record area.
constexpr uint32_t kRecordHeader = 4;
// The NDR header in front of the PNIO blocks: ArgsMaximum (or PNIO status), ArgsLength, MaximumCount,
// Offset, ActualCount.
constexpr uint32_t kNdrHeaderSize = 20;
constexpr uint32_t kNdrArgsLength = 4;

constexpr uint32_t kFragmentRepeatUs = 2000000;
constexpr uint8_t kFragmentRepeats = 3;
// A fragmented receive without a new fragment for as long as an unacknowledged send is repeated ends.
constexpr uint32_t kReceiveStallUs = kFragmentRepeatUs * (kFragmentRepeats + 1);
constexpr uint16_t kWellKnownPort = 34964;

// Event history codes of the engine.
constexpr uint16_t kEventRpcFaultReceived = 13;
constexpr uint16_t kEventRpcFaultSent = 14;
constexpr uint8_t kEventClassError = 2;
// Linked requests on the hardware variant (260 bytes: text, status in the last four bytes).
constexpr uint32_t kLinkedRequestFaultReceived = 84;
constexpr uint32_t kLinkedRequestFaultSent = 85;
constexpr uint32_t kLinkedTextSize = 260;

}  // namespace pnrpc

// An RPC header (80 bytes) to host order: nothing when its data representation is little-endian;
// otherwise the first three fields of each UUID, boot time, interface version, sequence number, opnum,
// fragment length and fragment number are byte-reversed. copy: the result goes there and the header stays
// as it is; null converts in place.
void PnSwapRpcHeader(uint8_t* header, uint8_t* copy);

// The PNIO object UUID DEA00000-6C97-11D1-8271-<instance>-<device id>-<vendor id> in the layout of a
// converted RPC header (first three fields little-endian, the rest as on the wire).
void PnMakePnioObjectUuid(uint8_t* out, uint16_t instance, uint16_t deviceId, uint16_t vendorId);
// A UUID built in wire layout (all fields big-endian) to the converted layout.
void PnWireUuidToHost(uint8_t* u);

class CPnRpcActivity {
public:
    // udpPort in host order (kept in network order); UUIDs may be null for nil.
    CPnRpcActivity(CPnCm* pOwner, uint32_t kind, uint16_t udpPort, uint8_t role, uint16_t index,
                   const uint8_t* interfaceUuid, const uint8_t* objectUuid, CPnStation* pStation);
    virtual ~CPnRpcActivity();
    CPnRpcActivity(const CPnRpcActivity&) = delete;
    CPnRpcActivity& operator=(const CPnRpcActivity&) = delete;

    // --- receive ---
    // A received PDU in RPC layout (header converted), length bytes counted from the frame's start.
    void ReceivePdu(const uint8_t* frame, uint32_t length);
    // Fragments 0 to n-1 are stored.
    bool HaveAllFragments(uint32_t n) const;
    // Joins the stored fragments 0 to the expected count in order at body offset 0.
    bool ReassembleFragments();

    // --- binding and matching (ports in network order) ---
    // Prepares a call with a peer: peerIp in network order, peerUdpPort in host order. A nil (or null)
    // activityUuid is replaced by a new one (m_abActivityUuid holds it); the interface and object UUID
    // (when not nil) then become the activity's. With a given activity UUID only the endpoint mapper
    // takes the object UUID. Returns 0xFFFF.
    uint16_t SetupCall(const uint8_t* peerMac, uint32_t peerIp, uint16_t peerUdpPort, const uint8_t* activityUuid,
                       const uint8_t* interfaceUuid, const uint8_t* objectUuid);
    void SetArUuid(const uint8_t* arUuid);
    bool HasArUuid(const uint8_t* arUuid) const;
    // The complete flag; writes the current opnum.
    uint32_t IsBusy(int16_t* pOpnum) const;
    // No call complete, running or waiting for its acknowledgement: the station's cycle has nothing to do for it.
    // One test for the three words (the walks ask it of every activity every cycle).
    bool IsIdle() const { return (m_dwComplete | m_dwInProgress | m_dwWaitingForFack) == 0; }
    // Called after each write that may end IsIdle: sets the station's m_bRpcMaybeBusy.
    void NoteMaybeBusy();
    bool IsFreeFor(const CPnCm* pCm, uint32_t kind) const;
    // Already serving this call: bound activity UUID, interface and object UUID, and the ports.
    bool ServesCall(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid, const uint8_t* objectUuid,
                    const uint8_t* activityUuid) const;
    // An unbound server activity that would take a new call with these ports and UUIDs.
    bool MatchesCall(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                     const uint8_t* objectUuid) const;
    // The ports and UUIDs fit (whatever the kind and binding): takes the activity UUID and the peer port,
    // and takes the next PDU's sequence number as its own.
    bool BindClientActivity(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                            const uint8_t* objectUuid, const uint8_t* activityUuid);
    bool AcceptsRequest(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid, const uint8_t* objectUuid,
                        const uint8_t* activityUuid) const;
    void BindActivity(const uint8_t* activityUuid, uint16_t peerPort);
    // A server activity of no AR whose fragmented call is still arriving; *pStallUs: how long its stall
    // time has left (the least is the one that stalls longest). A new call the station has no other
    // activity for takes it: EndCall drops that call without a word.
    bool HoldsUnfinishedReceive(int32_t* pStallUs) const;
    // The station's endpoint-mapper server (no owner, role 1, server).
    bool IsEndpointMapperServer() const;

    // --- buffers ---
    // size: bytes wanted from the buffer's start (header area included); 0 asks for the buffer in use
    // without recording a size. raw: the buffer's start, else the body (byte 126). Sizes above the inline
    // buffer, and every size while the call already uses one, give the overflow buffer, which only grows
    // and keeps what the call holds. Null when no buffer of that size can be had.
    uint8_t* GetRxBuffer(uint32_t size, uint32_t raw);
    uint8_t* GetTxBuffer(uint32_t size, uint32_t raw);
    void FreeOverflowBuffers();

    // --- send ---
    // Sends bodyLength bytes of the receive (fromReceive) or send buffer as the call's response,
    // fragmented above 1384 bytes. Returns the body room of that buffer: nothing is sent when it is below
    // bodyLength (or there is no buffer).
    uint32_t SendResponse(uint32_t bodyLength, uint32_t fromReceive);
    // Sends bodyLength bytes of the send buffer as a request of opnum; the call stays open for the response,
    // and the request is sent again (FragmentTick) while none comes.
    // Returns the send result (0 sent), or the room when it is below bodyLength.
    uint32_t SendRequest(uint16_t opnum, uint32_t bodyLength);
    // True when the last fragment went out.
    bool SendNextFragment();
    // Repeat timer of a fragment or of an unanswered request, and the end of a fragmented receive that
    // stalls; once per station cycle.
    void FragmentTick();
    // The client's request is out whole and its answer awaited.
    bool AwaitingAnswer() const;
    // The server's WORKING (pings follow) or NOCALL (the request goes out again) to a client awaiting
    // its answer: the wait goes on, with its repeats anew.
    void KeepAwaiting(bool working);
    // The IO task's countdown of the repeat and stall timer (runs below 0 while a repeat is armed).
    void CountDownFragmentTimer(uint32_t us);
    // The endpoint mapper's answer to its complete call (request: the received body).
    void SendEpmResponse(int16_t opnum, uint8_t* pRequest, CPnRpcActivity* pActivity);
    // The ept_lookup answer with entries into answer (cbAnswer bytes); returns its length, 0 when it does
    // not fit. interfaceUuid / minorVersion: what the request asked for.
    uint32_t BuildEpmEntries(const uint8_t* interfaceUuid, uint16_t minorVersion, uint8_t* answer, uint32_t cbAnswer,
                             uint32_t first);
    // Answers to a received PDU (frame in RPC layout, at least the header).
    void SendFack(const uint8_t* frame, uint32_t fack);
    void SendCancelAck(const uint8_t* frame, uint32_t cbBody);
    void AnswerPing(const uint8_t* frame);
    void SendReject(const uint8_t* frame, uint32_t status);
    // bOwnCall false: the fault answers a PDU that no activity took; this activity only lends its station
    // and ports and keeps its own call.
    void SendFault(const uint8_t* frame, uint32_t status, bool bOwnCall = true);
    // Completes the RPC header of a frame in the activity's buffer and sends it; returns the send result.
    // With pCall (the RPC header of a call no activity took) the header names that call's object and
    // interface instead of the activity's own.
    uint32_t SendPdu(uint8_t* frame, const uint8_t* pCall = nullptr);

    // --- call state ---
    void ResetCall();
    void EndCall();
    void NewActivityUuid(uint8_t* pOut16);

    CPnCm* m_pOwner;
    // What IsIdle and the station walk read every cycle, early in the object: 16 bytes at offset 16,
    // never across a cache line.
    uint32_t m_dwInProgress = 0;  // a fragmented receive or send runs: the call is not handed over again
    int32_t m_nFragmentTimer = 0;
    uint32_t m_dwComplete = 0;
    uint32_t m_dwWaitingForFack = 0;
    uint8_t m_byRole;
    uint16_t m_nPortIndex = 0xFFFF;
    uint16_t m_nIndex;
    uint32_t m_dwSequence = 0;
    uint32_t m_dwLastSequence = 0;
    uint16_t m_wLastSerial = 0;
    uint8_t m_abActivityUuid[16] = {};
    uint8_t m_abInterfaceUuid[16] = {};
    uint8_t m_abObjectUuid[16] = {};
    uint8_t m_abArUuid[16] = {};
    int16_t m_nOpnum = -1;
    uint32_t m_dwPeerIp = 0;  // network order
    uint8_t m_abPeerMac[6] = {};
    uint32_t m_dwReceivedTotal = 0;  // record area (body bytes + 4 per stored fragment), or the body
    uint32_t m_cbReceivedBody = 0;   // body length of the complete call
    uint32_t m_dwKind;
    uint32_t m_cbRxBuffer = 0;  // recorded sizes of the receive and send buffer (header area included)
    uint32_t m_cbTxBuffer = 0;
    uint8_t* m_pRxOverflow = nullptr;
    uint32_t m_cbRxOverflow = 0;
    uint8_t* m_pTxOverflow = nullptr;
    uint32_t m_cbTxOverflow = 0;
    uint32_t m_dwServerBootTime;
    uint16_t m_wPeerUdpPort = 0;        // network order, 0 unset
    uint32_t m_nExpectedFragments = 0;  // last fragment number + 1, 0 while unknown
    uint8_t m_byRepeats = 0;
    int16_t m_nSerialCounter = -1;
    uint16_t m_wOwnUdpPort;  // network order
    uint16_t m_wInterfaceHint = 0xFFFF;
    uint16_t m_wActivityHint = 0xFFFF;
    // The owner's stack, else the station's: overflow buffers, time and frames. Kept from construction,
    // so that the activity never reaches its owner while the station tears down.
    CPnStack* m_pAllocator;
    CPnStation* m_pStation;
    uint32_t m_dwEndAfterAck = 0;
    int32_t m_nFirstPdu = 0;
    uint32_t m_dwDeliverEntries = 0;
    uint32_t m_dwSendFromRx = 0;
    uint32_t m_dwSendTotal = 0;
    uint32_t m_nFragmentCounter = 0;
    uint32_t m_dwNdrPending = 0;
    // A call of the bound activity completed (m_dwLastSequence is its sequence number).
    bool m_bLastCallTaken = false;
    // The server answered a repeat of the request with WORKING: it holds the call, so the client asks
    // with PING from then on and repeats the request only when the server answers NOCALL.
    bool m_bPinging = false;

private:
    CPnStack* Stack() const { return m_pAllocator; }
    CPnStation* SendStation() const;
    uint8_t* GetBuffer(uint32_t size, uint32_t raw, uint8_t** ppOverflow, uint32_t* pcbOverflow, uint32_t* pcbRecorded);
    uint8_t* RxInUse() { return m_pRxOverflow ? m_pRxOverflow : m_abBuffer; }
    uint8_t* TxInUse() { return m_pTxOverflow ? m_pTxOverflow : m_abBuffer; }
    // Fragments of a call are being received (not sent).
    bool Receiving() const { return m_dwInProgress && !m_dwSendTotal; }
    // Receive path steps.
    bool PassesChecks(const uint8_t* frame, uint32_t* pStatus);
    void RejectUnbound(const uint8_t* frame, uint32_t status);
    void ReceiveData(const uint8_t* frame, uint32_t cbFragment);
    bool StoreFragment(const uint8_t* frame, const uint8_t* data, uint32_t cbFragment);
    bool FragmentStored(uint16_t number) const;
    bool CheckNdrHeader();
    // Forgets what was received of the current call (buffer, fragments, flags); the call stays.
    void DiscardReceive();
    void ReportFault(uint16_t event, uint32_t linkedRequest, const uint8_t* status);
    // A header of an answer to a received PDU in a local frame.
    void PrepareAnswer(uint8_t* answer, const uint8_t* frame, uint8_t type);
    uint32_t SendAnswer(uint8_t* answer, uint32_t cbBody, const uint8_t* pCall = nullptr);
    uint32_t StartSend(uint32_t length, uint32_t fromReceive, uint8_t type);
    // One unfragmented PDU of length body bytes from the buffer of the send in progress.
    uint32_t SendWhole(uint32_t length, uint8_t type);

    uint8_t m_abBuffer[pnrpc::kBufferSize];
};

// Logs a fault or reject received (event and, on a hardware variant, the linked request with "Unknown").
void PnReportRpcFault(CPnStation* pStation, CPnStack* pStack, uint16_t event, uint32_t linkedRequest,
                      const uint8_t* status);
