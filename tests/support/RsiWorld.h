// A device station with RSI responders and one CM object on the receive harness, and a partner that
// sends it requests: the RSI tests, the fuzz harness and the benchmark build on it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>
#include "cm/PnCm.h"
#include "cm/PnCmLifecycle.h"
#include "component/PnStackFrames.h"
#include "component/PnStationTransports.h"
#include "component/PnStationTypes.h"
#include "tests/cm/CmDeviceEntry.h"
#include "tests/cm/ConnectBuilder.h"
#include "tests/component/PnReceiveHarness.h"
#include "tests/support/RsiWire.h"

namespace rsiworld {

using namespace rxtest;
using namespace rsiwire;
using namespace pnrsi;
using rsiwire::Bytes;

constexpr uint16_t kPeerRef = 0x0042;
constexpr uint16_t kVendor = 0x002A;
constexpr uint16_t kDevice = 0x0002;

inline Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An IODWriteReqHeader or IODReadReqHeader (64 bytes).
inline Bytes RecordHeader(uint16_t type, const uint8_t* arUuid, uint16_t slot, uint16_t subslot, uint16_t index,
                          uint32_t length)
{
    Bytes b(64, 0);
    StoreBe16(&b[0], type);
    StoreBe16(&b[2], 60);
    b[4] = 1;
    if (arUuid) std::memcpy(&b[8], arUuid, 16);
    StoreBe16(&b[28], slot);
    StoreBe16(&b[30], subslot);
    StoreBe16(&b[34], index);
    StoreBe32(&b[36], length);
    return b;
}

inline Bytes ControlBlock(uint16_t type, uint16_t sessionKey, uint16_t command)
{
    Bytes b(32, 0);
    StoreBe16(&b[0], type);
    StoreBe16(&b[2], 28);
    b[4] = 1;
    std::memcpy(&b[8], cmtest::kArUuid, 16);
    StoreBe16(&b[24], sessionKey);
    StoreBe16(&b[28], command);
    return b;
}

// A frame in the form the dispatch hands it to an endpoint: untagged, RTA header in host order.
inline Bytes Dispatched(const Bytes& wire)
{
    Bytes f = wire;
    PnSwapRtaV2Header(&f[16]);
    return f;
}

// A device station with RSI responders (the first one answers what no other takes) and one CM object.
class RsiDeviceWorld {
public:
    explicit RsiDeviceWorld(uint32_t role = kPnRoleDevice)
    {
        h.Setup(role, 1, 1, false);
        station = h.Station(0);
        station->m_wStationFlags2 |= kStationFlags2Rsi;
        station->m_wVendorId = kVendor;
        station->m_wDeviceId = kDevice;
        std::snprintf(station->m_Texts.szNameOfStation, sizeof station->m_Texts.szNameOfStation, "device-1");
        CPnPort* port = h.host.ports[0];
        port->m_bLinkState = kPnLinkUp;
        port->m_wOperationalMauType = kMau100FullDuplex;
        const Bytes entry = cmtest::DeviceEntry(2);
        uint16_t frameId = 0xC100;
        cm = new (std::nothrow) CPnCm(h.stack.get(), station, entry.data(), uint32_t(entry.size()), &frameId);
        station->m_ppCm = new CPnCm* [1] { cm };
        station->m_nCm = 1;
        station->m_ppRsiResponders = new CPnRsiResponder*[3];
        station->m_ppRsiResponders[0] = new CPnRsiResponder(station, 0x7FFF);
        station->m_ppRsiResponders[1] = new CPnRsiResponder(station, 0x1000);
        station->m_ppRsiResponders[2] = new CPnRsiResponder(station, 0x1001);
        station->m_nRsiResponders = 3;
        h.stack->PrepareStationStates();
    }
    CPnRsiResponder* Responder(uint32_t i) { return station->m_ppRsiResponders[i]; }
    ArEntry& Ar() { return cm->m_pArs[0]; }

    // The partner's frame onto the device's port; the frames the device sent come back from Out.
    void Send(const Pdu& p, const Mac& from = kPeerMac)
    {
        Classify(*h.stack, Frame(StationMac(0).data(), from.data(), p));
    }
    void Cycle(uint32_t n = 1)
    {
        for (uint32_t i = 0; i < n; ++i) {
            h.stack->TickTimers();
            h.stack->RunAcyclicCycle();
        }
    }
    std::vector<Bytes> Out()
    {
        std::vector<Bytes> out;
        for (const Bytes& f : h.Sent(0))
            if (Sent(f).IsRsi()) out.push_back(f);
        all.insert(all.end(), h.Sent(0).begin(), h.Sent(0).end());
        h.Sent(0).clear();
        return out;
    }

    // One request from the partner in one PDU (acknowledge asked), served within a cycle.
    std::vector<Bytes> Request(uint8_t opnum, const Bytes& data, uint16_t dst)
    {
        Pdu p;
        p.dst = dst;
        p.src = kPeerRef;
        p.sendSeq = nextSeq;
        p.ackSeq = lastAnswerSeq;
        p.callSeq = callSeq;
        p.opnum = opnum;
        p.data = data;
        p.addFlags = kAddFlagAckRequested | kAddLast;
        nextSeq = SeqAdd(nextSeq, 1);
        callSeq = uint8_t((callSeq + 1) & 7);
        Send(p);
        Cycle();
        std::vector<Bytes> out = Out();
        for (const Bytes& f : out)
            if (Sent(f).Type() == 0x26) lastAnswerSeq = Sent(f).SendSeq();
        return out;
    }
    std::vector<Bytes> Connect()
    {
        cmtest::ConnectBuilder b;
        b.Make();
        return Request(kOpConnect, Concat(TargetHeader(64500, kVendor, kDevice, cm->m_wInstance, 0), b.Blocks()),
                       kNoEndpoint);
    }

    CReceiveHarness h;
    CPnStation* station = nullptr;
    CPnCm* cm = nullptr;
    uint16_t nextSeq = 10;
    uint16_t lastAnswerSeq = 0xFFFE;
    uint8_t callSeq = 0;
    std::vector<Bytes> all;
};

}  // namespace rsiworld
