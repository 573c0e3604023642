// A device-role stack host with one station and one port, the pieces a world wires in itself. Messages
// come from the OS heap so that allocation counts cover them.
#pragma once
#include <cstdint>
#include "component/PnStackHost.h"
#include "component/PnStation.h"
#include "net/PnPort.h"
#include "platform/QvOsSys.h"

namespace pnsupport {

class COneStationHost : public CPnStackHost {
public:
    CPnStation* station = nullptr;
    CPnPort* port = nullptr;
    uint32_t GetRole() override { return kPnRoleDevice; }
    void* AllocMessage(uint32_t size) override { return QvMemAllocate(size ? size : 1, this, __LINE__); }
    void FreeMessage(void* message) override { QvMemFree(message, this, __LINE__); }
    uint32_t GetAdapterPortCount() override { return 1; }
    CPnPort* GetAdapterPort(uint32_t i) override { return i == 0 ? port : nullptr; }
    uint32_t GetStationCount() override { return 1; }
    uint32_t GetStationCapacity() override { return 1; }
    CPnStation* GetStationEntry(uint32_t i) override { return i == 0 ? station : nullptr; }
};

}  // namespace pnsupport
