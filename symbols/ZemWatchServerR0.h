// The symbol server as the ZEM server component sits on it: the ZEM port base, the server's own
// indications and responses, and the table of answers to requests the server sends to itself.
#pragma once
#include <cstdint>
#include "framework/ZemPort.h"
#include "symbols/ZemPendingResponseTable.h"

class CLogSource;

// Requester net id of requests the server addresses to itself; only the net id is compared.
constexpr HuxNetId kZemInternalNetId = {{255, 255, 0, 0, 0, 0}};
bool IsZemInternalRequester(const HuxAddr& addr);
bool IsZemInternalNetId(const HuxNetId& netId);

// A response block: room for the HUX header, then u32 result, u32 length and the data.
constexpr uint32_t kZemResponseBlockHead = 40;

class CZemWatchServerR0 : public CZemPort {
public:
    CZemWatchServerR0();
    ~CZemWatchServerR0() override;
    CZemWatchServerR0(const CZemWatchServerR0&) = delete;
    CZemWatchServerR0& operator=(const CZemWatchServerR0&) = delete;

    // The server's own indications. The symbol index groups are served by the symbol services; a group
    // that none of them serves is answered by the base (0x701).
    QvResult ZemWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                         uint32_t length, const void* data) override;
    QvResult ZemReadInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                        uint32_t length) override;
    QvResult ZemReadWriteInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                             uint32_t readLength, uint32_t writeLength, const void* data) override;
    QvResult ZemAddDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t indexGroup,
                                         uint32_t indexOffset, const void* attrib) override;
    QvResult ZemDeleteDeviceNotificationInd(const HuxAddr& source, uint32_t invokeId, uint32_t handle) override;

    // Responses to the internal requester go into the pending table, others to the wire. The write
    // response reports no failure back.
    QvResult ZemWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result) override;
    QvResult ZemReadRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                        const void* data) override;
    QvResult ZemReadWriteRes(const HuxAddr& target, uint32_t invokeId, uint32_t result, uint32_t length,
                             const void* data) override;

    // Current time in 100-ns units since 1601-01-01.
    virtual QvResult GetCurrentTime(uint64_t* pTime) = 0;
    // Stores an answer for a pending self-addressed request: 0, 0x709 unknown invoke id, 0x705 too long.
    virtual QvResult DeliverPendingResponse(uint32_t invokeId, uint32_t result, uint32_t length, const void* data);
    // A block of length + 40 bytes (header area zeroed, result and length set); null without memory.
    virtual HuxHeader* AllocResponseBlock(uint32_t length, uint32_t result);
    // Sends the block as read (or read-write) response and frees it; a failed block carries no data.
    virtual QvResult SendResponseBlock(bool readWrite, const HuxAddr& requester, uint32_t invokeId, HuxHeader* pBlock);
    // The log source for LogPrintf; none here, and nothing is logged without one.
    virtual CLogSource* GetLogSource();
    // Sends a complete HUX message and takes it over.
    virtual QvResult SendHuxMessage(HuxHeader* pMsg) = 0;
    virtual void GetOwnHuxAddress(HuxAddr* pOut) = 0;

    CZemPendingResponseTable& PendingResponses() { return m_PendingResponses; }
    // Invoke id of the next self-addressed request (atomic, never reused while it wraps slowly).
    uint32_t NextInternalInvokeId();

protected:
    CZemPendingResponseTable m_PendingResponses;
    uint32_t m_nInternalInvokeId = 0;
};
