// The words of the status line and the closing lines where one value means different things: a
// controller's device station holds the name assignment's code while it is not named and addressed, and
// the bits of the device's frames once it is (DCP state 6) or before the assignment begins; in image
// mode the code stays and the device status lies in the high half.
#include "tools/host/StatusWords.h"
#include <gtest/gtest.h>

// Its own namespace: the folder's sources may be compiled together.
namespace status_words_test {

namespace {

TEST(StatusWords, OneValueByRoleModeAndDcpState)
{
    using sim::Role;
    struct Case {
        Role role;
        bool imageMode;
        uint32_t station;
        uint32_t status;
        uint8_t dcp;
        const char* words;
    };
    const Case cases[] = {
        {Role::Device, false, 0, 0x8, 6, "no data exchange, problem indicator"},
        {Role::Device, false, 0, 0x5, 6, "data exchange, provider run"},
        {Role::Device, false, 0, 0x1, 6, "data exchange, provider stop"},
        {Role::Device, false, 0, 0xB, 6, "data exchange, provider stop, Signal, problem indicator"},
        {Role::Controller, false, 1, 0x8, 0, "no valid data, problem indicator"},
        {Role::Controller, false, 1, 0x0, 0, "no valid data"},
        {Role::Controller, false, 1, 0x2, 0, "no device answered the Identify"},
        {Role::Controller, false, 1, 0x2, 6, "named and addressed, data valid"},
        {Role::Controller, false, 1, 0x8, 6, "named and addressed, no valid data, problem indicator"},
        {Role::Controller, false, 1, 0x5, 0, "IP address conflict"},
        {Role::Controller, false, 1, 0x7, 0, "watchdog expired"},
        {Role::Controller, false, 1, 0x63, 0, "code 99"},
        {Role::Controller, true, 1, 0xA, 0, "no link"},
        {Role::Controller, true, 1, 0x0002'0000, 6, "named and addressed, data exchange"},
        {Role::Controller, true, 1, 0x0300'000F, 6,
         "named and addressed, input CR not good, input data invalid, input provider stop"},
        {Role::Controller, false, 0, 0x0001'0002, 6, "2 present, 1 faulty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::StationStatusWords({c.role, c.imageMode, c.station, c.status, c.dcp}), c.words)
            << std::hex << c.status << " dcp " << int(c.dcp);
}

}  // namespace

}  // namespace status_words_test
