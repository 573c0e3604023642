// Fuzzes the controller's DCP and ARP receive path: a controller with one device station waits on a
// request (the first input byte picks the engineering scan, the name assignment's Identify by name, or
// a 0xF822 name by MAC), then the input's frames (each a 16-bit length and its bytes) arrive through
// the receive classification as if from the wire, with the Xid of a DCP answer patched to the one
// waited for when the frame asks for it (its first byte odd), and the controller runs a few cycles. Seeds
// in corpus/dcp_controller: Identify answers with their blocks, a Set answer with a BlockError, an
// ARP reply, and blocks that run past DCPDataLength.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "tests/net/DcpControllerWorld.h"

using namespace dcpctl;

namespace {

constexpr uint32_t kEthHeader = 14;
constexpr uint32_t kXidAt = kEthHeader + 4;

void Deliver(World& w, const uint8_t* p, uint32_t cb)
{
    Bytes f(p, p + cb);
    if (!f.empty() && (f[0] & 1) && f.size() >= kXidAt + 4 && LoadBe16(f.data() + 12) == 0x8892) {
        // An answer to what station 0 or station 1 asked last.
        const CPnStation* asker = (f[0] & 2) ? w.Ctl(1) : w.station0;
        StoreBe32(f.data() + kXidAt, asker->m_DcpCtl.LastXid());
    }
    if (!f.empty()) f[0] &= 0xFE;  // a unicast to the controller
    rxtest::Classify(*w.ctl.stack, f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 8192) return 0;
    // One controller for every input (building it costs far more than an input); what an input leaves
    // behind is the state a controller meets after odd answers, and the next input starts a request anew.
    static World& w = *[] {
        auto* world = new World();
        world->deviceOnWire = false;
        return world;
    }();
    w.wire.clear();
    w.station0->m_DcpCtl.ClearResponses();
    switch (data[0] % 3) {
        case 0:  // the scan, kept until read
            w.station0->m_wDcpRequestState = 1;
            w.station0->m_wDcpRequestCode = 0xF821;
            break;
        case 1:  // station 1's assignment past its start delay: its Identify by name goes out next
            w.Ctl(1)->m_byAssignmentState = 2;
            w.Ctl(1)->m_DcpCtl.m_nRequestCountdown = 0;
            break;
        default: {  // 0xF822 kind 2: a name for the device at a MAC
            w.station0->m_wDcpRequestState = 1;
            w.station0->m_wDcpRequestCode = kDcpRequestName;
            std::memcpy(w.station0->m_DcpCtl.m_abTargetMac, kDeviceMac.data(), 6);
            break;
        }
    }
    w.Step();
    size_t at = 1;
    for (int frames = 0; frames < 8 && at + 2 <= size; ++frames) {
        uint32_t cb = LoadBe16(data + at);
        at += 2;
        if (cb > size - at) cb = uint32_t(size - at);
        Deliver(w, data + at, cb);
        at += cb;
        w.Step();
    }
    w.Run(5);
    return 0;
}
