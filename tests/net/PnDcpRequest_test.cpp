// Station 0's DCP requests for the engineering tool (0xF821 scan, 0xF822 name, address, Signal) and
// 0xF843, in virtual time against the module's own device role and scripted devices.
#include <gtest/gtest.h>
#include "platform/ResultCodes.h"
#include "tests/net/DcpControllerWorld.h"

namespace {

using namespace dcpctl;

struct Zem : World {
    uint32_t invoke = 100;
    // A write to station s; returns its invoke id.
    uint32_t Write(uint32_t s, uint32_t group, uint32_t offset, const Bytes& data)
    {
        Ctl(s)->ZemWriteInd(HuxAddr{}, ++invoke, group, offset, uint32_t(data.size()), data.empty() ? nullptr : data.data());
        return invoke;
    }
    const ZemAnswer* Answer(uint32_t id)
    {
        for (const ZemAnswer& a : station0->answers)
            if (a.invokeId == id) return &a;
        return nullptr;
    }
    uint32_t Answers(uint32_t id)
    {
        uint32_t n = 0;
        for (const ZemAnswer& a : station0->answers) n += a.invokeId == id;
        return n;
    }
    bool WaitAnswer(uint32_t id, uint32_t ms) { return RunUntil([&] { return Answer(id) != nullptr; }, ms); }
    // Set requests the controller sent that carry the block.
    uint32_t SetsWith(uint8_t option, uint8_t suboption)
    {
        uint32_t n = 0;
        for (const Bytes& f : Sent(0x8892))
            if (f[16] == 4 && f[17] == 0 && !Blocks(f).empty() && Blocks(f)[0].option == option &&
                Blocks(f)[0].suboption == suboption)
                ++n;
        return n;
    }
};

Bytes MacAnd(const Mac& mac, const Bytes& rest = {})
{
    Bytes b(mac.begin(), mac.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(DcpRequest, ScanListsEveryDeviceUntilRead)
{
    Zem w;
    ScriptedDevice& d = w.AddPeer();
    d.name = "other-device";
    d.ip = {192, 168, 10, 50};
    d.mask = {255, 255, 255, 0};
    d.deviceId = 0x1234;
    w.Run(10);
    const uint32_t id = w.Write(0, 0xF821, 0, {});
    ASSERT_NE(w.Answer(id), nullptr);
    EXPECT_EQ(w.Answer(id)->result, 0u);
    w.Run(4000);
    for (int read = 0; read < 2; ++read) {
        const uint32_t rid = ++w.invoke;
        w.station0->ZemReadInd(HuxAddr{}, rid, 0xF821, 0, 2 + 10 * kDcpScanRecordSize);
        const ZemAnswer* a = w.Answer(rid);
        ASSERT_NE(a, nullptr);
        if (read == 1) {
            EXPECT_TRUE(a->data.size() < 2 || LoadLe16(a->data.data()) == 0) << "the read frees the scan";
            break;
        }
        ASSERT_GE(a->data.size(), 2u + 2 * kDcpScanRecordSize);
        EXPECT_EQ(LoadLe16(a->data.data()), 2);
        bool sawDevice = false, sawScripted = false;
        for (uint32_t i = 0; i < 2; ++i) {
            const uint8_t* r = a->data.data() + 2 + i * kDcpScanRecordSize;
            if (std::memcmp(r + 16, kDeviceMac.data(), 6) == 0) {
                sawDevice = true;
                EXPECT_EQ(r[26], 0) << "no name yet";
            }
            if (std::memcmp(r + 16, kScriptedMac.data(), 6) == 0) {
                sawScripted = true;
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 26)), "other-device");
                EXPECT_EQ(Bytes(r + 4, r + 12), (Bytes{192, 168, 10, 50, 255, 255, 255, 0}));
                EXPECT_EQ(Bytes(r + 22, r + 26), (Bytes{0x02, 0x79, 0x12, 0x34}));
            }
        }
        EXPECT_TRUE(sawDevice && sawScripted);
    }
}

TEST(DcpRequest, NamingTheDeviceByItsMacLetsTheAssignmentComplete)
{
    Zem w;
    w.deviceOnWire = false;
    ScriptedDevice& d = w.AddPeer();
    w.Run(10);
    const uint32_t id = w.Write(0, 0xF822, 2, MacAnd(kScriptedMac, Text("dev-1")));
    EXPECT_EQ(w.Answer(id), nullptr) << "answered when the sequence ends";
    ASSERT_TRUE(w.WaitAnswer(id, 4000));
    EXPECT_EQ(w.Answer(id)->result, 0u);
    EXPECT_EQ(d.name, "dev-1");
    ASSERT_EQ(w.SetsWith(2, 2), 1u);
    ASSERT_TRUE(w.RunUntil([&] { return w.Ctl(1)->m_byAssignmentState == kAssignmentStateComplete; }, 15000));
    EXPECT_EQ(d.ip, kDeviceIp);

    // 0xF843 starts the assignment again: a new Identify by name goes out.
    const size_t before = w.Sent(0x8892).size();
    bool answered = false;
    EXPECT_EQ(w.Ctl(1)->ZemWriteGroup(HuxAddr{}, 1, 0xF843, 0, 0, nullptr, &answered), 0u);
    EXPECT_EQ(w.Ctl(1)->m_byAssignmentState, 2);
    w.Run(5);
    const std::vector<Bytes> after = w.Sent(0x8892);
    ASSERT_GT(after.size(), before);
    EXPECT_EQ(after[before][16], 5);
    EXPECT_EQ(Blocks(after[before])[0].suboption, 2);
}

TEST(DcpRequest, AddressToAMacNobodyHoldsTimesOut)
{
    Zem w;
    w.Run(10);
    Bytes suite(16, 0);
    const uint32_t id = w.Write(0, 0xF822, 3, MacAnd(kOtherMac, suite));
    ASSERT_TRUE(w.WaitAnswer(id, 5000));
    EXPECT_EQ(w.Answer(id)->result, qv::ZEMERR_TIMEOUT);
    EXPECT_EQ(w.SetsWith(1, 2), 0u);
    // The sequence takes the next request.
    const uint32_t next = w.Write(0, 0xF822, 3, MacAnd(kOtherMac, suite));
    EXPECT_EQ(w.Answer(next), nullptr);
}

TEST(DcpRequest, TwoAnswersToTheUnicastIdentifyRefuseBeforeAnySet)
{
    Zem w;
    w.deviceOnWire = false;
    ScriptedDevice& a = w.AddPeer();
    ScriptedDevice& b = w.AddPeer();
    b.mac = kOtherMac;
    b.anyDestination = true;
    w.Run(10);
    const uint32_t id = w.Write(0, 0xF822, 3, MacAnd(kScriptedMac, Bytes(16, 0)));
    ASSERT_TRUE(w.WaitAnswer(id, 5000));
    EXPECT_EQ(w.Answer(id)->result, qv::ZEMERR_INCOMPATIBLE);
    EXPECT_EQ(a.sets + b.sets, 0u);
}

TEST(DcpRequest, RefusedSetAnswersByItsBlockError)
{
    for (uint8_t error : {uint8_t(6), uint8_t(3)}) {
        Zem w;
        w.deviceOnWire = false;
        ScriptedDevice& d = w.AddPeer();
        d.setError = error;
        w.Run(10);
        const uint32_t id = w.Write(0, 0xF822, 3, MacAnd(kScriptedMac, Bytes(16, 0)));
        ASSERT_TRUE(w.WaitAnswer(id, 5000));
        EXPECT_EQ(w.Answer(id)->result, error == 6 ? qv::ZEMERR_INVALIDSTATE : qv::ZEMERR_NOTFORDEVICE);
    }
}

TEST(DcpRequest, SignalRepeatsWhileArmedAndAnswersOnce)
{
    Zem w;
    w.Run(10);
    const uint32_t id = w.Write(0, 0xF822, 4, MacAnd(kDeviceMac));
    ASSERT_TRUE(w.WaitAnswer(id, 1000));
    EXPECT_EQ(w.Answer(id)->result, 0u);
    w.Run(7000);
    EXPECT_GE(w.SetsWith(5, 3), 4u);
    EXPECT_LE(w.SetsWith(5, 3), 5u);
    EXPECT_EQ(w.Answers(id), 1u);
    const uint32_t off = w.Write(0, 0xF822, 4, {});
    EXPECT_EQ(w.Answer(off)->result, qv::ZEMERR_CANCELLED);
    const uint32_t sets = w.SetsWith(5, 3);
    w.Run(5000);
    EXPECT_EQ(w.SetsWith(5, 3), sets);
}

TEST(DcpRequest, WriteChecks)
{
    Zem w;
    w.Run(10);
    EXPECT_EQ(w.Answer(w.Write(0, 0xF822, 2, MacAnd(kDeviceMac, Bytes(241, 'a'))))->result, qv::ZEMERR_INVALIDSIZE);
    EXPECT_EQ(w.Answer(w.Write(0, 0xF822, 7, MacAnd(kDeviceMac)))->result, qv::ZEMERR_INVALIDOFFSET);
    // A name of 240 bytes is taken.
    const uint32_t id = w.Write(0, 0xF822, 2, MacAnd(kDeviceMac, Bytes(240, 'a')));
    EXPECT_EQ(w.Answer(id), nullptr);
    w.Run(1);
    const ZemAnswer* busy = w.Answer(w.Write(0, 0xF822, 3, MacAnd(kDeviceMac, Bytes(16, 0))));
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->result, qv::ZEMERR_BUSY);
}

}  // namespace
