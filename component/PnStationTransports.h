// The acyclic transports a station creates for its CM objects: connectionless RPC activities and RSI
// endpoints. This holds what the station builds, binds and looks up: identity, ports, UUIDs, handles and
// binding state. Receiving, fragmenting and answering calls belong to the transports' own engines and
// are not here yet.
#pragma once
#include <cstdint>

class CPnCm;
class CPnStack;
class CPnStation;
struct PnioStatus;

class CPnRpcActivity {
public:
    // udpPort in host order (kept in network order); UUIDs may be null for nil.
    CPnRpcActivity(CPnCm* pOwner, uint32_t kind, uint16_t udpPort, uint8_t role, uint16_t index,
                   const uint8_t* interfaceUuid, const uint8_t* objectUuid, CPnStation* pStation);
    virtual ~CPnRpcActivity();
    CPnRpcActivity(const CPnRpcActivity&) = delete;
    CPnRpcActivity& operator=(const CPnRpcActivity&) = delete;

    void SetArUuid(const uint8_t* arUuid);
    bool HasArUuid(const uint8_t* arUuid) const;
    // The complete flag; writes the current opnum.
    uint32_t IsBusy(int16_t* pOpnum) const;
    bool IsFreeFor(const CPnCm* pCm, uint32_t kind) const;
    // Already serving this call: bound activity UUID, interface and object UUID, and the ports.
    bool ServesCall(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid, const uint8_t* objectUuid,
                    const uint8_t* activityUuid) const;
    // Ports in network order.
    bool AcceptsRequest(uint16_t localPort, uint16_t peerPort, const uint8_t* interfaceUuid,
                        const uint8_t* objectUuid, const uint8_t* activityUuid) const;
    void BindActivity(const uint8_t* activityUuid, uint16_t peerPort);
    void FreeOverflowBuffers();
    // Engine entries of the station's cycle step. The engine is not built yet: there is no receive buffer
    // (null), no fragment timer and no endpoint-mapper answer.
    uint8_t* GetRxBuffer(uint32_t size, uint32_t raw);
    void FragmentTick();
    void SendEpmResponse(int16_t opnum, uint8_t* pRequest, CPnRpcActivity* pActivity);

    CPnCm* m_pOwner;
    uint8_t m_byRole;
    uint16_t m_nIndex;
    uint16_t m_nPortIndex = 0xFFFF;
    uint8_t m_abActivityUuid[16] = {};
    uint8_t m_abInterfaceUuid[16] = {};
    uint8_t m_abObjectUuid[16] = {};
    uint8_t m_abArUuid[16] = {};
    int16_t m_nOpnum = -1;
    uint32_t m_dwComplete = 0;
    uint32_t m_dwInProgress = 0;  // a fragmented receive or send runs: the call is not handed over again
    uint32_t m_dwKind;
    uint32_t m_dwServerBootTime;
    uint16_t m_wPeerUdpPort = 0;   // network order, 0 unset
    uint16_t m_wOwnUdpPort;        // network order
    CPnStation* m_pStation;
    uint8_t* m_pRxOverflow = nullptr;
    uint8_t* m_pTxOverflow = nullptr;
};

class CPnRsiEndpoint {
public:
    // localRef: 0x1000 + list index as the station gives it.
    CPnRsiEndpoint(CPnStation* pStation, uint16_t localRef, uint16_t role = 1);
    virtual ~CPnRsiEndpoint();
    CPnRsiEndpoint(const CPnRsiEndpoint&) = delete;
    CPnRsiEndpoint& operator=(const CPnRsiEndpoint&) = delete;

    bool HasArUuid(const uint8_t* arUuid) const;
    void FreeOverflowBuffers();
    // Engine entries of the station's cycle step; the RSI engine is not built yet and they do nothing.
    void RunInitiator();
    void RunResponder();
    void SendErr(const uint8_t* frame, const PnioStatus& status);

    int32_t m_nCountdown = 0;
    uint16_t m_nPort = 0xFFFF;
    CPnStation* m_pStation;
    CPnCm* m_pCm = nullptr;
    CPnStack* m_pStack = nullptr;
    uint8_t m_abArUuid[16] = {};
    uint8_t m_abPartnerMac[6] = {};
    uint8_t* m_pRxOverflow = nullptr;
    uint8_t* m_pTxOverflow = nullptr;
    uint16_t m_wRemoteRef = 0xFFFF;
    uint16_t m_wLocalRef;
    uint16_t m_nRole;
    uint16_t m_nState = 0;         // 1 idle, 2 a call is out
    uint32_t m_dwFlags = 0;
    uint8_t m_byOpnum = 255;
    uint8_t m_byPurpose = 0;
};

class CPnRsiResponder : public CPnRsiEndpoint {
public:
    CPnRsiResponder(CPnStation* pStation, uint16_t localRef) : CPnRsiEndpoint(pStation, localRef, 2) {}
    ~CPnRsiResponder() override = default;
};
