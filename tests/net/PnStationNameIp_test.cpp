// NameOfStation and IP suite rules, what a change does to the registry and to running ARs, and the
// reset to factory.
#include <gtest/gtest.h>
#include <string>
#include "tests/net/DcpTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_name_ip_test {

namespace {

using namespace dcptest;
using stationtest::StationFields;

TEST(NameOfStationRules, Table)
{
    const std::string label63(63, 'a');
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"plc.example-1", true},
        {"port-1000", true},
        {"x.port-1000.y", true},
        {"portx-1", true},
        {"1.2.3", true},
        {"1.2.3.1000", true},
        {"device-" + label63.substr(7), true},
        {label63 + "." + label63, true},
        {"-plc", false},
        {"plc-", false},
        {"a.-b", false},
        {"port-001", false},
        {"port-12ab", false},
        {"x.port-999", false},
        {"1.2.3.4", false},
        {"1.2.3.4x", false},
        {"999.0.0.0.plc", false},
        {label63 + "a", false},
        {"Plc", false},
        {"plc_1", false},
        {"a..b", false},
        {".a", false},
        {"a.", false},
        {"", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPnStation::IsValidNameOfStation(c.name.data(), uint32_t(c.name.size())), c.valid ? 1u : 0u)
            << c.name;
}

class NameIp : public DcpFixture {
protected:
    // Value text of a registry write (behind the type word) and its key.
    static std::string Value(const std::pair<uint32_t, Bytes>& w)
    {
        const Bytes& d = w.second;
        const size_t body = 12;
        size_t zeros = 0;
        size_t i = body;
        for (; i < d.size() && zeros < 2; ++i)
            if (d[i] == 0) ++zeros;
        return std::string(d.begin() + i + 4, d.end());
    }
    std::vector<uint16_t> Keys() const
    {
        std::vector<uint16_t> k;
        for (const auto& w : registry) k.push_back(uint16_t(w.first >> 16));
        return k;
    }
};

TEST_F(NameIp, IpSuiteRules)
{
    CPnStation* s = Device();
    struct Case {
        uint8_t suite[12];
        bool ok;
    } cases[] = {
        {{10, 0, 0, 5, 255, 255, 255, 0, 10, 0, 0, 1}, true},
        {{10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{10, 0, 0, 5, 255, 255, 255, 255, 0, 0, 0, 0}, true},
        {{10, 0, 0, 5, 255, 255, 0, 255, 0, 0, 0, 0}, false},
        {{10, 0, 0, 5, 0, 255, 255, 0, 0, 0, 0, 0}, false},
        {{192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 2, 1}, false},
        {{192, 168, 1, 10, 255, 255, 254, 0, 192, 168, 0, 1}, true},
        // Addresses no host can have; the all-zero suite still means "no address".
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0}, false},
        {{0, 1, 2, 3, 255, 0, 0, 0, 0, 0, 0, 0}, false},
        {{127, 0, 0, 1, 255, 0, 0, 0, 0, 0, 0, 0}, false},
        {{127, 0, 0, 1, 255, 0, 0, 0, 127, 0, 0, 1}, false},
        {{224, 0, 0, 5, 255, 255, 255, 0, 0, 0, 0, 0}, false},
        {{239, 255, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{255, 136, 0, 2, 255, 255, 0, 0, 0, 0, 0, 0}, false},
        {{240, 0, 0, 1, 255, 0, 0, 0, 0, 0, 0, 0}, false},
        {{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0}, false},
        {{223, 255, 255, 254, 255, 255, 255, 0, 0, 0, 0, 0}, true},
        {{1, 0, 0, 1, 255, 0, 0, 0, 0, 0, 0, 0}, true},
        // Network and broadcast address of the subnet, up to /30; /31 and /32 have neither.
        {{192, 168, 1, 0, 255, 255, 255, 0, 0, 0, 0, 0}, false},
        {{192, 168, 1, 255, 255, 255, 255, 0, 0, 0, 0, 0}, false},
        {{10, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0}, false},
        {{10, 0, 0, 4, 255, 255, 255, 252, 0, 0, 0, 0}, false},
        {{10, 0, 0, 7, 255, 255, 255, 252, 0, 0, 0, 0}, false},
        {{10, 0, 0, 6, 255, 255, 255, 252, 10, 0, 0, 5}, true},
        {{10, 0, 0, 4, 255, 255, 255, 254, 0, 0, 0, 0}, true},
        {{10, 0, 0, 5, 255, 255, 255, 254, 0, 0, 0, 0}, true},
        {{10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        // A gateway equal to the own address says "no router".
        {{192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 10}, true},
    };
    for (const Case& c : cases) {
        const Bytes before(s->m_IpSuite, s->m_IpSuite + 16);
        const std::string what = std::to_string(c.suite[0]) + "." + std::to_string(c.suite[1]) + "." +
                                 std::to_string(c.suite[2]) + "." + std::to_string(c.suite[3]) + "/" +
                                 std::to_string(c.suite[4]) + "." + std::to_string(c.suite[7]);
        EXPECT_EQ(s->SetIpSuite(c.suite, 0, 0), c.ok ? 1u : 0u) << what;
        if (c.ok)
            EXPECT_EQ(Bytes(s->m_IpSuite + 4, s->m_IpSuite + 16), Bytes(c.suite, c.suite + 12));
        else
            EXPECT_EQ(Bytes(s->m_IpSuite, s->m_IpSuite + 16), before);
    }
    EXPECT_EQ(s->SetIpSuite(nullptr, 1, 0), 0u);
}

// A store that fails while the change waits for it refuses the change; each failure is counted.
TEST_F(NameIp, FailedStoresRefuseTheChangeAndAreCounted)
{
    CPnStation* s = Device();
    const Bytes before(s->m_IpSuite, s->m_IpSuite + 16);
    const std::string name = s->m_Texts.szNameOfStation;
    failStoresOf = s;
    const uint8_t suite[12] = {192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
    EXPECT_EQ(s->SetIpSuite(suite, 1, 0), 0u);
    EXPECT_EQ(Bytes(s->m_IpSuite, s->m_IpSuite + 16), before);
    EXPECT_EQ(s->FailedStores(), 3u);
    EXPECT_EQ(s->SetNameOfStation("new-name", 8, 1, 0x1F) & 0xFF, 3u);
    EXPECT_EQ(std::string(s->m_Texts.szNameOfStation), name);
    EXPECT_EQ(s->FailedStores(), 4u);
    failStoresOf = nullptr;
    // A failure that comes after the change was answered is still counted.
    s->CPnStation::ZemWriteCon(HuxAddr{}, uint32_t(kRegKeySysName) << 16, qv::ZEMERR_INTERNAL);
    EXPECT_EQ(s->FailedStores(), 5u);
    ASSERT_EQ(s->SetIpSuite(suite, 1, 0), 1u);
    EXPECT_EQ(s->FailedStores(), 5u);
}

TEST_F(NameIp, TemporaryIpSuiteClearsThePersistedOne)
{
    CPnStation* s = Device();
    const uint8_t suite[12] = {192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1};
    ASSERT_EQ(s->SetIpSuite(suite, 1, 0), 1u);
    ASSERT_EQ(Keys(), (std::vector<uint16_t>{0x1231, 0x1232, 0x1233}));
    EXPECT_EQ(Value(registry[0]), "0xc0a8000a");
    EXPECT_EQ(Value(registry[1]), "0xffffff00");
    registry.clear();
    const uint8_t temporary[12] = {10, 0, 0, 7, 255, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(s->SetIpSuite(temporary, 0, 0), 1u);
    ASSERT_EQ(Keys(), (std::vector<uint16_t>{0x1231, 0x1232, 0x1233}));
    for (const auto& w : registry) EXPECT_EQ(Value(w), "0x00000000");
    // A temporary suite over no suite writes nothing.
    std::memset(s->m_IpSuite, 0, 16);
    registry.clear();
    ASSERT_EQ(s->SetIpSuite(temporary, 0, 0), 1u);
    EXPECT_TRUE(registry.empty());
}

TEST_F(NameIp, NameChangeEndsRunningArsOnceAndIsPersisted)
{
    CPnStation* s = Device({}, 1, kPnRoleDevice, 1, 2);
    ArEntry* ars = s->m_ppCm[0]->m_pArs;
    ars[0].m_nARStatus = 1;
    ars[0].m_ARUUID[0] = 1;
    EXPECT_EQ(s->SetNameOfStation("line-2", 6, 1, 0x1F), 0u);
    EXPECT_EQ(std::string(s->m_Texts.szNameOfStation), "line-2");
    EXPECT_EQ(ars[0].m_nARStatus, 0);
    ASSERT_EQ(Keys(), (std::vector<uint16_t>{0x1234}));
    EXPECT_EQ(registry[0].second.back(), 0);
    // The same name again: persisted again, no AR ends.
    ars[1].m_nARStatus = 1;
    registry.clear();
    EXPECT_EQ(s->SetNameOfStation("line-2", 6, 0, 0x1F), 0u);
    EXPECT_EQ(ars[1].m_nARStatus, 1);
    EXPECT_EQ(Keys(), (std::vector<uint16_t>{0x1234}));
    // Refusals leave the name as it is.
    EXPECT_EQ(s->SetNameOfStation("Bad", 3, 0, 0x1F), 3u);
    EXPECT_EQ(s->SetNameOfStation(std::string(241, 'a').c_str(), 241, 0, 0x1F), 3u);
    s->m_wStationFlags |= kStationFlagNameFixed;
    EXPECT_EQ(s->SetNameOfStation("line-3", 6, 0, 0x1F), 5u);
    EXPECT_EQ(std::string(s->m_Texts.szNameOfStation), "line-2");
}

// The management address of an LLDP frame (TLV 8), empty when it has none.
Bytes LldpManagementAddress(const Bytes& f)
{
    for (size_t at = 14; at + 2 <= f.size();) {
        const uint8_t type = f[at] >> 1;
        const size_t length = size_t(f[at] & 1) << 8 | f[at + 1];
        if (type == 0 || at + 2 + length > f.size()) break;
        if (type == 8 && length >= 6) return Bytes(f.begin() + long(at) + 4, f.begin() + long(at) + 8);
        at += 2 + length;
    }
    return {};
}

// A new address reaches the LLDP frames of every port the station owns at once: the next frame, sent
// without waiting for the 5-s period, announces it and differs from the last in nothing else. The same
// address again sends nothing more.
TEST_F(NameIp, NewAddressIsAnnouncedByTheNextLldpFrame)
{
    CPnStation* s = Device({}, 2);
    stack->m_dwModeFlags |= kPnModeStartUpCompleted;
    for (CPnPort* p : host.ports) {
        p->m_pStation = s;
        p->m_bLinkState = kPnLinkUp;
        p->m_nLldpState = kPnLldpSetUp;
        for (int i = 0; i < 3; ++i) p->RunLldp();
    }
    const Bytes old(s->m_IpSuite + 4, s->m_IpSuite + 8);
    for (uint32_t p = 0; p < 2; ++p) {
        ASSERT_EQ(Sent(p).size(), 1u);
        ASSERT_EQ(LldpManagementAddress(Sent(p)[0]), old);
    }
    const uint8_t suite[12] = {192, 168, 0, 11, 255, 255, 255, 0, 0, 0, 0, 0};
    ASSERT_EQ(s->SetIpSuite(suite, 1, 0), 1u);
    for (uint32_t p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        host.ports[p]->RunLldp();
        host.ports[p]->RunLldp();
        ASSERT_EQ(Sent(p).size(), 2u);
        EXPECT_EQ(LldpManagementAddress(Sent(p)[1]), (Bytes{192, 168, 0, 11}));
        Bytes before = Sent(p)[0];
        const size_t at = size_t(host.ports[p]->m_nLldpMgmtAddressAt);
        std::copy(suite, suite + 4, before.begin() + long(at));
        EXPECT_EQ(Sent(p)[1], before);
    }
    ASSERT_EQ(s->SetIpSuite(suite, 1, 0), 1u);
    host.ports[0]->RunLldp();
    EXPECT_EQ(Sent(0).size(), 2u);

    // In name-of-device mode the chassis id is the identity record: a new hardware revision (code 98)
    // is in the next frame.
    stack->m_dwMultipleInterfaceMode = 1;
    uint8_t revision[2];
    StoreLe16(revision, 12345);
    ASSERT_EQ(stack->AccessParameter(98, revision, 2, 0), 0u);
    for (int i = 0; i < 3; ++i) host.ports[0]->RunLldp();
    ASSERT_EQ(Sent(0).size(), 3u);
    const Bytes& f = Sent(0)[2];
    const std::string frame(f.begin(), f.end());
    EXPECT_NE(frame.find("12345"), std::string::npos);
    for (CPnPort* p : host.ports) p->FreeBuffers();
}

TEST_F(NameIp, NameLockFollowsTheConfiguredName)
{
    StationFields f;
    f.flags = kStationFlagHostName;
    CPnStation* s = Device(f);
    ASSERT_EQ(s->m_dwNameLockB, 1u);
    EXPECT_EQ(s->SetNameOfStation("other", 5, 0, 0x1F), 0u);
    EXPECT_EQ(s->m_dwNameLockA, 0u);
    EXPECT_EQ(s->SetNameOfStation("station-a", 9, 0, 0x1F), 0u);
    EXPECT_EQ(s->m_dwNameLockA, 1u);
}

TEST_F(NameIp, ResetToFactory)
{
    CPnStation* s = Device();
    PnCopyText(s->m_Texts.szImFunction, sizeof s->m_Texts.szImFunction, "pump");
    PnCopyText(s->m_Texts.szSysName, sizeof s->m_Texts.szSysName, "sys");
    PnCopyText(s->m_szSnmpCommunityRO, sizeof s->m_szSnmpCommunityRO, "changed");
    // Mode 2: name, IP suite and communities stay; I&M and SNMP texts go.
    EXPECT_EQ(s->ResetToFactory(2), 1u);
    EXPECT_EQ(std::string(s->m_Texts.szNameOfStation), "station-a");
    EXPECT_NE(s->GetIpAddress(), 0u);
    EXPECT_EQ(std::string(s->m_szSnmpCommunityRO), "changed");
    EXPECT_EQ(std::string(s->m_Texts.szImFunction), std::string(32, ' '));
    EXPECT_EQ(std::string(s->m_Texts.szSysName), "");
    EXPECT_EQ(Keys(), (std::vector<uint16_t>{0x1235, 0x1242}));
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModeRebuildLldp);
    // Mode 0: name and IP suite are cleared and persisted so, the communities come back.
    registry.clear();
    EXPECT_EQ(s->ResetToFactory(0), 1u);
    EXPECT_EQ(std::string(s->m_Texts.szNameOfStation), "");
    EXPECT_EQ(s->GetIpAddress(), 0u);
    EXPECT_STRNE(s->m_szSnmpCommunityRO, "changed");
    const auto keys = Keys();
    for (uint16_t k : {0x1234, 0x1231, 0x1232, 0x1233, 0x1252})
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << std::hex << k;
    EXPECT_TRUE(s->m_wStateFlags & kStationStateMauTypes);
}

}  // namespace

}  // namespace pn_station_name_ip_test
