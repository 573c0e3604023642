// Fuzzes the connectionless RPC receive path: a sequence of UDP payloads (RPC header and body) wrapped
// into IPv4/UDP frames to a device station and run through the classifier, the acyclic cycle (activity
// selection, checks, fragment reassembly, the endpoint mapper's answers, faults) and the timers. The
// station serves an endpoint mapper, a CM server, a CM client and an implicit-read server.
// Input: records of {u8 control, u16 length (little-endian), payload}. Control bit 0 sends to the
// CM server's own port instead of 34964, bit 1 from UDP port 34964, bit 2 hands the frame to the CM
// client's port; bits 4-7 add that many 500 ms timer steps after the frame. A record whose control has
// bit 3 set instead gives its payload directly to an activity (bits 4-5 pick it) as an RPC-layout frame,
// its UDP length field as received: the engine must bound what it reads by both.
// Seeds in corpus/rpc_receive (written in this format): a Read request, a request in three fragments
// out of order, an ept_lookup, a ping, a big-endian request, and a FACK.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include "cm/PnCm.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStationTransports.h"
#include "tests/component/PnReceiveHarness.h"

namespace {

using namespace rxtest;

constexpr uint16_t kServerPort = 0xC001;
constexpr uint16_t kClientPort = 0xC002;
const uint8_t kObjectUuid[16] = {0x00, 0x00, 0xA0, 0xDE, 0x97, 0x6C, 0xD1, 0x11,
                                 0x82, 0x71, 0x00, 0x01, 0x01, 0x01, 0x00, 0x42};

struct World {
    CReceiveHarness h;
    CPnRpcActivity* activities[4] = {};

    World()
    {
        h.Setup(kPnRoleDevice, 1, 1, false);
        CPnStation* st = h.Station(0);
        st->m_wDeviceId = 0x0101;
        st->m_wVendorId = 0x0042;
        st->m_nFirstInstance = 1;
        h.PortHost(0).keep = false;
        CPnCm* cm = new (std::nothrow) CPnCm(h.stack.get(), st, nullptr, 0, &st->m_wNextFrameId);
        if (!cm) __builtin_trap();
        cm->m_wServerUdpPort = kServerPort;
        st->m_ppCm = new CPnCm* [1] { cm };
        st->m_nCm = 1;
        activities[0] = new CPnRpcActivity(nullptr, kRpcKindServer, kRpcEpmServerPort, kRpcRoleEndpointMapper, 0,
                                           kUuidEpmInterface, kUuidNil, st);
        activities[1] = new CPnRpcActivity(cm, kRpcKindServer, kServerPort, kRpcRoleCmServer, 1,
                                           kUuidPnioDeviceInterface, kObjectUuid, st);
        activities[2] =
            new CPnRpcActivity(cm, kRpcKindClient, kClientPort, kRpcRoleCmClient, 2, kUuidNil, kUuidNil, st);
        activities[3] = new CPnRpcActivity(cm, kRpcKindServer, kServerPort, kRpcRoleImplicitRead, 3,
                                           kUuidPnioDeviceInterface, kObjectUuid, st);
        // The client waits for the answer of a call to the well-known port.
        activities[2]->SetupCall(kPeerMac.data(), 0, 34964, nullptr, kUuidPnioDeviceInterface, kObjectUuid);
        st->m_ppRpcActivities = new CPnRpcActivity* [4] { activities[0], activities[1], activities[2], activities[3] };
        st->m_nRpcActivities = 4;
        h.stack->m_nImplicitReadActivities = 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384) return 0;
    World w;
    CPnStack& s = *w.h.stack;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t control = data[at];
        const size_t length = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at) break;
        const Bytes payload(data + at, data + at + length);
        at += length;
        if (control & 0x08) {
            // An RPC-layout frame of exactly the given bytes, in a buffer of its own size.
            std::unique_ptr<uint8_t[]> frame(new uint8_t[length ? length : 1]);
            if (length) std::memcpy(frame.get(), payload.data(), length);
            w.activities[(control >> 4) & 3]->ReceivePdu(frame.get(), uint32_t(length));
            continue;
        }
        const uint16_t destination = (control & 4) ? kClientPort : (control & 1) ? kServerPort : 34964;
        const uint16_t source = (control & 2) ? 34964 : 50000;
        const Bytes frame = UdpFrame(StationMac(0), StationIp(0), source, destination, payload, false);
        s.ClassifyFrame(0, frame.data(), uint32_t(frame.size()), 0, 0);
        s.RunAcyclicCycle();
        s.m_nCycleTimeUs = 500000;
        for (uint32_t t = 0; t < uint32_t(control >> 4); ++t) {
            s.TickTimers();
            s.RunAcyclicCycle();
        }
    }
    // Every activity's state stays within its buffers.
    for (CPnRpcActivity* a : w.activities) {
        const uint32_t cbBuffer = a->m_pRxOverflow ? a->m_cbRxOverflow : pnrpc::kBufferSize;
        if (a->m_dwReceivedTotal + pnrpc::kFrameBody > cbBuffer) __builtin_trap();
    }
    return 0;
}
