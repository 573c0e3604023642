// orbalix-host run, per component: creation, parameters, station configuration over ZEM, the
// stations and ZEM reads printed, and the object-state steps.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include "framework/ByteOrder.h"
#include "platform/InterfaceIds.h"
#include "platform/PnStationAccess.h"
#include "sim/ConfigBuilder.h"
#include "sim/DataArea.h"
#include "sim/StackHost.h"
#include "sim/SystemService.h"
#include "tools/host/RunCommand_Internal.h"
#include "tools/host/ScenarioZemClient.h"

namespace host {

namespace {

constexpr QvGuid kControllerClass = QvClassId(0x03030001);
constexpr QvGuid kDeviceClass = QvClassId(0x03030002);
constexpr uint32_t kParamHostObjects = 0x03031001;
constexpr uint32_t kParamRoleRecord = 0x03031002;
constexpr uint32_t kParamProcessImage = 0x03031005;
constexpr uint32_t kParamSyncClock = 0x03031007;
constexpr uint32_t kParamHardwareAreas = 0x03031008;
constexpr uint32_t kParamLinkedServices = 0x03031009;
constexpr uint32_t kParamIoDeviceNumber = 0x03000004;
constexpr uint32_t kParamIoObjects = 0x0303900C;
constexpr uint32_t kParamMrpDomains = 0x0303900B;
constexpr uint32_t kIoObjectSlots = 64;
constexpr uint32_t kGroupStationConfig = 0xF800;
constexpr uint32_t kGroupModeWords = 0xF859;    // offset 1: the SNMP mode
constexpr uint32_t kGroupCommunities = 0xF85C;  // offset 0: read-only, 1: read-write
constexpr uint32_t kGroupStationIdentity = 0xF804;
constexpr uint32_t kGroupStationMac = 0xF846;
constexpr uint32_t kGroupStationSummary = 0xF829;
constexpr uint32_t kStationOptionHardwareMode = 0x2;

std::string AddrText(const HuxAddr& a)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u.%u.%u:%u", a.netId.b[0], a.netId.b[1], a.netId.b[2], a.netId.b[3],
                  a.netId.b[4], a.netId.b[5], a.port);
    return buf;
}

// Nine words: adapter of port 0, ports beyond port 0, adapter of port 1, cycle task, (unused), IO
// task, linked IO object, real-time system of the host registration, linked object.
std::vector<uint8_t> HostObjectWords(const ComponentScenario& c, const std::vector<uint32_t>& adapterIds)
{
    std::vector<uint8_t> w(36, 0);
    if (!adapterIds.empty()) StoreLe32(w.data(), adapterIds[0]);
    StoreLe32(w.data() + 4, adapterIds.empty() ? 0 : uint32_t(adapterIds.size() - 1));
    if (adapterIds.size() > 1) StoreLe32(w.data() + 8, adapterIds[1]);
    StoreLe32(w.data() + 12, c.cycleTask);
    StoreLe32(w.data() + 20, c.ioTask);
    StoreLe32(w.data() + 24, c.linkedIoObject);
    StoreLe32(w.data() + 28, c.realTimeSystem);
    StoreLe32(w.data() + 32, c.linkedObject);
    return w;
}

// The device configuration of a hardware-mode device (368 bytes): operating mode 4 with the first
// station's name, DeviceID, VendorID, IP suite and UDP ports, two stations.
std::vector<uint8_t> HardwareDeviceConfig(const ComponentScenario& c)
{
    std::vector<uint8_t> v(368, 0);
    StoreLe16(v.data() + 2, 4);
    if (c.stationBlock.stations.empty()) return v;
    const sim::StationDesc& s = c.stationBlock.stations[0];
    std::memcpy(v.data() + 4, s.nameOfStation.data(), std::min<size_t>(s.nameOfStation.size(), 239));
    StoreLe16(v.data() + 244, s.deviceId);
    StoreLe16(v.data() + 246, s.vendorId);
    if (!s.devices.empty()) {
        StoreLe16(v.data() + 248, s.devices[0].serverUdpPort);
        StoreLe16(v.data() + 250, s.devices[0].clientUdpPort);
    }
    std::memcpy(v.data() + 252, s.ip.data(), 4);
    std::memcpy(v.data() + 256, s.mask.data(), 4);
    std::memcpy(v.data() + 260, s.gateway.data(), 4);
    return v;
}

// Stations of the block take the first empty entries: from 0 in the device role, from 1 in the
// controller role (station 0 and the supervisor are built by the role).
uint32_t FirstBlockEntry(const ComponentScenario& c)
{
    return c.role == sim::Role::Controller ? 1 : 0;
}

// A station's registry key, under which it reads its persisted values.
std::string StationRegistryKey(bool controller, const sim::Mac& mac)
{
    char key[160];
    std::snprintf(key, sizeof key, "Software\\Norwende\\Orbalix3\\Io\\Profinet\\%s\\%.2x%.2x%.2x%.2x%.2x%.2x",
                  controller ? "Controller" : "Device", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return key;
}

// Writes the SNMP communities of the scenario into the registry, under each configured station's key,
// where the stations read their persisted values from. The names are secrets and are not printed.
// The SNMP mode goes to station 0's key only where none is stored yet: a mode written at run time
// (ZEM 0xF859 offset 1, record 0x8200) stays across runs with --state. Answers the mode the stations
// are to start with.
uint32_t SeedSnmpValues(sim::CSimRegistry& registry, const ComponentScenario& c)
{
    uint32_t mode = c.snmpMode;
    const bool controller = c.role == sim::Role::Controller;
    std::vector<sim::Mac> macs;
    if (controller) macs.push_back(c.roleRecord.ownStation.mac);
    for (const auto& s : c.stationBlock.stations) macs.push_back(s.mac);
    if (!macs.empty()) {
        const std::string key = StationRegistryKey(controller, macs[0]);
        if (auto stored = registry.Read(key, "SnmpMode"); stored && stored->data.size() == 4) {
            mode = LoadLe32(stored->data.data());
            std::printf("  SNMP mode %u: stored\n", unsigned(mode));
        } else {
            uint8_t word[4];
            StoreLe32(word, c.snmpMode);
            registry.Write(key, "SnmpMode", sim::CSimRegistry::kTypeDword, word, sizeof word);
            std::printf("  SNMP mode %u: from the scenario\n", unsigned(c.snmpMode));
        }
    }
    if (!c.snmpReadCommunity && !c.snmpWriteCommunity) return mode;
    for (const auto& mac : macs) {
        const std::string key = StationRegistryKey(controller, mac);
        if (c.snmpReadCommunity)
            registry.Write(key, "SnmpCommunityNameRO", sim::CSimRegistry::kTypeText, c.snmpReadCommunity->c_str(),
                           c.snmpReadCommunity->size() + 1);
        if (c.snmpWriteCommunity)
            registry.Write(key, "SnmpCommunityNameRW", sim::CSimRegistry::kTypeText, c.snmpWriteCommunity->c_str(),
                           c.snmpWriteCommunity->size() + 1);
    }
    // A controller's device stations never read theirs (see ApplyControllerSnmp): its own agent's count.
    std::printf("  SNMP communities: set by the scenario for %zu station(s)\n", controller ? size_t(1) : macs.size());
    return mode;
}

// A controller's stations do not read their persisted values, so the registry alone would leave its
// agent off (mode 0, the stack's start) and its communities the built-in ones: the mode and station 0's
// communities go in as the runtime writes them at run time (ZEM 0xF859 offset 1, 0xF85C).
bool ApplyControllerSnmp(CZemClient& zem, const HuxAddr& component, const ComponentScenario& c, uint32_t mode)
{
    struct Write {
        uint32_t group, offset;
        std::vector<uint8_t> data;
    };
    std::vector<Write> writes = {{kGroupModeWords, 1, std::vector<uint8_t>(4)}};
    StoreLe32(writes[0].data.data(), mode);
    if (c.snmpReadCommunity)
        writes.push_back({kGroupCommunities, 0, {c.snmpReadCommunity->begin(), c.snmpReadCommunity->end()}});
    if (c.snmpWriteCommunity)
        writes.push_back({kGroupCommunities, 1, {c.snmpWriteCommunity->begin(), c.snmpWriteCommunity->end()}});
    for (const Write& w : writes) {
        ZemAnswer a = zem.Write(component, w.group, w.offset, w.data);
        if (!a.received || a.huxError || a.result) {
            std::printf("  SNMP setting 0x%X:%u: %s 0x%X\n", w.group, w.offset,
                        a.received ? (a.huxError ? "HUX error" : "result") : "no answer",
                        a.huxError ? a.huxError : a.result);
            return false;
        }
    }
    return true;
}

void PrintStation(CZemClient& zem, IPnStationAccess* access, const HuxAddr& component, const ComponentScenario& c,
                  uint32_t index)
{
    uint32_t status = 0;
    uint8_t dcp = 0;
    QvResult r = access ? access->GetStationAssignmentStatus(&status, index, &dcp) : 1;
    if (r != 0) {
        std::printf("  station %u: empty (0x%08X)\n", index, r);
        return;
    }
    std::printf("  station %u: status 0x%08X, DCP state %u\n", index, status, dcp);
    // Identity objects of the station: device type (10) and order id (6).
    for (uint32_t sub : {10u, 6u}) {
        char text[64] = {};
        uint8_t objStatus = 0;
        QvResult ro = access->ReadStationIdentityObject(0xF900 + index, sub, text, &objStatus, sizeof text - 1);
        if (ro == 0 && objStatus == 0 && text[0])
            std::printf("    %s \"%s\"\n", sub == 10 ? "device type" : "order id", text);
    }
    uint16_t port = StationPort(c, index);
    if (index != 0 && port == 0) return;
    HuxAddr target = component;
    target.port = port;
    ZemAnswer id = zem.Read(target, kGroupStationIdentity, 0, 257);
    if (id.received && !id.huxError && id.result == 0 && id.data.size() == 257) {
        std::string name(reinterpret_cast<const char*>(id.data.data() + 16),
                         strnlen(reinterpret_cast<const char*>(id.data.data() + 16), 241));
        std::printf("    NameOfStation \"%s\", IP %u.%u.%u.%u, mask %u.%u.%u.%u, gateway %u.%u.%u.%u\n", name.c_str(),
                    id.data[4], id.data[5], id.data[6], id.data[7], id.data[8], id.data[9], id.data[10], id.data[11],
                    id.data[12], id.data[13], id.data[14], id.data[15]);
    } else {
        std::printf("    identity read: %s 0x%X\n", id.received ? (id.huxError ? "HUX error" : "result") : "no answer",
                    id.huxError ? id.huxError : id.result);
    }
    ZemAnswer mac = zem.Read(target, kGroupStationMac, 0, 6);
    if (mac.received && !mac.huxError && mac.result == 0 && mac.data.size() == 6)
        std::printf("    MAC %02x-%02x-%02x-%02x-%02x-%02x\n", mac.data[0], mac.data[1], mac.data[2], mac.data[3],
                    mac.data[4], mac.data[5]);
    ZemAnswer sum = zem.Read(target, kGroupStationSummary, 0, 24);
    if (sum.received && !sum.huxError && sum.result == 0 && sum.data.size() >= 12)
        std::printf("    input CRs %u, output CRs %u, cycle %u us\n", LoadLe16(sum.data.data() + 4),
                    LoadLe16(sum.data.data() + 6), LoadLe32(sum.data.data() + 8));
}

QvResult SetWord(IComponentObject* obj, uint32_t id, uint32_t value)
{
    uint8_t w[4];
    StoreLe32(w, value);
    return obj->SetParameter(id, sizeof w, w, 0);
}

}  // namespace

HuxAddr ComponentAddress(sim::CSimRuntime& runtime, const ComponentScenario& c)
{
    HuxAddr component = runtime.Router().LocalAddr(c.roleRecord.componentPort);
    if (c.roleRecord.zemNetId[4] && c.roleRecord.zemNetId[5])
        std::memcpy(component.netId.b, c.roleRecord.zemNetId.data(), 6);
    else
        component.netId.b[4] = 3, component.netId.b[5] = 1;
    return component;
}

HuxAddr HostRecordAddress(sim::CSimRuntime& runtime, const ComponentScenario& c)
{
    HuxAddr a = ComponentAddress(runtime, c);
    a.port = c.roleRecord.initWord;
    return a;
}

uint16_t StationPort(const ComponentScenario& c, uint32_t station)
{
    if (station == 0) return c.roleRecord.componentPort;
    uint32_t first = FirstBlockEntry(c);
    if (station >= first && station - first < c.stationBlock.stations.size())
        return c.stationBlock.stations[station - first].zemPort;
    return 0;
}

void PrintIrFrameTables(const RunComponent& rc, const char* when)
{
    // Per port i a 256-byte block at 7168 + 256i: the table's entries of two u32 words (when the
    // phase's frames may start, in 8-ns units, and the cycle word), its enable word at 128 and its
    // entry count at 176.
    constexpr uint32_t kBlockBase = 7168, kBlockStride = 256, kEnable = 128, kCount = 176, kMaxEntries = 16;
    if (!rc.deviceImage) return;
    const uint8_t* area = rc.deviceImage->Area(0);
    const uint32_t cb = rc.deviceImage->AreaSize(0);
    for (size_t p = 0; area && p < rc.adapters.size(); ++p) {
        const uint32_t block = kBlockBase + kBlockStride * uint32_t(p);
        if (block + kBlockStride > cb) break;
        const uint16_t count = LoadLe16(area + block + kCount);
        std::printf("  %s port %zu: IR frame table %s: enabled %u, %u entries", rc.scenario->name.c_str(), p, when,
                    LoadLe32(area + block + kEnable), count);
        for (uint32_t j = 0; j < count && j < kMaxEntries; ++j)
            std::printf(" %u/%u", LoadLe32(area + block + 8 * j), LoadLe32(area + block + 8 * j + 4));
        std::printf("\n");
    }
}

void PrintPortTimingWords(const RunComponent& rc)
{
    // Per port i its run word (u16 at 352 + 2i: 0xFFFF programmed, 1 in RT class 3 run) and its
    // receive-delay compensation cell (u32 at 208 + 8i, ns).
    constexpr uint32_t kRunWord = 352, kDelayCell = 208, kDelayCellStride = 8;
    if (!rc.deviceImage) return;
    const uint8_t* area = rc.deviceImage->Area(0);
    const uint32_t cb = rc.deviceImage->AreaSize(0);
    for (size_t p = 0; area && p < rc.adapters.size(); ++p) {
        const uint32_t run = kRunWord + 2 * uint32_t(p), cell = kDelayCell + kDelayCellStride * uint32_t(p);
        if (run + 2 > cb || cell + 4 > cb) break;
        std::printf("  %s port %zu: run word 0x%04X, receive-delay cell %u ns\n", rc.scenario->name.c_str(), p,
                    LoadLe16(area + run), LoadLe32(area + cell));
    }
}

const char* StateName(int32_t state)
{
    switch (state) {
        case QV_STATE_INIT:
            return "Init";
        case QV_STATE_PREOP:
            return "PreOp";
        case QV_STATE_SAFEOP:
            return "SafeOp";
        case QV_STATE_OP:
            return "Op";
        default:
            return "?";
    }
}

bool StepComponentState(sim::CSimRuntime& runtime, RunComponent& rc, int32_t state)
{
    QvResult r = rc.object->SetObjectState(state, &runtime.ObjectServer(), nullptr);
    std::printf("  %s: state %s: 0x%X\n", rc.scenario->name.c_str(), StateName(state), r);
    int32_t now = rc.state;
    rc.object->GetObjectState(&now);
    rc.state = now;
    // The hardware variant's IO configuration completes the start-up once the component runs: the
    // terminals' run-up.
    if (r == 0 && state == QV_STATE_OP && rc.scenario->hardwareMode) {
        IPnStationAccess* access = nullptr;
        rc.object->QueryInterface(qv::IID_IPnStationAccess, reinterpret_cast<void**>(&access));
        if (access) std::printf("  %s: start-up completed: 0x%X\n", rc.scenario->name.c_str(), access->CompleteStartUp());
        QvRelease(access);
        std::printf("  %s: cyclic option %u: 0x%X\n", rc.scenario->name.c_str(), rc.scenario->cyclicOption,
                    sim::SetStackCyclicOption(rc.object, rc.scenario->cyclicOption));
    }
    return r == 0;
}

bool ConfigureComponent(sim::CSimRuntime& runtime, RunComponent& rc, const std::vector<ZemRequest>& extra)
{
    const ComponentScenario& c = *rc.scenario;
    const bool controller = c.role == sim::Role::Controller;
    std::printf("component \"%s\" (%s)\n", c.name.c_str(), controller ? "controller" : "device");
    QvResult r = runtime.ObjectServer().CreateInstance(controller ? kControllerClass : kDeviceClass,
                                                       qv::IID_IComponentObject, reinterpret_cast<void**>(&rc.object));
    if (r != 0 || !rc.object) {
        std::printf("  create failed: 0x%08X\n", r);
        rc.object = nullptr;
        return false;
    }
    bool ok = true;
    IComponentObject* obj = rc.object;
    obj->SetObjectId(c.objectId);
    obj->SetObjectName(c.name.c_str());
    if (c.ioDeviceNumber) {
        uint8_t n[2];
        StoreLe16(n, c.ioDeviceNumber);
        obj->SetParameter(kParamIoDeviceNumber, 2, n, 0);
    }
    const uint32_t snmpMode = SeedSnmpValues(runtime.SystemService().Registry(), c);
    auto words = HostObjectWords(c, rc.adapterIds);
    r = obj->SetParameter(kParamHostObjects, uint32_t(words.size()), words.data(), 0);
    std::printf("  ports %zu: 0x%X\n", rc.adapterIds.size(), r);
    if (r != 0) ok = false;
    if (!rc.ioObjectIds.empty()) {
        // u32 count, then 64 object ids.
        std::vector<uint8_t> list(4 + 4 * kIoObjectSlots, 0);
        StoreLe32(list.data(), uint32_t(rc.ioObjectIds.size()));
        for (size_t i = 0; i < rc.ioObjectIds.size() && i < kIoObjectSlots; ++i)
            StoreLe32(list.data() + 4 + 4 * i, rc.ioObjectIds[i]);
        r = obj->SetParameter(kParamIoObjects, uint32_t(list.size()), list.data(), 0);
        std::printf("  io objects %zu: 0x%X\n", rc.ioObjectIds.size(), r);
        if (r != 0) ok = false;
    }
    if (rc.miiAreaId || rc.ledAreaId) {
        // The hardware areas: LED, hardware id, MII, device image (no device image here).
        std::vector<uint8_t> areas(48, 0);
        StoreLe32(areas.data(), rc.ledAreaId);
        StoreLe32(areas.data() + 4, rc.hardwareIdAreaId);
        StoreLe32(areas.data() + 8, rc.miiAreaId);
        r = obj->SetParameter(kParamHardwareAreas, uint32_t(areas.size()), areas.data(), 0);
        if (rc.miiAreaId) std::printf("  MII area 0x%08X: 0x%X\n", rc.miiAreaId, r);
        if (rc.ledAreaId)
            std::printf("  LED area 0x%08X, hardware-id area 0x%08X: 0x%X\n", rc.ledAreaId, rc.hardwareIdAreaId, r);
        if (r != 0) ok = false;
    }
    if (rc.deviceImageAreaId) {
        // Through the linked services: the area in its full layout.
        uint8_t words[36] = {};
        StoreLe32(words + 8, rc.deviceImageAreaId);
        r = obj->SetParameter(kParamLinkedServices, sizeof words, words, 0);
        std::printf("  device image area 0x%08X: 0x%X\n", rc.deviceImageAreaId, r);
        if (r != 0) ok = false;
    }
    if (SetWord(obj, kParamProcessImage, c.processImage) != 0 || SetWord(obj, kParamSyncClock, c.syncClock) != 0) {
        std::printf("  process image and sync clock refused\n");
        ok = false;
    }
    // Before the role record, whose MRP part names a domain of the table.
    if (!c.mrpDomains.empty()) {
        auto table = sim::BuildMrpDomainTable(c.mrpDomains);
        r = obj->SetParameter(kParamMrpDomains, uint32_t(table.size()), table.data(), 0);
        std::printf("  MRP domains %zu: 0x%X\n", c.mrpDomains.size(), r);
        if (r != 0) ok = false;
    }
    // In hardware mode the stations are allocated through the station-access interface: the role
    // record leaves the table to it.
    sim::RoleRecordDesc role = c.roleRecord;
    if (c.hardwareMode) role.stationCount = 0;
    auto record = sim::BuildRoleRecord(role);
    r = obj->SetParameter(kParamRoleRecord, uint32_t(record.size()), record.data(), 0);
    std::printf("  role record (%zu bytes): 0x%X\n", record.size(), r);
    if (r != 0) ok = false;
    r = obj->SetObjectState(QV_STATE_PREOP, &runtime.ObjectServer(), nullptr);
    std::printf("  state PreOp: 0x%X\n", r);
    if (r != 0) return false;
    rc.state = QV_STATE_PREOP;

    HuxAddr component = ComponentAddress(runtime, c);
    std::printf("  ZEM address %s\n", AddrText(component).c_str());

    IPnStationAccess* access = nullptr;
    obj->QueryInterface(qv::IID_IPnStationAccess, reinterpret_cast<void**>(&access));
    {
        CZemClient zem(runtime.Router());
        uint32_t capacity = c.roleRecord.stationCount + (controller ? 1u : 0u);
        if (c.roleRecord.initFlags & 0x4000) capacity = controller ? 2 : 1;
        // The controller configuration comes before the station block: it shuts down every station in
        // use, and a device station configured before it would stay unconfigured (never named, no AR).
        if (c.operatingMode && access) {
            // The controller configuration: u16 mode at 2, u16 station count at 4 (28 bytes).
            std::vector<uint8_t> config(28, 0);
            StoreLe16(config.data() + 2, c.operatingMode);
            StoreLe16(config.data() + 4, uint16_t(capacity));
            r = access->SetControllerConfig(config.data(), 0, 0);
            std::printf("  controller configuration (mode %u): 0x%X\n", c.operatingMode, r);
            if (r != 0) ok = false;
        }
        if (c.hardwareMode && access) {
            // Two stations (the device configuration's least), then the device configuration of
            // operating mode 4 from the scenario's first station: station 0 stands for the coupler, its
            // terminal slots come with the run-up.
            r = access->AllocateStations(2, kStationOptionHardwareMode);
            std::printf("  stations allocated in hardware mode: 0x%X\n", r);
            if (r != 0) ok = false;
            r = access->SetDeviceConfig(HardwareDeviceConfig(c).data(), 0, 0);
            std::printf("  device configuration (mode 4): 0x%X\n", r);
            if (r != 0) ok = false;
            // Then station 0's whole configuration: its submodules and IO CR tables.
            if (!c.stationBlock.stations.empty()) {
                sim::StationBlockDesc one = c.stationBlock;
                one.stations.resize(1);
                auto image = sim::BuildStationBlock(one);
                r = access->ConfigureFreeStation(image.data(), uint32_t(image.size()), 0);
                std::printf("  station 0 configured (%zu bytes): 0x%X\n", image.size(), r);
                if (r != 0) ok = false;
            }
        } else if (!c.stationBlock.stations.empty()) {
            sim::StationBlockDesc stations = c.stationBlock;
            if (c.gatewayTunnelPeer) {
                const HuxAddr peer = HostRecordAddress(runtime, c);
                for (auto& s : stations.stations)
                    for (auto& d : s.devices) std::memcpy(d.recordRoute.data(), &peer, sizeof d.recordRoute);
            }
            auto block = sim::BuildStationBlock(stations);
            ZemAnswer a = zem.Write(component, kGroupStationConfig, 0, block);
            std::printf("  station configuration (%zu bytes, %zu stations): %s 0x%X\n", block.size(),
                        c.stationBlock.stations.size(),
                        a.received ? (a.huxError ? "HUX error" : "result") : "no answer",
                        a.huxError ? a.huxError : a.result);
            if (!a.received || a.huxError || a.result) ok = false;
        }
        if (controller && !ApplyControllerSnmp(zem, component, c, snmpMode)) ok = false;
        for (uint32_t i = 0; i < capacity; ++i) PrintStation(zem, access, component, c, i);
        for (const auto& r : c.zem)
            if (!r.atSeconds) MakeZemRequest(zem, runtime, c, r);
        for (const auto& r : extra)
            if (!r.atSeconds) MakeZemRequest(zem, runtime, c, r);
    }
    QvRelease(access);
    return ok;
}

}  // namespace host
