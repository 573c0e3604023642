// A scenario of orbalix-host: the components to create, their role and ports, the stations of their
// station configuration, and what to read from them. Read from JSON in the words PROFINET engineering
// uses (NameOfStation, VendorID, DeviceID, slot, subslot, ModuleIdentNumber, SubmoduleIdentNumber,
// InputDataLength, OutputDataLength, SendClockFactor, ReductionRatio).
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>
#include "sim/ConfigBuilder.h"
#include "sim/HostRecordResponder.h"
#include "sim/SimMiiArea.h"

namespace host {

// One ZEM read or write to a component (station -1 or 0) or to a station on its own ZEM port. Without
// a time it is made after the configuration, before the components go up; with one, that many seconds
// into the run, between two cycles.
struct ZemRequest {
    // Notify: data is the 32-byte attribute block; Unnotify: the offset is the notification handle.
    enum class Kind { Read, Write, ReadWrite, Notify, Unnotify };
    Kind kind = Kind::Read;
    uint32_t indexGroup = 0;
    uint32_t indexOffset = 0;
    uint32_t length = 0;        // read, read-write: the length asked for
    std::vector<uint8_t> data;  // write, read-write: the data
    int32_t station = -1;
    std::optional<double> atSeconds;
    // The index group and offset as typed ("0xF005", "0x01000000"): results echo them so. Empty (a
    // request from JSON numbers): printed as 0x-hex and decimal.
    std::string groupText;
    std::string offsetText;
};

// One port of a component: a simulated adapter on the scenario's wire, or an adapter bound to a
// Linux interface.
struct PortScenario {
    uint32_t adapter = 0;         // adapter object id; 0: the next free one of the runtime
    std::optional<sim::Mac> mac;  // absent: the component's station MAC, + port index (not with an interface)
    std::string interfaceName;    // empty: the simulated wire; else the interface (its MAC is the port's)
    bool timedSend = false;       // the adapter offers IEthernetTimedSend
    bool timestampSend = false;   // the adapter offers IEthernetTimestampSend
    uint16_t capabilities = 0;    // the adapter's capability word (parameter 0x03010060)
    // The adapter takes every multicast, as a bridge's port that hands the line's sync frames up
    // whatever the stack's multicast filters say.
    bool allMulticast = false;
    // Time from a send stamp to the wire and from the wire to a receive stamp (ns): the port's
    // TxDelayLocal and RxDelayLocal.
    uint32_t txDelayNs = 0;
    uint32_t rxDelayNs = 0;
    int64_t clockOffsetNs = 0;    // the adapter's clock: ahead of the runtime's by this much
    int32_t clockDriftPpb = 0;    // and running fast by this many parts per billion (negative: slow)
    uint32_t speedMbps = 100;     // link speed and duplex the adapter reports
    bool fullDuplex = true;
    // A cable of its own to one port of another component (a line), in place of the shared wire:
    // that component's index in the scenario and its port number (from 1), and the cable's delay.
    struct Cable {
        std::string component;
        uint32_t componentIndex = 0;
        uint32_t port = 1;
        uint32_t delayNs = 0;
        // "breaks": [{"at": s, "for": s}]: the cable is pulled at that time into the run and plugged in
        // again after the given time (0 or none: it stays pulled).
        struct Break {
            double atSeconds = 0;
            double forSeconds = 0;
        };
        std::vector<Break> breaks;
    };
    std::optional<Cable> cable;
};

// A host IO object of the component, numbered by its place in the list (the submodules bound to it by
// "ioObject" carry that number), with the states its record takes during the run: each sets the
// record's flag word (bit 0 diagnosis, bit 1 gone) and error type, and raises bit 0x100 of the
// station's control word for a moment so that the component reads the records.
struct IoObjectState {
    double atSeconds = 0;
    uint32_t flags = 0;
    uint16_t errorType = 0;
};
struct IoObjectScenario {
    uint32_t objectId = 0;  // 0: 0x03040010 + 0x100 x component + number
    std::vector<IoObjectState> states;
};

// A module state the runtime's linked object answers for a slot when the device asks (entering data
// exchange); 8 is a good module.
struct ModuleStateScenario {
    uint16_t slot = 0;
    uint32_t state = 8;
};

// An EtherCAT slave behind the component (sim/EtherCatSlave.h): its CoE objects, the errors some
// indexes answer, or silence. It answers on port 1001 + slot unless a port is given (1000 + module
// number in hardware mode).
struct EtherCatObjectScenario {
    uint16_t index = 0;
    uint8_t subindex = 0;
    std::vector<uint8_t> data;
};
struct EtherCatSlaveScenario {
    uint16_t slot = 0;
    uint16_t port = 0;  // 0: 1001 + slot
    std::vector<EtherCatObjectScenario> objects;
    std::vector<std::pair<uint16_t, uint32_t>> errors;  // CoE index -> ZEM result
    bool silent = false;
};

// A terminal slot of the linked object in hardware mode (sim/SimTerminals.h): its idents, data sizes
// in bytes, where its data lie in the process image (none: the linked object keeps its image itself),
// the input bytes it delivers, or its two mailboxes (a PROFINET terminal), and the settings record its
// ports answer a read with (port 0 first; 40 bytes, the rest zero).
struct TerminalScenario {
    uint32_t moduleIdent = 0;
    uint32_t submoduleIdent = 0;
    uint32_t inputBytes = 0;
    uint32_t outputBytes = 0;
    bool placed = true;
    uint32_t inputOffset = 0;
    uint32_t outputOffset = 0;
    bool mailboxes = false;
    uint32_t dataStep = 0;  // the terminal's data step (the linked object's LinkedOp5); 0: not given
    std::vector<uint8_t> inputs;
    std::vector<std::vector<uint8_t>> portSettings;
};

// The linked IO object a component with a laid-out image is given when another component of the
// scenario names its id too (+ the component's index).
constexpr uint32_t kOwnLinkedIoObjectBase = 0x03020100;

// The data the application sends through a submodule: "outputData" of a submodule of a controller's
// station (its outputs, OutputDataLength) or "inputData" of a submodule of a device's own station (its
// inputs, InputDataLength). The runtime's IO task writes it into the component's image of that
// submodule every period before the component sends (sim/ProcessImage.h): a pattern of bytes (repeated
// over the length), or "counter" (byte i in period n of the run holds n + i, modulo 256). The submodule
// is stations[station].devices[device].submodules[submodule] of the station block, whose image offsets
// the layout set (see ComponentScenario::imageLaidOut).
struct IoDataScenario {
    uint32_t station = 0;
    uint32_t device = 0;
    uint32_t submodule = 0;
    bool counter = false;
    std::vector<uint8_t> pattern;
};

// Object ids of the runtime's IO objects the component is given. The defaults are those of the
// simulated runtime (SimObjectIds).
struct ComponentScenario {
    std::string name;
    sim::Role role = sim::Role::Device;
    uint32_t objectId = 0;
    std::vector<PortScenario> ports;  // at most 2
    uint32_t cycleUs = 1000;          // the role record's cycle time, and the task driver's period
    uint32_t cycleTask = 0x02010020;
    uint32_t ioTask = 0x02010010;
    // A controller shares its linked IO object with no other component of the scenario: one whose id
    // another component uses too is given 0x03020100 + its index (the host registers ids the runtime
    // does not have).
    uint32_t linkedIoObject = 0x03020010;
    uint32_t realTimeSystem = 0;
    uint32_t linkedObject = 0x03031010;
    uint32_t processImage = 0x03020020;
    uint32_t syncClock = 0x03070010;
    uint16_t ioDeviceNumber = 0;
    // Controller role: when set, the host starts operation through the station-access interface, as
    // the runtime's IO configuration does (mode word of the controller configuration).
    uint16_t operatingMode = 0;
    sim::RoleRecordDesc roleRecord;
    sim::StationBlockDesc stationBlock;  // written to 0xF800 when it has stations
    bool mrp = false;  // an "MRP" object: two ports are joined by the ring switch
    // "bridgeDelayNs": a two-port device of a line, passing frames between its ports with this delay.
    std::optional<uint32_t> bridgeDelayNs;
    std::vector<sim::MrpDomainDesc> mrpDomains;  // "MRP"."domains": parameter 0x0303900B when set
    std::optional<std::string> snmpReadCommunity;
    std::optional<std::string> snmpWriteCommunity;
    // "SNMP"."mode": the SNMP mode word a station 0 without a stored one starts with (0 off, 1 read-only,
    // 255 no community check, any other both communities). On by default, as a PROFINET station is.
    uint16_t snmpMode = 2;
    std::vector<ZemRequest> zem;  // "zemReads" and "zem" of the scenario, in that order
    // Its stations' submodules lie one after the other in its image, the data it sends in area 1 and
    // the data it receives in area 0 of its linked IO object, each from offset 16 (past the stations'
    // status and control words at offset 0); the submodules' entry values carry the offsets. Every
    // component with a station block (controller: the devices' stations; device: its own).
    bool imageLaidOut = false;
    std::vector<IoDataScenario> outputData;  // controller
    std::vector<IoDataScenario> inputData;   // device
    std::vector<IoObjectScenario> ioObjects;
    std::vector<ModuleStateScenario> moduleStates;
    // "hostRecords": what the host's record handler answers (at the component's net id, init-word port).
    std::vector<sim::HostRecordScript> hostRecords;
    bool hostRecordHandler = false;  // "hostRecords" given, even empty: the handler runs
    // "gatewayTunnelPeer": the host's record handler is the device entries' record route, the peer of
    // their gateway tunnel (0xF823).
    bool gatewayTunnelPeer = false;
    std::vector<EtherCatSlaveScenario> etherCatSlaves;
    // "terminals": the linked object's terminal slots, slot 1 first; they answer at the slaves' net id.
    std::vector<TerminalScenario> terminals;
    // "hardwareMode" (device role): the runtime allocates two stations with option bit 1, hands over a
    // device configuration of operating mode 4 from the first station's identity and completes the
    // start-up in Op, as the hardware variant's IO configuration does; no station block is written.
    bool hardwareMode = false;
    // "cyclicOption" (hardware mode): what the host sets as the stack's cyclic option once the component
    // runs; received outputs reach the image only while it is non-zero.
    uint32_t cyclicOption = 1;
    // "MII": the hardware's MII area answers the component's PHY accesses from PHY registers of every
    // port (whose adapters then take no speed parameters).
    std::optional<sim::SimMiiOptions> mii;
    // "PHY": every port has PHY registers, read as adapter parameters, and its adapter still takes speed
    // settings as parameters (an MII area implies the registers).
    bool phyRegisters = false;
    // "LED": the hardware's LED area (its address switch word) and hardware-id area (its id word).
    struct LedAreas {
        uint16_t addressSwitch = 0;
        uint32_t hardwareId = 0;
    };
    std::optional<LedAreas> led;
    // "deviceImage": the hardware's device image area in its full layout (per-port timing blocks with
    // the IR frame tables); the run shows the tables once the component is up and at its end.
    bool deviceImage = false;
};

struct Scenario {
    std::string description;
    std::vector<ComponentScenario> components;
};

// Parses a scenario; on failure returns false with a message naming the field.
bool ParseScenario(const std::string& json, Scenario& out, std::string& error);
bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error);

// A number as decimal or 0x-hex text, nothing after it and no sign.
bool ParseNumberText(const std::string& text, uint64_t& out);

// "IG:IO:LEN" or "IG:IO:LEN@STATION", numbers decimal or 0x-hex.
bool ParseZemReadOption(const std::string& text, ZemRequest& out);
// "IG:IO:HEXBYTES" or "IG:IO:HEXBYTES@STATION"; HEXBYTES may be empty (a write without data) and may
// carry "-", "." or " " between bytes.
bool ParseZemWriteOption(const std::string& text, ZemRequest& out);
// Takes a trailing "+SECONDS" (the time into the run) off an option's text; rest is the text before it.
// False for a time that is no number of seconds from 0 to 1000000.
bool SplitZemTime(const std::string& text, ZemRequest& out, std::string& rest);
// "IG:IO:LEN:DATA", DATA as hex bytes or as "text" in quotes (sent without a NUL).
bool ParseZemReadWriteOption(const std::string& text, ZemRequest& out);
// IG:IO:LEN:MODE:DELAY:CYCLE, an added device notification (delay and cycle in 100-ns units).
bool ParseZemNotifyOption(const std::string& text, ZemRequest& out);
// H[@STATION]: a delete of notification handle H.
bool ParseZemUnnotifyOption(const std::string& text, ZemRequest& out);

}  // namespace host
