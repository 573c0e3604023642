// The image location each IO data object reads and writes: the bytes of provider and consumer frames
// with 1, 64 and 256 one-byte submodules laid out by hand, and the resolved link against a rebuilt,
// re-mapped or released image table and a copied entry.
#include <gtest/gtest.h>
#include <vector>
#include "tests/component/PnCyclicObjectsRig.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_stack_image_link_test {

namespace {

using objrig::CCyclicObjectsRig;

class ImageLinkTest : public ::testing::TestWithParam<uint32_t> {};

// Input byte i of the image goes to C_SDU offset 2i with a good IOPS behind it; the IOCS of each
// submodule sits at 2n + i; the trailer carries the counter, a running device's status and 0.
TEST_P(ImageLinkTest, ProviderFrameCarriesEachSubmodulesByteInPlace)
{
    const uint32_t n = GetParam();
    CCyclicObjectsRig rig(n);
    ASSERT_TRUE(rig.ok);
    for (uint32_t i = 0; i < n; ++i) rig.image[i] = uint8_t(i * 7 + 1);
    rig.expected[n / 2].m_bIops = 0x00;  // bad: its data stays zero

    uint16_t lastCounter = 0;
    for (int round = 0; round < 2; ++round) {  // the second build runs on resolved links
        ASSERT_EQ(rig.port.BuildProviderFrame(&rig.input, &rig.station, 0, 0), 0u);
        const uint32_t csdu = rig.input.m_wDataLength;
        ASSERT_EQ(rig.adapter.sentLength, 20 + csdu + 4);
        std::vector<uint8_t> want(20 + csdu + 4, 0);
        std::memcpy(want.data(), rig.input.m_abFrameHeader, 20);
        uint8_t* sdu = want.data() + 20;
        for (uint32_t i = 0; i < n; ++i) {
            const bool good = i != n / 2;
            sdu[2 * i] = good ? uint8_t(i * 7 + 1) : 0;
            sdu[2 * i + 1] = good ? 0x80 : 0x00;
            sdu[2 * n + i] = 0x80;
        }
        // The counter moves by the send clock from build to build.
        const uint16_t counter = LoadBe16(rig.adapter.buffer + 20 + csdu);
        if (round == 1) {
            EXPECT_EQ(uint16_t(counter - lastCounter), 32u);
        }
        lastCounter = counter;
        StoreBe16(sdu + csdu, counter);
        sdu[csdu + 2] = 0x35;
        for (size_t k = 0; k < want.size(); ++k)
            ASSERT_EQ(rig.adapter.buffer[k], want[k]) << "byte " << k << " round " << round;
    }
}

// The received frame's byte of submodule i lands in output byte i of the image, IOPS in the entry.
TEST_P(ImageLinkTest, ConsumerFrameFillsEachSubmodulesOutputByte)
{
    const uint32_t n = GetParam();
    CCyclicObjectsRig rig(n);
    ASSERT_TRUE(rig.ok);
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < n; ++i) rig.received[16 + 2 * i] = uint8_t(i + round);
        rig.NextCounter();
        rig.stack.ClassifyFrame(0, rig.received.data(), uint32_t(rig.received.size()), 0, 0);
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(rig.image[n + i], uint8_t(i + round)) << "submodule " << i << " round " << round;
            ASSERT_EQ(rig.expected[i].m_bOutputStatus, 0x80);
        }
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(rig.image[i], 0x5A) << "input byte " << i << " written";
    }
}

INSTANTIATE_TEST_SUITE_P(Submodules, ImageLinkTest, ::testing::Values(1u, 64u, 256u));

// The link answers what a fresh search answers after every change of the table or the entry.
TEST(ImageLink, FollowsRebuildReleaseAndCopies)
{
    CCyclicObjectsRig rig(4);
    ASSERT_TRUE(rig.ok);
    CPnStack& stack = rig.stack;
    PnStackStationState* state = stack.GetStationState(&rig.station);
    ASSERT_NE(state, nullptr);
    SubmoduleEntry& e = rig.expected[2];
    auto agrees = [&](SubmoduleEntry& entry) {
        PnSubmoduleImage* fresh = stack.FindSubmoduleImage(&rig.station, &entry);
        return stack.LinkedSubmoduleImage(&rig.station, &entry) == fresh;
    };
    ASSERT_EQ(stack.LinkedSubmoduleImage(&rig.station, &e), &state->pSubmodules[2]);

    // The table rewritten in place (as a new mapping does): slot 3 moves to another row.
    std::swap(state->pSubmodules[1], state->pSubmodules[2]);
    stack.ImageTableChanged(state);
    EXPECT_EQ(stack.LinkedSubmoduleImage(&rig.station, &e), &state->pSubmodules[1]);

    // The real submodule leaves the table: no location any more.
    state->pSubmodules[1].wSubslot = 2;
    state->pSubmodules[1].pEntry = nullptr;
    stack.ImageTableChanged(state);
    EXPECT_EQ(stack.LinkedSubmoduleImage(&rig.station, &e), nullptr);
    EXPECT_TRUE(agrees(e));

    // A copy of an entry (a grown expected table) resolves for itself.
    SubmoduleEntry copy = rig.expected[3];
    (void)stack.LinkedSubmoduleImage(&rig.station, &rig.expected[3]);
    std::memcpy(&copy, &rig.expected[3], sizeof copy);
    copy.m_wSlot = 1;
    EXPECT_EQ(stack.LinkedSubmoduleImage(&rig.station, &copy), &state->pSubmodules[0]);

    // Released (the station leaves its slot and comes back): nothing resolves; a new table does.
    rig.host.station = nullptr;
    stack.PrepareStationStates();
    rig.host.station = &rig.station;
    stack.PrepareStationStates();
    state = stack.GetStationState(&rig.station);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(stack.LinkedSubmoduleImage(&rig.station, &rig.expected[0]), nullptr);
    state->pSubmodules = static_cast<PnSubmoduleImage*>(QvMemAllocate(sizeof(PnSubmoduleImage), nullptr, 0));
    ASSERT_NE(state->pSubmodules, nullptr);
    *state->pSubmodules = PnSubmoduleImage{};
    state->pSubmodules->wSlot = 1;
    state->pSubmodules->wSubslot = 1;
    state->nSubmodules = 1;
    stack.ImageTableChanged(state);
    EXPECT_EQ(stack.LinkedSubmoduleImage(&rig.station, &rig.expected[0]), state->pSubmodules);
    EXPECT_TRUE(agrees(rig.expected[1]));
}

}  // namespace

}  // namespace pn_stack_image_link_test
