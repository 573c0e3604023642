// Identity defaults of a station, its I&M0 text record, the SNMP community defaults and the
// object-dictionary reads of its identity objects.
#include <gtest/gtest.h>
#include <string>
#include "component/PnStationIdentity.h"
#include "component/PnStationSnmpDefaults.h"
#include "tests/component/PnStationTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_identity_test {

namespace {

using namespace stationtest;

class StationIdentity : public StationFixture {
protected:
    CPnStationServer* Configured(uint32_t role, uint16_t index, const StationFields& fields, uint32_t tableSize = 2)
    {
        Table(tableSize, role);
        CPnStationServer* s = AddStation(index);
        const Bytes image = Image(StationPart(fields), fields.devices ? DeviceEntry(1) : Bytes{});
        EXPECT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);
        return s;
    }
    static std::string Text(const char* p, size_t n) { return std::string(p, n); }
};

TEST_F(StationIdentity, DeviceDefaults)
{
    StationFields fields;
    fields.devices = 1;
    CPnStationServer* s = Configured(kPnRoleDevice, 1, fields);
    const PnIdentityTexts& t = s->m_Texts;
    // MAC 00-11-22-33-44-55: 51 * 1,000,000 + 68 * 1,000 + 85.
    EXPECT_STREQ(t.szSerialNumber, "51068085");
    EXPECT_STREQ(t.szVersionSource, "V7.7.4");
    EXPECT_STREQ(t.szSwRevision, "V  7.  7.  4");
    EXPECT_STREQ(t.szHwRevision, "    1");
    EXPECT_EQ(s->m_wHardwareRevision, 1);
    EXPECT_STREQ(t.szDeviceType, "Orbalix Profinet I/O");
    EXPECT_STREQ(t.szDefaultNameStem, "qvpniodevice");
    EXPECT_STREQ(t.szOrderId, "Orbalix PN Device");
    EXPECT_STREQ(t.szSystemDescription, "Orbalix Profinet I/O, Orbalix PN Device, SW V7.7.4, HW 1");
    // I&M texts blank-filled, signature and SNMP texts empty.
    EXPECT_EQ(std::string(t.szImFunction), std::string(32, ' '));
    EXPECT_EQ(std::string(t.szImLocation), std::string(22, ' '));
    EXPECT_EQ(std::string(t.szImDate), std::string(16, ' '));
    EXPECT_EQ(std::string(t.szImDescriptor), std::string(54, ' '));
    EXPECT_STREQ(t.szImSignature, "");
    EXPECT_STREQ(t.szSysName, "");
}

TEST_F(StationIdentity, ControllerDefaults)
{
    StationFields fields;
    fields.devices = 1;
    CPnStationServer* s0 = Configured(kPnRoleController, 0, fields, 3);
    EXPECT_STREQ(s0->m_Texts.szDeviceType, "Orbalix PNIO Controller");
    EXPECT_STREQ(s0->m_Texts.szDefaultNameStem, "qv-pncontroller");
    EXPECT_STREQ(s0->m_Texts.szOrderId, "QV-PN-Controller");
    EXPECT_STREQ(s0->m_Texts.szSyncDomain, "norwende-syncdomain");
    EXPECT_EQ(s0->m_byStationRole, 2);
    // A device station of the controller keeps the hardware text and gets no derived texts.
    CPnStationServer* s1 = AddStation(1);
    const Bytes image = Image(StationPart(fields), DeviceEntry(1));
    ASSERT_EQ(s1->Configure(image.data(), uint16_t(image.size()), 2), 0u);
    EXPECT_STREQ(s1->m_Texts.szHwRevision, "   01");
    EXPECT_STREQ(s1->m_Texts.szSerialNumber, "");
    EXPECT_STREQ(s1->m_Texts.szDeviceType, "");
    EXPECT_EQ(s1->m_byStationRole, 1);
}

TEST(StationIdentityRecord, LaysOutTheTextRecord)
{
    PnIdentityTexts t{};
    PnResetIdentityTexts(&t);
    PnCopyText(t.szDeviceType, sizeof t.szDeviceType, "ABC");
    PnCopyText(t.szOrderId, sizeof t.szOrderId, "ORDER-12345678901234567");  // longer than 20: cut
    PnCopyText(t.szSerialNumber, sizeof t.szSerialNumber, "SN1");
    PnCopyText(t.szHwRevision, sizeof t.szHwRevision, "    3");
    PnFormatSoftwareRevision(t.szSwRevision, sizeof t.szSwRevision, "V1.2.3");
    EXPECT_STREQ(t.szSwRevision, "V  1.  2.  3");

    PnIdentityRecord r;
    PnFillIdentityRecord(t, &r);
    std::string text(r.szText, sizeof r.szText);
    std::string expected(80, ' ');
    expected.replace(0, 3, "ABC");
    expected.replace(26, 20, "ORDER-12345678901234");
    expected.replace(47, 3, "SN1");
    expected.replace(64, 5, "    3");
    expected.replace(70, 10, "V  1  2  3");
    EXPECT_EQ(text, expected);
    PnFillIdentityRecord(t, nullptr);
}

TEST(StationSnmpDefaults, BuiltInsUntilTheHostSetsOthers)
{
    char ro[kSnmpCommunitySize], rw[kSnmpCommunitySize];
    PnCopyDefaultSnmpCommunities(ro, rw);
    EXPECT_STREQ(ro, "dorvan");
    EXPECT_STREQ(rw, "welkast");
    EXPECT_TRUE(PnSetDefaultSnmpCommunities(nullptr, "site-secret"));
    PnCopyDefaultSnmpCommunities(ro, rw);
    EXPECT_STREQ(ro, "dorvan");
    EXPECT_STREQ(rw, "site-secret");
    EXPECT_FALSE(PnSetDefaultSnmpCommunities(std::string(kSnmpCommunitySize, 'x').c_str(), nullptr));
    PnCopyDefaultSnmpCommunities(ro, rw);
    EXPECT_STREQ(ro, "dorvan");
    PnResetDefaultSnmpCommunities();
    PnCopyDefaultSnmpCommunities(ro, rw);
    EXPECT_STREQ(rw, "welkast");
}

TEST_F(StationIdentity, ObjectDictionaryReads)
{
    StationFields fields;
    fields.devices = 1;
    CPnStationServer* s = Configured(kPnRoleController, 0, fields, 3);
    uint8_t data[1300];
    uint32_t cb = 0;
    uint8_t error = 0xFF;

    struct Case {
        uint16_t index;
        uint8_t sub;
        uint8_t error;
        uint32_t length;
    } cases[] = {
        {0x100A, 0, 0, 6},        // "V7.7.4"
        {0xF900, 0, 0, 1},        // 14 entries
        {0xF900, 1, 0, 33},       // I&M1 function with its terminator
        {0xF900, 9, 0, 2},        // hardware revision
        {0xF900, 14, 0, 256},
        {0xF900, 15, 17, 0},
        {0xA000, 0, 0, 1},        // controller: 4 entries
        {0xA000, 1, 0, 24},       // station summary
        {0xA000, 2, 0, 1200},     // diagnosis buffer
        {0xA000, 4, 0, 2},
        {0xA000, 9, 0, 0},        // higher subindices: no value
        {0xA001, 0, 17, 0},
        {0xB000, 0, 8, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(s->ReadIdentityObject(c.index, c.sub, data, sizeof data, &cb, &error, 0), 0u);
        EXPECT_EQ(error, c.error) << std::hex << c.index << " " << int(c.sub);
        EXPECT_EQ(cb, c.length) << std::hex << c.index << " " << int(c.sub);
    }
    ASSERT_EQ(s->ReadIdentityObject(0xF900, 0, data, sizeof data, &cb, &error, 0), 0u);
    EXPECT_EQ(data[0], 14);
    // A value larger than the caller's buffer is not written.
    std::memset(data, 0xEE, sizeof data);
    s->ReadIdentityObject(0xF900, 12, data, 100, &cb, &error, 0);
    EXPECT_EQ(error, 4);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(data[0], 0xEE);
    // Subindex 3 with the write flag and bit 0 clears the diagnosis buffer and the new-events flag.
    s->m_abDiagnosis[5] = 1;
    s->m_nDiagnosisCount = 3;
    s->m_wStateFlags |= kStationStateNewEvents;
    data[0] = 1;
    s->ReadIdentityObject(0xA000, 3, data, 1, &cb, &error, 1);
    EXPECT_EQ(s->m_abDiagnosis[5], 0);
    EXPECT_EQ(s->m_nDiagnosisCount, 0);
    EXPECT_EQ(s->m_wStateFlags & kStationStateNewEvents, 0);
}

} // namespace

}  // namespace pn_station_identity_test
