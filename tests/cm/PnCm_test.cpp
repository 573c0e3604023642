// CM objects built from device entries in both roles: ARs, IOCR FrameIDs, alarm CRs, expected and real
// submodules, the lookups, the object UUID, the stand-in record services and allocation failures.
#include "cm/PnCm.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "component/PnStationPortSubmodule.h"
#include "net/PnPort.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_cm_test {

namespace {

using pntest::CTestStackHost;

// The defaults describe a plain submodule with no variable part, so a test sets just the fields it
// is about. Expected values elsewhere come from these defaults: the controller test sees an
// expected input length of 4 from sendLength and an expected output length of 2 from
// receiveLength.
struct Submodule {
    uint32_t api = 0;
    uint32_t moduleIdent = 0x10;
    uint32_t submoduleIdent = 0x20;
    uint32_t sendLength = 4;
    uint32_t receiveLength = 2;
    uint16_t slot = 1;
    uint16_t subslot = 1;
    uint16_t properties = 0;
    // Selects the variable part that Build appends: 0x2 gives the interface blocks, 0x4 the port
    // block, and 0x8 or 0x10 the records plus an extra block. The presence bits then say which
    // optional blocks are really there.
    uint16_t kind = 0;
    uint8_t presence = 0;
    // In the device role, 0 lets a port submodule take the adapter ports in order, while a nonzero
    // value names one port counted from 1, so 2 means host.ports[1].
    uint32_t portValue = 0;
    std::vector<std::vector<uint8_t>> records;  // each: 8-byte header + data
};

// A device entry in the layout the station configuration carries.
class CmConfigBuilder {
public:
    uint16_t instance = 1, serverPort = 0xEE48, clientPort = 0xEA60, slotCount = 4;
    std::vector<std::vector<uint8_t>> arUuids;
    std::vector<Submodule> submodules;
    std::vector<std::vector<uint16_t>> portEntries;
    uint8_t recordRoute[8] = {};

    // Lays out a 52-byte header, the 16-byte AR UUIDs, the 76-byte submodule entries with their
    // variable parts directly behind them, and last the 32-byte port entries. Nothing is padded,
    // so an entry's position depends on the size of everything before it. Bytes not stored
    // explicitly stay zero.
    std::vector<uint8_t> Build() const
    {
        std::vector<uint8_t> b(52, 0);
        StoreLe16(&b[0], instance);
        StoreLe16(&b[2], serverPort);
        StoreLe16(&b[4], clientPort);
        // The counts are taken from the vectors, so a built entry agrees with its own header. A
        // test that wants counts running past the data has to shorten the result afterwards.
        StoreLe16(&b[6], uint16_t(submodules.size()));
        StoreLe16(&b[10], uint16_t(arUuids.size()));
        StoreLe16(&b[12], slotCount);
        StoreLe16(&b[14], uint16_t(portEntries.size()));
        std::memcpy(&b[16], recordRoute, 8);
        for (const auto& u : arUuids) b.insert(b.end(), u.begin(), u.end());
        for (const Submodule& s : submodules) {
            std::vector<uint8_t> e(76, 0);
            StoreLe32(&e[0], s.api);
            StoreLe32(&e[4], s.moduleIdent);
            StoreLe32(&e[8], s.submoduleIdent);
            StoreLe32(&e[12], s.sendLength);
            StoreLe32(&e[16], s.receiveLength);
            StoreLe16(&e[26], s.slot);
            StoreLe16(&e[28], s.properties);
            StoreLe16(&e[30], s.subslot);
            // The record count is written for every kind, but record bytes follow only for kinds
            // 0x8 and 0x10. Giving records to another kind would announce data that is not in the
            // entry.
            StoreLe16(&e[32], uint16_t(s.records.size()));
            StoreLe16(&e[34], s.kind);
            e[38] = s.presence;
            StoreLe32(&e[40], s.portValue);
            b.insert(b.end(), e.begin(), e.end());
            auto pad = [&](size_t n, uint8_t fill) { b.insert(b.end(), n, fill); };
            // The kinds are tested in this order and exclude one another, so an entry with several
            // kind bits gets the variable part of the first match. Each block has its own fill
            // byte, 0xA1 to 0xA4, which lets a test tell from a copied byte which block it came
            // from.
            if (s.kind & 0x2) {
                if (s.presence & 1) pad(32, 0xA1);
                if (s.presence & 2) pad(52, 0xA2);
            } else if (s.kind & 0x4) {
                if (s.presence & 1) pad(28, 0xA3);
            } else if (s.kind & 0x18) {
                for (const auto& r : s.records) b.insert(b.end(), r.begin(), r.end());
                if (s.presence & 1) pad(28, 0xA4);
            }
        }
        for (const auto& p : portEntries) {
            std::vector<uint8_t> e(32, 0);
            // At most five words are stored, at offsets 0 to 8. A shorter list leaves the missing
            // words zero, and further values are ignored.
            for (size_t k = 0; k < p.size() && k < 5; ++k) StoreLe16(&e[2 * k], p[k]);
            b.insert(b.end(), e.begin(), e.end());
        }
        return b;
    }
};

// Counts up from the seed, so Uuid(0x10) is 0x10 to 0x1F. Two different seeds differ in every
// byte, and no seed gives a nil UUID.
std::vector<uint8_t> Uuid(uint8_t seed)
{
    std::vector<uint8_t> u(16);
    for (int i = 0; i < 16; ++i) u[i] = uint8_t(seed + i);
    return u;
}

// Builds a startup record with two data parts, whose lengths stand little-endian at offsets 2 and
// 6 of the header. Record(3, 2, 0x5A) is 13 bytes long: 8 of header and 5 of fill.
std::vector<uint8_t> Record(uint16_t lengthA, uint16_t lengthB, uint8_t fill)
{
    std::vector<uint8_t> r(8 + lengthA + lengthB, fill);
    std::memset(r.data(), 0, 8);
    StoreLe16(&r[2], lengthA);
    StoreLe16(&r[6], lengthB);
    return r;
}

class CmTest : public pntest::CStackFixture<CTestStackHost, CPnStack> {
protected:
    // The base part runs first because the stations take the stack pointer from it. Three stations
    // are needed since the controller role treats the last one differently, and the device and
    // vendor IDs set here reappear in the object UUID test.
    void SetUp() override
    {
        CStackFixture::SetUp();
        for (uint16_t i = 0; i < 3; ++i) {
            auto* s = new CPnStation();
            s->m_nStationIndex = i;
            s->m_pStack = stack.get();
            s->m_wDeviceId = 0x0A0B;
            s->m_wVendorId = 0x0C0D;
            host.stations.push_back(s);
        }
        host.stationCount = 3;
    }
    // The stations hold a raw pointer to the stack, so they and the ports are deleted while it
    // still exists.
    void Release() override
    {
        DeleteStations();
        DeletePorts();
        stack.reset();
    }
    // The result is null if the object itself cannot be allocated. Many callers pass a temporary
    // entry, so its bytes are gone by the time they look at the object, which therefore must have
    // copied what it keeps. The frameId pointer may be null.
    std::unique_ptr<CPnCm> Make(const std::vector<uint8_t>& entry, uint16_t station, uint16_t* frameId)
    {
        return std::unique_ptr<CPnCm>(new (std::nothrow) CPnCm(stack.get(), host.stations[station], entry.data(),
                                                               uint32_t(entry.size()), frameId));
    }
};

// One counter is passed through two objects of two ARs each. The four output CRs take 0x8000 to
// 0x8003 and the counter is left at 0x8004, so objects built one after another get no FrameID
// twice. FrameIDs are stored byte-swapped, hence Swap16 in the comparisons.
TEST_F(CmTest, DeviceRoleTakesOutputFrameIdsInTurn)
{
    CmConfigBuilder b;
    b.arUuids = {Uuid(0x10), Uuid(0x40)};
    b.submodules = {Submodule{}};
    std::vector<uint8_t> entry = b.Build();
    uint16_t frameId = 0x8000;
    auto first = Make(entry, 0, &frameId);
    auto second = Make(entry, 0, &frameId);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->m_nArCount, 2);
    EXPECT_EQ(frameId, 0x8004);
    EXPECT_EQ(first->m_pArs[0].m_pOutputCrs->m_wFrameId, Swap16(0x8000));
    EXPECT_EQ(first->m_pArs[1].m_pOutputCrs->m_wFrameId, Swap16(0x8001));
    EXPECT_EQ(second->m_pArs[0].m_pOutputCrs->m_wFrameId, Swap16(0x8002));
    // In the device role the input CR gets no FrameID from the counter, and neither the
    // data-object array nor the record request is allocated. The controller tests check the
    // opposite.
    EXPECT_EQ(first->m_pArs[0].m_pInputCrs->m_wFrameId, 0);
    EXPECT_EQ(first->m_pArs[0].m_pInputCrs->m_ppDataObjects, nullptr);
    EXPECT_EQ(first->m_pArs[0].m_pRecordRequest, nullptr);
    EXPECT_EQ(stack->m_nCmCount, 2);

    const ArEntry& ar = first->m_pArs[1];
    EXPECT_EQ(ar.m_nIndex, 1);
    EXPECT_EQ(ar.m_pCm, first.get());
    EXPECT_EQ(ar.m_pInputCrs->m_pAr, &ar);
    EXPECT_EQ(ar.m_pInputCrs->m_nState, kIocrStateConfigured);
    EXPECT_EQ(std::memcmp(ar.m_ARUUID, Uuid(0x40).data(), 16), 0);
    ASSERT_TRUE(ar.m_pAlarmCrLow && ar.m_pAlarmCrHigh);
    // The local alarm reference is the AR index plus one, stored byte-swapped: AR 1 has reference
    // 2. The low and high alarm CRs of one AR share it.
    EXPECT_EQ(ar.m_pAlarmCrLow->m_wLocalAlarmRef, Swap16(2));
    EXPECT_EQ(ar.m_pAlarmCrHigh->m_wLocalAlarmRef, Swap16(2));
    EXPECT_EQ(ar.m_pAlarmCrLow->m_wNextRecvSeq, 0xFFFF);
    EXPECT_EQ(ar.m_pAlarmCrLow->m_wLastRecvSeq, 0xFFFE);
    EXPECT_EQ(ar.m_pAlarmCrLow->m_wNextSendSeq, 0xFFFF);
    EXPECT_EQ(ar.m_pAlarmCrLow->m_wLastAckSeq, 0xFFFE);
    EXPECT_EQ(ar.m_pAlarmCrLow->m_nSendState, 0);
    // The free queues start full and the pending queue empty. Work moves an entry from free to
    // pending, as the teardown test does by hand.
    EXPECT_EQ(ar.m_pEventFree->Count(), 50);
    EXPECT_EQ(ar.m_pEventPending->Count(), 0);
    EXPECT_EQ(ar.m_pNotifyFree->Count(), 64);

    EXPECT_EQ(first->FindArByUuid(Uuid(0x40).data()), &first->m_pArs[1]);
    EXPECT_EQ(first->FindArByUuid(Uuid(0x99).data()), nullptr);
    // The lookup compares both references in their stored, byte-swapped form. The local reference
    // 2 alone is not enough: with remote reference 8 instead of 7 nothing is found.
    first->m_pArs[1].m_pAlarmCrLow->m_wRemoteAlarmRef = Swap16(7);
    EXPECT_EQ(first->FindArByAlarmRef(Swap16(2), Swap16(7)), &first->m_pArs[1]);
    EXPECT_EQ(first->FindArByAlarmRef(Swap16(2), Swap16(8)), nullptr);

    IocrEntry* crs[4] = {};
    // A device consumes the output CRs and provides the input CRs. The return value is the number
    // of pointers written, and it stops at the given capacity: with room for one, the second AR's
    // CR is left out.
    EXPECT_EQ(first->GetConsumerIocrs(crs, 4), 2u);
    EXPECT_EQ(crs[1], first->m_pArs[1].m_pOutputCrs);
    EXPECT_EQ(first->GetProviderIocrs(crs, 1), 1u);
    EXPECT_EQ(crs[0], first->m_pArs[0].m_pInputCrs);
}

// AR 0 is given an all-zero UUID, so a plain comparison would match it. The lookup has to refuse
// the zero UUID, and a null pointer, before it searches.
TEST_F(CmTest, ZeroArUuidFindsNothingEvenWithFreeSlots)
{
    CmConfigBuilder b;
    b.arUuids = {std::vector<uint8_t>(16, 0), Uuid(1)};
    auto cm = Make(b.Build(), 0, nullptr);
    ASSERT_TRUE(cm);
    const uint8_t zero[16] = {};
    EXPECT_EQ(cm->FindArByUuid(zero), nullptr);
    EXPECT_EQ(cm->FindArByUuid(nullptr), nullptr);
    // The AR type is held byte-swapped, whereas the transport reference below is compared exactly
    // as it was stored.
    cm->m_pArs[1].m_wARType = Swap16(kArTypeSupervisor);
    EXPECT_EQ(cm->FindSupervisorAr(), &cm->m_pArs[1]);
    cm->m_pArs[0].m_wTransportRef = 0x1001;
    EXPECT_EQ(cm->FindArByTransportRef(0x1001), &cm->m_pArs[0]);
}

// The input CR takes the counter's value, 0xC000, and the output CR the following one, 0xC001. The
// counter advances by one and not two, so it still stands at 0xC001 and the next input CR built
// from it would get that same number.
TEST_F(CmTest, ControllerRoleSharesTheOutputFrameIdWithTheNextInput)
{
    host.role = kPnRoleController;
    CmConfigBuilder b;
    b.arUuids = {Uuid(0x20)};
    b.submodules = {Submodule{}, Submodule{}};
    b.submodules[1].subslot = 2;
    uint16_t frameId = 0xC000;
    auto cm = Make(b.Build(), 1, &frameId);
    ASSERT_TRUE(cm);
    const ArEntry& ar = cm->m_pArs[0];
    EXPECT_EQ(ar.m_pInputCrs->m_wFrameId, Swap16(0xC000));
    EXPECT_EQ(ar.m_pOutputCrs->m_wFrameId, Swap16(0xC001));
    EXPECT_EQ(frameId, 0xC001);
    EXPECT_NE(ar.m_pInputCrs->m_ppDataObjects, nullptr);
    EXPECT_NE(ar.m_pOutputCrs->m_ppIocsObjects, nullptr);
    EXPECT_NE(ar.m_pRecordRequest, nullptr);
    EXPECT_EQ(cm->m_pSubmodules[1].m_dwExpectedInputLength, 4u);
    EXPECT_EQ(cm->m_pSubmodules[1].m_dwExpectedOutputLength, 2u);
    IocrEntry* crs[2] = {};
    // The roles are reversed against the device: here the input CR is the consumed one.
    EXPECT_EQ(cm->GetConsumerIocrs(crs, 2), 1u);
    EXPECT_EQ(crs[0], ar.m_pInputCrs);
}

// The controller's real table starts on a 64-byte boundary (the IO cycle reads an entry's first line);
// each IOCR's data-object and IOCS arrays share one zeroed block, freed together (TearDown checks).
TEST_F(CmTest, ControllerTablesLieOnLinesAndIocrArraysShareOneBlock)
{
    host.role = kPnRoleController;
    CmConfigBuilder b;
    b.arUuids = {Uuid(0x21)};
    b.submodules = {Submodule{}, Submodule{}, Submodule{}};
    b.submodules[1].subslot = 2;
    b.submodules[2].slot = 2;
    uint16_t frameId = 0xC000;
    auto cm = Make(b.Build(), 1, &frameId);
    ASSERT_TRUE(cm);
    ASSERT_EQ(cm->m_nSubmoduleCount, 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cm->m_pSubmodules) % 64, 0u);
    EXPECT_EQ(cm->m_pSubmodules[2].m_wSlot, 2u);
    for (const IocrEntry* cr : {cm->m_pArs[0].m_pInputCrs, cm->m_pArs[0].m_pOutputCrs}) {
        ASSERT_NE(cr, nullptr);
        ASSERT_NE(cr->m_ppDataObjects, nullptr);
        // With three submodules the block holds six pointers: three data objects, then three IOCS
        // objects. The second array therefore starts at index 3, and the loop below covers both.
        // The joint flag marks the second pointer as lying inside the first one's allocation, so
        // it must not be freed by itself.
        EXPECT_EQ(cr->m_ppIocsObjects, cr->m_ppDataObjects + 3);
        EXPECT_EQ(cr->m_bObjectsJoint, 1u);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(cr->m_ppDataObjects[i], nullptr) << i;
    }
}

// For the last station in the controller role the configured UUID is not taken over, no IOCRs are
// built and the FrameID counter does not move. The alarm CRs are still created, so code that walks
// the ARs must accept null CR pointers beside valid alarm CRs.
TEST_F(CmTest, SupervisorStationHasArsWithoutIocrs)
{
    host.role = kPnRoleController;
    CmConfigBuilder b;
    b.arUuids = {Uuid(0x30)};
    uint16_t frameId = 0xC100;
    auto cm = Make(b.Build(), 2, &frameId);  // the last of three stations
    ASSERT_TRUE(cm);
    const ArEntry& ar = cm->m_pArs[0];
    EXPECT_EQ(ar.m_pInputCrs, nullptr);
    EXPECT_EQ(ar.m_pOutputCrs, nullptr);
    EXPECT_EQ(ar.m_nInputCrCount + ar.m_nOutputCrCount, 0);
    EXPECT_TRUE(PnIsNilUuid(ar.m_ARUUID));
    EXPECT_EQ(frameId, 0xC100);
    EXPECT_NE(ar.m_pAlarmCrLow, nullptr);
}

// The slots alternate between 3 and 7, so the list holds 3, 7 and then 0xFFFF for its unused third
// place. The entries name eleven different APIs, 0 to 0xA00, but the list ends at ten: 0x900 is
// the last one kept, 0xA00 is dropped and the repeated 0x100 adds nothing.
TEST_F(CmTest, SlotAndApiListsInOrderOfFirstAppearance)
{
    CmConfigBuilder b;
    b.slotCount = 3;
    for (uint32_t i = 0; i < 12; ++i) {
        Submodule s;
        s.slot = uint16_t(i % 2 ? 7 : 3);
        s.api = i < 11 ? i * 0x100 : 0x100;  // 0 first, then ten distinct APIs, then a repeat
        b.submodules.push_back(s);
    }
    auto cm = Make(b.Build(), 0, nullptr);
    ASSERT_TRUE(cm);
    EXPECT_EQ(cm->m_nSubmoduleCount, 12);
    EXPECT_EQ(cm->m_pSlots[0], 3);
    EXPECT_EQ(cm->m_pSlots[1], 7);
    EXPECT_EQ(cm->m_pSlots[2], 0xFFFF);
    EXPECT_EQ(cm->m_nApiCount, 10);
    EXPECT_EQ(cm->m_adwApis[0], 0u);
    EXPECT_EQ(cm->m_adwApis[1], 0x100u);
    EXPECT_EQ(cm->m_adwApis[9], 0x900u);
    EXPECT_EQ(cm->m_pSubmodules[11].m_awSharingState[0], 0xFFFF);
    // Without startup records the length starts at 1 here, not 0, so it cannot be used to tell
    // whether records exist.
    EXPECT_EQ(cm->m_pSubmodules[11].m_wStartupRecordLength, 1);
}

// The submodule table needs both counts to be nonzero. With slotCount 0 the configured submodule
// is ignored and the count stays 0; with slots but no submodules the slot list is still built.
TEST_F(CmTest, NoSubmoduleTableWithoutSubmodulesOrSlots)
{
    CmConfigBuilder b;
    b.submodules = {Submodule{}};
    b.slotCount = 0;
    auto cm = Make(b.Build(), 0, nullptr);
    ASSERT_TRUE(cm);
    EXPECT_EQ(cm->m_pSubmodules, nullptr);
    EXPECT_EQ(cm->m_nSubmoduleCount, 0);
    b.slotCount = 2;
    b.submodules.clear();
    auto empty = Make(b.Build(), 0, nullptr);
    EXPECT_EQ(empty->m_pSubmodules, nullptr);
    EXPECT_NE(empty->m_pSlots, nullptr);
}

// Variable parts are walked in both roles, so an entry after them is read at its own position; only the
// controller keeps copies of them.
TEST_F(CmTest, VariablePartsAreWalkedAndCopiedByRole)
{
    CmConfigBuilder b;
    b.arUuids = {Uuid(0x50)};
    Submodule interface;
    interface.kind = 0x2;
    interface.presence = 3;
    interface.subslot = 0x8000;
    Submodule port;
    port.kind = 0x4;
    port.presence = 1;
    port.subslot = 0x8001;
    Submodule extra;
    extra.kind = 0x8;
    extra.presence = 1;
    extra.records = {Record(3, 2, 0x5A), Record(0, 4, 0x6B)};
    Submodule last;
    // This entry shows whether the walk kept its place. The header and UUID take 68 bytes, the
    // interface 160, the port 104 and the extra entry 129, so it begins at offset 461. That is an
    // odd offset, so its fields cannot be read as aligned words.
    last.moduleIdent = 0xCAFE;
    last.subslot = 9;
    b.submodules = {interface, port, extra, last};
    b.portEntries = {{1, 2, 3, 4, 5}, {9, 9, 9, 9, 9}};
    std::vector<uint8_t> entry = b.Build();

    auto device = Make(entry, 0, nullptr);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->m_pSubmodules[3].m_dwModuleIdent, 0xCAFEu);
    EXPECT_EQ(device->m_pSubmodules[3].m_wSubslot, 9);
    // A device keeps its interface's first block (the MRP instances it announces), not the second.
    ASSERT_NE(device->m_pSubmodules[0].m_pInterfaceBlock1, nullptr);
    EXPECT_EQ(device->m_pSubmodules[0].m_pInterfaceBlock2, nullptr);
    ASSERT_EQ(device->m_nPdevPortCount, 2);
    EXPECT_EQ(device->m_pPdevPorts[0].awValues[4], 5);
    EXPECT_EQ(device->m_pPdevPorts[0].dwFlags, 0x3u);
    EXPECT_EQ(device->m_pPdevPorts[1].dwFlags, 0x2u);

    host.role = kPnRoleController;
    // The device station's port submodule stands for the configured port and takes its peer word.
    CPnPortSubmodule configured(host.stations[1], stack.get(), 0);
    CPnPortSubmodule* list[1] = {&configured};
    host.stations[1]->m_ppPortSubmodules = list;
    host.stations[1]->m_nPortSubmodules = 1;
    auto controller = Make(entry, 1, nullptr);
    // The station outlives this test body, but the list and the port object are locals. The
    // pointers are cleared as soon as the object is built, so the station is not left pointing at
    // them.
    host.stations[1]->m_ppPortSubmodules = nullptr;
    host.stations[1]->m_nPortSubmodules = 0;
    ASSERT_TRUE(controller);
    const SubmoduleEntry* s = controller->m_pSubmodules;
    EXPECT_EQ(configured.m_pSubmodule, &s[1]);
    // The peer word is read from the port block, which is filled with 0xA3 throughout. The check
    // shows that the word was taken from there, but not from which offset.
    EXPECT_EQ(configured.m_dwConfiguredPeer, 0xA3A3A3A3u);
    ASSERT_NE(s[0].m_pInterfaceBlock1, nullptr);
    // Index 31 is the last byte of the 32-byte block and 51 that of the 52-byte block below, so
    // these checks also show that the copies are complete.
    EXPECT_EQ(s[0].m_pInterfaceBlock1[31], 0xA1);
    EXPECT_EQ(s[0].m_pInterfaceBlock2[51], 0xA2);
    EXPECT_EQ(s[1].m_pPortBlock[0], 0xA3);
    EXPECT_EQ(s[2].m_nStartupRecordCount, 2);
    // The two records are kept back to back with their headers: 13 bytes plus 12 make 25. Index 8
    // is then the first data byte of the first record.
    EXPECT_EQ(s[2].m_wStartupRecordLength, 8 + 5 + 8 + 4);
    EXPECT_EQ(s[2].m_pStartupRecords[8], 0x5A);
    EXPECT_EQ(s[2].m_pExtraBlock[27], 0xA4);
    EXPECT_EQ(s[3].m_dwModuleIdent, 0xCAFEu);
}

TEST_F(CmTest, PortSubmodulesBindToAdapterPortsInTheDeviceRole)
{
    for (uint16_t i = 0; i < 2; ++i) {
        auto* p = new CPnPort();
        p->m_nPortIndex = i;
        host.ports.push_back(p);
    }
    CmConfigBuilder b;
    Submodule port;
    port.kind = 0x4;
    b.submodules = {port, port};
    auto cm = Make(b.Build(), 0, nullptr);
    // Without port values the submodules take the adapter ports in order, and the mode flag for
    // port submodules stays clear.
    EXPECT_EQ(host.ports[0]->m_pDiagnosisRecord, &cm->m_pSubmodules[0]);
    EXPECT_EQ(host.ports[1]->m_pDiagnosisRecord, &cm->m_pSubmodules[1]);
    EXPECT_EQ(stack->m_dwModeFlags & kPnModePortSubmodules, 0u);

    // With a port value the submodule names its adapter port, and that port's station becomes this one.
    host.ports[0]->m_pDiagnosisRecord = host.ports[1]->m_pDiagnosisRecord = nullptr;
    b.submodules[0].portValue = 2;
    b.submodules[1].portValue = 2;
    auto named = Make(b.Build(), 1, nullptr);
    EXPECT_TRUE(stack->m_dwModeFlags & kPnModePortSubmodules);
    EXPECT_EQ(host.ports[1]->m_pDiagnosisRecord, &named->m_pSubmodules[0]);  // the second finds it taken
    EXPECT_EQ(host.ports[1]->m_pStation, host.stations[1]);
    // A submodule that names a taken port does not fall back to a free one, so port 0 stays
    // unbound.
    EXPECT_EQ(host.ports[0]->m_pDiagnosisRecord, nullptr);

    // The station's port objects take the port submodules in order, each once; the one whose value
    // names an adapter port of this host has that port, one whose value names none (a terminal's port)
    // has no port. A station without a free port object leaves the rest unbound.
    for (CPnPort* p : host.ports) p->m_dwOwnerWord = kPnPortUnassigned;
    CPnPortSubmodule a(host.stations[2], stack.get(), 0), c(host.stations[2], stack.get(), 1);
    CPnPortSubmodule* list[2] = {&a, &c};
    host.stations[2]->m_ppPortSubmodules = list;
    host.stations[2]->m_nPortSubmodules = 2;
    // The host has two ports, so value 3 names none of them. The copy appended next makes three
    // port submodules for two port objects, which leaves the third without one.
    b.submodules[1].portValue = 3;
    b.submodules.push_back(b.submodules[1]);
    auto terminal = Make(b.Build(), 2, nullptr);
    // As above, the list is a local array and the station must not keep it.
    host.stations[2]->m_ppPortSubmodules = nullptr;
    host.stations[2]->m_nPortSubmodules = 0;
    ASSERT_TRUE(terminal);
    EXPECT_EQ(a.m_pSubmodule, &terminal->m_pSubmodules[0]);
    EXPECT_EQ(a.m_pPort, host.ports[1]);
    EXPECT_EQ(c.m_pSubmodule, &terminal->m_pSubmodules[1]);
    EXPECT_EQ(c.m_pPort, nullptr);
}

// An entry whose counts run past the written length builds no tables and reads nothing beyond it.
TEST_F(CmTest, TruncatedEntryBuildsNothing)
{
    host.role = kPnRoleController;
    CmConfigBuilder b;
    b.arUuids = {Uuid(1), Uuid(2)};
    Submodule extra;
    extra.kind = 0x10;
    extra.records = {Record(40, 0, 1)};
    b.submodules = {extra};
    std::vector<uint8_t> entry = b.Build();
    // The full entry has 208 bytes: 52 of header, 32 of UUIDs, 76 of submodule entry and a 48-byte
    // record. Cuts 0 and 10 end inside the header, 60 inside the UUIDs, and 207 loses just the
    // last record byte. That last case shows that the whole entry is measured before anything is
    // built, since even the intact UUIDs give no ARs.
    for (size_t cut : {size_t(0), size_t(10), size_t(60), entry.size() - 1}) {
        std::vector<uint8_t> shorter(entry.begin(), entry.begin() + cut);
        uint16_t frameId = 5;
        auto cm = std::unique_ptr<CPnCm>(new (std::nothrow) CPnCm(stack.get(), host.stations[0], shorter.data(),
                                                                  uint32_t(shorter.size()), &frameId));
        ASSERT_TRUE(cm);
        EXPECT_EQ(cm->m_nArCount, 0) << cut;
        EXPECT_EQ(cm->m_pArs, nullptr) << cut;
        EXPECT_EQ(cm->m_pSubmodules, nullptr) << cut;
        // The caller's counter must not move for a refused entry, or the objects built after it
        // would get different FrameIDs.
        EXPECT_EQ(frameId, 5) << cut;
        EXPECT_EQ(cm->FindArByUuid(Uuid(1).data()), nullptr);
    }
}

// The first ten bytes are fixed. The instance, device ID and vendor ID follow in big-endian order,
// so 0x0102, 0x0A0B and 0x0C0D can be read directly in bytes 10 to 15.
TEST_F(CmTest, ObjectUuidCarriesInstanceDeviceAndVendor)
{
    CmConfigBuilder b;
    b.instance = 0x0102;
    auto cm = Make(b.Build(), 0, nullptr);
    uint8_t u[16];
    cm->GetObjectUuid(u);
    const uint8_t expected[16] = {0xDE, 0xA0, 0x00, 0x00, 0x6C, 0x97, 0x11, 0xD1,
                                  0x82, 0x71, 0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D};
    EXPECT_EQ(std::memcmp(u, expected, 16), 0);
}

// Both objects get the same route bytes, and the station's device ID alone decides whether they
// are used. The first six bytes are the net ID and the last two the port, little-endian: 0x53,
// 0x03 gives 0x0353.
TEST_F(CmTest, RecordRouteOnlyForTheGatewayDevice)
{
    CmConfigBuilder b;
    const uint8_t route[8] = {5, 4, 3, 2, 1, 1, 0x53, 0x03};
    std::memcpy(b.recordRoute, route, 8);
    auto plain = Make(b.Build(), 0, nullptr);
    EXPECT_EQ(plain->m_RecordRoute.port, 0);
    host.stations[1]->m_wDeviceId = kCmRecordRouteDeviceId;
    auto gateway = Make(b.Build(), 1, nullptr);
    EXPECT_EQ(gateway->m_RecordRoute.port, 0x0353);
    EXPECT_EQ(gateway->m_RecordRoute.netId.b[0], 5);
}

TEST_F(CmTest, RecordServicesAnswerUnsupportedIndex)
{
    CmConfigBuilder b;
    auto cm = Make(b.Build(), 0, nullptr);
    // A 64-byte request header with 16 bytes of data behind it. The index stands big-endian at
    // offset 34, so the two bytes set below give 0xB0FF.
    uint8_t request[64 + 16] = {};
    // A vendor index without the host's vendor-record option: index 0 would go to the host's user records.
    request[34] = 0xB0, request[35] = 0xFF;
    // The length starts at a nonzero value so that the check below proves the call cleared it.
    uint32_t length = 99, sendNow = 1;
    uint32_t read = cm->ReadRecord(request, nullptr, &length, &sendNow, 2, kCmTransportRpc, nullptr, 16);
    const uint8_t readBytes[4] = {0xDE, 0x80, 0xB0, 0x0A};
    // The status comes back with its bytes already in wire order, so it is compared as memory. As
    // a number it would read differently on a little-endian host; PnioStatusRpcValue at the end of
    // the test gives the numeric form.
    EXPECT_EQ(std::memcmp(&read, readBytes, 4), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(sendNow, 1u);
    // A header that is no IODWriteReqHeader is refused.
    uint32_t write = cm->WriteRecord(request, nullptr, 16, 0, &sendNow, kCmTransportRsi);
    const uint8_t writeBytes[4] = {0xDF, 0x80, 0xB0, 0x00};
    EXPECT_EQ(std::memcmp(&write, writeBytes, 4), 0);
    EXPECT_EQ(PnioStatusRpcValue(PnioStatusFromValue(write)), 0xDF80B000u);
}

// Every buffer the object takes from the stack goes back, whether or not the station ran FreeTables.
TEST_F(CmTest, TeardownReturnsStackBuffers)
{
    host.role = kPnRoleController;
    CmConfigBuilder b;
    b.arUuids = {Uuid(1)};
    b.submodules = {Submodule{}};
    auto cm = Make(b.Build(), 0, nullptr);
    ArEntry& ar = cm->m_pArs[0];
    // Buffers are placed by hand where the object may hold stack memory during operation: in the
    // AR, in a queued notification and in a submodule.
    ar.m_pModuleDiff = static_cast<uint8_t*>(stack->AllocMessage(24));
    ar.m_pProfiEnergyRequest = static_cast<uint8_t*>(stack->AllocMessage(64));
    PnNotifyEntry* holder = nullptr;
    // The entry has to be taken from the free queue and put into the pending one, because the
    // object looks for payloads still to be released among the pending entries.
    ASSERT_TRUE(ar.m_pNotifyFree->Get(&holder));
    holder->pPayload = stack->AllocMessage(32);
    ASSERT_TRUE(ar.m_pNotifyPending->Put(holder));
    cm->m_pSubmodules[0].m_apStackBuffers[2] = stack->AllocMessage(8);
    cm->FreeTables();
    // FreeTables must also clear the pointers. The destructor runs after it on the same object and
    // would otherwise free the same buffers twice.
    EXPECT_EQ(ar.m_pModuleDiff, nullptr);
    EXPECT_EQ(ar.m_pInputCrs->m_ppDataObjects, nullptr);
    cm.reset();  // the pending payload and everything else go with the object (checked in TearDown)

    // The second way out: this object is destroyed without FreeTables, so the destructor alone has
    // to return the saved frame.
    auto again = Make(b.Build(), 0, nullptr);
    again->m_pArs[0].m_pAlarmCrLow->m_pSavedFrame = static_cast<uint8_t*>(stack->AllocMessage(40));
}

// Each allocation of the construction in turn fails; the object stays usable and nothing leaks.
TEST_F(CmTest, AllocationFailureSweep)
{
    for (uint32_t role : {kPnRoleDevice, kPnRoleController}) {
        host.role = role;
        CmConfigBuilder b;
        b.arUuids = {Uuid(1), Uuid(2)};
        // Records, an extra block and a port entry are included so that the allocations for these
        // copies are part of the sweep.
        Submodule extra;
        extra.kind = 0x8;
        extra.presence = 1;
        extra.records = {Record(2, 2, 1)};
        b.submodules = {Submodule{}, extra};
        b.portEntries = {{1, 2, 3, 4, 5}};
        std::vector<uint8_t> entry = b.Build();
        uint64_t n = 1;
        // Round n lets the nth allocation fail. The sweep ends at the first n that is never
        // reached, which means the construction went through undisturbed.
        for (;; ++n) {
            uint64_t before = sim::LiveAllocations();
            bool fired;
            {
                sim::CFailNthAllocation fail(n);
                uint16_t frameId = 0x100;
                CPnCm* cm = new (std::nothrow)
                    CPnCm(stack.get(), host.stations[0], entry.data(), uint32_t(entry.size()), &frameId);
                // Read directly after the construction, so that the result does not depend on the
                // calls that follow.
                fired = fail.Fired();
                if (cm) {
                    IocrEntry* crs[2];
                    // The tables may be missing in part, so the lookups and FreeTables have to
                    // cope with null pointers. The results do not matter here; the calls just must
                    // not crash.
                    cm->GetConsumerIocrs(crs, 2);
                    cm->FindArByUuid(Uuid(2).data());
                    cm->FreeTables();
                    delete cm;
                }
            }
            EXPECT_EQ(sim::LiveAllocations(), before) << "role " << role << " allocation " << n;
            if (!fired) break;
        }
        // Guards against a sweep that passes because nothing failed: n above 20 means that at
        // least 20 rounds had a failing allocation.
        EXPECT_GT(n, 20u) << "role " << role;
    }
}

}  // namespace

}  // namespace pn_cm_test
