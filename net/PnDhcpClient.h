// The stack's DHCP client: one session per station. This holds the sizing and stop operations the stack
// core calls; the protocol itself comes with the DHCP client's own work.
#pragma once
#include <cstdint>

class CPnStack;

class CPnDhcpClient {
public:
    explicit CPnDhcpClient(CPnStack* pStack) : m_pStack(pStack) {}
    ~CPnDhcpClient() = default;

    // Sizes the client for n stations (0: no sessions).
    void SetSessionCount(uint32_t n) { m_nSessions = n; }
    uint32_t GetSessionCount() const { return m_nSessions; }
    void StopAllSessions() { m_bRunning = false; }
    bool IsRunning() const { return m_bRunning; }
    // Offers a received frame (ARP, or UDP to port 68): 0 taken, 1 not for DHCP or no free buffer,
    // 0x9811070A its receive queue is full. Nothing is taken until the protocol is built.
    uint32_t FilterFrame(const uint8_t* frame, uint32_t length, uint32_t port, uint32_t word) { return 1; }
    // One step of every session, run by the acyclic cycle.
    void Cycle() {}

private:
    CPnStack* m_pStack;
    uint32_t m_nSessions = 0;
    bool m_bRunning = false;
};
