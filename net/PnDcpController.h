// The controller side of DCP for one station: Identify, Get and Set requests, and the responses to the
// last request collected by Xid into a table (the ZEM scan also keeps 74-byte summary records). A
// station embeds one (CPnStation::m_DcpCtl); the station's SendDcp* and HandleDcp*Response enter here.
#pragma once
#include <cstddef>
#include <cstdint>

class CPnStation;
class CBoundedWriter;
struct PnDcpRequest;

// One collected response; the layout is fixed (the host's terminal name service gets it as it is).
struct DcpResponseEntry {
    uint8_t abMac[6];
    uint8_t abZero0[4];
    uint8_t abIp[4];       // wire order
    uint8_t abMask[4];     // wire order
    uint8_t abGateway[4];  // wire order
    uint8_t bRole;
    char szName[241];
    uint8_t bBlockError;
    uint8_t bZero1;
    uint16_t wErrorWord;  // non-zero when a Set response reported an error
    uint8_t abRsi[2];     // 2/10, wire order
    uint8_t abVendorDevice[4];  // wire order
    uint8_t abInstance[2];      // wire order
    uint32_t dwPresence;
    uint16_t wZero2;
    uint16_t wTerminal72;  // 7/2, host order
    uint16_t wPort;
    uint8_t abTerminal75[6];  // 7/5, wire order
    uint16_t wInitiative;     // 2/11, host order
    uint16_t wZero3;
};
static_assert(sizeof(DcpResponseEntry) == 296);
static_assert(offsetof(DcpResponseEntry, bBlockError) == 264);
static_assert(offsetof(DcpResponseEntry, dwPresence) == 276);
static_assert(offsetof(DcpResponseEntry, wInitiative) == 292);

constexpr uint32_t kDcpPresenceRole = 0x4;
constexpr uint32_t kDcpPresenceDeviceId = 0x10;
constexpr uint32_t kDcpPresenceInstance = 0x400;
constexpr uint32_t kDcpPresenceRsi = 0x1000;
constexpr uint32_t kDcpPresenceTerminal75 = 0x20000;
constexpr uint32_t kDcpPresenceInitiative = 0x40000;

constexpr uint16_t kDcpResponseCapacity = 100;
constexpr uint32_t kDcpScanRecordSize = 74;
constexpr uint32_t kDcpScanNameSize = 48;
constexpr uint32_t kDcpNameMax = 240;

// Option flags of the request builders.
constexpr uint32_t kDcpFlagAll = 95;
constexpr uint32_t kDcpFlagName = 0x2;
constexpr uint32_t kDcpFlagRole = 0x4;
constexpr uint32_t kDcpFlagIp = 0x8;
constexpr uint32_t kDcpFlagDeviceId = 0x10;
constexpr uint32_t kDcpFlagAlias = 0x80;
constexpr uint32_t kDcpFlagReset = 0x100;
constexpr uint32_t kDcpFlagSignal = 0x200;
constexpr uint32_t kDcpFlagInstance = 0x400;
constexpr uint32_t kDcpFlagOemId = 0x800;
constexpr uint32_t kDcpFlagRsi = 0x1000;
constexpr uint32_t kDcpFlagTerminal71 = 0x2000;
constexpr uint32_t kDcpFlagTerminal72 = 0x4000;
constexpr uint32_t kDcpFlagTerminal74 = 0x10000;
constexpr uint32_t kDcpFlagTerminal75 = 0x20000;
constexpr uint32_t kDcpFlagInitiative = 0x40000;

// Request codes of the station's request sequence (the 0xF822 kinds and the scans).
constexpr uint16_t kDcpRequestName = 2;
constexpr uint16_t kDcpRequestIp = 3;
constexpr uint16_t kDcpRequestSignal = 4;
constexpr uint16_t kDcpRequestReset = 5;
constexpr uint16_t kDcpRequestScan = 0xF821;
constexpr uint16_t kDcpRequestTerminalName = 0xF855;
constexpr uint16_t kDcpRequestTerminalAll = 0xF856;

constexpr int32_t kDcpRequestTimeoutUs = 3000000;

// Name assignment of a controller's device station: the state that leaves the work to the device
// start-up, the complete state, and the delay of the first Identify after configuration.
constexpr uint8_t kAssignmentStateElsewhere = 1;
constexpr uint8_t kAssignmentStateComplete = 11;
// The two steps that wait for a countdown (the first delay, the Identify answers).
constexpr uint8_t kAssignmentStateWaitFirst = 0;
constexpr uint8_t kAssignmentStateWaitIdentify = 4;
constexpr int32_t kAssignmentFirstDelayUs = 4000000;

struct PnDcpControllerCounters {
    uint32_t nGetSent;
    uint32_t nIdentifySent;
    uint32_t nIdentifyNameMulticastSent;
    uint32_t nSetSent;
    uint32_t nResponses;
};

class CPnDcpController {
public:
    explicit CPnDcpController(CPnStation* pStation) : m_pStation(pStation) {}
    CPnDcpController(const CPnDcpController&) = delete;
    CPnDcpController& operator=(const CPnDcpController&) = delete;

    void SendGet(const uint8_t* sourceMac, uint32_t optionFlags);
    // targetMac null: multicast.
    void SendIdentify(const uint8_t* sourceMac, const uint8_t* targetMac, uint32_t optionFlags, uint16_t responseDelay);
    // targetMac null: the station's own name or IP suite to the station's MAC.
    void SendSet(const uint8_t* sourceMac, const uint8_t* targetMac, uint32_t optionFlags, uint32_t permanent);

    // Untagged frames as the receive dispatch hands them over: 1 taken, 0 not for this station.
    uint32_t HandleIdentifyResponse(const uint8_t* frame, uint32_t length, uint16_t port);
    uint32_t HandleGetResponse(const uint8_t* frame, uint32_t length);
    uint32_t HandleSetResponse(const uint8_t* frame, uint32_t length);

    // The response count and table cleared (a new request, or the station's DCP reset).
    void ClearResponses();
    uint16_t ResponseCount() const { return m_nResponses; }
    const DcpResponseEntry& Entry(uint32_t i) const { return m_aEntries[i % kDcpResponseCapacity]; }
    uint32_t LastXid() const { return m_dwLastXid; }
    void ResetXid() { m_dwLastXid = 0; }
    const PnDcpControllerCounters& Counters() const { return m_Counters; }

    // The two countdowns the station walk lowers, first in the object (see CPnDcpDevice's last members).
    int32_t m_nRequestCountdown = 0;  // µs, shared by the request sequence and the name assignment
    int32_t m_nSignalCountdown = 0;   // µs
    uint8_t m_abTargetMac[6] = {};
    // Signal sequence of a 0xF822 kind 4.
    uint8_t m_bySignalState = 0;
    uint32_t m_bSignalConfirmed = 0;
    uint8_t m_bSignalAnswered = 0;  // the arming write has had its answer
    // Device identity an alias-round Identify reported (VendorID, DeviceID, host order).
    uint16_t m_wAliasVendorId = 0;
    uint16_t m_wAliasDeviceId = 0;
    uint8_t m_bNameMulticast = 0;  // the last Identify went to the name multicast address

private:
    // Header of a request (tagged), the writer at the first block afterwards.
    uint32_t BeginRequest(CBoundedWriter& w, const uint8_t* destination, const uint8_t* source, uint16_t frameId,
                          uint8_t serviceId, uint16_t delay);
    // Pads to 60 bytes, sets DCPDataLength and sends; counted on the owner of countMac (or this station).
    void Finish(uint8_t* frame, uint32_t cb, uint16_t port, const uint8_t* countMac);
    bool WriteAliasFilter(CBoundedWriter& w);
    // In device mode 4 a NameOfStation-only multicast Identify goes to the station's name multicast
    // address when the station's first terminal submodule's host IO object allows it.
    bool NameMulticastAllowed() const;
    bool WriteTerminalFilter(CBoundedWriter& w, uint8_t suboption);
    uint16_t PortFor(const uint8_t* mac, CPnStation** ppOwner) const;
    // A table slot for a response from mac; null when the table is full (the response is taken then).
    bool Known(const uint8_t* mac) const;
    void StoreBlock(DcpResponseEntry& e, uint8_t* pScan, uint8_t option, uint8_t suboption, const uint8_t* data,
                    uint16_t cb, bool* pCounts);
    uint8_t* AppendScanRecord();
    // A Get or Set response of the last request from the expected MAC: the new entry, or null when the
    // frame is not taken (*pTaken 0) or taken without an entry (a repeated answer, a full table).
    DcpResponseEntry* TakeUnicastResponse(const uint8_t* frame, uint32_t length, const uint8_t* expected,
                                          PnDcpRequest* pOut, uint32_t* pTaken);

    CPnStation* m_pStation;
    uint32_t m_dwLastXid = 0;
    uint16_t m_nResponses = 0;
    DcpResponseEntry m_aEntries[kDcpResponseCapacity] = {};
    PnDcpControllerCounters m_Counters = {};
};
