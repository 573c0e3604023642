// PDIRData (0x802C): what an RT class 3 AR's write leaves in the stack, ports, CM and station, the ARType
// rule, and hostile block and count lengths.
#include <gtest/gtest.h>
#include "component/PnStationPortSubmodule.h"
#include "records/PnRecordServices.h"
#include "tests/records/BlockBuilder.h"
#include "tests/records/PdevTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace ir_data_records_test {

namespace {

using namespace pdevtest;
using namespace blockbuilder;

const uint32_t kInvalidWrite = Status(0xDF, 0x80, 0xB0, 0x00);
const uint32_t kBadParameter = Status(0xDF, 0x80, 0xB8, 0x00);
const uint32_t kInvalidRead = Status(0xDE, 0x80, 0xB0, 0x00);

// Global data version 1.2: UUID 0x11.., MaxBridgeDelay 2000, per port tx, rx, line, yellow.
Bytes GlobalData(uint32_t ports, uint32_t portsGiven)
{
    Bytes b(16, 0x11);
    Be32(b, 2000);
    Be32(b, ports);
    for (uint32_t i = 0; i < portsGiven; ++i)
        for (uint32_t v : {100 + i, 200 + i, 300 + i, 125000u}) Be32(b, v);
    return Block(0x0206, 2, b);
}
Bytes FrameElement(uint16_t frameId, uint16_t phase)
{
    Bytes b;
    Be32(b, 5000 + frameId);
    Be16(b, 40);
    Be16(b, 1);
    Be16(b, phase);
    Be16(b, frameId);
    Be16(b, 0x8892);
    b.insert(b.end(), {2, 0, 1, 3, 0, 0});
    return b;
}
Bytes FrameData(const std::vector<uint16_t>& ids)
{
    Bytes b;
    Be32(b, 0x00000002);
    for (uint16_t id : ids) {
        const Bytes e = FrameElement(id, 1);
        b.insert(b.end(), e.begin(), e.end());
    }
    return Block(0x0207, 1, b);
}
// Begin/end data: per port the number of assignments (values 1000 x port + k) and one phase.
Bytes BeginEndData(const std::vector<uint32_t>& assignmentsPerPort)
{
    Bytes b;
    Be16(b, 0x0100);
    Be16(b, 0x0103);
    Be32(b, uint32_t(assignmentsPerPort.size()));
    for (size_t p = 0; p < assignmentsPerPort.size(); ++p) {
        Be32(b, assignmentsPerPort[p]);
        for (uint32_t k = 0; k < assignmentsPerPort[p]; ++k)
            for (uint32_t v = 0; v < 6; ++v) Be32(b, uint32_t(1000 * p + k * 10 + v));
        Be32(b, 1);
        Be16(b, 0x0000);
        Be16(b, 0x0111);
    }
    return Block(0x0208, 0, b);
}
Bytes IrData(const std::vector<Bytes>& subBlocks)
{
    Bytes b;
    Be16(b, 0);       // slot
    Be16(b, 0x8000);  // subslot
    for (const Bytes& s : subBlocks) b.insert(b.end(), s.begin(), s.end());
    return Block(0x0205, 1, b);
}

class IrDataRecords : public PdevFixture {
protected:
    ReadResult ReadIr(uint16_t index, uint32_t capacity = 4096)
    {
        PnRecordRequest req = {};
        req.pAr = ar;
        req.wIndex = index;
        req.wSubslot = 0x8000;
        Bytes out(capacity, 0xAA);
        uint32_t cb = 0xFFFF;
        const uint32_t status = PnReadIrData(*cm, req, out.data(), capacity, &cb);
        EXPECT_LE(cb, capacity);
        out.resize(cb);
        return {status, out};
    }
    void MakeRtClass3()
    {
        StoreBe16(reinterpret_cast<uint8_t*>(&ar->m_wARType), 0x0010);
        StoreBe16(reinterpret_cast<uint8_t*>(&ar->m_pInputCrs->m_wFrameId), 0x0100);
        StoreBe16(reinterpret_cast<uint8_t*>(&ar->m_pOutputCrs->m_wFrameId), 0x0103);
    }
};

TEST_F(IrDataRecords, WriteTakesGlobalFrameAndBeginEndData)
{
    Build(2);
    const Bytes record = IrData({GlobalData(2, 2), FrameData({0x0100, 0x0103, 0x0999}), BeginEndData({20, 1})});
    // Only an RT class 3 AR writes IR data.
    EXPECT_EQ(Write(0x802C, 0, 0x8000, record), kInvalidWrite);
    EXPECT_EQ(stack->m_abIrDataUuid[0], 0);
    EXPECT_EQ(stack->m_dwRtClass3Check, 0u);
    MakeRtClass3();
    ASSERT_EQ(Write(0x802C, 0, 0x8000, record), 0u);
    EXPECT_EQ(stack->m_dwRtClass3Check, 1u);  // the peers' RT class 3 status is checked from now on

    EXPECT_EQ(stack->m_abIrDataUuid[15], 0x11);
    EXPECT_EQ(stack->m_dwMaxBridgeDelay, 2000u);
    EXPECT_EQ(Port(1)->m_dwMaxPortTxDelay, 101u);
    EXPECT_EQ(Port(1)->m_dwMaxPortRxDelay, 201u);
    EXPECT_EQ(Port(1)->m_dwMaxLineRxDelay, 301u);
    EXPECT_EQ(Port(1)->m_dwYellowTime, 125000u);
    EXPECT_NE(cm->m_dwCmFlags & kCmFlagSyncUuidChanged, 0u);
    EXPECT_NE(cm->m_dwCmFlags & kCmFlagIrBeginEndChanged, 0u);
    EXPECT_NE(stack->m_wPdevContent & 0x02, 0);

    // The frame of neither CR is left out and does not widen the FrameID range.
    EXPECT_EQ(cm->m_dwFrameDataProperties, 2u);
    ASSERT_EQ(cm->m_nIrInputFrames, 1u);
    ASSERT_EQ(cm->m_nIrOutputFrames, 1u);
    EXPECT_EQ(cm->m_aIrInputFrames[0].dwFrameSendOffset, 5000u + 0x0100);
    EXPECT_EQ(LoadBe16(&cm->m_aIrOutputFrames[0].wFrameId), 0x0103u);
    EXPECT_EQ(cm->m_aIrOutputFrames[0].bTxPortGroupArray, 3);
    EXPECT_EQ(stack->m_wIrFrameIdMin, 0x0100u);
    EXPECT_EQ(stack->m_wIrFrameIdMax, 0x0103u);

    // Twenty assignments keep the first sixteen.
    EXPECT_EQ(stack->m_wStartOfRedFrameId, 0x0100u);
    EXPECT_EQ(stack->m_wEndOfRedFrameId, 0x0103u);
    EXPECT_EQ(Port(0)->m_nBeginEnd, 16u);
    EXPECT_EQ(Port(0)->m_aBeginEnd[15].adwValues[5], 155u);
    EXPECT_EQ(Port(1)->m_nBeginEnd, 1u);
    EXPECT_EQ(Port(1)->m_aBeginEnd[0].adwValues[3], 1003u);
    EXPECT_EQ(Port(1)->m_nPhases, 1u);
    EXPECT_EQ(Port(1)->m_aPhases[0].awAssignments[1], 0x0111u);

    const PnIrSummary& s = Station()->m_IrSummary;
    EXPECT_EQ(LoadBe16(&s.aFrames[0].wFrameId), 0x0100u);
    EXPECT_EQ(LoadBe16(&s.aFrames[1].wFrameId), 0x0103u);
    EXPECT_EQ(s.aPorts[0].nBeginEnd, 16u);
    EXPECT_EQ(s.aPorts[1].aBeginEnd[0].adwValues[0], 1000u);

    // The same data again changes nothing.
    cm->m_dwCmFlags = 0;
    ASSERT_EQ(Write(0x802C, 0, 0x8000, record), 0u);
    EXPECT_EQ(cm->m_dwCmFlags & (kCmFlagSyncUuidChanged | kCmFlagIrBeginEndChanged), 0u);
}

TEST_F(IrDataRecords, PortCountsAndHostileLengths)
{
    Build(2);
    MakeRtClass3();
    // More ports than the adapter has: the two there are taken; none (or negative) takes none.
    ASSERT_EQ(Write(0x802C, 0, 0x8000, IrData({GlobalData(0x7FFFFFFF, 2)})), 0u);
    EXPECT_EQ(Port(1)->m_dwMaxPortTxDelay, 101u);
    ASSERT_EQ(Write(0x802C, 0, 0x8000, IrData({BeginEndData({})})), 0u);

    const Bytes good = IrData({GlobalData(2, 2), FrameData({0x0100}), BeginEndData({1, 1})});
    Bytes blockPastRecord = good;
    StoreBe16(&blockPastRecord[2], uint16_t(good.size() + 100));  // walk bounded by the record: the last
    blockPastRecord.resize(good.size() - 10);                      // sub-block is cut
    Bytes subBlockPastBlock = IrData({GlobalData(2, 2)});
    StoreBe16(&subBlockPastBlock[14], 200);
    Bytes globalShort = IrData({GlobalData(2, 1)});
    Bytes beginEndShort = IrData({BeginEndData({3, 1})});
    beginEndShort.resize(beginEndShort.size() - 30);
    StoreBe16(&beginEndShort[2], uint16_t(beginEndShort.size() - 4));
    StoreBe16(&beginEndShort[14], uint16_t(beginEndShort.size() - 16));
    Bytes frameDataShort = IrData({Block(0x0207, 1, Bytes{0, 0})});
    Bytes tinySubBlock = IrData({Bytes{0x02, 0x06, 0x00, 0x01}});
    Bytes notIrData = good;
    notIrData[1] = 0x04;
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {{"cut record", blockPastRecord},
                          {"sub-block past the block", subBlockPastBlock},
                          {"fewer port entries than counted", globalShort},
                          {"assignments past the block", beginEndShort},
                          {"frame data shorter than its properties", frameDataShort},
                          {"sub-block shorter than its header", tinySubBlock},
                          {"another block", notIrData},
                          {"header only", Bytes(good.begin(), good.begin() + 10)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(0x802C, 0, 0x8000, c.data), kBadParameter);
    }
    // A sub-block of unknown type is skipped.
    EXPECT_EQ(Write(0x802C, 0, 0x8000, IrData({Block(0x0299, 0, Bytes(8, 0)), GlobalData(2, 2)})), 0u);
}

TEST_F(IrDataRecords, ReadBackAsWrittenAndDecodedByTshark)
{
    Build(2);
    MakeRtClass3();
    EXPECT_EQ(ReadIr(0x802C).status, kInvalidRead);  // the device serves IR records only by its init flag
    stack->m_wInitFlags |= 0x100;
    // Nothing written yet: no data, for PDevData too.
    EXPECT_EQ(ReadIr(0x802C).data.size(), 0u);
    EXPECT_EQ(ReadIr(0xF831).data.size(), 0u);

    const Bytes record = IrData({GlobalData(2, 2), FrameData({0x0100, 0x0103}), BeginEndData({2, 1})});
    ASSERT_EQ(Write(0x802C, 0, 0x8000, record), 0u);
    const ReadResult back = ReadIr(0x802C);
    ASSERT_EQ(back.status, 0u);
    EXPECT_EQ(ToHex(back.data), ToHex(record));

    // Without the properties bit: version 1.1 global data of 8 bytes per port, frame data 1.0 without
    // the properties field.
    cm->m_dwFrameDataProperties = 0;
    const ReadResult plain = ReadIr(0x802C);
    EXPECT_EQ(plain.data.size(), record.size() - 2 * 8 - 4);
    EXPECT_EQ(plain.data[17], 1);  // global data version low

    // The filter bit keeps the frames of the AR's first CRs only.
    cm->m_dwFrameDataProperties = 3;
    StoreBe16(reinterpret_cast<uint8_t*>(&ar->m_pOutputCrs->m_wFrameId), 0x0105);
    EXPECT_EQ(ReadIr(0x802C).data.size(), record.size() - 20);
    cm->m_dwFrameDataProperties = 2;

    // A buffer too small answers DE 80 C3 00 and nothing.
    const ReadResult small = ReadIr(0x802C, 40);
    EXPECT_EQ(small.status, Status(0xDE, 0x80, 0xC3, 0x00));
    EXPECT_EQ(small.data.size(), 0u);

    const ReadResult pdev = ReadIr(0xF831);
    ASSERT_EQ(pdev.status, 0u);
    EXPECT_EQ(LoadBe16(&pdev.data[0]), 0x0201u);
    EXPECT_EQ(LoadBe16(&pdev.data[2]) + 4u, pdev.data.size());
    EXPECT_EQ(ToHex(Bytes(pdev.data.begin() + 8, pdev.data.end())), ToHex(record));

    if (!HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    // tshark decodes the IR data inside PDevData (it leaves a bare 0x802C record undecoded).
    const std::string text = DecodeWithTshark("pdirdata", {ReadResponseFrame(0xF831, 0, 0x8000, pdev.data)});
    EXPECT_EQ(BlockTypes(text), (Types{"0x0201", "0x0205", "0x0206", "0x0207", "0x0208"})) << text;
    EXPECT_NE(text.find("FrameID: 0x0103"), std::string::npos) << text;
}

// A controller reads the IR data it plans for a device station whose ports are port submodules: the
// ports' configured delays and a yellow time; the red FrameID
// range from the frame tables; per port the planned begin/end data, or for a line coupler one
// assignment computed from the frame ends.
TEST_F(IrDataRecords, ControllerPlansPortSubmodulesOfItsDevice)
{
    Build(2, kPnRoleController);
    CPnStation* device = Station();
    device->m_nOperatingKind = 2;
    std::memset(stack->m_abIrDataUuid, 0x11, 16);
    SubmoduleEntry* entries[3] = {};  // interface, port 1, port 2
    for (uint16_t i = 0; i < cm->m_nSubmoduleCount; ++i)
        if (cm->m_pSubmodules[i].m_wSubslot >= 0x8000 && cm->m_pSubmodules[i].m_wSubslot <= 0x8002)
            entries[cm->m_pSubmodules[i].m_wSubslot - 0x8000] = &cm->m_pSubmodules[i];
    ASSERT_NE(entries[2], nullptr);
    CPnPortSubmodule a(device, stack.get(), 0), b(device, stack.get(), 1);
    a.m_pSubmodule = entries[1];
    b.m_pSubmodule = entries[2];
    a.m_bChainSide = 1;
    b.m_bChainSide = 2;
    CPnPortSubmodule* list[2] = {&a, &b};
    device->m_ppPortSubmodules = list;
    device->m_nPortSubmodules = 2;
    uint8_t portBlock[28] = {};
    StoreLe16(portBlock + 4, 201);  // MaxPortRxDelay
    StoreLe16(portBlock + 6, 101);  // MaxPortTxDelay
    entries[1]->m_pPortBlock = portBlock;
    uint8_t interfaceBlock[32] = {0x04, 0x00, 0xF4, 0x01};  // FrameDataProperties reported, bridge delay 500
    entries[0]->m_pInterfaceBlock1 = interfaceBlock;
    cm->m_dwFrameDataProperties = 2;
    auto frame = [](PnIrFrameEntry& e, uint16_t id, uint32_t offset) {
        e = {};
        e.dwFrameSendOffset = offset;
        e.wDataLength = 40;
        e.wReductionRatio = 1;
        e.wPhase = 1;
        e.wFrameId = Swap16(id);
    };
    frame(cm->m_aIrInputFrames[0], 0x0102, 10000);
    cm->m_nIrInputFrames = 1;
    frame(cm->m_aIrOutputFrames[0], 0x0101, 20000);
    frame(cm->m_aIrOutputFrames[1], 0x0103, 30000);
    cm->m_nIrOutputFrames = 2;
    a.m_aBeginEnd[0] = {{1, 2, 3, 4, 5, 6}};
    a.m_nBeginEnd = 1;
    a.m_aPhases[0] = {{0x0001, 0x0002}};
    a.m_nPhases = 1;

    auto expected = [&](const std::vector<std::vector<uint32_t>>& portAssignments, bool lineCoupler,
                        uint32_t line1 = 0, uint32_t line2 = 0) {
        Bytes global(16, 0x11);
        Be32(global, 500);
        Be32(global, 2);
        for (uint32_t v : {101u, 201u, line1, 125000u, 0u, 0u, line2, 125000u}) Be32(global, v);
        Bytes frames;
        Be32(frames, 2);
        for (auto [id, offset] : {std::pair{0x0102, 10000}, {0x0101, 20000}, {0x0103, 30000}}) {
            Be32(frames, uint32_t(offset));
            for (uint16_t v : {uint16_t(40), uint16_t(1), uint16_t(1), uint16_t(id), uint16_t(0x8892)}) Be16(frames, v);
            frames.insert(frames.end(), {0, 0, 1, 0, 0, 0});
        }
        Bytes beginEnd;
        Be16(beginEnd, 0x0102);
        Be16(beginEnd, 0x0103);
        Be32(beginEnd, 2);
        for (const auto& values : portAssignments) {
            Be32(beginEnd, values.empty() ? 0 : 1);
            for (uint32_t v : values) Be32(beginEnd, v);
            const bool phase = !values.empty() && (lineCoupler || values[0] == 1);
            Be32(beginEnd, phase ? 1 : 0);
            if (phase) Be32(beginEnd, lineCoupler ? 0 : 0x00010002);
        }
        return IrData({Block(0x0206, 2, global), Block(0x0207, 1, frames), Block(0x0208, 0, beginEnd)});
    };
    const ReadResult planned = ReadIr(0x802C);
    ASSERT_EQ(planned.status, 0u);
    EXPECT_EQ(ToHex(planned.data), ToHex(expected({{1, 2, 3, 4, 5, 6}, {}}, false)));

    // MaxLineRxDelay: the line delays the IRT plan gave the two chain sides.
    device->m_IrtPlan.adwLineDelay[0] = 150;
    device->m_IrtPlan.adwLineDelay[1] = 250;
    const ReadResult lines = ReadIr(0x802C);
    ASSERT_EQ(lines.status, 0u);
    EXPECT_EQ(ToHex(lines.data), ToHex(expected({{1, 2, 3, 4, 5, 6}, {}}, false, 150, 250)));
    device->m_IrtPlan = {};

    // A line coupler: side 1 sends until the last input frame has passed (10,000 + 86 x 80 ns) and
    // receives until the last output frame has; side 2 sends after the second-to-last output frame plus
    // the bridge delay and receives until the last input frame less it.
    device->m_wDeviceId = 0x0024;
    const ReadResult coupler = ReadIr(0x802C);
    ASSERT_EQ(coupler.status, 0u);
    EXPECT_EQ(ToHex(coupler.data),
              ToHex(expected({{0, 16880, 16880, 0, 36880, 36880}, {0, 27380, 27380, 0, 16380, 16380}}, true)));
    EXPECT_EQ(b.m_aBeginEnd[0].adwValues[1], 27380u);  // stored as the port's first assignment
    EXPECT_EQ(b.m_nBeginEnd, 1u);

    // Its MaxLineRxDelay is the delay its chain partner (the station before it) sends into it; a
    // partner the stack does not hold gives 0.
    CPnStation partner;
    partner.m_IrtPlan.adwLineDelay[0] = 90;
    partner.m_IrtPlan.adwLineDelay[1] = 310;
    host.stations.push_back(&partner);
    host.stationCount = 2;
    for (const auto& [index, line] :
         {std::pair<uint16_t, uint32_t>{1, 310}, {2, 0}, {CPnStation::kNoChainPartner, 0}}) {
        device->m_nChainPartner = index;
        const ReadResult partnered = ReadIr(0x802C);
        ASSERT_EQ(partnered.status, 0u);
        EXPECT_EQ(
            ToHex(partnered.data),
            ToHex(expected({{0, 16880, 16880, 0, 36880, 36880}, {0, 27380, 27380, 0, 16380, 16380}}, true, line, line)))
            << "partner " << index;
    }
    host.stations.pop_back();
    host.stationCount = 1;
    device->m_nChainPartner = CPnStation::kNoChainPartner;

    if (HaveTshark()) {
        const ReadResult pdev = ReadIr(0xF831);
        ASSERT_EQ(pdev.status, 0u);
        const std::string text = DecodeWithTshark("pdirdata-ctl", {ReadResponseFrame(0xF831, 0, 0x8000, pdev.data)});
        EXPECT_NE(text.find("FrameID: 0x0103"), std::string::npos) << text;
        EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
    }
    entries[1]->m_pPortBlock = nullptr;
    entries[0]->m_pInterfaceBlock1 = nullptr;
    device->m_ppPortSubmodules = nullptr;
    device->m_nPortSubmodules = 0;
}

}  // namespace

}  // namespace ir_data_records_test
