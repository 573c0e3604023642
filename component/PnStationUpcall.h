// Upcall base of a station: what a station needs of the station server it is part of (slots 0-9).
#pragma once
#include <cstdint>
#include "platform/HuxTypes.h"
#include "platform/QvTypes.h"

class CZemPort;

// The station server's side: its embedded ZEM port and its persisted-parameter operations.
class CPnStationHost {
public:
    virtual CZemPort* GetStationZemPort() { return nullptr; }
    virtual QvResult ReadRegistryParameter(uint32_t key) { return 1; }
    virtual QvResult WriteRegistryParameter(uint32_t key, const void* data, uint32_t length) { return 1; }
    virtual QvResult ApplyIpSuite() { return 0; }
    // The registry's test value (value name "Test") under the station's key; 0 when sent.
    virtual QvResult WriteRegistryTest(const char* text, uint32_t length) { return 1; }
};

class CPnStationUpcall {
public:
    CPnStationUpcall() = default;
    virtual ~CPnStationUpcall();  // 0
    CPnStationUpcall(const CPnStationUpcall&) = delete;
    CPnStationUpcall& operator=(const CPnStationUpcall&) = delete;

    void SetOwner(CPnStationHost* pOwner) { m_pOwner = pOwner; }
    CPnStationHost* GetOwner() const { return m_pOwner; }

    virtual QvResult ZemReadReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                uint32_t length);  // 1
    virtual QvResult ZemWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                                 uint32_t length, const void* data);  // 2
    virtual QvResult ZemReadWriteReq(const HuxAddr& target, uint32_t invokeId, uint32_t indexGroup,
                                     uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                     const void* data);  // 3
    virtual QvResult ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                const void* data);                                            // 4
    virtual QvResult ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result);  // 5
    virtual QvResult ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                                     const void* data);  // 6
    // Asks for one persisted parameter (the answer arrives as a confirmation); answers 0 with an owner.
    virtual QvResult ReadRegistryParameter(uint32_t key);  // 7
    // 0 when the owner reports success, 1 when not.
    virtual QvResult WriteRegistryParameter(uint32_t key, const void* data, uint32_t length);  // 8
    virtual QvResult ApplyIpSuite();                                                           // 9

protected:
    CPnStationHost* m_pOwner = nullptr;
    uint64_t m_qwUpcallReserved = 0;
};
