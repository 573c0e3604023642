// Builds the component's role record (parameters 0x03031002/0x03031003) and station configuration
// blocks (ZEM index group 0xF800) from a plain description, for tests and orbalix-host.
// All words are little-endian as the block carries them; IP addresses are given in dotted order
// and stored in network order.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Mac = std::array<uint8_t, 6>;
using Ipv4 = std::array<uint8_t, 4>;
using Uuid = std::array<uint8_t, 16>;

// A start-up record of a submodule: a record index and its data.
struct StartupRecordDesc {
    uint16_t index = 0;
    std::vector<uint8_t> data;
};

// Kind bits of a submodule entry.
constexpr uint16_t kSubmoduleInterface = 0x2;
constexpr uint16_t kSubmodulePort = 0x4;
constexpr uint16_t kSubmoduleExtra = 0x8;
constexpr uint16_t kSubmoduleIoObject = 0x40;  // bound to a host IO object, numbered in order
constexpr uint16_t kSubmoduleGatewayTunnel = 0x80;  // records through the gateway tunnel (DeviceID 0x002D)

struct SubmoduleDesc {
    uint32_t api = 0;
    uint16_t slot = 0;
    uint16_t subslot = 1;
    uint32_t moduleIdent = 0;
    uint32_t submoduleIdent = 0;
    uint32_t inputLength = 0;   // data the device sends (InputDataLength)
    uint32_t outputLength = 0;  // data the device receives (OutputDataLength)
    // The entry's two values: the image offsets of the data this side sends (value at 20, area 1 of the
    // linked IO object) and of the data it receives (value at 22, area 0).
    uint16_t configValue = 0;
    uint16_t configValue2 = 0;
    uint16_t moduleProperties = 0;
    uint16_t submoduleProperties = 0;
    uint16_t kind = 0;    // kSubmodule* bits
    uint16_t hostKey = 0;  // the host's number for state changes by key
    uint8_t options = 0;  // presence bits of the optional blocks
    uint32_t portValue = 0;
    uint16_t crossLink = 0;  // submodules of one non-zero number are joined by a cross link
    std::vector<StartupRecordDesc> startupRecords;  // kind 0x8 only
    std::vector<uint8_t> portBlock;                 // 28 bytes (kind 0x4, option bit 0)
    std::vector<uint8_t> interfaceBlockA;           // 32 bytes (kind 0x2, option bit 0)
    std::vector<uint8_t> interfaceBlockB;           // 52 bytes (kind 0x2, option bit 1)
    std::vector<uint8_t> extraBlock;                // 28 bytes (kind 0x8, option bit 0)
};

// A port submodule's configured peer: the peer word (station index + 1 in the high half, port number
// in the low half) at the start of its port block, which the submodule then carries.
void SetConfiguredPeer(SubmoduleDesc& sub, uint16_t station, uint16_t port);

// What a controller's IRT plan takes from a device's configured data: the interface's first block
// (option word, MaxBridgeDelay, sync flags, forwarding delay, frame gaps A and B, in ns) and each
// port's block (MaxPortRxDelay, MaxPortTxDelay in ns, cable length in m; 0: as measured).
struct IrtInterfaceValues {
    uint16_t options = 0;
    uint16_t maxBridgeDelay = 0;
    uint16_t syncFlags = 0;
    uint16_t forwardingDelay = 0;
    uint16_t gapA = 0;
    uint16_t gapB = 0;
};
struct IrtPortValues {
    uint16_t maxPortRxDelay = 0;
    uint16_t maxPortTxDelay = 0;
    uint16_t cableLength = 0;
};
void SetIrtInterfaceValues(SubmoduleDesc& sub, const IrtInterfaceValues& v);
void SetIrtPortValues(SubmoduleDesc& sub, const IrtPortValues& v);

// An IO submodule's isochronous parameters (its extra block): the data cycle factors, the time base T
// in ns, the input and output times in units of T and the input and output offsets in µs.
struct IsochronousValues {
    uint16_t factorA = 0;
    uint16_t factorB = 0;
    uint32_t timeBase = 0;
    uint32_t inputCount = 0;
    uint32_t outputCount = 0;
    uint16_t inputOffset = 0;
    uint16_t outputOffset = 0;
};
void SetIsochronousValues(SubmoduleDesc& sub, const IsochronousValues& v);

// Station flag of the controller's own station: the name assignment may look for devices by alias.
constexpr uint16_t kStationFlagAliasRounds = 0x8000;

// One device entry: one CM object of a station (the own device, or a configured IO device).
struct DeviceEntryDesc {
    uint16_t instance = 1;
    uint16_t serverUdpPort = 0xC001;
    uint16_t clientUdpPort = 0xC010;
    uint16_t arCount = 1;
    std::vector<Uuid> arUuids;          // padded with zero UUIDs up to arCount
    std::optional<uint16_t> slotCount;  // default: number of distinct slots
    std::array<uint8_t, 8> recordRoute{};
    std::vector<SubmoduleDesc> submodules;
    std::vector<std::array<uint16_t, 5>> pdevPorts;
    std::array<uint8_t, 32> extension{};  // written when the station's flag word 2 has 0x8000
};

struct StationDesc {
    Mac mac{};
    uint16_t deviceId = 0;
    uint16_t vendorId = 0;
    Ipv4 ip{};
    Ipv4 mask{};
    Ipv4 gateway{};
    uint16_t stationFlags = 0;
    uint32_t configWordA = 0;
    uint32_t configWordB = 0;
    std::string nameOfStation;
    uint32_t sendClockFactor = 32;  // 31.25 us units
    uint16_t timing288 = 0;
    uint16_t timing290 = 0;
    uint16_t timing292 = 0;
    uint16_t timing294 = 0;
    uint16_t portCount = 1;
    uint16_t zemPort = 0;
    uint16_t operatingKind = 0;
    uint16_t reductionRatio = 1;
    uint16_t statisticsWord = 0;
    uint32_t limitWord = 0;
    uint16_t flags2 = 0;
    uint16_t flags3 = 0;
    std::vector<DeviceEntryDesc> devices;
};

enum class Role { Device = 1, Controller = 2 };

struct StationBlockDesc {
    // The entry carries the lengths as this side sends and receives them: the device sends its input
    // data, the controller its output data.
    Role role = Role::Device;
    uint16_t headerWord = 0;
    uint16_t configWord = 0;
    std::vector<StationDesc> stations;
};

struct RoleRecordDesc {
    Role role = Role::Device;
    std::array<uint8_t, 6> zemNetId{};
    uint16_t zemRecordPort = 0;  // port word of the ZEM address record (bytes 6-7)
    std::string logSourceName;
    uint16_t componentPort = 0;  // ZEM port of the component (offset 40)
    uint16_t limitA = 0;
    uint16_t limitB = 0;
    uint16_t stationCount = 1;
    uint32_t cycleTime100ns = 10000;  // 1 ms
    Ipv4 singleStationIp{};
    uint16_t initWord = 0;
    int16_t initFlags = 0;
    // Controller only: the MRP part and the own interface's station part (no device entries).
    uint16_t mrpRole = 0;
    uint16_t mrpDomain = 0;
    uint16_t mrpRingPorts = 0;
    StationDesc ownStation;
};

// One record of the MRP domain table (parameter 0x0303900B). A zero UUID is named by the digest of
// the name when the table is taken.
struct MrpDomainDesc {
    uint16_t index = 1;
    std::string name = "mrpdomain-1";
    Uuid uuid{};
    uint16_t priority = 0x8000;
    uint16_t testIntervalMs = 20;
    uint16_t shortTestIntervalMs = 10;
    uint16_t topologyChange10ms = 1;
    uint16_t linkDownMs = 20;
    uint16_t linkUpMs = 20;
    uint16_t testCount = 3;
    uint16_t topologyChangeCount = 3;
    uint16_t linkChangeCount = 4;
};

constexpr size_t kMrpDomainRecordBytes = 300;
// u32 count, then the records.
std::vector<uint8_t> BuildMrpDomainTable(const std::vector<MrpDomainDesc>& domains);

// Sizes of the records.
constexpr size_t kDeviceRoleRecordSize = 92;
constexpr size_t kControllerRoleRecordSize = 464;
constexpr size_t kStationBlockHeaderSize = 48;
constexpr size_t kStationPartSize = 324;

std::vector<uint8_t> BuildRoleRecord(const RoleRecordDesc& desc);
std::vector<uint8_t> BuildStationPart(const StationDesc& station);
std::vector<uint8_t> BuildDeviceEntry(const DeviceEntryDesc& device, uint16_t flags2, Role role = Role::Device);
std::vector<uint8_t> BuildSubmoduleEntry(const SubmoduleDesc& sub, Role role = Role::Device);
std::vector<uint8_t> BuildStationBlock(const StationBlockDesc& desc);

// Parses "a.b.c.d" and "aa-bb-cc-dd-ee-ff" (or with colons); false on a malformed text.
bool ParseIpv4(const std::string& text, Ipv4& out);
bool ParseMac(const std::string& text, Mac& out);

}  // namespace sim
