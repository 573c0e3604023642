// Fuzzes the MRP receive: a PDU (from its version on) goes to the manager's and the client's receive
// in a state and with flags the first input bytes pick, then one cycle of each runs. Seeds in
// corpus/mrp_receive: a test frame of the ring's domain, a link down, a topology change, one of
// another domain, and a TLV that overruns the PDU.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "tests/net/MrpWorld.h"

using namespace mrpworld;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* w = new World();
    if (size < 3) return 0;
    w->SetRole(kMrpRoleManager);
    w->stack.m_nMrpState = uint16_t(data[0] % 10);
    w->stack.m_wMrpFlags = data[1] & 0x1B;
    w->stack.m_nMrpPrimary = data[2] & 1;
    w->stack.m_nMrpSecondary = 1 - w->stack.m_nMrpPrimary;
    const uint32_t port = (data[2] >> 1) & 1;
    // The PDU in an exact-size buffer, so that the sanitizer sees any read past it.
    const size_t cb = size - 3;
    uint8_t* pdu = new uint8_t[cb ? cb : 1];
    std::memcpy(pdu, data + 3, cb);
    const uint8_t* src = (data[2] & 4) ? w->ports[port].m_abMrpPartnerMac : w->ports[1 - port].m_abPortMac;
    w->stack.MrpManagerReceive(pdu, mrp::kMacTest, src, uint32_t(cb), port);
    w->stack.MrpManagerCycle();
    w->SetRole(kMrpRoleClient);
    w->stack.m_nMrpState = uint16_t(data[0] % 10);
    w->stack.MrpClientReceive(pdu, uint32_t(cb), port);
    w->stack.MrpClientCycle();
    delete[] pdu;
    return 0;
}
