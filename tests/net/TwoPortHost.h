// A stack host with one station and two bare ports (no adapters), for worlds built without the sim.
#pragma once
#include <cstdint>
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

namespace nettest {

class CTwoPortHost : public CPnStackHost {
public:
    CPnStation* station = nullptr;
    CPnPort* ports[2] = {};
    uint32_t role = kPnRoleDevice;
    uint32_t GetRole() override { return role; }
    void* AllocMessage(uint32_t size) override { return QvMemAllocate(size ? size : 1, this, __LINE__); }
    void FreeMessage(void* message) override { QvMemFree(message, this, __LINE__); }
    uint32_t GetAdapterPortCount() override { return 2; }
    CPnPort* GetAdapterPort(uint32_t i) override { return i < 2 ? ports[i] : nullptr; }
    uint32_t GetStationCount() override { return 1; }
    uint32_t GetStationCapacity() override { return 1; }
    CPnStation* GetStationEntry(uint32_t i) override { return i == 0 ? station : nullptr; }
};

}  // namespace nettest
