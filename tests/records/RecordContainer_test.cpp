// The controller's CombinedObjectContainer (0x80B0): with ARProperties bit 29 its PDev start-up records
// of the interface go to the device in one write of the interface submodule, each in a block 0x0401.
// Golden bytes; the write request as tshark decodes it (through pcap-lint); and the same bytes taken
// by the module's own device, record by record.
#include "tests/records/PdevTestFixture.h"
#include "cm/PnRecordRequestState.h"

// Its own namespace: the folder's sources may be compiled together.
namespace record_container_test {

namespace {

using namespace pdevtest;

constexpr uint32_t kContainerProperties = 0x60000011;  // StartupMode advanced and CombinedObjectContainer
const char* kDomainUuid = "a1a2a3a4b1b2c1c2d1d2e1e2e3e4e5e6";

// A DCE/RPC (UDP, little-endian) request of the PNIO device interface writing one record (opnum 3).
Bytes WriteRequestFrame(uint16_t index, uint16_t slot, uint16_t subslot, const Bytes& record)
{
    Bytes f = ReadResponseFrame(index, slot, subslot, record);
    // Ethernet 14, IPv4 20, UDP 8: the DCE/RPC header follows at 42, its body at 122.
    const size_t dce = 42, body = dce + 80, blocks = body + 20;
    f[dce + 1] = 0;     // request
    f[dce + 2] = 0x20;  // idempotent
    StoreLe16(&f[dce + 68], 3);
    StoreLe32(&f[body], 4096);  // ArgsMaximum in place of the status
    StoreBe16(&f[blocks], 0x0008);
    for (size_t i = 0; i < 6; ++i) std::swap(f[i], f[6 + i]);
    for (size_t i = 0; i < 4; ++i) std::swap(f[14 + 12 + i], f[14 + 16 + i]);
    std::swap(f[14 + 20], f[14 + 22]);
    std::swap(f[14 + 21], f[14 + 23]);
    return f;
}

class RecordContainer : public PdevFixture {
protected:
    void Domain()
    {
        std::memcpy(stack->domains[0] + kMrpDomainUuid, Hex(kDomainUuid).data(), 16);
        std::memcpy(stack->domains[0] + kMrpDomainName, "ring-a", 6);
    }
};

TEST_F(RecordContainer, PdevRecordsGoInOneWriteTheDeviceTakes)
{
    // A device station of the controller with an MRP manager on its interface: the walk's PDev records
    // are PDInterfaceMrpDataCheck (0x8051) and PDInterfaceMrpDataAdjust (0x8052).
    Build(2, kPnRoleController, {{0, 2, 0x8000, 0x8001, 0x8002}});
    Domain();
    ASSERT_NE(ar->m_pRecordRequest, nullptr);
    uint16_t index = 0;
    ASSERT_EQ(cm->GetNextPlugRecordIndex(ar, nullptr, &index), 0u);
    ASSERT_EQ(index, 0x8051);
    EXPECT_FALSE(cm->PacksInContainer(ar, index)) << "not without ARProperties bit 29";
    ar->m_dwARProperties = kContainerProperties;
    EXPECT_TRUE(cm->PacksInContainer(ar, index));
    EXPECT_FALSE(cm->PacksInContainer(ar, 0x8030)) << "the IR data goes on its own";
    EXPECT_FALSE(cm->PacksInContainer(ar, 0x1000)) << "so do the submodules' own records";

    Bytes out(1024, 0xAA);
    PnRecordTarget t = {};
    const int32_t cb = cm->ProduceRecordContainer(ar, nullptr, index, out.data(), uint32_t(out.size()), &t);
    ASSERT_GT(cb, 0);
    out.resize(size_t(cb));
    const std::string want =
        // 0x0401 v1.0, padding, API 0, slot 0, subslot 0x8000, padding, index 0x8051, then the record.
        std::string("0401 002c 0100 0000 00000000 0000 8000 0000 8051") + "0213 0018 0100 0000" + kDomainUuid +
        "00000003" + "0401 0048 0100 0000 00000000 0000 8000 0000 8052" + "0211 0034 0100 0000" + kDomainUuid +
        "0002 0000 06 72696e672d61 00" + "0216 0010 0100 0000 0000 0000 0000 0000 0000 0000";
    EXPECT_EQ(ToHex(out), ToHex(Hex(want)));
    EXPECT_EQ(t.dwApi, 0u);
    EXPECT_EQ(t.wSlot, 0);
    EXPECT_EQ(t.wSubslot, 0x8000);
    EXPECT_EQ(t.wIndex, 0x80B0);
    EXPECT_EQ(t.cbLength, out.size());
    // Nothing is left of the walk: the next step says so (and does not start it over).
    EXPECT_EQ(PnRecordState(ar->m_pRecordRequest)->wResumeIndex, kResumeWalkEnded);
    EXPECT_EQ(cm->GetNextPlugRecordIndex(ar, nullptr, &index), 1u);
    EXPECT_EQ(cm->GetNextPlugRecordIndex(ar, nullptr, &index), 0u);
    EXPECT_EQ(index, 0x8051) << "the walk of the next start-up";

    if (HaveTshark()) {
        // tshark dissects the first COContainerContent of a container write only (and takes what follows
        // for a long frame): each block goes in a write of its own.
        std::vector<Bytes> frames;
        for (size_t at = 0; at + 4 <= out.size();) {
            const size_t cbBlock = LoadBe16(&out[at + 2]) + 4u;
            ASSERT_LE(at + cbBlock, out.size());
            frames.push_back(WriteRequestFrame(0x80B0, 0, 0x8000, Bytes(out.begin() + at, out.begin() + at + cbBlock)));
            at += cbBlock;
        }
        ASSERT_EQ(frames.size(), 2u);
        const std::string text = DecodeWithTshark("container", frames);
        EXPECT_EQ(BlockTypes(text), (Types{"0x0008", "0x0401", "0x0213", "0x0008", "0x0401", "0x0211", "0x0216"}))
            << text;
        for (const char* want : {"Index: PDInterfaceMrpDataCheck for one subslot (0x8051)",
                                 "Index: PDInterfaceMrpDataAdjust for one subslot (0x8052)", "ring-a", "a1a2a3a4-b1b2-c1c2-d1d2-e1e2e3e4e5e6"})
            EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }

    // The module's device takes the same bytes: each record goes where its block says.
    TearDown();
    SetUp();
    Build(2, kPnRoleDevice);
    ar->m_dwARProperties = kContainerProperties;
    for (uint16_t i = 0; i < cm->m_nSubmoduleCount; ++i) cm->m_pSubmodules[i].m_pOwnerAr = ar;
    Bytes request = Header(0x80B0, 0, 0x8000, 0x0008);
    StoreBe32(&request[36], uint32_t(out.size()));
    request.insert(request.end(), out.begin(), out.end());
    EXPECT_EQ(cm->WriteRecord(request.data(), nullptr, uint32_t(out.size()), 0, nullptr, 0), 0u);
    EXPECT_EQ(ToHex(stack->domains[0] + kMrpDomainUuid, 16), kDomainUuid);
    EXPECT_STREQ(reinterpret_cast<const char*>(stack->domains[0] + kMrpDomainName), "ring-a");
    EXPECT_EQ(stack->m_nMrpRole, 2);
    EXPECT_EQ(stack->m_dwMrpCheck, 3u);
    EXPECT_EQ(stack->m_wPdevContent & kPdevCheckMrp, kPdevCheckMrp);
    EXPECT_EQ(stack->m_wPdevOptions & kPdevRecvMrpAdjust, kPdevRecvMrpAdjust);
}

}  // namespace

}  // namespace record_container_test
