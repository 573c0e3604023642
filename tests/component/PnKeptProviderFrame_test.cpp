// The provider frame a station keeps from cycle to cycle against the frame built whole in a zeroed
// buffer, with 1, 64 and 256 one-byte submodules: the same bytes while IO data and status change,
// objects leave, lose their status byte or move, the image is re-mapped, and the AR is released and
// set up anew with another layout. The kept frame may copy by a plan: each writer below steps the
// generation of what it wrote, as the module's writers do.
#include <gtest/gtest.h>
#include "component/PnConsumerPlan.h"
#include "component/PnProviderPlan.h"
#include <string>
#include <vector>
#include "tests/component/PnCyclicObjectsRig.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_kept_provider_frame_test {

namespace {

using objrig::CCyclicObjectsRig;

std::vector<uint8_t> Sent(const CCyclicObjectsRig& rig)
{
    return std::vector<uint8_t>(rig.adapter.buffer, rig.adapter.buffer + rig.adapter.sentLength);
}

class KeptFrameTest : public ::testing::TestWithParam<uint32_t> {
protected:
    // One cycle: the IOCR's frame from the kept buffer, then a copy of the IOCR as it was (same
    // counter), which no station keeps, built whole. Both must be the same bytes.
    void ExpectSameAsWhole(const std::string& step)
    {
        for (int cycle = 0; cycle < 2; ++cycle) {
            IocrEntry whole = rig.input;
            ASSERT_EQ(rig.port.BuildProviderFrame(&rig.input, &rig.station, 0, 0), 0u) << step;
            const std::vector<uint8_t> kept = Sent(rig);
            const PnKeptProviderFrame* frame = rig.stack.FindKeptProviderFrame(&rig.station, &rig.input);
            ASSERT_NE(frame, nullptr);
            ASSERT_EQ(std::vector<uint8_t>(frame->abFrame, frame->abFrame + kept.size()), kept) << step;
            ASSERT_EQ(rig.port.BuildProviderFrame(&whole, &rig.station, 0, 0), 0u) << step;
            ASSERT_EQ(rig.stack.FindKeptProviderFrame(&rig.station, &whole), nullptr);
            ASSERT_EQ(kept, Sent(rig)) << step << ", cycle " << cycle;
        }
    }
    SubmoduleEntry** objects() { return rig.input.m_ppDataObjects; }

    const uint32_t n = GetParam();
    CCyclicObjectsRig rig{GetParam()};
};

TEST_P(KeptFrameTest, SameBytesAsTheFrameBuiltWhole)
{
    ASSERT_TRUE(rig.ok);
    for (uint32_t i = 0; i < n; ++i) rig.image[i] = uint8_t(i * 7 + 1);
    ExpectSameAsWhole("data exchange");

    // IO data, IOPS and diagnosis change; then the stack stops (status bytes lose the good bit).
    for (uint32_t i = 0; i < n; ++i) {
        rig.image[i] = uint8_t(0xF0 ^ i);
        if (i % 3 == 0) rig.expected[i].m_bIops = 0x00;
    }
    rig.expected[n - 1].m_dwState = 0x1;
    PnProviderSourcesChanged();
    ExpectSameAsWhole("bad IOPS and a diagnosis");
    rig.stack.m_dwModeFlags &= ~kPnModeOperating;
    ExpectSameAsWhole("stack stopped");
    rig.stack.m_dwModeFlags |= kPnModeOperating;
    for (uint32_t i = 0; i < n; ++i) rig.expected[i].m_bIops = 0x80;
    rig.expected[n - 1].m_dwState = 0;
    PnProviderSourcesChanged();

    // An empty entry ends the data objects: the bytes of those behind it are no longer written.
    SubmoduleEntry* middle = objects()[n / 2];
    objects()[n / 2] = nullptr;
    PnSubmoduleLayoutChanged();
    ExpectSameAsWhole("empty entry");
    objects()[n / 2] = middle;
    PnSubmoduleLayoutChanged();
    ExpectSameAsWhole("entry back");

    // Submodules without a status byte of their own, and data objects moved to other offsets.
    for (uint32_t i = 0; i < n; i += 2) rig.expected[i].m_dwFlagWord = 0x2000;
    PnSubmoduleLayoutChanged();
    ExpectSameAsWhole("no status bytes");
    for (uint32_t i = 0; i < n; ++i) rig.expected[i].m_dwFlagWord = 0;
    for (uint32_t i = 0; i < n; ++i) rig.expected[i].m_wInputOffset = uint16_t(2 * (n - 1 - i));
    PnSubmoduleLayoutChanged();
    ExpectSameAsWhole("moved");
}

// The image table is rebuilt over other bytes (the links follow it), then a submodule loses its image.
TEST_P(KeptFrameTest, SameBytesAcrossARemapping)
{
    ASSERT_TRUE(rig.ok);
    ExpectSameAsWhole("first mapping");
    PnStackStationState* state = rig.stack.GetStationState(&rig.station);
    ASSERT_NE(state, nullptr);
    std::vector<uint8_t> other(n);
    for (uint32_t i = 0; i < n; ++i) {
        other[i] = uint8_t(0xC0 + i);
        state->pSubmodules[i].Input = PnImageSpan{other.data() + (n - 1 - i), 1, 0};
    }
    rig.stack.ImageTableChanged(state);
    ExpectSameAsWhole("re-mapped");
    EXPECT_EQ(Sent(rig)[20], other[n - 1]);
    state->pSubmodules[n - 1].Input = PnImageSpan{};
    rig.stack.ImageTableChanged(state);
    ExpectSameAsWhole("one unmapped");
}

// A Release empties the IOCR; the next Connect sets it up with a shorter C_SDU, other offsets and a
// header for another controller, without a VLAN tag.
TEST_P(KeptFrameTest, SameBytesAcrossAReleaseAndAnotherConnect)
{
    ASSERT_TRUE(rig.ok);
    for (uint32_t i = 0; i < n; ++i) rig.image[i] = uint8_t(i + 1);
    ExpectSameAsWhole("first AR");
    IocrEntry& cr = rig.input;
    cr.m_nDataObjectCount.Set(0), cr.m_nIocsCount.Set(0);
    cr.m_nCycleCounter = 0;
    PnSubmoduleLayoutChanged();
    ExpectSameAsWhole("released");

    const uint32_t half = (n + 1) / 2;
    cr.m_nDataObjectCount.Set(uint16_t(half)), cr.m_nIocsCount.Set(uint16_t(half));
    for (uint32_t i = 0; i < half; ++i) {
        rig.expected[i].m_wInputOffset = uint16_t(3 * i);
        rig.expected[i].m_wInputIocsOffset = uint16_t(3 * i + 2);
    }
    cr.m_wDataLength.Set(uint16_t(3 * half > 40 ? 3 * half : 40));
    cr.m_nHeaderLength.Set(16);
    cr.m_nFrameLength.Set(uint16_t(16 + cr.m_wDataLength + 4));
    const uint8_t header[16] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x77, 0x02, 0x00,
                                0x5e, 0x10, 0x00, 0x01, 0x88, 0x92, 0x80, 0x02};
    std::memset(cr.m_abFrameHeader.Write(), 0, sizeof cr.m_abFrameHeader);
    std::memcpy(cr.m_abFrameHeader.Write(), header, sizeof header);
    PnSubmoduleLayoutChanged();
    ExpectSameAsWhole("second AR");
    ASSERT_EQ(rig.adapter.sentLength, 16u + cr.m_wDataLength + 4);
    // Same lengths, another peer: only the header template changed.
    cr.m_abFrameHeader.Write()[5] = 0x78;
    ExpectSameAsWhole("third AR");
}

INSTANTIATE_TEST_SUITE_P(Submodules, KeptFrameTest, ::testing::Values(1u, 64u, 256u));

// One submodule byte for byte: header, data and IOPS, IOCS, zeros, counter 32, status 0x35, 0.
TEST(KeptFrame, OneSubmoduleGoldenFrame)
{
    CCyclicObjectsRig rig(1);
    ASSERT_TRUE(rig.ok);
    rig.image[0] = 0x42;
    ASSERT_EQ(rig.port.BuildProviderFrame(&rig.input, &rig.station, 0, 0), 0u);
    std::vector<uint8_t> golden = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x99, 0x02, 0x00, 0x5e, 0x10,
                                   0x00, 0x01, 0x81, 0x00, 0xC0, 0x00, 0x88, 0x92, 0x80, 0x01,
                                   0x42, 0x80, 0x80};
    golden.resize(20 + 40, 0);
    golden.insert(golden.end(), {0x00, 0x20, 0x35, 0x00});
    EXPECT_EQ(Sent(rig), golden);
    rig.image[0] = 0x43;
    ASSERT_EQ(rig.port.BuildProviderFrame(&rig.input, &rig.station, 0, 0), 0u);
    golden[20] = 0x43;
    golden[61] = 0x40;
    EXPECT_EQ(Sent(rig), golden);
}

}  // namespace

}  // namespace pn_kept_provider_frame_test
