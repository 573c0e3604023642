// One notification target of the symbol server and the lists of them.
//
// Layout kept for state transfer and online change (a list is a CZemWatchClientArray, list 0 for the
// download's own pass, list i + 1 for task i): each client holds its 8-byte HuxAddr, its redundancy
// address, its watch size and its watches in array order; each watch (CZemWatchEntry) is a handle,
// mode, group, offset, length, cycle time, maximum delay, delay factor, start and last time, compare
// words, the held dynamic handle and, for on-change modes, the compare copy of m_cbLength bytes.
//
// The message buffer: a 32-byte HuxHeader, the u32 stream length, then the stream {u32 stamp count,
// per stamp {u64 time, u32 sample count, per sample {u32 handle, u32 size, data}}}. At most
// m_cbNoteBufSize = m_cbWatchSize + 25 stream bytes; the buffer has m_cbWatchSize + 61 bytes.
#pragma once
#include <cstdint>
#include "platform/HuxTypes.h"
#include "platform/QvOsSys.h"
#include "symbols/LockedPtrArray.h"

class CZemWatchServerR0;
class CZemWatchArray;
class CStateStream;
class ITimeStampConverter;

// Bits of CZemWatchClient::Update's answer.
constexpr uint32_t kZemUpdateWrote = 0x1;
constexpr uint32_t kZemUpdateSendPending = 0x2;
constexpr uint32_t kZemUpdateRemoved = 0x10;
// Room of the message in front of the stream: header and stream-length word.
constexpr uint32_t kZemNotifyStreamOffset = 36;
constexpr uint32_t kZemNotifyStampHead = 12;
constexpr uint32_t kZemNotifySampleHead = 8;

class CZemWatchClient {
public:
    CZemWatchClient(const HuxAddr& address, CZemWatchServerR0* server, uint32_t watchSize, uint32_t redundancyAddr);
    virtual ~CZemWatchClient();
    CZemWatchClient(const CZemWatchClient&) = delete;
    CZemWatchClient& operator=(const CZemWatchClient&) = delete;

    // False when construction found no memory for the watch array or the buffer.
    bool IsValid() const { return m_pWatches && m_pBuffer; }
    // The client's record and its watches in the runtime-state stream. c: the client (null when the
    // stream is only checked); slots: which dynamic handles the stream loads (1), for checking a watch's
    // held handle. A load takes the record, a new message buffer and the watches.
    static uint32_t SerializeState(CStateStream& s, CZemWatchClient* c, const uint8_t* slots, uint32_t nSlots,
                                   int32_t* pMaxHandle);
    // On failure the new entry is removed again and the error returned.
    virtual uint32_t AddWatch(int32_t handle, uint32_t invokeId, uint32_t group, uint32_t offset,
                              const uint8_t* attrib, uint32_t dynHandle);
    virtual uint32_t Update(uint64_t time);
    void SetTimeConverter(ITimeStampConverter* converter, uint32_t timeBase);

    // A longer sample grows the buffer: 0, or 0x717 when it cannot.
    uint32_t FitSample(uint32_t length);
    // Releases and removes the watch with the handle; false when the client has none.
    bool DeleteWatch(int32_t handle);
    // The watch that asked for the last send; null for none.
    class CZemWatchEntry* WatchToSend();
    int32_t GetWatchCount() const;
    CZemWatchArray* Watches() { return m_pWatches; }
    const HuxAddr& Address() const { return m_huxClientAddr; }
    uint32_t RedundancyAddr() const { return m_currentRedundancyAddr; }
    uint64_t WatchSize() const { return m_cbWatchSize; }
    uint32_t TimeBase() const { return m_nTimeBase; }
    // An undeliverable send answered during Update marks the client; the owner removes it after Update.
    bool InUpdate() const { return m_bInUpdate; }
    void MarkForRemoval() { m_bRemove = true; }
    bool IsMarkedForRemoval() const { return m_bRemove; }

private:
    uint8_t* Stream() const { return m_pBuffer + kZemNotifyStreamOffset; }
    bool NewBuffer();
    void StartStamp(uint64_t stamp);
    // Sends the stamps counted so far with the invoke id; false when no fresh buffer followed.
    bool Send(uint32_t used, uint32_t invokeId);
    // Step 2.2: the full buffer goes out (when it holds a stamp) and a new stamp starts.
    bool Flush(uint64_t stamp);
    struct Pass {
        uint32_t flags = 0;
        bool wrote = false;
        bool removed = false;
        uint32_t lcm = 1;
        uint32_t last = 0;
    };
    void RunPass(uint64_t time, uint64_t stamp, uint32_t k, uint32_t L, Pass& pass);
    void EndPass(Pass& pass);
    void RemoveWatchAt(int32_t index);

    HuxAddr m_huxClientAddr{};
    CZemWatchArray* m_pWatches = nullptr;
    uint8_t* m_pBuffer = nullptr;
    uint32_t m_cbStampAt = 4;  // stream offset of the current stamp
    uint32_t m_cbPos = 4;      // stream offset where the next sample goes
    CZemWatchServerR0* m_pServer;
    int32_t m_nIndexToSend = -1;
    uint64_t m_cbWatchSize;
    uint64_t m_cbNoteBufSize;
    ITimeStampConverter* m_pConverter = nullptr;
    uint32_t m_nTimeBase = 0;
    uint32_t m_currentRedundancyAddr;
    uint8_t m_bExceptionLogged = 0;
    OsSpinLock m_lock{};
    uint32_t m_nSendCounter = 0;
    bool m_bInUpdate = false;
    bool m_bRemove = false;
};

// One client list. Its destructor deletes every client of the list.
class CZemWatchClientArray : public CLockedPtrArray {
public:
    CZemWatchClientArray() { Init(); }
    virtual ~CZemWatchClientArray();
    CZemWatchClientArray(const CZemWatchClientArray&) = delete;
    CZemWatchClientArray& operator=(const CZemWatchClientArray&) = delete;

    CZemWatchClient* At(int32_t i) const { return static_cast<CZemWatchClient*>(Get(i)); }
    bool Append(CZemWatchClient* client) { return PutGrow(GetCount(), client); }
    // Deletes the client at the index and moves the following ones down.
    void DeleteAt(int32_t i);
};
