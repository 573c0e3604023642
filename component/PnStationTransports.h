// The acyclic transports a station creates for its CM objects: connectionless RPC activities (their
// engine is cm/PnRpcActivity.h) and RSI endpoints, one end of an exchange of CM messages over RTA
// frames towards one partner (their engine is cm/PnRsiEndpoint_*.cpp).
#pragma once
#include <cstdint>
#include "cm/PnRpcActivity.h"
#include "cm/PnRsiFrame.h"

class CPnCm;
class CPnStack;
class CPnStation;
struct PnioStatus;

// Some activity of the list has work: a call complete, one under way or a fragment waiting for its
// acknowledge (IsIdle false).
inline bool PnAnyRpcActivityBusy(CPnRpcActivity* const* list, uint16_t count)
{
    for (uint16_t i = 0; list && i < count; ++i)
        if (list[i] && !list[i]->IsIdle()) return true;
    return false;
}

class CPnRsiEndpoint {
public:
    // localRef: 0x1000 + list index as the station gives it. role: 1 initiator, 2 responder.
    CPnRsiEndpoint(CPnStation* pStation, uint16_t localRef, uint16_t role = pnrsi::kRoleInitiator);
    virtual ~CPnRsiEndpoint();
    CPnRsiEndpoint(const CPnRsiEndpoint&) = delete;
    CPnRsiEndpoint& operator=(const CPnRsiEndpoint&) = delete;

    // Lookup predicates of the station's finders.
    bool IsIdleInitiator() const;
    bool IsFree() const;
    bool HasArUuid(const uint8_t* arUuid) const;
    bool HasRemoteRef() const { return m_wRemoteRef != pnrsi::kNoEndpoint; }
    bool MatchesPeer(const uint8_t* mac, uint8_t purpose) const;

    // Binding. Received frames are in the dispatch's form (untagged, RTA header in host order).
    void SetPeer(const uint8_t* mac, uint16_t remoteRef, uint8_t purpose);
    void SetArUuid(const uint8_t* arUuid);
    void BindPeer(const uint8_t* frame);
    void EndCall();

    // A buffer for a message of size bytes (36-byte frame image included): the service buffer up to its
    // size, else an overflow buffer. Points at the message data, or at the frame image when whole is set.
    uint8_t* GetTxBuffer(uint32_t size, uint32_t whole);
    uint8_t* GetRxBuffer(uint32_t size, uint32_t whole);
    uint32_t GetRxPayloadLength() const;
    // The room for message data in the buffer that holds the received message (answers are built there).
    uint32_t GetRxRoom() const;
    void FreeOverflowBuffers();

    // Received PDUs (length: the frame as received); true when taken.
    bool ReceiveRequestPdu(const uint8_t* frame, uint32_t length, uint16_t port);
    bool ReceiveResponsePdu(const uint8_t* frame, uint32_t length);
    // True when a data PDU completed a message (or a responder took an ERR).
    bool ProcessPdu(const uint8_t* frame, uint32_t length);

    // Sending. SendRequest and SendResponse return 0 when the message went out (or started to).
    uint32_t SendRequest(uint8_t opnum, uint32_t length);
    uint32_t SendResponse(uint32_t length, uint32_t status, uint32_t fromReceive);
    void SendBareAck(bool notify);
    void SendAck(const uint8_t* frame);
    void SendErr(const uint8_t* frame, const PnioStatus& status);
    bool SendMessage(uint32_t length);
    void SendNextFragment();

    // Per acyclic cycle.
    void RunInitiator();
    void RunResponder();
    void ResetCall();
    void Reset();

    int32_t m_nCountdown = 0;
    uint16_t m_nPort = 0xFFFF;
    CPnStation* m_pStation;
    CPnCm* m_pCm = nullptr;
    CPnStack* m_pStack = nullptr;
    uint8_t m_abArUuid[16] = {};
    uint8_t m_abPartnerMac[6] = {};
    uint8_t m_abBuffer[pnrsi::kServiceBufferSize] = {};
    uint8_t* m_pRxOverflow = nullptr;
    uint32_t m_cbRxSize = 0;
    uint8_t* m_pTxOverflow = nullptr;
    uint32_t m_cbTxSize = 0;
    uint32_t m_cbSendTotal = 0;
    uint16_t m_wRemoteRef = pnrsi::kNoEndpoint;
    uint16_t m_wLocalRef;
    uint16_t m_wSendSeq = 0;
    uint16_t m_wAckSeq = 0;
    uint16_t m_wLastRecvSeq = 0;
    // The sequence number of the last data PDU stored; a PDU that carries it again is a repeat.
    uint16_t m_wLastTakenSeq = 0;
    uint16_t m_nRole;
    uint16_t m_nState = 0;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwFragmentOffset = 0;
    uint8_t m_byOpnum = pnrsi::kNoOpnum;
    uint8_t m_byCallSeq = 0;
    uint8_t m_byPurpose = 0;
    uint32_t m_nRepeats = 0;  // data PDUs recognised as repeats
    uint32_t m_nDropped = 0;  // data PDUs refused for their lengths or offsets

protected:
    // A complete response goes to the CM: the start-up read's handling for purpose 4, else the CM
    // requester's. Tests replace it where the controller role has no handling yet.
    virtual void DeliverResponse(uint8_t opnum, uint8_t* message, uint32_t length);

private:
    uint8_t* Buffer(bool receive, uint32_t size, uint32_t whole);
    uint8_t* MessageBuffer(bool receive);
    void FillHeader(uint8_t* frame, const uint8_t* dstMac, uint16_t dstRef, uint8_t pduType, uint8_t addFlags,
                    uint16_t sendSeq, uint16_t ackSeq, uint16_t varPartLength);
    void Transmit(const uint8_t* frame, uint32_t length);
    bool StoreData(const uint8_t* frame, uint32_t length);
    bool IsRepeat(const uint8_t* frame) const;
    void TakeErr(const uint8_t* frame);
    void TakeErrAnswer(const PnioStatus& status);
    void AnswerComplete();
    void WaitWhenSent();
};

class CPnRsiResponder : public CPnRsiEndpoint {
public:
    CPnRsiResponder(CPnStation* pStation, uint16_t localRef) : CPnRsiEndpoint(pStation, localRef, pnrsi::kRoleResponder)
    {
    }
    ~CPnRsiResponder() override = default;
};
