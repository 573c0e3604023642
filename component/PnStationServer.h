// The object the component creates for each PROFINET station: a CPnStation that is also a ZEM server of
// its own. It answers ZEM requests on the station's port, sends the station's requests (registry, IP
// helper) to the runtime's system service, and routes them all through the owning component's router.
#pragma once
#include <cstdint>
#include "component/PnStation.h"
#include "component/PnStationRegistry.h"
#include "framework/ZemServerComponent.h"
#include "platform/MessageRouter.h"

// What a station server needs of the component that owns it.
class CPnStationServerHost {
public:
    // The component's router (null before the component is connected).
    virtual IMessageRouter* GetStationRouter() { return nullptr; }
    // The component's ZEM address record: the net id tools address (bytes 4-5 are 3.1).
    virtual void GetZemAddress(HuxAddr* pAddr) { *pAddr = HuxAddr{}; }
    // The component's own HUX address (its router port): the system service is reached there.
    virtual void GetOwnHuxAddress(HuxAddr* pAddr) { *pAddr = HuxAddr{}; }

protected:
    ~CPnStationServerHost() = default;
};

// Invoke ids of the station's own requests.
constexpr uint16_t kInvokeZemResponse = 0x123D;    // high word of responses routed to an AR
constexpr uint32_t kInvokeIpHelper = 0x123A0000;
constexpr uint32_t kInvokeIpHelperApply = 0x12500000;
constexpr uint32_t kInvokeHostRequest = 0x12570000;
// IP helper of the system service (index group 701).
constexpr uint32_t kIpHelperRecordSize = 38;
constexpr uint32_t kIpHelperOffsetApply = 15;
constexpr uint32_t kIpHelperOffsetWithdraw = 12;
constexpr uint32_t kIpHelperOffsetChange = 13;
constexpr int32_t kIpHelperGuardUs = 6000000;

class CPnStationServer : public CPnStationEx {
public:
    explicit CPnStationServer(CPnStationServerHost* pComponent);
    ~CPnStationServer() override;

    // A message from the component's router whose target port is this station's. Takes the message.
    void RouteRequest(HuxHeader* pMsg);

    // Station slots 9-16.
    QvResult ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t length, const void* data) override;
    QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                        uint32_t length) override;
    QvResult ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t readLength, uint32_t writeLength, const void* data) override;
    QvResult ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data) override;
    QvResult ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result) override;
    QvResult ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                        const void* data) override;
    // Takes the message in every case. Responses go to the AR that waits for them (freed when none does).
    // Other messages are sent on through the router, unless they target the component itself: they
    // would come straight back, so they are dropped.
    bool RouteZemResponse(HuxHeader* pMsg) override;

    // The registry requests (the station's upcall slots 7 and 8 reach them). keyHandle is key << 16 |
    // handle. The read answers 0 when sent; the write 1 when sent, 0 when not.
    QvResult SendRegistryRead(uint32_t keyHandle);
    QvResult SendRegistryWrite(const void* data, uint32_t length, uint32_t keyHandle);
    // Hands the IP suite to the system service's IP helper: 1 when sent (its answer pending), 0 when not.
    using CPnStationEx::ApplyIpSuite;
    QvResult ApplyIpSuite(uint32_t apply);

    // The registry's test value (0xF830): 1 when sent.
    QvResult SendRegistryTest(const char* text, uint32_t length);
    // Whether a confirmation comes from the system service and answers a request still outstanding
    // (registry reads are counted per key; writes and IP-helper requests need only the sender).
    bool TakeServiceAnswer(const HuxAddr& source, uint32_t invokeId, bool read);

    // The IP suite last read from or written to the registry (the IP helper's old suite).
    uint8_t m_RegistryIpSuite[16] = {};
    // Registry reads sent and not yet answered, per key (index of the key table).
    uint8_t m_abRegistryReadsOut[kRegistryKeyCount] = {};

    CZemServerComponent& Server() { return m_Server; }
    CPnStationServerHost* GetComponent() const { return m_pComponent; }

private:
    // The embedded ZEM server: indications and confirmations enter the station, messages travel through
    // the owning component's router with the component's ZEM net id and the station's port as source.
    class CEmbeddedServer : public CZemServerComponent {
    public:
        explicit CEmbeddedServer(CPnStationServer* pOwner) : m_pOwner(pOwner) {}

        QvResult ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t length, const void* data) override;
        QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t length) override;
        QvResult ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                 uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                 const void* data) override;
        QvResult ZemWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result) override;
        QvResult ZemReadCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                            const void* data) override;
        QvResult ZemReadWriteCon(const HuxAddr& source, uint32_t invokeId, uint32_t result, uint32_t length,
                                 const void* data) override;

        uint32_t SendMessage(HuxHeader* pMsg) override;
        void FillHeader(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxAddr& target,
                        uint32_t invokeId, uint32_t error, uint16_t stateFlags) override;
        void FillHeaderNetId(HuxHeader* pHeader, uint16_t command, uint32_t cbData, const HuxNetId& targetNetId,
                             uint16_t targetPort, uint32_t invokeId, uint32_t error, uint16_t stateFlags) override;
        HuxHeader* RouterAlloc(uint32_t size) override;
        uintptr_t RouterOp15(uintptr_t a, uintptr_t b) override;
        void RouterFree(HuxHeader* pMsg) override;

        // The port's own address: the component's ZEM net id and the station's port.
        void SetStationAddress();

    private:
        IMessageRouter* Router() const;
        CPnStationServer* m_pOwner;
    };

    // The station's upcall owner: the station server seen through the upcall slots.
    class CHostLink : public CPnStationHost {
    public:
        explicit CHostLink(CPnStationServer* pOwner) : m_pOwner(pOwner) {}
        CZemPort* GetStationZemPort() override { return &m_pOwner->m_Server; }
        QvResult ReadRegistryParameter(uint32_t key) override { return m_pOwner->SendRegistryRead(key); }
        QvResult WriteRegistryParameter(uint32_t key, const void* data, uint32_t length) override
        {
            return m_pOwner->SendRegistryWrite(data, length, key) ? 0 : 1;
        }
        QvResult ApplyIpSuite() override { return m_pOwner->ApplyIpSuite(0); }
        QvResult WriteRegistryTest(const char* text, uint32_t length) override
        {
            return m_pOwner->SendRegistryTest(text, length) ? 0 : 1;
        }

    private:
        CPnStationServer* m_pOwner;
    };

    bool IsComponentNetId(const HuxNetId& netId) const;
    void AnswerError(HuxHeader* pMsg, uint32_t error);

    CEmbeddedServer m_Server;
    CHostLink m_HostLink;
    CPnStationServerHost* m_pComponent;
};
