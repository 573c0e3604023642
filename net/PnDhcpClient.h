// The stack's DHCP client: one session per station, each obtaining its station's IP suite over
// Ethernet with an ARP probe of the offered address before binding it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include "component/SpinLockRing.h"

class CPnStack;
class CPnStation;
class CPnDhcpClient;

// A received frame handed from the receive context to the acyclic cycle.
struct PnDhcpFrame {
    uint8_t* pBuffer;
    uint32_t cbFrame;
    uint32_t dwWord;
    uint32_t nPort;
};

constexpr uint32_t kPnDhcpBufferSize = 1536;
constexpr int32_t kPnDhcpRingCapacity = 50;
using CPnDhcpFrameRing = CSpinLockRing<PnDhcpFrame, kPnDhcpRingCapacity>;

// Finds option code in options[0..cb): 1 with its value copied to dest (exactly size bytes long),
// 0 when absent, of another length, or running past cb. Pads are skipped; 255 ends the search.
uint32_t FindDhcpOption(const uint8_t* options, uint32_t cb, uint8_t code, uint8_t* dest, uint32_t size);

enum : uint16_t {
    kDhcpStateStopped = 0,
    kDhcpStateDiscover = 1,
    kDhcpStateRequest = 2,
    kDhcpStateRenew = 3,
    kDhcpStateRebind = 4,
    kDhcpStateProbe = 5,
    kDhcpStateDecline = 6,
    kDhcpStateBound = 7,
    kDhcpStateWaiting = 8,
};

class CPnDhcpSession {
public:
    CPnDhcpSession(CPnDhcpClient* pClient, uint16_t index) : m_pClient(pClient), m_nIndex(index) {}
    virtual ~CPnDhcpSession() { SetProbing(false); }
    static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;

    void Restart();
    void Run();
    // A reply already matched to this session by xid and chaddr (IP and UDP checked, untagged).
    void ParseReply(const uint8_t* frame, uint32_t length);
    void SendMessage(uint8_t type);
    void SendArpProbe();
    void Bind(bool release);
    // Sends RELEASE when bound, then stops.
    void Stop();
    // Every IO cycle: inline, and no write while both are at 0 (a bound lease counts down).
    void Tick(uint32_t us)
    {
        if ((m_qwWaitUs | m_qwLeaseLeftUs) == 0) return;
        m_qwWaitUs = m_qwWaitUs > us ? m_qwWaitUs - us : 0;
        m_qwLeaseLeftUs = m_qwLeaseLeftUs > us ? m_qwLeaseLeftUs - us : 0;
    }
    // The session's effective state while it waits.
    uint16_t Phase() const { return m_wState == kDhcpStateWaiting ? m_wSavedState : m_wState; }
    bool LeaseDiffersFrom(const CPnStation* pStation) const;

    CPnDhcpClient* m_pClient;
    CPnStation* m_pStation = nullptr;
    uint8_t m_abMac[6] = {};
    uint16_t m_nIndex;
    uint16_t m_wState = kDhcpStateStopped;
    uint16_t m_wSavedState = kDhcpStateStopped;
    // µs still to wait; 64 bits so that half or 7/8 of any 32-bit lease fits.
    uint64_t m_qwWaitUs = 0;
    bool m_bWaitForever = false;
    // µs until the lease ends, counted from its ACK (T1, T2 and the end are measured against it); not
    // counted for an infinite lease.
    uint64_t m_qwLeaseLeftUs = 0;
    bool m_bLeaseInfinite = false;
    uint32_t m_dwBaseTimeMs = 0;
    uint32_t m_dwXid = 0;
    uint32_t m_nRetryUs = 0;
    uint16_t m_nAttempts = 0;  // of the message now sent (REQUESTs per OFFER are bounded)
    uint32_t m_dwJitterState = 0;
    uint16_t m_nNaksUnbound = 0;  // NAKs since the last lease was bound
    uint32_t m_dwLease = 0;
    uint32_t m_dwAddress = 0;  // offered or bound, network order (as every address below)
    uint32_t m_dwMask = 0;
    uint32_t m_dwRouter = 0;
    uint32_t m_dwServer = 0;
    uint8_t m_abServerMac[6] = {};
    uint16_t m_nServerPort = 0xFFFF;
    bool m_bBound = false;
    bool m_bActive = false;
    bool m_bProbing = false;  // written through SetProbing only, which keeps the client's count
    uint16_t m_nConflicts = 0;
    uint8_t m_abFrame[kPnDhcpBufferSize] = {};

    // The only writer of m_bProbing.
    void SetProbing(bool on);

private:
    void Wait(uint64_t us);
    void NewTransaction();
    // The lease has ended unrenewed: the address is dropped and discovery starts again.
    void Expire();
    // A DHCPNAK while asking for an address: as Expire, with a backoff when NAKs repeat.
    void TakeNak();
    // us moved by a pseudo-random amount of up to one second either way.
    uint64_t Randomised(uint32_t us);
    // The next retransmission interval: doubled, at most 64 s.
    static uint32_t NextRetryUs(uint32_t us);
    // µs from now until the lease's given fraction (in 1/1000) has passed, 0 when it has.
    uint64_t UntilLeasePoint(uint32_t perMille) const;
};

class CPnDhcpClient {
public:
    explicit CPnDhcpClient(CPnStack* pStack);
    virtual ~CPnDhcpClient();
    static void* operator new(size_t cb, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    // Offers a received frame (ARP, or UDP to port 68): 0 taken, 1 not for DHCP or no free buffer,
    // 0x9811070A its receive queue is full.
    virtual uint32_t FilterFrame(const uint8_t* frame, uint32_t length, uint32_t port, uint32_t word);
    virtual uint32_t OnPortStateChange(uint32_t down, uint32_t port);

    // Sizes the client for n stations (0: nothing changes).
    void SetSessionCount(uint32_t n);
    uint32_t GetSessionCount() const { return m_nSessions; }
    void DeleteSessions();
    void AttachStation(CPnStation* pStation, uint32_t index);
    void Start(uint32_t index);
    // Stops one session, or every session and the client (0xFFFF). 0xFFFF for an index out of range.
    uint32_t Stop(uint32_t index);
    void StopAllSessions() { Stop(0xFFFF); }
    bool IsRunning() const { return m_bRunning; }
    // One step of every session, run by the acyclic cycle.
    void Cycle();
    // Lowers every session's countdown (the IO task's timer step).
    void TickTimers(uint32_t us);
    // A session's countdown was set: the timer step reads the sessions again.
    void NoteCountdownSet() { __atomic_store_n(&m_bCountdownsSet, true, __ATOMIC_RELEASE); }
    CPnDhcpSession* GetSession(uint32_t index) const { return index < m_nSessions ? m_ppSessions[index] : nullptr; }
    uint32_t SessionIndexOf(const CPnStation* pStation) const;

    CPnStack* m_pStack;
    CPnDhcpSession** m_ppSessions = nullptr;
    uint16_t m_nSessions = 0;
    // Some session's countdown may be running (set by its writers after the write, taken by the timer
    // step before it reads them and set again while one runs): a client whose sessions all rest costs
    // the IO cycle no read of them.
    bool m_bCountdownsSet = false;
    CPnDhcpFrameRing* m_pReceive = nullptr;
    CPnDhcpFrameRing* m_pFree = nullptr;
    uint32_t m_dwLinkMask = 0;
    bool m_bRunning = false;
    // Frames too long for a buffer; replies dropped as malformed, unmatched or with an unusable lease.
    uint32_t m_nTooLong = 0;
    uint32_t m_nIgnored = 0;
    uint32_t m_nRefusedLeases = 0;
    uint32_t m_nNaks = 0;  // DHCPNAKs taken
    // Sessions probing their address: ARP frames are looked at only while there are any.
    std::atomic<uint32_t> m_nProbingSessions{0};

private:
    void ProcessReceivedFrames();
    void ProcessFrame(uint8_t* frame, uint32_t length, uint32_t port);
    void RestartSession(CPnDhcpSession* s);
};
