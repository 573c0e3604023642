// MRP domain table: the copy, the UUIDs made from names, the comparison without UUIDs, the device's
// default record, an allocation failure, and the role set-up with its ring ports.
#include <gtest/gtest.h>
#include "framework/Md5.h"
#include "platform/ResultCodes.h"
#include "sim/MemoryView.h"
#include "tests/net/MrpTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_mrp_domains_test {

namespace {

using MrpDomainTest = mrptest::MrpFixture;

TEST_F(MrpDomainTest, TableIsACopyWithUuidsFromNames)
{
    MrpDomainRecord records[2] = {mrptest::RingDomain(1, "ring-a"), mrptest::RingDomain(2, "")};
    std::memset(records[1].abUuid, 0, 16);
    std::memset(records[1].szName, 'n', sizeof records[1].szName);  // no NUL: bounded by its field
    stack->m_nMrpDomain = 2;
    ASSERT_EQ(stack->SetMrpDomainTable(records, 2), 0u);
    ASSERT_EQ(stack->m_nMrpDomainCount, 2u);
    records[0].wTestInterval = 99;
    MrpDomainRecord* first = stack->GetMrpDomain(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->wTestInterval, 20);
    EXPECT_EQ(first->abUuid[0], 0xA0);  // a UUID given is kept
    uint8_t digest[16];
    Md5Digest(digest, records[1].szName, sizeof records[1].szName);
    EXPECT_EQ(std::memcmp(stack->GetMrpDomain(2)->abUuid, digest, 16), 0);
    EXPECT_EQ(stack->m_pMrpDomain, stack->GetMrpDomain(2));

    // "MRP Domain" as the digest of its name, as a host writes a fresh record.
    MrpDomainRecord named = mrptest::RingDomain(1, "MRP Domain");
    std::memset(named.abUuid, 0, 16);
    stack->SetMrpDomainTable(&named, 1);
    Md5Digest(digest, "MRP Domain", 10);
    EXPECT_EQ(std::memcmp(stack->GetMrpDomain(1)->abUuid, digest, 16), 0);
    EXPECT_EQ(stack->m_pMrpDomain, nullptr);  // domain 2 is gone
}

TEST_F(MrpDomainTest, CompareLeavesTheUuidOut)
{
    MrpDomainRecord records[2] = {mrptest::RingDomain(1, "a"), mrptest::RingDomain(2, "b")};
    std::memset(records[1].abUuid, 0, 16);
    stack->SetMrpDomainTable(records, 2);
    std::memset(records[0].abUuid, 0, 16);
    EXPECT_EQ(stack->CompareMrpDomainTable(records, 2), 0u);
    EXPECT_EQ(stack->CompareMrpDomainTable(records, 1), qv::QV_E_NOTINIT);
    EXPECT_EQ(stack->CompareMrpDomainTable(nullptr, 2), qv::QV_E_NOTINIT);
    records[1].wLinkChangeCount = 5;
    EXPECT_EQ(stack->CompareMrpDomainTable(records, 2), qv::QV_E_NOTINIT);
    records[1].wLinkChangeCount = 4;
    records[1].abUnused[21] = 1;
    EXPECT_EQ(stack->CompareMrpDomainTable(records, 2), qv::QV_E_NOTINIT);
    stack->SetMrpDomainTable(nullptr, 0);
    EXPECT_EQ(stack->CompareMrpDomainTable(nullptr, 0), 0u);
}

TEST_F(MrpDomainTest, DeviceDefaultRecordAndEmptyTables)
{
    host.role = kPnRoleDevice;
    stack->SetMrpDomainTable(nullptr, 0);
    EXPECT_EQ(stack->GetMrpDomain(0), nullptr);
    MrpDomainRecord* d = stack->GetMrpDomain(1);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->szName, "MRP Domain");
    for (uint8_t b : d->abUuid) EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(d->wLinkDownInterval, 20);
    EXPECT_EQ(d->wLinkUpInterval, 20);
    EXPECT_EQ(d->wLinkChangeCount, 4);
    EXPECT_EQ(d->wTestInterval, 0);
    EXPECT_EQ(stack->m_nMrpDomainCount, 1u);
    EXPECT_EQ(stack->GetMrpDomain(2), nullptr);
    EXPECT_EQ(stack->GetMrpDomain(1), d);

    // The controller makes no default record.
    host.role = kPnRoleController;
    stack->SetMrpDomainTable(nullptr, 0);
    EXPECT_EQ(stack->GetMrpDomain(1), nullptr);
}

TEST_F(MrpDomainTest, AllocationFailureLeavesTheTableEmpty)
{
    host.role = kPnRoleController;
    const MrpDomainRecord record = mrptest::RingDomain();
    {
        sim::CFailNthAllocation fail(1);
        EXPECT_EQ(stack->SetMrpDomainTable(&record, 1), 0u);
    }
    EXPECT_EQ(stack->m_nMrpDomainCount, 0u);
    EXPECT_EQ(stack->GetMrpDomain(1), nullptr);
    EXPECT_EQ(stack->m_pMrpDomain, nullptr);
    EXPECT_NE(Port(0).SendMrpFrame(1, 20), 0u);
}

TEST_F(MrpDomainTest, RoleSetUpTakesRingPortsAndApplies)
{
    const uint8_t ports12[6] = {1, 0, 1, 0, 6, 0};
    stack->SetMrpRole(ports12, 0);
    EXPECT_EQ(stack->m_anMrpRingPort[0], 1);
    EXPECT_EQ(stack->m_anMrpRingPort[1], 2);
    EXPECT_EQ(stack->m_nMrpState, 1);
    const uint8_t onePort[6] = {1, 0, 1, 0, 1, 0};
    stack->SetMrpRole(onePort, 0);
    EXPECT_EQ(stack->m_anMrpRingPort[0], 0);
    EXPECT_EQ(stack->m_anMrpRingPort[1], 2);  // kept
    const uint8_t none[6] = {};
    stack->SetMrpRole(none, 1);
    EXPECT_EQ(stack->m_nMrpState, 0);

    // Applied as a manager: the test address joins port 0's filter; as a client parameter 0x03010069 = 0.
    adapters[0]->SetParameter(qv::ETHPARAM_PARAM_69, 1, "\x01", 0);
    stack->SetMrpRole(mrptest::kRolePart, 1);
    EXPECT_TRUE(adapters[0]->IsMulticastAccepted({0x01, 0x15, 0x4E, 0x00, 0x00, 0x01}));
    EXPECT_EQ(adapters[0]->Parameter69(), 1);
    const uint8_t client[6] = {1, 0, 1, 0, 3, 0};
    stack->SetMrpRole(client, 1);
    EXPECT_EQ(adapters[0]->Parameter69(), 0);
    EXPECT_EQ(stack->m_nMrpState, 1);
}

}  // namespace

}  // namespace pn_mrp_domains_test
