// One watch (device notification) of a client, held by value in the client's CZemWatchArray.
#pragma once
#include <cstdint>

class CZemWatchServerR0;
class CZemWatchClient;

class CZemWatchEntry {
public:
    CZemWatchEntry();  // free: handle -1, everything else 0
    virtual ~CZemWatchEntry();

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
};
