// One watch (device notification) of a client, held by value in the client's CZemWatchArray.
#pragma once
#include <cstdint>

class CZemWatchServerR0;
class CZemWatchClient;
class CStateStream;

// Results of the sampling operations.
constexpr uint32_t kZemSampleWritten = 0x1;
constexpr uint32_t kZemSampleSend = 0x2;

// Transmission modes of the attribute block.
constexpr uint32_t kZemTransServerCycle = 3;
constexpr uint32_t kZemTransServerOnChange = 4;
constexpr uint32_t kZemTransTaskCycle = 5;
constexpr uint32_t kZemTransTaskOnChange = 6;
constexpr uint32_t kZemTransFirstListCycle = 16;
constexpr uint32_t kZemTransLastListCycle = 31;
constexpr uint32_t kZemNotifyAttribSize = 32;

class CZemWatchEntry {
public:
    CZemWatchEntry();  // free: handle -1, everything else 0
    virtual ~CZemWatchEntry();

    // attrib: the 32-byte attribute block; dynHandle: the dynamic handle the watch samples, 0 for none.
    virtual uint32_t Init(int32_t handle, uint32_t invokeId, uint32_t group, uint32_t offset, const uint8_t* attrib,
                          CZemWatchServerR0* server, CZemWatchClient* client, uint32_t dynHandle);
    virtual void ReleaseSymbolHandle();
    // Sub-cycle k of L; *pLength is the room in and the sample's length out.
    virtual uint32_t SampleOversampling(uint64_t time, uint32_t* pLength, uint8_t* buffer, uint32_t k, uint32_t L);
    virtual uint32_t Sample(uint64_t time, uint32_t* pLength, uint8_t* buffer);
    virtual uint32_t Reserved() { return 0; }

    virtual bool IsFree() const { return m_hNotification < 0; }
    virtual void SetHandle(int32_t handle) { m_hNotification = handle; }
    // Frees the entry: handle -1, compare copy freed.
    virtual void Reset();
    virtual int32_t GetHandle() const { return m_hNotification; }
    virtual uint32_t GetLength() const { return m_cbLength; }
    virtual uint32_t AddDelayFactor(uint32_t n) { return m_nDelayFactor += n; }
    virtual uint64_t GetLastTime() const { return m_nLastTime; }
    virtual void SetLastTime(uint64_t t) { m_nLastTime = t; }
    virtual uint64_t GetStartTime() const { return m_nStartTime; }
    virtual void SetStartTime(uint64_t t) { m_nStartTime = t; }
    virtual uint32_t GetMaxDelay() const { return m_nMaxDelay; }
    virtual uint32_t GetOversamplingFactor() const { return m_ovFactor; }
    virtual uint32_t SampleCyclic(uint64_t time, uint32_t* pLength, uint8_t* buffer);
    virtual uint32_t SampleTaskCycle(uint64_t time, uint32_t* pLength, uint8_t* buffer);
    virtual uint32_t SampleOnChange(uint64_t time, uint32_t* pLength, uint8_t* buffer);

    // The watch's record in the runtime-state stream (w: a scratch entry when only checked); a load
    // points it at the server and client and copies its compare data.
    static uint32_t SerializeState(CStateStream& s, CZemWatchEntry* w, const uint8_t* slots, uint32_t nSlots,
                                   CZemWatchServerR0* server, CZemWatchClient* client);

    static bool IsCyclicMode(uint32_t mode)
    {
        return mode == kZemTransServerCycle || mode == kZemTransTaskCycle ||
               (mode >= kZemTransFirstListCycle && mode <= kZemTransLastListCycle);
    }
    static bool IsOnChangeMode(uint32_t mode)
    {
        return mode == kZemTransServerOnChange || mode == kZemTransTaskOnChange;
    }

    int32_t m_hNotification;
    uint32_t m_zemTransMode;
    uint32_t m_nZemDataType;
    uint32_t m_cbLength;
    uint32_t m_nInvokeId;
    uint32_t m_nCycleTime;
    uint32_t m_nCountDelayCycles;
    uint32_t m_nDelayFactor;
    uint64_t m_nLastTime;
    uint32_t m_nMaxDelay;
    uint64_t m_nStartTime;
    uint32_t m_nIndexGroup;
    uint32_t m_nIndexOffset;
    uint8_t* m_pCmpData;
    uint64_t m_nCmpMax;
    uint64_t m_nCmpMin;
    uint8_t m_bDirty;
    CZemWatchServerR0* m_pServer;
    CZemWatchClient* m_pClient;
    uint32_t m_ovFactor;
    uint32_t m_ovOffset;
    int32_t m_ovStartBit;
    uint8_t* m_pOvData;
    uint32_t m_hDynEntry;

private:
    void Clear();
    // The maximum delay times the delay factor, 64-bit and saturating.
    uint64_t MaxDelay() const;
    // Step 1 of the cyclic rules: 0x2 when the maximum delay ran out (or with dirty).
    uint32_t DelayRule(uint64_t time, bool withDirty);
    // The value into the buffer: 0x1 when written; failures give length 0 and 0x3.
    uint32_t ReadInto(uint32_t* pLength, uint8_t* buffer);
    // The notification-method block of the sampled entry, null for none.
    const uint8_t* MethodBlock() const;
};
