// Process data read acyclically: the input element, the output element with its substitute value under
// the output status, the diagnosis and the device-access AR, and the statuses of what is missing.
#include "tests/records/PdevTestFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace io_data_objects_test {

namespace {

using namespace rectest;
using pdevtest::ToHex;

std::string H(const std::string& spaced)
{
    return ToHex(pdevtest::Hex(spaced));
}

class IoDataObjects : public RecordFixture {
protected:
    void SetUp() override
    {
        RecordFixture::SetUp();
        cm->m_pSubmodules[2].m_dwInputLength = 2;   // slot 1: inputs
        cm->m_pSubmodules[3].m_dwOutputLength = 2;  // slot 2: outputs only
        Connect();
        Expected(2, 1)->m_dwOutputLength = 2;
    }
    std::string ReadHex(uint16_t index, uint16_t slot, bool withAr = true)
    {
        const ReadResult r = Read(index, slot, 1, withAr);
        return r.status ? StatusText(r.status) : ToHex(r.data);
    }
    void MakeDeviceAccess()
    {
        Ar().m_wARType = Swap16(kArTypeSupervisor);
        Ar().m_dwARProperties |= kArPropertyDeviceAccess;
    }
};

TEST_F(IoDataObjects, InputElement)
{
    EXPECT_EQ(ReadHex(0x8028, 1), H("0015 000a 0100 01 80 01 80 0002 0000"));
    EXPECT_EQ(ReadHex(0x8028, 1, false), H("0015 000a 0100 01 00 01 80 0002 0000"));
    EXPECT_EQ(ReadHex(0x8028, 2), "DE 80 B0 00");  // outputs only
    EXPECT_EQ(ReadHex(0x8028, 9), "DE 80 B0 00");  // no submodule
    MakeDeviceAccess();
    EXPECT_EQ(ReadHex(0x8028, 1), H("0015 000a 0100 01 00 01 80 0002 0000"));
}

TEST_F(IoDataObjects, OutputElementFollowsTheOutputStatusAndDiagnosis)
{
    struct Case {
        const char* name;
        uint8_t status;
        uint16_t diagnosis;
        const char* want;
    } const cases[] = {
        {"good", 0x80, 0, "0016 0018 0100 0000 01 01 0002 80 0000 80  0014 0008 0100 0000 80 0000 80"},
        {"bad status", 0x00, 0, "0016 0018 0100 0001 01 01 0002 00 0000 00  0014 0008 0100 0000 00 0000 00"},
        {"substitute diagnosis", 0x80, 0x80, "0016 0018 0100 0001 01 01 0002 40 0000 80  0014 0008 0100 0000 80 ffff 80"},
        {"other diagnosis", 0x80, 0x20, "0016 0018 0100 0000 01 01 0002 40 0000 80  0014 0008 0100 0000 80 ffff 80"},
    };
    cm->m_wModuleState = 2;
    Expected(2, 1)->m_wStartupValue = 2;  // substitute values are ones
    std::vector<Bytes> frames;
    for (const Case& c : cases) {
        Expected(2, 1)->m_bOutputStatus = c.status;
        Expected(2, 1)->m_wDiffCode = c.diagnosis;
        const ReadResult r = Read(0x8029, 2, 1);
        EXPECT_EQ(ToHex(r.data), H(c.want)) << c.name;
        frames.push_back(pdevtest::ReadResponseFrame(0x8029, 2, 1, r.data));
    }
    EXPECT_EQ(ReadHex(0x8029, 2, false), "DE 80 B0 01");
    EXPECT_EQ(ReadHex(0x8029, 1), "DE 80 B0 03");  // no outputs expected
    EXPECT_EQ(ReadHex(0x8029, 9), "DE 80 B0 04");
    EXPECT_EQ(StatusText(Read(0x8029, 2, 1, true, 2, 27).status), "DE 80 C3 00");

    // A device-access AR sees the real submodule's substitute values, whatever the owner's outputs.
    MakeDeviceAccess();
    cm->m_pSubmodules[3].m_wStartupValue = 2;
    EXPECT_EQ(ReadHex(0x8029, 2), H("0016 0018 0100 0001 01 01 0002 80 0000 00  0014 0008 0100 0000 80 ffff 80"));
    EXPECT_EQ(ReadHex(0x8029, 1), "DE 80 B0 02");

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    frames.push_back(pdevtest::ReadResponseFrame(0x8028, 1, 1, Read(0x8028, 1, 1).data));
    const std::string text = pdevtest::DecodeWithTshark("iodataobjects", frames);
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x0016", "0x0014", "0x0016", "0x0014", "0x0016",
                                                           "0x0014", "0x0016", "0x0014", "0x0015"}))
        << text;
    EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
}

}  // namespace

}  // namespace io_data_objects_test
