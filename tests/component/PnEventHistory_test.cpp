// The stack's event history as tools read it: records as bytes, the ring of 1,000 slots, the state block,
// the read mark, clearing, time rebasing, and the per-station queue of alarm notifications. Records are
// decoded here from the layout (header, then tag + bytes fields) rather than through the module's struct.
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "component/PnStack.h"
#include "component/PnStation.h"
#include "framework/ByteOrder.h"
#include "platform/ResultCodes.h"
#include "sim/MemoryView.h"
#include "tests/component/PnStackFixture.h"

// Its own namespace: the folder's sources may be compiled together.
namespace pn_event_history_test {

namespace {

using Bytes = std::vector<uint8_t>;

class ClockHost : public pntest::CTestStackHost {
public:
    bool clockAnswers = false;
    uint64_t clockNs = 0;
    QvResult LinkedOp16(uint64_t* p) override
    {
        if (!clockAnswers) return 1;
        *p = clockNs;
        return 0;
    }
};

struct Field {
    uint16_t kind;  // tag high nibble
    std::string bytes;
};

struct Decoded {
    uint8_t classByte;
    uint8_t fieldCount;
    uint16_t code;
    uint64_t time;
    std::vector<Field> fields;
    size_t end;  // first byte after the fields
};

Decoded Decode(const Bytes& r)
{
    Decoded d{r[0], r[1], LoadLe16(&r[2]), LoadLe64(&r[8]), {}, 16};
    for (int i = 0; i < d.fieldCount; ++i) {
        uint16_t tag = LoadLe16(&r[d.end]);
        size_t n = tag & 0x0FFF;
        d.fields.push_back({uint16_t(tag >> 12), std::string(r.begin() + d.end + 2, r.begin() + d.end + 2 + n)});
        d.end += 2 + n;
    }
    return d;
}

bool ZeroFrom(const Bytes& r, size_t from)
{
    for (size_t i = from; i < r.size(); ++i)
        if (r[i]) return false;
    return true;
}

class EventHistory : public pntest::CStackFixture<ClockHost> {
protected:
    void SetUp() override
    {
        CStackFixture::SetUp();
        host.timeStamp = 0x01D0000000000000ull;
        station.m_pStack = stack.get();
        std::strcpy(station.m_Texts.szNameOfStation, "station-a");
        // The notification rings as configuration builds them: 25 free entries.
        station.m_pNotifyFree = new CStationNotifyRing;
        station.m_pNotifyPending = new CStationNotifyRing;
        station.m_pNotifyFree->Init();
        station.m_pNotifyPending->Init();
        for (int i = 0; i < kStationNotifyCapacity; ++i) station.m_pNotifyFree->Put(new uint16_t(0));
    }
    void Release() override
    {
        station.Teardown();
        stack.reset();
    }
    Bytes Slot(uint32_t slot, uint32_t* pResult = nullptr)
    {
        Bytes r(320, 0xEE);
        uint32_t result = stack->ReadEventHistory(slot, r.data());
        if (pResult) *pResult = result;
        return r;
    }
    struct State {
        uint32_t count;
        int32_t write;
        int32_t mark;
        uint32_t flag;
    };
    State ReadState()
    {
        uint8_t b[16];
        stack->ReadEventHistoryState(b);
        return {LoadLe32(b), int32_t(LoadLe32(b + 4)), int32_t(LoadLe32(b + 8)), LoadLe32(b + 12)};
    }
    void Log(uint16_t code, const std::string& text, const Bytes& data = {})
    {
        station.LogEvent(code, 2, data.empty() ? nullptr : data.data(), uint32_t(data.size()), text.data(),
                         uint32_t(text.size()));
    }
    Bytes Notified()
    {
        Bytes r(320, 0xEE);
        r.resize(station.ReadNotifiedEvent(r.data()));
        return r;
    }

    CPnStation station;
};

TEST_F(EventHistory, RecordLayoutAsToolsReadIt)
{
    EXPECT_EQ(ReadState().write, -1);
    const Bytes status = {0xCF, 0x81, 0xFD, 0x11};
    station.LogEvent(11, 2, status.data(), 4, "dev-1", 5);

    uint32_t result = 1;
    Bytes r = Slot(0, &result);
    EXPECT_EQ(result, 0u);
    Decoded d = Decode(r);
    EXPECT_EQ(d.classByte, 2);
    EXPECT_EQ(d.fieldCount, 3);
    EXPECT_EQ(d.code, 11);
    EXPECT_EQ(LoadLe32(&r[4]), 0u);
    EXPECT_EQ(d.time, host.timeStamp);
    ASSERT_EQ(d.fields.size(), 3u);
    EXPECT_EQ(d.fields[0].kind, 0x2);
    EXPECT_EQ(d.fields[0].bytes, "station-a");
    EXPECT_EQ(d.fields[1].kind, 0x1);
    EXPECT_EQ(d.fields[1].bytes, std::string("\xCF\x81\xFD\x11", 4));
    EXPECT_EQ(d.fields[2].kind, 0x2);
    EXPECT_EQ(d.fields[2].bytes, "dev-1");
    EXPECT_TRUE(ZeroFrom(r, d.end));

    State s = ReadState();
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.write, 0);
    EXPECT_EQ(s.flag, 1u);
}

// The field area stays below 300 bytes; the name takes 11 of them ("station-a" and its tag).
TEST_F(EventHistory, FieldsAreAddedOnlyWhileTheyFit)
{
    struct Case {
        uint32_t data, text;
        bool dataKept, textKept;
    } cases[] = {
        {286, 0, true, false}, {287, 0, false, false}, {0, 286, false, true},   {0, 287, false, false},
        {200, 84, true, true}, {200, 86, true, false}, {287, 286, false, true},
    };
    Bytes payload(300, 0xAB);
    std::string text(300, 't');
    uint32_t slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + "/" + std::to_string(c.text));
        station.LogEvent(6, 0, c.data ? payload.data() : nullptr, c.data, c.text ? text.data() : nullptr, c.text);
        Decoded d = Decode(Slot(slot++));
        EXPECT_EQ(d.fieldCount, 1 + c.dataKept + c.textKept);
        size_t i = 1;
        if (c.dataKept) {
            EXPECT_EQ(d.fields[i++].bytes.size(), c.data);
        }
        if (c.textKept) {
            EXPECT_EQ(d.fields[i].bytes.size(), c.text);
        }
        EXPECT_LT(d.end - 16, 300u);
    }
    // A length that would wrap a 32-bit sum is refused, not copied.
    station.LogEvent(13, 2, payload.data(), 0xFFFFFFF0u, "x", 1);
    Decoded d = Decode(Slot(slot));
    EXPECT_EQ(d.fieldCount, 2);
    EXPECT_EQ(d.fields[1].bytes, "x");
}

TEST_F(EventHistory, WrapsAtOneThousandAndLeavesNoStaleBytes)
{
    const std::string longText(250, 'L');
    for (int i = 0; i < 1000; ++i) Log(6, longText);
    State s = ReadState();
    EXPECT_EQ(s.count, 1000u);
    EXPECT_EQ(s.write, 999);

    // The 1,001st event overwrites slot 0 with a short record: nothing of the long one remains.
    Log(7, "s");
    s = ReadState();
    EXPECT_EQ(s.count, 1000u);
    EXPECT_EQ(s.write, 0);
    Bytes r = Slot(0);
    Decoded d = Decode(r);
    EXPECT_EQ(d.code, 7);
    EXPECT_EQ(d.fields.back().bytes, "s");
    EXPECT_TRUE(ZeroFrom(r, d.end));
    EXPECT_EQ(Decode(Slot(1)).code, 6);

    uint32_t result = 0;
    Slot(1000, &result);
    EXPECT_EQ(result, uint32_t(qv::ZEMERR_INVALIDOFFSET));
}

TEST_F(EventHistory, ReadMarkAndClear)
{
    Log(5, "a");
    Log(5, "b");
    uint8_t mark[16] = {};
    StoreLe32(mark + 8, 0);
    EXPECT_EQ(stack->WriteEventReadMark(mark, 15), uint32_t(qv::ZEMERR_INVALIDSIZE));
    EXPECT_EQ(stack->WriteEventReadMark(nullptr, 16), uint32_t(qv::ZEMERR_INVALIDSIZE));
    EXPECT_EQ(stack->WriteEventReadMark(mark, 16), 0u);
    EXPECT_EQ(ReadState().mark, 0);
    EXPECT_EQ(ReadState().flag, 1u);  // slot 1 is newer than the mark
    StoreLe32(mark + 8, 1);
    EXPECT_EQ(stack->WriteEventReadMark(mark, 16), 0u);
    EXPECT_EQ(ReadState().flag, 0u);

    uint8_t ref[8] = {1};
    EXPECT_EQ(stack->SetEventReference(ref, 8), 0u);
    stack->ClearEventHistory();
    State s = ReadState();
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.write, -1);
    EXPECT_EQ(s.mark, -1);
    EXPECT_EQ(s.flag, 0u);
    EXPECT_TRUE(ZeroFrom(Slot(1), 0));  // the reference went too: nothing is rebased
    Log(5, "c");
    EXPECT_EQ(ReadState().write, 0);
    EXPECT_EQ(Decode(Slot(0)).fields.back().bytes, "c");
}

TEST_F(EventHistory, ReadRebasesOnceOntoTheToolsClock)
{
    const uint64_t t0 = host.timeStamp;
    Log(5, "a");  // time t0
    uint8_t ref[8];
    const uint64_t toolNow = 0x01D1000000000000ull;
    StoreLe64(ref, toolNow);
    EXPECT_EQ(stack->SetEventReference(ref, 7), uint32_t(qv::ZEMERR_INVALIDSIZE));
    host.timeStamp = t0 + 5000;
    EXPECT_EQ(stack->SetEventReference(ref, 8), 0u);  // the tool's clock read toolNow at t0 + 5000

    host.timeStamp = t0 + 9000;
    Decoded d = Decode(Slot(0));
    // The event happened 9000 before "now", and now is toolNow + 4000 on the tool's clock.
    EXPECT_EQ(d.time, toolNow + 4000 - 9000);
    EXPECT_EQ(d.classByte, 2 | 0x10);
    host.timeStamp = t0 + 20000;
    EXPECT_EQ(Decode(Slot(0)).time, toolNow + 4000 - 9000);  // once only
    EXPECT_TRUE(ZeroFrom(Slot(1), 0));                       // an empty slot stays empty
}

TEST_F(EventHistory, StackClockWhereTheStationAsksForIt)
{
    host.clockAnswers = true;
    host.clockNs = 1'000'000'000'000'123ull;
    const uint64_t stackTime = 1'000'000'000'000'123ull / 100 + 0x01BF53EB256D4000ull;
    struct Case {
        uint16_t stationFlags;
        uint32_t modeFlags;
        bool answers;
        uint64_t expected;
    } cases[] = {
        {0x200, kPnModeHardware, true, stackTime},
        {0x200, kPnModeHardware, false, host.timeStamp},
        {0x200, 0, true, host.timeStamp},
        {0, kPnModeHardware, true, host.timeStamp},
    };
    uint32_t slot = 0;
    for (const Case& c : cases) {
        station.m_wStationFlags = c.stationFlags;
        stack->m_dwModeFlags = c.modeFlags;
        host.clockAnswers = c.answers;
        Log(5, "x");
        EXPECT_EQ(Decode(Slot(slot++)).time, c.expected) << slot;
    }
    // The tools' reference time takes the stack clock without asking the station.
    station.m_wStationFlags = 0;
    stack->m_dwModeFlags = kPnModeHardware;
    host.clockAnswers = true;
    EXPECT_EQ(stack->GetEventClock(), stackTime);
}

TEST_F(EventHistory, AlarmNotificationsKeepTheLastTwentyFive)
{
    Log(5, "not an alarm");
    for (int i = 0; i < 26; ++i) Log(i % 2 ? 10 : 2, "alarm-" + std::to_string(i));
    EXPECT_EQ(station.m_pNotifyPending->Count(), 25);
    EXPECT_EQ(station.m_pNotifyFree->Count(), 0);

    station.m_wStateFlags = kStationStateNewEvents;
    for (int i = 1; i < 26; ++i) {
        Bytes r = Notified();
        ASSERT_EQ(r.size(), 320u);
        EXPECT_EQ(Decode(r).fields.back().bytes, "alarm-" + std::to_string(i));
        EXPECT_EQ(r, Slot(uint32_t(i + 1)));  // the answered record is the history's
        EXPECT_EQ(station.m_wStateFlags, i < 25 ? kStationStateNewEvents : 0);
    }
    EXPECT_TRUE(Notified().empty());
    EXPECT_EQ(station.m_pNotifyFree->Count(), 25);
}

TEST_F(EventHistory, NotifiedCopyIsRebasedButTheHistoryKeepsItsTime)
{
    const uint64_t t0 = host.timeStamp;
    Log(2, "alarm");
    Log(2, "alarm");
    uint8_t ref[8];
    StoreLe64(ref, t0 + 1000);  // the tool's clock runs ahead of ours
    ASSERT_EQ(stack->SetEventReference(ref, 8), 0u);
    host.timeStamp = t0 + 300;

    Decoded copy = Decode(Notified());
    EXPECT_EQ(copy.time, t0 + 1000);
    EXPECT_EQ(copy.classByte, 2 | 0x10);
    Bytes raw(320);
    std::memcpy(raw.data(), &stack->m_aEventHistory[0], 320);
    EXPECT_EQ(Decode(raw).time, t0);

    // A tool clock behind ours leaves the copy as it is.
    StoreLe64(ref, t0 - 1000);
    ASSERT_EQ(stack->SetEventReference(ref, 8), 0u);
    EXPECT_EQ(Decode(Notified()).time, t0);
}

}  // namespace

}  // namespace pn_event_history_test
