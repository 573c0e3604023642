// The acyclic transports a station creates for its CM objects: connectionless RPC activities (their
// engine is cm/PnRpcActivity.h) and RSI endpoints. For the RSI endpoints this holds what the station
// builds, binds and looks up: identity, handles and binding state.
#pragma once
#include <cstdint>
#include "cm/PnRpcActivity.h"

class CPnCm;
class CPnStack;
class CPnStation;
struct PnioStatus;

class CPnRsiEndpoint {
public:
    // localRef: 0x1000 + list index as the station gives it.
    CPnRsiEndpoint(CPnStation* pStation, uint16_t localRef, uint16_t role = 1);
    virtual ~CPnRsiEndpoint();
    CPnRsiEndpoint(const CPnRsiEndpoint&) = delete;
    CPnRsiEndpoint& operator=(const CPnRsiEndpoint&) = delete;

    bool HasArUuid(const uint8_t* arUuid) const;
    void SetArUuid(const uint8_t* arUuid);
    uint32_t SendResponse(uint32_t length, uint32_t status, uint32_t fromReceive);
    void Reset();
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
