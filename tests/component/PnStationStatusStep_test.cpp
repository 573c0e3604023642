// The controller's status step of a named device station (link up, no image mode) runs the complete
// assignment's step and the consumer IOCRs' status bits in one pass: every station it meets must end
// as the two steps one after the other leave it (status word, DCP state, station flags).
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "net/PnDcpController.h"
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_station_status_step_test {

namespace {

using namespace rxtest;

struct StationWords {
    uint32_t status;
    uint8_t dcpState;
    uint16_t flags;
    bool operator==(const StationWords&) const = default;
};

class StationStatusStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.Setup(kPnRoleController, 3, 1, false);  // own station, the device, the supervisor
        device = h.Station(1);
        device->m_byAssignmentState = kAssignmentStateComplete;
        link = h.AddConsumer(1, 0xC100, 40);
        other = h.AddConsumer(1, 0xC101, 40);
        other->ar.m_pStation = h.Station(2);  // an IOCR of another station's AR counts for nothing
        Link(true);
        h.stack->UpdateControllerStatus(1);  // station 0's DCP settles first
    }
    void Link(bool up) { h.host.ports[0]->m_bLinkState = up ? kPnLinkUp : kPnLinkDown; }
    StationWords Words() const { return {device->m_wStationStatus, device->m_byDcpState, device->m_wStationFlags}; }
    void Give(const StationWords& w)
    {
        device->m_wStationStatus = w.status;
        device->m_byDcpState = w.dcpState;
        device->m_wStationFlags = w.flags;
    }
    CReceiveHarness h;
    CPnStation* device = nullptr;
    CyclicLink* link = nullptr;
    CyclicLink* other = nullptr;
};

TEST_F(StationStatusStepTest, OnePassLeavesWhatTheTwoStepsLeave)
{
    // Device status bits in the high half (each code of the complete step), a low half left from
    // before, and the IOCR's DataStatus (valid 0x04, run 0x10, no problem 0x20) with its AR running
    // or gone, the bit-0-fixed flag and the logged flags the step clears.
    const uint32_t highs[] = {0, 0x4, 0x8, 0x100, 0x2000, 0x2, 0xC};
    const uint32_t lows[] = {0, 0x7, 0xF, 10};
    const uint8_t dataStatus[] = {0x34, 0x14, 0x30, 0x24, 0x00};
    const uint8_t arStatus[] = {1, 0};
    const uint16_t flags[] = {0, 0x8, 0x6, 0xE};
    const uint8_t dcpStates[] = {6, 0};
    uint32_t cases = 0;
    for (uint32_t high : highs)
        for (uint32_t low : lows)
            for (uint8_t ds : dataStatus)
                for (uint8_t as : arStatus)
                    for (uint16_t f : flags)
                        for (uint8_t dcp : dcpStates)
                            for (bool withIocrs : {true, false}) {
                                const StationWords given{high << 16 | low, dcp, f};
                                link->iocr.m_nDataStatus = ds;
                                other->iocr.m_nDataStatus = uint8_t(ds ^ 0x34);
                                link->ar.m_nARStatus = as;
                                const uint16_t iocrs = device->m_nConsumerIocrs;
                                if (!withIocrs) device->m_nConsumerIocrs = 0;
                                // The two steps: the complete step, then (link down, so no step of the
                                // assignment) the consumer status of a station not assigning.
                                Give(given);
                                device->StepAssignmentComplete();
                                Link(false);
                                h.stack->UpdateControllerStatus(1);
                                const StationWords apart = Words();
                                // The one pass.
                                Give(given);
                                Link(true);
                                h.stack->UpdateControllerStatus(1);
                                EXPECT_EQ(Words(), apart) << std::hex << "status " << given.status << " ds "
                                                          << int(ds) << " ar " << int(as) << " flags " << f
                                                          << " dcp " << int(dcp) << " iocrs " << withIocrs;
                                device->m_nConsumerIocrs = iocrs;
                                ++cases;
                            }
    EXPECT_EQ(cases, 7u * 4 * 5 * 2 * 4 * 2 * 2);
    // A case checked outside the code: device in data exchange with good input data shows "valid".
    Give({0, 0, 0x6});
    link->iocr.m_nDataStatus = 0x34;
    link->ar.m_nARStatus = 1;
    other->iocr.m_nDataStatus = 0;
    h.stack->UpdateControllerStatus(1);
    EXPECT_EQ(Words(), (StationWords{0x2, 6, 0}));
}

// A walk keeps a station's consumer share while nothing it reads changed: a change after a walk
// found the station at rest (a frame with another data status, the AR ended, the IOCR given to another
// AR, the consumer list shortened or an entry taken out) shows in the next walk's status word.
TEST_F(StationStatusStepTest, ChangesAfterAWalkAtRestShowInTheNextWalk)
{
    uint16_t cycle = 0x100;
    const auto frame = [&](uint8_t ds) {
        h.stack->TickTimers();
        cycle = uint16_t(cycle + 32);
        Classify(*h.stack, CyclicFrame(StationMac(0), StationMac(1), 0xC100, 40, cycle, ds));
        ASSERT_EQ(link->iocr.m_nDataStatus, ds) << "the frame was not taken";
    };
    const uint16_t count = device->m_nConsumerIocrs;
    IocrEntry* const first = device->m_ppConsumerIocrs[0];
    ASSERT_EQ(first, &link->iocr);
    struct Case {
        const char* what;
        std::function<void()> change;
        uint32_t low;  // the status word's low half after the next walk (0x7 at rest)
    };
    const Case cases[] = {
        {"a frame without NoProblem", [&] { frame(0x15); }, 0xF},
        {"a frame without Valid", [&] { frame(0x31); }, 0x5},
        {"the AR ended", [&] { link->ar.m_nARStatus = 0; }, 0x2},
        {"the IOCR given to another station's AR", [&] { link->iocr.m_pAr = &other->ar; }, 0x5},
        {"the consumer list shortened", [&] { device->m_nConsumerIocrs = 0; }, 0x5},
        {"the entry taken out", [&] { device->m_ppConsumerIocrs.SetAt(0, nullptr); }, 0x5},
    };
    for (const Case& c : cases) {
        link->iocr.m_nDataStatus = 0x35;
        link->ar.m_nARStatus = 1;
        link->iocr.m_pAr = &link->ar;
        device->m_nConsumerIocrs = count;
        device->m_ppConsumerIocrs.SetAt(0, first);
        // Device status 0x4: the complete step's code 13 (0xD) in the low half, then the IOCRs' bits.
        Give({0x40000, 6, 0});
        h.stack->UpdateControllerStatus(1);
        h.stack->UpdateControllerStatus(1);  // at rest: the share kept
        ASSERT_EQ(device->m_wStationStatus, 0x40007u) << c.what;
        c.change();
        h.stack->UpdateControllerStatus(1);
        EXPECT_EQ(device->m_wStationStatus, 0x40000u | c.low) << c.what;
    }
}

// A walk that finds a named device's station as its last walk left it writes nothing; a change of the
// station's own words after such a walk (no write of anything under the AR work generation) shows in
// the next walk as the step gives it.
TEST_F(StationStatusStepTest, ChangesOfTheStationsWordsAfterAWalkAtRestShowInTheNextWalk)
{
    link->iocr.m_nDataStatus = 0x35;
    link->ar.m_nARStatus = 1;
    struct Case {
        const char* what;
        std::function<void()> change;
        StationWords after;
    };
    const Case cases[] = {
        {"a status bit set by its setter", [&] { h.stack->SetStationStatusBit3(device, 1); }, {0x40007, 6, 0}},
        {"a status bit cleared by its setter", [&] { h.stack->SetStationStatusBit1(device, 0); }, {0x40007, 6, 0}},
        // Device status 0x8: code 14 (0xE), then the IOCR's bits.
        {"the device status in the high half", [&] { device->m_wStationStatus = 0x80007; }, {0x80006, 6, 0}},
        {"a logged flag", [&] { device->m_wStationFlags |= kStationFlagConflictLogged; }, {0x40007, 6, 0}},
        {"the DCP state", [&] { device->m_byDcpState = 0; }, {0x40007, 6, 0}},
        {"the flags and the status together",
         [&] {
             device->m_wStationFlags |= kStationFlagRefusalLogged;
             device->m_wStationStatus = 0x4000D;
         },
         {0x40007, 6, 0}},
    };
    for (const Case& c : cases) {
        Give({0x40000, 6, 0});
        h.stack->UpdateControllerStatus(1);
        h.stack->UpdateControllerStatus(1);  // at rest
        ASSERT_EQ(Words(), (StationWords{0x40007, 6, 0})) << c.what;
        c.change();
        h.stack->UpdateControllerStatus(1);
        EXPECT_EQ(Words(), c.after) << c.what;
    }
}

// The consumer status bits against their rules, written out here apart from the code: Problem (0x08)
// when an IOCR's DataStatus lacks NoProblem (0x20), Signal (0x02) when one has Valid (0x04), ProviderRun
// (0x04) cleared for an IOCR without Run (0x10) or whose AR is gone, and then bit 0 too unless fixed;
// IOCRs of another station's AR count for nothing. Two IOCRs of the station in every combination.
TEST_F(StationStatusStepTest, ConsumerStatusBitsFollowTheirRulesForEveryDataStatus)
{
    CyclicLink* second = h.AddConsumer(1, 0xC102, 40);
    struct Cr {
        uint8_t ds;
        uint8_t arStatus;
        bool mine;
    };
    const auto rules = [](uint32_t status, const std::vector<Cr>& crs, bool fixed) {
        bool problem = false;
        bool valid = false;
        for (const Cr& cr : crs) {
            if (!cr.mine) continue;
            problem = problem || !(cr.ds & 0x20);
            valid = valid || (cr.ds & 0x04);
            if (cr.arStatus == 0) {
                status &= ~0x4u;
                if (!fixed) status &= ~0x1u;
            } else if (!(cr.ds & 0x10)) {
                status &= ~0x4u;
            }
        }
        status = problem ? status | 0x8 : status & ~0x8u;
        return valid ? status | 0x2 : status & ~0x2u;
    };
    const uint8_t bits[] = {0x04, 0x10, 0x20};
    uint32_t cases = 0;
    for (uint32_t a = 0; a < 8; ++a)
        for (uint32_t b = 0; b < 8; ++b)
            for (uint8_t arA : {1, 0})
                for (uint8_t arB : {1, 5, 0})
                    for (uint16_t flags : {0, 0x8})
                        for (uint32_t low : {0u, 0xFu, 0x5u}) {
                            uint8_t dsA = 0, dsB = 0;
                            for (int i = 0; i < 3; ++i) {
                                if (a & (1u << i)) dsA |= bits[i];
                                if (b & (1u << i)) dsB |= bits[i];
                            }
                            link->iocr.m_nDataStatus = dsA;
                            link->ar.m_nARStatus = arA;
                            second->iocr.m_nDataStatus = dsB;
                            second->ar.m_nARStatus = arB;
                            other->iocr.m_nDataStatus = uint8_t(~dsA);
                            other->ar.m_nARStatus = 0;
                            const std::vector<Cr> crs = {{dsA, arA, true}, {dsB, arB, true}, {uint8_t(~dsA), 0, false}};
                            const bool fixed = flags & 0x8;
                            // Not assigning (link down): the consumer step alone.
                            Give({0x20000 | low, 6, flags});
                            Link(false);
                            h.stack->UpdateControllerStatus(1);
                            EXPECT_EQ(device->m_wStationStatus, rules(0x20000 | low, crs, fixed))
                                << std::hex << int(dsA) << " " << int(dsB) << " " << int(arA) << int(arB) << " "
                                << flags << " " << low;
                            // The named device's one pass: the complete step's code (0 here) first.
                            Give({0x20000 | low, 6, flags});
                            Link(true);
                            h.stack->UpdateControllerStatus(1);
                            EXPECT_EQ(device->m_wStationStatus, rules(0x20000, crs, fixed))
                                << std::hex << int(dsA) << " " << int(dsB) << " " << int(arA) << int(arB) << " "
                                << flags << " " << low << " (one pass)";
                            ++cases;
                        }
    EXPECT_EQ(cases, 8u * 8 * 2 * 3 * 2 * 3);
}

// A device's station 0: ProviderRun (0x04) while the controller's frames, as received, say run (0x10) on
// every consumer IOCR of a running application AR; Problem (0x08) unless every provider IOCR of such an AR
// sent "no problem" (0x20), so also with no AR at all. The other DataStatus field of each IOCR (what a
// consumer would send, what a provider last received) holds the opposite and must not count.
TEST(DeviceStatusStep, BitsFollowTheReceivedAndTheSentDataStatus)
{
    CReceiveHarness h;
    h.Setup(kPnRoleDevice, 1, 1, false);
    CPnStation* own = h.Station(0);
    CyclicLink* consumer = h.AddConsumer(0, 0xC000, 40);
    CyclicLink provider;
    provider.iocr.m_pAr = &consumer->ar;  // the AR's input CR: what the device sends
    IocrEntry* providers[] = {&provider.iocr};
    own->m_ppProviderIocrs = providers;
    own->m_nProviderIocrs = 1;
    struct Case {
        const char* name;
        uint8_t received;  // the controller's DataStatus, as the device got it
        uint8_t sent;      // the device's own
        uint8_t arStatus;
        uint16_t arType;  // host order
        uint32_t expected;
    };
    const Case cases[] = {
        {"data exchange, controller in run", 0x35, 0x35, 1, 0x0001, 0x4},
        {"controller in stop", 0x25, 0x35, 1, 0x0001, 0x0},
        {"own frames report a problem", 0x35, 0x15, 1, 0x0001, 0xC},
        {"AR connected, not yet exchanging", 0x35, 0x35, 2, 0x0001, 0x4},
        {"no AR", 0x35, 0x35, 0, 0x0001, 0x8},
        {"a supervisor's AR counts for nothing", 0x35, 0x35, 1, 0x0006, 0x8},
        {"RT class 3", 0x35, 0x35, 1, 0x0010, 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        consumer->ar.m_nARStatus = c.arStatus;
        consumer->ar.m_wARType = uint16_t(c.arType >> 8 | c.arType << 8);
        consumer->iocr.m_nDataStatus = c.received;
        consumer->iocr.m_bDataStatus = uint8_t(~c.received);
        provider.iocr.m_bDataStatus = c.sent;
        provider.iocr.m_nDataStatus = uint8_t(~c.sent);
        own->m_wStationStatus = 0x1;  // bit 0 is the CM's: the step leaves it
        h.stack->UpdateDeviceStatus(1);
        EXPECT_EQ(own->m_wStationStatus, 0x1 | c.expected);
    }
    own->m_ppProviderIocrs = nullptr;
    own->m_nProviderIocrs = 0;
}

}  // namespace

}  // namespace pn_station_status_step_test
