// Station configuration: the bounded walk of device entries, hostile images, what a configured station
// builds, and configuration under failing allocations.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include "cm/PnCm.h"
#include "component/PnStationTransports.h"
#include "platform/QvOsSysSim.h"
#include "platform/ResultCodes.h"
#include "tests/component/PnStationTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_config_test {

namespace {

using namespace stationtest;

TEST(StationConfigWalk, SizesEachSubmoduleKind)
{
    struct Case {
        Bytes sub;
        uint32_t size;
    } cases[] = {
        {Submodule(0x0, 0), 76},
        {Submodule(0x2, 1), 76 + 32},
        {Submodule(0x2, 3), 76 + 32 + 52},
        {Submodule(0x4, 0), 76},
        {Submodule(0x4, 1), 104},
        {Submodule(0x8, 0, {{4, 6}, {0, 2}}), 76 + 18 + 10},
        {Submodule(0x10, 1, {{1, 1}}), 76 + 10 + 28},
        // An interface kind takes precedence over the record kinds: its record count is not walked.
        {Submodule(0x2 | 0x8, 0), 76},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.sub.size(), c.size);
        Bytes entry = DeviceEntry(2, {c.sub}, 1);
        PnDeviceEntryInfo info;
        ASSERT_EQ(PnWalkDeviceEntry(entry.data(), uint32_t(entry.size()), 0, &info), 0u);
        EXPECT_EQ(info.cbEntry, 52 + 32 + c.size + 32);
        EXPECT_EQ(info.nArs, 2);
        EXPECT_EQ(info.nSubmodules, 1);
    }
    // With flag word 2 bit 0x8000 each entry carries its 32-byte extension record.
    Bytes entry = DeviceEntry(0);
    EXPECT_EQ(PnWalkDeviceEntry(entry.data(), uint32_t(entry.size()), 0x8000, nullptr), qv::ZEMERR_INVALIDSIZE);
    entry.resize(entry.size() + 32);
    EXPECT_EQ(PnWalkDeviceEntry(entry.data(), uint32_t(entry.size()), 0x8000, nullptr), 0u);
}

TEST(StationConfigWalk, RefusesEntriesThatLeaveTheWrittenLength)
{
    const Bytes good = DeviceEntry(1, {Submodule(0x8, 1, {{8, 8}}), Submodule(0x2, 3)}, 2);
    ASSERT_EQ(PnWalkDeviceEntry(good.data(), uint32_t(good.size()), 0, nullptr), 0u);
    // Every cut of a valid entry is refused.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_EQ(PnWalkDeviceEntry(good.data(), uint32_t(cut), 0, nullptr), qv::ZEMERR_INVALIDSIZE) << cut;

    struct Hostile {
        const char* what;
        Bytes entry;
    };
    std::vector<Hostile> hostile;
    Bytes b = good;
    PutLe16(b, kPnDeviceArCount, 0xFFFF);
    hostile.push_back({"AR count", b});
    b = good;
    PutLe16(b, kPnDeviceSubmoduleCount, 0xFFFF);
    hostile.push_back({"submodule count", b});
    b = good;
    PutLe16(b, kPnDevicePortEntryCount, 0xFFFF);
    hostile.push_back({"port entry count", b});
    b = good;
    PutLe16(b, 52 + 16 + kPnSubmoduleRecordCount, 0xFFFF);
    hostile.push_back({"record count", b});
    b = good;
    PutLe16(b, 52 + 16 + 76 + 2, 0xFFFF);
    hostile.push_back({"record length", b});
    for (const Hostile& h : hostile)
        EXPECT_EQ(PnWalkDeviceEntry(h.entry.data(), uint32_t(h.entry.size()), 0, nullptr), qv::ZEMERR_INVALIDSIZE)
            << h.what;

    // Entries walked back to back: the second must fit in what is left.
    Bytes two = good;
    Append(two, DeviceEntry(3));
    uint32_t total = 0;
    EXPECT_EQ(PnWalkDeviceEntries(two.data(), uint32_t(two.size()), 2, 0, &total), 0u);
    EXPECT_EQ(total, two.size());
    EXPECT_EQ(PnWalkDeviceEntries(two.data(), uint32_t(two.size()) - 1, 2, 0, &total), qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(PnWalkDeviceEntries(nullptr, 0, 1, 0, &total), qv::ZEMERR_INVALIDSIZE);
}

// Every station's first FrameID lies in RT class 1 (0xC000-0xF7FF) and apart from the others', 256
// apart while the range holds them all; 64 stations once reached 0xF800, which devices refuse.
TEST(StationFrameIds, EveryStationStaysInRtClass1AndApart)
{
    EXPECT_EQ(CPnStation::FirstFrameIdOf(0, 3), 0xC000);
    EXPECT_EQ(CPnStation::FirstFrameIdOf(1, 3), 0xC100);
    EXPECT_EQ(CPnStation::FirstFrameIdOf(55, 56), 0xF700);
    for (uint32_t count : {1u, 3u, 56u, 57u, 66u, 258u, 1025u, 14336u, 20000u}) {
        std::set<uint16_t> seen;
        uint32_t gap = 0xFFFF;
        uint16_t last = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t id = CPnStation::FirstFrameIdOf(i, count);
            ASSERT_TRUE(id >= 0xC000 && id <= 0xF7FF) << count << " stations, station " << i;
            if (i) gap = std::min<uint32_t>(gap, uint32_t(id - last));
            last = id;
            seen.insert(id);
        }
        if (count <= 0x3800) {
            EXPECT_EQ(seen.size(), count) << count << " stations";
        }
        if (count > 1 && count <= 56) {
            EXPECT_EQ(gap, 0x100u) << count << " stations";
        }
    }
}

class StationConfigure : public StationFixture {};

TEST_F(StationConfigure, ShortOrInconsistentImageChangesNothing)
{
    Table(2, kPnRoleDevice);
    CPnStationServer* s = AddStation(0);
    StationFields fields;
    fields.devices = 1;
    const Bytes valid = Image(StationPart(fields), DeviceEntry(1, {Submodule(0x8, 0, {{4, 4}})}));

    std::vector<Bytes> bad;
    bad.push_back(Bytes(valid.begin(), valid.begin() + 40));                         // header cut
    bad.push_back(Bytes(valid.begin(), valid.begin() + 48 + 100));                   // station part cut
    bad.push_back(Bytes(valid.begin(), valid.end() - 1));                            // last record cut
    Bytes counts = valid;
    PutLe16(counts, 48 + kPnStationDeviceCount, 40);                                 // more devices than sent
    bad.push_back(counts);
    counts = valid;
    PutLe16(counts, 48 + 324 + kPnDeviceSubmoduleCount, 0x7FFF);                     // more submodules
    bad.push_back(counts);
    for (const Bytes& image : bad) {
        EXPECT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), qv::QV_E_INVALIDSIZE);
        EXPECT_EQ(s->m_bConfigured, 0u);
        EXPECT_EQ(s->m_nCm, 0);
        EXPECT_EQ(s->m_nRpcActivities, 0);
        EXPECT_EQ(s->m_nZemPortCopy, 0);
    }
    // The same station then takes the valid image.
    EXPECT_EQ(s->Configure(valid.data(), uint16_t(valid.size()), 1), 0u);
    EXPECT_EQ(s->m_bConfigured, 1u);
    EXPECT_EQ(s->m_wConfigWord, 0x66);
    // A station part given on its own with entries that do not fit marks the station failed, length 0x705.
    s->ApplyConfiguration(valid.data() + 48, valid.data() + 48 + 324, 10, 0);
    EXPECT_EQ(s->m_bConfigFailed, 1u);
    EXPECT_EQ(s->m_dwConfigError, qv::ZEMERR_INVALIDSIZE);
}

// A device station of one device entry (two ARs) on two ports, with RSI.
Bytes RsiDeviceImage(StationFields fields)
{
    fields.devices = 1;
    fields.ports = 2;
    fields.flags2 = 0x20;
    return Image(StationPart(fields), DeviceEntry(2));
}

TEST_F(StationConfigure, DeviceStationBuildsItsObjects)
{
    Table(2, kPnRoleDevice);
    stack->m_nImplicitReadActivities = 4;
    CPnStationServer* s = AddStation(0);
    StationFields fields;
    fields.reduction = 0;
    fields.limit = 100;
    fields.flags3 = 0x3;
    const Bytes image = RsiDeviceImage(fields);
    ASSERT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);

    EXPECT_EQ(s->m_nCm, 1);
    EXPECT_EQ(s->m_nPortSubmodules, 2);
    // RPC: endpoint mapper, 2 per AR, one CM server, the implicit-read servers.
    EXPECT_EQ(s->m_nRpcActivities, 1 + 2 * 2 + 4 + 1);
    ASSERT_NE(s->m_ppRpcActivities[0], nullptr);
    EXPECT_EQ(s->m_ppRpcActivities[0]->m_byRole, kRpcRoleEndpointMapper);
    EXPECT_EQ(s->m_ppRpcActivities[0]->m_pOwner, nullptr);
    EXPECT_EQ(s->m_ppRpcActivities[1]->m_byRole, kRpcRoleCmServer);
    EXPECT_EQ(s->m_ppRpcActivities[2]->m_byRole, kRpcRoleCmClient);
    EXPECT_EQ(s->m_ppRpcActivities[2]->m_wOwnUdpPort, Swap16(0xEA60));
    EXPECT_EQ(s->m_ppRpcActivities[4]->m_wOwnUdpPort, Swap16(0xEA62));
    for (uint16_t i = 0; i < s->m_nRpcActivities; ++i) EXPECT_EQ(s->m_ppRpcActivities[i]->m_nIndex, i);
    // RSI responders: the ARs, the implicit reads and the endpoint mapper's (handle 0x7FFF first).
    ASSERT_EQ(s->m_nRsiResponders, 2 + 4 + 1);
    EXPECT_EQ(s->m_ppRsiResponders[0]->m_wLocalRef, 0x7FFF);
    EXPECT_EQ(s->m_ppRsiResponders[1]->m_wLocalRef, 0x1000);
    EXPECT_EQ(s->m_nRsiInitiators, 0);
    // Consumer and provider tables sized by the first entry's AR count.
    EXPECT_EQ(s->m_nConsumerIocrs, 2);
    EXPECT_EQ(s->m_wReduction, 32);
    EXPECT_EQ(s->m_dwLimitWord, 0u);
    EXPECT_EQ(s->m_wStationFlags3, 0);
    EXPECT_EQ(s->m_wStationFlags2, 0x20 | 0x200);
    EXPECT_EQ(s->m_byStationRole, 1);
    EXPECT_STREQ(s->m_Texts.szNameOfStation, "station-a");
    EXPECT_STREQ(s->m_szSnmpCommunityRO, "dorvan");
}

TEST_F(StationConfigure, ControllerStationsSizeTheirLists)
{
    Table(4, kPnRoleController);
    AddStation(0);
    CPnStationServer* device = AddStation(1);
    CPnStationServer* supervisor = AddStation(3);

    struct Case {
        uint32_t limit;
        uint32_t stored;
    } limits[] = {{100, 4068}, {70000, 65535}, {5000, 5000}};
    for (const Case& c : limits) {
        StationFields fields;
        fields.devices = 1;
        fields.limit = c.limit;
        const Bytes image = Image(StationPart(fields), DeviceEntry(1));
        ASSERT_EQ(device->Configure(image.data(), uint16_t(image.size()), 3), 0u);
        EXPECT_EQ(device->m_dwLimitWord, c.stored);
    }
    // Without flag word 2 bit 0x20 a device station has no RSI endpoints.
    EXPECT_EQ(device->m_nRsiInitiators, 0);
    EXPECT_EQ(device->m_nRsiResponders, 0);
    EXPECT_EQ(device->m_nRpcActivities, 2 * 1 + 1 + 1);
    // With it, its initiators replace the RPC activities.
    StationFields rsi;
    rsi.devices = 1;
    rsi.flags2 = 0x20;
    Bytes image = Image(StationPart(rsi), DeviceEntry(1));
    ASSERT_EQ(device->Configure(image.data(), uint16_t(image.size()), 3), 0u);
    EXPECT_EQ(device->m_nRsiInitiators, 1 + 1);
    EXPECT_EQ(device->m_ppRsiInitiators[1]->m_wLocalRef, 0x1001);
    EXPECT_EQ(device->m_nRpcActivities, 0);
    // The supervisor always gets 0x20 and keeps its RPC activities.
    StationFields sup;
    sup.devices = 1;
    image = Image(StationPart(sup), DeviceEntry(1));
    ASSERT_EQ(supervisor->Configure(image.data(), uint16_t(image.size()), 3), 0u);
    EXPECT_EQ(supervisor->m_wStationFlags2 & 0x20, 0x20);
    EXPECT_EQ(supervisor->m_nRsiInitiators, 2);
    EXPECT_EQ(supervisor->m_nRpcActivities, 4);
}

// The CM, RPC and RSI lists a configuration builds lie one behind the other in the station's list
// block from a cache line's start on (the per-cycle walks read them together); a new configuration and
// the teardown give the block back, and a list set from outside is deleted on its own.
TEST_F(StationConfigure, ListsShareOneBlockFromALineStart)
{
    Table(2, kPnRoleDevice);
    stack->m_nImplicitReadActivities = 4;
    CPnStationServer* s = AddStation(0);
    const Bytes image = RsiDeviceImage(StationFields{});
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u) << round;
        ASSERT_NE(s->m_pListBlock, nullptr);
        ASSERT_EQ(s->m_nRsiInitiators, 0);
        const auto at = [&](const void* p) { return static_cast<const uint8_t*>(p) - s->m_pListBlock; };
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s->m_ppCm.operator CPnCm* const*()) % 64, 0u);
        EXPECT_EQ(static_cast<const void*>(s->m_ppRpcActivities), static_cast<const void*>(s->m_ppCm + s->m_nCm));
        EXPECT_EQ(static_cast<void*>(s->m_ppRsiResponders),
                  static_cast<void*>(s->m_ppRpcActivities + s->m_nRpcActivities));
        EXPECT_GE(at(s->m_ppCm), 0);
        EXPECT_LE(at(s->m_ppRsiResponders + s->m_nRsiResponders), ptrdiff_t(s->m_cbListBlock));
        EXPECT_EQ(s->m_nCm, 1);
        EXPECT_NE(s->m_ppCm[0], nullptr);
        for (uint16_t i = 0; i < s->m_nRpcActivities; ++i) EXPECT_NE(s->m_ppRpcActivities[i], nullptr) << i;
        for (uint16_t i = 0; i < s->m_nRsiResponders; ++i) EXPECT_NE(s->m_ppRsiResponders[i], nullptr) << i;
    }
    // An initiator list of the station's own (as a host or a test sets one) goes with its own delete.
    s->m_nRsiInitiators = 1;
    s->m_ppRsiInitiators = new CPnRsiEndpoint*[1]{new CPnRsiEndpoint(s, 0x1000)};
    s->Teardown();
    EXPECT_EQ(s->m_pListBlock, nullptr);
    EXPECT_EQ(s->m_cbListBlock, 0u);
    EXPECT_EQ(s->m_ppCm, nullptr);
    EXPECT_EQ(s->m_ppRpcActivities, nullptr);
    EXPECT_EQ(s->m_ppRsiInitiators, nullptr);
    EXPECT_EQ(s->m_ppRsiResponders, nullptr);
    EXPECT_EQ(s->m_nCm + s->m_nRpcActivities + s->m_nRsiInitiators + s->m_nRsiResponders, 0);
}

TEST_F(StationConfigure, FailingAllocationsLeaveNothingBehind)
{
    Table(2, kPnRoleDevice);
    StationFields fields;
    fields.devices = 2;
    fields.ports = 2;
    fields.flags2 = 0x20;
    Bytes entries = DeviceEntry(2, {Submodule(0x8, 1, {{4, 4}}), Submodule(0x4, 1)}, 1);
    Append(entries, DeviceEntry(1));
    const Bytes image = Image(StationPart(fields), entries);
    // Count the allocations of one good run, then fail each of them in turn.
    OsMemStats before, after;
    OsSimGetMemStats(&before);
    {
        CPnStationServer* s = AddStation(0);
        ASSERT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);
        delete s;
        host.stations[0] = nullptr;
    }
    OsSimGetMemStats(&after);
    const uint64_t total = after.totalAllocations - before.totalAllocations;
    ASSERT_GT(total, 10u);
    for (uint64_t nth = 1; nth <= total; ++nth) {
        CPnStationServer* s = AddStation(0);
        OsSimFailAllocation(nth);
        QvResult r = s->Configure(image.data(), uint16_t(image.size()), 1);
        OsSimFailAllocation(0);
        EXPECT_TRUE(r == 0 || r == qv::QV_E_INTERNAL || r == qv::QV_E_NOMEMORY) << std::hex << r;
        // Configured means complete: with its IO CR tables.
        if (r != 0) {
            EXPECT_EQ(s->m_bConfigured, 0u);
        } else {
            EXPECT_EQ(s->m_bConfigured, 1u);
            EXPECT_NE(s->m_ppConsumerIocrs, nullptr);
        }
        delete s;
        host.stations[0] = nullptr;
    }
}

} // namespace

}  // namespace pn_station_config_test
