// LogBookData: the station's RTA error ring oldest first, the controller's device stations, the bound
// of the answer buffer, and the block as tshark decodes it.
#include "tests/records/PdevTestFixture.h"
#include "tests/records/RecordFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace log_book_test {

namespace {

using namespace rectest;

// Logs n RTA errors whose detail words count up from first.
void LogErrors(CPnStation& s, const ArEntry& ar, uint32_t first, uint32_t n)
{
    const PnioStatus status = {0xDF, 0x80, 0xFD, 0x01};
    for (uint32_t i = 0; i < n; ++i) s.LogRtaError(&ar, &status, first + i);
}

// The detail words of the answer's entries, in order.
std::vector<uint32_t> Details(const Bytes& data)
{
    std::vector<uint32_t> out;
    for (size_t at = 16; at + 32 <= data.size(); at += 32) out.push_back(LoadBe32(&data[at + 28]));
    return out;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t n)
{
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}

TEST_F(RecordFixture, LogBookDataRingOldestFirst)
{
    Connect();
    EXPECT_EQ(Read(0xF830).status, 0u);
    EXPECT_TRUE(Read(0xF830).data.empty()) << "no entry: empty answer";

    LogErrors(*station, Ar(), 1, 3);
    ReadResult r = Read(0xF830, 0, 1, false);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.data.size(), 16u + 3 * 32);
    EXPECT_EQ(LoadBe16(&r.data[0]), 0x0019);
    EXPECT_EQ(LoadBe16(&r.data[2]), r.data.size() - 4);
    EXPECT_EQ(LoadBe16(&r.data[14]), 3);
    EXPECT_EQ(Details(r.data), Range(1, 3));
    EXPECT_EQ(Bytes(r.data.begin() + 24, r.data.begin() + 40), Bytes(Ar().m_ARUUID, Ar().m_ARUUID + 16));
    EXPECT_EQ(Status(LoadLe32(&r.data[40])), "DF 80 FD 01");

    // A wrapped ring: the last 16, oldest first.
    LogErrors(*station, Ar(), 4, 17);
    r = Read(0xF830);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(LoadBe16(&r.data[14]), 16);
    EXPECT_EQ(Details(r.data), Range(5, 16));

    // An answer buffer too small for the block.
    const ReadResult small = Read(0xF830, 0, 1, true, 2, 100);
    EXPECT_EQ(StatusText(small.status), "DE 80 C3 00");
    EXPECT_TRUE(small.data.empty());

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text = pdevtest::DecodeWithTshark("logbook", {pdevtest::ReadResponseFrame(0xF830, 0, 1, r.data)});
    EXPECT_EQ(pdevtest::BlockTypes(text), (pdevtest::Types{"0x0019"})) << text;
    EXPECT_NE(text.find("NumberOfLogEntries: 16"), std::string::npos) << text;
}

TEST_F(RecordFixture, LogBookDataOfTheControllerSpansItsDeviceStations)
{
    Connect();
    host.role = kPnRoleController;
    CRecordStation second, third;
    host.stations = {station, &second, &third};
    host.stationCount = 3;
    LogErrors(*station, Ar(), 100, 2);  // the controller's own station is not listed
    LogErrors(second, Ar(), 1, 2);
    LogErrors(third, Ar(), 10, 20);
    ReadResult r = Read(0xF830);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(LoadBe16(&r.data[14]), 18);
    std::vector<uint32_t> want = Range(1, 2);
    const std::vector<uint32_t> wrapped = Range(14, 16);
    want.insert(want.end(), wrapped.begin(), wrapped.end());
    EXPECT_EQ(Details(r.data), want);
    host.stations = {station};
    host.stationCount = 1;
}

// Each entry's local time stamp is port 0's adapter time at the moment, big-endian, and so is the
// block's ActualLocalTimeStamp at the read, on the same base; without a port both are 0.
class CTimedPortHost : public CPnPortHost {
public:
    uint64_t time = 0;
    uint64_t GetAdapterTime() override { return time; }
};

TEST_F(RecordFixture, LogBookEntriesAndHeaderCarryPortZerosTime)
{
    Connect();
    LogErrors(*station, Ar(), 1, 1);
    CTimedPortHost timing;
    CPnPort port(0);
    port.SetOwner(&timing);
    host.ports = {&port};
    timing.time = 0x0102030405060708ull;
    LogErrors(*station, Ar(), 2, 1);
    timing.time = 0x1122334455667788ull;
    LogErrors(*station, Ar(), 3, 1);
    timing.time = 0x1122334455667799ull;
    const ReadResult r = Read(0xF830);
    host.ports.clear();
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.data.size(), 16u + 3 * 32);
    EXPECT_EQ(LoadBe64(&r.data[6]), 0x1122334455667799ull) << "ActualLocalTimeStamp: port 0's time at the read";
    EXPECT_EQ(LoadBe64(&r.data[16]), 0u) << "no port when it was logged";
    EXPECT_EQ(LoadBe64(&r.data[16 + 32]), 0x0102030405060708ull);
    EXPECT_EQ(LoadBe64(&r.data[16 + 64]), 0x1122334455667788ull);
    const ReadResult portless = Read(0xF830);
    ASSERT_EQ(portless.data.size(), r.data.size());
    EXPECT_EQ(LoadBe64(&portless.data[6]), 0u) << "no port 0";

    if (!pdevtest::HaveTshark()) KOLVARIS_TOOL_MISSING() << "tshark not available";
    const std::string text =
        pdevtest::DecodeWithTshark("logbook_time", {pdevtest::ReadResponseFrame(0xF830, 0, 1, r.data)});
    EXPECT_NE(text.find("ActualLocalTimeStamp: 1234605616436508569"), std::string::npos) << text;
}

}  // namespace

}  // namespace log_book_test
