// A stack with one station and two ports for the LLDP receive: port 0 learns in software with every
// peer check configured, port 1 does LLDP in hardware with one record the host wrote. Used by the LLDP
// fuzz harness and benchmark.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>
#include "cm/PnCm.h"
#include "component/PnStack.h"
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"
#include "tests/net/TwoPortHost.h"

namespace lldpworld {

// PeerFrame takes the first five bytes from here and the last from its caller, so 0x55 gives
// exactly this address.
inline const uint8_t kSource[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// Static storage, because the neighbour record carries pointers to these texts and not the texts
// themselves.
inline uint8_t g_chassis[] = "peer-station";
inline uint8_t g_portId[] = "port-002";

using CHost = nettest::CTwoPortHost;

// The host, ports and station hold pointers to each other and to the stack, so a World must stay
// at the address where it was built.
struct World {
    CHost host;
    CPnStackEx stack;
    CPnPort port{0};
    CPnPort hardware{1};
    CPnStationEx station;
    SubmoduleEntry diagnosis[2] = {};

    World()
    {
        stack.SetOwner(&host);
        host.station = &station;
        host.ports[0] = &port;
        host.ports[1] = &hardware;
        station.m_pStack = &stack;
        stack.m_dwMrpCheck = 1;
        stack.m_dwRtClass3Check = 1;
        stack.m_dwModeFlags |= kPnModeHardwarePorts | kPnModeStartUpCompleted;
        for (CPnPort* p : {&port, &hardware}) {
            p->m_pStack = &stack;
            p->m_pStation = &station;
            p->m_bLinkState = kPnLinkUp;
            p->m_wCheckFlags = 0x7F;
            // Stored byte-swapped, so 16 becomes 0x1000. PeerFrame announces the matching values:
            // MAU type 0x0010 in its last 127 TLV and port status 4 in the second.
            p->m_wCheckMauType = Swap16(16);
            p->m_wRtClass3PortStatus = Swap16(4);
            // Each port gets its own entry, so one port's diagnosis doesn't overwrite the other's.
            p->m_pDiagnosisRecord = &diagnosis[p->m_nPortIndex];
            // Each port gets its own block from the stack, holding the 12 characters without a
            // terminator; the length is kept beside it.
            p->m_pExpectedPeerStation = static_cast<uint8_t*>(stack.AllocMessage(12));
            std::memcpy(p->m_pExpectedPeerStation, "peer-station", 12);
            p->m_cbExpectedPeerStation = 12;
            p->m_pExpectedPeerPort = static_cast<uint8_t*>(stack.AllocMessage(8));
            std::memcpy(p->m_pExpectedPeerPort, "port-002", 8);
            p->m_cbExpectedPeerPort = 8;
            p->BuildPortTexts();
            p->BuildLldpFrame();
        }
        // The host's record on the hardware port: its texts in the host's memory.
        hardware.m_wPortFlags |= kPnPortFlagHardwareLldp;
        PnPortNeighbour record{};
        record.SetU16(PnPortNeighbour::kSlot, 1);
        record.SetPointer(PnPortNeighbour::kChassisId, g_chassis);
        // The lengths leave out the terminating zero of the arrays: 12 for the chassis text, 8 for
        // the port text.
        record.SetU16(PnPortNeighbour::kChassisIdLength, 12);
        record.SetPointer(PnPortNeighbour::kPortId, g_portId);
        record.SetU16(PnPortNeighbour::kPortIdLength, 8);
        stack.WritePortParameter(&record, sizeof record, 13, 1);
    }
};

// An LLDP frame (header and payload) from the given source with a PROFINET peer's TLVs.
inline std::vector<uint8_t> PeerFrame(uint8_t sourceTail, const char* chassis, const char* portId)
{
    std::vector<uint8_t> f = {0x01,       0x80,       0xC2,       0x00,       0x00,       0x0E, kSource[0],
                              kSource[1], kSource[2], kSource[3], kSource[4], sourceTail, 0x88, 0xCC};
    auto tlv = [&](uint8_t type, const std::vector<uint8_t>& v) {
        // The header packs a 7-bit type and a 9-bit length: type 127 with 24 bytes gives 0xFE
        // 0x18. Values must stay below 512 bytes.
        f.push_back(uint8_t(type << 1 | v.size() >> 8));
        f.push_back(uint8_t(v.size()));
        f.insert(f.end(), v.begin(), v.end());
    };
    // Puts one byte before the text. For the chassis and port IDs that is the subtype, 7 for
    // locally assigned; the plain text TLVs have no subtype, so they pass their first character
    // here, as 'p' plus "eer".
    auto text = [](uint8_t subtype, const char* s) {
        std::vector<uint8_t> v{subtype};
        v.insert(v.end(), s, s + std::strlen(s));
        return v;
    };
    tlv(1, text(7, chassis));
    tlv(2, text(7, portId));
    tlv(3, {0, 20});
    tlv(8, {5, 1, 192, 168, 0, 20, 2, 0, 0, 0, 1, 8, 0x2B, 6, 1, 4, 1, 0x81, 0xC0, 0x6E});
    tlv(4, text(' ', "peer - port-002"));
    tlv(5, text('p', "eer"));
    tlv(6, text('K', "olvaris peer"));
    std::vector<uint8_t> delay = {0x00, 0x0E, 0xCF, 1};
    delay.resize(24, 0);
    tlv(127, delay);
    tlv(127, {0x00, 0x0E, 0xCF, 2, 0, 0, 0, 4});
    std::vector<uint8_t> mrp = {0x00, 0x0E, 0xCF, 4};
    mrp.resize(22, 0);
    tlv(127, mrp);
    std::vector<uint8_t> ptcp = {0x00, 0x0E, 0xCF, 6};
    ptcp.resize(58, 0);
    tlv(127, ptcp);
    // Repeats the frame's source address, so sourceTail has to go in here as well as in the
    // Ethernet header.
    tlv(127, {0x00, 0x0E, 0xCF, 5, 0x00, 0x11, 0x22, 0x33, 0x44, sourceTail});
    tlv(127, {0x00, 0x12, 0x0F, 1, 3, 0x6C, 0x00, 0x00, 0x10});
    // The end TLV, two zero bytes, has to come last.
    tlv(0, {});
    return f;
}

}  // namespace lldpworld
