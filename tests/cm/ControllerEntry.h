// The controller's device entry a CM object is built from in the requester tests and the controller's
// response fuzzer: the access point, 8 input bytes in slot 1, 8 output bytes in slot 2 (and what the
// options add); the controller's stations with the device's CM object; and a host record read held for
// the AR cycle.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>
#include "cm/CmConfig.h"
#include "cm/PnCm.h"
#include "cm/PnRpcActivity.h"
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "framework/ByteOrder.h"
#include "tests/component/PnReceiveHarness.h"

namespace cmtest {

// What a test adds to the controller's device entry.
struct EntryOptions {
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>>
        slot1Records;               // start-up records (index, data) of slot 1's submodule
    uint16_t interfaceOptions = 0;  // non-zero: an interface submodule 0/0x8000 with this option word
                                    // and its ports 0/0x8001 and 0/0x8002
    bool mrpManager = false;        // a PDev MRP table entry: the interface manages ring domain 0
};

// A controller's device entry: the access point, 8 input bytes in slot 1, 8 output bytes in slot 2.
inline std::vector<uint8_t> ControllerEntry(const uint8_t* arUuid, const EntryOptions& o = {})
{
    std::vector<uint8_t> b(52, 0);
    StoreLe16(&b[0], 1);
    StoreLe16(&b[2], 0xC001);
    StoreLe16(&b[4], 0xC010);
    StoreLe16(&b[6], o.interfaceOptions ? 6 : 3);
    StoreLe16(&b[10], 1);
    StoreLe16(&b[12], 3);
    StoreLe16(&b[14], o.mrpManager ? 1 : 0);
    b.insert(b.end(), arUuid, arUuid + 16);
    struct {
        uint16_t slot, subslot;
        uint32_t module, sends, receives;
    } subs[] = {
        {0, 1, 0x100, 0, 0},      {1, 1, 0x20, 0, 8},       {2, 1, 0x21, 8, 0},
        {0, 0x8000, 0x100, 0, 0}, {0, 0x8001, 0x100, 0, 0}, {0, 0x8002, 0x100, 0, 0},
    };
    for (const auto& s : subs) {
        const bool interface = s.subslot == 0x8000;
        if (s.subslot >= 0x8000 && !o.interfaceOptions) continue;
        std::vector<uint8_t> e(76, 0);
        StoreLe32(&e[4], s.module);
        StoreLe32(&e[8], 1);
        StoreLe32(&e[12], s.sends);
        StoreLe32(&e[16], s.receives);
        StoreLe16(&e[26], s.slot);
        StoreLe16(&e[30], s.subslot);
        if (interface) {
            StoreLe16(&e[34], kSubmoduleKindInterface);
            e[38] = 0x1;  // the first interface block follows
            std::vector<uint8_t> block(32, 0);
            StoreLe16(&block[0], o.interfaceOptions);
            e.insert(e.end(), block.begin(), block.end());
        } else if (s.subslot > 0x8000) {
            StoreLe16(&e[34], kSubmoduleKindPort);
        } else if (s.slot == 1 && !o.slot1Records.empty()) {
            StoreLe16(&e[32], uint16_t(o.slot1Records.size()));
            StoreLe16(&e[34], kSubmoduleKindExtraA);
            for (const auto& [index, data] : o.slot1Records) {
                std::vector<uint8_t> h(8, 0);
                StoreLe16(&h[0], index);
                StoreLe16(&h[2], uint16_t(data.size()));
                e.insert(e.end(), h.begin(), h.end());
                e.insert(e.end(), data.begin(), data.end());
            }
        }
        b.insert(b.end(), e.begin(), e.end());
    }
    if (o.mrpManager) {
        // Ring domain 0, role manager, the interface, its two ring ports.
        std::vector<uint8_t> port(32, 0);
        const uint16_t values[5] = {0, 2, 0x8000, 0x8001, 0x8002};
        for (uint32_t k = 0; k < 5; ++k) StoreLe16(&port[2 * k], values[k]);
        b.insert(b.end(), port.begin(), port.end());
    }
    return b;
}

struct ControllerDevice {
    CPnStation* own = nullptr;
    CPnStation* device = nullptr;
    CPnCm* cm = nullptr;  // null: no memory for it
    CPnRpcActivity* client = nullptr;
};

// A controller on the harness with its own station "plc" (station 0) and the device "io-device"
// (station 1, with portObjects port submodules), its link up on port 0; the device's CM object from the
// entry (its IOCRs take FrameIDs from frameId on) and the CM client activity.
inline ControllerDevice BuildControllerDevice(rxtest::CReceiveHarness& h, const std::vector<uint8_t>& entry,
                                              uint32_t ports, uint16_t frameId, uint16_t portObjects = 0)
{
    ControllerDevice c;
    h.Setup(kPnRoleController, 3, ports, false);
    c.own = h.Station(0);
    std::snprintf(c.own->m_Texts.szNameOfStation, sizeof c.own->m_Texts.szNameOfStation, "plc");
    c.own->m_wVendorId = 0x1A2B;
    c.own->m_wDeviceId = 0x0002;
    CPnStation* device = c.device = h.Station(1);
    std::snprintf(device->m_Texts.szNameOfStation, sizeof device->m_Texts.szNameOfStation, "io-device");
    device->m_wVendorId = 0x1A2B;
    device->m_wDeviceId = 0x0001;
    device->m_dwSendClockFactor = 32;
    device->m_wReduction = 1;
    device->m_nSendPort = 0;
    h.host.ports[0]->m_bLinkState = kPnLinkUp;
    if (portObjects) {
        device->m_ppPortSubmodules = new CPnPortSubmodule*[portObjects];
        for (uint16_t p = 0; p < portObjects; ++p)
            device->m_ppPortSubmodules[p] = new CPnPortSubmodule(device, h.stack.get(), p);
        device->m_nPortSubmodules = portObjects;
    }
    c.cm = new (std::nothrow) CPnCm(h.stack.get(), device, entry.data(), uint32_t(entry.size()), &frameId);
    if (!c.cm) return c;
    device->m_ppCm = new CPnCm* [1] { c.cm };
    device->m_nCm = 1;
    device->m_ppRpcActivities = new CPnRpcActivity*[1];
    device->m_ppRpcActivities[0] = c.client =
        new CPnRpcActivity(c.cm, kRpcKindClient, 0xC010, kRpcRoleCmClient, 0, nullptr, nullptr, device);
    device->m_nRpcActivities = 1;
    return c;
}

// A host record read (0xF823) of the slot's subslot 1, index 0xAFF0, 64 bytes, held for the AR step.
// False when the station holds one already or no memory was left.
inline bool HoldRecordRead(CPnStack& stack, CPnStation& device, const void* transport, uint16_t slot)
{
    if (device.m_pHeldRecordRequest) return false;
    auto* held = static_cast<uint8_t*>(stack.AllocMessage(20));
    if (!held) return false;
    std::memset(held, 0, 20);
    StoreLe16(held + 8, slot);
    StoreLe16(held + 10, 1);
    StoreLe16(held + 12, 0xAFF0);
    StoreLe16(held + 14, 64);
    device.m_pHeldRecordRequest = held;
    device.m_pHeldTransport = transport;
    device.m_dwHeldReadLength = 64;
    return true;
}

}  // namespace cmtest
