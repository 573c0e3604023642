// Identity defaults of a station, its I&M0 text record, the SNMP community defaults and the
// object-dictionary reads of its identity objects.
#include "component/PnStationIdentity.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "component/PnHardwareModels.h"
#include "component/PnStationSnmpDefaults.h"
#include "tests/component/PnStationTestFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_identity_test {

namespace {

using namespace stationtest;

class StationIdentity : public StationFixture {
protected:
    // Calls Table anew each time, so a second station for the same table is added by hand with
    // AddStation. The image gets one device entry whenever fields.devices is not zero, so a caller
    // that wants devices sets it to 1 to match. A failed Configure is reported, but the station is
    // still returned.
    CPnStationServer* Configured(uint32_t role, uint16_t index, const StationFields& fields, uint32_t tableSize = 2)
    {
        Table(tableSize, role);
        CPnStationServer* s = AddStation(index);
        const Bytes image = Image(StationPart(fields), fields.devices ? DeviceEntry(1) : Bytes{});
        EXPECT_EQ(s->Configure(image.data(), uint16_t(image.size()), 1), 0u);
        return s;
    }
    // Takes the length from the caller because the fields it reads are blank-padded to their full
    // width, with no terminator to stop at.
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
    // The source text is spread out for the software revision: each number is right-aligned in
    // three places, so "7" becomes "  7" and the dots stay. The hardware revision is right-aligned
    // in five.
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
    // Reading these as C strings checks the terminator as well: the blanks must fill the exact
    // width, here 22, and end there.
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
    // Station 0 of a controller has role 2; the device station added below has role 1.
    EXPECT_EQ(s0->m_byStationRole, 2);
    // A device station of the controller keeps the hardware text and gets no derived texts.
    CPnStationServer* s1 = AddStation(1);
    const Bytes image = Image(StationPart(fields), DeviceEntry(1));
    ASSERT_EQ(s1->Configure(image.data(), uint16_t(image.size()), 2), 0u);
    // Here the revision text is "   01", not the "    1" that DeviceDefaults finds, which shows
    // that this station did not go through the same formatting.
    EXPECT_STREQ(s1->m_Texts.szHwRevision, "   01");
    EXPECT_STREQ(s1->m_Texts.szSerialNumber, "");
    EXPECT_STREQ(s1->m_Texts.szDeviceType, "");
    EXPECT_EQ(s1->m_byStationRole, 1);
}

// The device-identity table: a bus coupler's row holds in terminal mode too; every other row of the
// maker's hardware only outside it, the embedded PC's by the family and suffix of the hardware type;
// a DeviceID of no row, or a hardware type of no family, keeps the role's defaults.
TEST_F(StationIdentity, HardwareRowsByRoleDeviceIdAndHardwareType)
{
    // The rows for DeviceID 0x0C10 differ in the hardware type: 0x0201 gives the NC5210 texts and
    // 0x10000305 the NC5310 texts with suffix 0020, while 0x0701 matches no family and leaves the
    // role's defaults.
    struct Row {
        const char* what;
        uint32_t role;
        uint16_t deviceId;
        uint32_t hardwareType;
        bool terminal;
        const char* orderId;
        const char* deviceType;
        const char* stem;
    };
    const Row rows[] = {
        {"coupler", kPnRoleDevice, 0x0031, 0, false, "NK9310-0000", "NK9310 PN Bus Coupler", "nk9310"},
        {"coupler in terminal mode", kPnRoleDevice, 0x0032, 0, true, "NK9320-0000", "NK9320 PN Bus Coupler", "nk9320"},
        {"embedded PC, family 2", kPnRoleDevice, 0x0C10, 0x0201, false, "NC5210-0010", "NC5210 Embedded PC", "nc5210"},
        {"embedded PC, family 3 with the second suffix", kPnRoleDevice, 0x0C10, 0x10000305, false, "NC5310-0020",
         "NC5310 Embedded PC", "nc5310"},
        {"embedded PC of no family", kPnRoleDevice, 0x0C10, 0x0701, false, "Orbalix PN Device", "Orbalix Profinet I/O",
         "qvpniodevice"},
        {"panel PC", kPnRoleDevice, 0x0C01, 0, false, "NP6601-0001", "NP6601 Panel PC", "np6601"},
        {"panel PC in terminal mode: the terminal's texts", kPnRoleDevice, 0x0C01, 0, true, "EP-MODEL-7",
         "Norwende EP Device", "ep-model-7"},
        {"a controller's DeviceID in the device role", kPnRoleDevice, 0x0D02, 0, false, "Orbalix PN Device",
         "Orbalix Profinet I/O", "qvpniodevice"},
        {"IRT controller", kPnRoleController, 0x0D02, 0, false, "NC7200-0020", "NC7200 IRT Controller",
         "nc7200-controller"},
        {"another controller", kPnRoleController, 0x0101, 0, false, "QV-PN-Controller", "Orbalix PNIO Controller",
         "qv-pncontroller"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts without linked texts and outside terminal mode, so that nothing carries
        // over from the row before.
        host.linkedAnswers.clear();
        stack->m_dwModeFlags &= ~kPnModeTerminal;
        if (row.terminal) {
            stack->m_dwModeFlags |= kPnModeTerminal;
            const std::string model = "EP-MODEL-7";
            // The model text the linked object answers with. The terminal row expects it unchanged
            // as order id and in lower case as name stem.
            host.linkedAnswers[95] = std::vector<uint8_t>(model.begin(), model.end());
        }
        // Has to be set before Configured, since the identity texts are chosen while the station
        // is configured.
        stack->m_dwHardwareId = row.hardwareType;
        StationFields fields;
        fields.deviceId = row.deviceId;
        CPnStationServer* s = Configured(row.role, 0, fields, 3);
        EXPECT_STREQ(s->m_Texts.szOrderId, row.orderId);
        EXPECT_STREQ(s->m_Texts.szDeviceType, row.deviceType);
        EXPECT_STREQ(s->m_Texts.szDefaultNameStem, row.stem);
        // The next row builds its own station 0, so this one is deleted and then dropped from the
        // host's list. The checks above are EXPECT, so a row that fails them still gets here.
        delete s;
        host.stations.clear();
    }
    stack->m_dwModeFlags &= ~kPnModeTerminal;
    host.linkedAnswers.clear();
}

// Station 0 fills the stack's identity of the module hardware (I&M5, asset management): its device
// type, the hardware's model text (the linked object's in hardware or terminal mode, one of the host's
// hardware type, else the role's), its serial number (the hardware's on a hardware variant, else from
// the MAC), each blank-padded, and the module's asset id. A controller's device station leaves it.
TEST_F(StationIdentity, Station0FillsTheModuleIdentity)
{
    // With type 0x0202 and no linked texts the model is made from the type as eight hex digits,
    // "NH-00000202". The hardware mode row has the same type, but there the linked text wins. The
    // terminal row gives no linked texts, so model and serial fall back to the role's text and the
    // MAC.
    struct Row {
        const char* what;
        uint32_t role;
        uint32_t modeFlags;
        uint32_t hardwareType;
        bool linkedTexts;
        const char* annotation;
        const char* model;
        const char* serial;
    };
    const Row rows[] = {
        {"device", kPnRoleDevice, 0, 0, false, "Orbalix Profinet I/O", "Orbalix PN Device", "51068085"},
        {"controller", kPnRoleController, 0, 0, false, "Orbalix PNIO Controller", "Orbalix PN Controller", "51068085"},
        {"a host of a hardware type", kPnRoleDevice, 0, 0x0202, false, "Orbalix Profinet I/O", "Norwende NH-00000202",
         "51068085"},
        {"hardware mode: the linked object's texts", kPnRoleDevice, kPnModeHardware, 0x0202, true,
         "Orbalix Profinet I/O", "HW-MODEL-20-CHARS-XY", "HWSERIAL-000042"},
        {"terminal mode without a serial from the hardware", kPnRoleDevice, kPnModeTerminal, 0, false,
         "Norwende EP Device", "Orbalix PN Device", "51068085"},
    };
    // Builds the expected field: the text followed by blanks up to n. The 15-character hardware
    // serial, for example, gets one blank to fill its 16 places.
    auto padded = [](const char* text, size_t n) {
        std::string s(text);
        s.resize(n, ' ');
        return s;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        host.linkedAnswers.clear();
        if (row.linkedTexts) {
            // The model has 21 characters, one more than is kept: the final Z is cut and
            // "HW-MODEL-20-CHARS-XY" remains.
            const std::string model = "HW-MODEL-20-CHARS-XYZ", serial = "HWSERIAL-000042";
            host.linkedAnswers[95] = std::vector<uint8_t>(model.begin(), model.end());
            host.linkedAnswers[43] = std::vector<uint8_t>(serial.begin(), serial.end());
        }
        // Replaces just the two mode bits the rows are about and keeps the other flags as the
        // fixture set them.
        stack->m_dwModeFlags = (stack->m_dwModeFlags & ~(kPnModeHardware | kPnModeTerminal)) | row.modeFlags;
        stack->m_dwHardwareId = row.hardwareType;
        // The identity belongs to the stack and outlives the row's station, so without this a
        // value left by the row before could pass the checks.
        std::memset(&stack->m_ModuleIdentity, 0, sizeof stack->m_ModuleIdentity);
        StationFields fields;
        Configured(row.role, 0, fields, 3);
        // A reference, not a copy: the check after station 1 is configured sees what the stack
        // holds then.
        const PnModuleIdentity& id = stack->m_ModuleIdentity;
        EXPECT_EQ(Text(reinterpret_cast<const char*>(id.abAnnotation), 64), padded(row.annotation, 64));
        EXPECT_EQ(Text(reinterpret_cast<const char*>(id.abOrderId), 64), padded(row.model, 64));
        EXPECT_EQ(Text(reinterpret_cast<const char*>(id.abSerialNumber), 16), padded(row.serial, 16));
        EXPECT_EQ(std::vector<uint8_t>(id.abUniqueIdentifier, id.abUniqueIdentifier + 16),
                  std::vector<uint8_t>(kPnModuleAssetId, kPnModuleAssetId + 16));
        // The identity is zeroed again before the device station is configured. A first byte still
        // zero proves it was left alone, since a filled annotation would hold a character or a
        // blank there.
        if (row.role == kPnRoleController) {
            std::memset(&stack->m_ModuleIdentity, 0, sizeof stack->m_ModuleIdentity);
            CPnStationServer* s1 = AddStation(1);
            const Bytes image = Image(StationPart(fields), {});
            ASSERT_EQ(s1->Configure(image.data(), uint16_t(image.size()), 2), 0u);
            EXPECT_EQ(id.abAnnotation[0], 0u) << "a device station is not the module";
        }
        // The controller row has two stations, so the whole list is deleted, not just station 0.
        for (CPnStation* st : host.stations) delete st;
        host.stations.clear();
    }
    stack->m_dwModeFlags &= ~(kPnModeHardware | kPnModeTerminal);
    host.linkedAnswers.clear();
}

TEST(StationIdentityRecord, LaysOutTheTextRecord)
{
    PnIdentityTexts t{};
    PnResetIdentityTexts(&t);
    PnCopyText(t.szDeviceType, sizeof t.szDeviceType, "ABC");
    PnCopyText(t.szOrderId, sizeof t.szOrderId, "ORDER-12345678901234567");  // longer than 20: cut
    PnCopyText(t.szSerialNumber, sizeof t.szSerialNumber, "SN1");
    PnCopyText(t.szHwRevision, sizeof t.szHwRevision, "    3");
    // The text form keeps the dots and takes 12 characters for "V1.2.3"; the record has ten places
    // for it, so the dots are dropped there: "V  1  2  3".
    PnFormatSoftwareRevision(t.szSwRevision, sizeof t.szSwRevision, "V1.2.3");
    EXPECT_STREQ(t.szSwRevision, "V  1.  2.  3");

    PnIdentityRecord r;
    PnFillIdentityRecord(t, &r);
    // The record is read by its size, as it is one run of 80 characters. The blanks between the
    // fields are compared too, so the fill has to write them.
    std::string text(r.szText, sizeof r.szText);
    std::string expected(80, ' ');
    expected.replace(0, 3, "ABC");
    expected.replace(26, 20, "ORDER-12345678901234");
    expected.replace(47, 3, "SN1");
    expected.replace(64, 5, "    3");
    expected.replace(70, 10, "V  1  2  3");
    EXPECT_EQ(text, expected);
    // A null record has to be accepted; the call need only return.
    PnFillIdentityRecord(t, nullptr);
}

TEST(StationSnmpDefaults, BuiltInsUntilTheHostSetsOthers)
{
    char ro[kSnmpCommunitySize], rw[kSnmpCommunitySize];
    PnCopyDefaultSnmpCommunities(ro, rw);
    EXPECT_STREQ(ro, "dorvan");
    EXPECT_STREQ(rw, "welkast");
    // A null argument leaves that community as it is, so the read-only one keeps its built-in
    // value while the other changes.
    EXPECT_TRUE(PnSetDefaultSnmpCommunities(nullptr, "site-secret"));
    PnCopyDefaultSnmpCommunities(ro, rw);
    EXPECT_STREQ(ro, "dorvan");
    EXPECT_STREQ(rw, "site-secret");
    // A text of kSnmpCommunitySize characters leaves no room for its terminator, so it is refused
    // and the stored value stays.
    EXPECT_FALSE(PnSetDefaultSnmpCommunities(std::string(kSnmpCommunitySize, 'x').c_str(), nullptr));
    PnCopyDefaultSnmpCommunities(ro, rw);
    EXPECT_STREQ(ro, "dorvan");
    // These defaults belong to no object, so they would otherwise carry over into whatever test
    // runs next in the process.
    PnResetDefaultSnmpCommunities();
    PnCopyDefaultSnmpCommunities(ro, rw);
    EXPECT_STREQ(rw, "welkast");
}

TEST_F(StationIdentity, ObjectDictionaryReads)
{
    StationFields fields;
    fields.devices = 1;
    CPnStationServer* s = Configured(kPnRoleController, 0, fields, 3);
    // Larger than the longest value read below, the 1200-byte diagnosis buffer, so no row of the
    // table fails for lack of room.
    uint8_t data[1300];
    uint32_t cb = 0;
    // Starts at a value no row expects, so a read that forgot to report success would not pass as
    // 0.
    uint8_t error = 0xFF;

    // Subindex 0 gives the number of entries in one byte. A subindex past the 14 entries of 0xF900
    // gives error 17, yet subindex 9 of 0xA000 gives no error and a length of 0. The I&M1 function
    // counts 33 bytes, 32 characters and the terminator.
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
        // The return value is 0 for refused reads too; the outcome is in error, and the length is
        // 0 whenever error is not.
        ASSERT_EQ(s->ReadIdentityObject(c.index, c.sub, data, sizeof data, &cb, &error, 0), 0u);
        // The subindex is cast because a uint8_t would be printed as a character.
        EXPECT_EQ(error, c.error) << std::hex << c.index << " " << int(c.sub);
        EXPECT_EQ(cb, c.length) << std::hex << c.index << " " << int(c.sub);
    }
    ASSERT_EQ(s->ReadIdentityObject(0xF900, 0, data, sizeof data, &cb, &error, 0), 0u);
    EXPECT_EQ(data[0], 14);
    // A value larger than the caller's buffer is not written.
    std::memset(data, 0xEE, sizeof data);
    // The buffer is declared as 100 bytes, too small for this subindex, which gives error 4.
    s->ReadIdentityObject(0xF900, 12, data, 100, &cb, &error, 0);
    EXPECT_EQ(error, 4);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(data[0], 0xEE);
    // Subindex 3 with the write flag and bit 0 clears the diagnosis buffer and the new-events flag.
    s->m_abDiagnosis[5] = 1;
    s->m_nDiagnosisCount = 3;
    s->m_wStateFlags |= kStationStateNewEvents;
    data[0] = 1;
    // The last argument, 0 in the reads above, is the write flag here, and the one byte in data is
    // the input.
    s->ReadIdentityObject(0xA000, 3, data, 1, &cb, &error, 1);
    EXPECT_EQ(s->m_abDiagnosis[5], 0);
    EXPECT_EQ(s->m_nDiagnosisCount, 0);
    EXPECT_EQ(s->m_wStateFlags & kStationStateNewEvents, 0);
}

} // namespace

}  // namespace pn_station_identity_test
