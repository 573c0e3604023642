// Register sequences of a speed setting as golden lists per speed code, role and port flags.
#include "component/PnPhyWrites.h"
#include <gtest/gtest.h>
#include <utility>
#include <vector>

// Its own namespace: the folder's sources may be compiled together.
namespace pn_phy_writes_test {

namespace {

using List = std::vector<std::pair<int, int>>;

// Copies only the first out.count entries, in the order they were prepared, so comparing two lists
// checks the number of writes and their sequence as well as the values.
List Writes(const PnPhyWriteInput& in)
{
    PnPhyWriteList out;
    PnPreparePhyWrites(in, out);
    List l;
    for (uint32_t i = 0; i < out.count; ++i) l.emplace_back(out.a[i].reg, out.a[i].value);
    return l;
}

TEST(PnPhyWrites, GoldenListsPerCode)
{
    // The last case splices this block in, while the 1000 full case spells out the same four
    // writes; a change to the sequence has to reach both.
    const List vendor1000 = {{24, 0xF1D7}, {28, 0x900C}, {23, 0x0FFB}, {21, 0x0000}};
    const struct {
        const char* name;
        // Filled by position: the speed code, then five flags, of which the second value is true
        // for a device. Swapped flags would still compile and silently test another case.
        PnPhyWriteInput in;
        List expected;
    } cases[] = {
        {"10 half", {9, true, false, false, false, false}, {{4, 0x0021}, {9, 0}, {0, 0x0000}}},
        {"10 full, supported PHY",
         {10, true, true, false, false, false},
         {{4, 0x0041},
          {9, 0},
          {0, 0x0100},
          {24, 0x0C00},
          {23, 0x0FF0},
          {21, 0x2000},
          {24, 0x0400},
          {23, 0x0FFB},
          {21, 0x0000},
          {24, 0xF3C7}}},
        {"100 half, controller", {99, false, true, false, false, false}, {{4, 0x0081}, {9, 0}, {0, 0x3200}}},
        {"100 full, controller", {100, false, false, false, false, false}, {{4, 0x0101}, {9, 0}, {0, 0x3300}}},
        {"100 full, device", {100, true, false, false, false, false}, {{4, 0x0101}, {9, 0}, {0, 0x2100}}},
        {"100 half, device, supported PHY",
         {99, true, true, false, false, false},
         {{4, 0x0081},
          {9, 0},
          {0, 0x2000},
          {23, 0x0FFB},
          {21, 0x7000},
          {24, 0x0C00},
          {23, 0x0018},
          {21, 0x8007},
          {23, 0x0019},
          {21, 0x1000},
          {23, 0x0019},
          {21, 0x0000},
          {23, 0x0018},
          {21, 0x0000},
          {24, 0x0400},
          {24, 0xF3C7}}},
        {"1000 half", {999, true, false, false, false, false}, {{4, 0x0001}, {9, 0x0100}, {0, 0x1200}}},
        {"1000 full, supported PHY, control skipped",
         {1000, true, true, true, false, false},
         {{4, 0x0001}, {9, 0x0200}, {24, 0xF1D7}, {28, 0x900C}, {23, 0x0FFB}, {21, 0x0000}}},
        {"auto-negotiation", {1, true, false, false, false, false}, {{4, 0x01E1}, {9, 0x0300}, {0, 0x1300}}},
        {"auto-negotiation with 1000 (code 0), no-gigabit hardware, LED write",
         {0, false, false, false, true, true},
         {{4, 0x01E1}, {9, 0}, {0, 0x1300}, {24, 0x04C2}}},
        {"auto-negotiation, supported PHY", {1, true, true, false, false, false}, {}},
    };
    for (const auto& c : cases) {
        List expected = c.expected;
        // An empty list marks the case assembled here, so a row cannot use it to expect no writes
        // at all.
        if (expected.empty()) {
            expected = {{4, 0x01E1}, {9, 0x0300}};
            // The vendor block belongs between registers 9 and 0, which gives 2 + 4 + 1 = 7
            // writes. Register 0 comes last because 0x1300 includes the restart bit 0x0200, and
            // the restarted negotiation advertises what registers 4 and 9 hold by then.
            expected.insert(expected.end(), vendor1000.begin(), vendor1000.end());
            expected.emplace_back(0, 0x1300);
        }
        // A mismatch does not end the loop, so one run reports each failing case by its name.
        EXPECT_EQ(Writes(c.in), expected) << c.name;
    }
}

}  // namespace

}  // namespace pn_phy_writes_test
