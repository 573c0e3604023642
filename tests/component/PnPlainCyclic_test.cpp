// The controller takes its devices' common cyclic frames on a straight path, and so does a device its
// controllers' frames within an adapter poll. Two identical stacks get the same frames and events, one
// with the straight path, one with the full classifier alone: after every step both hold the same IOCR,
// supervision, counters, limiter, image bytes and log lines, and the straight path took exactly the
// plain frames. Each test runs for both roles: the controller's links are its device stations 1 and 2,
// the device's the two ARs of its station 0. The controller takes its frames outside an adapter poll
// by looking the sender up, and within one by the sender the poll's snapshot and source cache hold.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <sstream>
#include "component/PnConsumerPlan.h"
#include "component/PnStackStationState.h"
#include "platform/QvOsSys.h"
#include "tests/component/PnReceiveHarness.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_plain_cyclic_test {

namespace {

using namespace rxtest;

constexpr uint32_t kStations = 4;  // controller: station 0, devices 1 and 2, station 3 without an IOCR
constexpr uint16_t kCbData = 24;
constexpr uint32_t kObjects = 3;
// Data objects of a device's consumer IOCR: offset, length (an IOPS byte follows each).
constexpr uint16_t kObjectOffset[kObjects] = {0, 1, 6};
constexpr uint32_t kObjectLength[kObjects] = {0, 4, 12};

uint16_t FrameIdOf(uint32_t s)
{
    return uint16_t(0xC000 + s);
}

// The sender of link s's frames: the controller's device station s, the device's controller s.
Mac SenderOf(bool device, uint32_t s)
{
    return device ? Mac{0x02, 0x00, 0x00, 0x00, 0x02, uint8_t(s)} : StationMac(s);
}

struct World {
    const bool device;
    const bool polled;  // frames are classified within an adapter poll
    CReceiveHarness h;
    CyclicLink* links[kStations] = {};
    SubmoduleEntry subs[kStations][kObjects] = {};
    SubmoduleEntry* objects[kStations][kObjects] = {};
    uint8_t image[kStations][kObjects][20] = {};
    CPnCm cm{nullptr, nullptr, nullptr, 0, nullptr};  // the AR's substitute mode, when a step sets it

    World(bool plain, uint32_t role, bool inPoll = false) : device(role == kPnRoleDevice), polled(device || inPoll)
    {
        h.Setup(role, device ? 1 : kStations, 1, true);
        h.host.generation = 1;
        h.stack->m_bPlainCyclicOff = !plain;
        for (uint32_t s = 1; s <= 2; ++s) {
            CyclicLink* l = links[s] = h.AddConsumer(StationOf(s), FrameIdOf(s), kCbData, SenderOf(device, s));
            std::memset(image[s], 0xEE, sizeof image[s]);
            uint8_t* images[kObjects] = {image[s][0], image[s][1], image[s][2]};
            h.MapDataObjects(l, StationOf(s), kObjects, kObjectOffset, kObjectLength, subs[s], objects[s], images);
            l->ar.m_nRedundancyState = 3;  // the IOPS behind the data too
        }
        h.stack->TickTimers();
    }
    // Link s's station, its place in the station's consumer table and its objects' in the image table.
    uint32_t StationOf(uint32_t s) const { return device ? 0 : s; }
    uint32_t ConsumerAt(uint32_t s) const { return device ? s - 1 : 0; }
    PnSubmoduleImage* ImagesOf(uint32_t s)
    {
        return h.stack->GetStationState(h.Station(StationOf(s)))->pSubmodules + (device ? (s - 1) * kObjects : 0);
    }
    PnStackStationState* StateOf(uint32_t s) { return h.stack->GetStationState(h.Station(StationOf(s))); }
    // The frame as the adapter hands it over: the device's straight path takes frames within a poll.
    uint32_t Receive(const Bytes& f)
    {
        if (polled) h.stack->BeginReceivePoll();
        const uint32_t r = Classify(*h.stack, f);
        if (polled) h.stack->EndReceivePoll();
        return r;
    }
    ~World()
    {
        for (uint32_t s = 1; s <= 2; ++s) {
            links[s]->iocr.m_ppDataObjects.Set(nullptr);
            links[s]->ar.m_pCm = nullptr;
        }
    }

    // Everything the receive path writes, as text.
    std::string Snapshot(uint32_t result)
    {
        std::ostringstream o;
        o << "result " << result << "\n";
        for (uint32_t s = 1; s <= 2; ++s) {
            const IocrEntry& i = links[s]->iocr;
            o << "iocr " << s << ": " << i.m_nState << " " << i.m_nSavedState << " " << i.m_wRtFlags << " "
              << i.m_wCycleCounter << " " << i.m_nDataStatus << " " << i.m_nTransferStatus << " " << i.m_bProviderRun
              << " port " << links[s]->ar.m_nPortIndex << "\n";
            PnStackStationState* state = StateOf(s);
            const PnIocrSupervision* sup = state->pConsumers ? &state->pConsumers[ConsumerAt(s)] : nullptr;
            o << "state " << (sup ? sup->nHoldCount : 0xFFFF) << " " << (sup ? sup->nMissCount : 0xFFFF) << " "
              << state->Rx.nCyclicTimed << " " << state->Rx.nCyclicRtc3 << " " << state->Rx.nCyclicOther << " "
              << state->qwReceiveTime << "\n";
            for (uint32_t k = 0; k < kObjects; ++k) {
                o << "object " << k << " iops " << int(subs[s][k].m_bOutputStatus) << ":";
                for (uint8_t b : image[s][k]) o << " " << int(b);
                o << "\n";
            }
        }
        const auto& c = h.stack->m_LimiterCounts;
        const auto& d = h.stack->m_LimiterDrops;
        o << "limiter " << c.wLastCyclicFrameId << " " << int(c.nRepeat) << " drops " << d.nRepeat << " "
          << d.nStaleCyclic << " mode " << h.stack->m_dwModeFlags << "\n";
        for (const std::string& l : h.log.lines) o << l << "\n";
        return o.str();
    }
};

// Link s's frame to station 0: C_SDU with each object's data (seeded) and IOPS good.
Bytes LinkFrame(bool device, uint32_t s, uint16_t cycle, uint8_t ds = 0x35, uint8_t ts = 0, uint8_t seed = 1,
                uint16_t cb = kCbData)
{
    Bytes f = CyclicFrame(StationMac(0), SenderOf(device, s), FrameIdOf(s), cb, cycle, ds, ts);
    for (uint16_t i = 0; i < cb; ++i) f[16 + i] = uint8_t(seed + i);
    for (uint32_t k = 0; k < kObjects && kObjectOffset[k] + kObjectLength[k] < cb; ++k)
        f[16 + kObjectOffset[k] + kObjectLength[k]] = 0x80;
    return f;
}

struct Step {
    const char* what;
    std::function<void(World&)> event;  // applied to both stacks before the frame
    std::function<Bytes()> frame;
    bool plain;                // the straight path takes the frame
    bool devicePlain = plain;  // the same in the device role
};

class PlainCyclicFrames : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PlainCyclicFrames, SameWritesAsTheFullPath)
{
    const bool device = GetParam() == kPnRoleDevice;
    for (const bool inPoll : {false, true}) {
        if (device && !inPoll) continue;  // the device's frames come within a poll either way
        SCOPED_TRACE(inPoll ? "within a poll" : "outside a poll");
        World plain(true, GetParam(), inPoll);
        World full(false, GetParam(), inPoll);
        uint16_t cycle = 1;
        auto next = [&cycle, device](uint32_t s, uint8_t ds = 0x35, uint8_t ts = 0) {
            return [device, s, ds, ts, c = cycle++] { return LinkFrame(device, s, c, ds, ts, uint8_t(c)); };
        };
        auto frame = [device](uint32_t s, uint16_t c, uint8_t ds = 0x35, uint8_t seed = 1, uint16_t cb = kCbData) {
            return [=] { return LinkFrame(device, s, c, ds, 0, seed, cb); };
        };
        auto none = [](World&) {};
        const std::vector<Step> steps = {
            {"first frame of device 1", none, next(1), false},
            {"first frame of device 2", none, next(2), false},
            {"device 1, counter moved on", none, next(1), true},
            {"device 2, counter moved on", none, next(2), true},
            {"device 2 again: a limiter repeat", none, next(2), false},
            {"device 1", none, next(1), true},
            // Stale frames are dropped on the straight path: the sender looked up once. Supervision counts
            // first, so that the drop's reset of the hold count (and not the miss count) shows.
            {"device 2, the counter of the last frame",
             [](World& w) {
                 w.StateOf(2)->pConsumers[w.ConsumerAt(2)] = PnIocrSupervision{&w.links[2]->iocr, 5, 5};
             },
             frame(2, 4, 0x35, 9), true},
            {"device 1, stale with the provider stopped (no report)", none, frame(1, 6, 0x25), true},
            {"device 2", none, next(2), true},
            {"device 1, its AR free with the IOCR still running", [](World& w) { w.links[1]->ar.m_nARStatus = 0; },
             next(1), false},
            {"device 2", none, next(2), true},
            {"device 1, its AR back", [](World& w) { w.links[1]->ar.m_nARStatus = 1; }, next(1), true},
            {"device 2", none, next(2), true},
            {"device 1, data invalid: held", none, next(1, 0x31), false},
            {"device 2", none, next(2), true},
            {"device 1, valid again", none, next(1), false},
            {"device 2, transfer error", none, next(2, 0x35, 0x01), false},
            {"device 1", none, next(1), true},
            {"device 2, provider stopped", none, next(2, 0x25), false},
            {"device 1", none, next(1), true},
            {"device 2, stopped still", none, next(2, 0x25), true},
            {"device 1", none, next(1), true},
            {"device 2, running again", none, next(2), false},
            {"device 1, a short frame", none, frame(1, 40, 0x35, 3, kCbData - 2), false},
            {"device 2", none, next(2), true},
            {"device 1 from an unknown source", none,
             [device] {
                 Bytes f = LinkFrame(device, 1, 41);
                 f[11] = 0x77;
                 return f;
             },
             false},
            {"device 1 asleep", [](World& w) { w.StateOf(1)->bAsleep = 1; }, next(1), false},
            {"device 2, device 1 awake again", [](World& w) { w.StateOf(1)->bAsleep = 0; }, next(2), true},
            {"device 1, IOCR waiting", [](World& w) { w.links[1]->iocr.m_nState = 1; }, next(1), false},
            {"device 2", none, next(2), true},
            {"device 1, IOCR restarting", [](World& w) { w.links[1]->iocr.m_nState = 6; }, next(1), false},
            {"device 2, its AR a backup", [](World& w) { w.links[2]->ar.m_wARType = Swap16(kArTypeSystemRedundancy); },
             next(2), false},
            {"device 1", none, next(1), true},
            {"device 2, its AR primary", [](World& w) { w.links[2]->ar.m_dwFlags |= kArFlagPrimary; }, next(2), true},
            // The station's flags as its configuration writes them: with a layout step (the sender's
            // remembered record keeps them).
            {"device 1, receive times kept",
             [](World& w) {
                 w.h.Station(w.StationOf(1))->m_wStationFlags2 |= 0x0080;
                 PnSubmoduleLayoutChanged();
             },
             next(1), false},
            {"device 2",
             [](World& w) {
                 w.h.Station(w.StationOf(1))->m_wStationFlags2 &= ~0x0080;
                 PnSubmoduleLayoutChanged();
             },
             next(2), true},
            {"device 1, MRP with the AR on another port",
             [](World& w) {
                 w.h.stack->m_nMrpRole = 1;
                 w.links[1]->ar.m_nPortIndex = 1;
             },
             next(1), false},
            {"device 2, MRP on its port", none, next(2), true},
            {"device 1, hardware ports",
             [](World& w) {
                 w.h.stack->m_nMrpRole = 0;
                 w.h.stack->m_dwModeFlags |= kPnModeHardwarePorts;
             },
             next(1), true},
            {"device 2, terminal mode not operating", [](World& w) { w.h.stack->m_dwModeFlags |= kPnModeTerminal; },
             next(2), false},
            {"device 2, operating",
             [](World& w) { w.h.stack->m_dwModeFlags &= ~(kPnModeTerminal | kPnModeHardwarePorts); }, next(2), true},
            {"device 1, image table changed",
             [](World& w) {
                 std::swap(w.ImagesOf(1)[1].Output, w.ImagesOf(1)[2].Output);
                 w.h.stack->ImageTableChanged(w.StateOf(1));
             },
             next(1), true},
            {"device 2, substitutes per object",
             [](World& w) {
                 w.cm.m_wOutputBehaviour = 2;
                 w.links[2]->ar.m_pCm = &w.cm;
                 w.subs[2][1].m_wConfigValue = 2;
             },
             [device, c = cycle++] {
                 Bytes f = LinkFrame(device, 2, c);
                 f[16 + 5] = 0;  // object 1's IOPS bad
                 return f;
             },
             true},
            {"device 1, limiter off", [](World& w) { w.h.stack->SetReceiveLimits(0, 0); }, next(1), true},
            {"device 1 again, no limiter", none, next(1), true},
            {"device 3: no IOCR", none, frame(3, 70), false},
            // The device's poll takes its station from the cycle's snapshot, which the next cycle takes again.
            {"device 2, table generation changed", [](World& w) { w.h.host.generation = 2; }, next(2), true, false},
            {"device 1, next cycle's snapshot", [](World& w) { w.h.stack->TickTimers(); }, next(1), true},
        };
        for (const Step& step : steps) {
            step.event(plain);
            step.event(full);
            const Bytes f = step.frame();
            const uint32_t before = plain.h.stack->m_nPlainCyclicFrames;
            const uint32_t a = plain.Receive(f);
            const uint32_t b = full.Receive(f);
            EXPECT_EQ(plain.Snapshot(a), full.Snapshot(b)) << step.what;
            EXPECT_EQ(plain.h.stack->m_nPlainCyclicFrames - before, (device ? step.devicePlain : step.plain) ? 1u : 0u)
                << step.what;
        }
        EXPECT_EQ(full.h.stack->m_nPlainCyclicFrames, 0u);
    }
}

// The copy plan of a station's first consumer IOCR: the plain path copies by it while it holds and
// builds it again after each event that may make it stale, with the writes of the full path every
// time. The frames are classified within a poll, as the adapter hands them over.
TEST_P(PlainCyclicFrames, ConsumerPlanGivesTheFullCopyAcrossWhatMakesItStale)
{
    const bool device = GetParam() == kPnRoleDevice;
    World plain(true, GetParam());
    World full(false, GetParam());
    SubmoduleEntry* spare[2][kStations][kObjects] = {};
    uint16_t cycle = 1;
    auto next = [&cycle, device](uint32_t s, uint8_t ds = 0x35) {
        return [device, s, ds, c = cycle++] { return LinkFrame(device, s, c, ds, 0, uint8_t(c)); };
    };
    auto none = [](World&) {};
    struct PlanStep {
        const char* what;
        std::function<void(World&)> event;
        std::function<Bytes()> frame;
        bool planned;  // the plain path's plan holds after the frame
    };
    const std::vector<PlanStep> steps = {
        {"first frame (full path), the limiter off (no repeats)", [](World& w) { w.h.stack->SetReceiveLimits(0, 0); },
         next(1), false},
        {"plain: the plan is built", none, next(1), true},
        {"plain: copied by the plan", none, next(1), true},
        {"object 1's IOPS bad: its output status and substitute", none,
         [device, c = cycle++] {
             Bytes f = LinkFrame(device, 1, c);
             f[16 + 5] = 0;
             return f;
         },
         true},
        {"IOPS good again", none, next(1), true},
        {"output offset moved (layout step)",
         [](World& w) {
             w.subs[1][2].m_wOutputOffset = 8;
             PnSubmoduleLayoutChanged();
         },
         next(1), true},
        {"output length shortened (layout step)",
         [](World& w) {
             w.subs[1][1].m_dwOutputLength = 2;
             PnSubmoduleLayoutChanged();
         },
         next(1), true},
        {"output status reset by a table copy (layout step)",
         [](World& w) {
             w.subs[1][1].m_bOutputStatus = 0;
             PnSubmoduleLayoutChanged();
         },
         next(1), true},
        {"data-object count lowered", [](World& w) { w.links[1]->iocr.m_nDataObjectCount.Set(2); }, next(1), true},
        {"another data-object array, objects reversed",
         [&spare, &plain](World& w) {
             SubmoduleEntry** objects = spare[&w == &plain ? 0 : 1][1];
             objects[0] = &w.subs[1][1];
             objects[1] = &w.subs[1][0];
             objects[2] = &w.subs[1][2];
             w.links[1]->iocr.m_ppDataObjects.Set(objects);
             w.links[1]->iocr.m_nDataObjectCount.Set(kObjects);
         },
         next(1), true},
        {"image location unmapped in place", [&](World& w) { w.ImagesOf(1)[1].Output = PnImageSpan{}; }, next(1), true},
        {"image table rebuilt",
         [&](World& w) {
             w.ImagesOf(1)[1].Output = PnImageSpan{w.image[1][1], kObjectLength[1] + 1, 0};
             w.h.stack->ImageTableChanged(w.StateOf(1));
         },
         next(1), true},
        {"no IOPS behind the data any more", [](World& w) { w.links[1]->ar.m_nRedundancyState = 0; }, next(1), true},
        {"provider stopped (full path)", none, next(1, 0x25), false},
        {"stopped still: substitutes per object by the plan",
         [](World& w) {
             w.cm.m_wOutputBehaviour = 2;
             w.links[1]->ar.m_pCm = &w.cm;
             w.subs[1][2].m_wConfigValue = 2;
         },
         next(1, 0x25), true},
        {"object mode changed in place", [](World& w) { w.subs[1][2].m_wConfigValue = 0; }, next(1, 0x25), true},
        {"running again (full path)", none, next(1), false},
        {"data invalid (full path drops the plan)", none, next(1, 0x31), false},
        {"valid again (full path)", none, next(1), false},
        {"plain again", none, next(1), true},
        // The sender's remembered entry keeps the station's first consumer IOCR and state: every writer
        // of the consumer table or the states makes it stale.
        {"first consumer gone from the table collected again (the frame is no consumer's)",
         [](World& w) {
             w.h.Station(w.StationOf(1))->m_ppConsumerIocrs.SetAt(w.ConsumerAt(1), nullptr);
             w.h.Station(w.StationOf(1))->CollectConsumerIocrs();
         },
         next(1), true},
        {"the consumer back in the table collected again (full path, the plan stale)",
         [](World& w) {
             w.h.Station(w.StationOf(1))->m_ppConsumerIocrs.SetAt(w.ConsumerAt(1), &w.links[1]->iocr);
             w.h.Station(w.StationOf(1))->CollectConsumerIocrs();
         },
         next(1), true},
        {"plain again", none, next(1), true},
        // The device's poll finds its station in the cycle's snapshot, which the next IO cycle takes again.
        {"station states prepared again",
         [](World& w) {
             w.h.stack->PrepareStationStates();
             if (w.device) w.h.stack->TickTimers();
         },
         next(1), true},
        {"first supervision entry taken for another IOCR",
         [](World& w) {
             w.StateOf(1)->pConsumers[w.ConsumerAt(1)] = PnIocrSupervision{&w.links[2]->iocr, 3, 3};
         },
         next(1), true},
        {"hardware mode: the full copy", [](World& w) { w.h.stack->m_dwModeFlags |= kPnModeHardware; }, next(1), false},
        {"hardware mode off", [](World& w) { w.h.stack->m_dwModeFlags &= ~kPnModeHardware; }, next(1), true},
    };
    for (const PlanStep& step : steps) {
        step.event(plain);
        step.event(full);
        const Bytes f = step.frame();
        uint32_t result[2];
        World* worlds[2] = {&plain, &full};
        for (int k = 0; k < 2; ++k) {
            worlds[k]->h.stack->BeginReceivePoll();
            result[k] = Classify(*worlds[k]->h.stack, f);
            worlds[k]->h.stack->EndReceivePoll();
        }
        EXPECT_EQ(plain.Snapshot(result[0]), full.Snapshot(result[1])) << step.what;
        const PnConsumerPlan* plan = plain.h.stack->ConsumerPlanOf(plain.h.Station(plain.StationOf(1)));
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan->pIocr != nullptr, step.planned) << step.what;
        EXPECT_EQ(full.h.stack->ConsumerPlanOf(full.h.Station(full.StationOf(1)))->pIocr, nullptr) << step.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Roles, PlainCyclicFrames, ::testing::Values(kPnRoleController, kPnRoleDevice),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == kPnRoleDevice ? "Device" : "Controller";
                         });

}  // namespace

}  // namespace pn_plain_cyclic_test
