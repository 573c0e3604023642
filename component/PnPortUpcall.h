// Upcall base of a port: what a port needs of the adapter port it is part of (slots 0-13).
#pragma once
#include <cstdint>
#include "platform/EthernetAdapter.h"
#include "platform/QvTypes.h"
#include "platform/ResultCodes.h"

class CPnStation;
struct IocrEntry;

// Where the port falls back when the adapter answers qv::QV_E_NOMOREENTRIES (its filter table is full).
constexpr uint32_t kPnAdapterParamFilterFallback = 0x03010066;

// The adapter port's side: its own operations and the adapter interfaces it holds. Defaults answer
// as if the adapter (or the interface) were missing.
class CPnPortHost {
public:
    virtual bool HasAdapter() { return false; }
    // IEthernetMulticastFilter (queried from the adapter; false when it offers none).
    virtual bool HasMulticastFilter() { return false; }
    virtual QvResult FilterSet(const uint8_t* mac, uint32_t enable) { return 1; }  // filter slot 27
    virtual QvResult FilterDelete(const uint8_t* mac) { return 1; }                // filter slot 28
    // IEthernetAdapter multicast slots 24 (add) and 6 (remove).
    virtual QvResult AdapterAddMulticast(const uint8_t* mac) { return 1; }
    virtual QvResult AdapterRemoveMulticast(const uint8_t* mac) { return 1; }
    virtual QvResult BuildCyclicOutputFrame(IocrEntry* pIocr, CPnStation* pStation, uint32_t sendArg) { return 1; }
    virtual QvResult SendFrame(const void* frame, uint32_t length, uint32_t flags) { return 1; }
    virtual QvResult SendPreparedFrame(void* buffer, uint32_t length, uint64_t sendTime, uint32_t flags) { return 1; }
    virtual QvResult GetSendTimeBase(uint64_t* pTimeBase) { return 1; }
    virtual void SyncReceiveTime(uint32_t flag) {}
    virtual uint64_t GetAdapterTime() { return 0; }
    virtual void SetupSendClockTimer() {}
    virtual QvResult GetAdapterParameter(uint32_t id, uint32_t* pcb, void* buffer) { return 1; }
    virtual QvResult SetAdapterParameter(uint32_t id, uint32_t cb, const void* data) { return 1; }
    virtual QvResult GetSendBuffer(uint32_t length, void** ppBuffer) { return 1; }
    virtual QvResult SendFrameDirect(void* buffer, uint32_t length, uint32_t flags) { return 1; }
    virtual QvResult SendRtFrameNow(void* buffer, uint32_t length, uint64_t sendTime, uint32_t word) { return 1; }
    // IEthernetTimedSend held; and giving back a send buffer of GetSendBuffer that was not handed over.
    virtual bool HasTimedSend() { return false; }
    virtual QvResult FreeSendBuffer(void* buffer) { return 1; }
};

class CPnPortUpcall {
public:
    CPnPortUpcall() = default;
    virtual ~CPnPortUpcall();  // 0
    CPnPortUpcall(const CPnPortUpcall&) = delete;
    CPnPortUpcall& operator=(const CPnPortUpcall&) = delete;

    // Another owner may end its direct sends elsewhere: the adapter it gave goes with it.
    void SetOwner(CPnPortHost* pOwner)
    {
        m_pOwner = pOwner;
        m_pCopyAdapter = nullptr;
    }
    CPnPortHost* GetOwner() const { return m_pOwner; }

    virtual QvResult SetMulticastFilter(const uint8_t* mac, uint32_t deleteFlag, uint32_t enable);         // 1
    virtual QvResult BuildCyclicOutputFrame(IocrEntry* pIocr, CPnStation* pStation, uint32_t sendArg);     // 2
    virtual QvResult SendFrame(const void* frame, uint32_t length, uint32_t flags);                        // 3
    virtual QvResult SendPreparedFrame(void* buffer, uint32_t length, uint64_t sendTime, uint32_t flags);  // 4
    virtual QvResult GetSendTimeBase(uint64_t* pTimeBase);                                                 // 5
    virtual QvResult SyncReceiveTime(uint32_t flag);                                                       // 6
    virtual uint64_t GetAdapterTime();                                                                     // 7
    virtual QvResult SetupSendClockTimer();                                                                // 8
    virtual QvResult GetAdapterParameter(uint32_t id, uint32_t* pcb, void* buffer);                        // 9
    virtual QvResult SetAdapterParameter(uint32_t id, uint32_t cb, const void* data);                      // 10
    virtual QvResult GetSendBuffer(uint32_t length, void** ppBuffer);                                      // 11
    virtual QvResult SendFrameDirect(void* buffer, uint32_t length, uint32_t flags);                       // 12
    virtual QvResult SendRtFrameNow(void* buffer, uint32_t length, uint64_t sendTime, uint32_t word);      // 13

    // Not slots: what the provider frames need besides the slots.
    bool HasTimedSend() { return m_pOwner && m_pOwner->HasTimedSend(); }
    QvResult FreeSendBuffer(void* buffer) { return m_pOwner ? m_pOwner->FreeSendBuffer(buffer) : 1; }
    // The adapter the owner's SendFrameDirect copies a frame to, given by the owner for as long as it
    // holds that adapter (null: none, or an owner that sends another way).
    void SetCopyAdapter(IEthernetAdapter* pAdapter) { m_pCopyAdapter = pAdapter; }
    // SendFrameDirect without flags, straight to that adapter when there is one (the provider frames
    // of every cycle go this way; the two upcalls between cost a tenth of their send).
    QvResult SendFrameCopy(void* buffer, uint32_t length)
    {
        return m_pCopyAdapter ? m_pCopyAdapter->SendFrameCopy(buffer, length, 0) : SendFrameDirect(buffer, length, 0);
    }

protected:
    CPnPortHost* m_pOwner = nullptr;

private:
    IEthernetAdapter* m_pCopyAdapter = nullptr;
};
