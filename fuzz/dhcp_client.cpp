// Fuzzes the DHCP client's receive: the input, as a whole frame, goes through FilterFrame and then
// through Cycle with a bound session (renewing, when the first byte says so) and a probing one, with
// the timers run on between. The first input byte picks the port, the timer step and whether the
// bound session renews first. Seeds in corpus/dhcp_client: an ACK to the bound session, an ARP reply
// to the probe, an ACK whose options run past the datagram without an end option and a NAK of the
// renewal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "tests/net/DhcpWorld.h"

using namespace dhcpworld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = new World();
    if (size < 1 || size > 4096) return 0;
    w->Arrange();
    const uint8_t control = data[0];
    if (control & 1) {
        // The renewal has gone out: the ACK's xid is the new transaction's.
        w->client.GetSession(0)->m_qwWaitUs = 0;
        w->client.Cycle();
        w->client.GetSession(0)->m_dwXid = kBoundXid;
    }
    // An exact-size buffer, so that the sanitizer sees any read past the frame.
    uint8_t* frame = new uint8_t[size - 1 ? size - 1 : 1];
    std::memcpy(frame, data + 1, size - 1);
    w->client.FilterFrame(frame, uint32_t(size - 1), (control >> 1) & 1, 0);
    delete[] frame;
    w->client.Cycle();
    w->client.TickTimers(uint32_t(control >> 2) * 100000);
    w->client.Cycle();
    return 0;
}
