// The device side of DCP for one station: Identify, Get and Set answers, the delayed Identify answers,
// the requester lock, the Signal countdown, the name multicast address and the per-cycle upkeep.
// A station embeds one (CPnStation::m_Dcp); the stack's receive dispatch enters through
// PnDcpDispatchRequest (net/PnDcpDispatch.h) or through the station's HandleDcp* methods.
#pragma once
#include <cstdint>

class CPnStation;
class CBoundedWriter;
struct PnDcpRequest;

// Sizes of the station's answer buffer and of its delayed-answer slots.
constexpr uint32_t kPnDcpAnswerSize = 1536;
constexpr uint32_t kPnDcpSlotCount = 5;
constexpr uint32_t kPnDcpSlotFrameSize = 1538;
constexpr uint16_t kPnDcpSlotMarker = 0xAFFE;

// Countdowns (µs).
constexpr int32_t kPnDcpRequesterLockUs = 3000000;
constexpr int32_t kPnDcpSignalUs = 3500000;

// One delayed Identify answer: free while its marker is not 0xAFFE.
struct PnDcpDelayedAnswer {
    int32_t nCountdown;  // µs; lowered without a floor while the slot is marked
    uint16_t cbFrame;
    uint16_t wMarker;
    uint16_t nPort;
    uint8_t abFrame[kPnDcpSlotFrameSize];
};

// The station's DCP counters (read with the station statistics).
struct PnDcpCounters {
    uint32_t nGetRequests;
    uint32_t nGetResponses;
    uint32_t nGetErrors;
    uint32_t nSetRequests;
    uint32_t nSetResponses;
    uint32_t nSetErrors;
    uint32_t nIdentifyNameMulticast;
    uint32_t nIdentifyOther;
    uint32_t anIdentifyResponses[2];  // [0] other, [1] to the name multicast address
    uint32_t nMalformed;              // requests dropped: blocks past DCPDataLength or an answer that would not fit
};

class CPnDcpDevice {
public:
    explicit CPnDcpDevice(CPnStation* pStation) : m_pStation(pStation) {}
    CPnDcpDevice(const CPnDcpDevice&) = delete;
    CPnDcpDevice& operator=(const CPnDcpDevice&) = delete;

    // Whether an Identify to this destination is for the station: broadcast, 01-0E-CF-00-00-00 or the
    // station's own name multicast address.
    bool IsIdentifyAddressee(const uint8_t* pDestination) const;
    // A request sent to the station's MAC. Refused (false) while the requester lock holds another
    // requester; the pending-request mark is cleared then. Otherwise the lock is armed for this requester
    // and ServiceID 3, 4 or 5 goes to Get, Set or Identify.
    bool HandleRequest(const uint8_t* frame, uint32_t length, uint16_t port);
    void HandleIdentifyRequest(const uint8_t* frame, uint32_t length, uint16_t port);
    void HandleGetRequest(const uint8_t* frame, uint32_t length, uint16_t port);
    void HandleSetRequest(const uint8_t* frame, uint32_t length, uint16_t port);
    // The request parsed and the answer buffer cleared; a frame that does not parse clears the
    // pending-request mark and goes unanswered (false).
    bool OpenRequest(const uint8_t* frame, uint32_t length, PnDcpRequest* pReq);
    // With station flag 0x04 of the third word the address also goes into port 0's multicast filter;
    // while port 0 has no adapter yet (a name configured or read back before PreOp->SafeOp) the upkeep
    // adds it later.
    void UpdateNameMulticast();
    // The name multicast address of the station's NameOfStation as it stands.
    void ComputeNameMulticast(uint8_t* pOut6) const;
    // The per-cycle upkeep; returns the new DCP state byte.
    uint8_t ServicePending();
    // Slots cleared and the state byte 0 (the station's ResetDcpState).
    void Reset();
    // The countdowns, lowered once per IO cycle. In the device role a Signal that runs out clears the
    // station's status bit 0x02.
    void Tick(uint32_t us, bool bDeviceRole);

    // The pending-request mark the receive classifier sets when it queues a Get or Set for the station.
    bool IsRequestPending() const { return m_bRequestPending != 0; }
    void MarkRequestPending() { m_bRequestPending = 1; }
    void ClearRequestPending() { m_bRequestPending = 0; }

    const uint8_t* NameMulticast() const { return m_abNameMulticast; }
    const PnDcpCounters& Counters() const { return m_Counters; }
    const PnDcpDelayedAnswer& Slot(uint32_t i) const { return m_aSlots[i % kPnDcpSlotCount]; }
    int32_t RequesterLockUs() const { return m_nRequesterLock; }
    int32_t SignalUs() const { return m_nSignalCountdown; }
    // No countdown runs: Tick would change nothing.
    bool IsQuiet() const;
    // Every countdown at 0 and no answer slot marked: Tick would change nothing. One test, for the
    // every-cycle call (a countdown below 0 says no, and Tick leaves it as it is).
    bool NothingToTick() const
    {
        return (uint32_t(m_nRequesterLock) | uint32_t(m_nNameFilterRetry) | uint32_t(m_nSignalCountdown) |
                m_byMarkedSlots) == 0;
    }

    // The three 16-bit values that only block 7/5 reports (the controller side learns them).
    uint16_t m_awTerminalValues[3] = {};

private:
    // The station's own block of an option and suboption (as Get reports it; identify: the Identify
    // variant of DeviceOptions). kPnDcpErrNone when written, else the BlockError for the error block.
    // A writer that overflowed stays failed; the caller drops the answer.
    uint8_t WriteOwnBlock(CBoundedWriter& w, uint8_t option, uint8_t suboption, uint16_t port, bool identify);
    bool WriteDeviceOptions(CBoundedWriter& w, uint16_t port, bool identify);
    // Terminal name service of the owner: item kinds 1-5 for the port. 0 on success.
    bool HasTerminalNames() const;
    uint32_t ReadTerminalItem(uint32_t kind, uint16_t port, void* buffer, uint32_t cb) const;
    uint8_t RoleByte() const;
    bool HasCm() const;
    uint16_t OemDeviceId() const;
    bool RsiFlag() const;
    // Identify filter phase for one block: false drops the request.
    bool ApplyIdentifyFilter(CBoundedWriter& w, const PnDcpRequest& req, uint8_t option, uint8_t suboption,
                             const uint8_t* data, uint16_t cb, uint16_t port, uint32_t* pWritten);
    bool MatchesAlias(const uint8_t* data, uint16_t cb) const;
    // Set: whether an AR locks the station against Set, and the refusals of single blocks.
    bool SetLockedByAr() const;
    bool NameChangeRefusedByAr() const;
    bool IpChangeRefusedByAr() const;
    uint8_t SetBlock(uint8_t option, uint8_t suboption, const uint8_t* data, uint16_t cb, uint16_t port,
                     bool* pIpHelperCall);
    uint8_t SetIpBlock(const uint8_t* data, uint16_t cb, bool* pIpHelperCall);
    uint8_t SetNameBlock(const uint8_t* data, uint16_t cb);
    uint8_t ResetBlock(uint8_t suboption, const uint8_t* data, uint16_t cb, bool* pIpHelperCall);
    uint8_t SetTerminalBlock(uint8_t suboption, const uint8_t* data, uint16_t cb, uint16_t port);
    // Puts the name multicast address into port 0's filter; false (try again later) while it cannot.
    bool JoinNameMulticast();
    // Sends the answer buffer (raised to 60 bytes) on the port.
    void SendAnswer(uint32_t cbFrame, uint16_t port);
    void DropRequest();

    uint8_t m_abAnswer[kPnDcpAnswerSize] = {};
    uint16_t m_cbAnswer = 0;
    PnDcpDelayedAnswer m_aSlots[kPnDcpSlotCount] = {};
    uint8_t m_abRequester[6] = {};
    uint8_t m_bRequestPending = 0;
    uint8_t m_abNameMulticast[6] = {};
    PnDcpCounters m_Counters = {};
    // What NothingToTick reads every cycle, last in the object: the station's m_DcpCtl follows with its
    // countdowns first, so that the station walk reads both on one cache line.
    int32_t m_nRequesterLock = 0;
    // Bit i set while slot i holds a waiting answer (its marker set): the per-cycle walks skip the
    // slots, each on its own cache lines, while none waits.
    uint8_t m_byMarkedSlots = 0;
    static_assert(kPnDcpSlotCount <= 8);
    int32_t m_nSignalCountdown = 0;
    int32_t m_nNameFilterRetry = 0;  // µs until the next try to put it there
    // Read by every cycle's pending step too.
    uint8_t m_bNameFilterJoined = 0;  // m_abNameMulticast is in port 0's filter
    CPnStation* m_pStation;
};
