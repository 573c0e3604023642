// The ZEM server component: the symbol server joined to a HUX router port and a log source. It sends
// ZEM requests and responses as HUX messages, feeds received ones to the ZEM layer, sends log messages
// to the runtime's logger and diverts responses addressed to the server itself into its pending table.
#pragma once
#include "framework/HuxRouterPort.h"
#include "framework/LogSource.h"
#include "symbols/ZemWatchServerR0.h"

// Port parameter A of a ZEM server component.
constexpr uint32_t kZemServerParamA = 4;

class CZemServerComponent : public CZemWatchServerR0, public CHuxRouterPort, public CLogSource {
public:
    // Port 0 (taken from the router when attached), no name, parameter B 1.
    CZemServerComponent();
    CZemServerComponent(uint16_t port, const char* name, uint32_t paramB);
    ~CZemServerComponent() override;

    // The port's name (the log source's name stays "Unknown Device").
    using CHuxRouterPort::GetName;

    // --- ZEM port ---
    // The sum-ups 0xF081, 0xF082, 0xF085 and 0xF086; other groups go to the symbol server.
    QvResult ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t readLength, uint32_t writeLength, const void* data) override;
    QvResult ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                        const void* data) override;
    QvResult ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data) override;
    QvResult ZemAddDeviceNotificationRes(const HuxAddr& target, uint32_t invokeId, uint32_t result,
                                         uint32_t handle) override;
    QvResult ZemDeleteDeviceNotificationRes(const HuxAddr& target, uint32_t invokeId, uint32_t result) override;
    void* AllocBuffer(uint32_t size) override;
    void FreeBuffer(void* buffer) override;
    QvResult SendRequest(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                         const void* data) override;
    QvResult SendRequestEx(const HuxAddr& target, const HuxAddr& source, uint32_t invokeId, uint16_t command,
                           uint32_t length, const void* data) override;
    QvResult SendResponse(const HuxAddr& target, uint32_t invokeId, uint16_t command, uint32_t length,
                          const void* data) override;

    // --- symbol server ---
    QvResult GetCurrentTime(uint64_t* pTime) override;
    // A HUX message of length + 40 bytes from the port: header zeroed, result and length set.
    HuxHeader* AllocResponseBlock(uint32_t length, uint32_t result) override;
    QvResult SendResponseBlock(bool readWrite, const HuxAddr& requester, uint32_t invokeId, HuxHeader* pBlock) override;
    CLogSource* GetLogSource() override;
    // 0 when the port handed the message on, else the port's last error.
    QvResult SendHuxMessage(HuxHeader* pMsg) override;
    void GetOwnHuxAddress(HuxAddr* pOut) override;

    QvResult SendPortMessage(HuxHeader* pMsg) { return SendHuxMessage(pMsg); }
    void GetPortAddress(HuxAddr* pOut) { GetOwnHuxAddress(pOut); }

    // --- own operations ---
    virtual uint64_t GetLogTimeStamp();
    // The name the logger shows for this source; empty here, the component gives its own.
    virtual const char* GetLogSourceName();
    // Stores {result, value} for a pending self-addressed request (0x709 when the id is unknown).
    virtual QvResult StorePendingResult(uint32_t invokeId, uint32_t result, uint32_t value);

    // --- port part ---
    // Entry from the router or the transport; the component owns the message from here on.
    uint32_t ReceiveMessage(HuxHeader* pMsg) override;
    void OnMessage(HuxHeader* pMsg) override;

    // --- log part ---
    // 0x712 while the port is not registered.
    QvResult SendLogMessage(CLogMessage* pMessage) override;

private:
    QvResult SendBuilt(const HuxAddr& target, const HuxAddr* source, uint32_t invokeId, uint16_t command,
                       uint32_t length, const void* data, uint16_t stateFlags);
    QvResult SendReadResponse(uint16_t command, const HuxAddr& target, uint32_t invokeId, uint32_t result,
                              uint32_t length, const void* data);
    QvResult HandOn(HuxHeader* pMsg);
    void SumUp(const HuxAddr& source, uint32_t invokeId, uint32_t group, uint32_t n, uint32_t readLength,
               uint32_t writeLength, const uint8_t* data);
};
