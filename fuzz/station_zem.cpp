// Fuzzes the stations' ZEM read, write and read-write handlers and the registry answers. A component of
// each role is built once with stations from sim/ConfigBuilder (device entries with ARs, so the AR
// groups have tables to walk); each input is a sequence of requests:
//   u8 kind (0 read, 1 write, 2 read-write, 3 registry answer), u8 group selector, u16 index offset,
//   u16 length, then for writes the data (at most what is left of the input).
// Reads, writes and read-writes enter through the component's own handlers; registry answers enter
// station 0's confirmation slot with a key from the persisted table.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "component/PnStationServer.h"
#include "component/QvPnController.h"
#include "component/QvPnDevice.h"
#include "framework/ByteOrder.h"
#include "fuzz/ComponentFuzz.h"
#include "sim/ConfigBuilder.h"
#include "tests/support/StationPlan.h"

namespace {

const uint32_t kGroups[] = {0xF603, 0xF604, 0xF804, 0xF807, 0xF821, 0xF822, 0xF823, 0xF825, 0xF826, 0xF828, 0xF829,
                            0xF82A, 0xF82B, 0xF82C, 0xF82D, 0xF82E, 0xF82F, 0xF830, 0xF832, 0xF833, 0xF834, 0xF835,
                            0xF836, 0xF837, 0xF838, 0xF839, 0xF840, 0xF841, 0xF842, 0xF843, 0xF844, 0xF845, 0xF846,
                            0xF847, 0xF848, 0xF849, 0xF84A, 0xF84B, 0xF84C, 0xF84D, 0xF84E, 0xF84F, 0xF850, 0xF852,
                            0xF853, 0xF854, 0xF857, 0xF858, 0xF859, 0xF85A, 0xF85B, 0xF85C, 0xF85D, 0xF85E};

sim::StationDesc Station(uint16_t id, uint16_t devices, uint16_t ars)
{
    sim::StationDesc s;
    s.nameOfStation = "fuzz-" + std::to_string(id);
    s.deviceId = id;
    s.mac = {0x02, 0, 0x5e, 0x10, 0, uint8_t(id)};
    s.zemPort = uint16_t(900 + id);
    for (uint16_t d = 0; d < devices; ++d) {
        sim::DeviceEntryDesc dev;
        dev.instance = uint16_t(d + 1);
        dev.arCount = ars;
        dev.arUuids = pnsupport::ArUuids(uint8_t(id), uint8_t(d), ars);
        sim::SubmoduleDesc sub;
        sub.slot = 1;
        sub.moduleIdent = 0x20;
        sub.submoduleIdent = 1;
        sub.inputLength = 8;
        dev.submodules = {sub};
        s.devices.push_back(dev);
    }
    return s;
}

template <class Role>
Role* Build(sim::Role role)
{
    auto* c = compfuzz::NewComponent<Role>(role, 3);
    sim::StationBlockDesc b;
    b.role = role;
    b.stations = {Station(1, 1, 2), Station(2, 1, 1)};
    auto block = sim::BuildStationBlock(b);
    HuxAddr source{};
    c->ZemWriteInd(source, 1, 0xF800, 0, uint32_t(block.size()), block.data());
    return c;
}

template <class Role>
void Run(Role* component, const uint8_t* data, size_t size)
{
    HuxAddr source{};
    size_t pos = 0;
    while (pos + 6 <= size) {
        const uint8_t kind = data[pos] & 3;
        const uint32_t group = kGroups[data[pos + 1] % (sizeof kGroups / sizeof kGroups[0])];
        const uint32_t offset = LoadLe16(data + pos + 2) | (uint32_t(data[pos + 1] & 0x80) << 9);
        uint32_t length = LoadLe16(data + pos + 4);
        pos += 6;
        const size_t left = size - pos;
        if (kind == 0) {
            component->ZemReadInd(source, 2, group, offset, length);
            continue;
        }
        if (length > left) length = uint32_t(left);
        // The data lives in its own buffer, so that a read past it is seen.
        std::vector<uint8_t> body(data + pos, data + pos + length);
        pos += length;
        const uint8_t* p = body.empty() ? nullptr : body.data();
        if (kind == 1) {
            component->ZemWriteInd(source, 3, group, offset, length, p);
        } else if (kind == 2) {
            component->ZemReadWriteInd(source, 4, group, offset, 64, length, p);
        } else if (CPnStationServer* s0 = component->StationAt(0)) {
            const uint16_t key = compfuzz::kPersistedKeys[offset % (sizeof compfuzz::kPersistedKeys /
                                                                    sizeof compfuzz::kPersistedKeys[0])];
            s0->CPnStation::ZemReadWriteCon(source, uint32_t(key) << 16, offset & 1 ? 0x70C : 0, length, p);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CQvPnDevice* device = Build<CQvPnDevice>(sim::Role::Device);
    static CQvPnController* controller = Build<CQvPnController>(sim::Role::Controller);
    Run(device, data, size);
    Run(controller, data, size);
    return 0;
}
