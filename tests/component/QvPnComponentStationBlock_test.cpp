// The 0xF800 block walk against blocks made by the configuration builder: record sizes, and hostile
// blocks refused before anything is built.
#include <gtest/gtest.h>
#include "component/QvPnComponent_StationBlock.h"
#include "framework/ByteOrder.h"
#include "sim/ConfigBuilder.h"

// Its own namespace: the folder's sources may be compiled together.
namespace qv_pn_component_station_block_test {

namespace {

using stationblock::CStationBlockReader;
using stationblock::StationRecord;

// The module ident follows the slot, so slot 2 gives 0x102, while the submodule ident stays 1.
// Kind, options and start-up records keep their defaults here; tests that need longer entries set
// them on the returned value.
sim::SubmoduleDesc Sub(uint16_t slot, uint16_t subslot, uint32_t in, uint32_t out)
{
    sim::SubmoduleDesc s;
    s.slot = slot;
    s.subslot = subslot;
    s.moduleIdent = 0x100 + slot;
    s.submoduleIdent = 1;
    s.inputLength = in;
    s.outputLength = out;
    return s;
}

// A station with two device entries, each with ARs and submodules: the entries are longer than 52 bytes,
// so the next station does not start 324 + 52 n bytes on.
sim::StationBlockDesc TwoDeviceStations()
{
    sim::StationBlockDesc b;
    for (int st = 0; st < 2; ++st) {
        sim::StationDesc s;
        s.nameOfStation = "station-" + std::to_string(st);
        s.vendorId = 0x1A2B;
        // The ids 1 and 2 let the walk test tell which station a record was read from.
        s.deviceId = uint16_t(st + 1);
        for (int d = 0; d < 2; ++d) {
            sim::DeviceEntryDesc dev;
            dev.instance = uint16_t(d + 1);
            // One AR in the first entry and two in the second, so the two entries differ in size
            // and a walk that reuses the first size lands in the wrong place.
            dev.arCount = uint16_t(d + 1);
            dev.submodules = {Sub(0, 1, 0, 0), Sub(1, 1, 8, 0), Sub(2, 1, 0, 4)};
            dev.pdevPorts.push_back({1, 2, 3, 4, 5});
            s.devices.push_back(dev);
        }
        b.stations.push_back(s);
    }
    return b;
}

TEST(StationBlock, StepsByTheRealEntrySizes)
{
    auto block = sim::BuildStationBlock(TwoDeviceStations());
    CStationBlockReader reader(block.data(), uint32_t(block.size()));
    ASSERT_EQ(reader.Check(), 0u);
    EXPECT_EQ(reader.StationCount(), 2);
    // Entry d: 52 + 16 ARs + 3 submodules of 76 + one 32-byte port entry.
    const uint32_t entry0 = 52 + 16 * 1 + 3 * 76 + 32;
    // With the numbers put in, entry0 is 52 + 16 + 228 + 32 = 328 bytes and entry1 is 344, one
    // 16-byte AR more.
    const uint32_t entry1 = 52 + 16 * 2 + 3 * 76 + 32;
    StationRecord rec;
    for (int st = 0; st < 2; ++st) {
        ASSERT_TRUE(reader.Next(rec));
        EXPECT_EQ(rec.nDevices, 2);
        // cbDevices spans both entries with their variable parts, 328 + 344 = 672 bytes; two bare
        // 52-byte entries would give 104.
        EXPECT_EQ(rec.cbDevices, entry0 + entry1);
        // This count comes from the first device entry alone, whereas nTotalArs adds up the
        // entries of the station, 1 + 2 = 3.
        EXPECT_EQ(rec.nFirstArCount, 1);
        EXPECT_EQ(rec.nTotalArs, 3u);
        EXPECT_EQ(LoadLe16(rec.pStationPart + 6), st + 1) << "station " << st << " read from the wrong place";
    }
    // The two declared stations are used up, so Next must report the end and not read past the
    // block.
    EXPECT_FALSE(reader.Next(rec));
    // 48 bytes of header and two stations of 324 + 672 bytes make 2040, which shows that builder
    // and reader agree on the total as well as on each step.
    EXPECT_EQ(48 + 2 * (324 + entry0 + entry1), block.size());
}

TEST(StationBlock, VariablePartsOfSubmodulesAreSized)
{
    sim::StationBlockDesc b;
    sim::StationDesc s;
    s.flags2 = 0x8000;  // an extension record follows each device entry
    sim::DeviceEntryDesc dev;
    // Without ARs no 16-byte AR parts enter the expected size below.
    dev.arCount = 0;
    auto itf = Sub(0, 0x8000, 0, 0);
    itf.kind = sim::kSubmoduleInterface;
    itf.options = 0x3;  // 32 + 52
    auto port = Sub(0, 0x8001, 0, 0);
    port.kind = sim::kSubmodulePort;
    port.options = 0x1;  // 28
    auto extra = Sub(1, 1, 2, 2);
    extra.kind = sim::kSubmoduleExtra;
    extra.options = 0x1;  // 28 after the records
    // Each record costs 8 bytes plus its data without padding: 8 + 3 and 8 + 10 make 29 bytes, so
    // what follows starts at an odd distance.
    extra.startupRecords = {{0x1234, {1, 2, 3}}, {0x5678, std::vector<uint8_t>(10, 0xAA)}};
    dev.submodules = {itf, port, extra};
    s.devices.push_back(dev);
    b.stations.push_back(s);
    auto block = sim::BuildStationBlock(b);
    CStationBlockReader reader(block.data(), uint32_t(block.size()));
    ASSERT_EQ(reader.Check(), 0u);
    StationRecord rec;
    ASSERT_TRUE(reader.Next(rec));
    // The sum is 52 + 160 + 104 + 133 + 32 = 481. No port entries were added to this device, so
    // the closing 32 bytes are the extension record that flags2 asks for.
    const uint32_t expected = 52 + (76 + 32 + 52) + (76 + 28) + (76 + 8 + 3 + 8 + 10 + 28) + 32;
    EXPECT_EQ(rec.cbDevices, expected);
    EXPECT_EQ(block.size(), 48u + 324 + expected);
}

// make is a plain function pointer, so the lambdas in the table cannot capture anything; each one
// builds its own block, and expected is the code that Check must answer.
struct Hostile {
    const char* name;
    std::vector<uint8_t> (*make)();
    uint32_t expected;
};

// Each call builds a new block, so the damage done in one case never reaches another.
std::vector<uint8_t> Valid()
{
    return sim::BuildStationBlock(TwoDeviceStations());
}

// The edits address the first station: its part starts at 48, after the header, and its first
// device entry at 48 + 324 = 372. Cases where the bytes do not suffice expect 0x705; a station
// count of zero has its own code, 0x706. The 47-byte case is one byte short of a header.
const Hostile kHostile[] = {
    {"empty", [] { return std::vector<uint8_t>(); }, 0x705},
    {"header only", [] { return std::vector<uint8_t>(47, 0); }, 0x705},
    {"zero stations",
     [] {
         auto b = Valid();
         StoreLe16(b.data() + 4, 0);
         return b;
     },
     0x706},
    {"one byte short",
     [] {
         auto b = Valid();
         // The missing byte belongs to the last entry of the last station, so the check has to
         // follow the sizes right to the end to notice it.
         b.pop_back();
         return b;
     },
     0x705},
    {"station count too large",
     [] {
         auto b = Valid();
         StoreLe16(b.data() + 4, 0xFFFF);
         return b;
     },
     0x705},
    {"device count too large",
     [] {
         auto b = Valid();
         StoreLe16(b.data() + 48 + 26, 0xFFFF);
         return b;
     },
     0x705},
    {"AR count too large",
     [] {
         auto b = Valid();
         // The AR count sits at 372 + 10 = 382. At 16 bytes each, 65535 ARs would need 1048560
         // bytes, far more than the 2040 present.
         StoreLe16(b.data() + 48 + 324 + 10, 0xFFFF);
         return b;
     },
     0x705},
    {"submodule count too large",
     [] {
         auto b = Valid();
         StoreLe16(b.data() + 48 + 324 + 6, 0xFFFF);
         return b;
     },
     0x705},
    {"start-up record longer than the block",
     [] {
         sim::StationBlockDesc d;
         sim::StationDesc s;
         // arCount keeps its default here, and the offset patched below counts 16 bytes for one
         // AR; a different default would move the record length.
         sim::DeviceEntryDesc dev;
         auto extra = Sub(1, 1, 0, 0);
         extra.kind = sim::kSubmoduleExtra;
         extra.startupRecords = {{1, {1, 2}}};
         dev.submodules = {extra};
         s.devices.push_back(dev);
         d.stations.push_back(s);
         auto b = sim::BuildStationBlock(d);
         // The record's first length (entry offset 76 + 2) claims 0xFFFF bytes.
         StoreLe16(b.data() + 48 + 324 + 52 + 16 + 76 + 2, 0xFFFF);
         return b;
     },
     0x705},
};

TEST(StationBlock, HostileBlocksAreRefused)
{
    for (const auto& h : kHostile) {
        auto b = h.make();
        // An empty vector may return any pointer from data(), so the empty case passes null with
        // length 0 explicitly.
        CStationBlockReader reader(b.empty() ? nullptr : b.data(), uint32_t(b.size()));
        EXPECT_EQ(reader.Check(), h.expected) << h.name;
        StationRecord rec;
        // Next must hand out nothing after a failed Check, even if the caller goes on regardless.
        EXPECT_FALSE(reader.Next(rec)) << h.name;
    }
}

TEST(ConfigBuilder, RoleRecordSizesAndFields)
{
    sim::RoleRecordDesc d;
    d.role = sim::Role::Controller;
    d.logSourceName = "PN-Controller";
    d.componentPort = 850;
    d.stationCount = 3;
    d.cycleTime100ns = 20000;
    d.initFlags = 0x4000;
    d.ownStation.nameOfStation = "ctrl";
    d.ownStation.ip = {192, 168, 0, 1};
    auto r = sim::BuildRoleRecord(d);
    // 464 is 140, where the own station starts, plus 324, the size of a station part in the block.
    ASSERT_EQ(r.size(), 464u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 8)), "PN-Controller");
    EXPECT_EQ(LoadLe16(r.data() + 40), 850);
    EXPECT_EQ(LoadLe16(r.data() + 46), 3);
    EXPECT_EQ(LoadLe32(r.data() + 48), 20000u);
    EXPECT_EQ(LoadLe16(r.data() + 62), 0x4000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 140 + 40)), "ctrl");
    // The address is stored with its first octet first: 192 at offset 152 and 1 at offset 155.
    EXPECT_EQ(r[140 + 12], 192);
    EXPECT_EQ(r[140 + 15], 1);
    d.role = sim::Role::Device;
    // The own station is still set in the descriptor, but a device record ends at 92 bytes, before
    // offset 140 where that station would begin.
    EXPECT_EQ(sim::BuildRoleRecord(d).size(), 92u);
}

TEST(ConfigBuilder, LengthsFollowTheSideThatSends)
{
    // The two lengths differ on purpose; with equal values a swap between the roles would go
    // unnoticed.
    auto s = Sub(1, 1, 8, 4);
    auto dev = sim::BuildSubmoduleEntry(s, sim::Role::Device);
    auto ctl = sim::BuildSubmoduleEntry(s, sim::Role::Controller);
    EXPECT_EQ(LoadLe32(dev.data() + 12), 8u);  // the device sends its input data
    EXPECT_EQ(LoadLe32(dev.data() + 16), 4u);
    EXPECT_EQ(LoadLe32(ctl.data() + 12), 4u);  // the controller sends the output data
    EXPECT_EQ(LoadLe32(ctl.data() + 16), 8u);
}

}  // namespace

}  // namespace qv_pn_component_station_block_test
